/*
 * Runs helper processes of the game that share out its warm-up, and decides whether a start needs
 * them. WarmUpHelpersForThisStart weighs the command line, the caches, the cores and the free
 * memory; WARM_UP_HELPERS::Start then launches that many copies, each with its own folder and one
 * share of the work. The helpers print progress lines to standard output, which Poll reads, and
 * FinishedShares tells which shares the game need not build itself. A small record in the write
 * directory remembers which driver cache was filled, so later starts can skip the helpers. Folders
 * left behind by games that ended early are cleared by RemoveStaleWarmUpFolders.
 */
#include "game/warm_up_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "engine/log.h"
#include "platform/app/app.h"
#include "platform/gfx/device.h"
#include "platform/os/child_process.h"
#include "platform/os/file_ops.h"

namespace gravik {

namespace fs = std::filesystem;

namespace {

// What a write folder holds that shapes what the game draws: the engine's
// settings and the player's (the level, the truck); the mesh cache spares
// the helper the meshes' building.
constexpr const char* kSettingsFiles[] = {"Config.xml", "UserConfig.xml", "MeshCache.mhc"};
// Tells report lines from anything else on a helper's standard output. Formatting and parsing both
// use it, so they cannot disagree.
constexpr const char* kReportPrefix = "warm-up ";

// Where a helper's standard error goes (its log lines with the rest), in
// its folder; the last lines are what the game logs of one that failed.
constexpr const char* kErrorFile = "Errors.txt";
constexpr size_t kLastLines = 6;

// Keeps a sliding window of the last non-empty lines, dropping the oldest once there are more than
// count. A file that cannot be opened gives an empty list.
std::vector<std::string> LastLines(const fs::path& path, size_t count) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        lines.push_back(line);
        if (lines.size() > count) lines.erase(lines.begin());
    }
    return lines;
}

// Empty until AllowWarmUpHelpers is called, and Start launches nothing while it is empty.
std::string g_GameProgram;

// The helpers' folders: "<prefix><game's process id>-XXXXXX" in the
// temporary folder; earlier versions left the process id out.
constexpr const char* kFolderPrefix = "quagmor-warm-up-";
// An unmarked folder names no process to check, so only its age can tell that it is no longer in
// use.
constexpr auto kUnmarkedFolderAge = std::chrono::hours(24);

// Matches what mkdtemp puts in place of "XXXXXX": six letters or digits.
bool IsFolderTemplateTail(std::string_view tail) {
    return tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// The game process a helpers' folder's name names; 0 for an unmarked one,
// -1 for any other name.
long WarmUpFolderOwner(const std::string& name) {
    // For example, "quagmor-warm-up-1234-aB3dE9" gives 1234, "quagmor-warm-up-aB3dE9" gives 0, and
    // "quagmor-warm-up-12x4-aB3dE9" gives -1.
    const std::string_view prefix = kFolderPrefix;
    if (!name.starts_with(prefix)) return -1;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (IsFolderTemplateTail(rest)) return 0;
    const size_t dash = rest.find('-');
    // At most nine digits are accepted before the dash, so the number built below fits even a
    // 32-bit long.
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || !IsFolderTemplateTail(rest.substr(dash + 1)))
        return -1;
    long pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    // A written process id of 0 is refused, since 0 already stands for an unmarked folder.
    return pid > 0 ? pid : -1;
}

// Seconds on the steady clock, so a change of the system time cannot make a helper look silent.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool ParseUnsigned(const std::string& text, uint32_t* out) {
    // Nine digits reach 999999999 at most, which fits 32 bits, and the digit check keeps stoul
    // from throwing or accepting a sign.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = uint32_t(std::stoul(text));
    return true;
}

}  // namespace

