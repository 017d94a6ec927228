/*
 * Checks the XML helpers by parsing small documents, or building them in memory, then comparing
 * what the readers return, what the writers leave in the tree and the exact text each logs. A
 * reader walks a slash path from an element to an attribute, and falls back to the caller's
 * default when the text is missing or damaged. LogCapture collects the lines written during its
 * lifetime, so it must exist before the calls it judges. XML_CLASS_FILE sets the file name that
 * those lines carry while its scope lasts. Damaged values are remembered between calls, so the
 * order of reads within a test decides which line appears.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/xml.h"
#include "platform/math/math.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;
using qmtest::LogCapture;

namespace {

// Callers must keep the returned document in a local: a pugi::xml_node is a bare handle into its
// document and dangles once that is destroyed. A parse error fails the test through EXPECT_TRUE
// but does not stop it, so later checks then run on whatever was parsed.
pugi::xml_document Parse(const char* text) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text));
    return doc;
}

// Raw format adds no indentation or line breaks, so tests can compare a whole subtree with a
// one-line literal. Attribute order shows in the result and is therefore part of what is compared.
std::string Print(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// Bases come out of normalising and cross products in float, so elements are compared within an
// absolute 1e-5 instead of exactly. The row and column are printed with a failure.
void ExpectNear(const pm::Matrix& a, const pm::Matrix& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-5f) << i << "," << j;
}


}  // namespace

TEST(XmlRead, PathsReachAttributesOfFirstChildElements) {
    // Two System elements with opposite values show that a path step takes the first child of that
    // name: Windowed must come back as "true".
    auto doc = Parse(R"x(<Config><System Windowed="true" Name=""/><System Windowed="false"/>
                        <A><B c="deep"/></A></Config>)x");
    pugi::xml_node root = doc.child("Config");
    EXPECT_STREQ(XmlGetAttribute(root, "System/Windowed"), "true");
    // An attribute that is present but empty gives an empty string, while a missing one gives
    // null. Callers can tell the two apart.
    EXPECT_STREQ(XmlGetAttribute(root, "System/Name"), "");
    EXPECT_STREQ(XmlGetAttribute(root, "A/B/c"), "deep");
    EXPECT_EQ(XmlGetAttribute(root, "System/Missing"), nullptr);
    EXPECT_EQ(XmlGetAttribute(root, "Nowhere/Windowed"), nullptr);
    // A path ending in a slash names no attribute, so the result is null even though System
    // exists.
    EXPECT_EQ(XmlGetAttribute(root, "System/"), nullptr);
    EXPECT_EQ(XmlGetAttribute(pugi::xml_node(), "System/Windowed"), nullptr);

    // XmlResolvePath splits the path: "A/B/c" yields the element B and the last segment "c",
    // leaving the attribute lookup to the caller.
    pugi::xml_node element;
    std::string last;
    EXPECT_TRUE(XmlResolvePath(root, "A/B/c", element, last));
    EXPECT_STREQ(element.name(), "B");
    EXPECT_EQ(last, "c");
    EXPECT_FALSE(XmlResolvePath(root, "A/", element, last));
}

TEST(XmlRead, TypedReadersTakeDefaultsAndReportRequiredValues) {
    auto doc = Parse(R"x(<Texture Flag="TRUE" Bad="maybe" Count="42" F="2.5" Word="abc" V2="(1; 2)"
                         V3="(1; 2)" Full="(4;5;6)" Color="(255; 0; 0)" Tint="(255; 0)"/>)x");
    pugi::xml_node t = doc.child("Texture");
    LogCapture log;
    // Upper case "TRUE" counts as true; the default is false here, so the result cannot have come
    // from the fallback.
    EXPECT_TRUE(XmlReadBool(t, "Flag", false, true));
    // A word that is no boolean is treated like a missing required value: the default comes back
    // and the line says "Cant read", without quoting the text.
    EXPECT_TRUE(XmlReadBool(t, "Bad", true, true));
    EXPECT_EQ(XmlReadInt(t, "Count", 0, true), 42);
    EXPECT_EQ(XmlReadInt(t, "Word", 7, true), 7);
    // The same missing attribute is read twice, first as optional and then as required. Both give
    // 3, but just the second adds a line to the log.
    EXPECT_EQ(XmlReadInt(t, "Width", 3, false), 3);
    EXPECT_EQ(XmlReadInt(t, "Width", 3, true), 3);
    EXPECT_FLOAT_EQ(XmlReadFloat(t, "F", 0, true), 2.5f);
    // Word was already reported by the integer read above, so this second failure returns its
    // default of 1.5 silently. Swapping the two reads would change the expected log.
    EXPECT_FLOAT_EQ(XmlReadFloat(t, "Word", 1.5f, true), 1.5f);
    EXPECT_STREQ(XmlReadString(t, "Word", "x", true), "abc");
    EXPECT_STREQ(XmlReadString(t, "Name", "x", true), "x");
    pm::Vec2 v2 = XmlReadVec2(t, "V2", pm::Vec2(9, 9));
    EXPECT_EQ(v2, pm::Vec2(1, 2));
    EXPECT_EQ(XmlReadVec2(t, "None", pm::Vec2(9, 8)), pm::Vec2(9, 8));
    EXPECT_EQ(XmlReadVec3(t, "V3", pm::Vec3(7, 8, 9), true), pm::Vec3(7, 8, 9));  // two of three: damaged
    EXPECT_EQ(XmlReadVec3(t, "Full", pm::Vec3(), true), pm::Vec3(4, 5, 6));
    pm::Color c = XmlReadColor(t, "Color", pm::Color(), true);
    // Colour components are written as 0 to 255 and scaled to 0 to 1, so 255 becomes 1. With three
    // components given, alpha is filled in as 1.
    EXPECT_EQ(c, pm::Color(1, 0, 0, 1));
    // Two components are too few for a colour, so the whole default stands; nothing is merged from
    // the text. The log prints that default back in file units, hence (0; 255; 0; 255) for (0, 1,
    // 0, 1).
    EXPECT_EQ(XmlReadColor(t, "Tint", pm::Color(0, 1, 0, 1), true), pm::Color(0, 1, 0, 1));
    EXPECT_EQ(XmlReadColor(t, "Shade", pm::Color(0, 1, 0, 1), true), pm::Color(0, 1, 0, 1));
    EXPECT_EQ(XmlReadColor(t, "Tint", pm::Color(0, 1, 0, 1), false), pm::Color(0, 1, 0, 1));
    // A number present and not read whole is named once; a missing one is reported when required.
    EXPECT_EQ(log.Text(),
              "XML,| Cant read Bad (Texture,)\n"
              "XML| a data file: Texture Word 'abc' does not read as a whole number, using 7\n"
              "XML,| Cant read Width (Texture,)\n"
              "XML,| Cant read string Name (Texture,)\n"
              "XML| a data file: Texture V3 '(1; 2)' does not read as a vector, using (7; 8; 9)\n"
              "XML| a data file: Texture Tint '(255; 0)' does not read as a colour, using (0; 255; 0; 255)\n"
              "XML,| Cant read Shade (Texture,)\n");
}

// A null handle is a valid argument: readers act as if the attribute were missing. The log then
// has no element name to give, which leaves the brackets as "(,)".
TEST(XmlRead, EmptyHandleGivesDefaults) {
    pugi::xml_node none;
    LogCapture log;
    EXPECT_EQ(XmlReadInt(none, "Width", 5, true), 5);
    EXPECT_EQ(XmlReadVec3(none, "Org", pm::Vec3(1, 2, 3), false), pm::Vec3(1, 2, 3));
    EXPECT_EQ(log.Text(), "XML,| Cant read Width (,)\n");
}

TEST(XmlRead, ColorRgbWarnsAboutAlpha) {
    auto doc = Parse(R"x(<L Opaque="(0; 255; 0)" Half="(0; 0; 255; 128)"/>)x");
    pugi::xml_node l = doc.child("L");
    LogCapture log;
    EXPECT_EQ(XmlReadColorRGB(l, "Opaque", pm::Vec3(), true), pm::Vec3(0, 1, 0));
    // An explicit fourth component is dropped with a warning, here 128. The three-component text
    // above it gives no warning, and neither does the optional missing one below.
    EXPECT_EQ(XmlReadColorRGB(l, "Half", pm::Vec3(), true), pm::Vec3(0, 0, 1));
    EXPECT_EQ(XmlReadColorRGB(l, "Missing", pm::Vec3(0.5f, 0.5f, 0.5f), false), pm::Vec3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(log.Text(), "XML,| color's alpha ignored (L,)\n");
}

TEST(XmlRead, ClampedValues) {
    auto doc = Parse(R"x(<M Low="-2" High="12.5" Mid="0.5" SortingPriority="9"/>)x");
    pugi::xml_node m = doc.child("M");
    LogCapture log;
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "Low", 0, 0, 1), 0);
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "High", 0, 0, 10), 10);
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "Mid", 0, 0, 1), 0.5f);
    // FLT_MIN is the smallest normal positive float, so taken literally it would push -2 up. The
    // pair FLT_MIN, FLT_MAX is instead understood as having no bounds, and -2 passes unchanged.
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "Low", 0, FLT_MIN, FLT_MAX), -2);  // no bounds
    // The default goes through the clamp as well: 3 lies above the maximum 1, so the caller gets 1
    // and a line in the log.
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "Missing", 3, 0, 1), 1);
    // Sorting priority is held to -5..5, so 9 becomes 5 and -7 becomes -5. With no element at all
    // it is 0 and nothing is logged.
    EXPECT_EQ(XmlReadSortingPriority(m), 5);
    auto low = Parse(R"x(<L SortingPriority="-7"/>)x");
    EXPECT_EQ(XmlReadSortingPriority(low.child("L")), -5);
    EXPECT_EQ(XmlReadSortingPriority(pugi::xml_node()), 0);
    EXPECT_EQ(log.Text(),
              "XML| a data file: M Low '-2' is below the minimum 0, using 0\n"
              "XML| a data file: M High '12.5' is above the maximum 10, using 10\n"
              "XML| a data file: M Missing '3' is above the maximum 1, using 1\n"
              "XML| a data file: M SortingPriority '9' is above the maximum 5, using 5\n"
              "XML| a data file: L SortingPriority '-7' is below the minimum -5, using -5\n");
}

TEST(XmlRead, ClampedValuesThatAreNotANumberTakeTheDefault) {
    auto doc = Parse(R"x(<M Nan="nan" Minus="-nan" Inf="inf"/>)x");
    pugi::xml_node m = doc.child("M");
    LogCapture log;
    // No bound holds "nan": it takes the default; an infinity is clamped as any large number.
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "Nan", 0.25f, 0, 1), 0.25f);
    // Even without bounds a NaN is refused, so a caller of the clamped reader can rely on not
    // receiving one from the file.
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "Minus", 0.25f, FLT_MIN, FLT_MAX), 0.25f);
    EXPECT_FLOAT_EQ(XmlReadFloatClamped(m, "Inf", 0.25f, 0, 1), 1);
    EXPECT_EQ(log.Text(),
              "XML| a data file: M Nan 'nan' is not a number, using 0.25\n"
              "XML| a data file: M Minus '-nan' is not a number, using 0.25\n"
              "XML| a data file: M Inf 'inf' is above the maximum 1, using 1\n");
}

// Hostile numbers of a class file, for each kind of field: each is refused in
// one line naming the file, the element, the attribute and the text, and the
// field takes its default; a good one and a missing one say nothing.
TEST(XmlRead, ClassNumbersOutsideTheirRangeTakeTheDefaultInOneLine) {
    // Each row gives a text, its allowed range and whether it should pass. Both ends are
    // inclusive: 0 and 1e6 pass in 0..1e6, while 1000001 fails. A float holds whole numbers
    // exactly up to 16777216, so that last value does not round down onto the limit.
    struct Case {
        const char* text;
        float minimum, maximum;
        bool good;
    } cases[] = {
        {"2000", 0, 1e6f, true},     {"0", 0, 1e6f, true},       {"nan", 0, 1e6f, false},
        {"-nan", -1e6f, 1e6f, false}, {"inf", 0, 1e6f, false},   {"-inf", -1e6f, 1e6f, false},
        {"1e30", 0, 1e6f, false},    {"-1e30", -1e6f, 1e6f, false}, {"-5", 0, 1e6f, false},
        {"heavy", 0, 1e6f, false},   {"1e6", 0, 1e6f, true},     {"1000001", 0, 1e6f, false},
    };
    XML_CLASS_FILE file("classes/trucks/scout.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pugi::xml_document doc;
        pugi::xml_node body = doc.append_child("Body");
        body.append_attribute("Mass").set_value(c.text);
        // No row expects -1, so finding it afterwards would mean the reader had left its output
        // unwritten.
        float value = -1;
        LogCapture log;
        EXPECT_EQ(XmlReadClassFloat(body, "Mass", 7, c.minimum, c.maximum, value), c.good);
        if (c.good) {
            EXPECT_EQ(value, std::stof(c.text));
            EXPECT_TRUE(log.Lines().empty());
            continue;
        }
        EXPECT_EQ(value, 7);
        // This has to be an ASSERT: the checks below index the first line, which would be out of
        // range if nothing had been logged.
        ASSERT_EQ(log.Lines().size(), 1u);
        const std::string line = std::string("Class| classes/trucks/scout.xml: Body Mass '") + c.text + "' ";
        // rfind with position 0 tests for a prefix. The wording after the quoted text depends on
        // how the value failed, so just the start of the line and its "using 7" ending are
        // checked.
        EXPECT_EQ(log.Lines()[0].rfind(line, 0), 0u) << log.Lines()[0];
        EXPECT_NE(log.Lines()[0].find("using 7"), std::string::npos) << log.Lines()[0];
    }

    auto doc = Parse(R"x(<Wheel Mass="60"><Suspension Hardpoint="(nan; 0; 1)" Strength="1e30"/></Wheel>)x");
    pugi::xml_node wheel = doc.child("Wheel");
    LogCapture log;
    float value = 0;
    // Missing: the default, reported only when required.
    EXPECT_TRUE(XmlReadClassFloat(wheel, "Width", 0.3f, 0, 100, value));
    EXPECT_EQ(value, 0.3f);
    // A missing value is not a refusal: the call still returns true when the value is required,
    // and the last flag merely adds the "Cant read" line.
    EXPECT_TRUE(XmlReadClassFloat(wheel, "Radius", 0, 0, 100, value, true));
    // A refused part says so.
    EXPECT_FALSE(XmlReadClassFloat(wheel, "Suspension/Strength", 0, 0, 1e4f, value, true, true));
    pm::Vec3 v;
    // With the final flag set, the line ends in "refused" instead of naming the value used, and
    // false tells the caller to act on it. The output still receives the default, so it can be
    // read either way.
    EXPECT_FALSE(XmlReadClassVec3(wheel, "Suspension/Hardpoint", {1, 2, 3}, 100, v, true, true));
    EXPECT_EQ(v, pm::Vec3(1, 2, 3));
    EXPECT_EQ(XmlClassVec3(wheel, "Missing", {1, 2, 3}, 100), pm::Vec3(1, 2, 3));
    {
        // The inner scope takes over the file name for its block, so the Mass line names
        // scout_winch.xml. Mass is 60 against a maximum of 50 and comes back as the default 1, not
        // as 50: class readers refuse where the clamped ones trim.
        XML_CLASS_FILE inner("classes/addons/scout_winch.xml");
        EXPECT_EQ(XmlClassFloat(wheel, "Mass", 1, 0, 50), 1.0f);
    }
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "XML,| Cant read Radius (Wheel,)",
                               "Class| classes/trucks/scout.xml: Wheel Suspension/Strength '1e30' is not a number in "
                               "0..10000, refused",
                               "Class| classes/trucks/scout.xml: Wheel Suspension/Hardpoint '(nan; 0; 1)' is not a "
                               "vector within 100, refused",
                               "Class| classes/addons/scout_winch.xml: Wheel Mass '60' is not a number in 0..50, "
                               "using 1",
                           }));
}

// What each reader takes of a text: a number read whole, blanks around it
// harmless; anything after it, hexadecimal or nothing at all is damaged, the
// default standing in with one line naming the file, element, attribute and text.
TEST(XmlRead, NumbersAreReadWholeOrNotAtAll) {
    constexpr float kNan = NAN;
    // The value 9 doubles as the default and as the mark for "does not read", so no text in the
    // table may itself read as 9. "99999999999" is beyond int yet fine as a float, where it rounds
    // to the same value as 1e11. The lowest int is spelled as a subtraction because 2147483648
    // does not fit an int literal.
    struct Case {
        const char* text;
        float asFloat;  // 9 (the default) with a line when it does not read
        int asInt;      // 9 likewise
    } cases[] = {
        {"1.5", 1.5f, 9},        {" 1.5 ", 1.5f, 9},     {"1.5abc", 9, 9},        {" 7e2xyz", 9, 9},
        {"7e2", 700, 9},         {"", 9, 9},             {"  ", 9, 9},            {"nan", kNan, 9},
        {"inf", INFINITY, 9},    {"1e30", 1e30f, 9},     {"0x10", 9, 9},          {"0x1p3", 9, 9},
        {"42", 42, 42},          {"\t-7\n", -7, -7},     {"+3", 3, 3},            {"1 2", 9, 9},
        {"99999999999", 1e11f, 9}, {"-2147483648", -2147483648.0f, -2147483647 - 1},
    };
    XML_CLASS_FILE file("levels/morvaska/level.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        pugi::xml_document doc;
        pugi::xml_node body = doc.append_child("Body");
        // Setting the text directly keeps tabs and line breaks as given. Going through the parser
        // would turn them into spaces with its default options, and "\t-7\n" would no longer test
        // them.
        body.append_attribute("F").set_value(c.text);
        body.append_attribute("I").set_value(c.text);
        LogCapture log;
        const float f = XmlReadFloat(body, "F", 9, false);
        // NaN compares unequal to itself, so this row needs isnan. The plain reader lets NaN and
        // infinity through; the clamped and class readers are the ones that stop NaN.
        if (std::isnan(c.asFloat)) EXPECT_TRUE(std::isnan(f)) << f;
        else EXPECT_EQ(f, c.asFloat);
        EXPECT_EQ(XmlReadInt(body, "I", 9, false), c.asInt);
        std::vector<std::string> lines;
        const std::string head = std::string("XML| levels/morvaska/level.xml: Body ");
        // Expected lines are pushed in the order of the two reads, F before I. A NaN row adds no
        // float line because NaN == 9 is false, matching a reader that accepts it.
        if (c.asFloat == 9) lines.push_back(head + "F '" + c.text + "' does not read as a number, using 9");
        if (c.asInt == 9) lines.push_back(head + "I '" + c.text + "' does not read as a whole number, using 9");
        EXPECT_EQ(log.Lines(), lines);

        // The checked class reader takes what reads whole and lies in range.
        LogCapture classLog;
        float checked = -1;
        // Works out from the table what the class reader should accept: finite, not the failure
        // mark, and within 0..1e6. "1e30" and "-7" therefore read whole as floats but are refused
        // here, giving 7 and one line.
        const bool inRange = std::isfinite(c.asFloat) && c.asFloat != 9 && c.asFloat >= 0 && c.asFloat <= 1e6f;
        EXPECT_EQ(XmlReadClassFloat(body, "F", 7, 0, 1e6f, checked), inRange);
        EXPECT_EQ(checked, inRange ? c.asFloat : 7);
        EXPECT_EQ(classLog.Lines().size(), inRange ? 0u : 1u);
    }

    // The well-formed rows spell the same vector, 1, 2, 3, with different blanks, so a single flag
    // is enough to choose the expected result.
    struct VectorCase {
        const char* text;
        bool whole;
    } vectors[] = {
        {"(1; 2; 3)", true},  {" ( 1 ;2;\t3 ) ", true}, {"(1;2;3)", true},       {"(1.5abc; 2; 3)", false},
        {"(1; 2)", false},    {"(1; 2; 3; 4)", false},   {"(1; 2; 3)x", false},   {"1; 2; 3", false},
        {"(1; 2; 3", false},  {"(0x1; 2; 3)", false},    {"", false},
    };
    for (const VectorCase& c : vectors) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        pugi::xml_document doc;
        pugi::xml_node model = doc.append_child("Model");
        model.append_attribute("Org").set_value(c.text);
        LogCapture log;
        EXPECT_EQ(XmlReadVec3(model, "Org", pm::Vec3(7, 8, 9), false), c.whole ? pm::Vec3(1, 2, 3) : pm::Vec3(7, 8, 9));
        pm::Matrix m;
        EXPECT_EQ(XmlReadMatrix(model, pm::Matrix::Identity(), m, false), c.whole);
        // The fourth row of the matrix holds the origin, so _41 is x of Org: 1 when it was read, 0
        // when the damaged text left the origin at zero.
        EXPECT_EQ(m._41, c.whole ? 1.0f : 0.0f);
        pm::Vec3 checked;
        EXPECT_EQ(XmlReadClassVec3(model, "Org", pm::Vec3(7, 8, 9), 100, checked), c.whole);
        // The plain readers share one line for the attribute; the class reader gives its own.
        EXPECT_EQ(log.Lines().size(), c.whole ? 0u : 2u);
        if (!c.whole) {
            ASSERT_FALSE(log.Lines().empty());
            // The vector reader ran first, so its default (7; 8; 9) is the one quoted. The matrix
            // reader met the same damaged Org afterwards and added nothing.
            EXPECT_EQ(log.Lines()[0], std::string("XML| levels/morvaska/level.xml: Model Org '") + c.text +
                                          "' does not read as a vector, using (7; 8; 9)");
        }
    }
}

// A class built again and again reads its bad number each time: the line is
// given once per file, element and attribute, and the memory of them is bounded.
TEST(XmlRead, ABadNumberIsReportedOncePerFileElementAndAttribute) {
    auto doc = Parse(R"x(<Plant Mass="nan" Height="1.5abc" Width="2"/>)x");
    pugi::xml_node plant = doc.child("Plant");
    LogCapture log;
    // The scope is reopened on each pass, as repeated builds of a class would do. After 149 rounds
    // Mass and Height have one line each, so what was reported outlives the scope that named the
    // file.
    for (int build = 0; build < 149; ++build) {
        XML_CLASS_FILE file("classes/plants/pine.xml");
        EXPECT_EQ(XmlClassFloat(plant, "Mass", 1, 0, 100), 1.0f);
        EXPECT_EQ(XmlClassFloat(plant, "Height", 1, 0, 100), 1.0f);
        EXPECT_EQ(XmlClassFloat(plant, "Width", 1, 0, 100), 2.0f);
    }
    {
        // The same element and attribute under another file name counts as a new fault and is
        // reported once more.
        XML_CLASS_FILE other("classes/plants/birch.xml");
        XmlClassFloat(plant, "Mass", 1, 0, 100);
    }
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Class| classes/plants/pine.xml: Plant Mass 'nan' is not a number in 0..100, using 1",
                               "Class| classes/plants/pine.xml: Plant Height '1.5abc' does not read as a number in "
                               "0..100, using 1",
                               "Class| classes/plants/birch.xml: Plant Mass 'nan' is not a number in 0..100, using 1",
                           }));

    // A file of thousands of bad attributes: a bounded memory, then one line for the rest.
    // The log writes the first lines of the place and counts the others.
    pugi::xml_document many;
    pugi::xml_node element = many.append_child("Plant");
    // No file scope is open by now, so the lines name "a data file". Distinct names A0 to A4999
    // make 5000 separate faults, 904 more than the 4096 that are remembered.
    for (int i = 0; i < 5000; ++i) element.append_attribute(("A" + std::to_string(i)).c_str()).set_value("x");
    LogCapture flood;
    // The second pass must add nothing, neither for the remembered attributes nor for those past
    // the limit, whose single closing line has already been given.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 5000; ++i) XmlReadFloat(element, ("A" + std::to_string(i)).c_str(), 0, false);
    const std::vector<std::string> lines = flood.Lines();
    // The total is the lines written directly, three summaries of held-back lines and the closing
    // line. ASSERT guards the fixed indexes below.
    ASSERT_EQ(lines.size(), size_t(gravik::kLogPlaceLines) + 4);
    auto said = [](int attribute) {
        return "XML| a data file: Plant A" + std::to_string(attribute) + " 'x' does not read as a number, using 0";
    };
    EXPECT_EQ(lines[gravik::kLogPlaceLines - 1], said(gravik::kLogPlaceLines - 1));
    // Counting from zero, the first attribute held back is number kLogPlaceLines, so
    // kLogPlaceLines + 999 is the thousandth. The summary says 900 because the earlier ones had
    // already accounted for 100.
    EXPECT_EQ(lines[gravik::kLogPlaceLines + 2],
              "Info,Log| 900 more lines from where this one came were not written so far: " +
                  said(gravik::kLogPlaceLines + 999));
    EXPECT_EQ(lines.back(), "XML| More than 4096 damaged values this session, the rest not reported");
}

// What a file the game writes holds is finite: a value that is not keeps the
// attribute as it was (the last good value) or out, logged.
TEST(XmlWrite, NumbersThatAreNotFiniteAreNeverWritten) {
    auto doc = Parse(R"x(<Default DayTime="14"><P Org="(1; 2; 3)"/></Default>)x");
    pugi::xml_node root = doc.child("Default");
    pm::Matrix bad = pm::MatrixTranslation(NAN, 0, 0);
    // A second bad element, in the basis this time, must not produce a second line: the matrix is
    // refused as a whole.
    bad._22 = INFINITY;
    LogCapture log;
    EXPECT_FALSE(XmlWriteFloat(root, "DayTime", NAN));
    EXPECT_FALSE(XmlWriteFloat(root, "DayDuration", -INFINITY));
    EXPECT_FALSE(XmlWriteVec3(root, "CameraEye", pm::Vec3(0, INFINITY, 0), true));
    EXPECT_FALSE(XmlWriteMatrix(root.child("P"), bad, true));
    EXPECT_FALSE(XmlWriteMatrix(root.child("P"), pm::MatrixTranslation(0, -NAN, 0), false));
    // DayTime keeps 14, and DayDuration and CameraEye are not created. Org surviving shows that a
    // matrix is checked before its attributes are touched; otherwise a refused write could leave a
    // placement half replaced.
    EXPECT_EQ(Print(root), R"x(<Default DayTime="14"><P Org="(1; 2; 3)"/></Default>)x");
    EXPECT_EQ(log.Lines().size(), 5u);
    EXPECT_TRUE(qmtest::HasLine(log.Lines(), "XML,| Not writing DayTime: value nan is not finite (Default,)"));
    EXPECT_TRUE(qmtest::HasLine(log.Lines(), "XML,| Not writing matrix: value "));
}

TEST(XmlRead, NodeLists) {
    auto doc = Parse(R"x(<R><G><Rect n="1"/><X/><Rect n="2"/></G></R>)x");
    // Three empty handles are put in beforehand to show that XmlGetNodes replaces the contents
    // instead of appending. Matches come in document order, skipping the X between them, and a
    // search without matches empties the list and returns false.
    std::vector<pugi::xml_node> list(3);
    EXPECT_TRUE(XmlGetNodes(list, doc.child("R"), "G/Rect"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[1].attribute("n").value(), "2");
    EXPECT_FALSE(XmlGetNodes(list, doc.child("R"), "G/None"));
    EXPECT_TRUE(list.empty());
    EXPECT_STREQ(XmlGetNode(doc.child("R"), "G/Rect").attribute("n").value(), "1");
    EXPECT_TRUE(XmlGetNode(doc.child("R"), "H/Rect").empty());
}

// A part's placement in a class file: each bad field reads as if it were
// missing, in one line naming the file; the good ones read as they always have.
TEST(XmlMatrix, ClassPlacementsTakeTheDefaultOfEachBadField) {
    const char* good = R"x(Up="(0; 1; 0)" Dir="(1; 0; 0)" Org="(1; 2; 3)" Scale="2")x";
    // Each row overwrites one field of the well-formed placement. The expected text shows the
    // limits: Org within the offset passed in, Up and Dir within 1000, and Scale within 100
    // whether it is one number or one per axis.
    struct Case {
        const char* field;
        const char* text;
        const char* line;  // null: read as it stands
    } cases[] = {
        {"Org", "(4; 5; 6)", nullptr},
        {"Scale", "(1; 2; 3)", nullptr},
        {"Org", "(nan; 0; 0)", "Org '(nan; 0; 0)' is not a vector within 100, using (0; 0; 0)"},
        {"Org", "(0; 1e30; 0)", "Org '(0; 1e30; 0)' is not a vector within 100, using (0; 0; 0)"},
        {"Dir", "(inf; 0; 0)", "Dir '(inf; 0; 0)' is not a vector within 1000, using (0; 0; 1)"},
        {"Up", "(0; -inf; 0)", "Up '(0; -inf; 0)' is not a vector within 1000, using (0; 1; 0)"},
        {"Scale", "nan", "Scale 'nan' is not a number in -100..100, using 1"},
        {"Scale", "(1; 1e30; 1)", "Scale '(1; 1e30; 1)' is not a vector within 100, using (1; 1; 1)"},
    };
    XML_CLASS_FILE file("classes/addons/scout_winch.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text);
        auto doc = Parse((std::string("<Model ") + good + "/>").c_str());
        pugi::xml_node model = doc.child("Model");
        model.attribute(c.field).set_value(c.text);
        pm::Matrix read, expected;
        LogCapture log;
        // The result is true just when no field was refused. The matrix is filled in either case,
        // with the good fields kept beside the defaults of the bad one.
        EXPECT_EQ(XmlReadClassMatrix(model, kMaxClassOffset, read), c.line == nullptr);
        if (c.line) {
            EXPECT_EQ(log.Lines(),
                      std::vector<std::string>{std::string("Class| classes/addons/scout_winch.xml: Model ") + c.line});
            // Removing the bad field turns the element into the one it should have been read as,
            // and the plain reader then supplies the expected matrix. This must come after the
            // class read, which needs the bad text in place.
            model.remove_attribute(c.field);
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
        XmlReadMatrix(model, pm::MatrixIdentity(), expected, false);
        // Compared exactly, not within a tolerance, so both readers have to build the matrix with
        // the same arithmetic.
        EXPECT_EQ(read, expected);
    }
}

TEST(XmlMatrix, ReadsBasisOriginAndScale) {
    // pugixml accepts several top-level elements, so one document can hold the three cases side by
    // side.
    auto doc = Parse(R"x(<M/><T Org="(1; 2; 3)" Dir="(1; 0; 0)" Scale="2"/><S Scale="(1; 2; 3)"/>)x");
    pm::Matrix out;
    EXPECT_TRUE(XmlReadMatrix(doc.child("M"), pm::Matrix(), out, false));
    ExpectNear(out, pm::Matrix::Identity());

    // Looking along +x with y up: x axis becomes -z, z axis +x.
    EXPECT_TRUE(XmlReadMatrix(doc.child("T"), pm::Matrix(), out, true));
    // Rows are the x, y and z axes and then the origin. With z = (1, 0, 0) and y = (0, 1, 0), y
    // cross z gives x = (0, 0, -1). Scale 2 doubles the three axes but leaves the origin at (1, 2,
    // 3).
    ExpectNear(out, pm::Matrix(0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 2, 3, 1));

    EXPECT_TRUE(XmlReadMatrix(doc.child("S"), pm::Matrix(), out, false));
    ExpectNear(out, pm::MatrixScaling(1, 2, 3));

    LogCapture log;
    pm::Matrix def = pm::MatrixTranslation(4, 5, 6);
    // Without an element the caller's matrix is returned whole and the result is false. An element
    // that merely lacks Org still counts as read: the next call returns true although its required
    // Org is logged as missing.
    EXPECT_FALSE(XmlReadMatrix(pugi::xml_node(), def, out, true));
    ExpectNear(out, def);
    EXPECT_TRUE(XmlReadMatrix(doc.child("M"), def, out, true));
    EXPECT_EQ(log.Text(), "XML,| Cant read matrix  (,)\nXML,| Cant read Org (M,)\n");
}

// A part pointing straight up or down keeps a whole basis: pitched a quarter
// turn, its up axis lies along -z or +z.
TEST(XmlMatrix, DirAlongUpStillGivesABasis) {
    auto doc = Parse(R"x(<U Dir="(0; 2; 0)"/><D Dir="(0; -1; 0)" Org="(1; 0; 0)"/><X Up="(1; 0; 0)" Dir="(1; 0; 0)"/>)x");
    pm::Matrix out;
    EXPECT_TRUE(XmlReadMatrix(doc.child("U"), pm::Matrix(), out, false));
    // Dir (0; 2; 0) is normalised to (0, 1, 0), which is also the default up, so their cross
    // product would be zero. Taking (0, 0, -1) as y instead gives x = (1, 0, 0) and a full basis.
    ExpectNear(out, pm::Matrix(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1));
    EXPECT_TRUE(XmlReadMatrix(doc.child("D"), pm::Matrix(), out, false));
    ExpectNear(out, pm::Matrix(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 1));
    // Any other up axis along Dir falls back to world up.
    EXPECT_TRUE(XmlReadMatrix(doc.child("X"), pm::Matrix(), out, false));
    ExpectNear(out, pm::Matrix(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1));
}

TEST(XmlMatrix, WritesOnlyWhatDiffersFromIdentity) {
    pugi::xml_document doc;
    pugi::xml_node m = doc.append_child("M");
    // Up and Scale are planted as leftovers. Writing identity must remove them, or the old values
    // would be read back with the new origin; Org is written even when it is zero.
    m.append_attribute("Up").set_value("(1; 0; 0)");
    m.append_attribute("Scale").set_value("3");
    EXPECT_TRUE(XmlWriteMatrix(m, pm::Matrix::Identity()));
    EXPECT_EQ(Print(m), R"x(<M Org="(0; 0; 0)"/>)x");

    // Scaling comes first in the product, so the translation stays unscaled. Equal scales on the
    // three axes are written as a single number.
    EXPECT_TRUE(XmlWriteMatrix(m, pm::MatrixScaling(2, 2, 2) * pm::MatrixTranslation(1, 0.5f, -2.25f)));
    EXPECT_EQ(Print(m), R"x(<M Org="(1; 0.5; -2.25)" Scale="2"/>)x");

    // Scaled (1, 2, 3) and turned a quarter about y.
    pm::Matrix turned(0, 0, -1, 0, 0, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_TRUE(XmlWriteMatrix(m, turned));
    // The axis lengths 1, 2 and 3 become Scale. Dividing them out leaves z as (1, 0, 0), written
    // as Dir, and y as (0, 1, 0), which is the default Up and so is left out.
    EXPECT_EQ(Print(m), R"x(<M Org="(0; 0; 0)" Scale="(1; 2; 3)" Dir="(1; 0; 0)"/>)x");

    // What is written reads back as the same matrix.
    pm::Matrix back;
    XmlReadMatrix(m, pm::Matrix(), back, true);
    ExpectNear(back, turned);

    LogCapture log;
    EXPECT_FALSE(XmlWriteMatrix(pugi::xml_node(), turned));
    EXPECT_EQ(log.Text(), "XML,| Cant access node  at nowhere (,)\n");
}

TEST(XmlWrite, CreatesMissingElementsAndWritesValueTexts) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Root");
    EXPECT_TRUE(XmlWriteFloat(root, "A/B/c", 1.25f));
    EXPECT_EQ(Print(root), R"x(<Root><A><B c="1.25"/></A></Root>)x");
    EXPECT_TRUE(XmlWriteFloat(root, " A / B / c ", 1.5f));  // segments are trimmed, the attribute replaced
    EXPECT_TRUE(XmlWriteBool(root, "A/On", true));
    EXPECT_TRUE(XmlWriteInt(root, "A/N", -12));
    EXPECT_TRUE(XmlWriteVec3(root, "V", pm::Vec3(0.5f, 1, 2.25f)));
    // 1.05 has no exact float form, yet the text must come out as "1.05" and not with the digits
    // of the nearest float.
    EXPECT_TRUE(XmlWriteFloat(root, "F", 1.05f));
    EXPECT_EQ(Print(root), R"x(<Root V="(0.5; 1; 2.25)" F="1.05"><A On="true" N="-12"><B c="1.5"/></A></Root>)x");

    // Walking to a node that exists must reuse it; the final print would show a second B
    // otherwise. An empty path is valid and means the starting element itself.
    pugi::xml_node b = XmlAccessNode(root, "A/B", nullptr);
    EXPECT_STREQ(b.name(), "B");
    EXPECT_EQ(XmlAccessNode(root, "", nullptr), root);

    LogCapture log;
    EXPECT_FALSE(XmlWriteInt(pugi::xml_node(), "X/y", 1));
    EXPECT_TRUE(XmlAccessNode(root, nullptr, "v").empty());
    // A lone slash is refused where an empty string is accepted, since it has a separator but no
    // name to look up or create. The same line is logged as for a null path.
    EXPECT_TRUE(XmlAccessNode(root, "/", "v").empty());
    EXPECT_EQ(log.Text(),
              "XML,| Cant access node X/y at nowhere (,)\n"
              "XML,| Cant access node with no name (Root,)\n"
              "XML,| Cant access node with no name (Root,)\n");
    EXPECT_EQ(Print(root), R"x(<Root V="(0.5; 1; 2.25)" F="1.05"><A On="true" N="-12"><B c="1.5"/></A></Root>)x");
}

TEST(XmlWrite, GetOrCreateAndClear) {
    auto doc = Parse(R"x(<R a="1" b="2"><S><T/>text<U/></S></R>)x");
    pugi::xml_node s;
    // With the last argument false an existing element is returned untouched; with true its
    // children and text are removed, while its parent keeps its own attributes.
    EXPECT_TRUE(XmlGetOrCreateNode(doc.child("R"), "S", s, false));
    EXPECT_EQ(Print(doc), R"x(<R a="1" b="2"><S><T/>text<U/></S></R>)x");
    EXPECT_TRUE(XmlGetOrCreateNode(doc.child("R"), "S", s, true));
    EXPECT_EQ(Print(doc), R"x(<R a="1" b="2"><S/></R>)x");
    pugi::xml_node n;
    // The missing levels of the path are created, and the handle points at the deepest one.
    EXPECT_TRUE(XmlGetOrCreateNode(doc.child("R"), "New/Deeper", n, true));
    EXPECT_STREQ(n.name(), "Deeper");
    // Attributes go as well as children, but the element itself stays in the document.
    XmlClearNode(doc.child("R"));
    EXPECT_EQ(Print(doc), R"x(<R/>)x");
}
