/*
 * Holds the plant material, the packing of plant poses into small instance records, and the
 * preparation of plant meshes for wind and leaf lighting. PrecomputePlantMesh joins the bounds of
 * a mesh's containers into one box and then writes wind and light data into each container's
 * vertices, measured against that box. Faces connected through shared edges form a group, which
 * decides how far out in its cluster a leaf vertex counts. The stored light byte is multiplied in
 * place, so a mesh must be prepared just once after loading.
 */
#include "terrain/plant_mesh.h"

#include <pugixml.hpp>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "engine/log.h"
#include "engine/mesh_container.h"
#include "engine/mesh_type_processor.h"
#include "engine/resources.h"
#include "engine/strings.h"
#include "engine/xmesh.h"
#include "engine/xml.h"
#include "physics/physics_model.h"
#include "platform/gfx/device.h"
#include "render/device_utils.h"
#include "render/effect_variant.h"
#include "terrain/level_types.h"

namespace gravik {

namespace {

bool ReadFlag(const pugi::xml_node& node, const char* path) {
    bool flag = false;
    StringToBool(XmlGetAttribute(node, path), flag);
    return flag;
}

// A zero vector comes back as zero and not as NaN; this happens for a leaf vertex lying exactly at
// the foliage centre.
pm::Vec3 SafeNormalize(const pm::Vec3& v) {
    const float length = pm::Vec3Length(v);
    return length > 0 ? v * (1.0f / length) : pm::Vec3(0, 0, 0);
}

// The "Plant" mesh type: drawn instanced from the terrain's plant collections.
class Plant_XMESH_PROCESSOR final : public XMESH_TYPE_PROCESSOR {
public:
    const char* GetTypeName() override { return "Plant"; }
    MODEL_MATERIAL* CreateMaterial() override { return new PLANT_MATERIAL(); }
    void ProcessMesh(XMESH* mesh, const pugi::xml_node& root) override { PrecomputePlantMesh(mesh, root); }
    const pm::VertexElement* GetStaticVertexDeclaration() override { return VERTEX_DECL_MESH32; }
    const pm::VertexElement* GetSkinnedVertexDeclaration() override { return VERTEX_DECL_MESH40; }
};
Plant_XMESH_PROCESSOR g_PlantProcessor;

}  // namespace

// --- material ---------------------------------------------------------------------

bool PLANT_MATERIAL::Read(const pugi::xml_node& node) {
    // These flags belong to the plant alone; the result reported is that of the base material's
    // own reading.
    m_NoNearClip = ReadFlag(node, "PlantMaterial/NoNearClip");
    m_IsFoliage = ReadFlag(node, "PlantMaterial/IsFoliage");
    m_IsVertexLighting = ReadFlag(node, "PlantMaterial/IsVertexLighting");
    return MODEL_MATERIAL::Read(node);
}

// Shared by both Clone methods, so a new plant field has to be copied here or clones of standing
// and actor plants lose it. m_Flags goes over as it is, which gives the copy its vertex lighting
// bit without a call to UpdateFlags.
void PLANT_MATERIAL::CopyPlantFlags(PLANT_MATERIAL* to) const {
    MODEL_MATERIAL::CopyTo(this, to);
    to->m_NoNearClip = m_NoNearClip;
    to->m_IsFoliage = m_IsFoliage;
    to->m_IsVertexLighting = m_IsVertexLighting;
    to->m_Flags = m_Flags;
}

MODEL_MATERIAL* PLANT_MATERIAL::Clone() {
    auto* material = new PLANT_MATERIAL();
    CopyPlantFlags(material);
    return material;
}

// Foliage carries the mark SSAO leaves alone: it would darken leaf cards into dark blotches.
void PLANT_MATERIAL::SetDrawParameters(EFFECT_VARIANT* variant, CAMERA*, uint32_t) {
    if (!m_IsFoliage || !variant || !variant->m_Effect) return;
    if (pg::Device* device = variant->m_Effect->GetDevice()) device->SetRenderState(pg::RS_STENCILREF, 1);
}

bool PLANT_MATERIAL::SetParameters(EFFECT_VARIANT* variant, uint32_t stage) {
    const bool set = MODEL_MATERIAL::SetParameters(variant, stage);
    // These materials don't fade, so the factor is left alone and the base result is passed on.
    // For all others the method returns true, whatever the base said.
    if (strcasecmp(m_EffectName.c_str(), "Sfx") == 0 || m_NoNearClip) return set;
    if (variant && variant->m_Effect) {
        // Plants near the eye fade out while drawn; the factor is lifted after the draw.
        if (pg::Handle h = variant->m_Effect->GetParameterByName(nullptr, "g_fNearClipFactor"))
            variant->m_Effect->SetFloat(h, stage == 0 ? 1.0f : 0.0f);
    }
    return true;
}

void PLANT_MATERIAL::UpdateFlags() {
    MODEL_MATERIAL::UpdateFlags();
    // The base works out its flags first; only then is the plant's own bit cleared and set again
    // from m_IsVertexLighting. Parameter blocks are dropped only if that changes something.
    const uint16_t flags =
        uint16_t((m_Flags & ~PLANT_MATERIAL_VERTEX_LIGHTING) | (m_IsVertexLighting ? PLANT_MATERIAL_VERTEX_LIGHTING : 0));
    if (flags != m_Flags) {
        m_Flags = flags;
        ReleaseParameterBlocks(this);
    }
}

void PLANT_MATERIAL::AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) {
    MODEL_MATERIAL::AddShaderDefines(flags, defines);
    defines.emplace_back("TERRAIN_INSTANCING_TINT", "");
    defines.emplace_back("USE_LOCAL_Y_OCCLUSION", "");
    // Looks at the flags passed in and not at the material's own, so the defines match the variant
    // being asked for.
    if (flags & PLANT_MATERIAL_VERTEX_LIGHTING) defines.emplace_back("VERTEXLIGHTING", "");
}

