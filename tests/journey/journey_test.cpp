// The whole of a new player's path through the real game under a private X
// server, with keys, clicks and a game controller made in software: the first
// start on an empty write directory (the intro, then the help until the scout
// has moved), the scout driven down the road through the mud hole and the
// river ford, the drive map, two addons installed on the scout in the garage,
// the hauler taken over and its trailer coupled and towed, the game menu's Exit; then a
// second start that goes on where the player left, ruts and addons and all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"

namespace {

using namespace qmtest::e2e;

constexpr int kWidth = 480, kHeight = 360;

struct Vec2 {
    float x = 0, z = 0;
};
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.z - b.z}; }
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.z + b.z}; }
Vec2 operator*(float s, Vec2 a) { return {s * a.x, s * a.z}; }
float Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.z * b.z; }
float Length(Vec2 a) { return std::sqrt(Dot(a, a)); }
// Positive when b lies to the left of a (the truck's z axis is its left).
float Cross(Vec2 a, Vec2 b) { return a.x * b.z - a.z * b.x; }

struct Frame {
    unsigned frame = 0;
    Vec2 truck, forward;
    float y = 0, ground = 0;
    bool menu = false;
    std::string name;
    bool towing = false;
    Vec2 trailer;
    bool switchShown = false;
    float switchX = 0, switchY = 0;
    int trucks = -1;  // truck records in the level, trailers and parked ones too
};
// Apart in space, not only on the ground.
float Distance(const Frame& a, const Frame& b) {
    const float dy = a.y - b.y;
    return std::sqrt(Dot(a.truck - b.truck, a.truck - b.truck) + dy * dy);
}

struct Locator {
    Vec2 at, facing;
};

struct GarageLine {
    size_t order = 0;  // of the lines read
    std::string what;  // "row <i>", "install" or "uninstall"
    float x = 0, y = 0;
    std::string second, text;
};

// Reads the game's log as it grows: the trace of the driven truck, the
// particles, the locators and the garage's rows and labels.
class LogReader {
public:
    explicit LogReader(fs::path file) : m_File(std::move(file)) {}
    void Update() {
        std::ifstream in(m_File, std::ios::binary);
        if (!in) return;
        in.seekg(std::streamoff(m_Text.size()));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t begin = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
            Line(text.substr(begin, end - begin), m_Text.size() + begin);
            begin = end + 1;
        }
        m_Text += text.substr(0, begin);  // whole lines only: the game may be writing the next
    }
    size_t Find(const std::string& line) const { return m_Text.find(line); }
    bool Has(const std::string& line) const { return Find(line) != std::string::npos; }
    std::string Tail() const { return m_Text.substr(m_Text.size() > 1500 ? m_Text.size() - 1500 : 0); }
    const std::vector<Frame>& Frames() const { return m_Frames; }
    // The last frame traced before the log's offset.
    const Frame* FrameBefore(size_t offset) const {
        const auto it = std::lower_bound(m_FrameAt.begin(), m_FrameAt.end(), offset);
        return it == m_FrameAt.begin() ? nullptr : &m_Frames[size_t(it - m_FrameAt.begin()) - 1];
    }
    const std::map<std::string, Locator>& Locators() const { return m_Locators; }
    const std::vector<GarageLine>& Garage() const { return m_Garage; }

