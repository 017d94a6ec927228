// The real game played under a private X server, read from its test trace:
// the driven truck and the camera frame by frame, the status display's truck
// names, and the player's steps to the hauler towing the demo level's trailer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"

namespace qmtest::played {

using namespace qmtest::e2e;

struct Vec {
    float x = 0, y = 0, z = 0;
};
inline Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float FlatDot(const Vec& a, const Vec& b) { return a.x * b.x + a.z * b.z; }
inline float FlatLength(const Vec& a) { return std::sqrt(FlatDot(a, a)); }
// A horizontal unit vector along v.
inline Vec Flat(const Vec& v) {
    const float l = FlatLength(v);
    return l > 0 ? Vec{v.x / l, 0, v.z / l} : Vec{};
}

// One frame of the game's test trace.
struct TraceFrame {
    unsigned frame = 0;
    Vec truck, forward, eye;
    float truckGround = 0, eyeGround = 0;
    bool menu = false;
    std::string name;  // of the driven truck
    bool towing = false;
    Vec trailer;
    bool switchShown = false;
    float switchX = 0, switchY = 0;  // -1 to 1 across and up the screen
    int trucks = -1;                 // truck records in the level, trailers and parked ones too
    int couplings = -1;              // trucks towing a trailer, driven or parked
    bool counting = false;           // the start lock's countdown on the drive screen
};

// The end of a log, for a failure's account.
inline std::string Tail(const std::string& log) { return log.substr(log.size() > 1500 ? log.size() - 1500 : 0); }

inline std::vector<TraceFrame> ParseTrace(const std::string& log) {
    std::vector<TraceFrame> frames;
    const std::string mark = "Info,Quagmor| Test trace ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t end = log.find('\n', at);
        if (end == std::string::npos) break;  // still being written
        TraceFrame f;
        int menu = 0, towing = 0, switchShown = 0;
        char name[32] = {};
        if (std::sscanf(log.c_str() + at + mark.size(),
                        "%u: truck (%f; %f; %f) forward (%f; %f; %f) ground %f eye (%f; %f; %f) ground %f menu %d "
                        "name %31s trailer %d (%f; %f; %f) switch %d (%f; %f)",
                        &f.frame, &f.truck.x, &f.truck.y, &f.truck.z, &f.forward.x, &f.forward.y, &f.forward.z,
                        &f.truckGround, &f.eye.x, &f.eye.y, &f.eye.z, &f.eyeGround, &menu, name, &towing, &f.trailer.x,
                        &f.trailer.y, &f.trailer.z, &switchShown, &f.switchX, &f.switchY) == 21) {
            f.menu = menu != 0;
            f.name = name;
            f.towing = towing != 0;
            f.switchShown = switchShown != 0;
            const std::string line = log.substr(at, end - at);
            if (const size_t t = line.rfind(" trucks "); t != std::string::npos)
                std::sscanf(line.c_str() + t, " trucks %d", &f.trucks);
            if (const size_t t = line.rfind(" couplings "); t != std::string::npos)
                std::sscanf(line.c_str() + t, " couplings %d", &f.couplings);
            if (const size_t t = line.find(" notice "); t != std::string::npos)
                f.counting = line.compare(t + 8, 2, "- ") != 0;
            frames.push_back(f);
        }
    }
    return frames;
}

class TrucksPlayer;

class PlayedGame : public qmtest::GameRun {
    friend class TrucksPlayer;

protected:
    // Steps of 1/60 s whatever the frame rate, at a small size.
    static std::vector<std::string> HaulerFirstArgs() {
        return {"-quitafterframe:100000", "-width:480", "-height:360", "-constantframetime:0.0166667"};
    }
    // A player's file that drives the hauler first, the game started on it
    // and its intro passed: null where it did not come to drive the hauler.
    std::unique_ptr<qmtest::Process> LaunchHaulerFirst(const char* name, const std::vector<std::string>& args) {
        CopyRunData();
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\" "
               "IsUsingSecondTruck=\"true\">\n\t\t<Settings WaterQuality=\"0\" />\n\t</Default>\n</UserConfig>\n";
        auto game = Launch(name, args);
        if (!WaitForTrace(*game, 1) || !PassIntro(*game) || Trace().front().name != "second") return nullptr;
        return game;
    }
    std::vector<TraceFrame> Trace() const { return ParseTrace(Log()); }
    // The last traced frame, from the log's end: cheap enough to poll while the log grows.
    std::vector<TraceFrame> LastFrame() const { return ParseTrace("Info,Quagmor| Test trace " + LastTrace() + "\n"); }
    // The trace's frames from the first that stands where the level put the truck.
    bool WaitForTrace(qmtest::Process& game, size_t frames) {
        return WaitGame(game, [&] { return TracedFrames() >= frames; });
    }
    // The last traced frame holds, within the frames given.
    bool WaitLast(qmtest::Process& game, const std::function<bool(const TraceFrame&)>& holds, unsigned frames) {
        return WaitGame(
            game,
            [&] {
                const auto t = LastFrame();
                return !t.empty() && holds(t.back());
            },
            frames);
    }
    // How far the truck has gone from start along the start's heading, and across it.
    static float Along(const TraceFrame& start, const TraceFrame& f) {
        return FlatDot(f.truck - start.truck, Flat(start.forward));
    }
    static float Across(const TraceFrame& start, const TraceFrame& f) {
        const Vec heading = Flat(start.forward);
        const Vec d = f.truck - start.truck;
        return std::fabs(d.x * heading.z - d.z * heading.x);
    }
    // Escape until the trace shows the game menu.
    bool OpenGameMenu(qmtest::Process& game) {
        return TapUntil(game, {kKeysymEscape}, [&] { return GameMenuUp(); });
    }
    // The back buffer's size as the game last set it up.
    void BackBufferSize(int& width, int& height) const {
        const std::string log = Log();
        const std::string mark = "Info,System| D3D9Device reset (";
        width = height = 0;
        const size_t at = log.rfind(mark);
        if (at != std::string::npos) std::sscanf(log.c_str() + at + mark.size(), "%d x %d", &width, &height);
    }
    // Exit of the game menu, which stands in the middle of the window: the
    // game ends with code 0 and its files written.
    void ExitThroughTheGameMenu(qmtest::Process& game, const std::string& name) {
        int width = 0, height = 0;
        BackBufferSize(width, height);
        ASSERT_GT(width, 0) << Tail(Log());
        ASSERT_TRUE(m_X.Click(width / 2, height / 2 + qmtest::kGameMenuExitBelowCentre));
        int code = game.Wait();
        EXPECT_EQ(code, 0) << Err(name);
        const std::string log = Log();
        EXPECT_NE(log.find("> Info,System| Gravik config saved to "), std::string::npos) << Tail(log);
        EXPECT_EQ(log.find("Quagmor| Cant save"), std::string::npos) << Tail(log);
        EXPECT_TRUE(fs::exists(WriteDir() / "UserConfig.xml"));
        EXPECT_TRUE(fs::exists(WriteDir() / "Data_Default" / "morvaska.qmud"));
    }
    // The stored pose of a truck in the player's file.
    static bool StoredPosition(const fs::path& file, const char* name, Vec& org) {
        pugi::xml_document user;
        if (!user.load_file(file.c_str())) return false;
        pugi::xml_node level = user.child("UserConfig").child("Default").child("Levels").child("morvaska");
        for (pugi::xml_node p : level.children("TruckPosition"))
            if (std::string(p.attribute("Name").value()) == name)
                return std::sscanf(p.attribute("Org").value(), "(%f; %f; %f)", &org.x, &org.y, &org.z) == 3;
        return false;
    }
};

