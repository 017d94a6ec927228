/*
 * Checks curves in one, two and three dimensions, their binary record and the samples taken along
 * them. Build drops inputs that lie too close together, and the number left decides nType: 1 for a
 * point, 2 for a line, 3 for a spline, while 0 is an empty curve. The record tests write a 2D
 * curve to a file, read it back into a fresh one and compare, then feed in damaged bytes and check
 * the result and the log. The sample tests build a straight 3D curve, sample it and search the
 * samples by position.
 */
#include "engine/curve.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/vfs/vfs.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

using namespace gravik;
using pm::Vec2;
using pm::Vec3;
using Lines = std::vector<std::string>;

namespace {

// Compares each axis by itself, so eps bounds the error per component and not the distance between
// the points.
void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Curve, NewCurveIsEmptyWithUnsetEnds) {
    CURVE_2D* c = new CURVE_2D;
    EXPECT_EQ(c->nType, 0);
    EXPECT_EQ(c->m_lineStart.pos.x, pm::kFloatMax);
    EXPECT_EQ(c->m_lineEnd.pos.y, pm::kFloatMax);
    EXPECT_EQ(c->m_lineStart.t, pm::kFloatMax);
    EXPECT_EQ(c->m_spline, nullptr);
    EXPECT_EQ(c->GetLength(), 0.0f);
    // A new curve already counts its creator, so the single Release below balances the new.
    EXPECT_EQ(c->GetRefCount(), 1);
    c->Release();
}

TEST(Curve, TwoPointsMakeALineClampedAtItsEnds) {
    CURVE_3D c;
    Vec3 points[] = {{1, 2, 3}, {4, 6, 3}};
    c.Build(points, 2);
    EXPECT_EQ(c.nType, 2);
    EXPECT_FLOAT_EQ(c.GetLength(), 5.0f);
    ExpectNear(c.GetPoint(-1), points[0]);
    ExpectNear(c.GetPoint(c.GetLength() + 1), points[1]);
    // The ends are 5 apart, so 2.5 is halfway: (1 + 1.5, 2 + 2, 3).
    ExpectNear(c.GetPoint(2.5f), {2.5f, 4, 3});
    ExpectNear(c.GetTangent(1), {3, 4, 0});  // not normalised
}

TEST(Curve, InputsCloserThanTheMinimumStepAreDropped) {
    CURVE_3D c;
    // The second point is 0.00005 from the first and is dropped; the two left make a line of
    // length 1.
    Vec3 points[] = {{0, 0, 0}, {0, 0, 0.00005f}, {1, 0, 0}};
    c.Build(points, 3);
    EXPECT_EQ(c.nType, 2);
    EXPECT_FLOAT_EQ(c.GetLength(), 1.0f);
    ExpectNear(c.m_lineEnd.pos, {1, 0, 0});

    // All inputs on the first one: a point, not a spline of one node.
    Vec3 same[] = {{5, 5, 5}, {5, 5, 5.00001f}, {5, 5, 5}};
    // The same object held a line until now, so this also checks that the old type and length do
    // not survive a rebuild.
    c.Build(same, 3);
    EXPECT_EQ(c.nType, 1);
    EXPECT_EQ(c.m_spline, nullptr);
    ExpectNear(c.GetPoint(10), {5, 5, 5});
    EXPECT_EQ(c.GetLength(), 0.0f);
}

TEST(Curve, ThreePointsOffALineMakeASplineThroughThem) {
    CURVE_3D c;
    Vec3 points[] = {{0, 0, 0}, {3, 0, 4}, {3, 0, 8}};
    c.Build(points, 3);
    EXPECT_EQ(c.nType, 3);
    ASSERT_NE(c.m_spline, nullptr);
    // The length is the sum of the straight steps between inputs, 5 + 4, not the arc length of the
    // spline. The inputs therefore sit at 0, 5 and 9, where the points are read below.
    EXPECT_FLOAT_EQ(c.GetLength(), 9.0f);
    ExpectNear(c.GetPoint(0), points[0]);
    ExpectNear(c.GetPoint(5), points[1]);
    ExpectNear(c.GetPoint(9), points[2]);
    // A rebuild starts from scratch.
    c.Build(points, 1);
    EXPECT_EQ(c.nType, 1);
    EXPECT_EQ(c.m_spline, nullptr);
    EXPECT_EQ(c.GetLength(), 0.0f);
}

