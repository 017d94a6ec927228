// The game's effects in the real game under a private X server: the scout
// idling smokes from its exhaust where the screenshots show the smoke
// moving, driven ten seconds along the road it smokes and raises dust, and
// put in the mud hole its spinning wheels throw mud. The particles alive in
// each class come from the game's test trace, so a shipped effect script
// that stops producing them fails here.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"

namespace {

using namespace qmtest::e2e;

constexpr int kWidth = 480, kHeight = 360;

struct ScreenBox {
    float left = 1, bottom = 1, right = -1, top = -1;  // -1 to 1 across and up
    bool Empty() const { return left > right || bottom > top; }
};

// One frame's particles from the trace: live count and screen box per class.
struct ParticleFrame {
    unsigned frame = 0;
    std::map<std::string, uint32_t> live;
    std::map<std::string, ScreenBox> box;
    uint32_t Live(const std::string& name) const {
        const auto it = live.find(name);
        return it == live.end() ? 0 : it->second;
    }
};

std::vector<ParticleFrame> ParseParticles(const std::string& log) {
    std::vector<ParticleFrame> frames;
    const std::string mark = "Info,Quagmor| Test particles ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t end = log.find('\n', at);
        if (end == std::string::npos) break;  // still being written
        ParticleFrame f;
        const char* p = log.c_str() + at + mark.size();
        int used = 0;
        if (std::sscanf(p, "%u:%n", &f.frame, &used) != 1) continue;
        p += used;
        char name[64];
        uint32_t live = 0;
        ScreenBox b;
        while (p < log.c_str() + end &&
               std::sscanf(p, " %63s %u (%f; %f; %f; %f)%n", name, &live, &b.left, &b.bottom, &b.right, &b.top, &used) == 6) {
            f.live[name] = live;
            f.box[name] = b;
            p += used;
        }
        frames.push_back(f);
    }
    return frames;
}

struct TruckFrame {
    unsigned frame = 0;
    float x = 0, y = 0, z = 0;
};

std::vector<TruckFrame> ParseTruck(const std::string& log) {
    std::vector<TruckFrame> frames;
    const std::string mark = "Info,Quagmor| Test trace ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        if (log.find('\n', at) == std::string::npos) break;
        TruckFrame f;
        if (std::sscanf(log.c_str() + at + mark.size(), "%u: truck (%f; %f; %f)", &f.frame, &f.x, &f.y, &f.z) == 4)
            frames.push_back(f);
    }
    return frames;
}

struct Locator {
    float x = 0, y = 0, z = 0, dx = 1, dz = 0;
};

bool FindLocator(const std::string& log, const std::string& id, Locator& out) {
    const std::string mark = "Info,Quagmor| Test locator " + id + " ";
    const size_t at = log.find(mark);
    return at != std::string::npos && std::sscanf(log.c_str() + at + mark.size(), "(%f; %f; %f) facing (%f; %f)", &out.x,
                                                  &out.y, &out.z, &out.dx, &out.dz) == 5;
}

// Mean difference of the two images' luma over a pixel rectangle (right and bottom excluded).
double MeanChange(const pg::Image& a, const pg::Image& b, int left, int top, int right, int bottom) {
    double sum = 0;
    size_t n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, int(a.height)); ++y)
        for (int x = std::max(left, 0); x < std::min(right, int(a.width)); ++x) {
            const uint8_t* p = &a.data[0][(size_t(y) * a.width + size_t(x)) * 4];
            const uint8_t* q = &b.data[0][(size_t(y) * b.width + size_t(x)) * 4];
            sum += std::abs((p[0] + 2 * p[1] + p[2]) - (q[0] + 2 * q[1] + q[2])) / 4.0;
            ++n;
        }
    return n ? sum / double(n) : 0.0;
}

std::string Tail(const std::string& log) { return log.substr(log.size() > 1500 ? log.size() - 1500 : 0); }

class DrivenEffects : public qmtest::GameRun {
protected:
    // Low shader quality (llvmpipe draws the high one's near terrain too
    // slowly for a busy machine); with stored places for the two trucks when given.
    void StoreUserConfig(const std::string& positions = "") {
        fs::create_directories(WriteDir());
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\">\n"
               "\t\t<Settings WaterQuality=\"0\" />\n"
            << (positions.empty() ? ""
                                  : "\t\t<Levels CurrentLevel=\"morvaska\">\n\t\t\t<morvaska>\n" + positions +
                                        "\t\t\t</morvaska>\n\t\t</Levels>\n")
            << "\t</Default>\n</UserConfig>\n";
    }
    // A truck standing at the locator, facing its way: the matrix's x axis
    // is the truck's forward, its "Dir" the z axis to the truck's left.
    static std::string Position(const char* name, const Locator& l, float lift) {
        char line[256];
        std::snprintf(line, sizeof(line),
                      "\t\t\t\t<TruckPosition Name=\"%s\" Org=\"(%.3f; %.3f; %.3f)\" Dir=\"(%.4f; 0; %.4f)\" "
                      "Up=\"(0; 1; 0)\"/>\n",
                      name, l.x, l.y + lift, l.z, -l.dz, l.dx);
        return line;
    }
    // Every frame at 1/60 s of game time, whatever the machine's pace.
    std::unique_ptr<qmtest::Process> Start(const std::string& name) {
        auto game = Launch(name,
                           {"-quitafterframe:100000", "-width:" + std::to_string(kWidth),
                            "-height:" + std::to_string(kHeight), "-constantframetime:0.0166667"});
        EXPECT_TRUE(PassIntro(*game)) << Err(name);
        EXPECT_TRUE(WaitStartLock(*game)) << Err(name);
        EXPECT_TRUE(game->Running()) << Err(name);
        return game;
    }
    void Stop(qmtest::Process& game, const std::string& name) {
        game.Signal(SIGTERM);
        int code = game.Wait();
        EXPECT_EQ(code, 0) << Err(name);
    }
    std::vector<ParticleFrame> Particles() const { return ParseParticles(Log()); }
    // A screenshot, with the particles the trace showed last before it.
    pg::Image Shoot(qmtest::Process& game, ParticleFrame& particles) {
        const std::string png = Screenshot(game);
        pg::Image image;
        EXPECT_FALSE(png.empty());
        if (png.empty()) return image;
        const auto frames = Particles();
        if (!frames.empty()) particles = frames.back();
        EXPECT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk);
        EXPECT_EQ(image.width, uint32_t(kWidth));
        return image;
    }
};

