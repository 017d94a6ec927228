/*
 * Builds collision meshes from containers, writes them and the bone combination tables as byte
 * blocks for the mesh cache, and reads those blocks back. Saving and loading must agree byte for
 * byte on the layout, whose outer form the template text declares. Collision meshes sit in a list
 * on the mesh and containers refer to them by index; COLLISION_NO_MESH marks a container without
 * one, and shape creation then makes a box from its bounds. Loading a collision block needs the
 * container's mesh in place, because vertices and triangles come from there and not from the
 * block.
 */
#include "engine/mesh_user_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/geometry.h"
#include "engine/log.h"
#include "engine/xmesh.h"
#include "physics/physics_world.h"
#include "platform/gfx/xfile/xfile.h"
#include "platform/physics/physics.h"

namespace gravik {

namespace {

// Both GUIDs recur in the template text below; the two places must stay the same for a block to
// match its template.
const char* const kBoneTableGuid = "3b8826e2-3224-474c-a0ed-f502ebb58b1e";
const char* const kCollisionGuid = "449c028f-bed3-4de0-9020-2c1d1e8ccf1b";

// One combination takes 24 + 64 = 88 bytes, so a table of two is 4 + 2 * 88 = 180 bytes long.
constexpr uint32_t kCombinationRecordSize = 24;  // six DWORDs
constexpr uint32_t kBoneIdBlockSize = 64;        // 16 DWORDs

pxf::Guid MakeGuid(const char* text) {
    pxf::Guid g;
    pxf::Guid::Parse(text, g);
    return g;
}

template <class T>
void Put(std::vector<uint8_t>& out, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
}

// Copies through memcpy because the blocks hold values at unaligned offsets, such as the tree
// length at byte 6. Callers check the size first.
template <class T>
T Get(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

}  // namespace

COLLISION_MESH::~COLLISION_MESH() {
    if (m_pShape) m_pShape->RemoveReference();
}

const char* const MESH_USER_DATA_TEMPLATES =
    "xof 0303txt 0032\n"
    "template BoneCombination {\n\t<06e82330-f2fc-4713-b7fc-4e5a06dea23f>\n\tDWORD AttribId;\n\tDWORD FaceStart;\n"
    "\tDWORD FaceCount;\n\tDWORD VertexStart;\n\tDWORD VertexCount;\n\tDWORD ptrBoneId;\n}\n"
    "template BoneIds {\n\t<e4f17723-27b5-4cdb-b07a-e3cd76a81f38>\n\tarray DWORD boneIds[16];\n}\n"
    "template BoneCombinationsTable {\n\t<3b8826e2-3224-474c-a0ed-f502ebb58b1e>\n\tDWORD numCombinations;\n"
    "\tarray BoneCombination data[numCombinations];\n\tarray BoneIds boneIds[numCombinations];\n}\n"
    "template CollisionData {\n\t<449c028f-bed3-4de0-9020-2c1d1e8ccf1b>\n\tDWORD numBytes;\n"
    "\tarray BYTE data[numBytes];\n}\n";

const pxf::TemplateSet& GetMeshUserDataTemplates() {
    static const pxf::TemplateSet set = [] {
        pxf::TemplateSet s;
        std::string error;
        s.AddText(MESH_USER_DATA_TEMPLATES, error);
        return s;
    }();
    return set;
}

bool IsPlainBox(const pm::Vec3* positions, uint32_t stride, uint32_t vertexCount, const AABB& bounds) {
    if (vertexCount == 0) return false;
    const float ex[3] = {bounds.m_Max.x - bounds.m_Min.x, bounds.m_Max.y - bounds.m_Min.y,
                         bounds.m_Max.z - bounds.m_Min.z};
    const float mn[3] = {bounds.m_Min.x, bounds.m_Min.y, bounds.m_Min.z};
    const float mx[3] = {bounds.m_Max.x, bounds.m_Max.y, bounds.m_Max.z};
    // Corner bits: bit k set = at the maximum on axis k. On a flat axis both ends coincide.
    bool corners[8] = {};
    const auto* base = reinterpret_cast<const uint8_t*>(positions);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        float c[3];
        std::memcpy(c, base + size_t(v) * stride, 12);
        // A flat axis sets its bit in both masks. With extents (2, 0, 4), a vertex at minimum x
        // and maximum z has lowMask 3 and highMask 6 and fills corners 4 and 6, so a flat
        // rectangle's four vertices fill all eight.
        uint32_t lowMask = 0, highMask = 0;
        for (int k = 0; k < 3; ++k) {
            const float tol = ex[k] * 0.01f;
            const bool low = std::fabs(c[k] - mn[k]) <= tol, high = std::fabs(c[k] - mx[k]) <= tol;
            if (!low && !high) return false;
            if (low) lowMask |= 1u << k;
            if (high) highMask |= 1u << k;
        }
        // Every corner this vertex may stand for.
        for (uint32_t corner = 0; corner < 8; ++corner) {
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) ok = (corner >> k & 1) ? (highMask >> k & 1) : (lowMask >> k & 1);
            if (ok) corners[corner] = true;
        }
    }
    return std::all_of(std::begin(corners), std::end(corners), [](bool b) { return b; });
}

