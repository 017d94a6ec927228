#include "vehicles/wheel_material.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/log.h"
#include "engine/mesh_container.h"
#include "engine/mesh_type_processor.h"
#include "engine/mesh_utils.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "engine/xml.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

namespace gravik {

namespace {

constexpr float kPi = 3.14159265f;
// Radial direction reaches full weight this far into the rubber, metres.
constexpr float kRubberBlend = 0.1f;
// Below this the tyre has no rubber to give: no depth.
constexpr float kMinRubber = 1e-6f;
// Where the rubber starts, from the axle: no wheel is larger.
constexpr float kMaxRubberRadius = 100.0f;  ///< (m)

// The wheel effect's parameters, by their global indices.
enum : uint32_t {
    EPI_g_wheelParams = 44,
    EPI_g_softParams = 45,
    EPI_g_txMudOverlay = 46,
    EPI_g_txMudOverlayNormal = 47,
};

// 255 x (0.5 + 0.5 x value), truncated; value kept within -1..1.
uint32_t PackByte(float value) { return uint32_t(255.0f * (0.5f + 0.5f * std::clamp(value, -1.0f, 1.0f))); }

pg::BaseTexture* TextureOf(const RESOURCE_TEXTURE* texture) { return texture ? texture->m_Texture : nullptr; }

class Wheel_XMESH_PROCESSOR : public XMESH_TYPE_PROCESSOR {
public:
    const char* GetTypeName() override { return "Wheel"; }
    MODEL_MATERIAL* CreateMaterial() override { return new WHEEL_MATERIAL(); }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return VERTEX_DECL_MESH32; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return nullptr; }
    void ProcessMesh(XMESH* mesh, const pugi::xml_node& root) override;
};

void Wheel_XMESH_PROCESSOR::ProcessMesh(XMESH* mesh, const pugi::xml_node& root) {
    const AABB box = ComputeHierarchyAABB(mesh, pm::MatrixIdentity());
    const float radius = (box.m_Max.x - box.m_Min.x) * 0.5f;
    const float rubber = XmlClassFloat(root, "WheelMesh/RubberRadius", 0, 0, kMaxRubberRadius, true);
    for (MESH_CONTAINER* c : mesh->m_MeshContainers) {
        pmesh::Mesh* m = c ? c->m_pMesh.get() : nullptr;
        if (!m) continue;
        const pm::VertexElement* word = m->FindElement(pm::DECLUSAGE_TEXCOORD, 3);
        const pm::VertexElement* position = m->FindElement(pm::DECLUSAGE_POSITION, 0);
        // Skinned containers keep their skin data where the word would go.
        if (!word || !position) {
            Log("Mesh| Wheel mesh '%s': container '%s' has no room for the soft tyre, left hard", mesh->m_Name.c_str(),
                c->m_Name.c_str());
            continue;
        }
        uint8_t* vertices = m->LockVertexBuffer(0);
        const uint32_t stride = m->GetNumBytesPerVertex();
        for (uint32_t i = 0; i < m->GetNumVertices(); ++i) {
            uint8_t* v = vertices + size_t(i) * stride;
            pm::Vec3 p;
            std::memcpy(&p, v + position->offset, sizeof(p));
            const uint32_t packed = PackSoftTyreWord(p, rubber, radius);
            std::memcpy(v + word->offset, &packed, sizeof(packed));
        }
        m->UnlockVertexBuffer();
    }
}

Wheel_XMESH_PROCESSOR g_WheelProcessor;

}  // namespace

uint32_t PackSoftTyreWord(const pm::Vec3& p, float rubberRadius, float radius) {
    const float angle = std::atan2(p.y, p.x);
    const float rho = std::sqrt(p.x * p.x + p.y * p.y);
    float dx = 0, dy = 0, depth = 0;
    if (rho > rubberRadius && rho > 0) {
        const float t = std::clamp((rho - rubberRadius) / kRubberBlend, 0.0f, 1.0f);
        dx = t * p.x / rho;
        dy = t * p.y / rho;
        // Deepest halfway through the rubber; a tyre whose rubber ends where it
        // starts has no depth anywhere (and nothing to divide by).
        const float mid = (rubberRadius + radius) * 0.5f;
        const float half = mid - rubberRadius;
        if (half > kMinRubber) {
            const float j = rho < mid ? (rho - rubberRadius) / half : 1 - (rho - mid) / half;
            depth = std::sqrt(std::max(j, 0.0f));
            if (p.z < 0) depth = -depth;
        }
    }
    const uint32_t angleByte = uint32_t(255.0f * std::clamp(angle / kPi * 0.5f + 0.5f, 0.0f, 1.0f));
    return angleByte << 24 | PackByte(dx) << 16 | PackByte(dy) << 8 | PackByte(depth);
}

WHEEL_MATERIAL::WHEEL_MATERIAL() : MODEL_MATERIAL("Quagmor/TruckWheel") { m_TwoSided = true; }

MODEL_MATERIAL* WHEEL_MATERIAL::Clone() {
    auto* material = new WHEEL_MATERIAL();
    CopyTo(this, material);
    return material;
}

void WHEEL_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    MODEL_MATERIAL::AddShaderDefines(flags, defines);
    defines.emplace_back("USE_SOFT_WHEEL", "");
}

void WHEEL_MATERIAL::SetDrawParameters(EFFECT_VARIANT* variant, CAMERA*, uint32_t userValue) {
    const TRUCK_WHEEL_MODEL* w = TRUCK_WHEEL_MODEL::FromUserValue(userValue);
    const VEHICLE_WHEEL* v = w ? w->m_VehicleWheel : nullptr;
    float wheel[4] = {0, 0, 1, 0};
    float soft[4] = {0, 0, 0, 0};
    if (w && v) {
        wheel[0] = v->m_Width * 0.5f;
        wheel[1] = v->m_Radius;
        wheel[2] = v->m_Side ? -1.0f : 1.0f;
        wheel[3] = std::clamp(w->m_MudCoef, 0.0f, 1.0f);
        soft[1] = w->m_ContactLocal.z;
        soft[2] = std::atan2(w->m_ContactLocal.y, w->m_ContactLocal.x) / kPi;
        soft[3] = w->m_Squash;
    }
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_wheelParams, wheel, 4);
    EFFECT_VARIANT::SetFloatArray(variant, EPI_g_softParams, soft, 4);
    // Set on every draw: the effect's own sampler holds whatever the last
    // wheel bound, so remembering what was set last would need one record per
    // program and unit, and a texture made again would look unchanged.
    if (w) {
        EFFECT_VARIANT::SetTexture(variant, EPI_g_txMudOverlay, TextureOf(w->m_MudOverlayTexture));
        EFFECT_VARIANT::SetTexture(variant, EPI_g_txMudOverlayNormal, TextureOf(w->m_MudOverlayNormalTexture));
    }
}

}  // namespace gravik
