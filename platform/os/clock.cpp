/*
 * Reads the steady clock as ticks along with its tick rate, and a coarser clock in nanoseconds;
 * subtract only values that came from the same function.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <chrono>

namespace pos {

using Clock = std::chrono::steady_clock;

bool QueryPerformanceCounter(int64_t* count) {
    *count = static_cast<int64_t>(Clock::now().time_since_epoch().count());
    return true;
}

bool QueryPerformanceFrequency(int64_t* frequency) {
    *frequency = static_cast<int64_t>(Clock::period::den / Clock::period::num);
    return true;
}

int64_t CoarseNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace pos
