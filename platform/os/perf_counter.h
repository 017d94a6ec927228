// The high-resolution counter the timers read: ticks of a monotonic clock and
// the number of ticks per second.
#pragma once

#include <cstdint>

namespace os {

int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();

}  // namespace os
