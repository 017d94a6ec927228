// Images: DDS round trips of every kind through memory and through the
// GPU, PNG and TGA reading, textures made from files, and refusals.
#include "tests/gfx/gfx_fixture.h"
#include "tests/support/stderr_capture.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/gfx/image.h"

using namespace gfxtest;

namespace {

// Fills images with repeatable noise or known pixels, passes them through the writers, readers,
// compressors and device textures, and compares what comes back with what went in. Random builds
// the noisy sources; it sets shape and format first because Allocate sizes the level buffers from
// them. The DDS test goes from image to file to image, then from image to texture to a second
// file. Refusal cases pair a failed result with an empty output image and a log text. The sampling
// tests draw a textured quad into a target and read it back.
pg::Image Random(pg::ResourceType type, pg::Format format, uint32_t w, uint32_t h, uint32_t d, uint32_t levels) {
    pg::Image img;
    img.type = type;
    img.format = format;
    img.width = w;
    img.height = h;
    img.depth = d;
    img.levels = levels;
    img.Allocate();
    // The seed comes from width, level count and format, so a failing case gets the same bytes on
    // the next run. Height, depth and type are not part of it.
    std::mt19937 rng(w * 131 + levels * 7 + format);
    for (auto& level : img.data)
        for (auto& b : level) b = uint8_t(rng());
    // The odd byte of a little-endian half holds the sign, five exponent bits and the top of the
    // mantissa. The mask 0x3B clears the sign and the highest and lowest exponent bits, so the
    // exponent cannot be all ones, the mark of infinity and NaN. Values end up below 1.
    if (format == pg::FMT_R16F || format == pg::FMT_A16B16G16R16F) {
        // Keep to finite halves so a GPU copy cannot canonicalise NaNs.
        for (auto& level : img.data)
            for (size_t i = 1; i < level.size(); i += 2) level[i] &= 0x3B;
    }
    // Byte 3 of a 32-bit float carries the sign and the upper seven exponent bits. Clearing the
    // top two bits caps the exponent at 127, so values are finite and below 2.
    if (format == pg::FMT_R32F)
        for (auto& level : img.data)
            for (size_t i = 3; i < level.size(); i += 4) level[i] &= 0x3F;
    return img;
}

class Images : public GfxTest {};

TEST_F(Images, DdsRoundTripsThroughMemoryAndTextures) {
    // The table includes awkward sizes: 5x3 has odd rows, and 16x8 DXT1 with five levels ends in
    // 4x2, 2x1 and 1x1, all smaller than a 4x4 block.
    struct Case {
        pg::ResourceType type;
        pg::Format format;
        uint32_t w, h, d, levels;
    } cases[] = {
        {pg::RTYPE_TEXTURE, pg::FMT_A8R8G8B8, 8, 4, 1, 4},
        {pg::RTYPE_TEXTURE, pg::FMT_X8R8G8B8, 5, 3, 1, 1},
        {pg::RTYPE_TEXTURE, pg::FMT_R5G6B5, 4, 4, 1, 3},
        {pg::RTYPE_TEXTURE, pg::FMT_A8L8, 4, 4, 1, 1},
        {pg::RTYPE_TEXTURE, pg::FMT_L8, 8, 8, 1, 2},
        {pg::RTYPE_TEXTURE, pg::FMT_R16F, 4, 4, 1, 1},
        {pg::RTYPE_TEXTURE, pg::FMT_A16B16G16R16F, 2, 2, 1, 2},
        {pg::RTYPE_TEXTURE, pg::FMT_R32F, 4, 2, 1, 1},
        {pg::RTYPE_TEXTURE, pg::FMT_DXT1, 16, 8, 1, 5},
        {pg::RTYPE_TEXTURE, pg::FMT_DXT3, 8, 8, 1, 4},
        {pg::RTYPE_TEXTURE, pg::FMT_DXT5, 8, 8, 1, 1},
        {pg::RTYPE_CUBETEXTURE, pg::FMT_A8R8G8B8, 4, 4, 1, 3},
        {pg::RTYPE_CUBETEXTURE, pg::FMT_DXT5, 8, 8, 1, 2},
        {pg::RTYPE_VOLUMETEXTURE, pg::FMT_A8R8G8B8, 4, 4, 4, 3},
        {pg::RTYPE_VOLUMETEXTURE, pg::FMT_DXT1, 4, 4, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " type " << c.type);
        pg::Image img = Random(c.type, c.format, c.w, c.h, c.d, c.levels);
        std::vector<uint8_t> file;
        ASSERT_EQ(pg::WriteDds(img, &file), pg::kOk);
        pg::Image back;
        pg::ImageInfo info;
        ASSERT_EQ(pg::ReadImage(file.data(), file.size(), &back, &info), pg::kOk);
        EXPECT_EQ(back.type, c.type);
        EXPECT_EQ(back.format, c.format);
        EXPECT_EQ(info.mipLevels, c.levels);
        EXPECT_EQ(info.depth, c.d);
        EXPECT_EQ(info.fileFormat, pg::IFF_DDS);
        // Equality covers the unused byte of X8R8G8B8 too, since Random fills it with noise like
        // the rest.
        EXPECT_EQ(back.data, img.data);
        // Through a texture and back to a file: the same bytes.
        pg::BaseTexture* tex = nullptr;
        // A DXT volume survives the trip through memory but cannot become a texture here, so the
        // case expects kNotAvailable with its log line and ends before the code that uses tex.
        if (c.type == pg::RTYPE_VOLUMETEXTURE && pg::IsCompressed(c.format)) {
            qmtest::LogCapture log;
            EXPECT_EQ(pg::CreateTextureFromImage(dev, img, 0, pg::POOL_MANAGED, &tex), pg::kNotAvailable);
            EXPECT_TRUE(qmtest::HasLine(log, "no DXT volume"));
            continue;
        }
        ASSERT_EQ(pg::CreateTextureFromImage(dev, img, 0, pg::POOL_MANAGED, &tex), pg::kOk);
        EXPECT_EQ(tex->GetLevelCount(), c.levels);
        std::vector<uint8_t> again;
        ASSERT_EQ(pg::SaveTextureToMemory(tex, pg::IFF_DDS, &again), pg::kOk);
        EXPECT_EQ(again, file);
        tex->Release();
    }
}

TEST_F(Images, MalformedDdsIsRefusedBeforeAllocating) {
    // Four levels from 8x8 hold 64 + 16 + 4 + 1 = 85 pixels, or 340 bytes, so the file without its
    // last byte offers 339.
    pg::Image img = Random(pg::RTYPE_TEXTURE, pg::FMT_A8R8G8B8, 8, 8, 1, 4);
    std::vector<uint8_t> file;
    ASSERT_EQ(pg::WriteDds(img, &file), pg::kOk);
    // Claims 16384x16384 while the data stays that of the 8x8 image. At four bytes a pixel the top
    // level alone would need 1 GiB.
    std::vector<uint8_t> huge = file;
    const uint32_t big = 16384;
    memcpy(&huge[4 + 8], &big, 4);   // height
    memcpy(&huge[4 + 12], &big, 4);  // width
    std::vector<uint8_t> wrongFormat = file;
    wrongFormat[4 + 76] = 0;  // pixel-format flags: neither colour nor FourCC
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* log;
    } cases[] = {
        {"one byte short", std::vector<uint8_t>(file.begin(), file.end() - 1), "DDS data is short"},
        {"huge size claimed", huge, "is too large"},
        {"header cut", std::vector<uint8_t>(file.begin(), file.begin() + 60), "not a DDS file"},
        {"unknown pixel format", wrongFormat, "pixel format is not supported"},
    };
    for (const Case& c : cases) {
        qmtest::LogCapture log;
        pg::Image out;
        // The expected log text ties each failure to its own cause; without it, a file refused for
        // some other reason would pass as well.
        EXPECT_TRUE(pg::Failed(pg::ReadImage(c.bytes.data(), c.bytes.size(), &out))) << c.name;
        EXPECT_TRUE(out.data.empty()) << c.name;
        EXPECT_TRUE(qmtest::HasLine(log, c.log)) << c.name;
    }
}

