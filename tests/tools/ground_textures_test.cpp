// The ground textures levelgen makes: colour that varies at every scale but
// carries no regular pattern, which a tiled texture would turn into stripes
// across a hillside.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Brightness of each column averaged down the texture (or of each row
// across it), as a fraction of the texels' own spread: noise averages out
// over 256 texels, a band running along the texture does not.
double ProfileSpread(const pg::Image& img, bool columns) {
    const uint32_t w = img.width, h = img.height;
    auto luma = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &img.data[0][(size_t(y) * w + x) * 4];
        return 0.11 * p[0] + 0.59 * p[1] + 0.3 * p[2];
    };
    double sum = 0, squares = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            sum += luma(x, y);
            squares += luma(x, y) * luma(x, y);
        }
    const double n = double(w) * h, mean = sum / n, texelSpread = std::sqrt(squares / n - mean * mean);
    const uint32_t lines = columns ? w : h, along = columns ? h : w;
    double profile = 0;
    for (uint32_t i = 0; i < lines; ++i) {
        double line = 0;
        for (uint32_t j = 0; j < along; ++j) line += columns ? luma(i, j) : luma(j, i);
        profile += (line / along - mean) * (line / along - mean);
    }
    return std::sqrt(profile / lines) / texelSpread;
}

TEST(GroundTextures, CarryNoRegularPattern) {
    qmtest::TempDir dir;
    ASSERT_EQ(qmtest::RunTool("levelgen", {"--textures", dir.Path().string()}), 0);
    for (const char* name : {"terrain/grass__d.png", "terrain/grass_dry__d.png", "terrain/dirt__d.png", "terrain/mud__d.png",
                             "terrain/dirt_road__d.png", "dirt_road__s.png", "terrain/mud_wet__d.png",
                             "terrain/mud_flat__d.png"}) {
        SCOPED_TRACE(name);
        const std::string bytes = dir.Read(name);
        pg::Image img;
        ASSERT_EQ(pg::ReadImage(bytes.data(), bytes.size(), &img), pg::kOk);
        ASSERT_EQ(img.width, 256u);
        // No band runs along or across: the flat mud's broad blotches leave
        // a profile of about 0.67 of the spread, stripes across the road 0.85.
        EXPECT_LT(ProfileSpread(img, true), 0.75);
        EXPECT_LT(ProfileSpread(img, false), 0.75);
    }
}

}  // namespace