// Arguments that do not parse are ignored, and where an option is repeated the last valid one
// wins. A helper count above the limit is lowered to it, whereas a share beyond the limit is
// refused whole.
WARM_UP_OPTIONS ParseWarmUpOptions(const std::vector<std::string>& args) {
    WARM_UP_OPTIONS o;
    for (const std::string& raw : args) {
        std::string value;
        uint32_t n = 0, index = 0, count = 0;
        if (papp::CommandLineOption(raw, "warmuphelpers", value) && ParseUnsigned(value, &n)) {
            o.helpers = int(std::min(n, kMaxWarmUpHelpers));
        } else if (papp::CommandLineOption(raw, "warmupshare", value)) {
            const size_t slash = value.find('/');
            // "0/3" is the first of three shares. "3/3" fails because indexes start at 0, and
            // "0/0" fails because no index is below 0.
            if (slash != std::string::npos && ParseUnsigned(value.substr(0, slash), &index) &&
                ParseUnsigned(value.substr(slash + 1), &count) && index < count && count <= kMaxWarmUpHelpers) {
                o.shareIndex = index;
                o.shareCount = count;
                o.helper = true;
            }
        }
    }
    return o;
}

// The command line is parsed once, at the first call, so later changes to the arguments have no
// effect.
const WARM_UP_OPTIONS& GetWarmUpOptions() {
    static const WARM_UP_OPTIONS options = ParseWarmUpOptions(papp::GetCommandLineArgs());
    return options;
}

bool IsWarmUpHelper() { return GetWarmUpOptions().IsHelper(); }

void AllowWarmUpHelpers(const std::string& gameProgram) { g_GameProgram = gameProgram; }

// Decides in order of weight: a helper never gets helpers, a count from the command line overrides
// the checks below it, and otherwise there must be cold caches, an active driver cache and at
// least two cores.
uint32_t ChooseWarmUpHelpers(const WARM_UP_OPTIONS& options, bool shaderCacheWasEmpty, bool driverCacheFilled,
                             bool driverCacheOn, unsigned cores, unsigned long long freeMemory) {
    if (options.IsHelper()) return 0;
    if (options.helpers >= 0) return uint32_t(options.helpers);
    // Either cache being cold is enough to go on: an empty shader cache, or a driver cache not
    // known to be filled.
    if ((!shaderCacheWasEmpty && driverCacheFilled) || !driverCacheOn || cores < 2) return 0;
    // With 8 cores but memory for only one helper, the result is 0, as a single helper is not
    // worth starting.
    const unsigned long long byMemory = freeMemory / kWarmUpHelperMemory;
    // One helper alone would only build what the game could, later.
    const auto helpers = uint32_t(std::min<unsigned long long>({cores, kMaxWarmUpHelpers, byMemory}));
    return helpers >= 2 ? helpers : 0;
}

// Adds the look at the driver's cache to ChooseWarmUpHelpers. Even a count from the command line
// ends as 0 when that cache is unusable, because the helpers' work reaches the game through it.
uint32_t WarmUpHelpersForThisStart(const WARM_UP_OPTIONS& options, bool shaderCacheWasEmpty,
                                   const std::string& writeDirectory) {
    const bool driverCacheOn = !pg::DriverDiskCacheOff();
    pg::DriverCacheFolder cache;
    bool found = false, filled = false;
    // Only a later start's choice asks the record (and the driver's name).
    if (!shaderCacheWasEmpty && options.helpers < 0 && !options.IsHelper() && driverCacheOn) {
        cache = pg::FindDriverDiskCacheFolder();
        found = true;
        filled = cache.usable && IsDriverCacheRecorded(writeDirectory, DriverCacheRecord(cache, pg::DriverKey()));
    }
    const uint32_t wanted = ChooseWarmUpHelpers(options, shaderCacheWasEmpty, filled, driverCacheOn,
                                                pos::AvailableCores(), pos::AvailableMemory());
    if (!wanted) return 0;
    // Reached without an earlier lookup when the shader cache was empty or the count came from the
    // command line.
    if (!found) cache = pg::FindDriverDiskCacheFolder();
    if (!cache.usable) {
        Log("Effect| Warm-up helpers: none, the driver's shader cache cannot keep their work (%s); the game builds "
            "alone.",
            cache.why.c_str());
        return 0;
    }
    // found with helpers wanted means the record did not match: a match would have made the choice
    // 0 above.
    if (found)
        Log("Info,Effect| Warm-up helpers: the driver's shader cache '%s' is not recorded as the one the game's last "
            "warm-up filled for this driver; they fill it again.",
            cache.path.c_str());
    return wanted;
}

