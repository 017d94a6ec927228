/*
 * Pins down the conventions of the maths code with small worked values: row vectors, products that
 * apply from left to right, a left-handed frame and depth from 0 to 1. Most checks either send a
 * point or direction through a matrix or build the same rotation in two ways and compare the
 * results with ExpectNear. Degenerate input such as a singular matrix or a zero normal has its own
 * expected result. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "platform/math/math.h"
#include "platform/math/vertex_element.h"

using namespace pm;

namespace {
// The tolerance is absolute and suits values of around 1 to 10; much larger coordinates would need
// a wider eps.
void ExpectNear(const Vec3& a, const Vec3& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
void ExpectNear(const Matrix& a, const Matrix& b, float eps = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << i << "," << j;
}
}  // namespace

TEST(PlatformMath, RowVectorsAndTranslationInRowFour) {
    Matrix t = MatrixTranslation(1, 2, 3);
    EXPECT_EQ(t._41, 1.0f);
    // A coordinate counts as having w = 1, so row four is added; the normal below counts as w = 0
    // and is left unmoved.
    ExpectNear(Vec3TransformCoord({1, 1, 1}, t), {2, 3, 4});
    ExpectNear(Vec3TransformNormal({1, 1, 1}, t), {1, 1, 1});
    // Scale first, then translate: v * S * T.
    ExpectNear(Vec3TransformCoord({1, 0, 0}, MatrixScaling(2, 2, 2) * t), {3, 2, 3});
}

TEST(PlatformMath, LeftHandedRotations) {
    // A positive turn about y carries +z towards +x in a left-handed frame.
    ExpectNear(Vec3TransformNormal({0, 0, 1}, MatrixRotationY(kPi / 2)), {1, 0, 0});
    ExpectNear(Vec3TransformNormal({0, 1, 0}, MatrixRotationX(kPi / 2)), {0, 0, 1});
    ExpectNear(Vec3TransformNormal({1, 0, 0}, MatrixRotationZ(kPi / 2)), {0, 1, 0});
    // The arguments come as yaw, pitch, roll, but the turns apply in the reverse order: roll about
    // z, pitch about x, then yaw about y.
    ExpectNear(MatrixRotationYawPitchRoll(0.3f, 0.2f, 0.1f),
               MatrixRotationZ(0.1f) * MatrixRotationX(0.2f) * MatrixRotationY(0.3f));
    ExpectNear(MatrixRotationAxis({0, 1, 0}, 0.7f), MatrixRotationY(0.7f));
}

TEST(PlatformMath, QuaternionsMatchMatrices) {
    Quat a = QuatRotationAxis({1, 0, 0}, 0.5f), b = QuatRotationAxis({0, 1, 0}, 0.8f);
    // QuatMultiply(a, b) applies a, then b, like the matrix product A * B.
    ExpectNear(MatrixRotationQuaternion(QuatMultiply(a, b)), MatrixRotationX(0.5f) * MatrixRotationY(0.8f));
    ExpectNear(MatrixRotationQuaternion(QuatRotationYawPitchRoll(0.3f, 0.2f, 0.1f)),
               MatrixRotationYawPitchRoll(0.3f, 0.2f, 0.1f));
    // The round trip is compared as matrices because a quaternion and its negative stand for the
    // same rotation.
    Quat back = QuatRotationMatrix(MatrixRotationYawPitchRoll(2.5f, -0.4f, 1.1f));
    ExpectNear(MatrixRotationQuaternion(back), MatrixRotationYawPitchRoll(2.5f, -0.4f, 1.1f));
}

TEST(PlatformMath, LookAtAndPerspectiveGiveDepthZeroToOne) {
    Matrix view = MatrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    // The eye is 10 behind the origin and looks along +z, so the origin ends up 10 in front of it.
    ExpectNear(Vec3TransformCoord({0, 0, 0}, view), {0, 0, 10});
    Matrix proj = MatrixPerspectiveFovLH(kPi / 2, 1.0f, 1.0f, 100.0f);
    // The near plane at 1 maps to 0 and the far plane at 100 to 1, after the division by w that
    // Vec3TransformCoord makes.
    EXPECT_NEAR(Vec3TransformCoord({0, 0, 1}, proj).z, 0.0f, 1e-6f);
    EXPECT_NEAR(Vec3TransformCoord({0, 0, 100}, proj).z, 1.0f, 1e-5f);
    // 90 degrees: a point at 45 degrees up lands on the top edge.
    EXPECT_NEAR(Vec3TransformCoord({0, 5, 5}, proj).y, 1.0f, 1e-5f);
    Matrix ortho = MatrixOrthoOffCenterLH(0, 10, 0, 20, 0, 1);
    ExpectNear(Vec3TransformCoord({10, 20, 1}, ortho), {1, 1, 1});
}

TEST(PlatformMath, InverseAndSingularMatrices) {
    Matrix m = MatrixRotationYawPitchRoll(0.3f, 1.2f, -0.5f) * MatrixTranslation(4, -2, 7);
    Matrix inv;
    float det = 0;
    ASSERT_TRUE(MatrixInverse(&inv, &det, m));
    // A rotation has determinant 1 and the translation does not alter it.
    EXPECT_NEAR(det, 1.0f, 1e-5f);
    ExpectNear(m * inv, MatrixIdentity());
    Matrix keep = MatrixTranslation(9, 9, 9);
    // A zero scale on y makes the matrix singular. The call then returns false and leaves the
    // output as it was, and the determinant pointer may be null.
    EXPECT_FALSE(MatrixInverse(&keep, nullptr, MatrixScaling(1, 0, 1)));
    EXPECT_EQ(keep, MatrixTranslation(9, 9, 9));
}

TEST(PlatformMath, ZeroSafeNormaliseAndPlanes) {
    EXPECT_EQ(Vec3Normalize({0, 0, 0}), Vec3(0, 0, 0));
    // All four values are divided by the normal's length, 2, so the plane stays where it was, at y
    // = 2.
    Plane p = PlaneNormalize({0, 2, 0, -4});
    EXPECT_EQ(p, Plane(0, 1, 0, -2));
    // With no normal there is no length to divide by, and the result is all zero, the distance 5
    // included.
    EXPECT_EQ(PlaneNormalize({0, 0, 0, 5}), Plane(0, 0, 0, 0));
    Vec3 hit;
    ASSERT_TRUE(PlaneIntersectLine(&hit, p, {1, 0, 1}, {1, 1, 1}));
    ExpectNear(hit, {1, 2, 1});  // the line, not only the segment
    // The line runs along x, parallel to the plane, so there is no point to return.
    EXPECT_FALSE(PlaneIntersectLine(&hit, p, {0, 0, 0}, {1, 0, 0}));
}

TEST(PlatformMath, DeclarationLengthAndSizes) {
    const VertexElement decl[] = {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
                                  {0, 12, DECLTYPE_COLOR, 0, DECLUSAGE_COLOR, 0},
                                  {1, 0, DECLTYPE_FLOAT4, 0, DECLUSAGE_TEXCOORD, 1},
                                  kDeclEnd};
    // The end marker is not counted.
    EXPECT_EQ(GetDeclLength(decl), 3u);
    // Sizes are per stream: stream 0 ends with a 4-byte colour at offset 12, and stream 1 holds
    // four floats.
    EXPECT_EQ(GetDeclVertexSize(decl, 0), 16u);
    EXPECT_EQ(GetDeclVertexSize(decl, 1), 16u);
    EXPECT_EQ(Color(0x80FF0000u).ToArgb(), 0x80FF0000u);
}
