// Image files as other tools write them: PNG samples kept as stored whatever
// the gamma and colour type, TGA origins and damage, DDS formats of the old
// device, and sizes past the readers' limit refused before allocating.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "tests/support/stderr_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// PNG stores numbers with the high byte first, DDS with the low byte first. 100000 is 0x000186A0,
// so it becomes 00 01 86 A0 by default and A0 86 01 00 with bigEndian false.
void Put32(Bytes& b, uint32_t v, bool bigEndian = true) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(bigEndian ? v >> (24 - 8 * k) : v >> (8 * k)));
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. That is why the two are joined in body first. The type must have four characters.
void Chunk(Bytes& png, const char* type, const Bytes& data) {
    Put32(png, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A one-row PNG: the row's bytes (filter byte added here) and any chunks
// that go before the image data.
Bytes Png(uint32_t width, uint8_t depth, uint8_t colourType, const Bytes& row,
          const std::vector<std::pair<const char*, Bytes>>& chunks = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(ihdr, width);
    Put32(ihdr, 1);
    // After depth and colour type come compression, filter method and interlace, all zero:
    // deflate, the standard filters and no interlacing.
    ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    for (const auto& [type, data] : chunks) Chunk(png, type, data);
    // Filter type 0 means the row is stored unfiltered, so the samples in the cases reach the
    // reader exactly as written.
    Bytes raw = {0};
    raw.insert(raw.end(), row.begin(), row.end());
    // compressBound gives the worst-case size for the buffer; compress then writes the real length
    // into size, and the spare bytes are cut off before the chunk is built.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    return png;
}

// The gAMA chunk holds the gamma times 100000, so 100000 means 1.0 and 45455 about 1/2.2.
Bytes Gamma(uint32_t g) {
    Bytes b;
    Put32(b, g);
    return b;
}

}  // namespace

// Samples may change in depth but not in brightness, so the gamma and sRGB chunks must have no
// effect. 16-bit values are divided by 257 and rounded: 0x1192 is 4498, which gives 17.502 and so
// 18, where keeping just the high byte would give 17. In 4-bit grey, the first pixel of 0x3F is 3,
// and 3 * 17 = 51. A tRNS chunk brings in alpha: palette entry 1 takes 40, and the pixel equal to
// the named colour becomes 0.
TEST(ImageFiles, PngKeepsStoredSamples) {
    struct Case {
        const char* name;
        Bytes file;
        pg::Format format;
        Bytes bgra;  // the first pixel
    } cases[] = {
        {"rgb tagged gamma 1.0", Png(1, 8, 2, {17, 100, 200}, {{"gAMA", Gamma(100000)}}), pg::FMT_X8R8G8B8,
         {200, 100, 17, 255}},
        {"rgb tagged sRGB", Png(1, 8, 2, {17, 100, 200}, {{"sRGB", {0}}}), pg::FMT_X8R8G8B8, {200, 100, 17, 255}},
        {"16-bit grey, no gamma", Png(1, 16, 0, {0x11, 0x11}), pg::FMT_X8R8G8B8, {17, 17, 17, 255}},
        {"16-bit grey rounds", Png(1, 16, 0, {0x11, 0x92}), pg::FMT_X8R8G8B8, {18, 18, 18, 255}},
        {"16-bit rgba with gamma", Png(1, 16, 6, {0, 0, 0x80, 0x80, 0xFF, 0xFF, 0x40, 0x40}, {{"gAMA", Gamma(45455)}}),
         pg::FMT_A8R8G8B8, {255, 128, 0, 64}},
        {"grey and alpha", Png(1, 8, 4, {17, 99}), pg::FMT_A8R8G8B8, {17, 17, 17, 99}},
        {"4-bit grey", Png(2, 4, 0, {0x3F}), pg::FMT_X8R8G8B8, {51, 51, 51, 255}},
        {"palette with tRNS", Png(1, 8, 3, {1}, {{"PLTE", {9, 9, 9, 10, 20, 30}}, {"tRNS", {255, 40}}}),
         pg::FMT_A8R8G8B8, {30, 20, 10, 40}},
        {"rgb with tRNS colour", Png(2, 8, 2, {1, 2, 3, 4, 5, 6}, {{"tRNS", {0, 1, 0, 2, 0, 3}}}), pg::FMT_A8R8G8B8,
         {3, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pg::Image img;
        pg::ImageInfo info;
        ASSERT_EQ(pg::ReadImage(c.file.data(), c.file.size(), &img, &info), pg::kOk);
        EXPECT_EQ(info.fileFormat, pg::IFF_PNG);
        EXPECT_EQ(img.format, c.format);
        // Only the first pixel is compared, in memory order blue, green, red, alpha; formats
        // without alpha must still fill the fourth byte with 255.
        EXPECT_EQ(Bytes(img.data[0].begin(), img.data[0].begin() + 4), c.bgra);
    }
}

// A 2x2 24-bit TGA with the given descriptor; stored pixels are 1, 2, 3, 4
// (in their blue byte) in file order.
static Bytes Tga2x2(uint8_t descriptor) {
    // An 18-byte header with no ID field or colour map: type 2 is uncompressed true colour, and
    // width and height are 16-bit values with the low byte first.
    Bytes t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, descriptor};
    for (uint8_t p = 1; p <= 4; ++p) t.insert(t.end(), {p, 0, 0});
    return t;
}

// Bit 0x20 says that the rows start at the top, bit 0x10 that they run from right to left. With
// 0x10 alone, the stored row 1, 2 is the bottom one and reads 2, 1 once mirrored; 3, 4 becomes 4,
// 3 above it, giving 4, 3, 2, 1.
TEST(ImageFiles, TgaHonoursBothOriginBits) {
    struct Case {
        uint8_t descriptor;
        uint8_t topLeftFirst[4];  // blue bytes of the image, top row first
    } cases[] = {
        {0x00, {3, 4, 1, 2}},  // bottom left
        {0x10, {4, 3, 2, 1}},  // bottom right
        {0x20, {1, 2, 3, 4}},  // top left
        {0x30, {2, 1, 4, 3}},  // top right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.descriptor));
        const Bytes file = Tga2x2(c.descriptor);
        pg::Image img;
        ASSERT_EQ(pg::ReadImage(file.data(), file.size(), &img), pg::kOk);
        // The 24-bit pixels come out four bytes wide with blue first, so every fourth byte is the
        // mark that Tga2x2 stored.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(img.data[0][k * 4], c.topLeftFirst[k]) << k;
    }
}

TEST(ImageFiles, DamagedAndHugeImagesAreRefusedBeforeAllocating) {
    Bytes truncated = Tga2x2(0);
    // Leaves 11 of the 12 pixel bytes, the smallest possible shortfall.
    truncated.pop_back();
    // 65535 x 65535 true colour in 24 bytes.
    Bytes wide = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 8, 1, 2, 3, 4, 5, 6};
    // 8192 x 8192 run-length encoded: a few runs would fill it.
    Bytes runs = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x20, 24, 0};
    // The byte 0xFF marks a run of 128 pixels, followed by one blue, green, red colour.
    for (int k = 0; k < 28; ++k) runs.insert(runs.end(), {0xFF, 1, 2, 3});
    // A volume DDS whose levels pass 4 GiB: 16384 x 16384 x 16 of 4 bytes.
    Bytes volume = {'D', 'D', 'S', ' '};
    // The 31 values make up the 124 bytes after the magic, with height before width and depth in
    // the sixth place. 16384 * 16384 * 16 * 4 is 2^34, which wraps to 0 in 32 bits, so a size
    // computed that narrowly would look small enough to accept.
    const uint32_t header[31] = {124, 0x1 | 0x2 | 0x4 | 0x1000 | 0x800000, 16384, 16384, 0, 16, 1, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x1000,
                                 0x200000, 0, 0, 0};
    for (uint32_t v : header) Put32(volume, v, false);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* log;
    } cases[] = {
        {"truncated tga", truncated, "TGA file is truncated"},
        {"tga asking for 16 GiB", wide, "TGA image 65535x65535x1 is too large"},
        {"run-length tga of 256 MiB", runs, "TGA image 8192x8192x1 is too large"},
        {"dds volume past 4 GiB", volume, "DDS image 16384x16384x16 is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that a line logged for an earlier one cannot satisfy the
        // check.
        qmtest::LogCapture log;
        pg::Image img;
        EXPECT_TRUE(pg::Failed(pg::ReadImage(c.bytes.data(), c.bytes.size(), &img)));
        // A refused file must leave the image empty, not half filled.
        EXPECT_TRUE(img.data.empty());
        EXPECT_TRUE(qmtest::HasLine(log, c.log)) << (log.Lines().empty() ? "" : log.Lines()[0]);
    }
}

