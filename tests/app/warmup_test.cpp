// Shader stalls in the real game under a private X server: a software
// rasteriser builds each draw setup's code at its first draw, which freezes
// the frame. Behind the intro the game draws every variant it can use in the
// lighting the level starts in, and those serve every hour, so no frame
// builds anything itself: the scout started on the road above the mud hole
// late in a short day drives into the mud (dust, mud and splashes), on
// through the dusk into the night with its head lights on, and the test
// trace's count of draw setups and linked programs built outside the
// warm-up stays where the intro left it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "game/intro_screen.h"
#include "game/warm_up_helpers.h"
#include "platform/os/child_process.h"
#include "tests/app/game_run.h"
#include "tests/support/cramped_disk.h"
#include "tests/support/ended_process.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned long kKeysymW = 0x77;
constexpr unsigned long kKeysymH = 0x68;

// One frame of the test trace: where the truck is, what the graphics layer
// has built, and the part of the day the time control names.
struct BuiltFrame {
    unsigned frame = 0;
    float x = 0, z = 0;
    unsigned setups = 0, links = 0;
    float wall = 0;  // seconds the frame took
    float cpu = 0;   // CPU seconds the game's threads spent on it
    unsigned bent = 0;  // plants bent by a truck now
    std::string clock;
};

std::vector<BuiltFrame> ParseBuilt(const std::string& log, size_t from = 0) {
    std::vector<BuiltFrame> frames;
    const std::string mark = "Info,Quagmor| Test trace ";
    for (size_t at = log.find(mark, from); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t end = log.find('\n', at);
        if (end == std::string::npos) break;  // still being written
        const std::string line = log.substr(at + mark.size(), end - at - mark.size());
        BuiltFrame f;
        float y = 0;
        if (std::sscanf(line.c_str(), "%u: truck (%f; %f; %f)", &f.frame, &f.x, &y, &f.z) != 4) continue;
        const size_t built = line.find(" setups ");
        if (built == std::string::npos || std::sscanf(line.c_str() + built, " setups %u links %u", &f.setups, &f.links) != 2)
            continue;
        const size_t wall = line.find(" wall ");
        if (wall != std::string::npos) std::sscanf(line.c_str() + wall, " wall %f cpu %f", &f.wall, &f.cpu);
        const size_t bent = line.find(" bent ");
        if (bent != std::string::npos) std::sscanf(line.c_str() + bent, " bent %u", &f.bent);
        const size_t clock = line.find(" clock ");
        if (clock != std::string::npos) f.clock = line.substr(clock + 7);
        frames.push_back(f);
    }
    return frames;
}

// The most particles of a class alive in one frame of the particle trace.
unsigned MostLive(const std::string& log, size_t from, const std::string& className) {
    unsigned most = 0;
    const std::string mark = " " + className + " ";
    for (size_t at = log.find("Info,Quagmor| Test particles ", from); at != std::string::npos;
         at = log.find("Info,Quagmor| Test particles ", at + 1)) {
        const size_t end = log.find('\n', at);
        const size_t found = log.find(mark, at);
        unsigned live = 0;
        if (found < end && std::sscanf(log.c_str() + found + mark.size(), "%u", &live) == 1) most = std::max(most, live);
    }
    return most;
}

// The part of the log after the intro closed.
size_t AfterIntro(const std::string& log) {
    const size_t at = log.find("Info,Quagmor| Intro screen closed.");
    return at == std::string::npos ? log.size() : at;
}

std::string Tail(const std::string& log) { return log.substr(log.size() > 2000 ? log.size() - 2000 : 0); }

// Play builds nothing the warm-up did not: every traced frame keeps the
// programs and draw setups of the intro's last (`warm`). The first frame that
// does not is reported, with what `when` says of it.
void ExpectNothingBuiltInPlay(const std::vector<BuiltFrame>& frames, const BuiltFrame& warm,
                              const std::function<std::string(const BuiltFrame&)>& when = {}) {
    for (const BuiltFrame& f : frames) {
        const std::string said = when ? when(f) : std::string();
        EXPECT_EQ(f.links, warm.links) << "frame " << f.frame << " linked a new program" << said;
        EXPECT_EQ(f.setups, warm.setups) << "frame " << f.frame << " built a new draw setup" << said;
        if (f.links != warm.links || f.setups != warm.setups) break;
    }
}

