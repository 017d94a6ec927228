// The player's progress through "UserConfig.xml": what a save writes, a later start
// reads back, and what an old or hand-edited file gives.
#include <gtest/gtest.h>

#include <cmath>
#include <pugixml.hpp>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/mathutil.h"
#include "game/user_progress.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::LEVEL_PROGRESS;
using gravik::USER_PROGRESS;

// A rotation about a tilted axis and a position, as a truck standing on a slope has.
pm::Matrix TiltedPose(float yaw, const pm::Vec3& at) {
    // The pitch and roll are fixed and not zero, so the basis is not a turn about the up axis
    // alone, and a reader that assumed level trucks would fail the comparisons. The position goes
    // into the fourth row (_41 to _43), the row-vector layout that the checks on _41, _42 and _43
    // further down rely on.
    pm::Matrix m = pm::MatrixRotationYawPitchRoll(yaw, 0.173f, -0.0871f);
    m._41 = at.x;
    m._42 = at.y;
    m._43 = at.z;
    return m;
}

// Other tests build on the positions in this record. The third level has no truck positions, the
// first truck starts with exactly two addons, and the second truck is the active one. The link's
// m_Name is left unset. Reordering or adding entries here shifts the indices used in the
// save-twice test and in the trailer test.
USER_PROGRESS SampleProgress() {
    USER_PROGRESS p;
    p.m_CurrentLevel = "my level";
    p.m_ActiveTruck = "second";
    p.m_UsingSecondTruck = true;
    p.m_Levels.push_back({"morvaska", {{"first", TiltedPose(0.7f, {12.3456f, 4.5f, -7.25f})}}, 17.25f, 960.0f});
    // The active truck comes before "first" here, so a reader or writer that sorted positions by
    // name would be caught by the comparison by index.
    p.m_Levels.push_back({"my level", {{"second", TiltedPose(-2.1f, {-1, 2, 3})}, {"first", TiltedPose(0.3f, {5, 6, 7})}},
                          6.5f, 8.0f});
    p.m_Levels.push_back({"alpine", {}, 12.0f, 960.0f});
    gravik::USER_TRUCK first{"first", {"truck_a", {}}};
    first.m_Setup.m_Addons.push_back({"roof rack", "frame_roof", TiltedPose(0.01f, {0, 1.5f, 0})});
    // An addon with an empty parent frame and an identity place is the plainest one possible; it
    // must come back as an addon and not be taken for a missing entry.
    first.m_Setup.m_Addons.push_back({"winch", "", pm::Matrix::Identity()});
    p.m_Trucks.push_back(first);
    p.m_Trucks.push_back({"second", {"truck b", {}}});
    p.m_TrailerLink.m_Template = "trailer_log";
    // More decimals than the two that the day times keep, because the pivots are compared for
    // exact equality after the round trip.
    p.m_TrailerLink.m_PivotTractor = {0.123456f, 1.1f, -3.0f};
    p.m_TrailerLink.m_TrailerFrame = "hitch";
    p.m_TrailerLink.m_PivotTrailer = {0, 0.75f, 4.3333335f};
    p.m_TrailerLink.m_TractorFrame = "frame_back";
    p.m_TrailerLink.m_Matrix = TiltedPose(0.05f, {0, 0, -6.1f});
    return p;
}

// Writes the record into a fresh document and reads it back from the saved text.
std::string Save(const USER_PROGRESS& progress, pugi::xml_document& doc) {
    // Given an empty document, GetUserConfigDefaultNode has to supply the node to write to, since
    // the saved text is later read back through the same call.
    gravik::WriteUserProgress(gravik::GetUserConfigDefaultNode(doc), progress);
    std::ostringstream text;
    // Going through text and not the node tree in memory is what exposes number formatting,
    // escaping and names that would break the markup.
    doc.save(text, "\t");
    return text.str();
}

// Parses the text and reads it into a fresh record, so whatever the file leaves out shows the
// record's own defaults. The document is gone when the function returns, so the record has to hold
// its values itself.
USER_PROGRESS Load(const std::string& text) {
    pugi::xml_document doc;
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
    // void. After a parse failure the read still runs, and the printed text shows the cause.
    EXPECT_TRUE(doc.load_string(text.c_str())) << text;
    USER_PROGRESS progress;
    gravik::ReadUserProgress(gravik::GetUserConfigDefaultNode(doc), progress);
    return progress;
}

// Both arguments go into the markup as they are, so the caller must escape quotes and markup
// characters. An empty attribute string is fine and leaves just a blank before the bracket.
std::string Config(const std::string& defaultAttributes, const std::string& body) {
    return "<UserConfig><Default " + defaultAttributes + ">" + body + "</Default></UserConfig>";
}

// The tolerance is absolute and covers the position row too. Above magnitude 2, neighbouring
// floats are at least about 2.4e-7 apart, so a coordinate such as 12.3456 has to come back as the
// very same float; only the smaller entries have any slack.
void ExpectSameMatrix(const pm::Matrix& a, const pm::Matrix& b, const std::string& what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), 2e-7f) << what << " [" << r << "][" << c << "]";
}

// Takes the dot product of each pair of the three basis rows: 1 on the diagonal means unit length,
// 0 elsewhere means perpendicular. Rounded directions in the file must therefore be straightened
// out by the reader, not merely copied.
void ExpectOrthonormal(const pm::Matrix& m, const std::string& what) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float dot = pm::Vec3Dot(m.Row3(i), m.Row3(j));
            EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-6f) << what << " rows " << i << "," << j;
        }
}