TEST(Curve, OneDimensionalBuilds) {
    CURVE_1D c;
    float values[] = {2, 2, 3};
    // Without parameters the step is the change in value. The repeated 2 adds a step of 0 and is
    // dropped, leaving a line from 2 at t 0 to 3 at t 1.
    c.Build(values, nullptr, 3);
    EXPECT_EQ(c.nType, 2);
    EXPECT_EQ(c.m_lineStart.pos, 2.0f);
    EXPECT_EQ(c.m_lineStart.t, 0.0f);
    EXPECT_EQ(c.m_lineEnd.pos, 3.0f);
    EXPECT_EQ(c.m_lineEnd.t, 1.0f);
    EXPECT_FLOAT_EQ(c.GetValue(0.25f), 2.25f);

    float one[] = {7};
    c.Build(one, nullptr, 1);
    EXPECT_EQ(c.nType, 1);
    for (float s : {-5.0f, 0.0f, 100.0f}) EXPECT_EQ(c.GetValue(s), 7.0f);

    // With parameters the steps are the parameter differences.
    float widths[] = {1, 2, 4};
    float params[] = {0, 2, 5};
    c.Build(widths, params, 3);
    EXPECT_EQ(c.nType, 3);
    // The parameters give 2 + 3 = 5, where the changes in value would have given 1 + 2 = 3.
    EXPECT_FLOAT_EQ(c.GetLength(), 5.0f);
    EXPECT_FLOAT_EQ(c.GetValue(2), 2.0f);
}

TEST(Curve, TwoDimensionalTangentsAndNodes) {
    CURVE_2D c;
    // The fields are filled by hand, without Build, so the getters are tested on their own.
    c.nType = 2;
    c.m_lineStart = {{0, 0}, 0};
    c.m_lineEnd = {{3, 4}, 5};
    for (float s : {-1.0f, 2.0f, 9.0f}) {
        // Unlike the 3D tangent, this one has unit length: (3, 4) / 5. It is the same before the
        // start and past the end.
        Vec2 t = c.GetTangent(s);
        EXPECT_FLOAT_EQ(t.x, 0.6f);
        EXPECT_FLOAT_EQ(t.y, 0.8f);
    }
    EXPECT_EQ(c.GetNumSegments(), 1u);
    EXPECT_EQ(c.GetNodePoint(0), Vec2(0, 0));
    EXPECT_EQ(c.GetNodePoint(1), Vec2(3, 4));
    // The line's ends stay set, but the type alone decides how they are read: a point has no
    // direction and no segments.
    c.nType = 1;
    EXPECT_EQ(c.GetTangent(0), Vec2(0, 0));
    EXPECT_EQ(c.GetNumSegments(), 0u);
}

// --- the record ---------------------------------------------------------------------

class CurveFileTest : public qmtest::TempVfsTest {
protected:
    // The base class sets up first. A failed assertion here keeps the test body from running.
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(UseWriteFolder("", true));
    }

    std::string Record(const CURVE_2D& c) {
        return WriteThrough("curve.bin", [&](vfs::File* f) { return c.WriteFile(f); });
    }

    bool ReadBack(const std::string& bytes, CURVE_2D& out, Lines* lines = nullptr) {
        return ReadThrough("in.bin", bytes, [&](vfs::File* f) { return out.ReadFile(f); }, lines);
    }

    // Builds the 8 bytes that open a record, the length and then the type, so a test can put any
    // type in front of any body.
    static std::string Header(float length, int32_t type) {
        std::string s(8, '\0');
        std::memcpy(s.data(), &length, 4);
        std::memcpy(s.data() + 4, &type, 4);
        return s;
    }

    // Bypasses CURVE_2D's Build, so type and length must be set here too; the length matches the t
    // of the last node.
    static void MakeSpline(CURVE_2D& c) {
        std::vector<SPLINE_2D::SPLINE_BUILD_NODE> nodes = {{{0, 0}, 0}, {{1, 2}, 2.2f}, {{3, 1}, 4.5f}, {{4, 4}, 7.7f}};
        c.nType = 3;
        c.m_length = 7.7f;
        c.m_spline = std::make_unique<SPLINE_2D>();
        c.m_spline->Build(nodes.data(), static_cast<uint32_t>(nodes.size()));
    }
};

