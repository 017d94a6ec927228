// One scene's worth of the software rasteriser's 64 KiB blocks (192 of them,
// about what a scene at 1280x720 with the river in view takes) taken from the
// heap and freed again, newest first, as the driver does at each scene's end:
// with the game's heap, which keeps a free top larger than a scene; with the
// allocator's smallest kept top (128 KiB), where each block freed is given
// back to the system and taken again; and with 8 MiB kept, less than the
// scene, where the whole top goes back once it passes that and every page is
// faulted in anew. The process's CPU time is reported beside the wall time:
// the system calls' flushes of the other cores' address caches cost them too.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/heap.h"

namespace {

constexpr size_t kSceneBlock = 64 << 10;
constexpr size_t kSceneBlocks = 192;

void SceneBlocks(benchmark::State& state) {
    pos::SetUpHeap();
    // Given a size (KiB), the heap keeps that much of its free top instead.
    if (state.range(0)) mallopt(M_TRIM_THRESHOLD, int(state.range(0) << 10));
    std::vector<void*> blocks(kSceneBlocks);
    for (auto _ : state) {
        for (void*& b : blocks) {
            b = std::malloc(kSceneBlock);
            // The driver fills each block with its commands: a write a page.
            for (size_t at = 0; at < kSceneBlock; at += 4096) static_cast<char*>(b)[at] = 1;
            benchmark::DoNotOptimize(b);
        }
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) std::free(*b);
    }
    pos::SetUpHeap();
    state.SetLabel(state.range(0) ? std::to_string(state.range(0)) + " KiB kept" : "the game's heap");
}
BENCHMARK(SceneBlocks)->Arg(0)->Arg(128)->Arg(8192)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