TEST_F(Images, PngAndTgaRead) {
    for (pg::Format f : {pg::FMT_A8R8G8B8, pg::FMT_X8R8G8B8}) {
        pg::Image img = Random(pg::RTYPE_TEXTURE, f, 5, 3, 1, 1);
        // The PNG does not carry the unused byte, and the reader is expected to give 255 there, so
        // the noise has to be replaced before the data can compare equal.
        if (f == pg::FMT_X8R8G8B8)
            for (size_t i = 3; i < img.data[0].size(); i += 4) img.data[0][i] = 255;
        std::vector<uint8_t> png;
        ASSERT_EQ(pg::WritePng(img, &png), pg::kOk);
        pg::Image back;
        pg::ImageInfo info;
        ASSERT_EQ(pg::ReadImage(png.data(), png.size(), &back, &info), pg::kOk);
        EXPECT_EQ(info.fileFormat, pg::IFF_PNG);
        EXPECT_EQ(back.format, f);
        EXPECT_EQ(back.data, img.data);
    }
    // A 2x2 32-bit TGA stored bottom row first: top-left must come out red.
    const uint8_t tga[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 8,
                           // bottom row: blue, white
                           255, 0, 0, 255, 255, 255, 255, 255,
                           // top row: red, green (B G R A)
                           0, 0, 255, 128, 0, 255, 0, 255};
    // The header above says type 2, uncompressed true colour, with 32 bits a pixel and a
    // descriptor of 8: eight alpha bits and the top-origin bit 0x20 clear, so the reader must swap
    // the rows.
    pg::Image t;
    pg::ImageInfo info;
    ASSERT_EQ(pg::ReadImage(tga, sizeof(tga), &t, &info), pg::kOk);
    EXPECT_EQ(info.fileFormat, pg::IFF_TGA);
    EXPECT_EQ(t.format, pg::FMT_A8R8G8B8);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(t.data[0].data());
    EXPECT_EQ(px[0], 0x80FF0000u);
    EXPECT_EQ(px[1], 0xFF00FF00u);
    EXPECT_EQ(px[2], 0xFF0000FFu);
}

