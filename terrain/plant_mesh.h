// Plant meshes and their material: the "Plant" mesh type, which bakes wind
// and foliage-lighting data into every vertex when a mesh is loaded, the
// plant material that marks foliage for SSAO to leave alone,
// and the packing of a plant's place, turn and size into its 20-byte
// instance record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/math/math.h"
#include "render/material.h"

namespace pugi {
class xml_node;
}

namespace gravik {

class XMESH;
struct TERRAIN_PLANT_STATIC_INSTANCE;

// Variant bit of plant materials lit from their baked vertex data.
constexpr uint16_t PLANT_MATERIAL_VERTEX_LIGHTING = 0x800;

class PLANT_MATERIAL : public MODEL_MATERIAL {
public:
    PLANT_MATERIAL() : MODEL_MATERIAL("Quagmor/Plants") {}

    bool Read(const pugi::xml_node& node) override;
    MODEL_MATERIAL* Clone() override;
    void SetDrawParameters(EFFECT_VARIANT* variant, CAMERA* camera, uint32_t userValue) override;
    bool SetParameters(EFFECT_VARIANT* variant, uint32_t stage) override;
    void UpdateFlags() override;
    void AddShaderDefines(uint32_t flags, SHADER_DEFINES& defines) override;

    bool m_NoNearClip = false;
    bool m_IsFoliage = false;
    bool m_IsVertexLighting = false;

protected:
    void CopyPlantFlags(PLANT_MATERIAL* to) const;
};

// (v + 1) / 2 per component into a byte: w in bits 24-31, then x, y, z.
uint32_t PackSignedVec4(const pm::Vec4& v);
// The bytes back to -1..1, normalised.
pm::Vec4 UnpackSignedVec4(uint32_t packed);

// The plant's world matrix: its turn scaled per axis, at its position.
pm::Matrix PlantInstanceToMatrix(const TERRAIN_PLANT_STATIC_INSTANCE& instance);
// The reverse for a matrix without shear; the tint stays. Scales outside
// 0.25..4 are clamped rather than wrapped round in their byte.
void MatrixToPlantInstance(const pm::Matrix& m, TERRAIN_PLANT_STATIC_INSTANCE& instance);
// Per-axis scale of a scale byte (0.25 to 4).
inline float PlantScale(uint8_t byte) { return byte / 255.0f * 3.75f + 0.25f; }

// Face groups: faces joined across shared edges (adjacency three a face,
// 0xFFFFFFFF for none) get one number, counting from 0 in face order.
std::vector<int32_t> BuildFoliageGroups(const std::vector<uint32_t>& adjacency, uint32_t faceCount);

// The wind and lighting data of every vertex of a loaded plant, plant-actor
// or grass mesh, with the "PlantMesh" settings of its descriptor.
void PrecomputePlantMesh(XMESH* mesh, const pugi::xml_node& descriptor);

// The material changes of a plant's farther detail levels: level 1 lights
// from the vertex data, level 0 drops its normal and glow maps and its shine.
void AdjustPlantLodMaterials(XMESH* mesh, int level, const std::string& fileName);

}  // namespace gravik