// Standing with the engine idling, the smoke from the exhaust is the only
// thing that moves on the screen near the truck; driven along the road for
// ten seconds the scout smokes all the way and raises dust once it is going;
// put in the mud hole at full throttle its spinning wheels throw mud.
TEST_F(DrivenEffects, TheScoutSmokesRaisesDustOnTheRoadAndThrowsMudFromTheMudHole) {
    CopyRunData();
    StoreUserConfig();
    auto game = Start("road");
    ASSERT_FALSE(HasFatalFailure()) << Tail(Log());
    Locator hole, second;
    ASSERT_TRUE(FindLocator(Log(), "mud_hole", hole)) << Tail(Log());
    ASSERT_TRUE(FindLocator(Log(), "start_second", second)) << Tail(Log());

    // Idling: two shots half a second apart, the smoke's box from the trace.
    ASSERT_TRUE(WaitFrames(*game, 60));
    ParticleFrame idle, idleLater;
    const pg::Image a = Shoot(*game, idle);
    ASSERT_TRUE(WaitFrames(*game, 30));
    const pg::Image b = Shoot(*game, idleLater);
    ASSERT_FALSE(a.data.empty() || b.data.empty());
    EXPECT_GT(idle.Live("exhaust_smoke"), 5u) << "idling";
    EXPECT_EQ(idle.Live("wheel_dust"), 0u) << "standing";
    const ScreenBox box = idle.box["exhaust_smoke"];
    ASSERT_FALSE(box.Empty()) << "no smoke on the screen\n" << Tail(Log());
    // The puffs swell, rise and drift from where they left the pipe; the
    // same rectangle mirrored across the screen (the truck's other side, the
    // ground beside it) stands for the rest of the still scene.
    const int left = int((box.left + 1) / 2 * kWidth) - 20, right = int((box.right + 1) / 2 * kWidth) + 20;
    const int top = int((1 - box.top) / 2 * kHeight) - 30, bottom = int((1 - box.bottom) / 2 * kHeight) + 20;
    const double smoke = MeanChange(a, b, left, top, right, bottom);
    const double still = MeanChange(a, b, kWidth - right, top, kWidth - left, bottom);
    EXPECT_GT(smoke, 2.0) << "the smoke does not move on the screen";
    EXPECT_GT(smoke, 3 * still) << "around the smoke " << smoke << ", mirrored across the screen " << still;

    // Ten seconds of full throttle along the road.
    const unsigned from = ParseTruck(Log()).back().frame;
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    const bool drove = WaitFrames(*game, 600);
    ParticleFrame onTheRoad;
    Shoot(*game, onTheRoad);
    KeepShotForReadme("road.png");
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(drove) << Tail(Log());
    const auto trucks = ParseTruck(Log());
    const auto start = std::find_if(trucks.begin(), trucks.end(), [&](const TruckFrame& f) { return f.frame >= from; });
    ASSERT_NE(start, trucks.end());
    const TruckFrame end = trucks.back();
    EXPECT_GT(std::hypot(end.x - start->x, end.z - start->z), 30.0f) << "the scout did not get going";
    uint32_t leastSmoke = UINT32_MAX, mostDust = 0;
    for (const ParticleFrame& f : Particles()) {
        if (f.frame < from + 30 || f.frame > from + 600) continue;
        leastSmoke = std::min(leastSmoke, f.Live("exhaust_smoke"));
        mostDust = std::max(mostDust, f.Live("wheel_dust"));
    }
    EXPECT_GT(leastSmoke, 10u) << "smoke all the way, thicker under load";
    EXPECT_GT(mostDust, 30u) << "dust from the dry road";
    EXPECT_EQ(Particles().back().Live("mud_clods"), 0u) << "no mud on the road";
    Stop(*game, "road");

    // The scout put in the middle of the mud hole, the hauler at its start.
    StoreUserConfig(Position("first", hole, 0.5f) + Position("second", second, 0.3f));
    game = Start("mud");
    ASSERT_FALSE(HasFatalFailure()) << Tail(Log());
    const TruckFrame in = ParseTruck(Log()).front();
    ASSERT_LT(std::hypot(in.x - hole.x, in.z - hole.z), 3.0f) << "the scout stands in the mud hole";
    ASSERT_TRUE(m_X.SetKey(kKeysymW, true));
    const unsigned spun = ParseTruck(Log()).back().frame;
    const bool spinning = WaitFrames(*game, 240);
    ParticleFrame inTheMud;
    Shoot(*game, inTheMud);
    KeepShotForReadme("mud_hole.png");
    m_X.SetKey(kKeysymW, false);
    ASSERT_TRUE(spinning) << Tail(Log());
    uint32_t clods = 0;
    for (const ParticleFrame& f : Particles())
        if (f.frame > spun) clods = std::max(clods, f.Live("mud_clods"));
    EXPECT_GT(clods, 25u) << "the wheels spinning in the mud throw it\n" << Tail(Log());
    Stop(*game, "mud");
}

}  // namespace