// A TGA file of the given type, bits per pixel and pixel bytes, rows stored top first.
std::vector<uint8_t> Tga(uint8_t type, uint8_t bits, uint16_t width, uint16_t height, std::vector<uint8_t> pixels) {
    const uint8_t alphaBits = bits == 16 || bits == 32 ? 8 : 0;
    std::vector<uint8_t> file(18 + pixels.size(), 0);
    file[2] = type;
    file[12] = uint8_t(width);
    file[13] = uint8_t(width >> 8);
    file[14] = uint8_t(height);
    file[15] = uint8_t(height >> 8);
    file[16] = bits;
    // Bit 0x20 marks the rows as stored from the top, and the low four bits give the alpha depth,
    // so a 16-bit grey and alpha file gets 0x28.
    file[17] = uint8_t(0x20 | alphaBits);
    std::copy(pixels.begin(), pixels.end(), file.begin() + 18);
    return file;
}

TEST_F(Images, TgaGreyRunLengthAndCutFilesRead) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        pg::Format format;
        std::vector<uint32_t> pixels;  // ARGB, top row first; empty: refused
        const char* log;
    };
    // Twenty bytes, 18 of header and 2 of pixels, from which the cut cases take prefixes. Sixteen
    // bytes stop before the bit depth at offset 16, thirteen hold half of the width, and nineteen
    // hold one pixel of two.
    const std::vector<uint8_t> grey = Tga(3, 8, 2, 1, {0x40, 0xC0});
    // In run-length data a packet byte with the high bit set repeats the next pixel, and its low
    // seven bits hold the count less one: 0x81, 0x55 gives two pixels of 0x55, and 0x00, 0xAA
    // gives one raw pixel. Grey spreads to three channels, so 0x10 with alpha 0x20 becomes
    // 0x20101010.
    const Case cases[] = {
        {"grey", grey, pg::FMT_X8R8G8B8, {0xFF404040, 0xFFC0C0C0}, nullptr},
        {"grey with alpha", Tga(3, 16, 2, 1, {0x40, 0x80, 0xC0, 0xFF}), pg::FMT_A8R8G8B8, {0x80404040, 0xFFC0C0C0},
         nullptr},
        // A run of two then one raw pixel.
        {"grey, run-length", Tga(11, 8, 3, 1, {0x81, 0x55, 0x00, 0xAA}), pg::FMT_X8R8G8B8,
         {0xFF555555, 0xFF555555, 0xFFAAAAAA}, nullptr},
        {"grey with alpha, run-length", Tga(11, 16, 3, 1, {0x00, 0x10, 0x20, 0x81, 0xE0, 0x00}), pg::FMT_A8R8G8B8,
         {0x20101010, 0x00E0E0E0, 0x00E0E0E0}, nullptr},
        {"true colour, run-length", Tga(10, 24, 2, 1, {0x81, 0x00, 0x80, 0xFF}), pg::FMT_X8R8G8B8,
         {0xFFFF8000, 0xFFFF8000}, nullptr},
        {"cut after the size", {grey.begin(), grey.begin() + 16}, pg::FMT_UNKNOWN, {},
         "Graphics: TGA file is truncated (16 bytes)"},
        {"cut inside the size", {grey.begin(), grey.begin() + 13}, pg::FMT_UNKNOWN, {},
         "Graphics: TGA file is truncated (13 bytes)"},
        {"cut after the type", {grey.begin(), grey.begin() + 3}, pg::FMT_UNKNOWN, {},
         "Graphics: TGA file is truncated (3 bytes)"},
        {"cut inside the pixels", {grey.begin(), grey.end() - 1}, pg::FMT_UNKNOWN, {},
         "Graphics: TGA file is truncated (1 of 2 pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::LogCapture log;
        pg::Image img;
        pg::ImageInfo info;
        const pg::Result r = pg::ReadImage(c.file.data(), c.file.size(), &img, &info);
        if (c.pixels.empty()) {
            EXPECT_TRUE(pg::Failed(r));
            EXPECT_TRUE(img.data.empty());
            EXPECT_TRUE(qmtest::HasLine(log, c.log)) << log.Text();
            continue;
        }
        ASSERT_EQ(r, pg::kOk) << log.Text();
        EXPECT_EQ(info.fileFormat, pg::IFF_TGA);
        EXPECT_EQ(img.format, c.format);
        // A mismatch must stop the test here, because the memcpy below writes the image's byte
        // count into a vector sized for the expected pixels.
        ASSERT_EQ(img.data[0].size(), c.pixels.size() * 4);
        std::vector<uint32_t> px(c.pixels.size());
        memcpy(px.data(), img.data[0].data(), img.data[0].size());
        EXPECT_EQ(px, c.pixels);
    }
}

