// How the process's heap takes memory from the system and gives it back: set
// once at the start of main, before anything is allocated.
#pragma once

#include <cstddef>

namespace pos {

// Blocks of this size and more that the heap's free top cannot hold are the
// system's own pages, given back when freed.
constexpr size_t kHeapPageBlock = size_t(1) << 20;
// The heap gives back its free top only beyond this much.
constexpr size_t kHeapKeptTop = size_t(16) << 20;

void SetUpHeap();

}  // namespace pos
