/*
 * Checks the cubic spline's numbers by hand-worked values and its binary record by byte counts.
 * The first tests build a small one-dimensional spline and query values, derivatives and segment
 * lookup, where the segment remembered from the last lookup can affect the next answer. The
 * fixture tests push splines through the virtual file system, then cut, enlarge or zero the record
 * and compare both the result and the exact log text. A two-dimensional record is treated as two
 * one-dimensional ones laid end to end.
 */
#include "engine/spline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/vfs/vfs.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

using gravik::SPLINE_1D;
using gravik::SPLINE_2D;
using Lines = std::vector<std::string>;

namespace {

// Each entry is the value first and the parameter second, so {3, 4} means value 3 at t = 4. The
// two members are handed over as separate arrays that share the node size as stride. The list must
// not be empty, because nodes[0] is addressed.
SPLINE_1D Build(std::initializer_list<SPLINE_1D::SPLINE_BUILD_NODE> list) {
    std::vector<SPLINE_1D::SPLINE_BUILD_NODE> nodes(list);
    SPLINE_1D s;
    const size_t stride = sizeof(SPLINE_1D::SPLINE_BUILD_NODE);
    s.Build(&nodes[0].t, stride, &nodes[0].pos, stride, static_cast<uint32_t>(nodes.size()));
    return s;
}

TEST(Spline, ThreeNodesPeakWithNaturalEnds) {
    SPLINE_1D s = Build({{0, 0}, {1, 1}, {0, 2}});
    ASSERT_TRUE(s.IsValid());
    EXPECT_FLOAT_EQ(s.GetValue(1), 1.0f);
    EXPECT_FLOAT_EQ(s.GetValue(0), 0.0f);
    EXPECT_FLOAT_EQ(s.GetValue(2), 0.0f);
    EXPECT_NEAR(s.GetDerivative(1), 0.0f, 1e-6f);
    // Second derivative 2c + 6dh, zero at both ends.
    EXPECT_NEAR(2 * s.c[0] + 6 * s.d[0] * (0.0f - s.x[1]), 0.0f, 1e-6f);
    // Each segment is expanded about its right-hand node. At the last node h is therefore 0 and
    // c[1] alone must vanish, while at the first h = -1 and 2(-1.5) + 6(-0.5)(-1) = 0.
    EXPECT_NEAR(2 * s.c[1] + 6 * s.d[1] * (2.0f - s.x[2]), 0.0f, 1e-6f);
    EXPECT_NEAR(s.GetDerivative(0.5f), -s.GetDerivative(1.5f), 1e-6f);  // symmetric
}

TEST(Spline, TwoNodesAreTheStraightLineEverywhere) {
    SPLINE_1D s = Build({{1, 0}, {3, 4}});  // slope 0.5
    // A cubic whose second derivative is zero at both ends has no curvature at all, so the line
    // also holds outside 0..4: t = 10 gives 6.
    for (float t : {-3.0f, 0.0f, 2.0f, 4.0f, 10.0f}) {
        EXPECT_FLOAT_EQ(s.GetValue(t), 1.0f + 0.5f * t) << t;
        EXPECT_FLOAT_EQ(s.GetDerivative(t), 0.5f) << t;
    }
}

TEST(Spline, OutsideTheNodesEachEndSegmentExtrapolatesItsOwnCubic) {
    SPLINE_1D s = Build({{0, 0}, {1, 1}, {0, 2}});
    // Segment 0: y1 + b h + c h^2 + d h^3 with h = s - 1; b = 0, c = -1.5, d = -0.5.
    auto seg0 = [](float t) { float h = t - 1; return 1 - 1.5f * h * h - 0.5f * h * h * h; };
    // Segment 1: y2 + b h + c h^2 + d h^3 with h = s - 2; b = -1.5, c = 0, d = 0.5.
    auto seg1 = [](float t) { float h = t - 2; return -1.5f * h + 0.5f * h * h * h; };
    // With h = -2 this is 1 - 6 + 4 = -1; at 3.5 the last segment has h = 1.5 and gives -0.5625.
    EXPECT_NEAR(s.GetValue(-1), seg0(-1), 1e-5f);
    EXPECT_NE(s.GetValue(-1), 0.0f);  // not clamped
    EXPECT_NEAR(s.GetValue(3.5f), seg1(3.5f), 1e-5f);
    EXPECT_EQ(s.FindSegment(-100), 0u);
    EXPECT_EQ(s.FindSegment(100), 1u);
    // NaN compares false with everything, yet the lookup must still return a usable index.
    EXPECT_EQ(s.FindSegment(std::nanf("")), 0u);
}

TEST(Spline, TheCachedSegmentIsTriedFirst) {
    SPLINE_1D s = Build({{0, 0}, {1, 1}, {0, 2}, {2, 3}, {1, 4}});
    EXPECT_EQ(s.FindSegment(2.5f), 2u);
    EXPECT_EQ(s.lastSegment, 2u);
    // x = 2 closes segment 1 and opens segment 2: a fresh search says 1, the cache keeps 2.
    EXPECT_EQ(s.FindSegment(2.0f), 2u);
    // Segment 0 covers 0 to 1 and does not contain 2, so the cached try misses and the full search
    // decides.
    s.lastSegment = 0;
    EXPECT_EQ(s.FindSegment(2.0f), 1u);
}

// --- the record ---------------------------------------------------------------------

class SplineFileTest : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // write folder.
        ASSERT_TRUE(UseWriteFolder("", true));
    }

    std::string Record(const SPLINE_1D& s) {
        return WriteThrough("rec.bin", [&](vfs::File* f) { return s.WriteFile(f); });
    }

    // Reads bytes as one record; the log lines go to lines.
    bool ReadBack(const std::string& bytes, SPLINE_1D& out, Lines* lines = nullptr) {
        return ReadThrough("in.bin", bytes, [&](vfs::File* f) { return out.ReadFile(f); }, lines);
    }
};

