// A process id that no process has now: a child's, once it is reaped. Ids
// come round again only after many more processes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace qmtest {

inline long EndedProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

}  // namespace qmtest