// Checks a full record after one save and one load, entry by entry and by index, so a change of
// order fails just as a lost value does.
TEST(UserProgress, RoundTripsLevelsTrucksAddonsPositionsAndTrailerInTheirOrder) {
    const USER_PROGRESS saved = SampleProgress();
    pugi::xml_document doc;
    const std::string text = Save(saved, doc);
    const USER_PROGRESS read = Load(text);

    EXPECT_FALSE(read.m_FirstLaunch);  // every save ends the first launch
    EXPECT_TRUE(read.m_UsingSecondTruck);
    EXPECT_EQ(read.m_CurrentLevel, "my level");
    EXPECT_EQ(read.m_ActiveTruck, "second");
    // The sizes are asserted before the lists are indexed, so a short list ends the test here and
    // is not read past its end.
    ASSERT_EQ(read.m_Levels.size(), 3u);
    for (size_t i = 0; i < read.m_Levels.size(); ++i) {
        const LEVEL_PROGRESS& a = saved.m_Levels[i];
        const LEVEL_PROGRESS& b = read.m_Levels[i];
        EXPECT_EQ(b.m_Name, a.m_Name);
        EXPECT_FLOAT_EQ(b.m_DayTime, a.m_DayTime);
        EXPECT_FLOAT_EQ(b.m_DayDuration, a.m_DayDuration);
        ASSERT_EQ(b.m_TruckPositions.size(), a.m_TruckPositions.size()) << a.m_Name;
        for (size_t j = 0; j < a.m_TruckPositions.size(); ++j) {
            EXPECT_EQ(b.m_TruckPositions[j].m_Name, a.m_TruckPositions[j].m_Name);
            ExpectSameMatrix(b.m_TruckPositions[j].m_Matrix, a.m_TruckPositions[j].m_Matrix, a.m_Name);
            // Being close to the saved matrix is not enough for a truck: its basis must also still
            // be a pure rotation after the trip through decimal text.
            ExpectOrthonormal(b.m_TruckPositions[j].m_Matrix, a.m_Name);
        }
    }
    ASSERT_EQ(read.m_Trucks.size(), 2u);
    EXPECT_EQ(read.m_Trucks[0].m_Name, "first");
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_TemplateName, "truck_a");
    ASSERT_EQ(read.m_Trucks[0].m_Setup.m_Addons.size(), 2u);
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_Addons[0].m_AddonName, "roof rack");
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_Addons[0].m_ParentFrame, "frame_roof");
    ExpectSameMatrix(read.m_Trucks[0].m_Setup.m_Addons[0].m_Matrix, saved.m_Trucks[0].m_Setup.m_Addons[0].m_Matrix, "addon");
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_Addons[1].m_AddonName, "winch");
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_Addons[1].m_ParentFrame, "");
    ExpectSameMatrix(read.m_Trucks[0].m_Setup.m_Addons[1].m_Matrix, pm::Matrix::Identity(), "winch");
    EXPECT_EQ(read.m_Trucks[1].m_Name, "second");
    EXPECT_EQ(read.m_Trucks[1].m_Setup.m_TemplateName, "truck b");

    const gravik::TRAILER_LINK& link = read.m_TrailerLink;
    EXPECT_EQ(link.m_Template, "trailer_log");
    EXPECT_EQ(link.m_PivotTractor, saved.m_TrailerLink.m_PivotTractor);  // every bit of the pivots
    EXPECT_EQ(link.m_PivotTrailer, saved.m_TrailerLink.m_PivotTrailer);
    EXPECT_EQ(link.m_TrailerFrame, "hitch");
    EXPECT_EQ(link.m_TractorFrame, "frame_back");
    ExpectSameMatrix(link.m_Matrix, saved.m_TrailerLink.m_Matrix, "trailer");

    // Day times keep the two decimals of the other floats of the file.
    EXPECT_NE(text.find("DayTime=\"17.25\""), std::string::npos) << text;
    // DayTime directly after the element name shows that a level whose name can be an element gets
    // no Name attribute in front of it.
    EXPECT_NE(text.find("<morvaska DayTime="), std::string::npos) << text;
}

