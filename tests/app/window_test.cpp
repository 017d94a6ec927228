// The real game's window under a private X server: Alt+Enter to full screen
// and back, a resized window, F10's screenshot, and the demo level seen in it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <pugixml.hpp>
#include <regex>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/app/game_fixture.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qmtest::e2e;
using qmtest::Game;

TEST_F(Game, AltEnterTogglesFullScreenThroughALostAndResetDeviceAndEscapeDoesNotQuit) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:100000", "-width:512", "-height:384"});
    // The chords go to the level's frames, which the trace counts.
    ASSERT_TRUE(WaitFrames(*game, 1)) << Err("game");
    const std::string windowed = "> Info,System| D3D9Device reset (512 x 384, ";
    const std::string fullScreen = "> Info,System| D3D9Device reset (1280 x 1024, ";  // the virtual screen
    auto resetsAfterLoss = [&](const std::string& reset, size_t from) {
        std::string log = Log();
        size_t lost = log.find("> Info,System| D3D9Device lost.", from);
        return lost != std::string::npos && log.find(reset, lost) != std::string::npos;
    };

    // One chord at a time: a second one once the first was read would toggle back.
    auto toggle = [&](const std::string& reset) {
        const size_t mark = Log().size();
        const bool lost = TapUntil(*game, {kKeysymAltL, kKeysymReturn}, [&] {
            return Log().find("> Info,System| D3D9Device lost.", mark) != std::string::npos;
        });
        return lost && WaitGame(*game, [&] { return resetsAfterLoss(reset, mark); }, Seconds(5));
    };
    EXPECT_TRUE(toggle(fullScreen)) << Log();
    EXPECT_TRUE(toggle(windowed)) << Log();

    // Escape read, and frames on: the game still runs.
    m_X.TapKey(kKeysymEscape);
    EXPECT_TRUE(WaitFrames(*game, kKeyFrames)) << "Escape ended the game";

    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0);
    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    EXPECT_STREQ(config.child("Config").child("Quagmor").child("System").attribute("Windowed").value(), "true");
}

TEST_F(Game, AResizedWindowLosesAndResetsTheDeviceAtItsNewSize) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:100000", "-width:512", "-height:384"});
    // Resized once the level's frames run, which the trace counts.
    ASSERT_TRUE(WaitFrames(*game, 1)) << Err("game");
    size_t mark = Log().size();
    ASSERT_GT(m_X.ResizeTopWindows(700, 500), 0);
    bool reset = WaitGame(
        *game,
        [&] {
            std::string log = Log();
            size_t lost = log.find("> Info,System| D3D9Device lost.", mark);
            return lost != std::string::npos &&
                   log.find("> Info,System| D3D9Device reset (700 x 500, ", lost) != std::string::npos;
        },
        Seconds(5));
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reset) << Log().substr(mark);
    // The size saved is the back buffer's at the end.
    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    pugi::xml_node system = config.child("Config").child("Quagmor").child("System");
    EXPECT_STREQ(system.attribute("Width").value(), "700");
    EXPECT_STREQ(system.attribute("Height").value(), "500");
}

uint32_t BigEndian(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
           uint32_t(uint8_t(s[at + 3]));
}

TEST_F(Game, F10SavesTheBackBufferAsAPngOfItsSize) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:100000", "-width:512", "-height:384"});
    // The key goes to the level's frames, which the trace counts.
    ASSERT_TRUE(WaitFrames(*game, 1)) << Err("game");

    fs::path shots = WriteDir() / "Shots";
    auto shotFiles = [&] {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(shots, ec))
            if (e.path().extension() == ".png") files.push_back(e.path());
        return files;
    };
    // A key press may come before the window has the keyboard: tap until a shot appears.
    bool saved = TapUntil(*game, {kKeysymF10}, [&] { return !shotFiles().empty(); });
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(saved) << "no screenshot\n" << Err("game");

    std::vector<fs::path> files = shotFiles();
    ASSERT_FALSE(files.empty());
    std::string name = files[0].filename().string();
    // "shot" + month day year + "_" + hours minutes seconds, and "_N" for a
    // later shot in the same second (taps can land faster than the check).
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(shot\d{6}_\d{6}(_\d+)?\.png)"))) << name;
    std::string png = ReadFile(files[0]);
    ASSERT_GT(png.size(), 33u + 12u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian(png, 16), 512u);
    EXPECT_EQ(BigEndian(png, 20), 384u);
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

// The run folder's data: the demo level under its sky, lit and shadowed, seen
// from behind the scout at the first start locator.
TEST_F(Game, TheDemoLevelFillsTheScreenshot) {
    CopyRunData();
    SeedPlayedBefore();
    auto game = Launch("demo", {"-quitafterframe:100000", "-width:640", "-height:480"});
    ASSERT_TRUE(WaitGame(*game, [&] { return Started(); })) << Err("demo");
    ASSERT_TRUE(game->Running()) << Err("demo");
    ASSERT_TRUE(PassIntro(*game)) << Log();
    // A second of frames first so that the level's blocks have streamed in.
    ASSERT_TRUE(WaitFrames(*game, 60)) << Err("demo");
    const std::string png = Screenshot(*game);
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("demo");
    ASSERT_FALSE(png.empty()) << Err("demo");

    pg::Image image;
    ASSERT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk);
    ASSERT_EQ(image.width, 640u);
    ASSERT_TRUE(image.format == pg::FMT_A8R8G8B8 || image.format == pg::FMT_X8R8G8B8);
    const std::vector<uint8_t>& px = image.data[0];
    auto luma = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &px[(size_t(y) * image.width + x) * 4];
        return (int(p[0]) + int(p[1]) * 2 + int(p[2])) / 4;
    };
    int lo = 255, hi = 0;
    long sum = 0;
    std::vector<int> histogram(16, 0);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const int l = luma(x, y);
            lo = std::min(lo, l);
            hi = std::max(hi, l);
            sum += l;
            ++histogram[size_t(l / 16)];
        }
    const int mean = int(sum / long(image.width * image.height));
    EXPECT_GT(mean, 20) << "blank";
    EXPECT_GT(hi - lo, 60) << "uniform";
    // Many shades, not two or three flat colours.
    EXPECT_GE(std::count_if(histogram.begin(), histogram.end(), [](int n) { return n > 100; }), 4);
    // The sky fills the top rows, above the ground's horizon.
    const uint8_t* top = &px[(size_t(2) * image.width + image.width / 2) * 4];
    EXPECT_GT(int(top[0]), int(top[2]) + 10) << "the top should be sky blue";  // blue over red (B G R A)
}

}  // namespace