TEST_F(SplineFileTest, RoundTripIsBitIdentical) {
    SPLINE_1D s = Build({{0.1f, 0}, {-2.5f, 0.7f}, {3.25f, 1.9f}, {1e-7f, 4}});
    std::string bytes = Record(s);
    // For n segments the record is a 4-byte count, n + 1 floats each for x and y, and n each for
    // b, c and d: 5n + 2 floats, here 72 bytes.
    ASSERT_EQ(bytes.size(), 4u + 4 * (5 * 3 + 2));
    uint32_t n;
    std::memcpy(&n, bytes.data(), 4);
    EXPECT_EQ(n, 3u);

    SPLINE_1D back;
    ASSERT_TRUE(ReadBack(bytes, back));
    EXPECT_TRUE(back.IsValid());
    ASSERT_EQ(back.numSegments, 3u);
    // Bytes are compared rather than floats, so even a last-bit change fails; 16 bytes are the
    // four nodes, 12 the three segments.
    EXPECT_EQ(std::memcmp(back.x.get(), s.x.get(), 16), 0);
    EXPECT_EQ(std::memcmp(back.y.get(), s.y.get(), 16), 0);
    EXPECT_EQ(std::memcmp(back.b.get(), s.b.get(), 12), 0);
    EXPECT_EQ(std::memcmp(back.c.get(), s.c.get(), 12), 0);
    EXPECT_EQ(std::memcmp(back.d.get(), s.d.get(), 12), 0);
}

TEST_F(SplineFileTest, ZeroCountReadsAsFalseSilently) {
    SPLINE_1D s;
    Lines lines;
    // The 40 filler bytes ensure that the zero count, not a lack of data, causes the refusal.
    EXPECT_FALSE(ReadBack(std::string(4, '\0') + std::string(40, '\x01'), s, &lines));
    EXPECT_EQ(lines, Lines{});
    EXPECT_FALSE(s.IsValid());
}

TEST_F(SplineFileTest, RecordsCutShortNameTheFieldThatFailed) {
    std::string full = Record(Build({{0, 0}, {1, 1}, {0, 2}}));  // n = 2: 4 + 12 + 12 + 8 + 8 + 8
    // keep is how many leading bytes survive. The fields start at 0, 4, 16, 28, 36 and 44, so 30
    // leaves two of b's eight bytes and 51 misses the last byte of d. The whole log text is
    // matched, including its trailing number.
    struct Case {
        size_t keep;
        const char* line;
    } cases[] = {
        {0, "Spline| Cant read numSegments.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,106)"},
        {3, "Spline| Cant read numSegments.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,106)"},
        {4, "Spline| Cant read x.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,113)"},
        {15, "Spline| Cant read x.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,113)"},
        {20, "Spline| Cant read y.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,114)"},
        {30, "Spline| Cant read b.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,119)"},
        {40, "Spline| Cant read c.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,120)"},
        {51, "Spline| Cant read d.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,121)"},
    };
    for (const Case& c : cases) {
        SPLINE_1D s;
        Lines lines;
        EXPECT_FALSE(ReadBack(full.substr(0, c.keep), s, &lines)) << c.keep;
        EXPECT_EQ(lines, Lines{c.line}) << c.keep;
        EXPECT_FALSE(s.IsValid()) << c.keep;
    }
}

