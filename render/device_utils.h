// Shared vertex declarations, screen and clip-space quads, and camera angle
// conversions.
#pragma once

#include "platform/math/math.h"
#include "platform/math/vertex_element.h"

namespace pg {
class Device;
class VertexDeclaration;
}

namespace gravik {

// Releases a reference-counted device or resource object and forgets it.
template <class T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Element tables of the shared declarations (stream 0, end marker last).
extern const pm::VertexElement VERTEX_DECL_P12[2];
extern const pm::VertexElement VERTEX_DECL_PC16[3];
extern const pm::VertexElement VERTEX_DECL_MESH28[5];
extern const pm::VertexElement VERTEX_DECL_MESH32[6];
extern const pm::VertexElement VERTEX_DECL_MESH36[7];
extern const pm::VertexElement VERTEX_DECL_MESH40[8];

// The declaration objects, null while no device exists.
extern pg::VertexDeclaration* g_VertexDeclP12;
extern pg::VertexDeclaration* g_VertexDeclPC16;
extern pg::VertexDeclaration* g_VertexDeclMesh28;
extern pg::VertexDeclaration* g_VertexDeclMesh32;
extern pg::VertexDeclaration* g_VertexDeclMesh36;
extern pg::VertexDeclaration* g_VertexDeclMesh40;

// Creates the six on the device, which the quads below then draw with;
// called when the device is created.
void CreateVertexDeclarations(pg::Device* device);
// Releases them and forgets the device; called when the device goes.
void ReleaseVertexDeclarations();

// Quads in pixels, each corner drawn at its position minus 0.5 so that
// texels map to pixels. They set the vertex format and nothing else.
void DrawFullScreenQuad(const pm::Vec2& texTopLeft, const pm::Vec2& texBottomRight);
void DrawScreenQuad(const pm::Vec2& screenTopLeft, const pm::Vec2& screenBottomRight, const pm::Vec2& texTopLeft,
                    const pm::Vec2& texBottomRight);
void DrawRotatedScreenQuad(const pm::Vec2& size, const pm::Vec2& scale, const pm::Vec2& centre, float angle,
                           const pm::Vec2& texTopLeft, const pm::Vec2& texBottomRight);
void DrawHighlightQuad(const pm::Vec2& corner, const pm::Vec2& oppositeCorner);
void DrawRenderTargetQuad();
void DrawClipSpaceQuad();

// Angles: x yaw (about y), y pitch (about x), radians.
void AddYawPitchWrapped(pm::Vec2& angles, float yawStep, float pitchStep);
pm::Vec3 YawPitchDistanceToVector(float yaw, float pitch, float distance);
// (yaw, pitch, distance) of a vector; a zero vector gives all zeros.
pm::Vec3 VectorToYawPitchDistance(const pm::Vec3& vector);

}  // namespace gravik
