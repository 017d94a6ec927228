#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/window_helpers.h"
#include "game/quagmor.h"
#include "platform/app/app.h"
#include "tests/support/offscreen_window.h"
#include "tests/support/temp_dir.h"

namespace {

uint32_t BigEndian(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
           uint32_t(uint8_t(s[at + 3]));
}

class WindowHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(qmtest::OpenOffscreenWindow(L"TestWindowClass", L"Test", 400, 300));
    }
    void TearDown() override { papp::Shutdown(0); }
    qmtest::TempDir m_Dir;
};

TEST_F(WindowHelpers, ScreenshotIsAPngOfTheBackBufferNamedByItsStamp) {
    ASSERT_TRUE(gravik::SaveScreenshot("123126_235958", m_Dir.Str().c_str()));
    std::string png = m_Dir.Read("shot123126_235958.png");
    ASSERT_GT(png.size(), 45u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(BigEndian(png, 16), 400u);
    EXPECT_EQ(BigEndian(png, 20), 300u);
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    // A folder that is not there: nothing written, failure reported.
    EXPECT_FALSE(gravik::SaveScreenshot("x", (m_Dir.Path() / "missing").c_str()));
}

TEST_F(WindowHelpers, TheScreenshotStampIsDateAndTimeWithoutSeparators) {
    std::string stamp = gravik::MakeScreenshotStamp();
    ASSERT_EQ(stamp.size(), 13u) << stamp;
    EXPECT_EQ(stamp[6], '_');
    for (size_t i = 0; i < stamp.size(); ++i) {
        if (i != 6) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
        }
    }
}

TEST_F(WindowHelpers, MouseDeltaIsZeroWhileTheWindowIsNotInFront) {
    // The offscreen window never has the keyboard.
    ASSERT_FALSE(papp::IsForegroundWindow());
    pm::Vec2 d = gravik::GetMouseDelta();
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
}

TEST(FrameTime, ClampedToOneSixtiethAndFiftyMilliseconds) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0.2f, 0.05f}, {0.05f, 0.05f}, {0.001f, 0.016666668f}, {0.0f, 0.016666668f}, {0.03f, 0.03f}};
    for (const Case& c : cases) EXPECT_EQ(gravik::ClampFrameTime(c.in), c.out) << c.in;
}

}  // namespace