// The first save may change a matrix in its last bits, as the numbers pass through decimal text,
// but from then on the file must stand still. Comparing the two texts catches a drift that would
// otherwise grow with every start and save of the game.
TEST(UserProgress, ASaveReadBackAndSavedAgainIsTheSameFileScalesAndZeroScalesIncluded) {
    USER_PROGRESS p = SampleProgress();
    // Poses all round, as trucks parked anywhere and addons fitted every way.
    uint32_t seed = 12345;
    // A small generator with a fixed seed, so a failure repeats on every run. The 32-bit product
    // wraps on purpose; the top 24 bits fit a float exactly and give a fraction from 0 up to but
    // not including 1. The first call makes the seed 87628868, shifted 342300, a fraction of about
    // 0.0204.
    auto next = [&](float from, float to) {
        seed = seed * 1664525u + 1013904223u;
        return from + (to - from) * float(seed >> 8) / float(1u << 24);
    };
    // Refers into p.m_Trucks, so no truck may be added to that list while this is in use. Adding
    // addons to the truck itself is fine.
    gravik::USER_TRUCK& first = p.m_Trucks[0];
    for (int i = 0; i < 400; ++i) {
        // Slightly more than a half turn either way for yaw and roll and a quarter turn for pitch,
        // so the whole range including its ends is reachable. The order in which the three
        // arguments are drawn is up to the compiler, so no check may depend on one particular
        // pose.
        pm::Matrix m = pm::MatrixRotationYawPitchRoll(next(-3.2f, 3.2f), next(-1.6f, 1.6f), next(-3.2f, 3.2f));
        // The places have to stay within what the reader accepts as sound. Beyond that a truck
        // position is dropped and an addon is put back on its frame, and the comparisons below
        // would fail for that reason alone.
        const pm::Vec3 at(next(-480, 480), next(-20, 80), next(-480, 480));
        m._41 = at.x, m._42 = at.y, m._43 = at.z;
        // The level at index 2 had no positions, so these 400 are its whole list. The same matrix
        // also goes to an addon, which is the kind of entry that may be scaled later.
        p.m_Levels[2].m_TruckPositions.push_back({"t" + std::to_string(i), m});
        first.m_Setup.m_Addons.push_back({"a" + std::to_string(i), "", m});
    }
    // The same poses stretched: unevenly, evenly, and flat along one axis.
    for (int i = 0; i < 400; ++i) {
        // The 2 skips the roof rack and the winch that the sample already holds, so i = 0 takes
        // addon "a0". The matrix is copied before the list grows, so the push below cannot disturb
        // it.
        pm::Matrix m = first.m_Setup.m_Addons[size_t(2 + i)].m_Matrix;
        pm::Vec3 scale(next(0.05f, 4), next(0.05f, 4), next(0.05f, 4));
        // Every fourth pose (i = 1, 5, 9 and so on) is stretched evenly. The others keep three
        // separate factors.
        if (i % 4 == 1) scale.y = scale.z = scale.x;
        // Every eighth pose loses one axis, and which one changes with i: 3 flattens axis 0, 11
        // flattens axis 2 and 19 flattens axis 1. None of these is an evenly stretched one, since
        // i % 4 is 3 here and 1 there.
        if (i % 8 == 3) scale[i % 3] = 0;
        // Scaling the rows stretches the addon along its own axes. Row 3 is left out, so its
        // position stays where it was.
        for (int r = 0; r < 3; ++r) m.Row3(r) = m.Row3(r) * scale[r];
        first.m_Setup.m_Addons.push_back({"s" + std::to_string(i), "", m});
    }
    // A rolled addon flattened to nothing along its up axis, and one shrunk to a point.
    pm::Matrix flat = pm::MatrixRotationYawPitchRoll(0.4f, 0.2f, 0.5f);
    // With the up axis gone, its direction has to be found from the two axes that are left. The
    // roll of 0.5 in the pose is what makes a wrong rebuild visible.
    flat.Row3(1) = pm::Vec3(0, 0, 0);
    flat._41 = 0.25f;
    pm::Matrix point = pm::MatrixRotationYawPitchRoll(0.4f, 0.2f, 0.5f);
    // With all three axes at zero no direction is left to recover, so the zeros themselves are
    // what must survive.
    for (int r = 0; r < 3; ++r) point.Row3(r) = pm::Vec3(0, 0, 0);
    // These two must stay the last addons, in this order: the checks below find "flat" at size() -
    // 2 and "point" at back().
    first.m_Setup.m_Addons.push_back({"flat", "", flat});
    first.m_Setup.m_Addons.push_back({"point", "", point});

    pugi::xml_document doc;
    const std::string text = Save(p, doc);
    const USER_PROGRESS read = Load(text);
    pugi::xml_document again;
    const std::string textAgain = Save(read, again);
    // Compared inside EXPECT_TRUE so that a failure does not print both files in full, each with
    // hundreds of entries. The block below shows only the spot where they part.
    EXPECT_TRUE(textAgain == text) << "the second save differs";
    if (textAgain != text) {
        // If one text is merely the beginning of the other, the search ends at the shorter one's
        // end: either the size check stops it, or indexing textAgain at its size gives a null
        // character, which matches nothing in the file.
        size_t at = 0;
        while (at < text.size() && text[at] == textAgain[at]) ++at;
        // Shows 160 characters of both texts with the difference in the middle: for a difference
        // at 200, characters 120 to 279. Near the start of the file the window begins at 0, as at
        // - 80 would wrap around.
        ADD_FAILURE() << "first difference: " << text.substr(at < 80 ? 0 : at - 80, 160) << "\n--- against ---\n"
                      << textAgain.substr(at < 80 ? 0 : at - 80, 160);
    }

    const auto& addons = read.m_Trucks[0].m_Setup.m_Addons;
    ASSERT_EQ(addons.size(), first.m_Setup.m_Addons.size());
    // What the file gave comes back in every bit from the file saved again.
    const auto& addonsAgain = Load(textAgain).m_Trucks[0].m_Setup.m_Addons;
    ASSERT_EQ(addonsAgain.size(), addons.size());
    for (size_t i = 0; i < addons.size(); ++i)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(addonsAgain[i].m_Matrix(r, c), addons[i].m_Matrix(r, c))
                    << addons[i].m_AddonName << " [" << r << "][" << c << "]";
    // Rebuilt from the other two axes, the up axis keeps the roll (lost, it is off by about 0.5).
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(addons[addons.size() - 2].m_Matrix(r, c), flat(r, c), 1e-5f);
    // The flattened axis must be exactly zero, where the comparison above would let a small
    // remainder through.
    EXPECT_EQ(addons[addons.size() - 2].m_Matrix.Row3(1), pm::Vec3(0, 0, 0));
    ExpectSameMatrix(addons.back().m_Matrix, point, "point");
    // Leaves out "flat" and "point", which have their own checks above. Written as i + 2 < size()
    // so that the unsigned size is never taken below zero.
    for (size_t i = 0; i + 2 < addons.size(); ++i)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                // A stretched axis may be off by the last bits of its length; beside a
                // flattened axis, rebuilt from the others, by a few more.
                const pm::Matrix& saved = first.m_Setup.m_Addons[i].m_Matrix;
                // True if one of the saved axes is exactly zero, which the i % 8 == 3 poses above
                // produce. Exact comparison is right here because the axis was multiplied by 0.
                const bool flattened = saved.Row3(0) == pm::Vec3(0, 0, 0) || saved.Row3(1) == pm::Vec3(0, 0, 0) ||
                                       saved.Row3(2) == pm::Vec3(0, 0, 0);
                const float want = saved(r, c);
                // The error allowed grows with what is being compared: the length of the whole
                // axis for the three basis rows, the value itself for the position row. An axis of
                // length 4 may be off by 4e-6 and a coordinate of 480 by 4.8e-4; below size 1 the
                // limit stays at 1e-6, or 2e-6 beside a flattened axis.
                const float size = r < 3 ? pm::Vec3Length(saved.Row3(r)) : std::fabs(want);
                ASSERT_NEAR(addons[i].m_Matrix(r, c), want, (flattened ? 2e-6f : 1e-6f) * std::fmax(1.0f, size))
                    << addons[i].m_AddonName << " [" << r << "][" << c << "]";
            }
}

