/*
 * Draws screen quads from vertices built on the stack, looks after the shared vertex declarations,
 * and converts between vectors and yaw, pitch and distance. CreateVertexDeclarations stores the
 * device that the quad functions draw with; before it has run, and again after
 * ReleaseVertexDeclarations, they return without drawing. The textured pixel quads all end in
 * DrawTextured, while quads that cover the whole target first ask render target 0 for its size.
 * Textures, shaders and blending are left as the caller set them. The angle functions are plain
 * arithmetic and need no device.
 */
#include "render/device_utils.h"

#include <cmath>

#include "platform/gfx/device.h"

namespace gravik {

using pm::VertexElement;

// The number in a table's name is its vertex size in bytes: three floats make 12, and a four-byte
// colour at offset 12 makes 16.
const VertexElement VERTEX_DECL_P12[2] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0}, pm::kDeclEnd};
const VertexElement VERTEX_DECL_PC16[3] = {{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
                                           {0, 12, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_COLOR, 0}, pm::kDeclEnd};
// Prefix shared by the mesh layouts: 12 + 8 + 4 + 4 = 28 bytes. Growing it would shift the offsets
// written out by hand in the tables below.
#define QM_MESH28_ELEMENTS                                              \
    {0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},          \
        {0, 12, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},     \
        {0, 20, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 1},      \
        {0, 24, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 2}
const VertexElement VERTEX_DECL_MESH28[5] = {QM_MESH28_ELEMENTS, pm::kDeclEnd};
const VertexElement VERTEX_DECL_MESH32[6] = {QM_MESH28_ELEMENTS,
                                             {0, 28, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 3}, pm::kDeclEnd};
// Skips texture coordinate index 3, which MESH32 and MESH40 use, so an index keeps one element
// type across the mesh layouts.
const VertexElement VERTEX_DECL_MESH36[7] = {QM_MESH28_ELEMENTS,
                                             {0, 28, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 4},
                                             {0, 32, pm::DECLTYPE_UBYTE4, 0, pm::DECLUSAGE_TEXCOORD, 5}, pm::kDeclEnd};
// Index 3 sits at offset 36 here but at 28 in MESH32. Shaders match on usage and index, not on
// offset.
const VertexElement VERTEX_DECL_MESH40[8] = {QM_MESH28_ELEMENTS,
                                             {0, 28, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 4},
                                             {0, 32, pm::DECLTYPE_UBYTE4, 0, pm::DECLUSAGE_TEXCOORD, 5},
                                             {0, 36, pm::DECLTYPE_COLOR, 0, pm::DECLUSAGE_TEXCOORD, 3}, pm::kDeclEnd};
#undef QM_MESH28_ELEMENTS

pg::VertexDeclaration* g_VertexDeclP12 = nullptr;
pg::VertexDeclaration* g_VertexDeclPC16 = nullptr;
pg::VertexDeclaration* g_VertexDeclMesh28 = nullptr;
pg::VertexDeclaration* g_VertexDeclMesh32 = nullptr;
pg::VertexDeclaration* g_VertexDeclMesh36 = nullptr;
pg::VertexDeclaration* g_VertexDeclMesh40 = nullptr;

namespace {

// Borrowed: no reference is added or released here, so ReleaseVertexDeclarations has to run before
// the device is destroyed.
pg::Device* g_device = nullptr;

struct Declaration {
    pg::VertexDeclaration** object;
    const VertexElement* table;
};
// Creation and release both walk this table, so a new declaration needs a row here to get either.
const Declaration kDeclarations[] = {
    {&g_VertexDeclP12, VERTEX_DECL_P12},       {&g_VertexDeclPC16, VERTEX_DECL_PC16},
    {&g_VertexDeclMesh28, VERTEX_DECL_MESH28}, {&g_VertexDeclMesh32, VERTEX_DECL_MESH32},
    {&g_VertexDeclMesh36, VERTEX_DECL_MESH36}, {&g_VertexDeclMesh40, VERTEX_DECL_MESH40},
};

// Field order in the vertex structs follows the FVF rules: position, rhw, diffuse colour, then
// texture coordinates.
struct TexturedVertex {
    float x, y, z, rhw, u, v;
};
struct ColoredVertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};
struct PlainVertex {
    float x, y, z, rhw;
};
struct ClipVertex {
    float x, y, z, u, v;
};

// Width and height of render target 0.
bool TargetSize(float* w, float* h) {
    pg::Surface* target = nullptr;
    if (!g_device || pg::Failed(g_device->GetRenderTarget(0, &target))) return false;
    pg::SurfaceDesc desc;
    target->GetDesc(&desc);
    // GetRenderTarget added a reference; the size is already copied into desc, so it can be
    // dropped here.
    target->Release();
    *w = float(desc.width);
    *h = float(desc.height);
    return true;
}

// Corners in the order top-left, top-right, bottom-left, bottom-right.
void DrawTextured(const pm::Vec2* corners, const pm::Vec2& t0, const pm::Vec2& t1) {
    if (!g_device) return;
    const pm::Vec2 tex[4] = {{t0.x, t0.y}, {t1.x, t0.y}, {t0.x, t1.y}, {t1.x, t1.y}};
    TexturedVertex v[4];
    // Direct3D 9 puts pixel centres on whole coordinates. On a target 256 wide, edges 0 and 256
    // become -0.5 and 255.5, so texel centres land on pixels 0 to 255.
    for (int i = 0; i < 4; ++i) v[i] = {corners[i].x - 0.5f, corners[i].y - 0.5f, 0.5f, 1.0f, tex[i].x, tex[i].y};
    g_device->SetFVF(pg::FVF_XYZRHW | pg::FVF_TEX1);
    // The 2 counts triangles, not vertices: a strip of four corners gives two.
    g_device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(TexturedVertex));
}

}  // namespace

