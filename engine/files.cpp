#include "engine/files.h"

#include "engine/scramble.h"

namespace gravik {

bool g_UnscrambleDataFiles = true;

void UnscrambleDataBuffer(void* bytes, size_t length) {
    if (!g_UnscrambleDataFiles || !bytes) return;
    UnscrambleBytes(static_cast<uint8_t*>(bytes), length);
}

}  // namespace gravik
