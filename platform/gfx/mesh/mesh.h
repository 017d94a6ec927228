// CPU-side triangle meshes: vertex bytes described by a declaration, 16-bit indices, one
// attribute id per face with an attribute table, adjacency, cloning to
// another declaration, in-place optimisation (compaction, attribute sort,
// vertex-cache order), ray intersection, validation and skinning info with
// the conversion to indexed blending. The graphics layer makes its buffers
// from these bytes; nothing here touches the GPU. Failures come back as a
// Result for the caller to log, never as an exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/math/math.h"
#include "platform/math/vertex_element.h"
#include "platform/gfx/types.h"

namespace pxf {
struct MeshContainer;
struct SkinInfo;
}  // namespace pxf

namespace pg {
class Device;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
}  // namespace pg

namespace pmesh {

enum class Result : uint8_t {
    Ok,
    InvalidCall,      // bad arguments
    TooManyVertices,  // more than 65,535 vertices for 16-bit indices
    TooLarge,         // buffer sizes beyond what a mesh may hold
    InvalidData,      // indices, adjacency or weights out of range
    Unsupported,      // a vertex type or layout this layer does not convert
};
const char* ResultText(Result r);

// Creation options; the values are the library's, so callers keep their numbers.
// Memory pools mean nothing on the CPU side and are only kept for the caller.
constexpr uint32_t MESH_32BIT = 0x001;  // refused: indices are 16-bit
constexpr uint32_t MESH_SYSTEMMEM = 0x110;
constexpr uint32_t MESH_MANAGED = 0x220;

// OptimizeInplace flags.
constexpr uint32_t MESHOPT_COMPACT = 0x01000000;      // drop unused vertices and unusable faces
constexpr uint32_t MESHOPT_ATTRSORT = 0x02000000;     // group faces by attribute id
constexpr uint32_t MESHOPT_VERTEXCACHE = 0x04000000;  // vertex-cache face order (implies ATTRSORT)
constexpr uint32_t MESHOPT_IGNOREVERTS = 0x10000000;  // reorder faces only
constexpr uint32_t MESHOPT_DONOTSPLIT = 0x20000000;   // keep vertices shared between attribute groups

constexpr uint32_t LOCK_READONLY = 0x10;

constexpr uint32_t kMaxVertices = 0xFFFF;
constexpr uint32_t kNoFace = 0xFFFFFFFF;    // adjacency: open edge
constexpr uint32_t kBoneUnused = 0xFFFFFFFF;  // empty palette entry
constexpr uint32_t kMaxDeclElements = 64;

struct AttributeRange {
    uint32_t attribId = 0;
    uint32_t faceStart = 0;
    uint32_t faceCount = 0;
    uint32_t vertexStart = 0;
    uint32_t vertexCount = 0;
};

class Mesh {
public:
    // Zeroed buffers for the given counts. The declaration ends with
    // pm::kDeclEnd and lies on stream 0.
    static Result Create(uint32_t numFaces, uint32_t numVertices, uint32_t options, const pm::VertexElement* decl,
                         std::unique_ptr<Mesh>& out);

    uint32_t GetNumFaces() const { return m_NumFaces; }
    uint32_t GetNumVertices() const { return m_NumVertices; }
    uint32_t GetNumBytesPerVertex() const { return m_Stride; }
    uint32_t GetOptions() const { return m_Options; }
    // Terminated by pm::kDeclEnd.
    const pm::VertexElement* GetDeclaration() const { return m_Decl.data(); }
    uint32_t GetDeclarationLength() const { return static_cast<uint32_t>(m_Decl.size() - 1); }
    const pm::VertexElement* FindElement(uint8_t usage, uint8_t usageIndex) const;

    // Locks nest; a lock without LOCK_READONLY bumps the buffer's version, so
    // the graphics layer knows when to upload again.
    uint8_t* LockVertexBuffer(uint32_t flags);
    void UnlockVertexBuffer();
    uint16_t* LockIndexBuffer(uint32_t flags);
    void UnlockIndexBuffer();
    uint32_t* LockAttributeBuffer(uint32_t flags);
    void UnlockAttributeBuffer();
    bool IsLocked() const { return m_VertexLocks + m_IndexLocks + m_AttribLocks > 0; }
    uint32_t GetVertexVersion() const { return m_VertexVersion; }
    uint32_t GetIndexVersion() const { return m_IndexVersion; }