class ShaderWarmUp : public qmtest::GameRun {
protected:
    // The scout where the run starts it, the hauler at its start, and the
    // level's clock ("DayTime" and any further attributes).
    void StoreUserConfig(const char* clock, const char* scoutOrigin, const char* scoutDirection) {
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\">\n"
               "\t\t<Settings WaterQuality=\"0\" />\n"
               "\t\t<Levels CurrentLevel=\"morvaska\">\n\t\t\t<morvaska "
            << clock << ">\n\t\t\t\t<TruckPosition Name=\"first\" Org=\"(" << scoutOrigin << ")\" Dir=\"("
            << scoutDirection
            << ")\" Up=\"(0; 1; 0)\"/>\n"
               "\t\t\t\t<TruckPosition Name=\"second\" Org=\"(-436.4; 39.5; -291.2)\" Dir=\"(-0.7122; 0; 0.7020)\" "
               "Up=\"(0; 1; 0)\"/>\n"
               "\t\t\t</morvaska>\n\t\t</Levels>\n\t</Default>\n</UserConfig>\n";
    }
    // Until the trace has reached this frame of play.
    bool WaitFrame(qmtest::Process& game, unsigned frame) {
        return WaitGame(game, [&] {
            const auto t = ParseBuilt(Log(), AfterIntro(Log()));
            return !t.empty() && t.back().frame >= frame;
        });
    }
};

TEST_F(ShaderWarmUp, DrivingIntoTheMudAndTheNightWithHeadLightsBuildsNothingAfterTheIntro) {
    CopyRunData();
    // The scout 40 m up the road from the mud hole, facing it; the clock at
    // 18:00 of a 48-second day, so that the sun sets and the night comes
    // within the run.
    StoreUserConfig("DayTime=\"18\" DayDuration=\"48\"", "-250.3; 28.5; -125.5", "-0.516; 0; 0.857");
    // Every frame at 1/60 s of game time, whatever the machine's pace.
    auto game = Launch("warm", {"-quitafterframe:100000", "-width:480", "-height:360", "-constantframetime:0.0166667"});
    ASSERT_TRUE(PassIntro(*game)) << Err("warm");
    {
        // Behind the intro the screen said how far the level was, and offered
        // Enter only once it was ready.
        const std::string log = Log();
        const size_t warmed = log.find("Info,Effect| Warmed up behind the intro");
        EXPECT_LT(log.find("Info,Quagmor| Intro screen shows \"Preparing the level… "), warmed);
        const size_t prompt = log.find("Info,Quagmor| Intro screen shows \"Press Enter\".");
        EXPECT_NE(prompt, std::string::npos);
        EXPECT_GT(prompt, warmed);
    }
    ASSERT_TRUE(WaitFrame(*game, 0)) << Tail(Log());
    const BuiltFrame first = ParseBuilt(Log(), AfterIntro(Log())).front();
    // What the intro's last frame had built outside the warm-up: the first
    // frame of play counts as much as any other.
    const std::vector<BuiltFrame> intro = ParseBuilt(Log().substr(0, AfterIntro(Log())));
    ASSERT_FALSE(intro.empty());
    const BuiltFrame warm = intro.back();
    ASSERT_GT(warm.setups, 0u) << "the trace counts the draw setups";

    // Full throttle down the road into the mud hole and on, the head lights
    // switched on at dusk.
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    const bool drove = WaitFrame(*game, first.frame + 400);
    m_X.TapKey(kKeysymH);
    const bool night = drove && WaitFrame(*game, first.frame + 900);
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(night) << Tail(Log());
    const std::string log = Log();
    game->Signal(SIGTERM);
    game->Wait();

    const std::vector<BuiltFrame> frames = ParseBuilt(log, AfterIntro(log));
    const BuiltFrame& last = frames.back();
    // What a player would have gone through.
    EXPECT_GT(std::hypot(last.x - first.x, last.z - first.z), 40.0f) << "the scout drove into the mud hole and on";
    EXPECT_NE(first.clock, last.clock) << "the day went on into the night";
    EXPECT_GT(MostLive(log, AfterIntro(log), "wheel_dust") + MostLive(log, AfterIntro(log), "mud_clods"), 20u)
        << "the wheels raised dust or threw mud";
    // No program linked and no draw setup built after the intro, frame by
    // frame: the cabin panels' faces, the head lights' flares and the mud
    // drawn with its own mud map, block map and ground textures (at night
    // here, under the head lights) are among what the warm-up drew.
    // The warm-up's own figures and the longest wait a player had after the intro, for the record.
    const size_t warmed = log.find("Info,Effect| Warmed up behind the intro");
    if (warmed != std::string::npos) std::printf("%s\n", log.substr(warmed, log.find('\n', warmed) - warmed).c_str());
    const auto longest = std::max_element(frames.begin(), frames.end(),
                                          [](const BuiltFrame& a, const BuiltFrame& b) { return a.wall < b.wall; });
    if (longest != frames.end()) {
        std::printf("the longest frame after the intro: %.3f s (frame %u, %s, %.0f CPU-ms)\n", longest->wall,
                    longest->frame, longest->clock.c_str(), longest->cpu * 1000);
        RecordProperty("longest_frame_ms", int(longest->wall * 1000));
    }
    // The night and the sun are the effects' uniforms: what the intro built
    // draws the dusk and the night, and no other lighting is built in play.
    EXPECT_EQ(log.find("lighting is built", AfterIntro(log)), std::string::npos) << Tail(log);
    ExpectNothingBuiltInPlay(frames, warm, [](const BuiltFrame& f) { return " (" + f.clock + ")"; });
}

