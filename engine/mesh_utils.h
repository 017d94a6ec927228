// Helpers on CPU meshes and mesh hierarchies: geometry for physics shapes,
// boxes of meshes and hierarchies, frame search and bone matrices.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/geometry.h"
#include "platform/math/math.h"

namespace pmesh {
class Mesh;
}

namespace gravik {

struct MESH_CONTAINER;
struct MESH_FRAME;
class XMESH;

// Positions and 16-bit indices of the first container of a mesh, which must
// be in VERTEX_DECL_P12. False (and nothing allocated) otherwise.
bool ExtractMeshGeometry(const XMESH* mesh, std::unique_ptr<pm::Vec3[]>& vertices, uint32_t& vertexCount,
                         uint32_t& faceCount, std::unique_ptr<uint16_t[]>& indices);

// Box of every vertex's POSITION0; empty for a mesh without positions.
AABB ComputeMeshAABB(const pmesh::Mesh& mesh);

// Children before next siblings. With matrix: on success it becomes the
// product of the frames' matrices from the found frame up to the root, times
// what it held.
MESH_FRAME* FindFrameOfMeshContainer(MESH_FRAME* frame, const MESH_CONTAINER* container, pm::Matrix* matrix);

// Union of every container's box under its frame path times matrix.
AABB ComputeHierarchyAABB(const XMESH* mesh, const pm::Matrix& matrix);

// Offset x the bone frame's world matrix; false (out untouched) when that
// world matrix is exactly the identity, i.e. not set up for the model.
bool ComputeBoneMatrix(uint32_t bone, const MESH_CONTAINER* container, pm::Matrix* out,
                       const pm::Matrix* frameMatrices);

}  // namespace gravik