// --- instance records -------------------------------------------------------------

uint32_t PackSignedVec4(const pm::Vec4& v) {
    // Maps -1..1 to a byte, where 1/510 is half a step for rounding: -1 gives 0, 0 gives 128 and 1
    // gives 255. Values outside are clamped.
    auto byte = [](float c) {
        return uint32_t(std::clamp(((c + 1) * 0.5f + 1.0f / 510.0f) * 255.0f, 0.0f, 255.0f));
    };
    return byte(v.w) << 24 | byte(v.x) << 16 | byte(v.y) << 8 | byte(v.z);
}

pm::Vec4 UnpackSignedVec4(uint32_t p) {
    // 0.50196 is 128/255, so the byte that stands for zero comes back as almost exactly zero,
    // while 255 gives only 0.996. The normalisation below makes up for such losses, as a
    // quaternion must have unit length.
    auto value = [](uint32_t byte) { return (float(byte & 0xFF) / 255.0f - 0.50196f) * 2.0f; };
    pm::Vec4 v(value(p >> 16), value(p >> 8), value(p), value(p >> 24));
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w);
    if (length > 0) v = pm::Vec4(v.x / length, v.y / length, v.z / length, v.w / length);
    return v;
}

pm::Matrix PlantInstanceToMatrix(const TERRAIN_PLANT_STATIC_INSTANCE& instance) {
    const pm::Vec4 q = UnpackSignedVec4(instance.rotation);
    pm::Matrix m = pm::MatrixRotationQuaternion(pm::Quat{q.x, q.y, q.z, q.w});
    float* rows[3] = {&m._11, &m._21, &m._31};
    // Scaling whole rows sizes the plant along its own axes before it is turned.
    // MatrixToPlantInstance divides the same rows to undo it.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[r][c] *= PlantScale(instance.scale[r]);
    m._41 = instance.position[0];
    m._42 = instance.position[1];
    m._43 = instance.position[2];
    return m;
}

// Writes position, scale and rotation only, so the tint outlasts a plant's time as an actor.
// Rotation and scale are rounded to bytes.
void MatrixToPlantInstance(const pm::Matrix& m, TERRAIN_PLANT_STATIC_INSTANCE& instance) {
    instance.position[0] = m._41;
    instance.position[1] = m._42;
    instance.position[2] = m._43;
    const pm::Vec3 scale = GetMatrixScale(m);
    const float s[3] = {scale.x, scale.y, scale.z};
    pm::Matrix rotation = pm::MatrixIdentity();
    const float* from[3] = {&m._11, &m._21, &m._31};
    float* to[3] = {&rotation._11, &rotation._21, &rotation._31};
    for (int r = 0; r < 3; ++r) {
        // The quaternion needs a pure rotation, so the scale is divided out first. An axis of zero
        // length takes its identity row instead of dividing by zero.
        for (int c = 0; c < 3; ++c) to[r][c] = s[r] > 0 ? from[r][c] / s[r] : (r == c ? 1.0f : 0.0f);
        // A byte holds 0.25..4: anything beyond stands at the nearest end.
        instance.scale[r] = uint8_t(std::clamp((s[r] - 0.25f) / 3.75f * 255.0f + 0.5f, 0.0f, 255.0f));
    }
    const pm::Quat q = pm::QuatRotationMatrix(rotation);
    instance.rotation = PackSignedVec4(pm::Vec4(q.x, q.y, q.z, q.w));
}

