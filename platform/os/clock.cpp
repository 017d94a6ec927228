#include "platform/os/clock.h"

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

}  // namespace pos
