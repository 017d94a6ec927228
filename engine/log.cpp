#include "engine/log.h"

#include "platform/os/utf8.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/gravik.h"
#include "platform/vfs/vfs.h"

namespace gravik {

namespace {

enum class Decision { Undecided, On, Off };

// Lines kept while the switch is undecided; a process that never loads its
// configuration (a tool, a test) must not grow without bound.
constexpr size_t kMaxKeptLines = 4096;

struct KeptLine {
    std::string stamp;  // "date time" at the moment of logging
    std::string text;
};

// A line that keeps coming (an error every frame, a script asking again and
// again) is written its first few times; later comings are counted, the
// count written at each power of ten and when the line has been quiet for
// a while, so that a flood never fills the log up to its cap.
using RepeatClock = std::chrono::steady_clock;

// A place that logs: lines that differ (a script asking for a new missing
// name each time) are not folded as repeats are, so each place writes a
// bounded number of lines while it keeps logging and counts the rest.
struct Place {
    int64_t written = 0;  // lines written since the place was last quiet
    int64_t counted = 0;  // lines counted since the place was last quiet
    int64_t unsaid = 0;   // counted lines that no count line has said yet
    std::string last;     // the last of them
    RepeatClock::time_point lastTime;
};

struct Repeat {
    int64_t count = 0;    // comings since the line was last quiet
    int64_t written = 0;  // comings accounted for in the log: written, or in a count line
    RepeatClock::time_point last;
    Place* place = nullptr;  // where the line comes from
};

struct LogState {
    std::mutex mutex;
    std::unordered_map<std::string, Repeat> repeats;
    std::unordered_map<std::string, Place> places;  // elements stay put: repeats point at them
    Decision decision = Decision::Undecided;
    std::vector<KeptLine> kept;
    std::vector<std::string> queue;  // lines waiting for the main thread's dispatch
    bool fileStarted = false;
    bool fileCapped = false;
    size_t fileBytes = 0;  // written to "Log.txt" in this run
    // "Log.txt" past its cap: its head stays, the latest lines follow a line saying what was left out.
    std::string head;
    bool headFull = false;
    std::deque<std::string> tail;
    size_t tailBytes = 0;
    int64_t bodyLines = 0;  // lines in the file after the head, that line aside
    int64_t leftOut = 0;
    bool errorCapped = false;
    size_t errorBytes = 0;  // written to standard error in this run
    bool mainSet = false;
    std::thread::id mainThread;
};

LogState& L() {
    static LogState* state = new LogState;  // outlives every static destructor that may log
    return *state;
}

// "Log.txt" of this run, for LogLastWords: set when the file starts.
char g_LogPath[4096];
std::atomic<bool> g_LogPathSet{false};

void RememberLogPath(const std::string& dir) {
    g_LogPathSet.store(false, std::memory_order_release);
    const std::string path = dir + "/" + kLogFileName;
    if (path.size() >= sizeof(g_LogPath)) return;
    std::memcpy(g_LogPath, path.c_str(), path.size() + 1);
    g_LogPathSet.store(true, std::memory_order_release);
}

thread_local bool t_Busy = false;
// Lines that listeners left for after their dispatch, with the format each came from.
using LeftLine = std::pair<const void*, std::string>;
thread_local std::vector<LeftLine>* t_AfterListeners = nullptr;

void LogFrom(const void* format, const char* text);

// Logs what listeners left for after their dispatch; called where a thread leaves its last logging call.
void LogLeftLines() {
    while (t_AfterListeners && !t_AfterListeners->empty()) {
        std::vector<LeftLine> lines;
        lines.swap(*t_AfterListeners);
        for (const LeftLine& line : lines) LogFrom(line.first, line.second.c_str());
    }
}

bool IsMainThread(const LogState& s) { return !s.mainSet || s.mainThread == std::this_thread::get_id(); }

std::string Stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    char clock[32];
    std::strftime(date, sizeof(date), "%m/%d/%y", &local);
    std::strftime(clock, sizeof(clock), "%H:%M:%S", &local);
    return std::string(date) + " " + clock;
}

// The previous run's log is kept beside the new one: the run that went wrong
// is often the one before the player looks.
void KeepLastRunLog() {
    const std::string dir = vfs::GetWriteDir();
    std::error_code ec;
    const std::filesystem::path log = std::filesystem::path(dir) / kLogFileName;
    if (std::filesystem::is_regular_file(log, ec))
        std::filesystem::rename(log, std::filesystem::path(dir) / kLastLogFileName, ec);
}

// Called with the mutex held: a line now in "Log.txt", kept in the head or the tail.
void NoteFileLine(LogState& s, const std::string& line) {
    if (!s.headFull) {
        if (s.head.size() + line.size() <= kLogFileHead) {
            s.head += line;
            return;
        }
        s.headFull = true;
    }
    s.tail.push_back(line);
    s.tailBytes += line.size();
    ++s.bodyLines;
    while (s.tailBytes > kLogFileTail) {
        s.tailBytes -= s.tail.front().size();
        s.tail.pop_front();
    }
}

// Called with the mutex held, when line would take "Log.txt" past its cap. A
// run that logs without end must not fill the disk, and the lines a player
// looks for are its start and its end: the file is written anew as its head,
// one line on what is left out, and the latest lines. Done once in every
// cap's worth of lines, so it costs little more than writing them.
void KeepHeadAndTail(LogState& s, const std::string& stamp, const std::string& line) {
    NoteFileLine(s, line);
    s.leftOut += s.bodyLines - int64_t(s.tail.size());
    s.bodyLines = int64_t(s.tail.size());
    std::string text = s.head;
    text += stamp + "> Info,System| " + kLogFileName + " reached " + std::to_string(kLogFileCap >> 20) +
            " MB: it keeps the first and the latest lines of the run, " + std::to_string(s.leftOut) +
            " lines between them are left out\n";
    for (const std::string& kept : s.tail) text += kept;
    // Written whole or not at all: the file stays as it was when this fails, and stops there.
    vfs::File* file = vfs::OpenWrite(kLogFileName);
    const bool written = file && vfs::Write(file, text.data(), text.size()) == int64_t(text.size());
    if (file && vfs::Close(file) && written) {
        s.fileBytes = text.size();
    } else {
        s.fileCapped = true;
    }
}

// Called with the mutex held.
void WriteFileLine(LogState& s, const std::string& stamp, const std::string& text) {
    if (s.fileCapped || !vfs::IsInit() || vfs::GetWriteDir().empty()) return;
    std::string line = stamp + "> " + text;
    // The whole line, its line feed included, is held to the message limit.
    if (line.size() > size_t(kLogMaxChars) - 1) {
        line.resize(size_t(kLogMaxChars) - 1);
        logdetail::CutUtf8(line.data(), kLogMaxChars - 1);
        line.resize(std::char_traits<char>::length(line.c_str()));
    }
    line += '\n';
    if (s.fileStarted && s.fileBytes + line.size() > kLogFileCap) {
        KeepHeadAndTail(s, stamp, line);
        return;
    }
    if (!s.fileStarted) KeepLastRunLog();
    vfs::File* file = s.fileStarted ? vfs::OpenAppend(kLogFileName) : vfs::OpenWrite(kLogFileName);
    if (!file) return;
    if (!s.fileStarted) {
        s.fileBytes = 0;
        RememberLogPath(vfs::GetWriteDir());
    }
    s.fileStarted = true;
    if (vfs::Write(file, line.data(), line.size()) > 0) {
        s.fileBytes += line.size();
        NoteFileLine(s, line);
    }
    vfs::Close(file);
}

// Called with the mutex held. Standard error is often a file too (a service
// log, a redirect): it stops at the same cap as "Log.txt".
void EmitDebugger(LogState& s, const char* text) {
    if (s.errorCapped) return;
    const size_t length = std::char_traits<char>::length(text) + 1;
    constexpr size_t kCapLine = 128;
    if (s.errorBytes + length + kCapLine > kLogFileCap) {
        s.errorCapped = true;
        std::fprintf(stderr, "Info,System| Standard error reached %zu MB, later lines are not written to it\n",
                     kLogFileCap >> 20);
        return;
    }
    s.errorBytes += length;
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

// Called with the mutex held, for a line that is logged for good.
void Publish(LogState& s, const std::string& stamp, const std::string& text) {
    WriteFileLine(s, stamp, text);
    s.queue.push_back(text);
}

// Called with the mutex held: the line goes to every output.
void Emit(LogState& s, const char* text) {
    EmitDebugger(s, text);
    if (s.decision == Decision::Undecided) {
        if (s.kept.size() < kMaxKeptLines) s.kept.push_back({Stamp(), text});
    } else {
        Publish(s, Stamp(), text);
    }
}

bool IsPowerOfTen(int64_t n) {
    int64_t power = 10;
    while (power < n) power *= 10;
    return power == n;
}

// Called with the mutex held: the place a line comes from, by its format and,
// for a format that takes it from an argument, the category of its text.
Place& PlaceOf(LogState& s, const void* format, const char* text) {
    std::string key(reinterpret_cast<const char*>(&format), sizeof(format));
    constexpr size_t kLongestCategory = 48;
    if (const void* bar = std::memchr(text, '|', strnlen(text, kLongestCategory)))
        key.append(text, static_cast<const char*>(bar));
    auto found = s.places.find(key);
    if (found != s.places.end()) return found->second;
    // Places past the most told apart share one, keyed by no format at all.
    if (s.places.size() >= kLogPlaces) return s.places[std::string()];
    return s.places[key];
}

// Called with the mutex held: the count of a place's lines not yet said.
void EmitPlaceCount(LogState& s, Place& place, const char* when) {
    if (place.unsaid <= 0) return;
    char line[kLogMaxChars + 1];
    std::snprintf(line, sizeof(line), "Info,Log| %lld more lines from where this one came were not written%s: %s",
                  static_cast<long long>(place.unsaid), when, place.last.c_str());
    logdetail::CutUtf8(line, kLogMaxChars);
    place.unsaid = 0;
    Emit(s, line);
}

// Called with the mutex held: whether one more line from place is written; counted when not.
bool AdmitAtPlace(LogState& s, Place& place, const char* text, RepeatClock::time_point now) {
    if (now - place.lastTime > kLogRepeatQuiet) {
        EmitPlaceCount(s, place, "");
        place.written = 0;
        place.counted = 0;
    }
    place.lastTime = now;
    if (place.written < kLogPlaceLines) {
        ++place.written;
        return true;
    }
    ++place.counted;
    ++place.unsaid;
    place.last = text;
    if (IsPowerOfTen(place.counted)) EmitPlaceCount(s, place, " so far");
    return false;
}

// Called with the mutex held: the count of the comings of text not yet in the
// log, itself one more line from the text's place.
void EmitCount(LogState& s, const std::string& text, Repeat& repeat, const char* when) {
    const int64_t unwritten = repeat.count - repeat.written;
    if (unwritten <= 0) return;
    repeat.written = repeat.count;
    Place& place = *repeat.place;
    if (place.written >= kLogPlaceLines) {
        place.unsaid += unwritten;
        place.last = text;
        return;
    }
    ++place.written;
    char line[kLogMaxChars + 1];
    std::snprintf(line, sizeof(line), "Info,Log| The line came %lld more times%s: %s", static_cast<long long>(unwritten), when,
                  text.c_str());
    logdetail::CutUtf8(line, kLogMaxChars);
    Emit(s, line);
}

// The place of LogTrace's lines, each of which is written.
const char kEveryLine[] = "";

// Called with the mutex held: whether text, from format, is written now; counted when not.
bool AdmitLine(LogState& s, const void* format, const char* text) {
    if (format == kEveryLine) return true;
    const RepeatClock::time_point now = RepeatClock::now();
    auto found = s.repeats.find(text);
    if (found != s.repeats.end() && now - found->second.last > kLogRepeatQuiet) {
        EmitCount(s, found->first, found->second, "");
        s.repeats.erase(found);
        found = s.repeats.end();
    }
    if (found == s.repeats.end()) {
        if (s.repeats.size() >= kLogRepeatLines) {
            for (auto& [line, repeat] : s.repeats) EmitCount(s, line, repeat, "");
            s.repeats.clear();
        }
        Place& place = PlaceOf(s, format, text);
        s.repeats.emplace(text, Repeat{1, 1, now, &place});
        return AdmitAtPlace(s, place, text, now);
    }
    Repeat& repeat = found->second;
    repeat.last = now;
    if (++repeat.count <= kLogRepeatsWritten) {
        repeat.written = repeat.count;
        return AdmitAtPlace(s, *repeat.place, text, now);
    }
    // 10, 100, 1000 ... comings: the count so far, in one line.
    if (IsPowerOfTen(repeat.count)) EmitCount(s, found->first, repeat, " so far");
    return false;
}

void LogText(const void* format, const char* text) {
    LogState& s = L();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.decision == Decision::Off) return;
        if (AdmitLine(s, format, text)) Emit(s, text);
        if (!IsMainThread(s)) return;
    }
    FlushLogQueue();
}