// The files of the driver's shader cache in a folder: one for each piece of
// draw code the driver has built.
size_t DriverCacheFiles(const fs::path& dir) {
    size_t files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) ++files;
    return files;
}

// What the warm-up draws is what play draws, down to the driver's own code:
// the driver lays out a vertex array's streams anew, and builds new vertex
// code, once the array has changed a few times, as every array does in play.
// Once the level has stood until the start lock let the trucks go (the
// driver's cache has long written what the warm-up built), the scout drives
// off, raising dust and laying tracks, and the driver's cache gains nothing.
TEST_F(ShaderWarmUp, DrivingOffIntoTheDustBuildsNothingTheWarmUpDidNot) {
    CopyRunData();
    SeedLowShaderQuality();
    const fs::path cache = m_Dir.Path() / "mesa";
    auto game = Launch("dust", {"-quitafterframe:100000", "-width:480", "-height:360", "-constantframetime:0.0166667"},
                       {"MESA_SHADER_CACHE_DIR=" + cache.string()});
    ASSERT_TRUE(PassIntro(*game)) << Err("dust");
    ASSERT_TRUE(WaitFrame(*game, 0)) << Tail(Log());
    const BuiltFrame start = ParseBuilt(Log(), AfterIntro(Log())).front();
    ASSERT_TRUE(WaitStartLock(*game) && game->Running()) << Tail(Log());
    const unsigned released = ParseBuilt(Log(), AfterIntro(Log())).back().frame;
    ASSERT_TRUE(WaitFrame(*game, released + 30)) << Tail(Log());
    const size_t built = DriverCacheFiles(cache);
    ASSERT_GT(built, 0u) << "the driver kept its code in " << cache;
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    const bool drove = WaitFrame(*game, released + 430);
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(drove) << Tail(Log());
    const std::string log = Log();
    game->Signal(SIGTERM);
    game->Wait();
    const std::vector<BuiltFrame> frames = ParseBuilt(log, AfterIntro(log));
    EXPECT_GT(std::hypot(frames.back().x - start.x, frames.back().z - start.z), 20.0f) << "the scout drove off";
    EXPECT_GT(MostLive(log, AfterIntro(log), "wheel_dust"), 20u) << "the wheels raised dust";
    EXPECT_EQ(DriverCacheFiles(cache), built) << "the drive built draw code the warm-up had not";
}