// A name that cannot be an element must be kept another way in the file and still come back
// unchanged. Besides levels, the names of trucks and addons are tried.
TEST(UserProgress, NamesThatCannotNameAnElementKeepTheFileReadable) {
    USER_PROGRESS saved;
    // A blank, a leading digit, no name at all, markup characters and a leading hyphen cannot name
    // an element; "morvaska" and "Škoda" can. Mixing both kinds in one list also tests that they
    // stay in one common order.
    for (const char* name : {"my level", "3rd", "", "a<b>&\"c\"", "morvaska", "Škoda", "-x"})
        saved.m_Levels.push_back({name, {}, 12.0f, 960.0f});
    saved.m_Trucks.push_back({"big truck", {"tpl", {{"roof rack", "", pm::Matrix::Identity()}}}});
    pugi::xml_document doc;
    const std::string text = Save(saved, doc);
    pugi::xml_document parsed;
    // Asserts that the text parses before Load reads it, so broken markup ends the test here and
    // is not followed by a string of misleading mismatches.
    ASSERT_TRUE(parsed.load_string(text.c_str())) << text;

    USER_PROGRESS read = Load(text);
    ASSERT_EQ(read.m_Levels.size(), saved.m_Levels.size()) << text;
    // Compared by index, so levels stored under their own element and levels stored the other way
    // must be read in the order in which they stand, not one kind after the other.
    for (size_t i = 0; i < saved.m_Levels.size(); ++i) EXPECT_EQ(read.m_Levels[i].m_Name, saved.m_Levels[i].m_Name);
    ASSERT_EQ(read.m_Trucks.size(), 1u);
    EXPECT_EQ(read.m_Trucks[0].m_Name, "big truck");
    ASSERT_EQ(read.m_Trucks[0].m_Setup.m_Addons.size(), 1u);
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_Addons[0].m_AddonName, "roof rack");
    // Names that can be element names stay element names.
    EXPECT_NE(text.find("<morvaska "), std::string::npos) << text;
    EXPECT_NE(text.find("<Škoda "), std::string::npos) << text;
}

// Tests the rule behind the choice of form in the file. Digits, dots and hyphens are fine inside a
// name but not at its start, and letters outside ASCII are accepted only as well-formed UTF-8.
TEST(UserProgress, ElementNames) {
    struct Case {
        const char* name;
        bool valid;
    };
    // The two byte cases are malformed UTF-8: a lead byte with nothing after it, and a pair
    // starting with C0, a byte that no valid character contains.
    const Case cases[] = {{"morvaska", true}, {"_a.b-c:d9", true}, {"Škoda", true}, {"", false}, {"my level", false},
                          {"3rd", false},     {"-x", false},        {".x", false},    {"a/b", false}, {"a&b", false},
                          {"\xC3", false},    {"\xC0\xAF", false},  {"a\tb", false}};
    for (const Case& c : cases) EXPECT_EQ(gravik::IsXmlElementName(c.name), c.valid) << c.name;
}

// The two-decimal direction (0.71; 0; 0.71) has a length of about 1.004, so it must be brought
// back to unit length on reading; the expected 0.7071 is 0.71 divided by that length. Taken as it
// stands, it would miss the 1e-6 tolerance by far.
TEST(UserProgress, MatricesOfOldFilesWithTwoDecimalsStillRead) {
    USER_PROGRESS read = Load(Config("Version=\"20130604\"",
                                     "<Levels><morvaska DayTime=\"9.5\"><TruckPosition Org=\"(1.5; 2; -3.25)\" "
                                     "Dir=\"(0.71; 0; 0.71)\" Name=\"first\"/></morvaska></Levels>"));
    ASSERT_EQ(read.m_Levels.size(), 1u);
    ASSERT_EQ(read.m_Levels[0].m_TruckPositions.size(), 1u);
    const pm::Matrix& m = read.m_Levels[0].m_TruckPositions[0].m_Matrix;
    ExpectOrthonormal(m, "old file");
    // Dir ends up in the third row of the matrix, and Org in the fourth.
    EXPECT_NEAR(m._31, 0.70710677f, 1e-6f);
    EXPECT_NEAR(m._41, 1.5f, 1e-6f);
    EXPECT_NEAR(m._43, -3.25f, 1e-6f);
    EXPECT_FLOAT_EQ(read.m_Levels[0].m_DayTime, 9.5f);
    // The file has no DayDuration, so the default of 960 is expected.
    EXPECT_FLOAT_EQ(read.m_Levels[0].m_DayDuration, 960.0f);
}

// The version decides about the section as a whole. If it is missing, different or not a number,
// neither the flags nor the levels and trucks are taken, although the body here is well formed and
// would be read under the right version.
TEST(UserProgress, AMissingOrOtherVersionKeepsTheDefaults) {
    const std::string body = "<Levels CurrentLevel=\"morvaska\"><morvaska/></Levels><Trucks ActiveTruck=\"first\">"
                             "<first Tpl=\"a\"/></Trucks>";
    for (const char* attributes : {"IsFirstLaunch=\"false\" IsUsingSecondTruck=\"true\"",
                                   "Version=\"20130402\" IsFirstLaunch=\"false\" IsUsingSecondTruck=\"true\"",
                                   "Version=\"x\" IsFirstLaunch=\"false\""}) {
        USER_PROGRESS read = Load(Config(attributes, body));
        // The file says false, so true here can only be the default left standing.
        EXPECT_TRUE(read.m_FirstLaunch) << attributes;
        EXPECT_FALSE(read.m_UsingSecondTruck) << attributes;
        EXPECT_TRUE(read.m_Levels.empty()) << attributes;
        EXPECT_TRUE(read.m_Trucks.empty()) << attributes;
        EXPECT_TRUE(read.m_CurrentLevel.empty()) << attributes;
    }
    // An empty document (no file at all) the same.
    USER_PROGRESS empty = Load("<UserConfig/>");
    // With no Default element at all, the read has to cope with a node that has no attributes or
    // children.
    EXPECT_TRUE(empty.m_FirstLaunch);
}