// A line made elsewhere, counted at the place of its format.
void LogFrom(const void* format, const char* text) {
    if (t_Busy) return;
    t_Busy = true;
    LogText(format, text);
    t_Busy = false;
    LogLeftLines();
}

}  // namespace

namespace logdetail {
void CutUtf8(char* text, int max) {
    int n = 0;
    while (n < max && text[n]) ++n;
    text[n] = 0;
    if (n == 0) return;
    // Drop a last character whose sequence the cut left incomplete.
    int lead = n - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    unsigned char c = static_cast<unsigned char>(text[lead]);
    int expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n - lead < expected) text[lead] = 0;
}
}  // namespace logdetail

namespace {
// buffer holds kLogMaxChars + 1 bytes.
void FormatLine(char* buffer, const char* format, va_list args) {
    int n = std::vsnprintf(buffer, kLogMaxChars + 1, format, args);
    if (n < 0) buffer[0] = 0;
    else if (n > kLogMaxChars) logdetail::CutUtf8(buffer, kLogMaxChars);
}

// A line formatted here, counted at place.
void LogAt(const void* place, const char* format, va_list args) {
    if (t_Busy) return;
    char buffer[kLogMaxChars + 1];
    FormatLine(buffer, format, args);
    LogFrom(place, buffer);
}
}  // namespace

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAt(format, format, args);
    va_end(args);
}