// The first bent plant draws skinned, the drive map draws the level's
// picture, its marks and buttons into a texture of its own and shows it on
// an unblended panel, and the garage has an effect of its own: all were drawn
// behind the intro, so driving the scout through a bush, opening and closing
// the map with F1 and then driving into the garage with F8 links no program
// and builds no draw setup.
TEST_F(ShaderWarmUp, BendingABushOpeningTheMapAndTheGarageBuildNothingAfterTheIntro) {
    CopyRunData();
    // The scout at midday 20 m before a bush on firm, level ground, heading
    // past it so close that its side brushes it.
    StoreUserConfig("DayTime=\"12\"", "237.94; 17.5; -183.82", "-0.7071; 0; 0.7071");
    auto game = Launch("bush", {"-quitafterframe:100000", "-width:480", "-height:360", "-constantframetime:0.0166667"},
                       {"QUAGMOR_TEST_TRACE=1"});
    ASSERT_TRUE(PassIntro(*game)) << Err("bush");
    ASSERT_TRUE(WaitFrame(*game, 0)) << Tail(Log());
    const BuiltFrame first = ParseBuilt(Log(), AfterIntro(Log())).front();
    // What the intro's last frame had built outside the warm-up: the first
    // frame of play counts as much as any other.
    const std::vector<BuiltFrame> intro = ParseBuilt(Log().substr(0, AfterIntro(Log())));
    ASSERT_FALSE(intro.empty());
    const BuiltFrame warm = intro.back();
    ASSERT_GT(warm.setups, 0u) << "the trace counts the draw setups";

    // Once the ground under the scout has streamed in and lets it go: full
    // throttle past the bush, the map opened and closed again once the scout
    // has rolled on, then F8.
    ASSERT_TRUE(WaitStartLock(*game) && game->Running()) << Tail(Log());
    const unsigned released = ParseBuilt(Log(), AfterIntro(Log())).back().frame;
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    const bool drove = WaitFrame(*game, released + 420);
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(drove) << Tail(Log());
    ASSERT_TRUE(TapUntil(*game, {qmtest::e2e::kKeysymF1}, [&] { return Logged("Info,Quagmor| Drive map opened."); }))
        << Tail(Log());
    const unsigned mapped = ParseBuilt(Log(), AfterIntro(Log())).back().frame;
    ASSERT_TRUE(WaitFrame(*game, mapped + 30)) << Tail(Log());
    ASSERT_TRUE(TapUntil(*game, {qmtest::e2e::kKeysymF1}, [&] { return Logged("Info,Quagmor| Drive map closed."); }))
        << Tail(Log());
    const bool garage =
        TapUntil(*game, {qmtest::e2e::kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage opened around first."); });
    ASSERT_TRUE(garage) << Tail(Log());
    const unsigned opened = ParseBuilt(Log(), AfterIntro(Log())).back().frame;
    ASSERT_TRUE(WaitFrame(*game, opened + 120)) << Tail(Log());
    const std::string log = Log();
    game->Signal(SIGTERM);
    game->Wait();

    const std::vector<BuiltFrame> frames = ParseBuilt(log, AfterIntro(log));
    const auto most = std::max_element(frames.begin(), frames.end(),
                                       [](const BuiltFrame& a, const BuiltFrame& b) { return a.bent < b.bent; });
    ASSERT_NE(most, frames.end());
    EXPECT_GT(most->bent, 0u) << "the scout bent the bush: " << Tail(log);
    EXPECT_GT(std::hypot(frames.back().x - first.x, frames.back().z - first.z), 20.0f) << "the scout drove past it";
    const auto longest = std::max_element(frames.begin(), frames.end(),
                                          [](const BuiltFrame& a, const BuiltFrame& b) { return a.wall < b.wall; });
    std::printf("the longest frame after the intro: %.3f s (frame %u, %.0f CPU-ms)\n", longest->wall, longest->frame,
                longest->cpu * 1000);
    RecordProperty("longest_frame_ms", int(longest->wall * 1000));
    ExpectNothingBuiltInPlay(frames, warm, [&](const BuiltFrame& f) {
        return " (bent " + std::to_string(f.bent) + "; the map opened by frame " + std::to_string(mapped) +
               ", the garage by " + std::to_string(opened) + ")";
    });
}

// A first start shares the warm-up out to helper processes, started with
// its device before it loads the level, each the game itself, hidden,
// building its share into the driver's disk cache, while the game builds
// nothing; one that has built its share ends at once, and well. One of
// them dies on the way: the game builds that
// share itself once they are done, and play still builds nothing; the helpers are gone with their folders once the intro
// closes. The folder an earlier game killed during its warm-up left went at
// the start; a running game's (this test's) and one of another name stay.
TEST_F(ShaderWarmUp, HelpersShareTheFirstStartAndOneThatDiesLeavesNothingUnbuilt) {
    CopyRunData();
    StoreUserConfig("DayTime=\"12\"", "-422.4; 40.2; -277.0", "0.7063; 0; 0.7079");
    const fs::path temp = m_Dir.Path() / "temp";
    fs::create_directories(temp);
    const std::string stale = "quagmor-warm-up-" + std::to_string(qmtest::EndedProcessId()) + "-Q1w2E3";
    const std::set<std::string> others{"quagmor-warm-up-" + std::to_string(getpid()) + "-Q1w2E3", "quagmor-warm-up-notes"};
    for (const std::string& name : others) fs::create_directories(temp / name / "1" / "Quagmor");
    fs::create_directories(temp / stale / "1" / "Quagmor");
    std::ofstream(temp / stale / "1" / "Quagmor" / "UserConfig.xml") << "<UserConfig/>\n";
    auto game = Launch("helped", {"-quitafterframe:100000", "-width:480", "-height:360", "-warmuphelpers:2"},
                       {"TMPDIR=" + temp.string()});
    const std::string started = "Info,Effect| Warm-up helper 1 of 2 started (process ";
    ASSERT_TRUE(WaitLogged(*game, started)) << Err("helped") << Tail(Log());
    const std::string log0 = Log();
    const int pid = std::atoi(log0.c_str() + log0.find(started) + started.size());
    ASSERT_GT(pid, 1);
    // Only that helper: its command line says so.
    std::string cmdline = qmtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("-warmupshare:0/2") != std::string::npos) kill(pid, SIGKILL);
    ASSERT_TRUE(PassIntro(*game)) << Err("helped") << Tail(Log());
    ASSERT_TRUE(WaitFrame(*game, 0)) << Tail(Log());
    const std::vector<BuiltFrame> intro = ParseBuilt(Log().substr(0, AfterIntro(Log())));
    ASSERT_FALSE(intro.empty());
    const BuiltFrame warm = intro.back();
    const unsigned first = ParseBuilt(Log(), AfterIntro(Log())).front().frame;
    ASSERT_TRUE(WaitFrame(*game, first + 60)) << Tail(Log());
    const std::string log = Log();
    // Both were reaped while the game still runs (a zombie keeps its entry).
    const std::string second = "Info,Effect| Warm-up helper 2 of 2 started (process ";
    ASSERT_NE(log.find(second), std::string::npos) << Tail(log);
    for (int helper : {pid, std::atoi(log.c_str() + log.find(second) + second.size())})
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(helper))) << "helper process " << helper << " is left";
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(temp)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, others) << "the helpers' folders and the one left before are gone";
    game->Signal(SIGTERM);
    game->Wait();

    EXPECT_NE(log.find("Info,Effect| Removed 1 warm-up helpers' folders left by games that ended during their warm-up."),
              std::string::npos)
        << Tail(log);
    EXPECT_NE(log.find("Info,Effect| Warm-up helper 2 built its share: "), std::string::npos) << Tail(log);
    // Its report came just before its end, and was read.
    EXPECT_EQ(log.find("Warm-up helper 2 ended"), std::string::npos) << Tail(log);
    EXPECT_EQ(log.find("Warm-up helper 2 failed"), std::string::npos) << Tail(log);
    EXPECT_NE(log.find("Effect| Warm-up helper 1 ended before its share was built (exit code -1); the game builds "
                       "it itself."),
              std::string::npos)
        << Tail(log);
    // They started with the game's device, before the game loaded its level,
    // so that their own loading ran beside the game's.
    const size_t level = log.find("Info,Terrain| File levels/morvaska.qmg loaded.");
    ASSERT_NE(level, std::string::npos) << Tail(log);
    EXPECT_LT(log.find(started), level);
    // The game waited for them before it built the rest, and only then let the level go.
    const size_t done = log.find("Info,Effect| Warm-up helpers done; ");
    ASSERT_NE(done, std::string::npos) << Tail(log);
    EXPECT_LT(done, log.find("Info,Effect| Warmed up behind the intro"));
    // While they worked behind the intro the game built no draw setup of its
    // own: the driver's code generator, once run in the game, would hold its
    // memory all session.
    const size_t helping = log.find("Info,Effect| Warm-up behind the intro: 2 helpers build the level's effects.");
    ASSERT_NE(helping, std::string::npos) << Tail(log);
    const std::vector<BuiltFrame> meanwhile = ParseBuilt(log.substr(0, done), helping);
    ASSERT_GE(meanwhile.size(), 2u) << Tail(log);
    EXPECT_EQ(meanwhile.back().setups, meanwhile.front().setups)
        << "frames " << meanwhile.front().frame << " to " << meanwhile.back().frame;
    // Nor did it take their cores to draw its unchanging intro at full pace:
    // after the frame that began to wait for them, a frame each tenth of a second on
    // the whole (the limiter lets a frame go within a millisecond of its
    // time; one frame's drawing shifts when the next is traced).
    double walls = 0;
    for (size_t i = 1; i < meanwhile.size(); ++i) walls += meanwhile[i].wall;
    EXPECT_GE(walls, (gravik::kHelpedIntroFrameTime - 0.002) * double(meanwhile.size() - 1) - 0.05)
        << meanwhile.size() - 1 << " frames while the helpers built";
    ExpectNothingBuiltInPlay(ParseBuilt(log, AfterIntro(log)), warm);
}

