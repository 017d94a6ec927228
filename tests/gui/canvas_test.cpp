// The GUI's 2-D drawing: sprites take texels to pixels one to one from their
// source rectangle, fans and strips shade per vertex, text sits where its
// measure says, and the brightness/contrast grade reaches every kind of draw.
#include "platform/gfx/canvas2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/font/font.h"
#include "tests/gui/gui_fixture.h"

namespace {

class Canvas : public guitest::TargetSuite {
protected:
    void SetUp() override {
        TargetSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        canvas = std::make_unique<pg::Canvas2D>(dev);
        std::string error;
        ASSERT_TRUE(canvas->Ready(&error)) << error;
    }
    void TearDown() override {
        canvas.reset();
        if (tex) tex->Release();
        TargetSuite::TearDown();
    }
    std::unique_ptr<pg::Canvas2D> canvas;
    pg::Texture* tex = nullptr;
};

TEST_F(Canvas, SpriteMapsItsSourceRectangleTexelForTexel) {
    Target(8, 8);
    std::vector<uint32_t> texels(16);
    for (uint32_t i = 0; i < 16; ++i) texels[i] = 0xFF000000 | (i * 16) << 16 | (255 - i * 16) << 8 | 0x40;
    tex = guitest::MakeTexture(dev, 4, 4, texels);
    ASSERT_NE(tex, nullptr);
    canvas->SetGrade(0.002f, 1.004f);  // levels 128 / 128: within a unit of the identity
    const pg::GradeLevels levels = canvas->GetGrade();
    canvas->DrawSprite(tex, pg::Rect{1, 1, 3, 3}, 2, 3, 4, 5, 0xFFFFFFFF);
    canvas->Flush();
    const std::vector<uint32_t> px = Pixels();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const uint32_t want = texels[size_t(y + 1) * 4 + size_t(x + 1)];
            const uint32_t got = At(px, 2 + x, 3 + y);
            for (int shift : {0, 8, 16}) {
                const float graded = pg::GradeChannel(float(guitest::Channel(want, shift)) / 255.0f, levels);
                EXPECT_NEAR(guitest::Channel(got, shift), graded * 255.0f, 1.0) << x << "," << y << " shift " << shift;
            }
        }
    EXPECT_EQ(At(px, 1, 3), 0xFF000000u);  // nothing outside the destination
    EXPECT_EQ(At(px, 4, 3), 0xFF000000u);
    EXPECT_EQ(At(px, 2, 2), 0xFF000000u);
}

TEST_F(Canvas, GradeIsColourTimesContrastPlusBrightnessOnEveryDraw) {
    struct Case {
        float brightness, contrast;
        uint8_t contrastLevel, brightnessLevel;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 127, 127},   // the defaults: almost neutral
        {0.25f, 1.0f, 127, 191},  // brighter
        {0.0f, 1.5f, 191, 127},   // more contrast
        {-0.25f, 0.5f, 63, 63},   // darker and flatter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "brightness " << c.brightness << " contrast " << c.contrast);
        const pg::GradeLevels levels = pg::MakeGradeLevels(c.brightness, c.contrast);
        EXPECT_EQ(levels.contrast, c.contrastLevel);
        EXPECT_EQ(levels.brightness, c.brightnessLevel);
        Target(4, 1);
        canvas->SetGrade(c.brightness, c.contrast);
        // One plain fill in mid grey; the figures follow the two stages.
        canvas->FillRect(pg::Rect{0, 0, 4, 1}, 0xFF606060);
        const uint32_t got = Pixels()[0];
        const float want = pg::GradeChannel(float(0x60) / 255.0f, levels) * 255.0f;
        EXPECT_NEAR(guitest::Channel(got, 16), want, 1.0);
        EXPECT_NEAR(guitest::Channel(got, 0), want, 1.0);
        EXPECT_EQ(guitest::Channel(got, 24), 0xFF);
        rt->Release();
        target->Release();
        rt = nullptr;
        target = nullptr;
    }
    // 0x60 at the defaults stays 0x5F..0x60; at contrast 1.5 it grows by half.
    EXPECT_NEAR(pg::GradeChannel(float(0x60) / 255.0f, pg::MakeGradeLevels(0, 1)) * 255.0f, 95.5, 1.0);
    EXPECT_NEAR(pg::GradeChannel(float(0x60) / 255.0f, pg::MakeGradeLevels(0, 1.5f)) * 255.0f, 143.5, 1.0);
}

