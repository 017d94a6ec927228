// Reading "ShaderCache.sdc" at the start, before the window shows anything:
// a cache of the size a played start leaves (about 18.8 MB, some 290 effect
// variants with their linked programs), read into a fresh shader cache on
// the headless device; and the same with every entry's effect made, as the
// warm-up behind the intro does later. The cache is a game's own when QM_BENCH_SHADER_CACHE
// names one (made by this build's effects); otherwise it is made once from
// the run folder's effects, each variant told apart by a define of its own,
// and kept in the temporary folder for the next run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_device.h"
#include "bench/support/cpu_counter.h"
#include "engine/resources.h"
#include "platform/gfx/effect.h"
#include "platform/vfs/vfs.h"
#include "render/shader_cache.h"

namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kPlayedCacheBytes = 18'800'000;

fs::path KeptCache() { return fs::temp_directory_path() / "quagmor-bench-ShaderCache.sdc"; }

size_t EntryCount(const gravik::SHADER_CACHE& cache) {
    size_t n = 0;
    for (const auto& [name, record] : cache.m_effectFiles)
        for (const gravik::SHADER_CACHE_ENTRY& e : record.entries) n += e.variant != nullptr || e.pending;
    return n;
}

// Variants of every effect of the run folder until the saved cache is as
// large as a played start's.
bool MakeCache(qmbench::BenchDevice& b, const fs::path& file) {
    std::vector<std::string> effects;
    for (const std::string& f : vfs::EnumerateFiles("Quagmor"))
        if (f.size() > 3 && f.compare(f.size() - 3, 3, ".fx") == 0) effects.push_back("Quagmor/" + f.substr(0, f.size() - 3));
    if (effects.empty()) return false;
    gravik::SHADER_CACHE cache(b.dev);
    const fs::path saved = fs::path(b.tmp) / "ShaderCache.sdc";
    for (int round = 0; round < 64; ++round) {
        const std::string value = std::to_string(round);
        const pg::Macro defines[] = {{"QM_BENCH_VARIANT", value.c_str()}, {nullptr, nullptr}};
        for (const std::string& name : effects) cache.CompileEffect(defines, name.c_str(), b.resources->m_effectPool);
        if (!cache.Save()) return false;
        std::error_code ec;
        if (fs::file_size(saved, ec) >= kPlayedCacheBytes) break;
    }
    std::error_code ec;
    fs::copy_file(saved, file, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// made: 0 reads the file only; 1 also makes every entry's effect, as the
// warm-up behind the intro asks for them.
void BM_ShaderCacheLoad(benchmark::State& state) {
    const bool makeAll = state.range(0) != 0;
    qmbench::BenchDevice b;
    if (!b.Open("qm-bench-shader-cache", 64, 64)) {
        state.SkipWithError("no headless device or run folder");
        return;
    }
    const char* given = std::getenv("QM_BENCH_SHADER_CACHE");
    const fs::path source = given ? fs::path(given) : KeptCache();
    const fs::path target = fs::path(b.tmp) / "ShaderCache.sdc";
    auto place = [&] {
        std::error_code ec;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        return !ec;
    };
    size_t entries = 0;
    if (place()) {
        gravik::SHADER_CACHE probe(b.dev);
        probe.Load(b.resources->m_effectPool);
        entries = EntryCount(probe);
    }
    if (entries == 0 && !given) {
        if (!MakeCache(b, source) || !place()) {
            state.SkipWithError("cannot make a shader cache");
            return;
        }
        gravik::SHADER_CACHE probe(b.dev);
        probe.Load(b.resources->m_effectPool);
        entries = EntryCount(probe);
    }
    if (entries == 0) {
        state.SkipWithError("the cache holds nothing this build reads");
        return;
    }
    std::error_code ec;
    const double megabytes = double(fs::file_size(target, ec)) / 1e6;
    {
        qmbench::CpuCounter cpu(state);
        for (auto _ : state) {
            auto cache = std::make_unique<gravik::SHADER_CACHE>(b.dev);
            benchmark::DoNotOptimize(cache->Load(b.resources->m_effectPool));
            if (makeAll)
                for (auto& [name, record] : cache->m_effectFiles)
                    for (uint32_t i = 0; i < record.entries.size(); ++i)
                        benchmark::DoNotOptimize(cache->FindEffectVariant(name.c_str(), i));
            state.PauseTiming();
            if (EntryCount(*cache) != entries) state.SkipWithError("a read gave another count");
            cache.reset();
            state.ResumeTiming();
        }
    }
    state.counters["entries"] = double(entries);
    state.counters["MB"] = megabytes;
}
BENCHMARK(BM_ShaderCacheLoad)->ArgName("made")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