private:
    void Line(const std::string& line, size_t offset) {
        static const std::string trace = "Info,Quagmor| Test trace ", locator = "Info,Quagmor| Test locator ", garage = "Info,Quagmor| Test garage ";
        if (const size_t p = line.find(trace); p != std::string::npos) {
            Frame f;
            float y = 0, eye[4];
            int menu = 0, towing = 0, shown = 0;
            char name[32] = {};
            if (std::sscanf(line.c_str() + p + trace.size(),
                            "%u: truck (%f; %f; %f) forward (%f; %f; %f) ground %f eye (%f; %f; %f) ground %f menu %d "
                            "name %31s trailer %d (%f; %f; %f) switch %d (%f; %f)",
                            &f.frame, &f.truck.x, &f.y, &f.truck.z, &f.forward.x, &y, &f.forward.z, &f.ground, &eye[0],
                            &eye[1], &eye[2], &eye[3], &menu, name, &towing, &f.trailer.x, &y, &f.trailer.z, &shown,
                            &f.switchX, &f.switchY) == 21) {
                f.menu = menu != 0;
                f.name = name;
                f.towing = towing != 0;
                f.switchShown = shown != 0;
                if (const size_t t = line.rfind(" trucks "); t != std::string::npos)
                    std::sscanf(line.c_str() + t, " trucks %d", &f.trucks);
                m_Frames.push_back(f);
                m_FrameAt.push_back(offset);
            }
        } else if (const size_t r = line.find(locator); r != std::string::npos) {
            char id[64] = {};
            Locator l;
            float y = 0;
            if (std::sscanf(line.c_str() + r + locator.size(), "%63s (%f; %f; %f) facing (%f; %f)", id, &l.at.x, &y,
                            &l.at.z, &l.facing.x, &l.facing.z) == 6)
                m_Locators[id] = l;
        } else if (const size_t g = line.find(garage); g != std::string::npos) {
            GarageLine l;
            l.order = m_Garage.size();
            const char* s = line.c_str() + g + garage.size();
            unsigned frame = 0;
            int row = 0, used = 0;
            char second[64] = {}, what[16] = {};
            if (std::sscanf(s, "%u: row %d (%f; %f) %63s %n", &frame, &row, &l.x, &l.y, second, &used) == 5) {
                l.what = "row " + std::to_string(row);
                l.second = second;
                l.text = s + used;
                m_Garage.push_back(l);
            } else if (std::sscanf(s, "%u: %15s (%f; %f) %n", &frame, what, &l.x, &l.y, &used) == 4) {
                l.what = what;
                l.text = s + used;
                m_Garage.push_back(l);
            }
        }
    }

    fs::path m_File;
    std::string m_Text;
    std::vector<Frame> m_Frames;
    std::vector<size_t> m_FrameAt;
    std::map<std::string, Locator> m_Locators;
    std::vector<GarageLine> m_Garage;
};

// The road between two locators: a cubic through both, leaving and reaching
// each along its facing, in points about a metre apart.
std::vector<Vec2> Road(const Locator& a, const Locator& b) {
    const float length = Length(b.at - a.at);
    std::vector<Vec2> points;
    const int n = std::max(2, int(length));
    for (int i = 1; i <= n; ++i) {
        const float s = float(i) / float(n), s2 = s * s, s3 = s2 * s;
        points.push_back((2 * s3 - 3 * s2 + 1) * a.at + (length * (s3 - 2 * s2 + s)) * a.facing +
                         (-2 * s3 + 3 * s2) * b.at + (length * (s3 - s2)) * b.facing);
    }
    return points;
}

// The ruts of the player's ".qmud": each rut cell's place in the world and depth in metres.
struct Rut {
    Vec2 at;
    float depth = 0;
};
std::vector<Rut> ReadRuts(const fs::path& file, bool& read) {
    constexpr float kLevelMin = -480, kBlock = 64;
    constexpr int kCells = 25;
    std::vector<Rut> ruts;
    const std::string data = ReadFile(file);
    read = false;
    size_t at = 0;
    auto take = [&](void* out, size_t bytes) {
        if (at + bytes > data.size()) return false;
        std::memcpy(out, data.data() + at, bytes);
        at += bytes;
        return true;
    };
    uint32_t version = 0, countX = 0, countZ = 0;
    if (!take(&version, 4) || !take(&countX, 4) || !take(&countZ, 4)) return ruts;
    for (uint32_t x = 0; x < countX; ++x)
        for (uint32_t z = 0; z < countZ; ++z) {
            uint8_t flag = 0, cells[kCells * kCells];
            uint32_t mudMap = 0;
            if (!take(&flag, 1)) return ruts;
            if (!flag) continue;
            if (!take(cells, sizeof(cells)) || !take(&mudMap, 4) || at + mudMap > data.size()) return ruts;
            at += mudMap;
            for (int i = 0; i < kCells * kCells; ++i)
                if (cells[i])
                    ruts.push_back({{kLevelMin + float(x) * kBlock + float(i % kCells) * kBlock / (kCells - 1),
                                     kLevelMin + float(z) * kBlock + float(i / kCells) * kBlock / (kCells - 1)},
                                    float(cells[i]) / 255 * 2});
        }
    read = at == data.size();
    return ruts;
}

