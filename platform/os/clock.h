// The high-resolution counter over the steady clock: a tick count and the number of ticks per second. Monotonic; the ticks
// only mean something relative to one another.
#pragma once

#include <cstdint>

namespace pos {

// Both return true; the out value is always written.
bool QueryPerformanceCounter(int64_t* count);
bool QueryPerformanceFrequency(int64_t* frequency);

// A monotonic time in nanoseconds that is cheap to read often (a few ns),
// advancing in steps of the system tick (a few milliseconds).
int64_t CoarseNanoseconds();

}  // namespace pos