TEST_F(CurveFileTest, EveryKindRoundTrips) {
    CURVE_2D point;
    point.nType = 1;
    point.m_lineStart.pos = {1.5f, -2};
    std::string bytes = Record(point);
    // 8 bytes of header and two floats of position; a point stores no t.
    EXPECT_EQ(bytes.size(), 16u);
    CURVE_2D p2;
    ASSERT_TRUE(ReadBack(bytes, p2));
    EXPECT_EQ(p2.nType, 1);
    EXPECT_EQ(p2.GetPoint(3), Vec2(1.5f, -2));

    CURVE_2D line;
    line.nType = 2;
    line.m_length = 5;
    line.m_lineStart = {{0, 0}, 0};
    line.m_lineEnd = {{3, 4}, 5};
    bytes = Record(line);
    // 8 bytes of header, then two ends of 12 bytes each: x, y and t.
    EXPECT_EQ(bytes.size(), 32u);
    CURVE_2D l2;
    ASSERT_TRUE(ReadBack(bytes, l2));
    EXPECT_EQ(l2.GetLength(), 5.0f);
    EXPECT_EQ(l2.m_lineEnd.t, 5.0f);
    EXPECT_EQ(l2.GetPoint(2.5f), Vec2(1.5f, 2));

    CURVE_2D spline;
    MakeSpline(spline);
    bytes = Record(spline);
    // Each axis takes a 4-byte count, five 4-byte values for each of its 3 segments and two more:
    // 4 + 4 * 17 = 72, so 8 + 2 * 72 = 152 bytes in all.
    EXPECT_EQ(bytes.size(), 8u + 2 * (4 + 4 * (5 * 3 + 2)));
    CURVE_2D s2;
    ASSERT_TRUE(ReadBack(bytes, s2));
    EXPECT_EQ(s2.nType, 3);
    EXPECT_EQ(s2.GetNumSegments(), 3u);
    EXPECT_EQ(s2.GetNodePoint(2), Vec2(3, 1));
    Vec2 a = spline.GetPoint(3.3f), b = s2.GetPoint(3.3f);
    // Compared bit for bit: the curve read back must evaluate exactly like the one written, with
    // no rounding on the way.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(Record(s2), bytes);
}

TEST_F(CurveFileTest, UnknownOrInvalidKindsReadAsFalse) {
    for (int32_t kind : {0, 7, -1}) {
        CURVE_2D c;
        Lines lines;
        // The 16 bytes after the header leave data to read, so the refusal comes from the type and
        // not from a short file. It logs nothing.
        EXPECT_FALSE(ReadBack(Header(1, kind) + std::string(16, '\0'), c, &lines)) << kind;
        EXPECT_EQ(c.nType, 0);
        EXPECT_EQ(lines, Lines{}) << kind;
    }
    // A spline whose first axis has no segments.
    CURVE_2D spline;
    MakeSpline(spline);
    // The body without its header begins with the first axis's segment count, which the next line
    // sets to zero.
    std::string body = Record(spline).substr(8);
    std::memset(body.data(), 0, 4);
    CURVE_2D c;
    EXPECT_FALSE(ReadBack(Header(7.7f, 3) + body, c));
    EXPECT_EQ(c.nType, 0);
}