// Only "false" ends the first launch and only "true" selects the second truck, in lower or upper
// case. Other words and digits leave first launch true and second truck false, so "0" and "1" have
// no effect.
TEST(UserProgress, TheFlagsReadAsTheGameAlwaysRead) {
    struct Case {
        const char* attributes;
        bool firstLaunch, secondTruck;
    };
    const Case cases[] = {{"IsFirstLaunch=\"FALSE\"", false, false},
                          {"IsFirstLaunch=\"false\" IsUsingSecondTruck=\"TRUE\"", false, true},
                          {"IsFirstLaunch=\"no\" IsUsingSecondTruck=\"yes\"", true, false},
                          {"IsFirstLaunch=\"0\" IsUsingSecondTruck=\"1\"", true, false},
                          {"", true, false}};
    for (const Case& c : cases) {
        USER_PROGRESS read = Load(Config(std::string("Version=\"20130604\" ") + c.attributes, ""));
        EXPECT_EQ(read.m_FirstLaunch, c.firstLaunch) << c.attributes;
        EXPECT_EQ(read.m_UsingSecondTruck, c.secondTruck) << c.attributes;
    }
}

// The first of two entries with the same name wins, for levels, for trucks and for the addons
// within one truck. "alpine" appears once as its own element and once as a Level with a Name, so
// the comparison must be by the name and not by the form it is stored in.
TEST(UserProgress, DuplicatesKeepTheFirstAndAreReported) {
    // Has to exist before the read, because the messages are written while the file is being read.
    qmtest::LogCapture log;
    USER_PROGRESS read = Load(Config(
        "Version=\"20130604\"",
        "<Levels><morvaska DayTime=\"8\"/><alpine/><morvaska DayTime=\"20\"/><Level Name=\"alpine\"/></Levels>"
        "<Trucks><first Tpl=\"a\"><Addons><winch ParentFrame=\"f1\"/><winch ParentFrame=\"f2\"/></Addons></first>"
        "<first Tpl=\"b\"/><second/></Trucks>"));
    ASSERT_EQ(read.m_Levels.size(), 2u);
    EXPECT_FLOAT_EQ(read.m_Levels[0].m_DayTime, 8.0f);
    EXPECT_EQ(read.m_Levels[1].m_Name, "alpine");
    ASSERT_EQ(read.m_Trucks.size(), 1u);  // "second" has no template
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_TemplateName, "a");
    ASSERT_EQ(read.m_Trucks[0].m_Setup.m_Addons.size(), 1u);
    EXPECT_EQ(read.m_Trucks[0].m_Setup.m_Addons[0].m_ParentFrame, "f1");
    const auto& lines = log.Lines();
    EXPECT_EQ(qmtest::CountLines(lines, "Quagmor| Ignoring duplicated level 'morvaska' name"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "Quagmor| Ignoring duplicated level 'alpine' name"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "Quagmor| Ignoring duplicated truck 'first' template"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "Quagmor| Ignoring duplicated truck 'first' addon 'winch'"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "| Cant read string Tpl"), 1);
}

// Each truck's trailer comes back, the one of a truck not driven under its
// own record, and a truck that is not the player's with its class; of two
// links the first is in force, reported once, and the file written back
// holds that one alone.
TEST(UserProgress, EachTrucksTrailerAndAnotherTrucksClassRoundTripAndOfTwoLinksTheFirstIsInForce) {
    USER_PROGRESS p = SampleProgress();
    // Copied before m_Name is set on either link, so the two differ only in their names. A mix-up
    // between them on reading would show in those names.
    p.m_Trucks[0].m_TrailerLink = p.m_TrailerLink;
    p.m_Trucks[0].m_TrailerLink.m_Name = "trailer_2";
    p.m_TrailerLink.m_Name = "trailer";
    // The third value is the class. It is given for a vehicle that is not in the player's truck
    // list, which could not be looked up there by its name.
    p.m_Levels[0].m_TruckPositions.push_back({"trailer_2", TiltedPose(0.2f, {1, 2, 3}), "trailer_log"});
    pugi::xml_document doc;
    const USER_PROGRESS read = Load(Save(p, doc));
    ASSERT_EQ(read.m_Trucks.size(), 2u);
    const gravik::TRAILER_LINK& parked = read.m_Trucks[0].m_TrailerLink;
    EXPECT_EQ(parked.m_Template, "trailer_log");
    EXPECT_EQ(parked.m_Name, "trailer_2");
    EXPECT_EQ(parked.m_PivotTractor, p.m_TrailerLink.m_PivotTractor);
    EXPECT_EQ(parked.m_TrailerFrame, "hitch");
    ExpectSameMatrix(parked.m_Matrix, p.m_TrailerLink.m_Matrix, "parked truck's trailer");
    // "second" is the truck being driven, so its trailer belongs to the record as a whole and its
    // own link stays empty.
    EXPECT_EQ(read.m_Trucks[1].m_TrailerLink.m_Template, "");
    EXPECT_EQ(read.m_TrailerLink.m_Name, "trailer");
    ASSERT_EQ(read.m_Levels[0].m_TruckPositions.size(), 2u);
    EXPECT_EQ(read.m_Levels[0].m_TruckPositions[0].m_Template, "");
    EXPECT_EQ(read.m_Levels[0].m_TruckPositions[1].m_Template, "trailer_log");

    qmtest::LogCapture log;
    pugi::xml_document twice;
    // Three active trailers and two trailers on one truck, to give "2 more" and "1 more" in the
    // log. The active truck named here has no entry, which does not keep "second" from being read.
    ASSERT_TRUE(twice.load_string(Config("Version=\"20130604\"",
                                         "<Trucks ActiveTruck=\"first\"><second Tpl=\"hauler\">"
                                         "<Trailer Tpl=\"a\" Name=\"x\"/><Trailer Tpl=\"b\"/></second></Trucks>"
                                         "<ActiveTrailer Tpl=\"c\"/><ActiveTrailer Tpl=\"d\"/><ActiveTrailer Tpl=\"e\"/>")
                                      .c_str()));
    USER_PROGRESS both;
    gravik::ReadUserProgress(gravik::GetUserConfigDefaultNode(twice), both);
    ASSERT_EQ(both.m_Trucks.size(), 1u);
    EXPECT_EQ(both.m_Trucks[0].m_TrailerLink.m_Template, "a");
    EXPECT_EQ(both.m_TrailerLink.m_Template, "c");
    // Written back into the document that still holds the surplus trailers, so the writer has to
    // clear them out and not just change the first one.
    gravik::WriteUserProgress(gravik::GetUserConfigDefaultNode(twice), both);
    const pugi::xml_node node = gravik::GetUserConfigDefaultNode(twice);
    // Counts the elements by that name; looking up the first child alone would not notice a second
    // one.
    EXPECT_EQ(std::distance(node.children("ActiveTrailer").begin(), node.children("ActiveTrailer").end()), 1);
    EXPECT_STREQ(node.child("ActiveTrailer").attribute("Tpl").value(), "c");
    const pugi::xml_node second = node.child("Trucks").child("second");
    EXPECT_EQ(std::distance(second.children("Trailer").begin(), second.children("Trailer").end()), 1);
    EXPECT_STREQ(second.child("Trailer").attribute("Tpl").value(), "a");
    const auto& lines = log.Lines();
    // The capture spans the read and the write, so a count of 1 also shows that the write does not
    // report the surplus again.
    EXPECT_EQ(qmtest::CountLines(lines, "Quagmor| Ignoring 2 more 'ActiveTrailer' of 'Default' in the user file"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "Quagmor| Ignoring 1 more 'Trailer' of 'second' in the user file"), 1);
}