// A helper still at work does not hold up what another has built: once the
// first has built its share and ended, the game takes that share out of the
// driver's cache while the other still builds (held here, stopped, until the
// game has), and the pass after the last helper finds it built.
TEST_F(ShaderWarmUp, TheShareOfAHelperThatEndedIsTakenWhileAnotherStillBuilds) {
    CopyRunData();
    StoreUserConfig("DayTime=\"12\"", "-422.4; 40.2; -277.0", "0.7063; 0; 0.7079");
    // A driver's cache of its own, empty: the helpers build for some time.
    auto game = Launch("taking", {"-quitafterframe:100000", "-width:480", "-height:360", "-warmuphelpers:2"},
                       {"MESA_SHADER_CACHE_DIR=" + (m_Dir.Path() / "mesa").string()});
    const std::string built = "Info,Effect| Warm-up helper ";
    const std::string share = " built its share: ";
    auto firstBuilt = [&]() -> int {
        const std::string log = Log();
        const size_t at = log.find(share);
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + log.rfind(built, at) + built.size());
    };
    ASSERT_TRUE(WaitGame(*game, [&] { return firstBuilt() != 0; })) << Err("taking") << Tail(Log());
    const int ended = firstBuilt(), other = 3 - ended;
    const std::string started = "Info,Effect| Warm-up helper " + std::to_string(other) + " of 2 started (process ";
    std::string log = Log();
    ASSERT_NE(log.find(started), std::string::npos) << Tail(log);
    const pid_t pid = std::atoi(log.c_str() + log.find(started) + started.size());
    ASSERT_GT(pid, 1);
    kill(pid, SIGSTOP);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{pid};
    // Both may have finished at once: then there is nothing to take early.
    if (Logged(built + std::to_string(other) + share)) GTEST_SKIP() << "both helpers ended together";
    const std::string taking = "Info,Effect| Warm-up: the game takes 1 finished shares of 2 out of the driver's "
                               "cache while the others build (";
    // Or the game waits for the stopped one until it stops it for its silence.
    ASSERT_TRUE(WaitGame(*game, [&] { return Logged(taking) || Logged("Info,Effect| Warm-up helpers done; "); }))
        << Tail(Log());
    ASSERT_TRUE(Logged(taking)) << Tail(Log());
    const std::string passed = "Info,Effect| The day lighting is built (this process's share): ";
    ASSERT_TRUE(WaitGame(*game, [&] {
        const std::string l = Log();
        return l.find(passed, l.find(taking)) != std::string::npos;
    })) << Tail(Log());
    EXPECT_FALSE(Logged(built + std::to_string(other) + share)) << "the stopped helper built on";
    kill(pid, SIGCONT);
    ASSERT_TRUE(PassIntro(*game)) << Err("taking") << Tail(Log());
    ASSERT_TRUE(WaitFrame(*game, 0)) << Tail(Log());
    const unsigned first = ParseBuilt(Log(), AfterIntro(Log())).front().frame;
    ASSERT_TRUE(WaitFrame(*game, first + 30)) << Tail(Log());
    game->Signal(SIGTERM);
    game->Wait();
    log = Log();
    // The draw setups the game had built when it began to take the share,
    // when the other helper was done, and after the warm-up.
    auto builtSoFar = [&](const std::string& line) {
        const size_t at = log.find(line);
        const size_t count = at == std::string::npos ? at : log.find('(', at + line.size() - 1);
        return count == std::string::npos ? -1 : std::atoi(log.c_str() + count + 1);
    };
    const int atTaking = builtSoFar(taking);
    const int atDone = builtSoFar("Info,Effect| Warm-up helpers done; the game builds everything now, mostly out of "
                                  "the driver's cache (");
    const std::string warmed = "Info,Effect| Warmed up behind the intro in ";
    ASSERT_NE(log.find(warmed), std::string::npos) << Tail(log);
    const int atEnd = std::atoi(log.c_str() + log.find(" frames: ", log.find(warmed)) + 9);
    EXPECT_GT(atDone, atTaking) << "the game took nothing while the other helper built";
    EXPECT_GT(atEnd, atDone);
    EXPECT_NE(log.find(built + std::to_string(other) + share), std::string::npos) << "resumed, it built its share";
    EXPECT_EQ(log.find("Warm-up helper " + std::to_string(other) + " ended"), std::string::npos) << Tail(log);
    EXPECT_EQ(log.find("Warm-up helper " + std::to_string(other) + " failed"), std::string::npos) << Tail(log);
    // Play builds nothing.
    const std::vector<BuiltFrame> intro = ParseBuilt(log.substr(0, AfterIntro(log)));
    ASSERT_FALSE(intro.empty());
    ExpectNothingBuiltInPlay(ParseBuilt(log, AfterIntro(log)), intro.back());
}

