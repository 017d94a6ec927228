#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/gravik.h"
#include "engine/log.h"
#include "tests/engine/app_env.h"
#include "platform/app/app.h"
#include "platform/vfs/vfs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/stderr_capture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Copies of one format, each a place of its own to the log: a flood from many places.
std::vector<std::string> Places(size_t count, const char* format) { return std::vector<std::string>(count, format); }

// The log over a write directory of its own, without an application object.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        gravik::ResetLogState();
        ASSERT_TRUE(vfs::Init());
        ASSERT_TRUE(vfs::SetWriteDir(m_Dir.Str().c_str()));
    }
    void TearDown() override {
        vfs::Deinit();
        gravik::ResetLogState();
    }
    bool HasFile() const { return std::filesystem::exists(m_Dir.Path() / "Log.txt"); }
    std::vector<std::string> FileLines() const { return Lines(m_Dir.Read("Log.txt")); }

    qmtest::TempDir m_Dir;
};

// "true" and "false" in any letter case decide; a value that does not read
// takes the shipped setting, on, and says so; no value at all is off.
TEST_F(LogFile, RetailLogDecidesTheRunAndKeptLinesFollowTheDecision) {
    struct Case {
        const char* value;
        bool on;
        const char* said;  // the value as the line on a value that does not read shows it
    };
    const std::string garbage = std::string(100, 'g') + "\xff";
    const std::string shown = std::string(64, 'g');  // a value is shown up to 64 bytes
    const Case cases[] = {{"true", true, nullptr},
                          {"TRUE", true, nullptr},
                          {"tRuE", true, nullptr},
                          {"false", false, nullptr},
                          {"FALSE", false, nullptr},
                          {"nan", true, "nan"},
                          {"yes", true, "yes"},
                          {"1", true, "1"},
                          {"", true, ""},
                          {garbage.c_str(), true, shown.c_str()},
                          {nullptr, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        gravik::ResetLogState();
        std::filesystem::remove(m_Dir.Path() / "Log.txt");
        gravik::Log("Info,Test| before the configuration");
        EXPECT_FALSE(HasFile());  // kept, not yet written
        gravik::DecideLogSwitch(c.value);
        gravik::DecideLogSwitch(c.on ? "false" : "true");  // read once per run only
        qmtest::LogCapture log;
        gravik::Log("Test| after %d", 7);
        std::string err = log.Text();
        EXPECT_EQ(err, c.on ? "Test| after 7\n" : "");
        EXPECT_EQ(gravik::IsLogOn(), c.on);
        if (c.on) {
            std::vector<std::string> lines = FileLines();
            ASSERT_EQ(lines.size(), c.said ? 3u : 2u);
            EXPECT_NE(lines[0].find("> Info,Test| before the configuration"), std::string::npos);
            if (c.said) {
                EXPECT_EQ(lines[1].substr(lines[1].find("> ") + 2),
                          "System| RetailLog '" + std::string(c.said) +
                              "' in Config.xml reads neither true nor false: the log is on, as the game ships");
            }
            EXPECT_NE(lines.back().find("> Test| after 7"), std::string::npos);
        } else {
            EXPECT_FALSE(HasFile());
        }
    }
}

TEST_F(LogFile, FileLinesCarryDateAndTimeAndARunStartsAFreshFileKeepingTheLastOne) {
    std::string old(100, 'x');
    m_Dir.Write("Log.txt", old + "\n");
    m_Dir.Write("Log.old.txt", "the run before that\n");
    gravik::DecideLogSwitch("true");
    gravik::Log("Terrain| Cant open user data file for reading");
    gravik::Log("Info,Physics| Physics world created.");
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 2u);
    std::regex format(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d> (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, format)) << lines[0];
    EXPECT_EQ(m[1].str(), "Terrain| Cant open user data file for reading");
    ASSERT_TRUE(std::regex_match(lines[1], m, format)) << lines[1];
    EXPECT_EQ(m[1].str(), "Info,Physics| Physics world created.");
    EXPECT_EQ(m_Dir.Read("Log.old.txt"), old + "\n");
}

