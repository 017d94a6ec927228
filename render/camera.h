// One point of view: view and projection with lazily computed inverse view
// and view-projection, and the frustum questions culling asks.
#pragma once

#include "engine/geometry.h"
#include "platform/math/math.h"

namespace gravik {

class EFFECT_VARIANT;

// Left-handed look-at; looking almost straight up or down takes (0, 0, 1) as up.
void MatrixLookAt(pm::Matrix* out, const pm::Vec3& eye, const pm::Vec3& target, const pm::Vec3& up);

class CAMERA {
public:
    CAMERA();

    void LookAt(const pm::Vec3& eye, const pm::Vec3& target, const pm::Vec3& up);
    // Arguments of 0 or less keep the stored value.
    void SetPerspective(float fieldOfView, float aspect, float zNear, float zFar);
    void SetOrthographic(float width, float height, float zNear, float zFar);
    // Writers of m_View / m_Projection call these to keep the caches honest.
    void SetView(const pm::Matrix& view);
    void SetProjection(const pm::Matrix& projection);

    const pm::Matrix& GetInverseView() const;
    const pm::Matrix& GetViewProjection() const;
    pm::Vec3 GetEye() const;
    // Unit directions from the eye through the four near corners:
    // bottom left, top left, top right, bottom right.
    void GetFrustumCornerDirections(pm::Vec3 out[4]) const;
    // The view volume from near to distance (m_Far when distance < 0), in world space.
    AABB GetFrustumAABB(float distance) const;
    FRUSTUM GetFrustum(float distance) const;
    // g_mViewProj, g_vViewDir (the view's third column) and g_vEyePos of the variant.
    void SetEffectParameters(EFFECT_VARIANT* variant) const;

    pm::Matrix m_View;
    pm::Matrix m_Projection;
    mutable pm::Matrix m_InverseView;     // stale while _11 holds the bits 0xFFFFFFFF
    mutable pm::Matrix m_ViewProjection;  // the same mark
    float m_OrthoWidth = 0, m_OrthoHeight = 0;
    float m_FieldOfView = 0;
    float m_Aspect = 0;
    float m_Near = 0, m_Far = 0;

    static bool IsStale(const pm::Matrix& m);
    static void MarkStale(pm::Matrix& m);
};

}  // namespace gravik
