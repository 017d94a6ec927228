// Conversion of a loaded mesh container into the compact layout it is drawn
// with: indexed blending with a 16-bone palette for skinned meshes, normals
// and tangents packed into colours, skin weights and bone indices into four
// bytes each, coincident vertices agreeing on their skin, vertex-cache order.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math/math.h"

namespace pm {
struct VertexElement;
}
namespace pmesh {
struct BoneCombination;
}

namespace gravik {

struct AABB;
struct MESH_CONTAINER;

constexpr uint32_t kBonePaletteSize = 16;

// The whole conversion into targetDecl (terminated); false fails the container.
bool ProcessMeshContainer(MESH_CONTAINER* container, const pm::VertexElement* targetDecl, const uint32_t* adjacency,
                          uint32_t meshOptions);

// FLOAT3 normals to colours (x red, y green, z blue, alpha 255).
void PackNormals(const uint8_t* srcNormals, uint8_t* dst, uint32_t srcStride, uint32_t dstStride, uint32_t vertexCount);

// Per-vertex tangents from FLOAT2 texture coordinates and FLOAT3 positions,
// packed into colours with the handedness in alpha; all three with one stride.
void GenerateTangents(const uint8_t* texcoords, const uint8_t* positions, uint8_t* dst, uint32_t vertexCount,
                      uint32_t stride, const uint16_t* indices, uint32_t triangleCount);

// Unit tangent of one triangle, or zero when its texture coordinates span nothing.
pm::Vec3 ComputeFaceTangent(const pm::Vec3& p0, const pm::Vec3& p1, const pm::Vec3& p2, const pm::Vec2& t0,
                            const pm::Vec2& t1, const pm::Vec2& t2);

// Copies the four index bytes (when both index pointers are given) and packs
// weightsInSource float weights into four bytes summing to 255.
void PackSkinWeights(uint32_t vertexCount, const uint8_t* srcIndices, const uint8_t* srcWeights, uint32_t srcStride,
                     uint8_t* dstIndices, uint8_t* dstWeights, uint32_t dstStride, uint32_t weightsInSource,
                     uint32_t maxVertexInfluences);

// Vertices at the same place (within 0.0001) get the same packed weights and
// indices. With the bone combinations, a vertex's indices are palette slots
// of its combination: copies between combinations go through the bone ids
// and are left out when the receiving palette lacks a bone.
void UnifyCoincidentSkinData(const AABB& bounds, const uint8_t* positions, uint8_t* weights, uint8_t* indices,
                             uint32_t stride, uint32_t vertexCount,
                             const std::vector<pmesh::BoneCombination>* combinations = nullptr);

}  // namespace gravik