// A run that logs without end, from more places than any one place's bound
// holds back: standard error stops at the cap with a line saying so; the file
// keeps its head, one line on what it leaves out and the latest lines, so the
// run's last line is in it, and stays within the cap.
TEST_F(LogFile, ARunThatLogsWithoutEndKeepsTheHeadAndTheLatestLinesOfItsFileAndStopsStandardErrorAtTheCap) {
    gravik::DecideLogSwitch("true");
    const std::string message(4000, 'r');
    const size_t lines = 3 * gravik::kLogFileCap / message.size();
    const std::vector<std::string> places = Places(lines / gravik::kLogPlaceLines + 1, "Test| %zu %s");
    std::string err;
    {
        qmtest::LogCapture log;
        for (size_t i = 0; i < lines; ++i) gravik::Log(places[i % places.size()].c_str(), i, message.c_str());
        gravik::Log("Lua| Script events.lua: ProcessEvents stopped, it ran past its time of 50 ms");
        err = log.Text();
    }
    // Standard error holds what fits under the cap, then one line saying it was cut.
    const std::vector<std::string> heard = Lines(err);
    ASSERT_GT(heard.size(), 1000u);
    EXPECT_LT(heard.size(), lines);
    EXPECT_LE(err.size(), gravik::kLogFileCap);
    EXPECT_GT(err.size(), gravik::kLogFileCap - 8192);
    EXPECT_EQ(heard.back(), "Info,System| Standard error reached 4 MB, later lines are not written to it");
    EXPECT_EQ(heard[heard.size() - 2].rfind("Test| " + std::to_string(heard.size() - 2) + " rrr", 0), 0u);

    // The file: lines 0 .. head - 1, the line on what is left out, then the
    // latest lines up to the last one, in order.
    const std::vector<std::string> file = FileLines();
    EXPECT_LE(std::filesystem::file_size(m_Dir.Path() / "Log.txt"), gravik::kLogFileCap);
    ASSERT_GT(file.size(), 500u);
    const std::regex flood(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d> Test\| (\d+) r{4000}$)");
    size_t at = 0;
    std::smatch m;
    for (; at < file.size() && std::regex_match(file[at], m, flood); ++at) EXPECT_EQ(m[1].str(), std::to_string(at));
    const size_t head = at;
    EXPECT_GT(head * (message.size() + 30), gravik::kLogFileHead - 8192);
    EXPECT_LE(head * (message.size() + 30), gravik::kLogFileHead);
    ASSERT_LT(at + 2, file.size());
    const size_t tail = file.size() - at - 2;  // the flood's latest lines
    EXPECT_NE(file[at].find("> Info,System| Log.txt reached 4 MB: it keeps the first and the latest lines of the "
                            "run, " +
                            std::to_string(lines - head - tail) + " lines between them are left out"),
              std::string::npos)
        << file[at].substr(0, 200);
    EXPECT_GE(tail * (message.size() + 30), gravik::kLogFileTail - 8192);
    for (size_t i = 0; i < tail; ++i) {
        ASSERT_TRUE(std::regex_match(file[at + 1 + i], m, flood)) << file[at + 1 + i].substr(0, 80);
        EXPECT_EQ(m[1].str(), std::to_string(lines - tail + i));
    }
    EXPECT_NE(file.back().find("> Lua| Script events.lua: ProcessEvents stopped"), std::string::npos);
}