uint16_t BuildCollisionMesh(std::vector<std::unique_ptr<COLLISION_MESH>>& meshes, const pm::Vec3* positions,
                            uint32_t vertexCount, const uint16_t* indices, uint32_t triangleCount,
                            const pm::Matrix& frameMatrix, const AABB& bounds) {
    if (vertexCount == 0) return COLLISION_NO_MESH;
    // Tested before the frame matrix is applied, so bounds must be in the same space as positions.
    // Here 12 is the stride of tightly packed positions.
    if (IsPlainBox(positions, 12, vertexCount, bounds)) return COLLISION_NO_MESH;
    // Indices are 16 bits wide and COLLISION_NO_MESH is the marker, so the last index given out
    // must stay below it.
    if (meshes.size() >= COLLISION_NO_MESH) {
        Log("Mesh| Too many collision meshes.");
        return COLLISION_NO_MESH;
    }
    auto cm = std::make_unique<COLLISION_MESH>();
    cm->m_FrameMatrix = frameMatrix;
    cm->m_Vertices.resize(size_t(vertexCount) * 3);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        pm::Vec3 p = pm::Vec3TransformCoord(positions[v], frameMatrix);
        cm->m_Vertices[v * 3] = p.x;
        cm->m_Vertices[v * 3 + 1] = p.y;
        cm->m_Vertices[v * 3 + 2] = p.z;
    }
    cm->m_Indices.assign(indices, indices + size_t(triangleCount) * 3);
    cm->m_pShape = PHYSICS_WORLD::CreateMeshShape(nullptr, 0, cm->m_Indices.data(), int(triangleCount),
                                          cm->m_Vertices.data(), int(vertexCount), 0.0f);
    if (!cm->m_pShape) {
        Log("Mesh| Cant create collision mesh shape.");
        return COLLISION_NO_MESH;
    }
    // Appended only once the shape exists, so a failure leaves the list and the indices already
    // given out as they were.
    meshes.push_back(std::move(cm));
    return uint16_t(meshes.size() - 1);
}

