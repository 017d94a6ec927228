// The garage in the real game under a private X server: F8 takes the scout
// into the garage, whose panels fill much of the picture (the addon list a
// wide light grey board beside the truck), and F8 lets it out again.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/gfx/image.h"
#include "tests/app/game_run.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"

namespace {

using namespace qmtest::e2e;

constexpr uint32_t kWidth = 480, kHeight = 360;

// The share of the picture in the panels' light, nearly colourless grey.
double PanelGreyShare(const pg::Image& image) {
    const std::vector<uint8_t>& px = image.data[0];
    size_t grey = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const int b = px[i], g = px[i + 1], r = px[i + 2];
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
        grey += hi > 150 && hi - lo < 12;
    }
    return double(grey) / double(image.width * image.height);
}

class GarageRun : public qmtest::GameRun {
protected:
    pg::Image Shoot() {
        const std::string png = Screenshot();
        pg::Image image;
        EXPECT_FALSE(png.empty());
        if (!png.empty()) {
            EXPECT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk);
        }
        return image;
    }
};

TEST_F(GarageRun, F8ShowsTheGaragePanelsAroundTheScoutAndF8LeavesIt) {
    CopyRunData();
    SeedLowShaderQuality();
    auto game = Launch("garage", {"-quitafterframe:100000", "-width:" + std::to_string(kWidth),
                                  "-height:" + std::to_string(kHeight)});
    ASSERT_TRUE(PassIntro(*game)) << Err("garage");
    ASSERT_TRUE(WaitFor([&] { return Logged("Info,Quagmor| Start lock released.") || !game->Running(); },
                        kGameDeadline))
        << Err("garage");
    const pg::Image driving = Shoot();
    ASSERT_TRUE(TapUntil(*game, {kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage opened around first."); }))
        << Err("garage");
    // The camera swings round to its garage view over three seconds of frames.
    ASSERT_TRUE(WaitFrames(*game, 180));
    const pg::Image garage = Shoot();
    ASSERT_EQ(garage.width, kWidth);
    ASSERT_EQ(driving.width, kWidth);
    // The list alone is 3 m by 4 m of light grey beside the truck.
    EXPECT_GT(PanelGreyShare(garage), PanelGreyShare(driving) + 0.05) << ScreenShots().back();
    ASSERT_TRUE(TapUntil(*game, {kKeysymF8}, [&] { return Logged("Info,Quagmor| Garage left."); })) << Err("garage");
    game->Signal(SIGTERM);
    int code = 0;
    game->Wait(kGameDeadline, code);
}

}  // namespace