TEST_F(Canvas, FanShadesPerVertexAndStripOutlinesTheSamePixels) {
    Target(16, 16);
    canvas->SetGrade(0.002f, 1.004f);  // levels 128 / 128: the identity within a unit
    const pg::CanvasVertex fan[4] = {
        {2, 2, 0xFFFF0000}, {12, 2, 0xFF00FF00}, {12, 12, 0xFF0000FF}, {2, 12, 0xFFFF0000}};
    canvas->DrawFan(fan, 4);
    const pg::CanvasVertex strip[5] = {
        {1, 1, 0xFFFFFFFF}, {14, 1, 0xFFFFFFFF}, {14, 14, 0xFFFFFFFF}, {1, 14, 0xFFFFFFFF}, {1, 1, 0xFFFFFFFF}};
    canvas->DrawLineStrip(strip, 5);
    canvas->Flush();
    const std::vector<uint32_t> px = Pixels();
    // Corners of the fan take their vertex colours.
    EXPECT_GT(guitest::Channel(At(px, 2, 2), 16), 230);
    EXPECT_GT(guitest::Channel(At(px, 11, 2), 8), 200);
    EXPECT_GT(guitest::Channel(At(px, 11, 11), 0), 200);
    EXPECT_EQ(At(px, 12, 5), 0xFF000000u);  // right edge outside
    EXPECT_EQ(At(px, 5, 12), 0xFF000000u);  // bottom edge outside
    // The outline runs along row 1 and column 1.
    EXPECT_EQ(At(px, 7, 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(At(px, 1, 7) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(At(px, 7, 7) & 0xFF000000, 0xFF000000u);
}

// Where text ink lies on a cleared target: first and last lit columns.
std::pair<int, int> InkColumns(const std::vector<uint32_t>& px, int w, int h) {
    int lo = w, hi = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((px[size_t(y) * size_t(w) + size_t(x)] & 0xFF) > 0x80) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
    return {lo, hi};
}

TEST_F(Canvas, TextInTheGameFontsEndsWhereItsMeasureSays) {
    // The fourteen fonts the GUI uses: height, weight, italic.
    struct Face {
        uint32_t height, weight;
        bool italic;
    };
    const Face faces[] = {{16, 600, false}, {15, 400, false}, {15, 600, false}, {15, 700, false}, {16, 600, true},
                          {16, 400, true},  {17, 600, false}, {18, 600, false}, {20, 700, false}, {28, 600, false},
                          {32, 700, false}, {42, 600, false}, {64, 800, false}, {64, 900, false}};
    constexpr int kW = 512, kH = 96;
    for (const Face& f : faces) {
        SCOPED_TRACE(testing::Message() << f.height << "/" << f.weight << (f.italic ? " italic" : ""));
        pfont::FaceDesc desc;
        desc.height = f.height;
        desc.weight = f.weight;
        desc.italic = f.italic;
        std::string error;
        std::unique_ptr<pfont::Font> font = pfont::Font::Create(dev, desc, &error);
        ASSERT_NE(font, nullptr) << error;
        const std::wstring text = L"Mud Truck";
        const int measured = font->Measure(text).width;
        // The text followed by a bar, against the bar alone drawn at the measured width.
        Target(kW, kH);
        canvas->DrawText(*font, text + L"|", pg::Rect{10, 0, kW, kH}, 0xFFFFFFFF, pg::textfmt::Left);
        canvas->Flush();
        const int joined = InkColumns(Pixels(), kW, kH).second;
        rt->Release();
        target->Release();
        Target(kW, kH);
        canvas->DrawText(*font, L"|", pg::Rect{10 + measured, 0, kW, kH}, 0xFFFFFFFF, pg::textfmt::Left);
        canvas->Flush();
        const int alone = InkColumns(Pixels(), kW, kH).second;
        ASSERT_GT(alone, 10);
        EXPECT_EQ(joined, alone);
        // Right-aligned in a box ending at 400, the bar's ink ends where it does drawn after the text.
        rt->Release();
        target->Release();
        Target(kW, kH);
        const int barWidth = font->Measure(L"|").width;
        canvas->DrawText(*font, text + L"|", pg::Rect{0, 0, 400, kH}, 0xFFFFFFFF,
                         pg::textfmt::Right | pg::textfmt::VCenter);
        canvas->Flush();
        EXPECT_EQ(InkColumns(Pixels(), kW, kH).second, alone - (10 + measured + barWidth) + 400);
        rt->Release();
        target->Release();
        rt = nullptr;
        target = nullptr;
    }
}

TEST_F(Canvas, WordBreakWrapsAtWordsAndAlignsEachLine) {
    pfont::FaceDesc desc;
    desc.height = 16;
    std::string error;
    std::unique_ptr<pfont::Font> font = pfont::Font::Create(dev, desc, &error);
    ASSERT_NE(font, nullptr) << error;
    const int word = font->Measure(L"gravel").width;
    const int space = font->Measure(L" ").width;
    const pg::Rect box{0, 0, 2 * word + space + 1, 200};
    const auto lines = pg::LayoutText(*font, L"gravel gravel gravel\nmud", box,
                                      pg::textfmt::WordBreak | pg::textfmt::Center | pg::textfmt::VCenter);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, L"gravel gravel");
    EXPECT_EQ(lines[1].text, L"gravel");
    EXPECT_EQ(lines[2].text, L"mud");
    EXPECT_EQ(lines[1].x, (box.right - word) / 2);
    EXPECT_EQ(lines[0].y, (200 - 3 * font->LineHeight()) / 2);
    EXPECT_EQ(lines[2].y - lines[1].y, font->LineHeight());
    // Without word break one line, breaks ignored on a single line.
    EXPECT_EQ(pg::LayoutText(*font, L"a b\nc", box, pg::textfmt::SingleLine).size(), 1u);
    EXPECT_EQ(pg::LayoutText(*font, L"a b\nc", box, 0).size(), 2u);
}

}  // namespace