// Lines that keep coming (a script asking for a missing class every frame)
// are written their first few times and then counted, at each power of ten,
// so that ten times the cap's worth of them leaves the lines after the flood
// in the file and on standard error.
TEST_F(LogFile, AFloodOfRepeatedLinesIsCountedAndLeavesTheLinesAfterItInTheLog) {
    gravik::DecideLogSwitch("true");
    const std::string message(400, 'x');
    const int comings = int(10 * gravik::kLogFileCap / message.size());  // 10 x the cap, about 100,000
    std::string err;
    {
        qmtest::LogCapture log;
        for (int i = 0; i < comings; ++i) {
            gravik::Log("XML| Cant open file 'classes/particles/missing_%d.xml' %s", i % 3, message.c_str());
            if (i % 1000 == 0) gravik::Log("Test| once %d", i);
        }
        gravik::Log("Lua| Script process_truck.lua: ProcessTruck stopped, it ran past its time of 50 ms");
        err = log.Text();
        gravik::LogPendingCounts();
    }
    const std::vector<std::string> file = FileLines();
    auto stopLine = [](const std::string& l) { return l.find("ProcessTruck stopped") != std::string::npos; };
    const size_t stop = size_t(std::find_if(file.begin(), file.end(), stopLine) - file.begin());
    ASSERT_LT(stop, file.size());
    const std::vector<std::string> untilStop(file.begin(), file.begin() + stop + 1);
    for (const std::vector<std::string>& lines : {Lines(err), untilStop}) {
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("ProcessTruck stopped"), std::string::npos) << lines.back().substr(0, 120);
        int written = 0, counts = 0;
        for (const std::string& line : lines) {
            if (line.find("missing_1.xml") == std::string::npos) continue;
            if (line.find("Info,Log| The line came ") != std::string::npos) {
                ++counts;
            } else {
                ++written;
            }
        }
        EXPECT_EQ(written, gravik::kLogRepeatsWritten);
        // The count at 100, 1,000 and 10,000 comings, for each of the three lines.
        EXPECT_EQ(counts, 3);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find("Info,Log| The line came 9000 more times so far: XML| Cant open file "
                                                  "'classes/particles/missing_1.xml'") != std::string::npos;
                                }),
                  1);
        // Lines that differ, fewer than a place writes, are all written.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("Test| once ") != std::string::npos; }),
                  (comings + 999) / 1000);
    }
    // Each repeated line's count since its last power of ten is written when the run ends.
    for (int i = 0; i < 3; ++i) {
        const int comingsOfLine = (comings - i + 2) / 3;
        const std::string last = "> Info,Log| The line came " + std::to_string(comingsOfLine - 10000) +
                                 " more times: XML| Cant open file 'classes/particles/missing_" + std::to_string(i) +
                                 ".xml' ";
        EXPECT_EQ(std::count_if(file.begin() + stop, file.end(),
                                [&](const std::string& l) { return l.find(last) != std::string::npos; }),
                  1)
            << last;
    }
}

TEST_F(LogFile, LongMessagesAreCutAt4055CharactersWithoutSplittingACharacter) {
    gravik::DecideLogSwitch("true");
    struct Case {
        std::string message;
        size_t messageChars;
    };
    std::string e2;  // two-byte characters: 4055 is odd, so the cut falls inside one
    for (int i = 0; i < 3000; ++i) e2 += "\xc3\xa9";
    const Case cases[] = {{std::string(4055, 'a'), 4055}, {std::string(5000, 'b'), 4055}, {e2, 4054}};
    for (const Case& c : cases) {
        qmtest::LogCapture log;
        gravik::Log("%s", c.message.c_str());
        std::string err = log.Text();
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.size() - 1, c.messageChars);
        EXPECT_TRUE(err == c.message.substr(0, c.messageChars) + "\n");
    }
    // The file line, date and line feed included, keeps to the same limit.
    for (const std::string& line : FileLines()) EXPECT_LE(line.size() + 1, 4055u);
    EXPECT_EQ(FileLines().size(), 3u);
}

TEST_F(LogFile, WideMessagesAreNotFormattedTwice) {
    gravik::DecideLogSwitch("true");
    qmtest::LogCapture log;
    gravik::LogW(L"Lua| %ls %d", L"100% sure: %s \u00e9", 3);
    EXPECT_EQ(log.Text(), "Lua| 100% sure: %s \xc3\xa9 3\n");
}