// A returning player whose ~/.cache was cleared keeps the game's effects but
// not the driver's code for them. That start takes helpers as a first start
// does (on two cores, the two the game chooses there), builds no draw setup of
// its own while they work, and play builds nothing after the intro; a start
// after it, both caches kept, takes none.
TEST_F(ShaderWarmUp, AStartWhoseDriversCacheWasClearedTakesHelpersAgain) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE && std::count(m_Cores.begin(), m_Cores.end(), ',') < 1; ++cpu)
        if (CPU_ISSET(cpu, &set)) m_Cores += (m_Cores.empty() ? "" : ",") + std::to_string(cpu);
    if (m_Cores.find(',') == std::string::npos) GTEST_SKIP() << "one core only";
    if (pos::AvailableMemory() < 2 * gravik::kWarmUpHelperMemory) GTEST_SKIP() << "too little memory for two helpers";
    CopyRunData();
    StoreUserConfig("DayTime=\"12\"", "-422.4; 40.2; -277.0", "0.7063; 0; 0.7079");
    const fs::path cache = m_Dir.Path() / "cache", mesa = cache / "mesa_shader_cache";
    const std::vector<std::string> env{"MESA_SHADER_CACHE_DIR=" + cache.string(), "MESA_SHADER_CACHE_DISABLE="};
    const std::string recorded = "Info,Effect| Recorded the driver's shader cache '" + mesa.string() + "' as filled";
    const std::string helping = "Info,Effect| Warm-up behind the intro: 2 helpers build the level's effects.";
    // Any start: through the intro, then a few frames of play.
    auto start = [&](const std::string& name, std::vector<std::string> args, unsigned frames) {
        args.insert(args.end(), {"-quitafterframe:100000", "-width:480", "-height:360"});
        auto game = Launch(name, args, env);
        if (!PassIntro(*game) || !WaitFrame(*game, 0)) ADD_FAILURE() << name << ": " << Err(name) << Tail(Log());
        else if (!WaitFrame(*game, ParseBuilt(Log(), AfterIntro(Log())).front().frame + frames))
            ADD_FAILURE() << name << ": " << Tail(Log());
        game->Signal(SIGTERM);
        game->Wait();
        return Log();
    };
    const std::string first = start("first", {"-warmuphelpers:2"}, 0);
    ASSERT_NE(first.find(recorded), std::string::npos) << Tail(first);
    ASSERT_TRUE(fs::exists(WriteDir() / "ShaderCache.sdc"));

    fs::remove_all(mesa);
    const std::string cleared = start("cleared", {}, 30);
    EXPECT_NE(cleared.find("Info,Effect| Warm-up helpers: the driver's shader cache '" + mesa.string() +
                           "' is not recorded as the one the game's last warm-up filled for this driver; they fill it "
                           "again."),
              std::string::npos)
        << Tail(cleared);
    const size_t at = cleared.find(helping), done = cleared.find("Info,Effect| Warm-up helpers done; ");
    ASSERT_NE(at, std::string::npos) << Tail(cleared);
    ASSERT_NE(done, std::string::npos) << Tail(cleared);
    EXPECT_EQ(cleared.find("Warm-up helper 1 ended"), std::string::npos) << Tail(cleared);
    EXPECT_EQ(cleared.find("Warm-up helper 2 ended"), std::string::npos) << Tail(cleared);
    const std::vector<BuiltFrame> meanwhile = ParseBuilt(cleared.substr(0, done), at);
    ASSERT_GE(meanwhile.size(), 2u) << Tail(cleared);
    EXPECT_EQ(meanwhile.back().setups, meanwhile.front().setups)
        << "frames " << meanwhile.front().frame << " to " << meanwhile.back().frame << " built on the drawing thread";
    const std::vector<BuiltFrame> intro = ParseBuilt(cleared.substr(0, AfterIntro(cleared)));
    ASSERT_FALSE(intro.empty());
    const std::vector<BuiltFrame> play = ParseBuilt(cleared, AfterIntro(cleared));
    ASSERT_GE(play.size(), 30u);
    ExpectNothingBuiltInPlay(play, intro.back());
    EXPECT_NE(cleared.find(recorded), std::string::npos) << "the new folder is recorded";

    const std::string kept = start("kept", {}, 0);
    EXPECT_NE(kept.find("Info,Effect| Warmed up behind the intro"), std::string::npos) << Tail(kept);
    EXPECT_EQ(kept.find("Warm-up helper"), std::string::npos) << Tail(kept);
    EXPECT_EQ(kept.find(recorded), std::string::npos) << "the record stood as it was";
}