// --- mesh preparation -------------------------------------------------------------

std::vector<int32_t> BuildFoliageGroups(const std::vector<uint32_t>& adjacency, uint32_t faceCount) {
    std::vector<int32_t> group(faceCount, -1);
    int32_t next = 0;
    std::deque<uint32_t> open;
    for (uint32_t f = 0; f < faceCount; ++f) {
        if (group[f] >= 0) continue;
        group[f] = next;
        open.push_back(f);
        while (!open.empty()) {
            const uint32_t face = open.front();
            open.pop_front();
            for (uint32_t e = 0; e < 3; ++e) {
                const size_t at = size_t(face) * 3 + e;
                // A missing entry counts as no neighbour, and the test against faceCount below
                // rejects it together with real border marks.
                const uint32_t n = at < adjacency.size() ? adjacency[at] : 0xFFFFFFFFu;
                if (n >= faceCount || group[n] >= 0) continue;
                // Marked when queued and not when taken out, so a face enters the queue only once.
                group[n] = next;
                open.push_back(n);
            }
        }
        ++next;
    }
    return group;
}

namespace {

// FLOAT3 counts as 12 bytes, FLOAT2 as 8 and the rest as 4. An element of another size is treated
// as absent, so the caller doesn't write over neighbouring vertex data.
const pm::VertexElement* FindBytes(const pmesh::Mesh& mesh, uint8_t usage, uint8_t index, uint32_t size) {
    const pm::VertexElement* e = mesh.FindElement(usage, index);
    if (!e) return nullptr;
    const uint32_t bytes = e->type == pm::DECLTYPE_FLOAT3 ? 12 : e->type == pm::DECLTYPE_FLOAT2 ? 8 : 4;
    return bytes == size ? e : nullptr;
}

// Shared by all containers of a mesh, so that trunk and crown in separate containers are measured
// on the same heights.
struct MESH_SETTINGS {
    bool wind = true;
    float foliageOcclusion = 1.0f;
    AABB box;
};

// Works in passes: group the faces, measure the vertices, mark the foliage and find its centre,
// and only then lock the buffer and write. Without room for all the data the mesh stays untouched.
void PrecomputeContainer(MESH_CONTAINER& c, const MESH_SETTINGS& settings) {
    pmesh::Mesh& mesh = *c.m_pMesh;
    const pm::VertexElement* pos = FindBytes(mesh, pm::DECLUSAGE_POSITION, 0, 12);
    const pm::VertexElement* wind = FindBytes(mesh, pm::DECLUSAGE_TEXCOORD, 3, 4);
    const pm::VertexElement* light = FindBytes(mesh, pm::DECLUSAGE_TEXCOORD, 1, 4);
    if (!pos || !wind || !light) {
        Log("Terrain| Cant precompute plant mesh %s : no place for wind and lighting data", c.m_Name.c_str());
        return;
    }
    const uint32_t nv = mesh.GetNumVertices(), nf = mesh.GetNumFaces();
    std::vector<uint32_t> adjacency = c.m_Adjacency;
    // The stored adjacency is used only if it has three entries for each face.
    if (adjacency.size() < size_t(nf) * 3) mesh.GenerateAdjacency(0.0f, adjacency);
    const std::vector<int32_t> faceGroup = BuildFoliageGroups(adjacency, nf);
    const int32_t groupCount = faceGroup.empty() ? 0 : *std::max_element(faceGroup.begin(), faceGroup.end()) + 1;

    const pm::Vec3 mn = settings.box.m_Min, mx = settings.box.m_Max;
    const pm::Vec3 centre = (mn + mx) * 0.5f;
    // Kept at least 0.2 above the bottom, so the height range divided by below is at least 0.1
    // even for a flat mesh.
    const float top = std::max(mx.y - 0.1f, mn.y + 0.2f);
    // How much the mesh counts as tall: 0 up to a height of 1.5, 0.5 at 2.5 and 1 from 3.5 on.
    const float H = std::clamp(((mx.y - mn.y) - 1.5f) * 0.5f, 0.0f, 1.0f);
    const float halfX = (mx.x - mn.x) * 0.5f, halfZ = (mx.z - mn.z) * 0.5f;
    const float R2 = halfX * halfX + halfZ * halfZ;

    const uint16_t* indices = mesh.Indices();
    std::vector<float> d2(nv), h(nv);
    std::vector<int32_t> group(nv, -1);
    std::vector<uint8_t> foliage(nv, 0);
    std::vector<pm::Vec3> p(nv);
    for (uint32_t v = 0; v < nv; ++v) {
        p[v] = mesh.GetPosition(v);
        const float dx = p[v].x - centre.x, dz = p[v].z - centre.z;
        d2[v] = dx * dx + dz * dz;
        // Height share starting 0.1 above the bottom: in a box from 0 to 4, top is 3.9 and y = 2
        // gives 1.9 / 3.8 = 0.5.
        h[v] = std::clamp((p[v].y - (mn.y + 0.1f)) / (top - (mn.y + 0.1f)), 0.0f, 1.0f);
    }
    // A vertex shared by faces of different groups takes the group of the last face; one used by
    // no face keeps -1 and is skipped when writing.
    for (uint32_t f = 0; f < nf; ++f)
        for (uint32_t k = 0; k < 3; ++k) group[indices[f * 3 + k]] = faceGroup[f];
    // Each group's nearest and farthest squared distance from the middle axis, from which a
    // vertex's place within its own cluster is worked out.
    std::vector<float> groupMin(size_t(groupCount), 1e30f), groupMax(size_t(groupCount), -1e30f);
    for (uint32_t v = 0; v < nv; ++v)
        if (group[v] >= 0) {
            groupMin[size_t(group[v])] = std::min(groupMin[size_t(group[v])], d2[v]);
            groupMax[size_t(group[v])] = std::max(groupMax[size_t(group[v])], d2[v]);
        }

    // Foliage by subset; a later subset overrides an earlier one on shared vertices.
    pm::Vec3 foliageSum(0, 0, 0);
    float lowest = 1e30f;
    uint32_t foliageCount = 0;
    for (const pmesh::AttributeRange& range : mesh.GetAttributeTable()) {
        const MODEL_MATERIAL* m = range.attribId < c.m_pMaterials.size() ? c.m_pMaterials[range.attribId] : nullptr;
        const auto* plant = dynamic_cast<const PLANT_MATERIAL*>(m);
        const bool isFoliage = plant && plant->m_IsFoliage;
        for (uint32_t f = range.faceStart; f < range.faceStart + range.faceCount && f < nf; ++f)
            for (uint32_t k = 0; k < 3; ++k) foliage[indices[f * 3 + k]] = isFoliage ? 1 : 0;
        if (!isFoliage) continue;
        for (uint32_t v = range.vertexStart; v < range.vertexStart + range.vertexCount && v < nv; ++v) {
            foliageSum = foliageSum + p[v];
            lowest = std::min(lowest, p[v].y);
            ++foliageCount;
        }
    }
    pm::Vec3 foliageCentre(0, 0, 0);
    if (foliageCount) {
        foliageCentre = foliageSum * (1.0f / float(foliageCount));
        // Pulls the centre down towards the lowest leaf, so more of the normals point upwards: a
        // mean height of 3 with the lowest leaf at 1 gives 2.6.
        foliageCentre.y = 0.8f * foliageCentre.y + 0.2f * lowest;
    }

    uint8_t* vertices = mesh.LockVertexBuffer(0);
    const uint32_t stride = mesh.GetNumBytesPerVertex();
    for (uint32_t v = 0; v < nv; ++v) {
        if (group[v] < 0) {
            Log("Terrain| Problems precomputing plant mesh vertex %d : not assigned to any face", int(v));
            continue;
        }
        const float span = groupMax[size_t(group[v])] - groupMin[size_t(group[v])];
        // 0 for the innermost vertex of the group and 1 for the outermost. A group with no real
        // spread takes the middle, which avoids dividing by almost nothing.
        const float rel = span > 0.0001f ? (d2[v] - groupMin[size_t(group[v])]) / span : 0.5f;
        float a = 0, b = 0, cc = 0;
        if (settings.wind) {
            // The sway reaches its full value at two thirds of the height, so the foot stands
            // still. Leaves add a part that grows with the square of rel and fades in between
            // height shares 0.05 and 0.15.
            a = std::min(h[v] * 1.5f, 1.0f);
            if (foliage[v]) {
                b = rel * rel * std::clamp((h[v] - 0.05f) * 10.0f, 0.0f, 1.0f);
                cc = float(group[v]) * 1.73f;
            }
        }
        // From the top byte down: H, a, b, and the fraction of cc in sixteenths in the upper half
        // of the last byte. Group 1 has cc = 1.73, and 27 & 15 leaves 11; group 2 leaves 7, so
        // neighbouring groups differ.
        const uint32_t windData = uint32_t(H * 255.0f) << 24 | uint32_t(a * 255.0f) << 16 | uint32_t(b * 255.0f) << 8 |
                                  (uint32_t(cc * 16.0f) & 15u) << 4;
        uint8_t* vertex = vertices + size_t(v) * stride;
        std::memcpy(vertex + wind->offset, &windData, 4);
        if (!foliage[v]) continue;
        uint8_t* lighting = vertex + light->offset;
        if (settings.foliageOcclusion != 0) {
            // Measures how far out the vertex is: small meshes against the whole box, larger ones
            // within their group, where 0.8 of the span already counts as outside.
            const float s = nv < 32 ? std::min(std::sqrt(R2 > 0 ? d2[v] / R2 : 0.0f), 1.0f) : std::min(rel / 0.8f, 1.0f);
            const float w = std::clamp(1 - (mx.y - p[v].y) * 0.5f, 0.0f, 0.8f);
            const float f =
                std::min(1.0f, 1 - (1 - s) * settings.foliageOcclusion + H * w + (1 - H) * 0.4f + 0.1f);
            lighting[3] = uint8_t(f * lighting[3] + 0.5f);
        }
        pm::Vec3 n = SafeNormalize(p[v] - foliageCentre);
        // Outer leaves are turned further up, and none points below the horizon. The lower H is,
        // the closer the direction below comes to straight up.
        n.y = std::clamp(n.y + rel * 1.2f, 0.1f, 1.0f);
        const pm::Vec3 dir = SafeNormalize(n * H + pm::Vec3(0, 1, 0) * (1 - H));
        const uint32_t packed = PackSignedVec4(pm::Vec4(dir.x, dir.y, dir.z, 0));
        // Only three bytes are stored, z, y and x in that order; the fourth holds the light value
        // and must not be overwritten.
        lighting[0] = uint8_t(packed);
        lighting[1] = uint8_t(packed >> 8);
        lighting[2] = uint8_t(packed >> 16);
    }
    mesh.UnlockVertexBuffer();
}

}  // namespace