bool SaveMeshUserData(const XMESH& mesh, const MESH_CONTAINER& c, std::vector<pxf::UserData>& out) {
    if (c.IsCollision()) {
        std::vector<uint8_t> data;
        Put<uint16_t>(data, c.m_CollisionIndex);
        if (c.m_CollisionIndex != COLLISION_NO_MESH) {
            if (c.m_CollisionIndex >= mesh.m_CollisionMeshes.size()) return false;
            const COLLISION_MESH& cm = *mesh.m_CollisionMeshes[c.m_CollisionIndex];
            // The live shape's tree comes first; the bytes read from the cache stand in when there
            // is no shape or it yields nothing.
            std::vector<uint8_t> tree = cm.m_pShape ? cm.m_pShape->SaveTree() : std::vector<uint8_t>();
            if (tree.empty()) tree = cm.m_MoppCode;
            if (tree.size() > 0x7FFFFFFF) return false;
            Put<uint32_t>(data, uint32_t(tree.size()));
            data.insert(data.end(), tree.begin(), tree.end());
            const float offset[4] = {0, 0, 0, 0};  // the tree is self-contained; kept for the layout
            for (float f : offset) Put<float>(data, f);
            Put<uint8_t>(data, 0);  // build type
            Put<pm::Matrix>(data, cm.m_FrameMatrix);
        }
        pxf::UserData u;
        u.type = MakeGuid(kCollisionGuid);
        // Byte count of the payload, the numBytes of the template. It puts the index at byte 4,
        // and a block without a mesh is 4 + 2 = 6 bytes long.
        Put<uint32_t>(u.bytes, uint32_t(data.size()));
        u.bytes.insert(u.bytes.end(), data.begin(), data.end());
        out.push_back(std::move(u));
    } else if (c.IsSkinned()) {
        pxf::UserData u;
        u.type = MakeGuid(kBoneTableGuid);
        const uint32_t n = uint32_t(c.m_BoneCombinations.size());
        Put<uint32_t>(u.bytes, n);
        for (const pmesh::BoneCombination& b : c.m_BoneCombinations) {
            Put<uint32_t>(u.bytes, b.attribId);
            Put<uint32_t>(u.bytes, b.faceStart);
            Put<uint32_t>(u.bytes, b.faceCount);
            Put<uint32_t>(u.bytes, b.vertexStart);
            Put<uint32_t>(u.bytes, b.vertexCount);
            Put<uint32_t>(u.bytes, 0);  // the bone-id pointer: rebuilt on reading
        }
        // Each combination gets exactly 16 ids: one with three bones writes those and 13 times
        // kBoneUnused, and ids past the sixteenth are not written.
        for (const pmesh::BoneCombination& b : c.m_BoneCombinations)
            for (uint32_t k = 0; k < 16; ++k) Put<uint32_t>(u.bytes, k < b.boneIds.size() ? b.boneIds[k] : pmesh::kBoneUnused);
        out.push_back(std::move(u));
    }
    return true;
}