TEST_F(Images, TexturesFromFilesTakeTheFilesShape) {
    pg::Image img = Random(pg::RTYPE_TEXTURE, pg::FMT_A8R8G8B8, 6, 4, 1, 1);
    std::vector<uint8_t> png, dds, cube;
    pg::WritePng(img, &png);
    pg::Image dxt;
    // Leaves 6x4 and 3x2, one level fewer than a full chain, so a loader that built its own chain
    // for the DDS would fail the count below.
    pg::GenerateMipChain(&img, 2);
    ASSERT_EQ(pg::CompressImage(img, pg::FMT_DXT5, &dxt), pg::kOk);
    pg::WriteDds(dxt, &dds);
    pg::WriteDds(Random(pg::RTYPE_CUBETEXTURE, pg::FMT_DXT1, 4, 4, 1, 1), &cube);

    pg::Texture* t = nullptr;
    ASSERT_EQ(pg::CreateTextureFromFileInMemory(dev, png.data(), png.size(), &t), pg::kOk);
    pg::SurfaceDesc d;
    t->GetLevelDesc(0, &d);
    EXPECT_EQ(d.width, 6u);  // not rounded to a power of two
    EXPECT_EQ(d.pool, pg::POOL_MANAGED);
    EXPECT_EQ(t->GetLevelCount(), 3u);  // PNG: the full chain
    t->Release();
    ASSERT_EQ(pg::CreateTextureFromFileInMemory(dev, dds.data(), dds.size(), &t), pg::kOk);
    EXPECT_EQ(t->GetLevelCount(), 2u);  // DDS: as stored
    EXPECT_EQ(t->GetFormat(), pg::FMT_DXT5);
    t->Release();
    {
        qmtest::LogCapture quiet;
        // The same bytes load as a cube below, so it is the shape that is refused here and not a
        // damaged file.
        EXPECT_EQ(pg::CreateTextureFromFileInMemory(dev, cube.data(), cube.size(), &t), pg::kInvalidCall);
    }
    pg::CubeTexture* c = nullptr;
    ASSERT_EQ(pg::CreateCubeTextureFromFileInMemory(dev, cube.data(), cube.size(), &c), pg::kOk);
    c->Release();
}

