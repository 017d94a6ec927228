// Camera matrices against hand-worked numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/effect.h"
#include "render/camera.h"
#include "render/effect_variant.h"
#include "tests/support/gl_suite.h"

namespace {

using gravik::CAMERA;

// Element i of the flat array is row i / 4, column i % 4, so the expected values are written row
// by row, with a view's translation in elements 12 to 14. The tolerance is absolute, and a
// mismatch doesn't stop the loop, so one run reports each wrong element.
void ExpectMatrix(const pm::Matrix& m, const float (&e)[16], float tol = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i / 4][i % 4], e[i], tol) << "element " << i;
}

TEST(Camera, DefaultsAndPerspective) {
    CAMERA c;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ExpectMatrix(c.m_View, identity);
    // 45 degrees, aspect 1, 1..1024: cot(22.5 deg) = 2.4142135, 1024 / 1023 = 1.0009775.
    const float proj[16] = {2.4142135f, 0, 0, 0, 0, 2.4142135f, 0, 0, 0, 0, 1.0009775f, 1, 0, 0, -1.0009775f, 0};
    ExpectMatrix(c.m_Projection, proj);
    // pi / 4, the 45 degrees in radians.
    EXPECT_FLOAT_EQ(c.m_FieldOfView, 0.7853982f);
    EXPECT_EQ(c.m_Aspect, 1.0f);
    // A perspective camera holds an ortho width of 0. After SetOrthographic the next test finds
    // the reverse: field of view and aspect 0, width set.
    EXPECT_EQ(c.m_OrthoWidth, 0.0f);

    // Zero or less keeps a value: the device reset changes only the aspect.
    c.SetPerspective(0, 1.5f, 0, 0);
    EXPECT_EQ(c.m_Aspect, 1.5f);
    EXPECT_EQ(c.m_Near, 1.0f);
    EXPECT_EQ(c.m_Far, 1024.0f);
    // The field of view is vertical, so the aspect divides the x scale, 2.4142135 / 1.5 =
    // 1.6094757, and leaves the y scale as it was.
    EXPECT_NEAR(c.m_Projection._11, 2.4142135f / 1.5f, 1e-5f);
    EXPECT_NEAR(c.m_Projection._22, 2.4142135f, 1e-5f);
}

TEST(Camera, LookAtEyeAndCaches) {
    CAMERA c;
    c.LookAt({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    // Both caches have to be checked before GetEye and GetViewProjection run, since those calls
    // refill them.
    EXPECT_TRUE(CAMERA::IsStale(c.m_InverseView));
    EXPECT_TRUE(CAMERA::IsStale(c.m_ViewProjection));
    // With the eye at z = -5, the world origin gets view z = 5, the 5 in the last row.
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
    ExpectMatrix(c.m_View, view);
    pm::Vec3 eye = c.GetEye();
    EXPECT_NEAR(eye.z, -5, 1e-5f);
    EXPECT_FALSE(CAMERA::IsStale(c.m_InverseView));
    // The origin lies 5 ahead: clip w = 5, depth (5 - 1) * 1024 / 1023 / 5.
    pm::Vec4 clip = pm::Vec3Transform({0, 0, 0}, c.GetViewProjection());
    EXPECT_NEAR(clip.w, 5, 1e-4f);
    EXPECT_NEAR(clip.z / clip.w, 4.0f * 1024.0f / 1023.0f / 5.0f, 1e-5f);

    // A new projection leaves the inverse view valid.
    c.SetOrthographic(8, 8, 1, 32);
    // GetEye and GetViewProjection left both caches filled, so the stale one in the next check can
    // come from the projection change alone.
    EXPECT_FALSE(CAMERA::IsStale(c.m_InverseView));
    EXPECT_TRUE(CAMERA::IsStale(c.m_ViewProjection));
    EXPECT_EQ(c.m_FieldOfView, 0.0f);
    EXPECT_EQ(c.m_Aspect, 0.0f);
    EXPECT_EQ(c.m_OrthoWidth, 8.0f);
    // The x and y scales are 2 / 8 = 0.25. Depth is (z - 1) / (32 - 1), which gives 1 / 31 and -1
    // / 31, and w stays 1.
    const float ortho[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1.0f / 31, 0, 0, 0, -1.0f / 31, 1};
    ExpectMatrix(c.m_Projection, ortho);
}

// When the view direction is parallel to up, their cross product has zero length and gives no
// usable x axis, so MatrixLookAt must switch to z as up. The targets bracket the switch: from a
// height of 10, an offset of 0.001 leans 0.0001 off the vertical and switches, while 0.02 leans
// 0.002 and keeps y.
TEST(Camera, LookingStraightDownUsesTheAlternativeUp) {
    struct Case {
        pm::Vec3 target;
        bool alternative;
    } cases[] = {
        {{0, 0, 0}, true},       // straight down
        {{0.001f, 0, 0}, true},  // within 1/1000 of the vertical
        {{0.02f, 0, 0}, false},
        {{0, 20, 0}, true},      // straight up
    };
    for (const Case& k : cases) {
        pm::Matrix m;
        gravik::MatrixLookAt(&m, {0, 10, 0}, k.target, {0, 1, 0});
        pm::Matrix expected = pm::MatrixLookAtLH({0, 10, 0}, k.target, k.alternative ? pm::Vec3{0, 0, 1} : pm::Vec3{0, 1, 0});
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i / 4][i % 4], expected.m[i / 4][i % 4]);
        EXPECT_FALSE(std::isnan(m._11));
    }
    // Hand-worked: down the y axis with z up, x stays x and view y is world z.
    pm::Matrix m;
    gravik::MatrixLookAt(&m, {0, 10, 0}, {0, 0, 0}, {0, 1, 0});
    // The rows hold the world axes in view space: world y maps to view -z because the camera looks
    // down, and the 10 is the origin's distance ahead of the eye.
    const float down[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 10, 1};
    ExpectMatrix(m, down);
}

