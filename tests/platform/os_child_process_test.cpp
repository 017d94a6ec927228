// Child processes that report on a pipe: the game's warm-up helpers.
#include "platform/os/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The lines read until the child has ended and its pipe is drained. A child
// that never ends is left to the test run's own time limit: a loaded machine
// may take any time to run it.
std::vector<std::string> ReadToEnd(pos::ChildProcess& child) {
    std::vector<std::string> lines;
    for (bool running = true; running;) {
        running = child.Running();
        for (std::string& line : child.ReadLines()) lines.push_back(std::move(line));
        if (running) std::this_thread::sleep_for(5ms);
    }
    for (std::string& line : child.ReadLines()) lines.push_back(std::move(line));
    return lines;
}

// Lines come back whole however the child wrote them, the last one without
// its newline too; the environment given goes over the inherited one, and
// its standard error goes to the file given.
TEST(OsChildProcess, LinesComeBackWholeWithTheExitCode) {
    setenv("QM_CHILD_INHERITED", "from the parent", 1);
    qmtest::TempDir dir;
    const std::string errors = (dir.Path() / "errors.txt").string();
    pos::ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sh",
                            {"-c", "printf 'first '; sleep 0.2; printf 'line\\n%s\\n%s\\n' \"$QM_CHILD_INHERITED\" "
                                   "\"$QM_CHILD_GIVEN\"; echo trouble >&2; printf 'no newline'; exit 3"},
                            {"QM_CHILD_GIVEN=given", "QM_CHILD_INHERITED=over"}, errors));
    EXPECT_GT(child.Pid(), 0);
    const std::vector<std::string> lines = ReadToEnd(child);
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "over", "given", "no newline"}));
    EXPECT_EQ(child.ExitCode(), 3);
    EXPECT_EQ(dir.Read("errors.txt"), "trouble\n");
    unsetenv("QM_CHILD_INHERITED");
}

// A child still running when it is let go is killed and reaped: no process
// and no zombie is left; a killed child's exit code is -1.
TEST(OsChildProcess, AChildLetGoIsKilledAndReaped) {
    pid_t pid = -1;
    {
        pos::ChildProcess child;
        ASSERT_TRUE(child.Start("/bin/sleep", {"60"}, {}));
        pid = child.Pid();
        EXPECT_TRUE(child.Running());
        EXPECT_TRUE(child.ReadLines().empty());
    }
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    pos::ChildProcess killed;
    ASSERT_TRUE(killed.Start("/bin/sleep", {"60"}, {}));
    killed.Kill();
    EXPECT_FALSE(killed.Running());
    EXPECT_EQ(killed.ExitCode(), -1);
    EXPECT_FALSE(pos::ChildProcess().Start("/nonexistent/program", {}, {}));
}

TEST(OsChildProcess, TheMachineSaysWhatItHas) {
    EXPECT_GE(pos::AvailableCores(), 1u);
    EXPECT_GT(pos::AvailableMemory(), 0ull);
    EXPECT_TRUE(std::filesystem::equivalent(pos::OwnExecutable(), "/proc/self/exe"));
}

}  // namespace