// The text is compared byte for byte, so a change of folder, identity or driver makes the old
// record fail to match. Changing the wording here does the same and causes one more filling.
std::string DriverCacheRecord(const pg::DriverCacheFolder& folder, const std::string& driverKey) {
    return "Quagmor: the driver's shader cache its warm-up filled\nfolder " + folder.path + "\nidentity " +
           folder.identity + "\ndriver " + driverKey + "\n";
}

bool IsDriverCacheRecorded(const std::string& writeDirectory, const std::string& record) {
    if (writeDirectory.empty()) return false;
    std::ifstream in(fs::path(writeDirectory) / kDriverCacheFile, std::ios::binary);
    // One byte past the record tells a longer file from it.
    std::string read(record.size() + 1, '\0');
    in.read(read.data(), std::streamsize(read.size()));
    // Cut to the bytes actually read. A missing file leaves an empty string, which matches no
    // record.
    read.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return read == record;
}

bool WriteDriverCacheRecord(const std::string& writeDirectory, const std::string& record) {
    if (writeDirectory.empty()) return false;
    const std::string path = (fs::path(writeDirectory) / kDriverCacheFile).string();
    std::string temp;
    // The temporary file is made beside the target because rename cannot cross file systems, and
    // it replaces the old record in one step.
    const int fd = pos::CreateTemporaryBeside(path, temp, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < record.size();) {
        const ssize_t n = write(fd, record.data() + at, record.size() - at);
        // An interrupted write is tried again, and a short one goes on from where it stopped; any
        // other failure ends the loop.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += size_t(n);
    }
    // A close can report a write error that came late, so its failure also keeps the file from
    // being renamed into place.
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// Call this only after a completed warm-up, as the record lets later starts do without helpers. A
// record that already matches is not rewritten.
void RecordDriverCacheFilled(const std::string& writeDirectory) {
    if (writeDirectory.empty() || pg::DriverDiskCacheOff()) return;
    const pg::DriverCacheFolder cache = pg::FindDriverDiskCacheFolder();
    if (!cache.usable) return;
    const std::string record = DriverCacheRecord(cache, pg::DriverKey());
    if (IsDriverCacheRecorded(writeDirectory, record)) return;
    if (WriteDriverCacheRecord(writeDirectory, record))
        Log("Info,Effect| Recorded the driver's shader cache '%s' as filled in %s.", cache.path.c_str(),
            kDriverCacheFile);
    else
        Log("Effect| %s cannot be written in '%s': the next start takes the driver's shader cache for empty.",
            kDriverCacheFile, writeDirectory.c_str());
}

int RemoveStaleWarmUpFolders() {
    // A helper's temporary folder is its game's, not the helpers'.
    if (std::getenv(kHelperVariable)) return 0;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return 0;
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    // An error while walking the folder ends the loop; what was removed until then still counts.
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const long owner = WarmUpFolderOwner(it->path().filename().string());
        if (owner < 0) continue;
        struct stat st;
        // A link is never followed, nor is a folder of another user's touched.
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        // A live game's helpers may be at work in it.
        if (owner > 0 && pos::ProcessExists(owner)) continue;
        std::error_code timeError;
        if (owner == 0 && now - fs::last_write_time(it->path(), timeError) < kUnmarkedFolderAge) continue;
        // If the folder's age cannot be read, it is kept.
        if (timeError) continue;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError)
            Log("Effect| Warm-up helpers' folder '%s' left by an earlier game cannot be removed: %s",
                it->path().c_str(), removeError.message().c_str());
        else
            ++removed;
    }
    if (removed)
        Log("Info,Effect| Removed %d warm-up helpers' folders left by games that ended during their warm-up.", removed);
    return removed;
}

// Gives lines such as "warm-up done 120 3.500" or "warm-up progress 0.250". Any kind other than
// DONE is written as progress.
std::string FormatWarmUpReport(const WARM_UP_REPORT& r) {
    char line[96];
    if (r.kind == WARM_UP_REPORT::DONE)
        std::snprintf(line, sizeof(line), "%sdone %u %.3f", kReportPrefix, r.drawSetups, r.seconds);
    else
        std::snprintf(line, sizeof(line), "%sprogress %.3f", kReportPrefix, double(r.progress));
    return line;
}

