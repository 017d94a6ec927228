/*
 * Checks that a scoped lock holds its critical section until its scope ends, nests on one thread
 * and keeps a shared counter exact across threads.
 */
#include "engine/lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/lock_probe.h"

namespace {

using qmtest::FreeForOthers;

}  // namespace

TEST(CriticalSectionLock, HeldForExactlyOneScopeAndReentrant) {
    pos::CriticalSection cs;
    pos::InitializeCriticalSection(&cs);
    {
        gravik::CRITICAL_SECTION_LOCK outer(&cs);
        {
            // The same thread enters again without deadlock.
            gravik::CRITICAL_SECTION_LOCK inner(&cs);
            EXPECT_FALSE(FreeForOthers(cs));
        }
        // Leaving the inner scope undoes one entry only, so the outer lock still holds the
        // section.
        EXPECT_FALSE(FreeForOthers(cs));
    }
    EXPECT_TRUE(FreeForOthers(cs));
    gravik::DestroyCriticalSection(&cs);
}

TEST(CriticalSectionLock, SerialisesThreads) {
    pos::CriticalSection cs;
    pos::InitializeCriticalSection(&cs);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                gravik::CRITICAL_SECTION_LOCK lock(&cs);
                gravik::CRITICAL_SECTION_LOCK again(&cs);
                // Read and write are separate steps, so two threads inside at once could lose an
                // increment and miss 4 x 5000 = 20000.
                int seen = counter;
                counter = seen + 1;
            }
        });
    }
    // All threads must end before the counter is read and the section deleted.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 20000);
    pos::DeleteCriticalSection(&cs);
}