TEST_F(LogFile, ManyThreadsWriteWholeLines) {
    gravik::DecideLogSwitch("true");
    constexpr int kThreads = 4, kLines = 100;
    const std::vector<std::string> places =
        Places(kThreads * kLines / gravik::kLogPlaceLines + 1, "Test| thread %d line %d");
    qmtest::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &places] {
            for (int i = 0; i < kLines; ++i) gravik::Log(places[size_t(t * kLines + i) % places.size()].c_str(), t, i);
        });
    for (std::thread& th : threads) th.join();
    std::string err = log.Text();
    std::vector<std::string> fileLines = FileLines();
    ASSERT_EQ(fileLines.size(), size_t(kThreads * kLines));
    std::set<std::string> seen;
    std::regex format(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d> (Test\| thread \d line \d+)$)");
    for (const std::string& line : fileLines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        seen.insert(m[1].str());
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
    EXPECT_EQ(Lines(err).size(), size_t(kThreads * kLines));
}

// Memory that runs out where nothing handles it, here on a thread of its
// own, or a thread that cannot be started for want of room, ends the run
// with the reason in the log and on standard error and exit code 1; any
// other fault ends it as it did, with no such line.
// What operator new throws when no room is left (thrown here: a sanitized
// build's allocator ends the process itself on an impossible size).
void Exhaust() { throw std::bad_alloc(); }
void NoRoomForAThread() { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }
void OtherFault() { throw std::runtime_error("a fault of another kind"); }

TEST_F(LogFile, MemoryRunningOutWhereNothingHandlesItEndsTheRunSayingSo) {
    // The run forks here and writes to this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string said = "System\\| Quagmor ran out of memory and has to close\\.";
    struct Case {
        void (*fault)();
        bool outOfMemory;
        const char* stderrSays;
    } cases[] = {
        {Exhaust, true, "System\\| Quagmor ran out of memory and has to close\\."},
        {NoRoomForAThread, true, "Quagmor: Quagmor ran out of memory and has to close\\."},
        {OtherFault, false, "a fault of another kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stderrSays);
        std::filesystem::remove(m_Dir.Path() / "Log.txt");
        // As the game starts: its error boxes off, its log on and started.
        auto run = [&c] {
            static char program[] = "quagmor", noBoxes[] = "-noerrormsgboxes";
            static char* argv[] = {program, noBoxes, nullptr};
            papp::SetCommandLine(2, argv);
            gravik::DecideLogSwitch("true");
            gravik::Log("Info,Test| playing");
            gravik::ReportOutOfMemoryAtTheEnd();
            std::thread(c.fault).join();
        };
        if (c.outOfMemory) {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), c.stderrSays);
        } else {
            EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGABRT), c.stderrSays);
        }
        const std::vector<std::string> lines = FileLines();
        ASSERT_EQ(lines.size(), c.outOfMemory ? 2u : 1u) << m_Dir.Read("Log.txt");
        EXPECT_NE(lines[0].find("> Info,Test| playing"), std::string::npos);
        if (c.outOfMemory) {
            EXPECT_TRUE(std::regex_match(lines[1], std::regex("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d> " + said + "$")))
                << lines[1];
        }
    }
}

// ---- with the application object: in-memory text and listeners ----

struct Heard {
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
};

void Listen(const char* text, void* context) {
    auto* heard = static_cast<Heard*>(context);
    heard->lines.push_back(text);
    heard->threads.push_back(std::this_thread::get_id());
    gravik::Log("Test| logged from a listener");  // dropped: inside a logging call
}

class LogApp : public ::testing::Test {
protected:
    void SetUp() override {
        m_Env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
        m_Env.Start();
    }
    qmtest::AppEnv m_Env;
};

