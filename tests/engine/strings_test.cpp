#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/strings.h"
#include "platform/math/math.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

TEST(Strings, FloatTextUsesAdaptivePrecision) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {1.25f, "1.25"}, {1.5f, "1.5"},   {2.0f, "2"},    {1.05f, "1.05"}, {0.05f, "0.05"}, {10.5f, "10.5"},
        {-3.0f, "-3"},   {0.7f, "0.7"},   {0.1f, "0.1"},  {-0.25f, "-0.25"}, {0.0f, "0"},   {100.0f, "100"},
        {3.4028235e38f, "340282346638528859811704183484516925440"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToString(c.value), c.text) << c.value;
    EXPECT_STREQ(GetFloatFormat(0.05f), "%.2f");
    EXPECT_STREQ(GetFloatFormat(10.5f), "%.1f");
    EXPECT_STREQ(GetFloatFormat(-3.0f), "%.0f");
    EXPECT_EQ(Vec3ToString(pm::Vec3(0.5f, 1.0f, 2.25f)), "(0.5; 1; 2.25)");
}

TEST(Strings, TokenizeKeepsTrimmedRunsBetweenDelimiters) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a, ,b", ",", {"a", "", "b"}},
        {",,a,,b,", ",", {"a", "b"}},
        {" A / B /c ", "/", {"A", "B", "c"}},
        {"", ",", {}},
        {"x;y,z", ",;", {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list = {"stale"};
        TokenizeString(list, c.text, c.delimiters);
        EXPECT_EQ(list, c.tokens) << c.text;
        EXPECT_EQ(SplitString(c.text, c.delimiters), c.tokens) << c.text;
    }
}

TEST(Strings, TrimRemoveAndSlashes) {
    std::string s = "\t\r\n  keep  me \n";
    TrimString(s);
    EXPECT_EQ(s, "keep  me");
    std::string blank = " \t ";
    TrimString(blank);
    EXPECT_EQ(blank, "");

    char text[] = "a-b--c-";
    RemoveChar(text, '-');
    EXPECT_STREQ(text, "abc");

    char path[] = "Media\\classes\\trucks\\a.xml";
    EXPECT_EQ(ConvertSlashes(path), 26u);
    EXPECT_STREQ(path, "Media/classes/trucks/a.xml");
}

TEST(Strings, BoolsAndIntegers) {
    bool flag = false;
    EXPECT_TRUE(StringToBool("TrUe", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(StringToBool("FALSE", flag));
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_FALSE(StringToBool("yes", flag));
    EXPECT_FALSE(StringToBool(nullptr, flag));
    EXPECT_FALSE(StringToBool("true ", flag));
    EXPECT_TRUE(flag);
    EXPECT_STREQ(BoolToString(true), "true");
    EXPECT_STREQ(BoolToString(false), "false");
    EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
}

TEST(Strings, FormattingIsNotCutShort) {
    // Linux paths can be far longer than the old 1,024-character buffers.
    std::string longName(5000, 'p');
    std::string path = FormatString("%s/%s.xml", "templates", longName.c_str());
    EXPECT_EQ(path.size(), 10 + 5000 + 4u);
    EXPECT_EQ(path.substr(path.size() - 6), "pp.xml");
    std::wstring wide = FormatWString(L"%ls-%d", std::wstring(3000, L'\x00e9').c_str(), 7);
    EXPECT_EQ(wide.size(), 3002u);
    EXPECT_EQ(wide.back(), L'7');
}

TEST(Strings, NarrowTextIsUtf8) {
    const std::string narrow = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x9A\x9A";  // Grüß € 🚚
    const std::wstring wide = L"Gr\x00FC\x00DF \x20AC \U0001F69A";
    EXPECT_EQ(StringToWString(narrow), wide);
    EXPECT_EQ(CharToWString(narrow.c_str()), wide);
    EXPECT_EQ(WCharToString(wide.c_str()), narrow);
    EXPECT_EQ(CharToWString(nullptr), L"");
    EXPECT_EQ(WCharToString(nullptr), "");
    // Broken sequences do not swallow the text after them.
    EXPECT_EQ(StringToWString("a\xC3" "b\xFF" "c\xE2\x82"), L"a\xFFFD" L"b\xFFFD" L"c\xFFFD");
    EXPECT_EQ(StringToWString("\xC0\xAF"), L"\xFFFD");  // overlong "/"
    const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800), L'y', 0};
    EXPECT_EQ(WCharToString(lone), "x?y");
}

