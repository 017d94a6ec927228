/*
 * Reads the monotonic clock as nanoseconds, so elapsed seconds are a tick difference over the
 * frequency.
 */
#include "platform/os/perf_counter.h"

#include <time.h>

namespace os {

int64_t GetPerformanceCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t GetPerformanceFrequency() { return 1000000000; }

}  // namespace os
