/*
 * Holds a view and a projection matrix and derives from them the inverse view, the combined
 * matrix, the eye and the shape of the visible volume. The setters only mark derived matrices as
 * stale; GetInverseView and GetViewProjection compute them on the next read, inside const methods,
 * and the other queries go through these two or work from the stored angle, aspect and planes.
 * Matrices act on row vectors, so translation sits in the fourth row.
 */
#include "render/camera.h"

#include "render/effect_variant.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace gravik {

namespace {
const pm::Vec3 kDefaultEye = {0, 0, 0};
const pm::Vec3 kDefaultTarget = {0, 0, 1};
const pm::Vec3 kDefaultUp = {0, 1, 0};
const pm::Vec3 kAlternativeUp = {0, 0, 1};
constexpr uint32_t kStaleBits = 0xFFFFFFFFu;
}  // namespace

void MatrixLookAt(pm::Matrix* out, const pm::Vec3& eye, const pm::Vec3& target, const pm::Vec3& up) {
    pm::Vec3 d = target - eye;
    // A view direction along the y axis would be parallel to the usual up vector and leave no
    // sideways axis. Looking along (0, -10, 0) compares 0.01 with 0 and takes the z axis as up;
    // (1, -10, 0) compares 0.01 with 1 and keeps the given one.
    bool level = std::fabs(d.y) * 0.001f < std::fabs(d.x) + std::fabs(d.z);
    *out = pm::MatrixLookAtLH(eye, target, level ? up : kAlternativeUp);
}

bool CAMERA::IsStale(const pm::Matrix& m) {
    // The mark is a NaN when read as a float, and a NaN compares unequal even to itself, so the
    // bits are compared.
    return std::bit_cast<uint32_t>(m._11) == kStaleBits;
}

void CAMERA::MarkStale(pm::Matrix& m) { std::memcpy(&m._11, &kStaleBits, sizeof(kStaleBits)); }

CAMERA::CAMERA() {
    m_Projection = pm::MatrixIdentity();
    m_InverseView = pm::MatrixIdentity();
    m_ViewProjection = pm::MatrixIdentity();
    LookAt(kDefaultEye, kDefaultTarget, kDefaultUp);
    SetPerspective(0.7853982f, 1.0f, 1.0f, 1024.0f);
}

void CAMERA::LookAt(const pm::Vec3& eye, const pm::Vec3& target, const pm::Vec3& up) {
    pm::Matrix view;
    MatrixLookAt(&view, eye, target, up);
    SetView(view);
}

void CAMERA::SetView(const pm::Matrix& view) {
    m_View = view;
    MarkStale(m_InverseView);
    MarkStale(m_ViewProjection);
}

// The inverse view does not depend on the projection and stays valid.
void CAMERA::SetProjection(const pm::Matrix& projection) {
    m_Projection = projection;
    MarkStale(m_ViewProjection);
}

void CAMERA::SetPerspective(float fieldOfView, float aspect, float zNear, float zFar) {
    // A value of zero or less keeps the current setting, so a caller can change the aspect alone.
    if (fieldOfView > 0) m_FieldOfView = fieldOfView;
    if (aspect > 0) m_Aspect = aspect;
    if (zNear > 0) m_Near = zNear;
    if (zFar > 0) m_Far = zFar;
    m_OrthoWidth = m_OrthoHeight = 0;
    SetProjection(pm::MatrixPerspectiveFovLH(m_FieldOfView, m_Aspect, m_Near, m_Far));
}

void CAMERA::SetOrthographic(float width, float height, float zNear, float zFar) {
    m_OrthoWidth = width;
    m_OrthoHeight = height;
    m_Near = zNear;
    m_Far = zFar;
    m_FieldOfView = 0;
    m_Aspect = 0;
    SetProjection(pm::MatrixOrthoLH(width, height, zNear, zFar));
}

const pm::Matrix& CAMERA::GetInverseView() const {
    if (IsStale(m_InverseView)) m_InverseView = pm::MatrixInverse(m_View);
    return m_InverseView;
}

const pm::Matrix& CAMERA::GetViewProjection() const {
    if (IsStale(m_ViewProjection)) m_ViewProjection = pm::MatrixMultiply(m_View, m_Projection);
    return m_ViewProjection;
}

pm::Vec3 CAMERA::GetEye() const {
    const pm::Matrix& inv = GetInverseView();
    return {inv._41, inv._42, inv._43};
}

// World-space directions in the order bottom left, top left, top right, bottom right. Transforming
// them as normals leaves the camera's position out.
void CAMERA::GetFrustumCornerDirections(pm::Vec3 out[4]) const {
    float v = std::tan(m_FieldOfView * 0.5f);
    float h = m_Aspect * v;
    float n = m_Near;
    const pm::Vec3 corners[4] = {{-h * n, -v * n, n}, {-h * n, v * n, n}, {h * n, v * n, n}, {h * n, -v * n, n}};
    const pm::Matrix& inv = GetInverseView();
    for (int i = 0; i < 4; ++i) out[i] = pm::Vec3Normalize(pm::Vec3TransformNormal(corners[i], inv));
}

// Encloses the eight corners of the volume between the near plane and distance; a negative
// distance means the camera's far plane. At 90 degrees v is 1, so at depth 10 the corners lie 10
// above and below the axis.
AABB CAMERA::GetFrustumAABB(float distance) const {
    float f = distance >= 0 ? distance : m_Far;
    float v = std::tan(m_FieldOfView * 0.5f);
    float h = m_Aspect * v;
    const pm::Matrix& inv = GetInverseView();
    AABB box;
    for (float d : {m_Near, f})
        for (int i = 0; i < 4; ++i) {
            pm::Vec3 corner = {(i & 1 ? h : -h) * d, (i & 2 ? v : -v) * d, d};
            box.AddPoint(pm::Vec3TransformCoord(corner, inv));
        }
    return box;
}

FRUSTUM CAMERA::GetFrustum(float distance) const {
    float f = distance >= 0 ? distance : m_Far;
    // Built afresh because the far plane may differ from the camera's; the cached combined matrix
    // is left alone.
    pm::Matrix projection = pm::MatrixPerspectiveFovLH(m_FieldOfView, m_Aspect, m_Near, f);
    FRUSTUM frustum;
    frustum.FromMatrix(pm::MatrixMultiply(m_View, projection));
    return frustum;
}


void CAMERA::SetEffectParameters(EFFECT_VARIANT* variant) const {
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_mViewProj, GetViewProjection(), 16);
    // The third column of the view matrix: its dot product with (position, 1) is the depth in
    // front of the eye. For an eye at (0, 0, -5) looking along +z it is (0, 0, 1, 5), which puts
    // the origin at depth 5.
    const float viewDir[4] = {m_View._13, m_View._23, m_View._33, m_View._43};
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_vViewDir, viewDir, 4);
    pm::Vec3 eye = GetEye();
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_vEyePos, eye, 3);
}

}  // namespace gravik
