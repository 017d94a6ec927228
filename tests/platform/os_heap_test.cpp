// The game's heap as main sets it up: a frame's worth of the software
// rasteriser's 64 KiB scene blocks, freed at the top of the heap and taken
// again for the next scene, stays with the process, and a large block is the
// system's pages whatever large block was freed before.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/os/heap.h"

// Under the address sanitizer its own allocator stands in for the heap.
#if defined(__SANITIZE_ADDRESS__)
#define QM_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_OWN_ALLOCATOR 1
#endif
#endif

namespace {

#ifdef QM_OWN_ALLOCATOR
#define SKIP_UNDER_OWN_ALLOCATOR() GTEST_SKIP() << "the sanitizer's allocator stands in for the heap"
#else
#define SKIP_UNDER_OWN_ALLOCATOR() (void)0
#endif

constexpr size_t kSceneBlock = 64 << 10;
// About what a scene at 1280x720 with the river in view takes.
constexpr size_t kSceneBlocks = 192;

char* HeapTop() { return static_cast<char*>(sbrk(0)); }

// Blocks from the top of the heap: blocks are taken until the heap grows (any
// hole of the heap's fills first), then as many as asked. Nothing else is
// allocated meanwhile, so nothing lies above them.
void TakeAtTheTop(std::vector<void*>& blocks, size_t count) {
    blocks.reserve(blocks.size() + 8192 + count);
    const char* const before = HeapTop();
    while (HeapTop() == before && blocks.size() < 8192) blocks.push_back(std::malloc(kSceneBlock));
    for (size_t i = 0; i < count; ++i) blocks.push_back(std::malloc(kSceneBlock));
}

void FreeInTurn(std::vector<void*>& blocks) {
    for (void* b : blocks) std::free(b);
    blocks.clear();
}

TEST(PlatformHeap, ASceneFreedAtTheTopStaysForTheNextScene) {
    SKIP_UNDER_OWN_ALLOCATOR();
    pos::SetUpHeap();
    // What earlier tests in this process left free at the top would count
    // against the room the heap keeps.
    malloc_trim(0);
    std::vector<void*> blocks;
    TakeAtTheTop(blocks, kSceneBlocks);
    const char* const grown = HeapTop();
    FreeInTurn(blocks);
    EXPECT_EQ(HeapTop(), grown) << (grown - HeapTop()) / 1024 << " KiB given back at the scene's end";
    // The next scene takes the same room without growing the heap.
    for (size_t i = 0; i < kSceneBlocks; ++i) blocks.push_back(std::malloc(kSceneBlock));
    EXPECT_EQ(HeapTop(), grown);
    FreeInTurn(blocks);
    // Far beyond what it keeps, the heap still gives its top back.
    TakeAtTheTop(blocks, 2 * pos::kHeapKeptTop / kSceneBlock);
    const char* const peak = HeapTop();
    FreeInTurn(blocks);
    EXPECT_LE(HeapTop() + pos::kHeapKeptTop, peak);
}

TEST(PlatformHeap, ALargeBlockIsTheSystemsPagesWhateverWasFreedBefore) {
    SKIP_UNDER_OWN_ALLOCATOR();
    pos::SetUpHeap();
    // Left to itself the allocator would take blocks up to this size from
    // the heap once one was freed.
    std::vector<char*> freed{static_cast<char*>(std::malloc(3 * pos::kHeapKeptTop / 2))};
    freed[0][0] = 1;
    std::free(freed[0]);
    const size_t before = mallinfo2().hblkhd;
    std::vector<char> block(5 * pos::kHeapKeptTop / 4, 1);
    EXPECT_GE(mallinfo2().hblkhd - before, block.size());
}

TEST(PlatformHeap, ABlockBelowTheBoundComesFromTheHeap) {
    SKIP_UNDER_OWN_ALLOCATOR();
    pos::SetUpHeap();
    // Left to itself the allocator starts by mapping blocks from 128 KiB up:
    // this one, above that and below the heap's bound, would be pages of its
    // own, mapped and unmapped each time it is taken and freed.
    const size_t size = pos::kHeapPageBlock - (64 << 10);
    const size_t before = mallinfo2().hblkhd;
    static char* volatile s_Block;  // kept in sight, so that the allocation stays
    s_Block = static_cast<char*>(std::malloc(size));
    s_Block[0] = 1;
    EXPECT_EQ(mallinfo2().hblkhd, before) << (mallinfo2().hblkhd - before) / 1024 << " KiB mapped";
    std::free(s_Block);
}

}  // namespace
