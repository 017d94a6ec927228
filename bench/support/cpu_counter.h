// The process CPU time of all threads per iteration (the rasteriser's too),
// reported next to the wall time: less sensitive to a busy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

namespace qmbench {

inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Adds the counter "cpu_all_ms" when it goes out of scope after the timed loop.
struct CpuCounter {
    benchmark::State& state;
    double start = ProcessCpuSeconds();
    explicit CpuCounter(benchmark::State& s) : state(s) {}
    ~CpuCounter() {
        if (state.iterations() > 0)
            state.counters["cpu_all_ms"] = (ProcessCpuSeconds() - start) * 1000.0 / double(state.iterations());
    }
};

}  // namespace qmbench
