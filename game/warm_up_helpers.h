// A start without a shader cache spends most of its time in the driver,
// which builds each draw setup's code at its first draw, one after another on
// the thread that draws. Helpers share that work out over the cores: each is
// the game itself, started hidden on the same level and settings, which warms
// up only its share of the draw setups and so leaves their code in the
// driver's disk cache. The game builds nothing beside them and, once they are
// done, everything, out of the cache: the driver's code generator, once used
// in a process, holds tens of megabytes there for as long as it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace gravik {

// The game's options for its helpers, from its command line:
//   -warmuphelpers:N   at most N helpers (0: none); without it the game chooses
//   -warmupshare:I/N   this process is helper I of N shares (0 to N-1)
struct WARM_UP_OPTIONS {
    int helpers = -1;  // -1: the game chooses
    uint32_t shareIndex = 0, shareCount = 1;
    bool helper = false;
    bool IsHelper() const { return helper; }
};
WARM_UP_OPTIONS ParseWarmUpOptions(const std::vector<std::string>& args);
// This process's, from its command line.
const WARM_UP_OPTIONS& GetWarmUpOptions();
bool IsWarmUpHelper();

// Helpers are the game's own program: only the game's entry point names it,
// and a process that code merely links (a test) starts none. Nor does any
// process a helper started, whatever its command line: the helpers'
// environment says they are helpers (kHelperVariable).
void AllowWarmUpHelpers(const std::string& gameProgram);
constexpr const char* kHelperVariable = "QUAGMOR_WARM_UP_HELPER";

// The most helpers a start uses on its own choice, and the memory one needs
// beside the game (a level's textures, meshes and draw code).
constexpr uint32_t kMaxWarmUpHelpers = 8;
constexpr unsigned long long kWarmUpHelperMemory = 768ull << 20;

// How many helpers a start takes: the number asked for, or by default one
// for each core beside the game's own, as far as the free memory goes (0 when
// unknown). None for a helper; by default none where the shader cache had
// effects stored and the driver's cache is the one the game's warm-up last
// filled (it has the code then), and none where the driver keeps no disk
// cache to hand their work over in.
uint32_t ChooseWarmUpHelpers(const WARM_UP_OPTIONS& options, bool shaderCacheWasEmpty, bool driverCacheFilled,
                             bool driverCacheOn, unsigned cores, unsigned long long freeMemory);

// How many helpers this start takes, by ChooseWarmUpHelpers on this
// machine and the record in the write folder, but none, whatever was asked,
// where the driver's cache folder cannot be made or written: their work
// would be lost. Logs why none, and why some where the game's own cache was
// kept. Needs the GL context where the shader cache had effects stored.
uint32_t WarmUpHelpersForThisStart(const WARM_UP_OPTIONS& options, bool shaderCacheWasEmpty,
                                   const std::string& writeDirectory);

// The driver's cache lies outside the write folder and goes without it (a
// cleared ~/.cache, another folder named, another driver): once the game's
// warm-up is complete, it records beside its own cache which folder it
// filled, for which driver (pg::DriverKey). Anything else there, or
// nothing, counts as a driver's cache without the game's code.
constexpr const char* kDriverCacheFile = "DriverCache.txt";
std::string DriverCacheRecord(const pg::DriverCacheFolder& folder, const std::string& driverKey);
// Whether the write folder's record is this one, byte for byte.
bool IsDriverCacheRecorded(const std::string& writeDirectory, const std::string& record);
// Written whole under a temporary name and renamed; false where it could not be.
bool WriteDriverCacheRecord(const std::string& writeDirectory, const std::string& record);
// At the end of the game's own warm-up: records the driver's cache it
// filled, where that cache is on and usable and the record says otherwise.
void RecordDriverCacheFilled(const std::string& writeDirectory);

// Removes from the temporary folder what helpers' folders a game left that
// ended without removing them (killed during its warm-up): those of
// processes no longer running, and unmarked ones of earlier versions once a
// day old. Other names and links are left alone. The number removed.
int RemoveStaleWarmUpFolders();

// What a helper reports, one line each on its standard output.
struct WARM_UP_REPORT {
    enum KIND { NONE, PROGRESS, DONE } kind = NONE;
    float progress = 0;        // PROGRESS: its share done, 0 to 1
    uint32_t drawSetups = 0;   // DONE: the draw setups it built
    double seconds = 0;        // DONE: its warm-up's time
};
std::string FormatWarmUpReport(const WARM_UP_REPORT& report);
WARM_UP_REPORT ParseWarmUpReport(const std::string& line);
// In a helper: writes the report for the game that started it.
void SendWarmUpReport(const WARM_UP_REPORT& report);

class WARM_UP_HELPERS {
public:
    WARM_UP_HELPERS();
    // Those still running are stopped; their folders go.
    ~WARM_UP_HELPERS();
    WARM_UP_HELPERS(const WARM_UP_HELPERS&) = delete;
    WARM_UP_HELPERS& operator=(const WARM_UP_HELPERS&) = delete;

    // Starts up to `count` helpers for a back buffer of the given size, each
    // in a write folder of its own with copies of the settings of
    // `writeDirectory`. The number started: none without the game's program
    // (AllowWarmUpHelpers) or in a helper's descendants.
    uint32_t Start(uint32_t count, uint32_t width, uint32_t height, const std::string& writeDirectory);
    // Reads what they reported and notices those that ended or fell silent
    // for longer than kSilence (those are stopped). True while any runs.
    bool Poll();
    // Their shares done, 0 to 1: an ended helper's is done, one way or another.
    float Progress() const;
    uint32_t Count() const { return uint32_t(m_Helpers.size()); }
    // The shares (pg::SetBuildShares) of those that built theirs and have
    // ended, so that their code is in the driver's disk cache; and the
    // number of shares the work was split into.
    uint32_t FinishedShares() const;
    uint32_t ShareCount() const { return m_ShareCount; }
    // Stops those still running.
    void Stop();

    static constexpr double kSilence = 60.0;

private:
    struct HELPER;
    std::vector<std::unique_ptr<HELPER>> m_Helpers;
    std::string m_Folder;  // the helpers' write folders are under it
    uint32_t m_ShareCount = 0;
};

}  // namespace gravik