// Where the status display draws the two trucks' names, from the game's
// test trace: each name's left and right ends along its middle, -1 to 1
// across and up the screen.
struct NAME_ENDS {
    float x[2][2] = {}, y[2][2] = {};  // [first, second][left, right]
};

inline bool ParseNames(const std::string& log, NAME_ENDS& out) {
    const std::string mark = "Info,Quagmor| Test names ";
    const size_t at = log.rfind(mark);
    if (at == std::string::npos || log.find('\n', at) == std::string::npos) return false;
    unsigned frame = 0;
    return std::sscanf(log.c_str() + at + mark.size(), "%u: first (%f; %f) (%f; %f) second (%f; %f) (%f; %f)", &frame,
                       &out.x[0][0], &out.y[0][0], &out.x[0][1], &out.y[0][1], &out.x[1][0], &out.y[1][0],
                       &out.x[1][1], &out.y[1][1]) == 9;
}

// The shared coupling's steps (tests/support/hauler_coupling.h) as a player
// plays them on the real game: the status display's line to take a truck,
// the trailer key held until the trace shows the hauler towing.
class TrucksPlayer {
public:
    TrucksPlayer(PlayedGame& run, Process& game) : m_Run(run), m_Game(game) {}
    // The truck ("first", "second") driven: its name on the status display clicked until it is.
    bool Drive(const char* name) {
        if (Driving(name)) return true;
        int width = 0, height = 0;
        m_Run.BackBufferSize(width, height);
        if (width <= 0) return false;
        if (!m_Run.WaitLast(m_Game, [](const TraceFrame& f) { return f.switchShown; }, PlayedGame::Seconds(10)))
            return false;
        const int truck = std::string(name) == "first" ? 0 : 1;
        m_Run.RepeatUntil(
            m_Game,
            [&] {
                NAME_ENDS ends;
                if (!ParseNames(m_Run.LogTail(), ends)) return;
                const float x = (ends.x[truck][0] + ends.x[truck][1]) / 2, y = (ends.y[truck][0] + ends.y[truck][1]) / 2;
                m_Run.m_X.Click(int((x + 1) / 2 * float(width)), int((1 - y) / 2 * float(height)));
            },
            [&] { return Driving(name); });
        return Driving(name);
    }
    bool Driving(const char* name) const {
        const auto t = m_Run.LastFrame();
        return !t.empty() && t.back().name == name;
    }
    bool DriveHauler() { return Drive("second"); }
    // The driven truck's start lock over: the drive screen's countdown, which
    // shows from the first frame of play after the intro or a switch, gone.
    bool WaitStartLock() {
        m_Run.WaitGame(m_Game, [&] { return Counting(); }, PlayedGame::kKeyFrames);
        return m_Run.WaitGame(m_Game, [&] { return !Counting(); }, PlayedGame::Seconds(2 * PlayedGame::kStartLock));
    }
    // A tap, not a key held: the X server's repeats of a held key would
    // couple and let go again.
    void TapTrailerKey() {
        m_Run.m_X.TapKeys({kKeysymT});
        m_Run.WaitGame(m_Game, [&] { return Towing(); }, PlayedGame::kKeyFrames);
    }
    bool Counting() const {
        const auto t = m_Run.LastFrame();
        return !t.empty() && t.back().counting;
    }
    bool Towing() const {
        const auto t = m_Run.LastFrame();
        return !t.empty() && t.back().towing;
    }

private:
    PlayedGame& m_Run;
    Process& m_Game;
};

}  // namespace qmtest::played
