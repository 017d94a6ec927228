// The game's one log. Messages start with their category and a bar,
// "Terrain| Cant open user data file for reading"; informational ones put
// "Info," before the category.
//
// A line goes to standard error (the debugger output), to the application
// object's in-memory log and its listeners, and to "Log.txt" in the write
// directory as "%s %s> %s" (date, time, message). Standard error and the
// in-memory log stop at kLogFileCap bytes in a run, with one last line saying
// so; "Log.txt" keeps its head and the run's latest lines within the same cap.
// "System/RetailLog" decides once per run, when the configuration has loaded,
// whether the log is on; lines logged before that are kept and written then.
// Any thread may log; listeners run on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace gravik {

// Longest formatted message, without its terminating zero.
constexpr int kLogMaxChars = 4055;

// The run's log file and the previous run's, kept when a run starts. Once the
// file of a run reaches its cap, its first kLogFileHead bytes stay and the rest
// is cut to at least the latest kLogFileTail bytes of lines, with one line
// between them saying how many lines are left out: the start of the run and
// its end (a script's stop, the closing lines) both stay under any flood.
constexpr const char* kLogFileName = "Log.txt";
constexpr const char* kLastLogFileName = "Log.old.txt";
constexpr size_t kLogFileCap = size_t(4) << 20;   // bytes
constexpr size_t kLogFileHead = size_t(1) << 20;  // bytes
constexpr size_t kLogFileTail = size_t(1) << 20;  // bytes

// A line that keeps coming is written its first kLogRepeatsWritten times;
// later comings are counted ("Info,Log| The line came 90 more times so far:
// <line>" at each power of ten, "... more times: <line>" once it was quiet
// for kLogRepeatQuiet), so that no flood fills the log to its cap, while a
// line that comes a few times in a run is written each time. At most
// kLogRepeatLines distinct lines are watched at once.
constexpr int kLogRepeatsWritten = 16;
constexpr size_t kLogRepeatLines = 1024;
constexpr std::chrono::seconds kLogRepeatQuiet{10};

// Lines that differ are bounded by where they come from: one place that logs
// (its format, with the category a format such as "%s" takes from its
// argument) writes its first kLogPlaceLines lines; later ones are counted
// ("Info,Log| 90 more lines from where this one came were not written so far:
// <the last of them>" at each power of ten, and at the end of the run) until
// the place has been quiet for kLogRepeatQuiet. At most kLogPlaces places are
// told apart; any more share one count.
constexpr int kLogPlaceLines = 256;
constexpr size_t kLogPlaces = 4096;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A place of its own for lines one format cannot tell apart (a script's
// refusals, by the script and the native that refused): the same name is
// the same place. Past kLogPlaces names, any more share one.
const void* LogPlace(std::string_view name);
// A line already made, bounded as a line of place.
void LogAtPlace(const void* place, const char* text);
void LogW(const wchar_t* format, ...);
// Logs a line once the listeners that are running on this thread have
// returned, at once when none is: how a listener reports its own failure,
// which a plain Log from inside it would drop.
void LogAfterListeners(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every line written, neither folded nor bounded by its place: for the trace
// a test's environment asks for, a line a frame that the test reads back.
// Never for a line that data or a script can cause.
void LogTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For a process about to end on a fault, where a lock or memory may not be
// had: the line goes to standard error, and to "Log.txt" when this run has
// started it, written directly without the log's lock or any allocation.
void LogLastWords(const char* text);

// A function called with every logged line, and its context.
using LOG_LISTENER_FUNCTION = void (*)(const char* text, void* context);
struct LOG_LISTENER {
    LOG_LISTENER_FUNCTION m_Function = nullptr;
    void* m_Context = nullptr;
    bool operator==(const LOG_LISTENER& other) const {
        return m_Function == other.m_Function && m_Context == other.m_Context;
    }
};

// The switch from "System/RetailLog" (null when the value or the whole
// configuration is missing, which turns it off): "true" or "false" in any
// letter case; any other text takes the shipped setting, on, and says so in
// a line. Kept lines are then written, or dropped when the switch is off.
void DecideLogSwitch(const char* retailLog);
bool IsLogDecided();
bool IsLogOn();

// Hands the lines that other threads logged to the application object and
// its listeners. The main thread calls it; logging on it does it too.
void FlushLogQueue();
// The thread whose lines reach listeners directly (the application object's).
void SetLogMainThread();

// Writes the counts of the lines not yet written (repeats, and places past
// their lines): the run is about to end.
void LogPendingCounts();

// The log as at program start: undecided, nothing kept, "Log.txt" not yet opened.
void ResetLogState();
// Every line and every place counts as new again (a test's capture starts afresh).
void ForgetRepeatedLines();
// Standard error now goes somewhere new (it was redirected): its cap counts afresh.
void OnStandardErrorMoved();

namespace logdetail {
// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void CutUtf8(char* text, int max);
}  // namespace logdetail

}  // namespace gravik