WARM_UP_REPORT ParseWarmUpReport(const std::string& line) {
    WARM_UP_REPORT r;
    if (line.compare(0, std::char_traits<char>::length(kReportPrefix), kReportPrefix) != 0) return r;
    const char* rest = line.c_str() + std::char_traits<char>::length(kReportPrefix);
    float progress = 0;
    unsigned setups = 0;
    double seconds = 0;
    // Catches a character after the last number: "progress 0.5x" fills it, the count of fields no
    // longer fits, and the line is refused.
    char end = 0;
    // The range test also refuses a NaN, which fails both comparisons.
    if (std::sscanf(rest, "progress %f%c", &progress, &end) == 1 && progress >= 0 && progress <= 1) {
        r.kind = WARM_UP_REPORT::PROGRESS;
        r.progress = progress;
    } else if (std::sscanf(rest, "done %u %lf%c", &setups, &seconds, &end) == 2 && seconds >= 0) {
        r.kind = WARM_UP_REPORT::DONE;
        r.progress = 1;
        r.drawSetups = setups;
        r.seconds = seconds;
    }
    return r;
}

void SendWarmUpReport(const WARM_UP_REPORT& report) {
    // Once the game that reads them is gone, so is the helper's reason to run.
    if (std::printf("%s\n", FormatWarmUpReport(report).c_str()) < 0 || std::fflush(stdout) != 0) std::exit(1);
}

struct WARM_UP_HELPERS::HELPER {
    pos::ChildProcess process;
    // Counts from 1 for folders and log lines; the share on the command line is one less.
    uint32_t index = 0;
    float progress = 0;
    // done means the helper reported its share built, ended that its process is finished with and
    // no longer polled. Only both together, with exit code 0, make a finished share.
    bool done = false, ended = false;
    double heard = 0;  // when it last reported
    std::string errors;  // its standard error's file
};

WARM_UP_HELPERS::WARM_UP_HELPERS() = default;

WARM_UP_HELPERS::~WARM_UP_HELPERS() {
    // The helpers are stopped before their folder is removed, since they may still be writing in
    // it.
    Stop();
    if (!m_Folder.empty()) {
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }
}

