/*
 * Pins the results of the scalar, vector, matrix, screen and colour helpers with small inputs
 * whose answers can be worked out on paper. The tests share no state and need no engine start-up,
 * so they run in any order. Tables cover the edges of the input range, and the matrix test also
 * compares against pm's own rotation and point transform.
 */
#include "engine/mathutil.h"

#include <gtest/gtest.h>

using pm::Vec3;

TEST(MathUtil, ScalarHelpers) {
    struct Case {
        float in, saturate, smoothStep;
    };
    const Case cases[] = {
        {-0.5f, 0.0f, 1.0f},  // SmoothStep does not clamp: 3(0.25) - 2(-0.125)
        {0.0f, 0.0f, 0.0f},  {0.25f, 0.25f, 0.15625f}, {0.5f, 0.5f, 0.5f},
        {1.0f, 1.0f, 1.0f},  {2.0f, 1.0f, -4.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(gravik::Saturate(c.in), c.saturate) << c.in;
        EXPECT_FLOAT_EQ(gravik::SmoothStep(c.in), c.smoothStep) << c.in;
    }
    EXPECT_FLOAT_EQ(gravik::SmoothLerp(2, 4, 0.5f), 3);
    // The weight is SmoothStep(0.25) = 3(0.0625) - 2(0.015625) = 0.15625, so the result is 2 + 2 *
    // 0.15625; a plain lerp would give 2.5.
    EXPECT_FLOAT_EQ(gravik::SmoothLerp(2, 4, 0.25f), 2.3125f);
    EXPECT_FLOAT_EQ(gravik::SmoothLerp(0, 1.5f, 1.0f), 1.5f);
    EXPECT_FLOAT_EQ(gravik::FloatAbs(-2.5f), 2.5f);
    EXPECT_FLOAT_EQ(gravik::FloatSqrt(6.25f), 2.5f);
    EXPECT_FLOAT_EQ(gravik::FloatPow(2.0f, 10.0f), 1024.0f);
}

TEST(MathUtil, VectorHelpers) {
    Vec3 out;
    Vec3& r = gravik::Vec3Lerp(out, {0, 10, -2}, {4, 20, 2}, 0.25f);
    // The returned reference must be the output argument itself, so calls can be nested in
    // expressions.
    EXPECT_EQ(&r, &out);
    EXPECT_EQ(out, Vec3(1, 12.5f, -1));
    // Extrapolates past the ends.
    EXPECT_EQ(gravik::Vec3Lerp(out, {0, 0, 0}, {1, 2, 3}, 2.0f), Vec3(2, 4, 6));
    pm::Vec2 v = gravik::Vec2Lerp({2, 4}, {6, 0}, 0.75f);
    EXPECT_FLOAT_EQ(v.x, 5);
    EXPECT_FLOAT_EQ(v.y, 1);
    EXPECT_EQ(gravik::Vec3Cross({1, 0, 0}, {0, 1, 0}), Vec3(0, 0, 1));
    EXPECT_FLOAT_EQ(gravik::Vec3Length({2, 3, 6}), 7);
}

TEST(MathUtil, MatrixFromDirectionMakesAWorldMatrixFacingTheDirection) {
    // Looking down +x: the right axis is -z, up stays up, forward is +x.
    pm::Matrix m = gravik::MatrixFromDirection({5, 0, 0}, {0, 1, 0}, {1, 2, 3});
    // Rows hold right, up, forward and position, for row vectors multiplied from the left.
    const float want[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 2, 3, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m(r, c), want[r][c], 1e-6f) << r << "," << c;
    // A local point one unit ahead lands one unit along the direction from the position.
    Vec3 ahead = pm::Vec3TransformCoord({0, 0, 1}, m);
    EXPECT_NEAR(ahead.x, 2, 1e-6f);
    EXPECT_NEAR(ahead.y, 2, 1e-6f);
    EXPECT_NEAR(ahead.z, 3, 1e-6f);

    // The same as the rotation that turns +z towards the direction.
    pm::Matrix diagonal = gravik::MatrixFromDirection({1, 0, 1}, {0, 1, 0}, {0, 0, 0});
    // The direction (1, 0, 1) has length 1.414, so this match also requires the helper to
    // normalize it.
    pm::Matrix turn = pm::MatrixRotationY(pm::kPi / 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(diagonal(r, c), turn(r, c), 1e-6f) << r << "," << c;
}

TEST(MathUtil, ProjectedToScreen) {
    struct Case {
        pm::Vec2 projected, pixels;
    };
    // x maps as (x + 1) / 2 * width and y is flipped, (1 - y) / 2 * height: (0.5, 0.5) gives 600
    // and 150.
    const Case cases[] = {
        {{-1, 1}, {0, 0}},   {{1, -1}, {800, 600}}, {{0, 0}, {400, 300}},
        {{0.5f, 0.5f}, {600, 150}}, {{2, -2}, {1200, 900}},  // off screen is not clamped
    };
    for (const Case& c : cases) {
        pm::Vec2 p = gravik::ProjectedToScreen(c.projected, 800, 600);
        EXPECT_FLOAT_EQ(p.x, c.pixels.x);
        EXPECT_FLOAT_EQ(p.y, c.pixels.y);
    }
}

TEST(MathUtil, GammaToLinearLeavesAlpha) {
    pm::Color c = gravik::GammaToLinear({0.5f, 1.0f, 0.0f, 0.3f});
    // This is 0.5 to the power 2.2; the piecewise sRGB curve would give about 0.2140 and fail.
    EXPECT_NEAR(c.r, 0.2176376f, 1e-6f);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.b, 0.0f);
    EXPECT_EQ(c.a, 0.3f);
}