    // Device copies for drawing (managed, write-only), made on first request
    // and uploaded again when the data changed since; the mesh keeps the
    // reference. Null without a device or when creation fails.
    pg::VertexBuffer* GetVertexBuffer(pg::Device* device);
    pg::IndexBuffer* GetIndexBuffer(pg::Device* device);
    // The declaration object of the mesh's layout, kept like the buffers.
    pg::VertexDeclaration* GetVertexDeclaration(pg::Device* device);
    // Sets the declaration, stream 0 and the indices and draws the faces of one
    // attribute range; kOk without drawing for an id the mesh lacks.
    pg::Result DrawSubset(pg::Device* device, uint32_t attribId);
    ~Mesh();
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    // Read access without a lock.
    const uint8_t* Vertices() const { return m_Vertices.data(); }
    const uint16_t* Indices() const { return m_Indices.data(); }
    const uint32_t* Attributes() const { return m_Attributes.data(); }

    const std::vector<AttributeRange>& GetAttributeTable() const { return m_AttribTable; }
    Result SetAttributeTable(const AttributeRange* table, uint32_t count);
    // The table of the attribute buffer when each attribute id's faces are
    // contiguous; false (table cleared) otherwise.
    bool RebuildAttributeTable();

    // Three neighbours per face, kNoFace on open edges. Vertices whose
    // positions agree within epsilon on every axis count as one point.
    Result GenerateAdjacency(float epsilon, std::vector<uint32_t>& adjacency) const;

    // Same faces, vertices converted element by element (matched by usage and
    // usage index); elements the source lacks are zero.
    Result CloneMesh(uint32_t options, const pm::VertexElement* decl, std::unique_ptr<Mesh>& out) const;

    // Remaps go from the new index to the old one. Adjacency may be null (it
    // is then generated with epsilon 0); adjacencyOut follows the new faces.
    Result OptimizeInplace(uint32_t flags, const uint32_t* adjacencyIn, std::vector<uint32_t>* adjacencyOut,
                           std::vector<uint32_t>* faceRemap, std::vector<uint32_t>* vertexRemap);

    // Box of POSITION0; false when the mesh has no position or no vertex.
    bool ComputeBoundingBox(pm::Vec3& mn, pm::Vec3& mx) const;
    // POSITION0 of a vertex as three floats (any position type).
    pm::Vec3 GetPosition(uint32_t vertex) const;

private:
    Mesh() = default;
    uint32_t m_NumFaces = 0, m_NumVertices = 0, m_Stride = 0, m_Options = 0;
    std::vector<pm::VertexElement> m_Decl;
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
    std::vector<uint32_t> m_Attributes;
    std::vector<AttributeRange> m_AttribTable;
    int32_t m_VertexLocks = 0, m_IndexLocks = 0, m_AttribLocks = 0;
    bool m_VertexWrite = false, m_IndexWrite = false;
    uint32_t m_VertexVersion = 0, m_IndexVersion = 0;
    pg::VertexBuffer* m_DeviceVertices = nullptr;
    pg::IndexBuffer* m_DeviceIndices = nullptr;
    pg::VertexDeclaration* m_DeviceDeclaration = nullptr;
    uint32_t m_DeviceVertexVersion = 0, m_DeviceIndexVersion = 0;
};

// Checks a declaration: stream 0, known types, no usage given twice, at most
// kMaxDeclElements elements, a vertex size of at least one byte.
Result CheckDeclaration(const pm::VertexElement* decl);
bool DeclarationsEqual(const pm::VertexElement* a, const pm::VertexElement* b);

// One element value as four floats, missing components as (0, 0, 0, 1).
// Unsupported for UDEC3, DEC3N and the unsigned normalised shorts.
bool DecodeElement(uint8_t type, const uint8_t* src, pm::Vec4& out);
bool EncodeElement(uint8_t type, const pm::Vec4& value, uint8_t* dst);
uint16_t FloatToHalf(float f);
float HalfToFloat(uint16_t h);

struct IntersectInfo {
    uint32_t faceIndex = 0;
    float u = 0, v = 0;  // hit = p0 + u (p1 - p0) + v (p2 - p0)
    float dist = 0;      // along the ray direction, in its units
};
// Nearest hit over all triangles (both sides). allHits, when given, gets
// every hit in face order.
Result Intersect(const Mesh& mesh, const pm::Vec3& rayPos, const pm::Vec3& rayDir, bool& hit, IntersectInfo& nearest,
                 std::vector<IntersectInfo>* allHits = nullptr);

// Ok when the indices and the adjacency (may be null) are consistent;
// otherwise InvalidData with one line per problem in errors.
Result ValidMesh(const Mesh& mesh, const uint32_t* adjacency, std::string* errors);

// Vertex-cache face order of one list of triangles (Forsyth's linear-speed
// method): returns the triangle order, old triangle index per new position.
std::vector<uint32_t> VertexCacheOrder(const uint16_t* indices, uint32_t numFaces, uint32_t numVertices);
// Average vertices transformed per triangle with a FIFO post-transform cache.
float ComputeACMR(const uint16_t* indices, uint32_t numFaces, uint32_t cacheSize);

// ---- Skinning ----

struct SkinBone {
    std::string name;
    pm::Matrix offset = pm::MatrixIdentity();
    std::vector<uint32_t> vertices;
    std::vector<float> weights;
};

struct BoneCombination {
    uint32_t attribId = 0;  // the material of the source faces
    uint32_t faceStart = 0, faceCount = 0;
    uint32_t vertexStart = 0, vertexCount = 0;
    std::vector<uint32_t> boneIds;  // palette: bone per slot, kBoneUnused when empty
};

struct IndexedBlendedMesh {
    std::unique_ptr<Mesh> mesh;
    uint32_t maxVertexInfluences = 0;
    std::vector<BoneCombination> boneCombinations;  // the new mesh's attribute id = combination index
    std::vector<uint32_t> adjacency;
    std::vector<uint32_t> faceRemap;    // new face -> old face
    std::vector<uint32_t> vertexRemap;  // new vertex -> old vertex
};

class SkinInfo {
public:
    explicit SkinInfo(uint32_t numVertices) : m_NumVertices(numVertices) {}
    // Null out (and Ok) when the container has no bones.
    static Result FromContainer(const pxf::MeshContainer& mc, std::unique_ptr<SkinInfo>& out);
    void ToContainer(pxf::SkinInfo& out) const;