// The first entry has a name but no place, the second a place but no name, and only the third has
// both. It is kept even though the file lists no truck called "second".
TEST(UserProgress, TruckPositionsWithoutAMatrixOrANameAreDropped) {
    qmtest::LogCapture log;
    USER_PROGRESS read = Load(Config("Version=\"20130604\"",
                                     "<Levels><morvaska><TruckPosition Name=\"first\"/>"
                                     "<TruckPosition Org=\"(1; 2; 3)\"/>"
                                     "<TruckPosition Org=\"(4; 5; 6)\" Name=\"second\"/></morvaska></Levels>"));
    ASSERT_EQ(read.m_Levels.size(), 1u);
    ASSERT_EQ(read.m_Levels[0].m_TruckPositions.size(), 1u);
    EXPECT_EQ(read.m_Levels[0].m_TruckPositions[0].m_Name, "second");
    EXPECT_FLOAT_EQ(read.m_Levels[0].m_TruckPositions[0].m_Matrix._42, 5.0f);
    EXPECT_TRUE(qmtest::HasLine(log.Lines(), "| Cant read string Name"));
}

// A vector counts only if the whole text is one: too few numbers, letters inside or after it and
// an empty value are all refused. The numbers that could be read are not used, so "(1.5; 2)" gives
// (0; 0; 0) and not (1.5; 2; 0).
TEST(UserProgress, ATrailerPivotThatDoesNotReadWholeIsReportedAndTakesItsFramesOrigin) {
    for (const char* pivot : {"(1.5; 2)", "(1.5abc; 2; 3)", "(1.5; 2; 3)x", ""}) {
        qmtest::LogCapture log;
        USER_PROGRESS read =
            Load(Config("Version=\"20130604\"", std::string("<ActiveTrailer PivotTractor=\"") + pivot + "\"/>"));
        EXPECT_EQ(read.m_TrailerLink.m_Template, "") << pivot;
        EXPECT_EQ(read.m_TrailerLink.m_PivotTractor, pm::Vec3(0, 0, 0)) << pivot;
        EXPECT_EQ(read.m_TrailerLink.m_PivotTrailer, pm::Vec3(0, 0, 0)) << pivot;
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), "| Cant read string Tpl")) << pivot;
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), std::string("XML| UserConfig.xml: ActiveTrailer PivotTractor '") +
                                                     pivot + "' does not read as a vector, using (0; 0; 0)"))
            << pivot;
        // One line, although neither pivot was usable: PivotTrailer is absent, which has its own
        // message below and does not count as damage.
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged pivot of trailer"), 1) << pivot;
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), "| Cant read PivotTrailer")) << pivot;
    }
}

// Saving replaces the sections that belong to the progress and leaves the rest of the node alone.
// Controls and Settings share the same Default node and would be lost if the writer emptied it
// first.
TEST(UserProgress, WritingWithoutATrailerRemovesAStaleOneAndKeepsOtherSections) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(Config("Version=\"20130604\"",
                                       "<ActiveTrailer Tpl=\"old\"/><Controls Key=\"1\"/><Settings Vol=\"3\"/>"
                                       "<Levels><gone/></Levels>").c_str()));
    USER_PROGRESS progress;
    progress.m_Levels.push_back({"morvaska", {}, 12.0f, 960.0f});
    gravik::WriteUserProgress(gravik::GetUserConfigDefaultNode(doc), progress);
    pugi::xml_node node = doc.child("UserConfig").child("Default");
    EXPECT_FALSE(node.child("ActiveTrailer"));
    EXPECT_STREQ(node.child("Controls").attribute("Key").value(), "1");
    EXPECT_STREQ(node.child("Settings").attribute("Vol").value(), "3");
    // The list of levels is replaced, not merged, so a level that the record no longer holds
    // leaves the file.
    EXPECT_FALSE(node.child("Levels").child("gone"));
    EXPECT_TRUE(node.child("Levels").child("morvaska"));
    EXPECT_STREQ(node.attribute("IsFirstLaunch").value(), "false");
    // The version must be written on every save; without it the next start would ignore the whole
    // section.
    EXPECT_EQ(node.attribute("Version").as_int(), 20130604);
}

TEST(UserProgress, ClearEmptiesLevelsAndTrucksButKeepsFlagsAndTrailer) {
    USER_PROGRESS p = SampleProgress();
    // Set to the opposite of its default, so a Clear that reset the flags would be noticed.
    p.m_FirstLaunch = false;
    p.Clear();
    EXPECT_TRUE(p.m_Levels.empty());
    EXPECT_TRUE(p.m_Trucks.empty());
    EXPECT_TRUE(p.m_CurrentLevel.empty());
    EXPECT_TRUE(p.m_ActiveTruck.empty());
    EXPECT_FALSE(p.m_FirstLaunch);
    EXPECT_TRUE(p.m_UsingSecondTruck);
    EXPECT_EQ(p.m_TrailerLink.m_Template, "trailer_log");
}

}  // namespace