// Overwrites the declaration pointers without releasing them, so a second call needs
// ReleaseVertexDeclarations first. A null device just turns the quads off.
void CreateVertexDeclarations(pg::Device* device) {
    g_device = device;
    if (!device) return;
    for (const Declaration& d : kDeclarations) device->CreateVertexDeclaration(d.table, d.object);
}

void ReleaseVertexDeclarations() {
    for (const Declaration& d : kDeclarations) {
        // The null check lets this run twice, or before anything was created.
        if (*d.object) (*d.object)->Release();
        *d.object = nullptr;
    }
    g_device = nullptr;
}

void DrawFullScreenQuad(const pm::Vec2& texTopLeft, const pm::Vec2& texBottomRight) {
    float w = 0, h = 0;
    if (!TargetSize(&w, &h)) return;
    const pm::Vec2 corners[4] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    DrawTextured(corners, texTopLeft, texBottomRight);
}

void DrawScreenQuad(const pm::Vec2& a, const pm::Vec2& b, const pm::Vec2& texTopLeft, const pm::Vec2& texBottomRight) {
    const pm::Vec2 corners[4] = {{a.x, a.y}, {b.x, a.y}, {a.x, b.y}, {b.x, b.y}};
    DrawTextured(corners, texTopLeft, texBottomRight);
}

// Rotates about centre, then scales the whole position, centre included. With size (4, 2), centre
// (10, 10), scale (2, 2) and a quarter turn, the corner (-2, -1) goes to (11, 8) and is drawn
// around (22, 16). As y points down, positive angles turn clockwise. Unequal scales skew a rotated
// quad.
void DrawRotatedScreenQuad(const pm::Vec2& size, const pm::Vec2& scale, const pm::Vec2& centre, float angle,
                           const pm::Vec2& texTopLeft, const pm::Vec2& texBottomRight) {
    const float hw = size.x / 2, hh = size.y / 2, c = std::cos(angle), s = std::sin(angle);
    const pm::Vec2 local[4] = {{-hw, -hh}, {hw, -hh}, {-hw, hh}, {hw, hh}};
    pm::Vec2 corners[4];
    for (int i = 0; i < 4; ++i) {
        float x = centre.x + local[i].x * c - local[i].y * s;
        float y = centre.y + local[i].x * s + local[i].y * c;
        corners[i] = {x * scale.x, y * scale.y};
    }
    DrawTextured(corners, texTopLeft, texBottomRight);
}