TEST_F(LogApp, StartUpLinesReachTheFileAndTheTextOnceTheConfigurationIsRead) {
    gravik::GRAVIK& app = *m_Env.App();
    std::string text = app.GetLogText();
    EXPECT_EQ(text.find("Info,System| Gravik config loaded.\n"), 0u) << text;
    EXPECT_NE(text.find("Info,System| Gravik class created...\n"), std::string::npos);
    std::string file = m_Env.ReadStored("Log.txt");
    EXPECT_NE(file.find("> Info,System| Gravik config loaded.\n"), std::string::npos);
}

TEST_F(LogApp, ListenersHearEveryLineOnTheMainThreadAndCannotLogThemselves) {
    gravik::GRAVIK& app = *m_Env.App();
    Heard heard, other;
    app.AddLogListener(Listen, &heard);
    app.AddLogListener(Listen, &other);
    qmtest::LogCapture log;
    gravik::Log("Test| one");
    std::thread worker([] { gravik::Log("Test| from a worker"); });
    worker.join();
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"Test| one"}));  // the worker's line waits
    gravik::FlushLogQueue();
    std::string err = log.Text();
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"Test| one", "Test| from a worker"}));
    for (std::thread::id id : heard.threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(other.lines.size(), 2u);
    EXPECT_EQ(err.find("logged from a listener"), std::string::npos);
    EXPECT_NE(app.GetLogText().find("Test| one\nTest| from a worker\n"), std::string::npos);

    // Removal takes the first equal pair; the other listener stays.
    app.RemoveLogListener(Listen, &heard);
    gravik::Log("Test| two");
    EXPECT_EQ(heard.lines.size(), 2u);
    EXPECT_EQ(other.lines.back(), "Test| two");
    app.RemoveLogListener(Listen, &other);
    EXPECT_TRUE(app.m_LogListeners.empty());
}


TEST_F(LogApp, TheInMemoryLogStopsAtTheCapWhileListenersHearOn) {
    gravik::GRAVIK& app = *m_Env.App();
    Heard heard;
    app.AddLogListener(Listen, &heard);
    const std::string message(4000, 'm');
    const size_t lines = gravik::kLogFileCap / message.size() + 50;
    const std::vector<std::string> places = Places(lines / gravik::kLogPlaceLines + 1, "Test| %zu %s");
    {
        qmtest::LogCapture quiet;
        for (size_t i = 0; i < lines; ++i) gravik::Log(places[i % places.size()].c_str(), i, message.c_str());
    }
    app.RemoveLogListener(Listen, &heard);
    EXPECT_EQ(heard.lines.size(), lines);
    const std::string& text = app.GetLogText();
    EXPECT_LE(text.size(), gravik::kLogFileCap);
    EXPECT_GT(text.size(), gravik::kLogFileCap - 8192);
    const std::vector<std::string> kept = Lines(text);
    EXPECT_EQ(kept.back(), "Info,System| The log reached 4 MB, later lines are not kept");
}

// What the log has only counted when the run ends, a line's repeats and a
// place's lines past its bound, is written before the closing lines.
TEST_F(LogApp, WhatTheLogOnlyCountedIsWrittenAtTheEndBeforeTheClosingLines) {
    {
        qmtest::LogCapture quiet;
        for (int i = 0; i < gravik::kLogRepeatsWritten + 4; ++i) gravik::Log("Sound| Sound horn not found in soundset truck");
        for (int i = 0; i < gravik::kLogPlaceLines + 6; ++i) gravik::Log("Mesh| Cant load mesh m%d", i);
    }
    m_Env.Stop();
    std::vector<std::string> lines = Lines(m_Env.ReadStored("Log.txt"));
    for (std::string& line : lines) line = line.substr(line.find("> ") + 2);
    auto at = [&](const std::string& line) {
        return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
    };
    const size_t repeats = at("Info,Log| The line came 4 more times: Sound| Sound horn not found in soundset truck");
    const size_t place = at("Info,Log| 6 more lines from where this one came were not written: Mesh| Cant load mesh m" +
                            std::to_string(gravik::kLogPlaceLines + 5));
    const size_t elapsed = size_t(std::find_if(lines.begin(), lines.end(),
                                               [](const std::string& l) {
                                                   return l.rfind("Info,System| Elapsed time: ", 0) == 0;
                                               }) -
                                  lines.begin());
    ASSERT_LT(elapsed, lines.size());
    EXPECT_LT(repeats, elapsed);
    EXPECT_LT(place, elapsed);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Mesh| Cant load mesh m", 0) == 0; }),
              gravik::kLogPlaceLines);
}