namespace {

// Every damaged number of a hand-broken file: its entry back to the default
// the game starts with, one line each in the log, and the sound ones untouched.
TEST(UserProgress, DamagedNumbersFallBackToTheirDefaultsAndAreReported) {
    struct Case {
        const char* attributes;   // of the level "morvaska"
        float dayTime, dayDuration;
        int reported;
    };
    // A day time is sound from 0 to 24 and a duration from 0 to 86400, both ends included: 24
    // passes and 24.01 does not. An attribute that is absent takes its default without a report,
    // so the first case expects one line and not two, while an empty one counts as damage.
    const Case cases[] = {
        {"DayTime=\"1e30\"", 12.0f, 960.0f, 1},
        {"DayTime=\"inf\" DayDuration=\"-inf\"", 12.0f, 960.0f, 2},
        {"DayTime=\"nan\" DayDuration=\"nan\"", 12.0f, 960.0f, 2},
        {"DayTime=\"-3\" DayDuration=\"-8\"", 12.0f, 960.0f, 2},
        {"DayTime=\"24.01\" DayDuration=\"1e9\"", 12.0f, 960.0f, 2},
        {"DayTime=\"1e39\"", 12.0f, 960.0f, 1},  // past a float: read as infinity
        // The bounds themselves: midnight as a save rounds it, a clock that stands, a real day.
        {"DayTime=\"24\" DayDuration=\"0\"", 24.0f, 0.0f, 0},
        {"DayTime=\"0\" DayDuration=\"86400\"", 0.0f, 86400.0f, 0},
        {"DayTime=\"23.5\" DayDuration=\"8\"", 23.5f, 8.0f, 0},
        // Read whole or not at all; the blanks around a number are harmless.
        {"DayTime=\"1.5abc\" DayDuration=\" 7e2xyz\"", 12.0f, 960.0f, 2},
        {"DayTime=\"0x10\" DayDuration=\"\"", 12.0f, 960.0f, 2},
        {"DayTime=\" 13.5 \" DayDuration=\"\t7e2\"", 13.5f, 700.0f, 0},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the count starts from zero and lines of an earlier case
        // are not included.
        qmtest::LogCapture log;
        USER_PROGRESS read =
            Load(Config("Version=\"20130604\"", std::string("<Levels><morvaska ") + c.attributes + "/></Levels>"));
        ASSERT_EQ(read.m_Levels.size(), 1u) << c.attributes;
        // Exact comparison works because every expected value, such as 23.5 or 700, can be held by
        // a float without rounding.
        EXPECT_EQ(read.m_Levels[0].m_DayTime, c.dayTime) << c.attributes;
        EXPECT_EQ(read.m_Levels[0].m_DayDuration, c.dayDuration) << c.attributes;
        // The text stops after "Day" so that it matches both the DayTime and the DayDuration
        // message.
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged Day"), c.reported) << c.attributes;
    }
}

// What happens to a damaged pose depends on whose it is. A truck position is dropped, so the
// level's start applies, while an addon or trailer stays in place with an identity matrix and
// keeps its parent frame, as the truck's setup would otherwise lose a part.
TEST(UserProgress, DamagedPosesAreLeftOutOrPutBackOnTheirFramesAndReported) {
    qmtest::LogCapture log;
    USER_PROGRESS read = Load(Config(
        "Version=\"20130604\"",
        "<Levels><morvaska>"
        "<TruckPosition Name=\"first\" Org=\"(nan; nan; nan)\"/>"
        "<TruckPosition Name=\"second\" Org=\"(1e6; 4; 5)\"/>"
        "<TruckPosition Name=\"trailer\" Org=\"(1; 2; 3)\" Dir=\"(inf; 0; 1)\"/>"
        "<TruckPosition Name=\"scaled\" Org=\"(1; 2; 3)\" Scale=\"3\"/>"
        "<TruckPosition Name=\"mirrored\" Org=\"(1; 2; 3)\" Scale=\"-1\"/>"
        "<TruckPosition Name=\"flipped\" Org=\"(1; 2; 3)\" Dir=\"(1; 0; 0)\" Scale=\"(1; 1; -1)\"/>"
        "<TruckPosition Name=\"kept\" Org=\"(-300; 42.5; 480)\" Dir=\"(0; 0; -1)\"/>"
        // Fields that do not read whole would stand the truck near the world's origin.
        "<TruckPosition Name=\"empty\" Org=\"\"/>"
        "<TruckPosition Name=\"tail\" Org=\"(1.5abc; 2; 3)\"/>"
        "<TruckPosition Name=\"short\" Org=\"(-300; 42.5)\" Dir=\"(0; 0; -1)\"/>"
        "<TruckPosition Name=\"turned\" Org=\"(-300; 42.5; 480)\" Dir=\"(0; 0; -1)x\"/>"
        "<TruckPosition Name=\"hex\" Org=\"(-300; 42.5; 480)\" Scale=\"0x1\"/>"
        "</morvaska></Levels>"
        "<Trucks><first Tpl=\"scout\"><Addons>"
        "<roof Org=\"(0; nan; 0)\" ParentFrame=\"BoneRoof\"/>"
        "<winch Org=\"(0; 1; 2)\" Scale=\"1e6\"/>"
        "<crane Org=\"(0.5; 1.5; -2)\" Dir=\"(1; 0; 0)\" ParentFrame=\"BoneChassisRear\"/>"
        "<hook Org=\"(0; 1.5abc; 0)\" ParentFrame=\"BoneHook\"/>"
        "</Addons></first></Trucks>"
        "<ActiveTrailer Tpl=\"default_trailer\" PivotTractor=\"(inf; 0; 0)\" PivotTrailer=\"(0; 0.5; 3)\" "
        "Org=\"(0; 0; 1e5)\"/>"));
    ASSERT_EQ(read.m_Levels.size(), 1u);
    const auto& positions = read.m_Levels[0].m_TruckPositions;
    // Only "kept" survives. A truck may not be scaled or mirrored at all, so even the finite
    // values of "scaled", "mirrored" and "flipped" are refused.
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].m_Name, "kept");
    EXPECT_EQ(positions[0].m_Matrix._42, 42.5f);
    EXPECT_EQ(positions[0].m_Matrix._33, -1.0f);
    for (const char* truck : {"first", "second", "trailer", "scaled", "mirrored", "flipped", "empty", "tail", "short",
                              "turned", "hex"})
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), std::string("Quagmor| Damaged position of truck '") + truck +
                                                     "' on level 'morvaska' in the user file, the level's start "
                                                     "takes its place"))
            << truck;

    ASSERT_EQ(read.m_Trucks.size(), 1u);
    const auto& addons = read.m_Trucks[0].m_Setup.m_Addons;
    // The damaged addons still count. Addons may be stretched, as the save-twice test shows, but a
    // Scale of 1e6 is out of range.
    ASSERT_EQ(addons.size(), 4u);
    // The damaged ones on their frames' origins, their frames kept; the sound one as it was.
    ExpectSameMatrix(addons[0].m_Matrix, pm::Matrix::Identity(), "roof");
    EXPECT_EQ(addons[0].m_ParentFrame, "BoneRoof");
    ExpectSameMatrix(addons[1].m_Matrix, pm::Matrix::Identity(), "winch");
    EXPECT_EQ(addons[2].m_Matrix._41, 0.5f);
    EXPECT_EQ(addons[2].m_Matrix._43, -2.0f);
    EXPECT_EQ(addons[2].m_Matrix._31, 1.0f);
    ExpectSameMatrix(addons[3].m_Matrix, pm::Matrix::Identity(), "hook");
    EXPECT_EQ(addons[3].m_ParentFrame, "BoneHook");
    // Roof, winch and hook; the crane is sound and must not be reported.
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged place of addon '"), 3);

    const gravik::TRAILER_LINK& link = read.m_TrailerLink;
    EXPECT_EQ(link.m_Template, "default_trailer");
    // Each pivot is judged by itself: the infinite one goes to the origin while the other keeps
    // its value. The trailer's place is a third, separate decision with its own log line.
    EXPECT_EQ(link.m_PivotTractor, pm::Vec3(0, 0, 0));
    EXPECT_EQ(link.m_PivotTrailer, pm::Vec3(0, 0.5f, 3));
    ExpectSameMatrix(link.m_Matrix, pm::Matrix::Identity(), "trailer");
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged pivot of trailer 'default_trailer'"), 1);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged place of trailer 'default_trailer'"), 1);

    // What is saved again is all numbers.
    pugi::xml_document doc;
    const std::string text = Save(read, doc);
    // The search covers the whole text, names included, so no level, truck, addon or frame in the
    // sample above may contain these letters. "e+" would be the sign of a very large number
    // written with an exponent.
    for (const char* bad : {"nan", "inf", "e+"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;

    // The trailer stands turned and shifted from its tractor, never stretched,
    // flattened or mirrored; a place within the rounding of a save is kept.
    const struct {
        const char* scale;
        bool kept;
    } links[] = {{"1", true},  {"1.0004", true}, {"0.5", false},       {"0", false},
                 {"-1", false}, {"(1; 1; -1)", false}, {"(1; 0.2; 1)", false}, {" 1 ", true},
                 {"1abc", false}, {"(1; 1; 1", false}};
    for (const auto& c : links) {
        qmtest::LogCapture trailerLog;
        const USER_PROGRESS withTrailer =
            Load(Config("Version=\"20130604\"", std::string("<ActiveTrailer Tpl=\"default_trailer\" Org=\"(0; 0.25; -9)\" "
                                                             "Dir=\"(0.6; 0; 0.8)\" Scale=\"") +
                                                     c.scale + "\"/>"));
        const pm::Matrix& m = withTrailer.m_TrailerLink.m_Matrix;
        // Org and Dir are sound in every case, so a z of 0 can only mean that the bad scale sent
        // the whole place back to the identity.
        EXPECT_EQ(m._43, c.kept ? -9.0f : 0.0f) << c.scale;
        // The looser tolerance leaves room for the scale of 1.0004, which could turn 0.6 into
        // 0.60024.
        EXPECT_NEAR(m._31, c.kept ? 0.6f : 0.0f, 1e-3f) << c.scale;
        EXPECT_EQ(qmtest::CountLines(trailerLog.Lines(), "Quagmor| Damaged place of trailer 'default_trailer'"),
                  c.kept ? 0 : 1)
            << c.scale;
    }
}

// A file made of damage neither floods the log nor fills the memory: the
// first values one line each, the rest in one line, long lists cut short.
TEST(UserProgress, AFileFullOfDamageIsReportedInAFewLinesAndItsListsAreBounded) {
    // Makes 300 damaged positions on the first level and then 5000 more levels, 5001 in all, so
    // that both the log limit and the list limit are exceeded.
    std::string levels = "<Levels><morvaska>";
    for (int i = 0; i < 300; ++i) levels += "<TruckPosition Name=\"t" + std::to_string(i) + "\" Org=\"(nan; 0; 0)\"/>";
    levels += "</morvaska>";
    for (int i = 0; i < 5000; ++i) levels += "<Level Name=\"l" + std::to_string(i) + "\"/>";
    levels += "</Levels>";
    qmtest::LogCapture log;
    USER_PROGRESS read = Load(Config("Version=\"20130604\"", levels));
    // The list stops at 4096 levels counted from the front, so "morvaska" is still the first of
    // them, with its damaged positions left out.
    EXPECT_EQ(read.m_Levels.size(), 4096u);
    EXPECT_TRUE(read.m_Levels[0].m_TruckPositions.empty());
    // 300 damaged positions and the cut list: 16 lines, then the count of the rest.
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged position of truck"), 16);
    // 300 positions and one shortened list make 301 reports; 16 are written out, which leaves 285.
    EXPECT_TRUE(qmtest::HasLine(log.Lines(), "Quagmor| 285 more damaged values in the user file, each back to its default"));
    // Expected are 16 lines and the closing count, 17 in all; the limit leaves a little room
    // without letting a flood pass.
    EXPECT_LE(log.Lines().size(), 20u);
}

}  // namespace