TEST(Camera, FrustumCornerDirections) {
    CAMERA c;
    c.SetPerspective(1.5707964f, 2, 1, 100);  // v = 1, h = 2
    pm::Vec3 d[4];
    c.GetFrustumCornerDirections(d);
    const float s = 1.0f / std::sqrt(6.0f);
    // The corners of the plane at view z = 1 are (+-2, +-1, 1), of length sqrt(6), hence the
    // factor s. The order is bottom left, top left, top right, bottom right.
    const pm::Vec3 expected[4] = {{-2 * s, -s, s}, {-2 * s, s, s}, {2 * s, s, s}, {2 * s, -s, s}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(d[i].x, expected[i].x, 1e-5f);
        EXPECT_NEAR(d[i].y, expected[i].y, 1e-5f);
        EXPECT_NEAR(d[i].z, expected[i].z, 1e-5f);
    }
    // Looking along +x: view x is world -z.
    c.LookAt({3, 0, 0}, {4, 0, 0}, {0, 1, 0});
    c.GetFrustumCornerDirections(d);
    // Corner 0 is (-2s, -s, s) in view space. View z is world x, giving x = s, and view x is world
    // -z, giving z = 2s. The eye at x = 3 doesn't enter, as these are directions.
    EXPECT_NEAR(d[0].x, s, 1e-5f);
    EXPECT_NEAR(d[0].y, -s, 1e-5f);
    EXPECT_NEAR(d[0].z, 2 * s, 1e-5f);
}