TEST_F(SplineFileTest, HugeCountsFailBeforeAnythingIsAllocated) {
    // In 32 bits, 0xFFFFFFFF + 1 wraps to 0 and 0x40000000 * 4 does too, so a careless size check
    // would let them pass. 1000 does not wrap but needs 4004 bytes for x, with only 64 present.
    for (uint32_t n : {0xFFFFFFFFu, 0x40000000u, 1000u}) {
        std::string bytes(reinterpret_cast<const char*>(&n), 4);
        bytes += std::string(64, '\x01');
        SPLINE_1D s;
        Lines lines;
        EXPECT_FALSE(ReadBack(bytes, s, &lines)) << n;
        EXPECT_EQ(lines, Lines{"Spline| Cant read x.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,113)"}) << n;
        EXPECT_EQ(s.x, nullptr);
        EXPECT_FALSE(s.IsValid());
    }
    // Enough for x and y but not for b, c and d.
    uint32_t n = 3;
    std::string bytes(reinterpret_cast<const char*>(&n), 4);
    // x and y take 16 bytes each, leaving 4 where b alone needs 12.
    bytes += std::string(4 * 4 * 2 + 4, '\x01');
    SPLINE_1D s;
    Lines lines;
    EXPECT_FALSE(ReadBack(bytes, s, &lines));
    EXPECT_EQ(lines, Lines{"Spline| Cant read b.(PHYSFS_read fail at gravik::SPLINE_1D::ReadFile,119)"});
    // Arrays read before the failure stay allocated, so a non-null y does not mean the spline is
    // complete.
    EXPECT_NE(s.y, nullptr);
    EXPECT_EQ(s.b, nullptr);
}

TEST_F(SplineFileTest, WriteFailuresStopAtTheFirstField) {
    dir.Write("ro.bin", "x");
    vfs::File* r = vfs::OpenRead("ro.bin");
    SPLINE_1D s = Build({{0, 0}, {1, 1}});
    {
        qmtest::LogCapture log;
        // The handle was opened for reading, so the very first write fails, and the single log
        // line shows that no later field was tried.
        EXPECT_FALSE(s.WriteFile(r));
        EXPECT_EQ(log.Lines(),
                  Lines{"Spline| Cant write numSegments.(PHYSFS_write fail at gravik::SPLINE_1D::WriteFile,127)"});
    }
    vfs::Close(r);
    // An empty spline has no arrays to write.
    vfs::File* w = vfs::OpenWrite("empty.bin");
    {
        qmtest::LogCapture log;
        // This handle is writable, so the count of an empty spline goes through and the failure
        // moves on to x.
        EXPECT_FALSE(SPLINE_1D().WriteFile(w));
        EXPECT_EQ(log.Lines(), Lines{"Spline| Cant write x.(PHYSFS_write fail at gravik::SPLINE_1D::WriteFile,130)"});
    }
    vfs::Close(w);
}

TEST_F(SplineFileTest, TwoDimensionalRecordIsXThenY) {
    std::vector<SPLINE_2D::SPLINE_BUILD_NODE> nodes = {{{0, 0}, 0}, {{1, 2}, 1}, {{3, 1}, 2}};
    SPLINE_2D s;
    s.Build(nodes.data(), 3);
    vfs::File* w = vfs::OpenWrite("two.bin");
    ASSERT_TRUE(s.WriteFile(w));
    vfs::Close(w);
    EXPECT_EQ(dir.Read("two.bin").size(), 2 * (4u + 4 * (5 * 2 + 2)));

    vfs::File* r = vfs::OpenRead("two.bin");
    auto back = SPLINE_2D::CreateFromFile(r);
    vfs::Close(r);
    ASSERT_TRUE(back->IsValid());
    pm::Vec2 v = back->GetValue(1);
    EXPECT_FLOAT_EQ(v.x, 1);
    EXPECT_FLOAT_EQ(v.y, 2);

    // A first axis with no segments leaves that axis empty and the spline invalid.
    std::string bytes = std::string(4, '\0') + dir.Read("two.bin").substr(52);
    // One axis with two segments takes 4 + 4 * 12 = 52 bytes, so the new file is a bare zero count
    // followed by the intact second axis.
    dir.Write("bad.bin", bytes);
    r = vfs::OpenRead("bad.bin");
    auto bad = SPLINE_2D::CreateFromFile(r);
    vfs::Close(r);
    // CreateFromFile returns an object even when the record is bad, so callers have to ask IsValid
    // rather than test the pointer.
    EXPECT_EQ(bad->axis[0].numSegments, 0u);
    EXPECT_FALSE(bad->IsValid());
}

}  // namespace