    uint32_t GetNumVertices() const { return m_NumVertices; }
    uint32_t GetNumBones() const { return static_cast<uint32_t>(m_Bones.size()); }
    const SkinBone& GetBone(uint32_t bone) const { return m_Bones[bone]; }
    const char* GetBoneName(uint32_t bone) const { return m_Bones[bone].name.c_str(); }
    const pm::Matrix& GetBoneOffsetMatrix(uint32_t bone) const { return m_Bones[bone].offset; }
    // InvalidData for a vertex out of range or a weight that is not finite.
    Result AddBone(SkinBone bone);

    uint32_t GetMaxVertexInfluences() const;
    uint32_t GetMaxFaceInfluences(const uint16_t* indices, uint32_t numFaces) const;
    // After the mesh's vertices were reordered or copied (new -> old).
    Result Remap(const uint32_t* vertexRemap, uint32_t newCount);

    // Indexed blending with a palette of paletteSize bones per subset: faces
    // split into bone combinations per attribute id, vertices copied per
    // combination, BLENDWEIGHT0 (influences - 1 floats, none for one) and
    // BLENDINDICES0 (UBYTE4, palette slots) put after POSITION. A vertex
    // keeps its four largest influences.
    Result ConvertToIndexedBlendedMesh(const Mesh& mesh, uint32_t options, uint32_t paletteSize,
                                       const uint32_t* adjacencyIn, IndexedBlendedMesh& out) const;

private:
    uint32_t m_NumVertices = 0;
    std::vector<SkinBone> m_Bones;
};

// ---- The ".x" form ----

// Positions, normals, texture coordinates and further elements of a loaded
// container. With a layout holding exactly the container's elements the
// mesh takes that layout; otherwise POSITION, NORMAL, TEXCOORD0 and then the
// further elements in order.
Result MeshFromContainer(const pxf::MeshContainer& mc, uint32_t options, const pm::VertexElement* layout,
                         std::unique_ptr<Mesh>& out);
// The mesh's vertices, faces and attribute ids into a container (POSITION0
// must be FLOAT3). materialCount zeroed materials are made, more when the
// attribute ids need them. The skin, when given, goes along.
Result MeshToContainer(const Mesh& mesh, const SkinInfo* skin, uint32_t materialCount, pxf::MeshContainer& out);

}  // namespace pmesh
