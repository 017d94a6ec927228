#include "engine/log.h"

int main(int, char**) {
    gravik::Log("Info,System| Quagmor");
    return 0;
}