// A test's trace, a line a frame from one place, is written whole: the test
// reads every frame back, where a place's bound would leave it waiting.
TEST_F(LogApp, ATracesLinesAreAllWrittenPastAPlacesBound) {
    constexpr int kFrames = gravik::kLogPlaceLines * 2;
    {
        qmtest::LogCapture quiet;
        for (int i = 0; i < kFrames; ++i) gravik::LogTrace("Info,Quagmor| Test trace %d: truck", i);
        for (int i = 0; i < 3; ++i) gravik::LogTrace("Info,Quagmor| Test trace the same");
    }
    m_Env.Stop();
    std::vector<std::string> lines = Lines(m_Env.ReadStored("Log.txt"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("> Info,Quagmor| Test trace ") != l.npos; }),
              kFrames + 3);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Info,Log| ") != l.npos; }),
              0);
}

// A listener that reports its own failure: the line follows the dispatch, once,
// and reaches every listener like any other line.
void ReportOnce(const char* text, void* context) {
    auto* heard = static_cast<Heard*>(context);
    heard->lines.push_back(text);
    if (std::string(text) == "Test| breaks the listener") gravik::LogAfterListeners("Test| listener failed on %d", 7);
}

TEST_F(LogApp, AListenerCanReportItsOwnFailureAfterTheDispatch) {
    gravik::GRAVIK& app = *m_Env.App();
    Heard heard;
    app.AddLogListener(ReportOnce, &heard);
    gravik::Log("Test| breaks the listener");
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"Test| breaks the listener", "Test| listener failed on 7"}));
    EXPECT_NE(app.GetLogText().find("Test| breaks the listener\nTest| listener failed on 7\n"), std::string::npos);
    gravik::LogAfterListeners("Test| outside any dispatch");  // logged at once
    EXPECT_EQ(heard.lines.back(), "Test| outside any dispatch");
    app.RemoveLogListener(ReportOnce, &heard);
}

}  // namespace

// The suites' log capture: fixtures capture around helpers that capture too.
TEST(LogCapture, ANestedCaptureKeepsItsTextAndTheOuterOneSeesItInOrder) {
    qmtest::LogCapture outer;
    std::fputs("Test| before\n", stderr);
    {
        qmtest::LogCapture inner;
        std::fputs("Test| inside\n", stderr);
        EXPECT_EQ(inner.Text(), "Test| inside\n");
        std::fputs("Test| after the inner one stopped\n", stderr);
    }
    std::fputs("Test| last", stderr);
    EXPECT_EQ(outer.Text(), "Test| before\nTest| inside\nTest| after the inner one stopped\nTest| last");
    EXPECT_EQ(outer.Lines(),
              (std::vector<std::string>{"Test| before", "Test| inside", "Test| after the inner one stopped", "Test| last"}));
}

TEST(LogCapture, StoppingTheOuterOneFirstStopsTheInnerOneWithIt) {
    qmtest::LogCapture outer;
    qmtest::LogCapture inner;
    std::fputs("Test| inside\n", stderr);
    EXPECT_EQ(outer.Text(), "Test| inside\n");
    std::fputs("Test| not captured\n", stderr);
    EXPECT_EQ(inner.Text(), "Test| inside\n");
}