// DDS header of a 2x1 uncompressed image with the given pixel format.
static Bytes Dds2x1(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a, const Bytes& data,
                    uint32_t fourCC = 0) {
    Bytes f = {'D', 'D', 'S', ' '};
    // Height 1 comes before width 2. The pitch is left at 0, so the reader has to work out the row
    // length from the width and the bit count.
    const uint32_t header[31] = {124, 0x1 | 0x2 | 0x4 | 0x1000, 1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, flags, fourCC, bits, r, g, b, a, 0x1000, 0, 0, 0, 0};
    for (uint32_t v : header) Put32(f, v, false);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Pixels with no alpha of their own must come out opaque. 24-bit colour gains a fourth byte of
// 255, and X1R5G5B5 gets its top bit set: 0x001F becomes 0x801F, stored as 1F 80. With a real
// alpha mask the same 0x001F stays as it is, transparent. Luminance files must load whether the
// green and blue masks repeat the red one or are empty.
TEST(ImageFiles, OldDeviceDdsFormatsAreConverted) {
    // These are the pixel format flags of the DDS header: RGB colour, luminance, and alpha stored
    // with the pixels.
    const uint32_t rgb = 0x40, lum = 0x20000, alpha = 0x1;
    struct Case {
        const char* name;
        Bytes file;
        pg::Format format;
        Bytes pixels;
    } cases[] = {
        {"R8G8B8", Dds2x1(rgb, 24, 0xFF0000, 0xFF00, 0xFF, 0, {1, 2, 3, 4, 5, 6}), pg::FMT_X8R8G8B8,
         {1, 2, 3, 255, 4, 5, 6, 255}},
        {"X1R5G5B5", Dds2x1(rgb, 16, 0x7C00, 0x3E0, 0x1F, 0, {0x1F, 0x00, 0xE0, 0x03}), pg::FMT_A1R5G5B5,
         {0x1F, 0x80, 0xE0, 0x83}},
        {"A1R5G5B5", Dds2x1(rgb | alpha, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, {0x1F, 0x00, 0xE0, 0x83}),
         pg::FMT_A1R5G5B5, {0x1F, 0x00, 0xE0, 0x83}},
        {"L8, masks repeated", Dds2x1(lum, 8, 0xFF, 0xFF, 0xFF, 0, {7, 9}), pg::FMT_L8, {7, 9}},
        {"L8, masks empty", Dds2x1(lum, 8, 0xFF, 0, 0, 0, {7, 9}), pg::FMT_L8, {7, 9}},
        {"A8L8, masks repeated", Dds2x1(lum | alpha, 16, 0xFF, 0xFF, 0xFF, 0xFF00, {7, 1, 9, 2}), pg::FMT_A8L8,
         {7, 1, 9, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pg::Image img;
        ASSERT_EQ(pg::ReadImage(c.file.data(), c.file.size(), &img), pg::kOk);
        EXPECT_EQ(img.format, c.format);
        // Compares the whole level, so padding or a wrong row length fails as well as a wrong
        // pixel.
        EXPECT_EQ(img.data.at(0), c.pixels);
    }
    // Newer headers stay refused with their message.
    const Bytes dx10 = Dds2x1(0x4, 0, 0, 0, 0, 0, Bytes(64, 0), pg::MakeFourCC('D', 'X', '1', '0'));
    // Begins after the loop, so the message checked below can come only from the DX10 file.
    qmtest::LogCapture log;
    pg::Image img;
    EXPECT_TRUE(pg::Failed(pg::ReadImage(dx10.data(), dx10.size(), &img)));
    EXPECT_TRUE(qmtest::HasLine(log, "DDS pixel format is not supported"));
}