uint32_t WARM_UP_HELPERS::Start(uint32_t count, uint32_t width, uint32_t height, const std::string& writeDirectory) {
    const std::string& program = g_GameProgram;
    // A helper carries the variable in its environment, so it cannot start helpers of its own.
    if (count == 0 || program.empty() || std::getenv(kHelperVariable)) return 0;
    std::error_code ec;
    // The game's process id marks the folder as in use for as long as it runs.
    std::string pattern =
        (fs::temp_directory_path(ec) / (kFolderPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (ec || !mkdtemp(pattern.data())) {
        Log("Effect| Warm-up helpers: no folder for them (%s); the game builds alone.", pattern.c_str());
        return 0;
    }
    m_Folder = pattern;
    // Stays at the requested count even if some helpers fail to start, because the others were
    // told to build one share out of that many.
    m_ShareCount = count;
    for (uint32_t i = 1; i <= count; ++i) {
        const fs::path data = fs::path(m_Folder) / std::to_string(i);
        const fs::path write = data / "Quagmor";
        fs::create_directories(write, ec);
        for (const char* name : kSettingsFiles) {
            const fs::path from = fs::path(writeDirectory) / name;
            // Copying is best effort: a helper whose settings could not be copied is started all
            // the same.
            if (fs::exists(from, ec)) fs::copy_file(from, write / name, ec);
        }
        auto helper = std::make_unique<HELPER>();
        helper->index = i;
        // For the first of three helpers the share reads "0/3", which ParseWarmUpOptions takes
        // apart on the other side.
        const std::vector<std::string> args{"-windowed", "-hidden", "-noerrormsgboxes", "-width:" + std::to_string(width),
                                            "-height:" + std::to_string(height),
                                            "-warmupshare:" + std::to_string(i - 1) + "/" + std::to_string(count)};
        helper->errors = (data / kErrorFile).string();
        // Each helper gets its own data folder, so it works on the copied settings and not on the
        // player's files.
        if (!helper->process.Start(program, args, {"XDG_DATA_HOME=" + data.string(), std::string(kHelperVariable) + "=1"},
                                   helper->errors)) {
            Log("Effect| Warm-up helper %u of %u could not be started.", i, count);
            continue;
        }
        // Silence is counted from the launch; left at 0, the first Poll could take the helper for
        // silent at once.
        helper->heard = Now();
        Log("Info,Effect| Warm-up helper %u of %u started (process %d).", i, count, int(helper->process.Pid()));
        m_Helpers.push_back(std::move(helper));
    }
    return Count();
}

// Meant to be called repeatedly while helpers run: it takes in their reports, stops silent ones
// and settles those that have exited. True means at least one is still running.
bool WARM_UP_HELPERS::Poll() {
    bool running = false;
    auto hear = [](HELPER& h) {
        for (const std::string& line : h.process.ReadLines()) {
            const WARM_UP_REPORT r = ParseWarmUpReport(line);
            if (r.kind == WARM_UP_REPORT::NONE) continue;
            h.heard = Now();
            // The maximum keeps the shown progress from going backwards.
            h.progress = std::max(h.progress, r.progress);
            if (r.kind == WARM_UP_REPORT::DONE && !h.done) {
                h.done = true;
                Log("Info,Effect| Warm-up helper %u built its share: %u draw setups in %.2f s.", h.index, r.drawSetups,
                    r.seconds);
            }
        }
    };
    for (auto& h : m_Helpers) {
        if (h->ended) continue;
        hear(*h);
        // Only valid reports refresh the time; other output does not count as a sign of life.
        if (h->process.Running() && Now() - h->heard > kSilence) {
            Log("Effect| Warm-up helper %u said nothing for %.0f s and is stopped.", h->index, kSilence);
            h->process.Kill();
        }
        if (h->process.Running()) {
            running = true;
            continue;
        }
        // A helper exits as soon as it has reported its share done: that
        // report may have come after the lines read above.
        hear(*h);
        h->ended = true;
        // Set for failed helpers too, so the overall progress can still reach 1.
        h->progress = 1;
        if (h->done && h->process.ExitCode() == 0) continue;
        if (h->done)
            Log("Effect| Warm-up helper %u failed on its way out (exit code %d).", h->index, h->process.ExitCode());
        else
            Log("Effect| Warm-up helper %u ended before its share was built (exit code %d); the game builds it itself.",
                h->index, h->process.ExitCode());
        // Reached only by helpers that failed or stopped early; a clean finish has already moved
        // on to the next helper.
        for (const std::string& line : LastLines(h->errors, kLastLines))
            Log("Effect| Warm-up helper %u: %s", h->index, line.c_str());
    }
    return running;
}

// The plain average over the started helpers: 0.5 and 1 give 0.75. With none started there is
// nothing to wait for, so it is 1.
float WARM_UP_HELPERS::Progress() const {
    if (m_Helpers.empty()) return 1;
    float sum = 0;
    for (const auto& h : m_Helpers) sum += h->progress;
    return sum / float(m_Helpers.size());
}

// One bit for each share: helpers 1 and 3 finishing give 5. The 32 bits limit the number of
// shares. A helper that reported done but exited with an error is left out, so its share counts as
// unbuilt.
uint32_t WARM_UP_HELPERS::FinishedShares() const {
    uint32_t shares = 0;
    for (const auto& h : m_Helpers)
        if (h->ended && h->done && h->process.ExitCode() == 0) shares |= 1u << (h->index - 1);
    return shares;
}

// Helpers that already ended keep their result. Those killed here are marked as ended, so Poll
// passes over them and a second call does nothing.
void WARM_UP_HELPERS::Stop() {
    for (auto& h : m_Helpers) {
        if (h->ended) continue;
        h->process.Kill();
        h->ended = true;
    }
}

}  // namespace gravik