void DrawHighlightQuad(const pm::Vec2& a, const pm::Vec2& b) {
    if (!g_device) return;
    // White with alpha 0x60, or 96 of 255; it shows as translucent only if the caller has alpha
    // blending on.
    const uint32_t color = 0x60FFFFFF;
    ColoredVertex v[4] = {{a.x - 0.5f, a.y - 0.5f, 0.5f, 1, color, 0, 0},
                          {b.x - 0.5f, a.y - 0.5f, 0.5f, 1, color, 1, 0},
                          {a.x - 0.5f, b.y - 0.5f, 0.5f, 1, color, 0, 1},
                          {b.x - 0.5f, b.y - 0.5f, 0.5f, 1, color, 1, 1}};
    g_device->SetFVF(pg::FVF_XYZRHW | pg::FVF_DIFFUSE | pg::FVF_TEX1);
    g_device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(ColoredVertex));
}

void DrawRenderTargetQuad() {
    float w = 0, h = 0;
    if (!TargetSize(&w, &h)) return;
    PlainVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1}, {w - 0.5f, -0.5f, 0.5f, 1}, {-0.5f, h - 0.5f, 0.5f, 1},
                        {w - 0.5f, h - 0.5f, 0.5f, 1}};
    g_device->SetFVF(pg::FVF_XYZRHW);
    g_device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(PlainVertex));
}

void DrawClipSpaceQuad() {
    float w = 0, h = 0;
    if (!TargetSize(&w, &h)) return;
    const float x0 = -1 - 0.5f / w, x1 = 1 - 0.5f / w, y0 = 1 + 0.5f / h, y1 = -1 + 0.5f / h;
    // Clip space y points up, so y0 near +1 is the top edge and pairs with v = 0.
    ClipVertex v[4] = {{x0, y0, 1, 0, 0}, {x1, y0, 1, 1, 0}, {x0, y1, 1, 0, 1}, {x1, y1, 1, 1, 1}};
    g_device->SetFVF(pg::FVF_XYZ | pg::FVF_TEX1);
    g_device->DrawPrimitiveUP(pg::PT_TRIANGLESTRIP, 2, v, sizeof(ClipVertex));
}

// Corrects by one full turn at most, so the result stays within -pi to pi only if the angles start
// there and no step exceeds a full turn. An angle of 3.0 plus 0.5 gives 3.5, which becomes about
// -2.78. Pitch wraps too; it is not clamped.
void AddYawPitchWrapped(pm::Vec2& angles, float yawStep, float pitchStep) {
    const float pi = 3.1415927f;
    angles.x += yawStep;
    angles.y += pitchStep;
    for (float* a : {&angles.x, &angles.y}) {
        if (*a > pi)
            *a -= 2 * pi;
        else if (*a < -pi)
            *a += 2 * pi;
    }
}

pm::Vec3 YawPitchDistanceToVector(float yaw, float pitch, float distance) {
    // Pitch is negated so that a positive pitch points towards positive y, as
    // VectorToYawPitchDistance reports it.
    return pm::Vec3TransformNormal(pm::Vec3(0, 0, distance), pm::MatrixRotationYawPitchRoll(yaw, -pitch, 0));
}

pm::Vec3 VectorToYawPitchDistance(const pm::Vec3& vector) {
    const float distance = pm::Vec3Length(vector);
    if (distance == 0.0f) return pm::Vec3(0, 0, 0);
    const pm::Vec3 n = vector / distance;
    const float m = n.x * n.x + n.z * n.z;
    const float h = std::sqrt(m);
    // Recovers the size of n.y from the unit length; the clamp keeps rounding above 1 from giving
    // the root of a negative number. For (0, 3, 4), m is 0.64, h is 0.8 and v is 0.6, so pitch is
    // about 0.64 and distance 5.
    float v = std::sqrt(1.0f - std::min(1.0f, m));
    if (!(vector.y > 0)) v = -v;
    const float pitch = std::atan2(v, h);
    float yaw;
    // A vertical vector has no heading and h is 0, so the division is skipped and a fixed yaw is
    // chosen.
    if (n.x != 0.0f || n.z != 0.0f)
        yaw = std::atan2(n.x / h, n.z / h);
    else
        yaw = vector.y > 0 ? pm::kPi : 0.0f;
    return pm::Vec3(yaw, pitch, distance);
}

}  // namespace gravik
