// Opening the demo level (every block's buffer read into memory) against
// reading and inflating its bytes alone, and decoding one block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/vfs/vfs.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"

namespace {

// Every benchmark in this file reads this one path, so the times for reading, loading and decoding
// all concern the same level.
constexpr const char* kLevel = "levels/morvaska.qmg";

// The static's initialiser runs once, so the benchmarks share one mount and a failed result is
// kept, not retried. The mount is not tried if Init fails.
bool MountRunFolder() {
    static const bool mounted = vfs::Init() && vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true);
    return mounted;
}

double ReadLevelBytes() {
    const auto start = std::chrono::steady_clock::now();
    vfs::File* f = vfs::OpenRead(kLevel);
    std::vector<uint8_t> bytes(size_t(vfs::Length(f)));
    vfs::Read(f, bytes.data(), bytes.size());
    vfs::Close(f);
    benchmark::DoNotOptimize(bytes.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadLevelBytes(benchmark::State& state) {
    if (!MountRunFolder()) return state.SkipWithError("no Media.zip in the run folder");
    for (auto _ : state) ReadLevelBytes();
}
BENCHMARK(BM_ReadLevelBytes)->Unit(benchmark::kMillisecond);

// The counter "vs_read" is the load's time over the time of reading the bytes alone.
void BM_LoadDemoLevel(benchmark::State& state) {
    if (!MountRunFolder()) return state.SkipWithError("no Media.zip in the run folder");
    double load = 0, read = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            // The inner scope destroys the level before the clock is read, so the load's time
            // includes freeing it.
            gravik::QMG_FILE qmg;
            gravik::TERRAIN_PARTITION partition;
            if (!gravik::LoadQMGFile(qmg, partition, nullptr, kLevel)) return state.SkipWithError("load failed");
        }
        load += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The comparison read stays out of the benchmark's reported time. One read follows each
        // load, so both sums cover the same number of passes: sums of 0.6 s and 0.2 s give a
        // counter of 3.
        state.PauseTiming();
        read += ReadLevelBytes();
        state.ResumeTiming();
    }
    state.counters["vs_read"] = read > 0 ? load / read : 0;
}
BENCHMARK(BM_LoadDemoLevel)->Unit(benchmark::kMillisecond);

void BM_DecodeOneBlock(benchmark::State& state) {
    if (!MountRunFolder()) return state.SkipWithError("no Media.zip in the run folder");
    gravik::QMG_FILE qmg;
    gravik::TERRAIN_PARTITION partition;
    if (!gravik::LoadQMGFile(qmg, partition, nullptr, kLevel)) return state.SkipWithError("load failed");
    // The level is opened once, outside the loop, so only the work on this slot is timed.
    gravik::BLOCK_RESOURCE& slot = *qmg.blocks.GetSlot(gravik::MakeBlockKey(8, 8));
    for (auto _ : state) {
        benchmark::DoNotOptimize(gravik::BlockDeserialize(slot, qmg));
        // Empties the slot so that each pass starts without a decoded block; freeing it is part of
        // the measured time.
        slot.pBlock.reset();
    }
    state.counters["block_bytes"] = double(slot.dwBufferSize);
}
BENCHMARK(BM_DecodeOneBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