const void* LogPlace(std::string_view name) {
    // Node-based: a name's address stays while the set grows.
    static std::mutex mutex;
    static std::set<std::string, std::less<>> names;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = names.find(name);
    if (found != names.end()) return found->c_str();
    if (names.size() >= kLogPlaces) return names.begin()->c_str();
    return names.emplace(name).first->c_str();
}

void LogAtPlace(const void* place, const char* text) { LogFrom(place, text); }

void LogTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogAt(kEveryLine, format, args);
    va_end(args);
}

void LogLastWords(const char* text) {
    char line[kLogMaxChars + 1];
    std::snprintf(line, sizeof(line), "%s\n", text);
    const size_t length = std::strlen(line);
    // Each write may fall short; what could be written is all there is to do.
    if (write(STDERR_FILENO, line, length) < 0) {}
    if (!g_LogPathSet.load(std::memory_order_acquire)) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    const size_t stampLength = std::strftime(stamp, sizeof(stamp), "%m/%d/%y %H:%M:%S> ", &local);
    const int fd = open(g_LogPath, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, stamp, stampLength) < 0 || write(fd, line, length) < 0) {}
    close(fd);
}

void LogAfterListeners(const char* format, ...) {
    char buffer[kLogMaxChars + 1];
    va_list args;
    va_start(args, format);
    FormatLine(buffer, format, args);
    va_end(args);
    if (!t_Busy) {
        LogFrom(format, buffer);
        return;
    }
    if (!t_AfterListeners) t_AfterListeners = new std::vector<LeftLine>;  // kept for the thread's life
    t_AfterListeners->emplace_back(format, buffer);
}