TEST(Strings, ColorTexts) {
    const pm::Color kept(0.1f, 0.2f, 0.3f, 0.4f);
    struct Case {
        const char* text;
        bool parsed;
        pm::Color color;
    } cases[] = {
        {"(255; 0; 0)", true, {1, 0, 0, 1}},
        {"(255; 255; 255) x 2", true, {2, 2, 2, 1}},
        {"  (51; 102; 0; 51)", true, {0.2f, 0.4f, 0, 0.2f}},
        {"(510; 0; 0; 255)", true, {2, 0, 0, 1}},  // no clamping
        {"g(128; 128; 128)", true, {0.2195f, 0.2195f, 0.2195f, 1}},
        {"g(255; 255; 255; 128)x0.5", true, {0.5f, 0.5f, 0.5f, 128 / 255.0f}},
        {"(255; 0)", false, kept},
        {"red", false, kept},
        {"", false, kept},
    };
    for (const Case& c : cases) {
        pm::Color color = kept;
        EXPECT_EQ(StringToColor(c.text, color), c.parsed) << c.text;
        EXPECT_NEAR(color.r, c.color.r, 1e-3f) << c.text;
        EXPECT_NEAR(color.g, c.color.g, 1e-3f) << c.text;
        EXPECT_NEAR(color.b, c.color.b, 1e-3f) << c.text;
        EXPECT_NEAR(color.a, c.color.a, 1e-3f) << c.text;
    }
}

// Every colour of the data reads through here: a hostile one must never reach a
// shader, and the line says what was read.
TEST(Strings, HostileColorTextsKeepTheDefaultInOneLine) {
    const pm::Color kept(0.1f, 0.2f, 0.3f, 0.4f);
    const std::string longText = "(255; 0; 0) " + std::string(100, 'z');
    struct Case {
        std::string text;
        bool parsed;
        pm::Color color;
    } cases[] = {
        {"(255; 128; 51) x 1.5", true, {1.5f, 0.7529f, 0.3f, 1}},
        {"g(255; 255; 255)  x 64  ", true, {64, 64, 64, 1}},  // a lamp's brightest
        {"( 255 ;0;0 )", true, {1, 0, 0, 1}},
        {"(0; 0; 0; 0) x 0", true, {0, 0, 0, 0}},
        {"nan", false, kept},
        {"(nan; 0; 0)", false, kept},
        {"(255; 255; 255) x nan", false, kept},
        {"(255; 255; 255) x inf", false, kept},
        {"(255; 255; 255) x 1e30", false, kept},
        {"(255; 255; 255) x 65", false, kept},
        {"(255; 255; 255) x -1", false, kept},
        {"(255; 255; 255) x", false, kept},
        {"(99999999999; 0; 0)", false, kept},
        {"(-1; 0; 0)", false, kept},
        {"(0; 0; 16321)", false, kept},
        {"(16320; 0; 0) x 2", false, kept},  // each within bounds, the product not
        {"(255; 0; 0", false, kept},
        {"(255; 0; 0; 255; 9)", false, kept},
        {"(255; 0; 0) junk", false, kept},
        {"(255; 0; 0) x 2 junk", false, kept},
        {"(255.5; 0; 0)", false, kept},
        {longText, false, kept},
    };
    for (const Case& c : cases) {
        pm::Color color = kept;
        qmtest::LogCapture log;
        EXPECT_EQ(StringToColor(c.text.c_str(), color), c.parsed) << c.text;
        EXPECT_NEAR(color.r, c.color.r, 1e-3f) << c.text;
        EXPECT_NEAR(color.g, c.color.g, 1e-3f) << c.text;
        EXPECT_NEAR(color.b, c.color.b, 1e-3f) << c.text;
        EXPECT_NEAR(color.a, c.color.a, 1e-3f) << c.text;
        const std::string line = c.parsed ? "" :
            "System| Incorrect color '" + c.text.substr(0, 64) + "', keeping the default (gravik::StringToColor)\n";
        EXPECT_EQ(log.Text(), line) << c.text;
    }
    qmtest::LogCapture log;
    pm::Color color = kept;
    EXPECT_FALSE(StringToColor(nullptr, color));  // no text: the default, silently
    EXPECT_EQ(log.Text(), "");
}

TEST(Strings, CurveNames) {
    EXPECT_EQ(StringToParameterFloatCurve("linear"), 0);
    EXPECT_EQ(StringToParameterFloatCurve("kick_in"), 1);
    EXPECT_EQ(StringToParameterFloatCurve("exp_in"), 2);
    EXPECT_EQ(StringToParameterFloatCurve("exp_out"), 3);
    qmtest::LogCapture log;
    EXPECT_EQ(StringToParameterFloatCurve("Linear"), 4);
    EXPECT_EQ(log.Text(),
              "System| Unrecognized curve parameter type Linear (gravik::StringToParameterFloatCurve,1135)\n");
}