// The stored place of a truck in the player's file.
bool StoredPosition(const pugi::xml_node& level, const char* name, Vec2& org) {
    for (pugi::xml_node p : level.children("TruckPosition"))
        if (std::string(p.attribute("Name").value()) == name) {
            float y = 0;
            return std::sscanf(p.attribute("Org").value(), "(%f; %f; %f)", &org.x, &y, &org.z) == 3;
        }
    return false;
}

// The addons stored on the scout in the player's file.
const std::set<std::string> kFitted{"scout_light_bar", "scout_roof_rack"};
std::set<std::string> ScoutAddons(const pugi::xml_document& user) {
    std::set<std::string> names;
    for (pugi::xml_node a : user.child("UserConfig").child("Default").child("Trucks").child("first").child("Addons").children())
        names.insert(a.name());
    return names;
}

class PlayerPath : public qmtest::GameRun {
protected:
    void SetUp() override {
        GameRun::SetUp();
        m_Pad = m_Dir.Path() / "pad.txt";
        std::ofstream(m_Pad, std::ios::binary).close();
    }
    void Pad(const std::string& line) { std::ofstream(m_Pad, std::ios::binary | std::ios::app) << line << '\n'; }
    std::unique_ptr<qmtest::Process> Start(const std::string& name) {
        m_Log = std::make_unique<LogReader>(WriteDir() / "Log.txt");
        // Every frame at 1/60 s of game time, whatever the machine's pace.
        return Launch(name, {"-quitafterframe:1000000", "-width:" + std::to_string(kWidth),
                             "-height:" + std::to_string(kHeight), "-constantframetime:0.0166667"},
                      {"QUAGMOR_TEST_PAD=" + m_Pad.string()});
    }
    // The condition on the log as it is now.
    std::function<bool()> Now(const std::function<bool()>& condition) {
        return [this, condition] {
            m_Log->Update();
            return condition();
        };
    }
    // Polls the log until the condition holds, within the frames given (see WaitGame).
    bool Until(qmtest::Process& game, const std::function<bool()>& condition, unsigned frames = 0) {
        return WaitGame(game, Now(condition), frames) && game.Running();
    }
    bool Logged(qmtest::Process& game, const std::string& line, unsigned frames = 0) {
        return Until(game, [&] { return m_Log->Has(line); }, frames);
    }
    const Frame& Last() const { return m_Log->Frames().back(); }
    // The key held until the log shows the line.
    bool KeyUntil(qmtest::Process& game, unsigned long keysym, const std::string& line) {
        return HoldUntil(game, keysym, Now([&] { return m_Log->Has(line); }));
    }
    bool ClickScreen(float x, float y) {
        return m_X.Click(int((x + 1) / 2 * float(kWidth)), int((1 - y) / 2 * float(kHeight)));
    }
    // The pad steers the driven truck along the path until done holds: pure
    // pursuit of the path's point 15 m ahead, the stick over by the angle to
    // it, the right trigger holding the pace asked for there (the truck's pace
    // over the last second of game time: the frames are 1/60 s each). The
    // truck keeps at least half the slowest pace asked for, with 20 s to spare.
    bool Steer(qmtest::Process& game, const std::vector<Vec2>& path, const std::function<float(const Frame&)>& pace,
               float slowest, const std::function<bool(const Frame&)>& done) {
        float length = 0;
        for (size_t i = 1; i < path.size(); ++i) length += Length(path[i] - path[i - 1]);
        size_t along = 0;
        int stick = 0;
        bool throttle = false;
        std::vector<std::pair<unsigned, Vec2>> recent;
        Pad("axis left_trigger -32768");
        const bool reached = Until(
            game,
            [&] {
                if (m_Log->Frames().empty()) return false;
                const Frame& f = Last();
                if (done(f)) return true;
                if (recent.empty() || recent.back().first != f.frame) recent.emplace_back(f.frame, f.truck);
                while (recent.size() > 2 && f.frame - recent[1].first >= 60) recent.erase(recent.begin());
                const float seconds = float(f.frame - recent.front().first) / 60.0f;
                const float speed = seconds > 0.5f ? Length(f.truck - recent.front().second) / seconds : 0.0f;
                const bool slow = speed < pace(f);
                if (throttle != slow) Pad((throttle = slow) ? "axis right_trigger 32767" : "axis right_trigger -32768");
                for (size_t i = along; i < path.size() && i < along + 40; ++i)
                    if (Length(path[i] - f.truck) < Length(path[along] - f.truck)) along = i;
                size_t target = along;
                while (target + 1 < path.size() && Length(path[target] - f.truck) < 15) ++target;
                const Vec2 to = path[target] - f.truck;
                const float angle = std::atan2(Cross(f.forward, to), Dot(f.forward, to));
                const int value = int(std::clamp(-angle * 30000.0f, -32767.0f, 32767.0f));
                if (std::abs(value - stick) > 500) Pad("axis left_x " + std::to_string(stick = value));
                return false;
            },
            Seconds(2 * length / slowest + 20));
        Pad("axis right_trigger -32768");
        Pad("axis left_x 0");
        return reached;
    }
    // The handbrake key, held until the truck has stood still for 20 frames
    // (the brake would back it away once it stands).
    bool Stop(qmtest::Process& game) {
        Pad("axis right_trigger -32768");
        Pad("axis left_trigger -32768");
        m_X.SetKey(kKeysymSpace, true);
        const bool stopped = Until(
            game,
            [&] {
                const auto& t = m_Log->Frames();
                if (t.size() < 20) return false;
                for (size_t i = t.size() - 20; i + 1 < t.size(); ++i)
                    if (Length(t[i + 1].truck - t[i].truck) > 0.01f) return false;
                return true;
            },
            Seconds(20));
        m_X.SetKey(kKeysymSpace, false);
        return stopped;
    }
    // Escape until the trace shows the game menu, then its Exit, in the
    // middle of the window: the game ends with code 0.
    void ExitThroughTheGameMenu(qmtest::Process& game, const std::string& name) {
        const bool up = HoldUntil(game, kKeysymEscape, Now([&] { return !m_Log->Frames().empty() && Last().menu; }));
        ASSERT_TRUE(up) << m_Log->Tail();
        ASSERT_TRUE(m_X.Click(kWidth / 2, kHeight / 2 + qmtest::kGameMenuExitBelowCentre));
        int code = game.Wait();
        EXPECT_EQ(code, 0) << Err(name);
        m_Log->Update();
        EXPECT_TRUE(m_Log->Has("> Info,System| Gravik config saved to ")) << m_Log->Tail();
    }

