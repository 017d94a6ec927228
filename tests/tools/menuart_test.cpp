// The front end's pictures as menuart draws them: the play page's picture
// holds its keyboard in its upper three quarters and leaves the quarter that
// hangs out below the page clear; texconv keeps that quarter clear in DXT1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files.h"
#include "platform/gfx/image.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

uint8_t AlphaAt(const pg::Image& image, uint32_t x, uint32_t y) {
    return image.data[0][(size_t(y) * image.width + x) * 4 + 3];
}

TEST(MenuartTool, ThePlayPagePictureIsOpaqueAboveAndClearInItsLowerQuarter) {
    qmtest::TempDir dir;
    ASSERT_EQ(qmtest::RunTool("menuart", {dir.Path().string()}), 0);
    const std::string png = dir.Read("help_layout.png");
    pg::Image image;
    ASSERT_EQ(pg::ReadImage(png.data(), png.size(), &image), pg::kOk);
    ASSERT_EQ(image.format, pg::FMT_A8R8G8B8);
    ASSERT_EQ(image.width, 512u);
    ASSERT_EQ(image.height, 512u);
    int opaqueBelow = 0, clearAbove = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t a = AlphaAt(image, x, y);
            if (y >= 384 && a != 0) ++opaqueBelow;
            if (y < 384 && a != 255) ++clearAbove;
        }
    EXPECT_EQ(opaqueBelow, 0);
    EXPECT_EQ(clearAbove, 0);
}

// DXT1 blocks in the file: both end colours 0 and every index 3 is a clear block.
TEST(MenuartTool, TexconvKeepsTheClearQuarterClearInTheGamesTexture) {
    qmtest::TempDir dir;
    ASSERT_EQ(qmtest::RunTool("menuart", {dir.Path().string()}), 0);
    ASSERT_EQ(qmtest::RunTool("texconv", {(dir.Path() / "help_layout.png").string(), "gui/help_layout.tga",
                                          (dir.Path() / "out").string()}),
              0);
    std::string bytes = dir.Read("out/gui_help_layout.dds");
    ASSERT_FALSE(bytes.empty());
    gravik::UnscrambleDataBuffer(bytes.data(), bytes.size());
    pg::Image dds;
    ASSERT_EQ(pg::ReadImage(bytes.data(), bytes.size(), &dds), pg::kOk);
    ASSERT_EQ(dds.format, pg::FMT_DXT1);
    const std::vector<uint8_t>& top = dds.data[0];
    const uint32_t blocksWide = 512 / 4;
    auto clear = [&](uint32_t bx, uint32_t by) {
        const uint8_t* b = &top[(size_t(by) * blocksWide + bx) * 8];
        static constexpr uint8_t kClear[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        return std::memcmp(b, kClear, 8) == 0;
    };
    int wrong = 0;
    for (uint32_t by = 0; by < 128; ++by)
        for (uint32_t bx = 0; bx < blocksWide; ++bx) wrong += clear(bx, by) != (by >= 96);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
