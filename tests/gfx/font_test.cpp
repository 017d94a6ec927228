// Text through the font layer: faces as fontconfig maps the Windows family,
// measured lines, and glyphs drawn where the measure says, in the colour asked
// for, from an atlas that grows without moving what it holds.
#include "platform/font/font.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gfx/gfx_fixture.h"

namespace {

// Each row asks for Arial and must get the Liberation Sans file of the matching style, so the test
// needs that family installed and fontconfig's alias for it. The rows at 500 and 550 pin the step
// between regular and bold from both sides.
TEST(FontFaces, ArialLandsOnLiberationSans) {
    struct Case {
        uint32_t weight;
        bool italic;
        const char* style;
        const char* file;
    };
    const Case cases[] = {
        {400, false, "Regular", "LiberationSans-Regular.ttf"},
        {500, false, "Regular", "LiberationSans-Regular.ttf"},
        {550, false, "Bold", "LiberationSans-Bold.ttf"},  // bold from 550 on
        {600, false, "Bold", "LiberationSans-Bold.ttf"},
        {700, false, "Bold", "LiberationSans-Bold.ttf"},
        {900, false, "Bold", "LiberationSans-Bold.ttf"},
        {400, true, "Italic", "LiberationSans-Italic.ttf"},
        {700, true, "Bold Italic", "LiberationSans-BoldItalic.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.weight << (c.italic ? " italic" : ""));
        pfont::FaceDesc desc;
        desc.family = "Arial";
        desc.weight = c.weight;
        desc.italic = c.italic;
        pfont::FaceFile file;
        std::string error;
        // A failed lookup ends the whole test, so the rows after it are not tried; the checks
        // below only record a mismatch and go on.
        ASSERT_TRUE(pfont::FindFaceFile(desc, &file, &error)) << error;
        EXPECT_EQ(file.family, "Liberation Sans");
        EXPECT_EQ(file.style, c.style);
        // Only the file name is compared, since the font directory differs between systems. If the
        // path had no slash, rfind would give npos, and npos + 1 wraps to 0, which keeps the whole
        // string.
        EXPECT_EQ(file.path.substr(file.path.rfind('/') + 1), c.file);
    }
}

class Text : public gfxtest::GfxTest {
protected:
    // The positions and limits in the tests below are pixels of this target, so shrinking it would
    // clip text and break them.
    static constexpr uint32_t kW = 256, kH = 64;
    void SetUp() override {
        GfxTest::SetUp();
        target = MakeTarget(kW, kH, pg::FMT_A8R8G8B8, &level0);
        dev->SetRenderTarget(0, level0);
        dev->SetDepthStencilSurface(nullptr);  // the back buffer's is smaller than the target
    }
    void TearDown() override {
        // Both references from MakeTarget are given back before the base TearDown, which releases
        // the device and expects its count to reach zero.
        if (level0) level0->Release();
        if (target) target->Release();
        GfxTest::TearDown();
    }
    // The family stays at the default of FaceDesc. A failure is only recorded here, because ASSERT
    // cannot be used in a function that returns a value, so callers must check the pointer before
    // using it.
    std::unique_ptr<pfont::Font> Make(uint32_t height, uint32_t weight) {
        pfont::FaceDesc desc;
        desc.height = height;
        desc.weight = weight;
        std::string error;
        auto font = pfont::Font::Create(dev, desc, &error);
        EXPECT_TRUE(font) << error;
        return font;
    }
    struct Box {
        // The extents start inside out, so the first lit pixel sets all four. If nothing is lit,
        // right and bottom stay at -1 and pixels at 0.
        int left = kW, top = kH, right = -1, bottom = -1, pixels = 0, brightest = 0;
    };
    // Draws on black and finds the pixels the text lit.
    Box Draw(pfont::TextBatch& batch) {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1.0f, 0);
        batch.Draw();
        std::vector<uint32_t> px = ReadColors(level0);
        Box b;
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                // Pixels read as 0xAARRGGBB, so the shift by 8 leaves green. The tests draw white
                // on black, where one channel is enough to tell coverage: 0xFFBBBBBB gives 0xBB.
                const int g = int((px[size_t(y) * kW + size_t(x)] >> 8) & 0xFF);
                // Taken before the threshold, so brightest also counts faint edge pixels that the
                // box leaves out.
                b.brightest = std::max(b.brightest, g);
                if (g < 40) continue;
                ++b.pixels;
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        // The whole frame is kept so that a test can compare two draws pixel by pixel, which the
        // box alone could not show.
        last = px;
        return b;
    }

    pg::Texture* target = nullptr;
    pg::Surface* level0 = nullptr;
    std::vector<uint32_t> last;
};

TEST_F(Text, LinesMeasureAsTheirGlyphsAdvance) {
    auto bold = Make(24, 700), regular = Make(24, 400);
    ASSERT_TRUE(bold && regular);
    EXPECT_GE(bold->LineHeight(), 24);
    EXPECT_LE(bold->LineHeight(), 26);
    EXPECT_GT(bold->Ascent(), 16);
    EXPECT_LT(bold->Ascent(), 24);
    EXPECT_EQ(bold->Measure(L"").width, 0);
    EXPECT_EQ(bold->Measure(L"").height, bold->LineHeight());
    // Holds only while the advances simply add up, with no kerning or rounding between the pair.
    EXPECT_EQ(bold->Measure(L"ab").width, bold->Measure(L"a").width + bold->Measure(L"b").width);
    EXPECT_LT(bold->Measure(L"iiii").width, bold->Measure(L"WWWW").width);
    EXPECT_GT(bold->Measure(L"Loading...").width, regular->Measure(L"Loading...").width) << "bold runs wider";
    EXPECT_EQ(bold->Measure(L"a\r\nb").width, bold->Measure(L"ab").width) << "line breaks take no room";
}

TEST_F(Text, GlyphsLandWhereTheAlignmentPutsThem) {
    auto font = Make(24, 700);
    ASSERT_TRUE(font);
    pfont::TextBatch batch(dev);
    std::string error;
    ASSERT_TRUE(batch.Ready(&error)) << error;
    const int width = font->Measure(L"Hello").width;

    batch.Add(*font, L"Hello", 10, 20, 0xFFFFFFFF);
    EXPECT_EQ(batch.QuadCount(), 5u);
    Box left = Draw(batch);
    EXPECT_EQ(batch.QuadCount(), 0u) << "drawing empties the batch";
    EXPECT_GE(left.left, 10);
    EXPECT_LE(left.left, 13) << "the H's stem starts at the pen";
    EXPECT_LE(left.right, 10 + width);
    // The ink may stop a little short of the advance, because the last glyph has blank space on
    // its right; four pixels are allowed for it.
    EXPECT_GE(left.right, 10 + width - 4);
    EXPECT_GE(left.top, 20);
    EXPECT_LE(left.bottom, 20 + font->LineHeight());
    EXPECT_EQ(left.brightest, 255) << "opaque white fills the stems";

    // Centred on x = 128 and vertically on y = 32, at alpha 0xBB.
    batch.Add(*font, L"Hello", 128, 32, 0xBBFFFFFF, pfont::ALIGN_CENTER | pfont::ALIGN_VCENTER);
    Box centred = Draw(batch);
    // The line is centred by its advance and not by its ink, so uneven blank space at the two ends
    // can shift the middle of the box slightly.
    EXPECT_NEAR((centred.left + centred.right) / 2.0, 128.0, 2.0);
    EXPECT_EQ(centred.right - centred.left, left.right - left.left) << "the same glyphs";
    EXPECT_GE(centred.top, 32 - font->LineHeight() / 2);
    EXPECT_LE(centred.bottom, 32 + font->LineHeight() / 2);
    // White blended over black at alpha 0xBB leaves 255 * 187 / 255 = 187 in fully covered pixels;
    // the margin of 2 allows for rounding.
    EXPECT_NEAR(centred.brightest, 0xBB, 2);

    batch.Add(*font, L"Hello", 250, 20, 0xFFFFFFFF, pfont::ALIGN_RIGHT);
    Box right = Draw(batch);
    EXPECT_LE(right.right, 250);
    EXPECT_GE(right.right, 246);
}

TEST_F(Text, AFullAtlasGrowsAndKeepsItsGlyphs) {
    auto font = Make(48, 400);
    ASSERT_TRUE(font);
    pfont::TextBatch batch(dev);
    batch.Add(*font, L"Ag", 20, 4, 0xFFFFFFFF);
    // Guards the comparison at the end, which two blank frames would also pass.
    ASSERT_GT(Draw(batch).pixels, 100);
    const std::vector<uint32_t> before = last;
    const uint32_t firstSize = font->AtlasSize();

    // Every glyph of Latin-1 and Latin Extended-A: far more than the first atlas holds.
    std::wstring many;
    for (wchar_t c = 0x21; c < 0x180; ++c) many += c;
    // The width is dropped: the call is there to bring the glyphs into the atlas, and the check
    // below fails unless measuring alone makes it grow.
    font->Measure(many);
    EXPECT_GT(font->AtlasSize(), firstSize);

    batch.Add(*font, L"Ag", 20, 4, 0xFFFFFFFF);
    Draw(batch);
    EXPECT_EQ(last, before) << "the glyphs drawn before and after the growth differ";
}

TEST_F(Text, FontsDrawTogetherInOneBatch) {
    auto small = Make(12, 400), large = Make(32, 700);
    ASSERT_TRUE(small && large);
    pfont::TextBatch batch(dev);
    batch.Add(*large, L"Big", 4, 2, 0xFFFFFFFF);
    batch.Add(*small, L"small one", 140, 40, 0xFFFFFFFF);
    // Going back to the large font makes the batch handle a change of font in both directions.
    batch.Add(*large, L"Two", 4, 30, 0xFFFFFFFF);
    // 3 quads for "Big", 8 for the letters of "small one" and 3 for "Two".
    EXPECT_EQ(batch.QuadCount(), 14u) << "a space draws nothing";
    Box all = Draw(batch);
    EXPECT_LT(all.left, 10);
    EXPECT_GT(all.right, 160);
    EXPECT_GT(all.bottom, 40);
}

}  // namespace
