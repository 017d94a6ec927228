/*
 * Checks the timing counter and the recursive lock: the frequency is positive and constant, the
 * counter never runs backwards over a thousand reads, and a critical section stays closed to
 * others until each entry has been matched by a leave.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/os/clock.h"
#include "platform/os/critical_section.h"
#include "tests/support/lock_probe.h"

TEST(PlatformClock, CounterIsMonotonicWithAFixedFrequency) {
    int64_t frequency = 0, f2 = 0;
    EXPECT_TRUE(pos::QueryPerformanceFrequency(&frequency));
    EXPECT_TRUE(pos::QueryPerformanceFrequency(&f2));
    EXPECT_GT(frequency, 0);
    EXPECT_EQ(frequency, f2);
    int64_t previous = 0;
    ASSERT_TRUE(pos::QueryPerformanceCounter(&previous));
    for (int i = 0; i < 1000; ++i) {
        int64_t now = 0;
        ASSERT_TRUE(pos::QueryPerformanceCounter(&now));
        // Equal readings are allowed, as two reads can fall within one tick.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(PlatformCriticalSection, RecursiveEntryNeedsAsManyLeaves) {
    pos::CriticalSection cs;
    pos::InitializeCriticalSection(&cs);
    auto freeForOthers = [&cs] { return qmtest::FreeForOthers(cs); };
    pos::EnterCriticalSection(&cs);
    pos::EnterCriticalSection(&cs);
    pos::EnterCriticalSection(&cs);
    pos::LeaveCriticalSection(&cs);
    pos::LeaveCriticalSection(&cs);
    // Three entries and two leaves: one entry is still open.
    EXPECT_FALSE(freeForOthers());
    pos::LeaveCriticalSection(&cs);
    EXPECT_TRUE(freeForOthers());
    pos::DeleteCriticalSection(&cs);
}
