// The front end's pictures as the build puts them into the demo data: the
// mark in the corner of the drive view is the game's name on its mud band,
// with the view showing through around it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/files.h"
#include "platform/gfx/image.h"

namespace {

// A converted texture of the demo data, unscrambled and parsed as the game reads it.
pg::Image DemoTexture(const std::string& file) {
    const std::filesystem::path path = std::filesystem::path(QM_BINARY_DIR) / "demo-stage" / "TexturesCache" / file;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << path;
    gravik::UnscrambleDataBuffer(bytes.data(), bytes.size());
    pg::Image img;
    EXPECT_EQ(pg::ReadImage(bytes.data(), bytes.size(), &img), pg::kOk) << file;
    return img;
}

TEST(MenuArt, TheDriveViewsCornerMarkIsTheGamesNameOnItsMudBand) {
    const pg::Image mark = DemoTexture("gui_logo_zindrel__a_uncmp.dds");
    ASSERT_EQ(mark.format, pg::FMT_A8R8G8B8);
    ASSERT_EQ(mark.width, 128u);
    ASSERT_EQ(mark.height, 32u);
    const std::vector<uint8_t>& level = mark.Level(0, 0);
    auto at = [&](uint32_t x, uint32_t y) {
        uint32_t c = 0;
        std::memcpy(&c, &level[(size_t(y) * mark.width + x) * 4], 4);
        return c;
    };
    // The corners are clear: the scene shows around the wheels.
    for (auto [x, y] : {std::pair{0u, 0u}, {127u, 0u}, {0u, 31u}, {127u, 31u}}) EXPECT_EQ(at(x, y) >> 24, 0u) << x << "," << y;
    int cream = 0, mud = 0, white = 0;
    for (uint32_t y = 0; y < mark.height; ++y)
        for (uint32_t x = 0; x < mark.width; ++x) {
            const uint32_t c = at(x, y);
            cream += (c & 0xFFFFFF) == 0xEDE3C8;
            const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            mud += (c >> 24) >= 0xC0 && r > g && g > b && r >= 0x30 && r <= 0x80;
            white += (c & 0xFFFFFF) == 0xFFFFFF && (c >> 24) != 0;
        }
    // Seven letters of 2-pixel dots, on a band of mud; nothing plain white.
    EXPECT_GT(cream, 7 * 30);
    EXPECT_GT(mud, 300);
    EXPECT_EQ(white, 0);
}

}  // namespace
