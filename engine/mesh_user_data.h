// What a processed mesh keeps beyond its vertices when it is written to the
// mesh cache: the bone combination table of skinned containers and the
// collision data of "cdt_mc" containers, attached as data objects by GUID.
// Also the collision meshes built from "cdt_mc" containers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/math/math.h"

namespace pk {
class MeshShape;
class Shape;
}  // namespace pk
namespace pxf {
class TemplateSet;
struct UserData;
}  // namespace pxf

namespace gravik {

struct AABB;
struct MESH_CONTAINER;
class XMESH;

// A static collision mesh of a mesh, shared by its physics models.
struct COLLISION_MESH {
    COLLISION_MESH() = default;
    COLLISION_MESH(const COLLISION_MESH&) = delete;
    COLLISION_MESH& operator=(const COLLISION_MESH&) = delete;
    ~COLLISION_MESH();  // releases the shape

    std::vector<float> m_Vertices;     // three per vertex, in the frame's space
    std::vector<uint16_t> m_Indices;   // three per triangle
    std::vector<uint8_t> m_MoppCode;   // present only when read from the cache
    pm::Matrix m_FrameMatrix = pm::MatrixIdentity();  // the holding frame's, written with the tree
    pk::MeshShape* m_pShape = nullptr;  // one reference
};

// The four templates of the cache's data objects, as X text.
extern const char* const MESH_USER_DATA_TEMPLATES;
const pxf::TemplateSet& GetMeshUserDataTemplates();

// True when every vertex sits on a corner of the bounds (1 % of the extent on
// each axis) and every corner has a vertex: wedges, ramps and corner pieces
// share corners with their box but leave some out.
bool IsPlainBox(const pm::Vec3* positions, uint32_t stride, uint32_t vertexCount, const AABB& bounds);

// Builds the collision mesh of a container's P12 vertices under the frame
// matrix and appends it to meshes; the result is its index, or
// COLLISION_NO_MESH for no vertices or a plain box.
uint16_t BuildCollisionMesh(std::vector<std::unique_ptr<COLLISION_MESH>>& meshes, const pm::Vec3* positions,
                            uint32_t vertexCount, const uint16_t* indices, uint32_t triangleCount,
                            const pm::Matrix& frameMatrix, const AABB& bounds);

// The data objects of one container for the cache (none for plain containers).
bool SaveMeshUserData(const XMESH& mesh, const MESH_CONTAINER& container, std::vector<pxf::UserData>& out);
// Reads one data object back into the container: false for one that does not
// check out (the load then fails), true for objects it does not know.
bool LoadMeshUserData(XMESH& mesh, MESH_CONTAINER& container, const pxf::UserData& data);

// The shape a collision container stands for: a box over its bounds for a
// plain box (its centre in boxCentre), the collision mesh's shape otherwise,
// a convex hull of the container's points when the body moves. One reference
// for the caller; null when the container has none.
pk::Shape* CreateCollisionContainerShape(const XMESH& mesh, const MESH_CONTAINER& container, bool movable,
                                         pm::Vec3* boxCentre);

}  // namespace gravik
