/*
 * Converts small generated pictures with texconv and reads the results back as game textures. The
 * postfix of the target name decides the texture's type and format, so one source picture serves
 * several cases. Exit statuses cover input that cannot be converted and a wrong command line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/files.h"
#include "platform/gfx/image.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

int RunTexconv(const std::vector<std::string>& args) { return qmtest::RunTool("texconv", args); }

// Each channel changes with the texel index at its own rate, alpha included, so moved texels or
// swapped channels show up in an exact comparison. Allocate takes no arguments, so format and size
// are set first.
pg::Image Gradient(uint32_t w, uint32_t h) {
    pg::Image img;
    img.format = pg::FMT_A8R8G8B8;
    img.width = w;
    img.height = h;
    img.Allocate();
    for (uint32_t i = 0; i < w * h; ++i) {
        uint32_t c = pg::ColorARGB(i * 7, i * 3, 255 - i, i * 11);
        memcpy(&img.data[0][i * 4], &c, 4);
    }
    return img;
}

// Reads an output back the way the game does: unscrambled, then parsed.
pg::Image Output(qmtest::TempDir& dir, const std::string& file) {
    std::string bytes = dir.Read("TexturesCache/" + file);
    gravik::UnscrambleDataBuffer(bytes.data(), bytes.size());
    pg::Image img;
    // Not fatal, since a function that returns a value cannot use ASSERT; after a failed parse the
    // caller still gets an image and its own checks go on.
    EXPECT_EQ(pg::ReadImage(bytes.data(), bytes.size(), &img), pg::kOk) << file;
    return img;
}

TEST(TexconvTool, KindsFollowThePostfixes) {
    qmtest::TempDir dir;
    std::vector<uint8_t> png;
    ASSERT_EQ(pg::WritePng(Gradient(8, 8), &png), pg::kOk);
    dir.Write("src.png", std::string(png.begin(), png.end()));
    std::vector<uint8_t> tall;
    // 4 by 24 is a column of six 4 by 4 squares, the shape a cube map needs.
    ASSERT_EQ(pg::WritePng(Gradient(4, 24), &tall), pg::kOk);
    dir.Write("tall.png", std::string(tall.begin(), tall.end()));
    const std::string out = (dir.Path() / "TexturesCache").string();
    struct Case {
        const char* source;
        // Only the target's name: its extension need not match the source, and its slash becomes
        // an underscore in the output file.
        const char* name;
        const char* file;
        pg::ResourceType type;
        pg::Format format;
        // Counts down to a single texel: 8, 4, 2, 1 makes 4 levels, and a cube face of 4, 2, 1
        // makes 3.
        uint32_t levels;
    } cases[] = {
        {"src.png", "env/white__a_uncmp.tga", "env_white__a_uncmp.dds", pg::RTYPE_TEXTURE, pg::FMT_A8R8G8B8, 4},
        {"src.png", "env/plain__d.tga", "env_plain__d.dds", pg::RTYPE_TEXTURE, pg::FMT_DXT1, 4},
        {"src.png", "env/leaves__da.png", "env_leaves__da.dds", pg::RTYPE_TEXTURE, pg::FMT_DXT5, 4},
        {"tall.png", "sky/box__cube.tga", "sky_box__cube.dds", pg::RTYPE_CUBETEXTURE, pg::FMT_DXT1, 3},
        {"tall.png", "fx/noise__vol.tga", "fx_noise__vol.dds", pg::RTYPE_VOLUMETEXTURE, pg::FMT_X8R8G8B8, 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunTexconv({(dir.Path() / c.source).string(), c.name, out}), 0) << c.name;
        pg::Image img = Output(dir, c.file);
        EXPECT_EQ(img.type, c.type) << c.name;
        EXPECT_EQ(img.format, c.format) << c.name;
        EXPECT_EQ(img.levels, c.levels) << c.name;
    }
    // Uncompressed keeps every texel of the source.
    pg::Image exact = Output(dir, "env_white__a_uncmp.dds");
    // Possible only for the uncompressed case, as DXT compression does not keep exact texels.
    EXPECT_EQ(exact.Level(0, 0), Gradient(8, 8).data[0]);
    // A cube needs six square faces; a missing source fails.
    EXPECT_EQ(RunTexconv({(dir.Path() / "src.png").string(), "x__cube.tga", out}), 1);
    EXPECT_EQ(RunTexconv({(dir.Path() / "none.png").string(), "x.tga", out}), 1);
    // Too few arguments give 2, unlike the 1 of a conversion that was tried and failed.
    EXPECT_EQ(RunTexconv({"only-one"}), 2);
}

}  // namespace