TEST_F(CurveFileTest, CutRecordsNameTheFieldThatFailed) {
    struct Case {
        std::string bytes;
        const char* line;
    } cases[] = {
        {"", "Spline| Cant read m_length.(PHYSFS_read fail at gravik::CURVE_2D::ReadFile,275)"},
        {Header(1, 1).substr(0, 6), "Spline| Cant read nType.(PHYSFS_read fail at gravik::CURVE_2D::ReadFile,278)"},
        {Header(1, 1) + "1234567",
         "Spline| Cant read m_lineStart.pos.(PHYSFS_read fail at gravik::CURVE_2D::ReadFile,282)"},
        {Header(1, 2) + std::string(11, 'a'),
         "Spline| Cant read m_lineStart.(PHYSFS_read fail at gravik::CURVE_2D::ReadFile,285)"},
        {Header(1, 2) + std::string(20, 'a'),
         "Spline| Cant read m_lineEnd.(PHYSFS_read fail at gravik::CURVE_2D::ReadFile,286)"},
        {Header(1, 3) + "\xff\xff\xff\x7f",
         "Spline| Cant read x.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,113)"},
    };
    // Each record ends inside or just before the field its line names. A start takes 12 bytes, so
    // 11 fail in m_lineStart, while 20 fill it and leave 8 of the 12 that m_lineEnd needs. The
    // last case holds a spline's first count and nothing after it, so the error comes from
    // SPLINE_1D.
    for (const Case& c : cases) {
        CURVE_2D curve;
        Lines lines;
        EXPECT_FALSE(ReadBack(c.bytes, curve, &lines)) << c.line;
        ASSERT_FALSE(lines.empty()) << c.line;
        // The first line logged must match in full; lines after it are not checked.
        EXPECT_EQ(lines[0], c.line);
    }
}

TEST_F(CurveFileTest, WriteFailuresLogTheirLocation) {
    dir.Write("ro.bin", "x");
    vfs::File* r = vfs::OpenRead("ro.bin");
    CURVE_2D c;
    c.nType = 1;
    qmtest::LogCapture log;
    // The file is open for reading, so the first write fails. The single line expected shows that
    // writing stops there.
    EXPECT_FALSE(c.WriteFile(r));
    EXPECT_EQ(log.Lines(), Lines{"Spline| Cant write m_length.(PHYSFS_write fail at gravik::CURVE_2D::WriteFile,299)"});
    vfs::Close(r);
}

// --- samples ------------------------------------------------------------------------

TEST(CurveSamples, UnitStepsAlongTheLength) {
    CURVE_3D c;
    Vec3 points[] = {{0, 0, 0}, {2.9f, 0, 0}};
    c.Build(points, 2);
    CURVE_SAMPLES samples;
    samples.BuildFromCurve3D(c);
    // A length of 2.9 gives samples at 0, 1 and 2; the last 0.9 gets none.
    ASSERT_EQ(samples.points.size(), 3u);
    ExpectNear(samples.points[2], {2, 0, 0});
    EXPECT_FLOAT_EQ(samples.tangents[1].x, 1);
    EXPECT_FLOAT_EQ(samples.tangents[1].y, 0);
    EXPECT_FLOAT_EQ(samples.normals[1].x, 0);
    // The normal is the tangent (1, 0) turned a quarter turn, to (0, -1).
    EXPECT_FLOAT_EQ(samples.normals[1].y, -1);

    EXPECT_EQ(samples.FindNearestPoint(0, {1.2f, 5}, 100), 1);
    EXPECT_EQ(samples.FindNearestPoint(0, {9, 0}, 100), 2);  // last beyond the end: up to the last sample
    // The first index lies past the last, so the range is empty and the result is -1.
    EXPECT_EQ(samples.FindNearestPoint(2, {0, 0}, 1), -1);

    CURVE_SAMPLES tie;
    // The search needs no tangents or normals, so points are filled in directly.
    tie.points = {{0, 0, 0}, {1, 7, 5}, {2, 0, 0}};
    EXPECT_EQ(tie.FindNearestPoint(0, {1, 0}, 2), 0);  // equal distances: the lowest index
    EXPECT_EQ(tie.FindNearestPoint(0, {1, 5}, 2), 1);  // height does not count
}

TEST(CurveSamples, SectionSearchWalksBothWays) {
    CURVE_3D c;
    Vec3 points[] = {{0, 0, 0}, {10, 0, 0}};
    c.Build(points, 2);
    CURVE_SAMPLES samples;
    samples.BuildFromCurve3D(c);
    ASSERT_EQ(samples.points.size(), 11u);
    // Section i runs from sample i to i + 1, so 7.2 falls in 7. The first argument is where the
    // walk starts, here below the answer and in the next call above it.
    EXPECT_EQ(samples.FindSectionIndex(2, {7.2f, 3}), 7);
    EXPECT_EQ(samples.FindSectionIndex(8, {3.4f, -2}), 3);
    // The backward walk never reaches index 0.
    EXPECT_EQ(samples.FindSectionIndex(5, {0, 0}), 1);
}

}  // namespace
