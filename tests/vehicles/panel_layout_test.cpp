// The faces of the cabin panels as the player uses them: where the clock hand
// points, what a drag on the dial does to the hour, which day-length button a
// click hits, what a click on the status display hits, the status display's
// half turns, and localised patterns filled without printf.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vehicles/model_ui.h"

namespace {

using namespace gravik;

// The pixel on the dial at the hand's tip for an hour on the 12-hour dial, r pixels out.
void DialPixel(float hour12, float r, int* x, int* y) {
    const float a = hour12 / 12.0f * 2.0f * 3.14159265f;
    *x = int(std::lround(CLOCK_CENTRE_X + r * std::sin(a)));
    *y = int(std::lround(CLOCK_CENTRE_Y - r * std::cos(a)));
}

TEST(ClockFace, TheHandPointsAtTheHour) {
    struct Case {
        float hour;
        float dx, dy;  // direction of the hand on the face, y down
    } const cases[] = {{0, 0, -1}, {12, 0, -1}, {15, 1, 0}, {21, -1, 0}, {6, 0, 1}, {18, 0, 1}};
    for (const Case& c : cases) {
        const pm::Vec2 centre = ClockHandCentre(c.hour);
        EXPECT_NEAR(centre.x, CLOCK_CENTRE_X + 32 * c.dx, 1e-3f) << c.hour;
        EXPECT_NEAR(centre.y, CLOCK_CENTRE_Y + 32 * c.dy, 1e-3f) << c.hour;
    }
}

TEST(ClockFace, DraggingTheHandTakesTheShorterWayAndWrapsTheDay) {
    struct Case {
        float from, to12, expected;
    } const cases[] = {
        {23, 1, 1},     // +2 hours past midnight: 25 wraps to 1
        {2, 11, 23},    // -3 hours before midnight: -1 wraps to 23
        {13.5f, 3, 15}, // afternoon stays afternoon
        {9, 8, 8},
        {0, 6, 6},      // exactly opposite goes forward
    };
    for (const Case& c : cases) {
        int x, y;
        DialPixel(c.to12, 60, &x, &y);
        float hour = -1;
        ASSERT_TRUE(DragClockHour(c.from, x, y, &hour)) << c.from << " -> " << c.to12;
        EXPECT_NEAR(hour, c.expected, 0.05f) << c.from << " -> " << c.to12;
        EXPECT_GE(hour, 0.0f);
        EXPECT_LT(hour, 24.0f);
    }
}

TEST(ClockFace, OnlyTheRingBetweenTheCentreAndTheRimDrags) {
    float hour = 7;
    int x, y;
    for (float r : {10.0f, 25.0f, 86.0f, 100.0f}) {
        DialPixel(3, r, &x, &y);
        EXPECT_FALSE(DragClockHour(12, x, y, &hour)) << r;
    }
    EXPECT_EQ(hour, 7);
    DialPixel(3, 26, &x, &y);
    EXPECT_TRUE(DragClockHour(12, x, y, &hour));
}

TEST(ClockFace, DayLengthButtonsHitInsideTheirRectanglesOnly) {
    struct Case {
        int x, y;
        bool hit;
        float dayLength;
    } const cases[] = {
        {197, 104, true, 0},   {197, 157, true, 960}, {197, 210, true, 8},
        {176, 157, true, 960}, {218, 157, true, 960}, {175, 157, false, 0}, // 22 off the column misses
        {219, 157, false, 0},  {197, 124, false, 0},  {197, 85, true, 0},   {197, 84, false, 0},
        {197, 229, true, 8},   {197, 230, false, 0},  {88, 156, false, 0},
    };
    for (const Case& c : cases) {
        float length = -1;
        EXPECT_EQ(DayLengthButtonAt(c.x, c.y, &length), c.hit) << c.x << "," << c.y;
        if (c.hit) {
            EXPECT_EQ(length, c.dayLength) << c.x << "," << c.y;
        }
    }
}

TEST(ClockFace, TheMarkerSitsOnTheButtonInUse) {
    EXPECT_EQ(DayLengthMarkerY(0), 84);
    EXPECT_EQ(DayLengthMarkerY(-1), 84);
    EXPECT_EQ(DayLengthMarkerY(960), 137);
    EXPECT_EQ(DayLengthMarkerY(3600), 137);
    EXPECT_EQ(DayLengthMarkerY(8), 190);
    EXPECT_EQ(DayLengthMarkerY(959), 190);
}

TEST(StatusFace, ClicksHitTheButtonsTheFaceShows) {
    // Two names as the face draws them, 15 pixels high, 4 apart: the second
    // one longer than the first.
    const pg::Rect names[2] = {{156, 2, 196, 17}, {156, 21, 218, 36}};
    struct Case {
        int x, y;
        bool choice;
        STATUS_HIT hit;
    } const cases[] = {
        {121, 41, false, STATUS_HIT_MODE_AUTO},   {145, 67, false, STATUS_HIT_MODE_AUTO},
        {146, 50, false, STATUS_HIT_NONE},        {147, 50, false, STATUS_HIT_MODE_RANGE},
        {171, 67, false, STATUS_HIT_MODE_RANGE},  {172, 50, false, STATUS_HIT_NONE},
        {81, 81, false, STATUS_HIT_RESCUE},       {133, 107, false, STATUS_HIT_RESCUE},
        {134, 90, false, STATUS_HIT_NONE},        {135, 90, false, STATUS_HIT_HELP},
        {165, 107, false, STATUS_HIT_HELP},       {166, 90, false, STATUS_HIT_NONE},
        // Without a choice the names are not there.
        {170, 10, false, STATUS_HIT_NONE},
        // Each name over the whole of its letters and 2 pixels round them.
        {154, 10, true, STATUS_HIT_FIRST_TRUCK},  {153, 10, true, STATUS_HIT_NONE},
        {195, 10, true, STATUS_HIT_FIRST_TRUCK},  {197, 10, true, STATUS_HIT_FIRST_TRUCK},
        {198, 10, true, STATUS_HIT_NONE},         {210, 10, true, STATUS_HIT_NONE},
        {210, 30, true, STATUS_HIT_SECOND_TRUCK}, {219, 30, true, STATUS_HIT_SECOND_TRUCK},
        {220, 30, true, STATUS_HIT_NONE},         {240, 30, true, STATUS_HIT_NONE},
        // The two meet between the lines; neither reaches the mode buttons.
        {0, 0, true, STATUS_HIT_NONE},            {170, 0, true, STATUS_HIT_FIRST_TRUCK},
        {170, 18, true, STATUS_HIT_FIRST_TRUCK},  {170, 19, true, STATUS_HIT_SECOND_TRUCK},
        {170, 37, true, STATUS_HIT_SECOND_TRUCK}, {170, 38, true, STATUS_HIT_NONE},
        {160, 41, true, STATUS_HIT_MODE_RANGE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusDisplayHitAt(c.x, c.y, c.choice ? names : nullptr), c.hit)
            << c.x << "," << c.y << " choice " << c.choice;
}

TEST(StatusFace, AFlipTurnsHalfwaySwitchesAndComesBackUpright) {
    constexpr float kFrame = 1.0f / 60.0f;
    PANEL_FLIP flip;
    bool switched = false;
    // Already in the wanted state: nothing moves.
    EXPECT_EQ(flip.Update(kFrame, &switched), 0.0f);
    EXPECT_FALSE(switched);
    flip.m_Wanted = false;
    int switchFrame = -1, uprightFrame = -1;
    float angle = 0;
    for (int frame = 1; frame <= 30; ++frame) {
        angle = flip.Update(kFrame, &switched);
        if (switched) switchFrame = frame;
        if (switchFrame > 0 && uprightFrame < 0 && angle == 0.0f) uprightFrame = frame;
        if (frame == 6) {
            EXPECT_NEAR(angle, 3.14159265f / 2, 1e-3f);
        }
    }
    EXPECT_EQ(switchFrame, 12);   // 0.2 s
    EXPECT_EQ(uprightFrame, 24);  // 0.4 s
    EXPECT_FALSE(flip.m_State);
    EXPECT_EQ(angle, 0.0f);
}

TEST(LocalisedText, PatternsAreFilledInOrderWithoutPrintf) {
    const std::wstring args[2] = {L"7", L"5"};
    EXPECT_EQ(FillTextPattern(L"Time %d:%02d", args, 2), L"Time 7:05");
    EXPECT_EQ(FillTextPattern(L"%s and %s", args, 2), L"7 and 5");
    // Stray places read nothing past the arguments; unknown ones stay as written.
    EXPECT_EQ(FillTextPattern(L"%s %s %s %n %x %%", args, 2), L"7 5  %n %x %");
    EXPECT_EQ(FillTextPattern(nullptr, args, 2), L"");
    EXPECT_EQ(FillTextPattern(L"50%", args, 0), L"50%");
}

}  // namespace