TEST_F(Images, CompressedColourSurvivesSampling) {
    pg::Image img;
    img.format = pg::FMT_A8R8G8B8;
    img.width = img.height = 4;
    img.Allocate();
    for (size_t i = 0; i < 16; ++i) {
        // One colour fills the block, so differences come from the formats' own rounding: alpha
        // 128, red 255, green 128, blue 0.
        uint32_t c = 0x80FF8000;
        memcpy(&img.data[0][i * 4], &c, 4);
    }
    for (pg::Format f : {pg::FMT_DXT1, pg::FMT_DXT3, pg::FMT_DXT5}) {
        pg::Image dxt;
        ASSERT_EQ(pg::CompressImage(img, f, &dxt), pg::kOk);
        pg::BaseTexture* tex = nullptr;
        ASSERT_EQ(pg::CreateTextureFromImage(dev, dxt, 0, pg::POOL_MANAGED, &tex), pg::kOk);
        pg::Surface* rt = nullptr;
        pg::Texture* target = MakeTarget(4, 4, pg::FMT_A8R8G8B8, &rt);
        dev->SetRenderTarget(0, rt);
        pg::Effect* fx = MakeEffect(ScreenEffect("COLOR0 = texture(g_Tex, vTex);", "uniform sampler2D g_Tex;\n"));
        ASSERT_NE(fx, nullptr);
        fx->SetTexture(fx->GetParameterByName(nullptr, "g_Tex"), tex);
        Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, 3.5f, 3.5f); });
        uint32_t px = ReadColors(rt)[5];
        EXPECT_NEAR(int((px >> 16) & 0xFF), 255, 4) << f;
        EXPECT_NEAR(int((px >> 8) & 0xFF), 128, 4) << f;
        // DXT3 keeps four alpha bits in steps of 17, so 128 becomes 119 or 136, at most 9 away.
        // DXT1 has no alpha values to hold 128 and is expected to come out opaque.
        EXPECT_NEAR(int(px >> 24), f == pg::FMT_DXT1 ? 255 : 128, 9) << f;
        fx->Release();
        rt->Release();
        target->Release();
        tex->Release();
    }
}

// Blocks decoded at load give the texels the GL's own decoding gives: random
// blocks hold both DXT1 palette modes (with transparent black) and both DXT5
// alpha modes.
TEST_F(Images, DecompressedBlocksMatchTheGlsDecoding) {
    constexpr uint32_t kW = 16, kH = 8;
    for (pg::Format f : {pg::FMT_DXT1, pg::FMT_DXT3, pg::FMT_DXT5}) {
        const pg::Image blocks = Random(pg::RTYPE_TEXTURE, f, kW, kH, 1, 2);
        pg::Image plain;
        ASSERT_EQ(pg::DecompressImage(blocks, &plain), pg::kOk) << f;
        ASSERT_EQ(plain.format, pg::FMT_A8R8G8B8);
        ASSERT_EQ(plain.levels, 2u);
        ASSERT_EQ(plain.Level(0, 1).size(), size_t(kW / 2 * kH / 2 * 4));
        pg::BaseTexture* tex = nullptr;
        ASSERT_EQ(pg::CreateTextureFromImage(dev, blocks, 0, pg::POOL_MANAGED, &tex), pg::kOk);
        pg::Surface* rt = nullptr;
        pg::Texture* target = MakeTarget(kW, kH, pg::FMT_A8R8G8B8, &rt);
        dev->SetRenderTarget(0, rt);
        // texelFetch takes the texel under the pixel without filtering, so the comparison is
        // between the two decoders alone.
        pg::Effect* fx = MakeEffect(
            ScreenEffect("COLOR0 = texelFetch(g_Tex, ivec2(gl_FragCoord.xy), 0);", "uniform sampler2D g_Tex;\n"));
        ASSERT_NE(fx, nullptr);
        fx->SetTexture(fx->GetParameterByName(nullptr, "g_Tex"), tex);
        Passes(fx, [&] { DrawQuad(-0.5f, -0.5f, kW - 0.5f, kH - 0.5f); });
        const std::vector<uint32_t> gl = ReadColors(rt);
        ASSERT_EQ(gl.size(), size_t(kW * kH));
        int worst = 0, transparent = 0;
        for (size_t i = 0; i < gl.size(); ++i) {
            uint32_t mine;
            memcpy(&mine, &plain.Level(0, 0)[i * 4], 4);
            transparent += mine == 0;
            // Both channels become int before the subtraction, since unsigned values would wrap
            // when the GL's is the smaller.
            for (int shift : {0, 8, 16, 24})
                worst = std::max(worst, std::abs(int((gl[i] >> shift) & 0xFF) - int((mine >> shift) & 0xFF)));
        }
        EXPECT_LE(worst, 1) << f;
        // Checks the sample itself: if no texel had decoded to zero in all four channels, the loop
        // above would have passed without testing that mode.
        if (f == pg::FMT_DXT1) {
            EXPECT_GT(transparent, 0) << "three-colour blocks give transparent black";
        }
        fx->Release();
        rt->Release();
        target->Release();
        tex->Release();
    }
    pg::Image none;
    EXPECT_EQ(pg::DecompressImage(Random(pg::RTYPE_TEXTURE, pg::FMT_A8R8G8B8, 4, 4, 1, 1), &none), pg::kInvalidCall);
}

}  // namespace
