/*
 * Creates lights from XML nodes or binary records, hands them to a scene and writes their values
 * into shader parameters. Load and Deserialize are the two ways in, and both check the numbers
 * before a LIGHT exists; Load converts angles from degrees, while the binary record already holds
 * radians. At draw time SetEffectParameters derives the cone and distance factors from the stored
 * values. The ambient and directional terms skip all this and copy plain RGB or direction triples
 * to fixed parameters.
 */
#include "render/light.h"

#include <pugixml.hpp>

#include <cmath>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "render/effect_variant.h"
#include "render/model.h"
#include "render/scene.h"

namespace gravik {

// With these factors (1 - d * d * out[0]) * out[1] is 1 at distance start and 0 at end. For start
// 3 and end 5 they are 0.04 and 25 / 16 = 1.5625. The fixed 1024 avoids a division by zero or a
// negative factor when start reaches end.
void ComputeDistanceAttenuation(float start, float end, float out[2]) {
    if (end <= 0.0001f) {
        out[0] = out[1] = 0.0f;
        return;
    }
    float e2 = end * end;
    out[0] = 1.0f / e2;
    out[1] = start < end ? e2 / (e2 - start * start) : 1024.0f;
}

LIGHT::LIGHT(const pm::Color& color, const pm::Vec3& pos, const pm::Vec3& dir, float attenStart, float attenEnd,
             float innerCone, float outerCone)
    : m_vPos(pos), m_vDir(dir), m_cColor(color), m_distAttenStart(attenStart), m_distAttenEnd(attenEnd),
      m_degInnerCone(innerCone), m_degOuterCone(outerCone) {}

LIGHT::~LIGHT() { Detach(); }

// The light's axes become the rows of the matrix: a view matrix has them in its columns, hence the
// transpose. The third row is the unit direction and the fourth the position, the same rows
// SetTransform reads back.
void LIGHT::GetTransform(pm::Matrix* out) const {
    pm::Matrix m = pm::MatrixTranspose(pm::MatrixLookAtLH(pm::Vec3(0, 0, 0), m_vDir, pm::Vec3(0, 1, 0)));
    pm::Vec3 z = pm::Vec3Normalize(m_vDir);
    m._14 = m._24 = m._34 = 0.0f;
    m._31 = z.x;
    m._32 = z.y;
    m._33 = z.z;
    m._41 = m_vPos.x;
    m._42 = m_vPos.y;
    m._43 = m_vPos.z;
    m._44 = 1.0f;
    *out = m;
}

// The direction is taken as it stands, so a scaled world matrix leaves m_vDir longer or shorter
// than 1.
void LIGHT::SetTransform(const pm::Matrix& world) {
    m_vPos = pm::Vec3(world._41, world._42, world._43);
    m_vDir = pm::Vec3(world._31, world._32, world._33);
}

// m_bInScene is set even when the scene's list is not touched, as for an owner-managed light or a
// null scene.
void LIGHT::AddToScene(SCENE* scene) {
    m_bInScene = 1;
    if (!m_bOwnerManaged && scene) scene->AddLight(this, m_bDynamic != 0);
}

// m_bDynamic must not change between AddToScene and this call, because the scene is given it both
// times.
void LIGHT::RemoveFromScene(SCENE* scene) {
    m_bInScene = 0;
    if (!m_bOwnerManaged && scene) scene->RemoveLight(this, m_bDynamic != 0);
}

// The box encloses the full reach in all directions; a spot light's cone does not make it smaller.
void LIGHT::GetAABB(pm::Vec3* min, pm::Vec3* max) const {
    float r = m_distAttenEnd;
    *min = pm::Vec3(m_vPos.x - r, m_vPos.y - r, m_vPos.z - r);
    *max = pm::Vec3(m_vPos.x + r, m_vPos.y + r, m_vPos.z + r);
}

// Compares two spheres, taking the box's whole diagonal as its radius. The test is therefore
// generous: a cube of side 2 and a reach of 5 pass up to a centre distance of about 8.46. A box
// within reach is not missed, but true does not prove contact.
bool LIGHT::IntersectsAABB(const pm::Vec3& min, const pm::Vec3& max) const {
    pm::Vec3 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f);
    pm::Vec3 diagonal(max.x - min.x, max.y - min.y, max.z - min.z);
    pm::Vec3 d(centre.x - m_vPos.x, centre.y - m_vPos.y, centre.z - m_vPos.z);
    return pm::Vec3Length(d) <= pm::Vec3Length(diagonal) + m_distAttenEnd;
}

