// Localised formats come from data files: whatever a translation writes, only
// the arguments given are used, each by its own type, and a bad format is logged.
#include "engine/safe_format.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/stderr_capture.h"

namespace {

using gravik::FormatLocalised;

struct Case {
    const wchar_t* format;
    std::wstring expected;
    bool ok;
};

TEST(SafeFormat, HostileFormatsUseOnlyTheGivenArguments) {
    // Arguments as the controls page passes them: a key name, an action name, a port number.
    const Case cases[] = {
        {L"Key %s is used by %s.", L"Key F1 is used by Winch.", true},
        {L"%2$s uses %1$s", L"Winch uses F1", true},
        {L"Gamepad %d", L"Gamepad F1", false},  // %d where a text is given: the text as it is
        {L"%s %s %s", L"F1 Winch 3", false},  // %s for the number: its digits, logged
        {L"%s %s %s %s %s", L"F1 Winch 3 %s %s", false},  // more conversions than arguments
        {L"%n%s", L"%nF1", false},                        // %n is never carried out
        {L"%9$s", L"%9$s", false},
        {L"%*d|%.*s", L"%*d|%.*s", false},
        {L"%99999999s", L"%99999999s", false},
        {L"100%% %q", L"100% %q", false},
        {L"%-6s|%6.2s|", L"F1    |    Wi|", true},
        {L"%ls and %S", L"F1 and Winch", true},
        {L"end %", L"end %", false},
        {L"", L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << testing::PrintToString(std::wstring(c.format)));
        qmtest::LogCapture log;
        bool ok = !c.ok;
        EXPECT_EQ(FormatLocalised(c.format, {L"F1", "Winch", 3}, "ui_key", &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "System| Bad format in string 'ui_key'"), c.ok ? 0 : 1);
    }
}

TEST(SafeFormat, NumbersKeepTheirFlagsAndKinds) {
    const Case cases[] = {
        {L"%d|%5d|%-4d|%03d|%x|%+d", L"7|    7|7   |007|7|+7", true},
        {L"%.2f|%g", L"2.50|2.5", true},
        {L"%f", L"7.000000", true},  // an integer for a number conversion is exact
        {L"%c%c", L"A\uFFFD", true},
        {L"%lld %hhd", L"7 7", true},
    };
    EXPECT_EQ(FormatLocalised(cases[0].format, {7, 7, 7, 7, 7, 7}), cases[0].expected);
    EXPECT_EQ(FormatLocalised(cases[1].format, {2.5, 2.5}), cases[1].expected);
    EXPECT_EQ(FormatLocalised(cases[2].format, {7}), cases[2].expected);
    EXPECT_EQ(FormatLocalised(cases[3].format, {65, 0xD800}), cases[3].expected);
    EXPECT_EQ(FormatLocalised(cases[4].format, {7, 7}), cases[4].expected);
    // A number conversion given a text writes the text; a null format is empty.
    qmtest::LogCapture log;
    bool ok = true;
    EXPECT_EQ(FormatLocalised(L"%.3f m", {L"far"}, "ui_distance", &ok), L"far m");
    EXPECT_FALSE(ok);
    EXPECT_EQ(FormatLocalised(nullptr, {1}), L"");
    // Large numbers stay whole.
    EXPECT_EQ(FormatLocalised(L"%d %u", {9223372036854775807LL, 4294967295u}), L"9223372036854775807 4294967295");
    EXPECT_EQ(FormatLocalised(L"%256.256f", {1e308}).size(), 566u);
}

}  // namespace
