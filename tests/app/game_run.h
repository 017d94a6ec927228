// The real game under a private X server, in a run folder of its own with
// the build's seeds and a data folder for $XDG_DATA_HOME.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/temp_dir.h"

namespace qmtest {

namespace fs = std::filesystem;

// The game menu stands in the middle of the window; its buttons' middles lie
// this many pixels below the window's (Settings above it).
constexpr int kGameMenuSettingsBelowCentre = -21, kGameMenuExitBelowCentre = 85;

class GameRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_X.Running()) << "Xvfb did not start";
        fs::create_directories(Run() / "user");
        fs::copy_file(fs::path(QM_RUN_DIR) / "user" / "Config.xml", Run() / "user" / "Config.xml");
        fs::create_directories(m_Dir.Path() / "data");
    }
    fs::path Run() const { return m_Dir.Path() / "run"; }
    fs::path WriteDir() const { return m_Dir.Path() / "data" / "Quagmor"; }
    std::string Log() const { return ReadFile(WriteDir() / "Log.txt"); }
    // The game in the run folder. The last run's log is moved aside first, as
    // the game itself would once it is up: until then every wait on the log
    // (the intro passed, the start lock let go) would find that run's lines.
    // With m_Cores set (taskset's list), the game and what it starts run on
    // those cores alone. With an address-space limit (KiB, as "ulimit -v" takes it), the game
    // starts under it; with a read-only write directory, in a mount namespace
    // of its own that sees that folder read-only (see CanMountReadOnly).
    std::unique_ptr<Process> Launch(const std::string& name, std::vector<std::string> args,
                                    const std::vector<std::string>& extraEnv = {}, unsigned long addressSpaceKiB = 0,
                                    bool readOnlyWriteDir = false) {
        std::error_code ec;
        if (fs::exists(WriteDir() / "Log.txt", ec)) fs::rename(WriteDir() / "Log.txt", WriteDir() / "Log.old.txt", ec);
        EXPECT_FALSE(ec) << "the last run's log stays in the way: " << ec.message();
        args.push_back("-noerrormsgboxes");
        // A first start takes helper processes for its warm-up on a player's
        // machine; runs side by side here take them only where they ask, or
        // where they hold the game to a few cores (the game then chooses).
        if (m_Cores.empty() &&
            std::none_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("-warmuphelpers:", 0) == 0; }))
            args.push_back("-warmuphelpers:0");
        // The test trace counts the frames the waits below go by.
        std::vector<std::string> env{"DISPLAY=" + m_X.Display(), "SDL_VIDEODRIVER=x11",
                                     "XDG_DATA_HOME=" + (m_Dir.Path() / "data").string(), "QUAGMOR_TEST_TRACE=1"};
        // The game draws on its own thread (see Process) unless a benchmark
        // asks for the driver's threads as a player's game has them.
        if (const char* threads = std::getenv("QM_GAME_LP_NUM_THREADS"))
            env.push_back(std::string("LP_NUM_THREADS=") + threads);
        // The caller's entries stand in for these of the same name ("NAME=" drops one).
        for (const std::string& extra : extraEnv) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(extra);
        }
        std::string program = QM_BINARY_DIR "/quagmor";
        std::string before;
        if (addressSpaceKiB) before += "ulimit -v " + std::to_string(addressSpaceKiB) + " && ";
        if (readOnlyWriteDir) before += "mount --bind -o ro \"$0\" \"$0\" && ";
        if (!before.empty()) {
            // The shell's $0 names the write directory; the game and its arguments follow.
            args.insert(args.begin(), {"-c", before + "exec \"$@\"", WriteDir().string(), program});
            program = "/bin/sh";
        }
        if (!m_Cores.empty()) {
            args.insert(args.begin(), {"-c", m_Cores, program});
            program = "/usr/bin/taskset";
        }
        if (readOnlyWriteDir) {
            args.insert(args.begin(), {"-rm", program});
            program = "/usr/bin/unshare";
        }
        return std::make_unique<Process>(program, args, Run(), env, m_Dir.Path() / (name + ".out"),
                                         m_Dir.Path() / (name + ".err"));
    }
    // Whether a user namespace may mount the write directory read-only here
    // (the kernel or a container may forbid it); root writes through any file mode.
    bool CanMountReadOnly() const {
        const std::string dir = "'" + WriteDir().string() + "'";
        return std::system(("/usr/bin/unshare -rm mount --bind -o ro " + dir + " " + dir + " >/dev/null 2>&1").c_str()) == 0;
    }
    // The build's data: the effects, the demo data and the hand-written media.
    // Runs that look at the scene leave the intro out: the demo data then comes
    // from the build's stage folder, mounted as a folder under the archive's name.
    enum class Intro { Skip, Play };
    void CopyRunData(Intro intro = Intro::Skip) {
        fs::copy_file(fs::path(QM_RUN_DIR) / "Shaders.zip", Run() / "Shaders.zip");
        if (intro == Intro::Play) {
            fs::copy_file(fs::path(QM_RUN_DIR) / "Media.zip", Run() / "Media.zip");
        } else {
            fs::create_directories(Run() / "Media.zip");
            for (const auto& e : fs::directory_iterator(fs::path(QM_BINARY_DIR) / "demo-stage"))
                if (e.path().filename() != "videos")
                    fs::copy(e.path(), Run() / "Media.zip" / e.path().filename(), fs::copy_options::recursive);
        }
        fs::copy(fs::path(QM_RUN_DIR) / "Media", Run() / "Media", fs::copy_options::recursive);
    }
    // The screenshots in the write directory, oldest first.
    std::vector<fs::path> ScreenShots() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(WriteDir() / "Shots", ec))
            if (e.path().extension() == ".png") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The last bytes of the log, where the latest frame's lines are.
    std::string LogTail(size_t bytes = 8192) const {
        std::ifstream f(WriteDir() / "Log.txt", std::ios::binary | std::ios::ate);
        if (!f) return {};
        const std::streamoff size = f.tellg();
        const std::streamoff from = size > std::streamoff(bytes) ? size - std::streamoff(bytes) : 0;
        f.seekg(from);
        std::string text(size_t(size - from), '\0');
        f.read(text.data(), size - from);
        return text;
    }
    // The last whole line of the game's test trace (logged once a frame once a
    // truck is driven, paused or not), from its frame number on; empty before the first.
    std::string LastTrace() const {
        const std::string mark = "Info,Quagmor| Test trace ";
        auto last = [&](const std::string& text) {
            const size_t end = text.rfind('\n');
            const size_t at = end == std::string::npos ? end : text.rfind(mark, end);
            return at == std::string::npos ? std::string()
                                           : text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
        };
        // A frame that logged much besides its trace needs the whole log.
        const std::string trace = last(LogTail());
        return trace.empty() ? last(Log()) : trace;
    }
    // The frames the trace has logged so far.
    unsigned TracedFrames() const {
        unsigned frame = 0;
        return std::sscanf(LastTrace().c_str(), "%u:", &frame) == 1 ? frame + 1 : 0;
    }
    // Whether the game menu was up in the last traced frame.
    bool GameMenuUp() const {
        const std::string trace = LastTrace();
        const size_t at = trace.find(" menu ");
        return at != std::string::npos && trace.compare(at + 6, 1, "1") == 0;
    }
    // A wait on the game goes by the game's own frames, never by the clock: a
    // slow or busy machine only makes each frame take longer. Given frames,
    // the wait gives up once the trace has counted that many more (each 1/60 s
    // of game time or more): for what the game's time brings, a truck driven
    // somewhere or the answer to a key. Given none, it waits for work that
    // takes what the machine takes (the start, the level prepared behind the
    // intro) until it is done or the game ends. Either way a game that has
    // logged nothing, not even a frame's trace, for kSilence has stopped
    // making frames: the wait fails the test and ends the game, whose log
    // then says where it stood. True once done holds.
    static constexpr std::chrono::seconds kSilence{300};
    bool WaitGame(Process& game, const std::function<bool()>& done, unsigned frames = 0) {
        const unsigned until = TracedFrames() + frames;
        std::uintmax_t logged = LogSize();
        auto heard = std::chrono::steady_clock::now();
        while (!done()) {
            if (!game.Running() || (frames && TracedFrames() >= until)) return done();
            const auto now = std::chrono::steady_clock::now();
            if (const std::uintmax_t size = LogSize(); size != logged) {
                logged = size;
                heard = now;
            } else if (now - heard > kSilence) {
                ADD_FAILURE() << "the game logged nothing for " << kSilence.count()
                              << " s: it stopped making frames\n" << LogTail(2000);
                game.Signal(SIGKILL);
                game.Wait();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return true;
    }
    // The start lock holds the trucks for the first seconds of play.
    static constexpr double kStartLock = 4;
    // Frames of play at 1/60 s each for that many seconds of game time.
    static constexpr unsigned Seconds(double seconds) { return unsigned(seconds * 60 + 0.5); }
    // Until the trace has logged this many more frames than now; false when
    // the game ended first.
    bool WaitFrames(Process& game, unsigned frames) {
        const unsigned until = TracedFrames() + frames;
        return WaitGame(game, [&] { return TracedFrames() >= until; });
    }
    // The game reads its keys and clicks once a frame, and what came before the
    // window had the keyboard is lost: the player's act is done again only
    // when this many frames (or those given) went by without the game's answer.
    static constexpr unsigned kKeyFrames = 30;
    bool RepeatUntil(Process& game, const std::function<void()>& act, const std::function<bool()>& answered,
                     unsigned frames = kKeyFrames, const std::function<void()>& after = {}) {
        for (int attempt = 0; attempt < 5 && game.Running() && !answered(); ++attempt) {
            act();
            WaitGame(game, answered, frames);
            if (after) after();
        }
        return answered();
    }
    // The keys tapped (a chord when several) until the game answers.
    bool TapUntil(Process& game, const std::vector<unsigned long>& keys, const std::function<bool()>& answered) {
        return RepeatUntil(game, [&] { m_X.TapKeys(keys); }, answered);
    }
    // The key held down until the game answers.
    bool HoldUntil(Process& game, unsigned long key, const std::function<bool()>& answered,
                   unsigned frames = kKeyFrames) {
        return RepeatUntil(
            game, [&] { m_X.SetKey(key, true); }, answered, frames, [&] { m_X.SetKey(key, false); });
    }
    bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
    // Until the log holds the line, within the frames given (see WaitGame);
    // false when the game ended without it.
    bool WaitLogged(Process& game, const std::string& line, unsigned frames = 0) {
        return WaitGame(game, [&] { return Logged(line); }, frames);
    }
    // Until the start lock lets the trucks go: its seconds of play run from
    // the intro's close.
    bool WaitStartLock(Process& game) {
        return WaitLogged(game, "Info,Quagmor| Start lock released.", Seconds(2 * kStartLock));
    }
    // A level start shows the intro over the paused game until Enter: once the
    // level's effects are built behind it, Enter until the log shows the intro
    // closed. False when no intro came or the game ended.
    bool PassIntro(Process& game) {
        if (!WaitLogged(game, "Info,Quagmor| Intro screen shown.") || !game.Running()) return false;
        // Enter closes the intro only once the level's effects are built behind it.
        if (!WaitLogged(game, "Info,Effect| Warmed up behind the intro") || !game.Running()) return false;
        return TapUntil(game, {e2e::kKeysymReturn}, [&] { return Logged("Info,Quagmor| Intro screen closed."); });
    }
    // The player's file of someone who has played before: the intro, but no help after it.
    void SeedPlayedBefore() {
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\"/>\n"
               "</UserConfig>\n";
    }
    std::string Err(const std::string& name) const { return ReadFile(m_Dir.Path() / (name + ".err")); }
    std::string Out(const std::string& name) const { return ReadFile(m_Dir.Path() / (name + ".out")); }
    // The runs play at the low shader quality: llvmpipe draws the high one's
    // near terrain far too slowly for a busy machine.
    void SeedLowShaderQuality() {
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\">\n"
               "\t\t<Settings WaterQuality=\"0\" />\n\t</Default>\n</UserConfig>\n";
    }
    // F10 until one more screenshot than before is saved (written under another
    // name and renamed, so whole once there); its PNG bytes, empty when none came.
    std::string Screenshot(Process& game) {
        const size_t before = ScreenShots().size();
        if (!TapUntil(game, {e2e::kKeysymF10}, [&] { return ScreenShots().size() > before; })) return {};
        return ReadFile(ScreenShots().back());
    }
    // With QM_README_SHOTS set (scripts/readme_shots.sh), the newest
    // screenshot is kept there under name for the README.
    void KeepShotForReadme(const std::string& name) const {
        const char* folder = std::getenv("QM_README_SHOTS");
        const auto shots = ScreenShots();
        if (!folder || shots.empty()) return;
        std::error_code ec;
        fs::create_directories(folder, ec);
        fs::copy_file(shots.back(), fs::path(folder) / name, fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << "cannot keep " << shots.back() << " in " << folder;
    }
    bool Started() const { return Log().find("Info,System| D3D9Device reset (") != std::string::npos; }
    std::uintmax_t LogSize() const {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(WriteDir() / "Log.txt", ec);
        return ec ? 0 : size;
    }

    qmtest::XServer m_X;
    qmtest::TempDir m_Dir;
    std::string m_Cores;  // see Launch
};

}  // namespace qmtest