void LIGHT::SetEffectParameters(EFFECT_VARIANT* variant, uint32_t row, uint32_t index) const {
    if (!variant || row >= variant->m_LightArrayHandles.size()) return;
    const auto& handles = variant->m_LightArrayHandles[row];
    // Each light owns five consecutive handles: position, direction, colour, cone, distance. Light
    // 2 uses handles 10 to 14, so the row must hold at least 15.
    if (size_t(index) * 5 + 5 > handles.size()) return;
    const pg::Handle* h = &handles[size_t(index) * 5];
    pg::Effect* fx = variant->m_Effect;
    auto set = [fx](pg::Handle handle, const float* values, uint32_t count) {
        // An effect may lack some of the five parameters; their null handles are passed over.
        if (handle) fx->SetFloatArray(handle, values, count);
    };
    set(h[0], &m_vPos.x, 3);
    set(h[1], &m_vDir.x, 3);
    set(h[2], &m_cColor.r, 3);
    // The cosine of half the full angle is what a shader can compare with a dot product: 60 and 90
    // degrees give about 0.866 and 0.707. Without a cone both stay at -1, the cosine of the
    // opposite direction, so no direction falls outside.
    float spot[2] = {-1.0f, -1.0f};
    if (m_degOuterCone >= m_degInnerCone) {
        spot[0] = std::cos(m_degInnerCone * 0.5f);
        spot[1] = std::cos(m_degOuterCone * 0.5f);
    }
    set(h[3], spot, 2);
    float dist[2];
    ComputeDistanceAttenuation(m_distAttenStart, m_distAttenEnd, dist);
    set(h[4], dist, 2);
}

LIGHT* LIGHT::Load(const pugi::xml_node& node) {
    pm::Color color = XmlReadColor(node, "Color", pm::Color(0, 0, 0, 1), true);
    // Full cone angles in degrees: a cone wider than all round is no cone.
    float inner = XmlClassFloat(node, "InnerCone", 360.0f, 0, 360);
    // The floor keeps the inner angle above an outer angle of 0, so a node with both at 0 still
    // counts as having no cone.
    if (inner < 0.0001f) inner = 0.0001f;
    inner *= 0.017453292f;
    float outer = XmlClassFloat(node, "OuterCone", 0.0f, 0, 360) * 0.017453292f;
    float start = XmlClassFloat(node, "AttenStart", 0.0f, 0, kMaxLightReach);
    if (start < 0.0001f) start = 0.0001f;
    // A light that ends nowhere sensible lights nothing.
    float end = 0;
    if (!XmlReadClassFloat(node, "AttenEnd", 0.0f, 0, kMaxLightReach, end, true, true)) return nullptr;
    // Opaque black is also the default given to XmlReadColor, so a node without a colour is
    // refused here too. Black with another alpha passes.
    if ((color.r == 0 && color.g == 0 && color.b == 0 && color.a == 1) || end < 0.0001f) {
        XmlReportError(node, "| Cant load light");
        return nullptr;
    }
    if (end - start <= 0.0001f) {
        XmlReportError(node, "| light AttenEnd > AttenStart");
        // The start wins over the end: AttenStart 5 with AttenEnd 3 gives an end of 5.0001,
        // further than the node asked for.
        end = start + 0.0001f;
    }
    const pm::Vec3 dir = pm::Vec3Normalize(XmlClassVec3(node, "Direction", pm::Vec3(0, 0, 0), kMaxClassAxis));
    const pm::Vec3 pos = XmlClassVec3(node, "Offset", pm::Vec3(0, 0, 0), kMaxClassOffset);
    return new LIGHT(color, pos, dir, start, end, inner, outer);
}

// The record is 56 bytes, and its field order must match Deserialize. The chain stops at the first
// failed write, which can leave a partial record behind.
bool LIGHT::Serialize(const LIGHT* light, vfs::File* file) {
    return WriteField(file, &light->m_vPos, 12, "Light| Cant write m_vPos.", "gravik::LIGHT::Serialize,124") &&
           WriteField(file, &light->m_vDir, 12, "Light| Cant write m_vDir.", "gravik::LIGHT::Serialize,125") &&
           WriteField(file, &light->m_cColor, 16, "Light| Cant write m_cColor.", "gravik::LIGHT::Serialize,126") &&
           WriteField(file, &light->m_distAttenStart, 4, "Light| Cant write m_distAttenStart.",
                      "gravik::LIGHT::Serialize,127") &&
           WriteField(file, &light->m_distAttenEnd, 4, "Light| Cant write m_distAttenEnd.",
                      "gravik::LIGHT::Serialize,128") &&
           WriteField(file, &light->m_degInnerCone, 4, "Light| Cant write m_degInnerCone.",
                      "gravik::LIGHT::Serialize,129") &&
           WriteField(file, &light->m_degOuterCone, 4, "Light| Cant write m_degOuterCone.",
                      "gravik::LIGHT::Serialize,130");
}