void LogW(const wchar_t* format, ...) {
    if (t_Busy) return;
    wchar_t buffer[kLogMaxChars + 1];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, kLogMaxChars + 1, format, args);
    va_end(args);
    // vswprintf reports a failure for an overlong result; the text up to the limit still stands.
    if (n < 0) buffer[kLogMaxChars] = 0;
    std::string narrow = pos::WideToUtf8(buffer);
    LogFrom(format, narrow.c_str());
}

void DecideLogSwitch(const char* retailLog) {
    LogState& s = L();
    bool dispatch = false;
    bool unread = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.decision != Decision::Undecided) return;
        bool on = retailLog && strcasecmp(retailLog, "true") == 0;
        // A value mistyped must not silence the log for good without a word:
        // the game ships with its log on.
        if (retailLog && !on && strcasecmp(retailLog, "false") != 0) {
            on = true;
            unread = true;
        }
        s.decision = on ? Decision::On : Decision::Off;
        if (on) {
            for (const KeptLine& line : s.kept) Publish(s, line.stamp, line.text);
        }
        s.kept.clear();
        s.kept.shrink_to_fit();
        dispatch = on && IsMainThread(s);
    }
    if (dispatch && !t_Busy) {
        t_Busy = true;
        FlushLogQueue();
        t_Busy = false;
        LogLeftLines();
    }
    if (unread) {
        char shown[65];  // a long value is shown in part, never a character cut in two
        std::snprintf(shown, sizeof(shown), "%s", retailLog);
        logdetail::CutUtf8(shown, 64);
        Log("System| RetailLog '%s' in Config.xml reads neither true nor false: the log is on, as the game ships",
            shown);
    }
}