TEST(Camera, FrustumBoxAndPlanes) {
    CAMERA c;
    c.SetPerspective(1.5707964f, 1, 1, 100);  // v = h = 1
    c.LookAt({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    struct Case {
        float distance;
        pm::Vec3 min, max;
    } cases[] = {
        {10, {-10, -10, 1}, {10, 10, 10}},
        {-1, {-100, -100, 1}, {100, 100, 100}},  // out to the far plane
        {0, {-1, -1, 0}, {1, 1, 1}},             // far face at the eye
    };
    // With v = h = 1 the half width equals the distance, so a far face at 10 spans +-10, while the
    // near face at z = 1 sets the lower z. At distance 0 the far face shrinks to the eye point and
    // the near face sets the +-1.
    for (const Case& k : cases) {
        gravik::AABB box = c.GetFrustumAABB(k.distance);
        EXPECT_NEAR(box.m_Min.x, k.min.x, 1e-4f) << k.distance;
        EXPECT_NEAR(box.m_Min.y, k.min.y, 1e-4f);
        EXPECT_NEAR(box.m_Min.z, k.min.z, 1e-4f);
        EXPECT_NEAR(box.m_Max.x, k.max.x, 1e-4f);
        EXPECT_NEAR(box.m_Max.z, k.max.z, 1e-4f);
    }
    // Moved eye: the box moves with it.
    c.LookAt({5, 0, 0}, {5, 0, 1}, {0, 1, 0});
    gravik::AABB moved = c.GetFrustumAABB(10);
    EXPECT_NEAR(moved.m_Min.x, -5, 1e-4f);
    EXPECT_NEAR(moved.m_Max.x, 15, 1e-4f);

    gravik::FRUSTUM f = c.GetFrustum(10);
    // At z = 4, the box's narrowest place in the frustum, x runs from 1 to 9, so 4.5 to 5.5 fits.
    EXPECT_EQ(f.ClassifyAABB(gravik::AABB({4.5f, -0.5f, 4}, {5.5f, 0.5f, 5})), gravik::FRUSTUM::kInside);
    EXPECT_EQ(f.ClassifyAABB(gravik::AABB({4.5f, -0.5f, 12}, {5.5f, 0.5f, 13})), gravik::FRUSTUM::kOutside);  // past 10
    EXPECT_EQ(f.ClassifyAABB(gravik::AABB({4.5f, -0.5f, 9}, {5.5f, 0.5f, 11})), gravik::FRUSTUM::kIntersecting);
    // At z = 5 the left side has only reached x = 0, so a box ending at x = -5 is wholly beyond
    // it.
    EXPECT_EQ(f.ClassifyAABB(gravik::AABB({-6, -0.5f, 4}, {-5, 0.5f, 5})), gravik::FRUSTUM::kOutside);  // left of it
}

}  // namespace

namespace {

// The vertex shader adds all three uniforms into gl_Position because a GLSL compiler may drop
// unused ones, which would leave nothing to read back. The test draws nothing, so the resulting
// position has no meaning.
const char* kCameraEffect = R"(
uniform mat4 g_mViewProj;
uniform vec4 g_vViewDir;
uniform vec3 g_vEyePos;
#ifdef VERTEX_SHADER
layout(location = ATTR_POSITION) in vec4 inPos;
void VS() { gl_Position = g_mViewProj * inPos + g_vViewDir + vec4(g_vEyePos, 0.0); }
#else
void PS() { COLOR0 = vec4(1.0); }
#endif
technique Main { pass P0 { VertexShader = VS; PixelShader = PS; } }
)";

class CameraEffect : public qmtest::GlSuite<> {};

TEST_F(CameraEffect, WritesViewProjectionViewDirectionAndEye) {
    pg::Effect* fx = qmtest::MakeEffect(dev, kCameraEffect);
    ASSERT_NE(fx, nullptr);
    auto* variant = new gravik::EFFECT_VARIANT(fx, 0);
    std::vector<const gravik::EFFECT_PARAMETER_SET*> sets;
    gravik::CollectEffectParameterSets("Common.fxh", sets);
    // This fills the m_Handles entries used for the read-back, so it comes before the camera
    // writes its values.
    variant->BindParameterHandles(sets);

    gravik::CAMERA camera;
    camera.LookAt({1, 2, -5}, {1, 2, 5}, {0, 1, 0});
    camera.SetPerspective(1.0f, 1.5f, 0.5f, 100.0f);
    camera.SetEffectParameters(variant);

    float values[16];
    ASSERT_EQ(fx->GetFloatArray(variant->m_Handles[gravik::EPI_g_mViewProj], values, 16), pg::kOk);
    const pm::Matrix& vp = camera.GetViewProjection();
    // The 16 floats are compared in memory order from _11 on, with no transpose: a row-vector
    // matrix stored by rows has the same layout as the column-vector matrix GLSL reads by columns.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(values[i], (&vp._11)[i]) << i;
    ASSERT_EQ(fx->GetFloatArray(variant->m_Handles[gravik::EPI_g_vViewDir], values, 4), pg::kOk);
    // Looking down +z: the view's third column is (0, 0, 1, 5).
    EXPECT_FLOAT_EQ(values[0], 0.0f);
    EXPECT_FLOAT_EQ(values[2], 1.0f);
    // The dot product of this vector and (x, y, z, 1) is the view depth z + 5, which is 0 at the
    // eye's z = -5.
    EXPECT_FLOAT_EQ(values[3], 5.0f);
    ASSERT_EQ(fx->GetFloatArray(variant->m_Handles[gravik::EPI_g_vEyePos], values, 3), pg::kOk);
    EXPECT_NEAR(values[0], 1.0f, 1e-5f);
    EXPECT_NEAR(values[1], 2.0f, 1e-5f);
    EXPECT_NEAR(values[2], -5.0f, 1e-5f);

    camera.SetEffectParameters(nullptr);  // a missing variant is accepted
    delete variant;
}

}  // namespace