// A player's nearly full disk under the driver's shader cache, 8 KiB free:
// the driver would map its index file there and the game would die of the
// first page of it that finds no room, within a second and without a word.
// The game starts with that cache switched off and says why, takes no
// helpers though two were asked for, and the level is reached and played,
// and the game ends as a closed window makes it. Only where a tmpfs can be
// mounted (as root).
TEST_F(ShaderWarmUp, ANearlyFullDiskUnderTheDriversCacheSwitchesItOffAndTheLevelIsPlayed) {
    qmtest::CrampedDisk disk(m_Dir.Path() / "cramped", 8 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    ASSERT_LE(disk.FreeBytes(), 8u << 10);
    CopyRunData();
    StoreUserConfig("DayTime=\"12\"", "-422.4; 40.2; -277.0", "0.7063; 0; 0.7079");
    const std::string cache = (m_Dir.Path() / "cramped").string();
    auto game = Launch("cramped", {"-quitafterframe:100000", "-width:480", "-height:360", "-warmuphelpers:2"},
                       {"MESA_SHADER_CACHE_DIR=" + cache, "MESA_SHADER_CACHE_DISABLE="});
    ASSERT_TRUE(PassIntro(*game)) << Err("cramped") << Tail(Log());
    ASSERT_TRUE(WaitFrame(*game, 0)) << Tail(Log());
    const unsigned first = ParseBuilt(Log(), AfterIntro(Log())).front().frame;
    ASSERT_TRUE(WaitFrame(*game, first + 30)) << Tail(Log());
    game->Signal(SIGTERM);
    EXPECT_EQ(game->Wait(), 0) << Err("cramped");
    const std::string log = Log();
    EXPECT_NE(log.find("System| The driver's shader cache is switched off: '" + cache +
                       "/mesa_shader_cache' has 8 KiB free on its file system, less than the 48 MiB the driver's "
                       "cache needs. Every start builds its shaders anew."),
              std::string::npos)
        << Tail(log);
    EXPECT_NE(log.find("Effect| Warm-up helpers: none, the driver's shader cache cannot keep their work"),
              std::string::npos)
        << Tail(log);
    EXPECT_EQ(log.find("Warm-up helper 1 of 2 started"), std::string::npos) << Tail(log);
}

}  // namespace