bool IsLogDecided() {
    std::lock_guard<std::mutex> lock(L().mutex);
    return L().decision != Decision::Undecided;
}

bool IsLogOn() {
    std::lock_guard<std::mutex> lock(L().mutex);
    return L().decision == Decision::On;
}

void FlushLogQueue() {
    LogState& s = L();
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!IsMainThread(s) || s.queue.empty()) return;
        lines.swap(s.queue);
    }
    // A line logged by a listener is dropped, as any line logged inside a logging call.
    bool wasBusy = t_Busy;
    t_Busy = true;
    if (GRAVIK* app = GRAVIK::GetInstance()) {
        for (const std::string& line : lines) app->DispatchLog(line.c_str());
    }
    t_Busy = wasBusy;
    if (!wasBusy) LogLeftLines();
}

void SetLogMainThread() {
    std::lock_guard<std::mutex> lock(L().mutex);
    L().mainSet = true;
    L().mainThread = std::this_thread::get_id();
}

void LogPendingCounts() {
    LogState& s = L();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.decision == Decision::Off) return;
        for (auto& [line, repeat] : s.repeats) EmitCount(s, line, repeat, "");
        for (auto& [key, place] : s.places) EmitPlaceCount(s, place, "");
        if (!IsMainThread(s)) return;
    }
    FlushLogQueue();
}

void ForgetRepeatedLines() {
    LogState& s = L();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.repeats.clear();
    s.places.clear();
}

void ResetLogState() {
    LogState& s = L();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.repeats.clear();
    s.places.clear();
    s.decision = Decision::Undecided;
    s.kept.clear();
    s.queue.clear();
    s.fileStarted = false;
    g_LogPathSet.store(false, std::memory_order_release);
    s.fileCapped = false;
    s.fileBytes = 0;
    s.head.clear();
    s.headFull = false;
    s.tail.clear();
    s.tailBytes = 0;
    s.bodyLines = 0;
    s.leftOut = 0;
    s.errorCapped = false;
    s.errorBytes = 0;
    s.mainSet = false;
}

void OnStandardErrorMoved() {
    std::lock_guard<std::mutex> lock(L().mutex);
    L().errorCapped = false;
    L().errorBytes = 0;
}

}  // namespace gravik