void PrecomputePlantMesh(XMESH* mesh, const pugi::xml_node& descriptor) {
    if (!mesh) return;
    MESH_SETTINGS settings;
    // The box has to be complete before any container is prepared, hence the two loops.
    for (MESH_CONTAINER* c : mesh->m_MeshContainers)
        if (c && c->m_pMesh) {
            settings.box.AddPoint(c->m_Bounds.m_Min);
            settings.box.AddPoint(c->m_Bounds.m_Max);
        }
    StringToBool(XmlGetAttribute(descriptor, "PlantMesh/WindAnimation"), settings.wind);
    // A share of the light the crown takes from its inside: more would turn the leaves' light below nothing.
    settings.foliageOcclusion = XmlClassFloat(descriptor, "PlantMesh/FoliageOcclusion", 1.0f, 0, 1);
    for (MESH_CONTAINER* c : mesh->m_MeshContainers)
        if (c && c->m_pMesh) PrecomputeContainer(*c, settings);
}

// Level 1 materials switch to vertex lighting, and level 0 materials give up their normal and
// illumination maps and their shine. Skinned containers are reported and left as they are.
void AdjustPlantLodMaterials(XMESH* mesh, int level, const std::string& fileName) {
    if (!mesh) return;
    for (MESH_CONTAINER* c : mesh->m_MeshContainers) {
        if (!c) continue;
        if (c->IsSkinned()) {
            Log("Terrain| Plant Lod %d (%s) must not contain skinning info", level, fileName.c_str());
            continue;
        }
        for (MODEL_MATERIAL* m : c->m_pMaterials) {
            if (!m) continue;
            if (level == 1) {
                if (auto* plant = dynamic_cast<PLANT_MATERIAL*>(m)) plant->m_IsVertexLighting = true;
            } else if (level == 0) {
                // The reference is given back and the pointer cleared, so the texture isn't
                // released a second time with the material.
                for (RESOURCE_TEXTURE** map : {&m->m_NormalMap, &m->m_IllumMap})
                    if (*map) {
                        (*map)->Release();
                        *map = nullptr;
                    }
                m->m_Specularity = 0;
                m->m_Glossiness = 0;
            }
            // Comes after the edits, because the flags are worked out from the fields changed
            // above.
            m->UpdateFlags();
        }
    }
}

}  // namespace gravik