    fs::path m_Pad;
    std::unique_ptr<LogReader> m_Log;
};

TEST_F(PlayerPath, AFreshPlayerDrivesThroughTheMudAndTheFordTowsWithTheHaulerFitsAnAddonAndComesBackToItAll) {
    CopyRunData();
    ASSERT_FALSE(fs::exists(WriteDir())) << "a fresh write directory";
    auto game = Start("first");

    // The intro over the paused game, Enter, then the help.
    ASSERT_TRUE(Logged(*game, "Info,Quagmor| Intro screen shown.")) << Err("first");
    ASSERT_TRUE(PassIntro(*game)) << m_Log->Tail();
    ASSERT_TRUE(Logged(*game, "Info,Quagmor| Help screen shown.", Seconds(5))) << m_Log->Tail();
    ASSERT_TRUE(Logged(*game, "Info,Quagmor| Start lock released.", Seconds(2 * kStartLock))) << m_Log->Tail();
    ASSERT_FALSE(m_Log->Frames().empty());
    const auto& locators = m_Log->Locators();
    for (const char* id : {"start_first", "start_second", "mud_hole", "ford"})
        ASSERT_EQ(locators.count(id), 1u) << id << "\n" << m_Log->Tail();
    const Locator start = locators.at("start_first"), second = locators.at("start_second"),
                  hole = locators.at("mud_hole"), ford = locators.at("ford");
    const Frame first = m_Log->Frames().front();
    EXPECT_EQ(first.name, "first");
    EXPECT_LT(Length(first.truck - start.at), 1.0f) << "the scout starts at its locator";

    // Down the road to the mud hole, through its middle, on to the ford and
    // 20 m past it.
    std::vector<Vec2> path = Road(start, hole);
    for (const Vec2& p : Road(hole, ford)) path.push_back(p);
    for (int i = 1; i <= 30; ++i) path.push_back(ford.at + float(i) * ford.facing);
    // 7 m/s, and 4 down the river's bank.
    auto pace = [&](const Frame& f) { return Length(f.truck - ford.at) < 40 ? 4.0f : 7.0f; };
    ASSERT_TRUE(Steer(*game, path, pace, 7, [&](const Frame& f) { return Length(f.truck - hole.at) < 40; }))
        << "the scout did not reach the mud hole\n"
        << m_Log->Tail();
    // As the help says: the differential lock and all-wheel drive before the mud.
    Pad("buttons 5000");
    const size_t pressed = m_Log->Frames().size();
    ASSERT_TRUE(Until(*game, [&] { return m_Log->Frames().size() > pressed + 5; })) << m_Log->Tail();
    Pad("buttons 0");
    // On from the path's point nearest the truck.
    size_t nearest = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (Length(path[i] - Last().truck) < Length(path[nearest] - Last().truck)) nearest = i;
    const std::vector<Vec2> rest(path.begin() + std::ptrdiff_t(nearest), path.end());
    const bool pastFord =
        Steer(*game, rest, pace, 4, [&](const Frame& f) { return Dot(f.truck - ford.at, ford.facing) > 20; });
    ASSERT_TRUE(pastFord) << "the scout did not get 20 m past the ford\n" << m_Log->Tail();
    ASSERT_TRUE(Stop(*game)) << m_Log->Tail();

    // The help closed as the scout had gone 2 m from where it stood under it.
    {
        const Frame* shown = m_Log->FrameBefore(m_Log->Find("Info,Quagmor| Help screen shown."));
        const Frame* closing = m_Log->FrameBefore(m_Log->Find("Info,Quagmor| Help screen closed."));
        ASSERT_TRUE(shown && closing) << "the help stayed";
        EXPECT_NEAR(Distance(*closing, *shown), 2.0f, 0.3f);
    }
    // Through the hole's middle and the ford's, on its wheels all the way once
    // driven off (at the start it is lifted clear of the ground and drops onto its wheels).
    float nearestHole = 1e9f, nearestFord = 1e9f;
    const Frame* helped = m_Log->FrameBefore(m_Log->Find("Info,Quagmor| Help screen closed."));
    ASSERT_TRUE(helped);
    for (const Frame& f : m_Log->Frames()) {
        if (f.frame <= helped->frame) continue;
        nearestHole = std::min(nearestHole, Length(f.truck - hole.at));
        nearestFord = std::min(nearestFord, Length(f.truck - ford.at));
        EXPECT_LT(f.y - f.ground, 2.0f) << "frame " << f.frame << " off the ground";
        if (HasFailure()) break;
    }
    EXPECT_LT(nearestHole, 5.0f) << "the hole is 30 m by 20 m";
    EXPECT_LT(nearestFord, 5.0f);
    // The drive map: the map key opens it and closes it again.
    ASSERT_TRUE(KeyUntil(*game, kKeysymF1, "Info,Quagmor| Drive map opened.")) << m_Log->Tail();
    ASSERT_TRUE(KeyUntil(*game, kKeysymF1, "Info,Quagmor| Drive map closed.")) << m_Log->Tail();

    // The garage: a click on the roof rack's row shows "Install", and a click
    // on that label installs it; a double click on the light bar's row installs that.
    ASSERT_TRUE(KeyUntil(*game, kKeysymF8, "Info,Quagmor| Garage opened around first.")) << m_Log->Tail();
    // The camera swings round to its garage view over three seconds of frames.
    ASSERT_TRUE(WaitFrames(*game, 180)) << m_Log->Tail();
    auto latest = [&](const std::string& what, size_t from) -> const GarageLine* {
        const auto& lines = m_Log->Garage();
        for (size_t i = lines.size(); i-- > from;)
            if (lines[i].what == what) return &lines[i];
        return nullptr;
    };
    // The list's row of that title, as the lines after the mark show it.
    auto rowOf = [&](const std::string& title, size_t from) -> const GarageLine* {
        const auto& lines = m_Log->Garage();
        for (size_t i = lines.size(); i-- > from;)
            if (lines[i].what.rfind("row ", 0) == 0 && lines[i].text == title) return &lines[i];
        return nullptr;
    };
    auto installed = [&](const std::string& title, size_t from) {
        return Until(
            *game,
            [&] {
                const GarageLine* r = rowOf(title, from);
                return r && r->second == "...installed";
            },
            Seconds(2));
    };
    const size_t shown = m_Log->Garage().size();
    ASSERT_TRUE(Until(*game, [&] { return rowOf("Roof rack", shown) && rowOf("Light bar", shown); }, kKeyFrames))
        << m_Log->Tail();
    const GarageLine rack = *rowOf("Roof rack", shown);
    ASSERT_EQ(rack.second, "-") << "the roof rack on a fresh scout";
    const size_t clicked = m_Log->Garage().size();
    ASSERT_TRUE(ClickScreen(rack.x, rack.y));
    ASSERT_TRUE(Until(
        *game,
        [&] {
            const GarageLine* l = latest("install", clicked);
            return l && l->text == "Install";
        },
        kKeyFrames))
        << "the roof rack selected shows no Install\n" << m_Log->Tail();
    const GarageLine label = *latest("install", clicked);
    const size_t installing = m_Log->Garage().size();
    ASSERT_TRUE(ClickScreen(label.x, label.y));
    ASSERT_TRUE(installed("Roof rack", installing)) << "Install did not fit the roof rack\n" << m_Log->Tail();
    // The camera's shake at the install dies down over three seconds of frames.
    ASSERT_TRUE(WaitFrames(*game, 180)) << m_Log->Tail();
    m_Log->Update();
    const size_t racked = m_Log->Garage().size();
    ASSERT_TRUE(Until(*game, [&] { return rowOf("Light bar", racked) != nullptr; }, kKeyFrames)) << m_Log->Tail();
    const GarageLine bar = *rowOf("Light bar", racked);
    ASSERT_TRUE(ClickScreen(bar.x, bar.y) && ClickScreen(bar.x, bar.y));
    ASSERT_TRUE(installed("Light bar", racked)) << "a double click did not fit the light bar\n" << m_Log->Tail();
    ASSERT_TRUE(KeyUntil(*game, kKeysymF8, "Info,Quagmor| Garage left.")) << m_Log->Tail();
    const Frame scoutLeft = Last();

    // The status display's second-truck line, clicked: the hauler.
    auto driving = [&](const char* name) { return !m_Log->Frames().empty() && Last().name == name; };
    ASSERT_TRUE(Until(*game, [&] { return !m_Log->Frames().empty() && Last().switchShown; }, Seconds(10)))
        << m_Log->Tail();
    RepeatUntil(
        *game, [&] { ClickScreen(Last().switchX, Last().switchY); }, Now([&] { return driving("second"); }));
    ASSERT_TRUE(driving("second")) << "the click did not switch to the hauler\n" << m_Log->Tail();
    EXPECT_LT(Length(Last().truck - second.at), 1.0f) << "the hauler stands at its locator";

    // The trailer key couples the trailer parked behind it; the keys drive it 25 m on.
    auto towing = [&] { return !m_Log->Frames().empty() && Last().towing; };
    // Held for up to two seconds of frames a time: the hauler's start lock takes four.
    ASSERT_TRUE(HoldUntil(*game, kKeysymT, Now(towing), 120)) << "the trailer key coupled nothing\n" << m_Log->Tail();
    const Frame coupled = Last();
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    // 25 m within a minute of game time: the hauler keeps above half a metre a second with its load.
    const bool towed = Until(*game, [&] { return Length(Last().truck - coupled.truck) > 25; }, Seconds(60));
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(towed) << "the hauler did not tow the trailer 25 m\n" << m_Log->Tail();
    ASSERT_TRUE(Stop(*game)) << m_Log->Tail();
    EXPECT_TRUE(Last().towing);
    EXPECT_GT(Length(Last().trailer - coupled.trailer), 23.0f) << "the trailer came along";

    const Frame haulerLeft = Last();

    ExitThroughTheGameMenu(*game, "first");
    ASSERT_FALSE(HasFatalFailure());

    // The player's file: both trucks where they were left.
    {
        pugi::xml_document user;
        ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str())) << ReadFile(WriteDir() / "UserConfig.xml");
        const pugi::xml_node level = user.child("UserConfig").child("Default").child("Levels").child("morvaska");
        Vec2 scout, hauler;
        ASSERT_TRUE(StoredPosition(level, "first", scout)) << ReadFile(WriteDir() / "UserConfig.xml");
        ASSERT_TRUE(StoredPosition(level, "second", hauler)) << ReadFile(WriteDir() / "UserConfig.xml");
        EXPECT_LT(Length(scout - scoutLeft.truck), 1.0f);
        EXPECT_LT(Length(hauler - haulerLeft.truck), 1.0f);
        EXPECT_STREQ(user.child("UserConfig").child("Default").attribute("IsFirstLaunch").value(), "false");
        EXPECT_EQ(ScoutAddons(user), kFitted) << ReadFile(WriteDir() / "UserConfig.xml");
    }
    bool read = false;
    const std::vector<Rut> ruts = ReadRuts(WriteDir() / "Data_Default" / "morvaska.qmud", read);
    ASSERT_TRUE(read) << "the ruts file";
    size_t inHole = 0;
    float deepest = 0;
    for (const Rut& r : ruts)
        if (Length(r.at - hole.at) < 16) {
            ++inHole;
            deepest = std::max(deepest, r.depth);
        }
    EXPECT_GE(inHole, 6u) << "the wheels' ruts through the mud hole";
    // Rolling wheels press the mud by their load (the scout's 6 cm at full
    // softness), shared among the rut samples round the contact by nearness:
    // a track crossing a row of samples puts at least half of it on one.
    // Deeper ruts need the wheels to spin, which a player's line may not.
    EXPECT_GT(deepest, 0.025f) << "ruts in the hole: " << inHole;

    // The second start: the intro alone, the trucks where they were left, the ruts kept.
    game = Start("second");
    ASSERT_TRUE(PassIntro(*game)) << Err("second");
    ASSERT_TRUE(Until(*game, [&] { return !m_Log->Frames().empty(); })) << m_Log->Tail();
    const Frame again = m_Log->Frames().front();
    EXPECT_EQ(again.name, "second") << "the truck driven last";
    EXPECT_LT(Length(again.truck - haulerLeft.truck), 1.0f);
    EXPECT_GT(Length(again.truck - second.at), 20.0f) << "not at its start locator";
    EXPECT_TRUE(again.towing) << "the trailer still coupled";
    EXPECT_EQ(again.trucks, 3) << "the scout, the hauler and the one trailer";
    EXPECT_LT(Length(again.trailer - haulerLeft.trailer), 1.0f) << "the trailer where it was left";
    ASSERT_TRUE(Logged(*game, "Info,Terrain| User data morvaska loaded.")) << m_Log->Tail();
    EXPECT_FALSE(m_Log->Has("Info,Quagmor| Help screen shown.")) << "the help on the first start only";
    ASSERT_TRUE(Logged(*game, "Info,Quagmor| Start lock released.", Seconds(2 * kStartLock))) << m_Log->Tail();
    ExitThroughTheGameMenu(*game, "second");
    ASSERT_FALSE(HasFatalFailure());
    // Saved again from what the second start loaded: the same ruts in the hole.
    const std::vector<Rut> kept = ReadRuts(WriteDir() / "Data_Default" / "morvaska.qmud", read);
    ASSERT_TRUE(read);
    size_t keptInHole = 0;
    for (const Rut& r : kept) keptInHole += Length(r.at - hole.at) < 16;
    EXPECT_EQ(keptInHole, inHole);
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
    Vec2 scout;
    ASSERT_TRUE(StoredPosition(user.child("UserConfig").child("Default").child("Levels").child("morvaska"), "first",
                               scout));
    EXPECT_LT(Length(scout - scoutLeft.truck), 1.0f) << "the scout stays by the ford";
    // Saved from the scout the second start put down: both addons came back on it.
    EXPECT_EQ(ScoutAddons(user), kFitted) << ReadFile(WriteDir() / "UserConfig.xml");
}

}  // namespace