// All fields are read before any is judged, so a refused light has still consumed its whole record
// and the file stands at the next one. *refused is only ever set to true; the caller has to clear
// it first.
LIGHT* LIGHT::Deserialize(vfs::File* file, const char* source, bool* refused) {
    pm::Vec3 pos, dir;
    pm::Color color;
    float start = 0, end = 0, inner = 0, outer = 0;
    if (!ReadField(file, &pos, 12, "Light| Cant read vPos.", "gravik::LIGHT::Deserialize,136") ||
        !ReadField(file, &dir, 12, "Light| Cant read vDir.", "gravik::LIGHT::Deserialize,137") ||
        !ReadField(file, &color, 16, "Light| Cant read cColor.", "gravik::LIGHT::Deserialize,138") ||
        !ReadField(file, &start, 4, "Light| Cant read distAttenStart.", "gravik::LIGHT::Deserialize,139") ||
        !ReadField(file, &end, 4, "Light| Cant read distAttenEnd.", "gravik::LIGHT::Deserialize,140") ||
        !ReadField(file, &inner, 4, "Light| Cant read degInnerCone.", "gravik::LIGHT::Deserialize,141") ||
        !ReadField(file, &outer, 4, "Light| Cant read degOuterCone.", "gravik::LIGHT::Deserialize,142"))
        return nullptr;
    // The level file's lights keep to what a class file's lamp may be.
    const char* from = source ? source : "";
    auto refuse = [&](const char* what, double value) {
        Log("Light| Incorrect static light %s %g, light skipped (%s)", what, value, from);
        if (refused) *refused = true;
        return nullptr;
    };
    auto keep = [&](float& value, const char* what, float minimum, float maximum, float def) {
        if (std::isfinite(value) && value >= minimum && value <= maximum) return;
        Log("Light| Incorrect static light %s %g, using %g (%s)", what, double(value), double(def), from);
        value = def;
    };
    for (float v : {pos.x, pos.y, pos.z})
        if (!std::isfinite(v)) return refuse("position", double(v));
    // Written as the negation of a range test because NaN fails every comparison and is thereby
    // refused as well.
    for (float v : {color.r, color.g, color.b, color.a})
        if (!(v >= 0 && v <= kMaxColorScale)) return refuse("color", double(v));
    if (!(end >= 0.0001f && end <= kMaxLightReach)) return refuse("reach", double(end));
    if (!std::isfinite(dir.x) || !std::isfinite(dir.y) || !std::isfinite(dir.z) ||
        !(pm::Vec3Length(dir) <= kMaxClassAxis)) {
        Log("Light| Incorrect static light direction, using none (%s)", from);
        dir = pm::Vec3(0, 0, 0);
    }
    // The end was checked above, so it can serve as the limit here. A start of 8 with an end of 5
    // falls back to 0.0001.
    keep(start, "fade start", 0, end, 0.0001f);
    constexpr float kAllRound = 6.2831853f;  // 360 degrees
    // If both angles are bad, their defaults put the outer below the inner, which
    // SetEffectParameters treats as no cone.
    keep(inner, "inner cone", 0, kAllRound, kAllRound);
    keep(outer, "outer cone", 0, kAllRound, 0.0f);
    return new LIGHT(color, pos, dir, start, end, inner, outer);
}

namespace {

// Connects attachments of the XML class "Light" to LIGHT::Load, passing on its null when a node is
// refused.
class LIGHT_XML_FACTORY : public MODEL_ATTACHMENT_FACTORY {
public:
    const char* GetClassName() const override { return "Light"; }
    MODEL_ATTACHMENT* Create(const pugi::xml_node& node) override { return LIGHT::Load(node); }
};

LIGHT_XML_FACTORY s_LightFactory;

}  // namespace

void AMBIENT_LIGHT::SetEffectParameters(EFFECT_VARIANT* variant) const {
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_ambientLight_cPosY, &cPosY.x, 3);
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_ambientLight_cMidY, &cMidY.x, 3);
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_ambientLight_cNegY, &cNegY.x, 3);
}

// Effect parameters keep their last values, so zeros must be written to remove the ambient light
// of an earlier draw.
void AMBIENT_LIGHT::ClearEffectParameters(EFFECT_VARIANT* variant) {
    const float zero[3] = {0, 0, 0};
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_ambientLight_cPosY, zero, 3);
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_ambientLight_cMidY, zero, 3);
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_ambientLight_cNegY, zero, 3);
}

void DIRECTIONAL_LIGHT::SetEffectParameters(EFFECT_VARIANT* variant) const {
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_dirLight_cColor, &cColor.x, 3);
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_dirLight_vDir, &vDir.x, 3);
}

void ReadAmbientLight(const pugi::xml_node& node, AMBIENT_LIGHT* light) {
    light->cPosY = XmlReadColorRGB(node, "PosY", pm::Vec3(0, 0, 0), false);
    light->cMidY = XmlReadColorRGB(node, "MidY", pm::Vec3(0, 0, 0), false);
    light->cNegY = XmlReadColorRGB(node, "NegY", pm::Vec3(0, 0, 0), false);
}

}  // namespace gravik