bool LoadMeshUserData(XMESH& mesh, MESH_CONTAINER& c, const pxf::UserData& data) {
    const uint64_t size = data.bytes.size();
    const uint8_t* p = data.bytes.data();
    if (c.IsSkinned() && data.type == MakeGuid(kBoneTableGuid)) {
        if (size < 4) return false;
        const uint64_t n = Get<uint32_t>(p);
        // 64-bit: a huge count cannot wrap round to a small size.
        if (size != 4 + n * (kCombinationRecordSize + kBoneIdBlockSize)) {
            Log("Mesh| Incorrect bone combinations size.");
            return false;
        }
        std::vector<pmesh::BoneCombination> combos(n);
        const uint8_t* rec = p + 4;
        // Ids follow after all the records, not after their own: with n = 2 they start at byte 4 +
        // 48 = 52, the second set at 116.
        const uint8_t* ids = rec + n * kCombinationRecordSize;
        for (uint64_t i = 0; i < n; ++i) {
            pmesh::BoneCombination& b = combos[i];
            b.attribId = Get<uint32_t>(rec + i * 24);
            b.faceStart = Get<uint32_t>(rec + i * 24 + 4);
            b.faceCount = Get<uint32_t>(rec + i * 24 + 8);
            b.vertexStart = Get<uint32_t>(rec + i * 24 + 12);
            b.vertexCount = Get<uint32_t>(rec + i * 24 + 16);
            b.boneIds.resize(16);
            std::memcpy(b.boneIds.data(), ids + i * kBoneIdBlockSize, kBoneIdBlockSize);
        }
        c.m_BoneCombinations = std::move(combos);
        c.m_NumBoneCombinations = uint32_t(n);
        return true;
    }
    if (c.IsCollision() && data.type == MakeGuid(kCollisionGuid)) {
        if (size < 6) return false;
        // The stored index is only compared with the marker; the mesh gets a new index from its
        // place in the list below.
        const uint16_t index = Get<uint16_t>(p + 4);
        if (index == COLLISION_NO_MESH) {
            c.m_CollisionIndex = COLLISION_NO_MESH;
            return true;
        }
        if (size < 10) return false;
        const uint64_t L = Get<uint32_t>(p + 6);
        // The last test covers the others: 10 bytes of header, L of tree, 17 for offset and build
        // type and 64 for the matrix make L + 91. L is 64-bit, so the sums cannot wrap. With L =
        // 100 the matrix starts at byte 127 and ends at 191.
        if (size < L + 10 || size < L + 26 || size < L + 27 || size < L + 91) return false;
        pm::Matrix frame;
        std::memcpy(&frame, p + 10 + L + 17, 64);
        // Positions are taken from the mesh as bare 12-byte vertices, so it must already be loaded
        // with that layout.
        if (!c.m_pMesh || c.m_pMesh->GetNumBytesPerVertex() != 12 || mesh.m_CollisionMeshes.size() >= COLLISION_NO_MESH)
            return false;
        auto cm = std::make_unique<COLLISION_MESH>();
        cm->m_MoppCode.assign(p + 10, p + 10 + L);
        cm->m_FrameMatrix = frame;
        const pmesh::Mesh& m = *c.m_pMesh;
        const uint32_t nv = m.GetNumVertices();
        cm->m_Vertices.resize(size_t(nv) * 3);
        for (uint32_t v = 0; v < nv; ++v) {
            pm::Vec3 q = pm::Vec3TransformCoord(m.GetPosition(v), frame);
            cm->m_Vertices[v * 3] = q.x;
            cm->m_Vertices[v * 3 + 1] = q.y;
            cm->m_Vertices[v * 3 + 2] = q.z;
        }
        cm->m_Indices.assign(m.Indices(), m.Indices() + size_t(m.GetNumFaces()) * 3);
        // A tree that does not match the triangles is rebuilt by the layer.
        cm->m_pShape = PHYSICS_WORLD::CreateMeshShape(cm->m_MoppCode.data(), cm->m_MoppCode.size(), cm->m_Indices.data(),
                                              int(m.GetNumFaces()), cm->m_Vertices.data(), int(nv), 0.0f);
        if (!cm->m_pShape) return false;
        mesh.m_CollisionMeshes.push_back(std::move(cm));
        c.m_CollisionIndex = uint16_t(mesh.m_CollisionMeshes.size() - 1);
        return true;
    }
    // Also reached by a known GUID on the wrong kind of container, such as a bone table on one
    // that is not skinned; the block is ignored.
    return true;
}

pk::Shape* CreateCollisionContainerShape(const XMESH& mesh, const MESH_CONTAINER& c, bool movable,
                                         pm::Vec3* boxCentre) {
    if (boxCentre) *boxCentre = {0, 0, 0};
    if (!c.IsCollision() || !c.m_pMesh || c.m_pMesh->GetNumVertices() == 0) return nullptr;
    if (c.m_CollisionIndex == COLLISION_NO_MESH) {
        const AABB& b = c.m_Bounds;
        if (b.m_Min.x > b.m_Max.x) return nullptr;
        if (boxCentre) *boxCentre = (b.m_Min + b.m_Max) * 0.5f;
        pm::Vec3 half = (b.m_Max - b.m_Min) * 0.5f;
        // The second argument never exceeds the smallest half extent: half extents (1, 0.02, 1)
        // give 0.02 instead of 0.05.
        return pk::CreateBoxShape(half, std::min({0.05f, half.x, half.y, half.z}));
    }
    if (c.m_CollisionIndex >= mesh.m_CollisionMeshes.size()) return nullptr;
    const COLLISION_MESH& cm = *mesh.m_CollisionMeshes[c.m_CollisionIndex];
    if (movable) {
        // Vertices were already moved by the frame matrix when the collision mesh was made, so the
        // hull needs no transform here.
        std::vector<pm::Vec3> points(cm.m_Vertices.size() / 3);
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = {cm.m_Vertices[i * 3], cm.m_Vertices[i * 3 + 1], cm.m_Vertices[i * 3 + 2]};
        return pk::CreateConvexHullShape(points.data(), int(points.size()));
    }
    // Adds the caller's reference; the one COLLISION_MESH holds is released by its destructor.
    if (cm.m_pShape) cm.m_pShape->AddReference();
    return cm.m_pShape;
}

}  // namespace gravik
