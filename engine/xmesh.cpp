/*
 * Turns mesh bytes into a tree of frames and containers, writes that tree back out, and answers
 * ray and bounds queries on it. Source files are unscrambled, parsed and processed, while cached
 * bytes skip processing and must already have the expected layout and user data. Both paths then
 * go through SetupFrames, which binds bones to frames, lists the drawable containers and builds
 * collision meshes. Frames own their children, siblings and containers, and the mesh's container
 * list only points into that tree. The queries take an array of frame matrices indexed by the
 * frame numbers given while building.
 */
#include "engine/xmesh.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/mesh_processing.h"
#include "engine/mesh_utils.h"
#include "platform/gfx/xfile/xfile.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"

namespace gravik {

bool IsCollisionContainerName(const std::string& name) { return strcasecmp(name.c_str(), "cdt_mc") == 0; }

bool MESH_CONTAINER::IsCollision() const { return IsCollisionContainerName(m_Name); }

// Each assignment empties the next link before the old frame is deleted, so that frame's own
// destructor finds no chain to follow. Children are still destroyed recursively, so stack use
// grows with the depth of the tree.
MESH_FRAME::~MESH_FRAME() {
    // Long sibling chains are unlinked one by one instead of recursing through them.
    std::unique_ptr<MESH_FRAME> next = std::move(m_pFrameSibling);
    while (next) next = std::move(next->m_pFrameSibling);
}

XMESH::XMESH() = default;

XMESH::~XMESH() {
    // These are raw pointers to containers owned by the frames, so they are dropped before the
    // tree goes.
    m_MeshContainers.clear();
    m_pFrameRoot.reset();
    m_CollisionMeshes.clear();
}

MESH_FRAME* FindFrameByName(MESH_FRAME* frame, const char* name) {
    for (MESH_FRAME* f = frame; f; f = f->m_pFrameSibling.get()) {
        // The match is case-sensitive and the first one wins. An empty name matches the first
        // unnamed frame, and a null name matches none.
        if (name && f->m_Name == name) return f;
        if (MESH_FRAME* found = FindFrameByName(f->m_pFrameFirstChild.get(), name)) return found;
    }
    return nullptr;
}

MESH_FRAME* XMESH::FindFrame(const char* name) const { return FindFrameByName(m_pFrameRoot.get(), name); }

namespace {

// The loader's allocator: frames numbered in creation order, containers
// converted (source) or checked (cached bytes).
struct HierarchyBuilder {
    XMESH* mesh;
    // True for source files, whose meshes are converted by ProcessMeshContainer; false for cached
    // bytes, which are only checked against the target layout.
    bool process;
    const pm::VertexElement* staticDecl;
    const pm::VertexElement* skinnedDecl;
    // Next frame number; after the build it is also the number of frames, which LoadFromMemory
    // stores.
    uint32_t frameCounter = 0;

    std::unique_ptr<MESH_CONTAINER> CreateMeshContainer(const pxf::MeshContainer& mc) {
        auto c = std::make_unique<MESH_CONTAINER>();
        c->m_Name = mc.name;
        const bool collision = c->IsCollision();
        if (mc.NeedsIndex32()) {
            Log("Mesh| Mesh '%s' has %u vertices, more than 16-bit indices reach.", mc.name.c_str(), mc.VertexCount());
            return nullptr;
        }
        const bool skinned = !mc.skin.Empty();
        // Collision wins over skinning: such a container gets the collision layout even when it
        // has a skin. Otherwise the mesh type's declaration is used, or the built-in default when
        // the type gives none.
        const pm::VertexElement* target = collision ? VERTEX_DECL_P12
                                          : skinned ? (skinnedDecl ? skinnedDecl : VERTEX_DECL_MESH36)
                                                    : (staticDecl ? staticDecl : VERTEX_DECL_MESH28);
        pmesh::Result r = pmesh::MeshFromContainer(mc, pmesh::MESH_MANAGED, process ? nullptr : target, c->m_pMesh);
        if (r == pmesh::Result::Ok) r = pmesh::SkinInfo::FromContainer(mc, c->m_pSkinInfo);
        if (r != pmesh::Result::Ok) {
            Log("Mesh| Cant create mesh '%s': %s", mc.name.c_str(), pmesh::ResultText(r));
            return nullptr;
        }
        // A mesh without materials still gets one empty slot, which XMESH::Load later fills with
        // the default material.
        c->m_NumMaterials = std::max<uint32_t>(uint32_t(mc.materials.size()), 1);
        c->m_pMaterials.assign(c->m_NumMaterials, nullptr);
        // Copied in bone order, so index b means the same bone here, in the skin info and in
        // m_BoneFrameIndices.
        if (c->IsSkinned())
            for (uint32_t b = 0; b < c->m_pSkinInfo->GetNumBones(); ++b)
                c->m_BoneOffsetMatrices.push_back(c->m_pSkinInfo->GetBoneOffsetMatrix(b));

        if (process) {
            std::vector<uint32_t> adjacency;
            c->m_pMesh->GenerateAdjacency(0.0f, adjacency);
            const uint32_t options = collision ? pmesh::MESH_SYSTEMMEM : c->m_pMesh->GetOptions() | pmesh::MESH_MANAGED;
            if (!ProcessMeshContainer(c.get(), target, adjacency.data(), options)) return nullptr;
            return c;
        }
        // Already processed: the bytes must be in the layout the type draws with,
        // or they would be drawn with the wrong stride.
        if (!pmesh::DeclarationsEqual(c->m_pMesh->GetDeclaration(), target)) {
            Log("Mesh| Incorrect mesh declaration while skipping processing.");
            return nullptr;
        }
        // The copied range leaves out the terminator, so one is added to let the stored
        // declaration be scanned like the original.
        c->m_VertexDeclaration.assign(target, target + pm::GetDeclLength(target));
        c->m_VertexDeclaration.push_back(pm::kDeclEnd);
        if (c->IsSkinned()) c->m_MaxVertexInfluences = c->m_pSkinInfo->GetMaxVertexInfluences();
        c->m_Bounds = ComputeMeshAABB(*c->m_pMesh);
        // User data comes last, so the loader receives a container whose mesh, skin and bounds are
        // already set.
        for (const pxf::UserData& u : mc.userData)
            if (!LoadMeshUserData(*mesh, *c, u)) {
                Log("Mesh| Cant load user data of mesh '%s'.", mc.name.c_str());
                return nullptr;
            }
        return c;
    }

    // Numbers frames in pre-order: the root is 0, its first child 1, that child's first child 2,
    // and only then the root's second child. On failure ok turns false and the partly built frame
    // is still returned, so that the caller can free it with the mesh.
    std::unique_ptr<MESH_FRAME> CreateFrame(const pxf::Frame& f, bool& ok) {
        auto frame = std::make_unique<MESH_FRAME>();
        frame->m_Name = f.name;
        frame->m_TransformationMatrix = f.transform;
        frame->m_FrameIndex = uint16_t(frameCounter++);
        // link points at the empty tail of the chain, so containers are appended in file order
        // without walking the list.
        std::unique_ptr<MESH_CONTAINER>* link = &frame->m_pMeshContainer;
        for (const pxf::MeshContainer& mc : f.meshes) {
            *link = CreateMeshContainer(mc);
            if (!*link) {
                ok = false;
                return frame;
            }
            link = &(*link)->m_pNextMeshContainer;
        }
        std::unique_ptr<MESH_FRAME>* child = &frame->m_pFrameFirstChild;
        for (const pxf::Frame& cf : f.children) {
            *child = CreateFrame(cf, ok);
            if (!ok) return frame;
            child = &(*child)->m_pFrameSibling;
        }
        return frame;
    }
};

std::string BaseNameWithoutExtension(const char* path) {
    std::string p = path ? path : "";
    size_t slash = p.find_last_of("/\\");
    if (slash != std::string::npos) p = p.substr(slash + 1);
    size_t dot = p.rfind('.');
    if (dot != std::string::npos) p.resize(dot);
    return p;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
    vfs::File* f = vfs::OpenRead(path);
    if (!f) {
        Log("Mesh| Cant open file '%s'", path);
        return false;
    }
    const int64_t length = vfs::Length(f);
    // An empty file counts as a failure, so the callers never see a success with no bytes.
    bool ok = length > 0;
    if (!ok) {
        Log("Mesh| Cant get file size of '%s'", path);
    } else {
        bytes.resize(size_t(length));
        ok = vfs::Read(f, bytes.data(), uint64_t(length)) == length;
        if (!ok) Log("Mesh| Cant read file '%s'", path);
    }
    // The file is closed on the failing paths too. A failed close is logged but doesn't spoil data
    // already read.
    if (!vfs::Close(f)) Log("Mesh| Cant close file '%s'", path);
    return ok;
}

void AddFrame(const MESH_FRAME& f, const XMESH& mesh, pxf::Frame& out, bool& ok) {
    out.name = f.m_Name;
    out.transform = f.m_TransformationMatrix;
    for (const MESH_CONTAINER* c = f.m_pMeshContainer.get(); c; c = c->m_pNextMeshContainer.get()) {
        pxf::MeshContainer mc;
        // Any container that can't be converted fails the whole save; the half-filled output is
        // then discarded by SaveToMemory.
        if (!c->m_pMesh ||
            pmesh::MeshToContainer(*c->m_pMesh, c->IsSkinned() ? c->m_pSkinInfo.get() : nullptr, c->m_NumMaterials,
                                   mc) != pmesh::Result::Ok ||
            !SaveMeshUserData(mesh, *c, mc.userData)) {
            ok = false;
            return;
        }
        // Set after the conversion, so the container's own name is what gets written.
        mc.name = c->m_Name;
        out.meshes.push_back(std::move(mc));
    }
    for (const MESH_FRAME* child = f.m_pFrameFirstChild.get(); child; child = child->m_pFrameSibling.get()) {
        out.children.emplace_back();
        // The recursion adds to the child's own list, not to this one, so the reference from
        // back() stays valid.
        AddFrame(*child, mesh, out.children.back(), ok);
        if (!ok) return;
    }
}

}  // namespace

XMESH* XMESH::LoadFromMemory(const pm::VertexElement* staticDecl, const pm::VertexElement* skinnedDecl,
                             const char* path, const uint8_t* bytes, uint32_t size) {
    std::vector<uint8_t> fileBytes;
    const bool fromCache = bytes != nullptr;
    if (!fromCache) {
        if (!ReadWholeFile(path, fileBytes)) return nullptr;
        // Only file contents are unscrambled; cached bytes are parsed as they are given.
        UnscrambleDataBuffer(fileBytes.data(), fileBytes.size());
        bytes = fileBytes.data();
        size = uint32_t(fileBytes.size());
    }
    XMESH* mesh = new XMESH();
    pxf::Hierarchy h;
    std::string error;
    bool ok = pxf::ReadHierarchy(bytes, size, h, error, fromCache ? &GetMeshUserDataTemplates() : nullptr);
    HierarchyBuilder builder{mesh, !fromCache, staticDecl, skinnedDecl};
    // The root is stored even when building failed, so that Release below frees the partial tree.
    if (ok) mesh->m_pFrameRoot = builder.CreateFrame(h.root, ok);
    if (!ok) {
        Log("Mesh| DirectX cant load mesh from memory");
        if (!error.empty()) Log("Mesh| %s", error.c_str());
        mesh->Release();
        return nullptr;
    }
    if (h.skippedFvfData) Log("Info,Mesh| FVFData of %u meshes in '%s' skipped", h.skippedFvfData, path);
    mesh->m_NumFrames = builder.frameCounter;
    if (mesh->m_pFrameRoot && !mesh->SetupFrames(mesh->m_pFrameRoot.get())) {
        mesh->Release();
        Log("Mesh| Can't setup mesh frames in '%s'", path);
        return nullptr;
    }
    // Skinned bounds are gathered from the bone combinations, so a cached skinned mesh without
    // them is refused. Collision containers aren't in this list and are not checked.
    if (fromCache)
        for (const MESH_CONTAINER* c : mesh->m_MeshContainers)
            if (c->IsSkinned() && c->m_BoneCombinations.empty()) {
                Log("Mesh| Bone combinations not loaded from memory");
                mesh->Release();
                return nullptr;
            }
    mesh->m_Name = BaseNameWithoutExtension(path);
    return mesh;
}

// Walks a frame, then its siblings, then its children. m_pFrameRoot must be set first, because
// bones are looked up from the root. It appends to the container and collision lists and raises
// use counts, so it is meant to run once per mesh.
bool XMESH::SetupFrames(MESH_FRAME* frame) {
    for (MESH_CONTAINER* c = frame->m_pMeshContainer.get(); c; c = c->m_pNextMeshContainer.get()) {
        if (!c->IsCollision()) {
            if (c->IsSkinned()) {
                const uint32_t bones = c->m_pSkinInfo->GetNumBones();
                c->m_BoneFrameIndices.assign(bones, 0);
                for (uint32_t b = 0; b < bones; ++b) {
                    MESH_FRAME* bf = FindFrame(c->m_pSkinInfo->GetBoneName(b));
                    if (!bf) {
                        Log("Mesh| Cant find bone %s frame.", c->m_pSkinInfo->GetBoneName(b));
                        return false;
                    }
                    c->m_BoneFrameIndices[b] = bf->m_FrameIndex;
                    // Counted per container and bone: a frame that serves as a bone of two skinned
                    // containers gets 2.
                    ++bf->m_UseCount;
                }
                c->m_UsedBones.clear();
                for (const pmesh::BoneCombination& bc : c->m_BoneCombinations) {
                    // Counts the leading ids up to the first unused one, at most 16: {4, 7,
                    // unused, unused} gives 2. m_UsedBones stays parallel to m_BoneCombinations.
                    uint32_t used = 0;
                    while (used < bc.boneIds.size() && used < 16 && bc.boneIds[used] != pmesh::kBoneUnused) ++used;
                    c->m_UsedBones.push_back(used);
                }
            } else {
                c->m_FrameIndex = frame->m_FrameIndex;
                ++frame->m_UseCount;
            }
            c->m_AttributeTable = c->m_pMesh->GetAttributeTable();
            m_MeshContainers.push_back(c);
        } else {
            // Any spelling accepted by the case-insensitive test, such as "CDT_MC", becomes the
            // one form that is saved.
            c->m_Name = "cdt_mc";
            c->m_FrameIndex = frame->m_FrameIndex;
            // A container that already has a collision index keeps it, and nothing is built again.
            if (c->m_CollisionIndex == COLLISION_NOT_BUILT) {
                std::unique_ptr<pmesh::Mesh> p12;
                // The clone leaves plain positions in the vertex buffer, which the cast to
                // pm::Vec3 below relies on.
                if (c->m_pMesh->CloneMesh(pmesh::MESH_SYSTEMMEM, VERTEX_DECL_P12, p12) != pmesh::Result::Ok) {
                    Log("Mesh| Cant convert collision mesh.");
                    return false;
                }
                c->m_pMesh = std::move(p12);
                const pmesh::Mesh& m = *c->m_pMesh;
                c->m_CollisionIndex = BuildCollisionMesh(
                    m_CollisionMeshes, reinterpret_cast<const pm::Vec3*>(m.Vertices()), m.GetNumVertices(),
                    m.Indices(), m.GetNumFaces(), frame->m_TransformationMatrix, c->m_Bounds);
            }
        }
    }
    if (frame->m_pFrameSibling && !SetupFrames(frame->m_pFrameSibling.get())) return false;
    if (frame->m_pFrameFirstChild && !SetupFrames(frame->m_pFrameFirstChild.get())) return false;
    return true;
}

bool XMESH::SaveToMemory(std::vector<uint8_t>& out) const {
    out.clear();
    if (!m_pFrameRoot) return false;
    pxf::Hierarchy h;
    bool ok = true;
    AddFrame(*m_pFrameRoot, *this, h.root, ok);
    if (!ok) {
        Log("Mesh| Cant convert mesh %s for saving.", m_Name.c_str());
        return false;
    }
    pxf::WriteOptions o;
    o.format = pxf::Format::Binary;
    o.compressed = true;
    // The same templates are passed when cached bytes are read back, so the two calls must stay in
    // step.
    o.templates = &GetMeshUserDataTemplates();
    std::string error;
    if (!pxf::WriteHierarchy(h, o, out, error)) {
        Log("Mesh| Cant write mesh %s: %s", m_Name.c_str(), error.c_str());
        out.clear();
        return false;
    }
    return true;
}

bool XMESH::IntersectRay(const pm::Vec3& direction, const MESH_CONTAINER* container, const pm::Matrix* frameMatrices,
                         const pm::Vec3& origin, float* distance, int32_t* face) const {
    // Reset before any early return, so a miss of any kind reports -1. The distance pointer,
    // unlike face, must not be null.
    if (face) *face = -1;
    if (!container || !container->m_pMesh || container->IsSkinned()) return false;
    const pm::Matrix& world = frameMatrices[container->m_FrameIndex];
    AABB box;
    pm::Vec3 corners[8];
    container->m_Bounds.GetCorners(corners);
    // A rotated box is no longer axis-aligned, so a new box is grown around its eight moved
    // corners. It is a cheap test before the triangles.
    for (const pm::Vec3& c : corners) box.AddPoint(pm::Vec3TransformCoord(c, world));
    if (!box.IntersectRay(origin, direction, *distance, 0.0f)) return false;

    const pm::Matrix inverse = pm::MatrixInverse(world);
    const pm::Vec3 o = pm::Vec3TransformCoord(origin, inverse);
    // Not normalised again: under a world scale of 2 it is half as long, and the hit point is
    // found as multiples of this vector.
    const pm::Vec3 d = pm::Vec3TransformNormal(direction, inverse);
    bool hit = false;
    pmesh::IntersectInfo info;
    if (pmesh::Intersect(*container->m_pMesh, o, d, hit, info) != pmesh::Result::Ok || !hit) return false;
    const pm::Vec3 p = pm::Vec3TransformCoord(o + d * info.dist, world);
    // Measured in world space, and a true distance only for a unit direction: with (0, 0, 2) a hit
    // 10 units ahead gives 20.
    const float dist = pm::Vec3Dot(direction, p - origin);
    // A tie keeps the earlier hit.
    if (dist >= *distance) return false;
    *distance = dist;
    if (face) *face = int32_t(info.faceIndex);
    return true;
}

void XMESH::ComputeWorldAABB(const MESH_CONTAINER* c, AABB* box, const pm::Matrix* frameMatrices) const {
    *box = AABB();
    pm::Vec3 corners[8];
    c->m_Bounds.GetCorners(corners);
    if (!c->IsSkinned()) {
        for (const pm::Vec3& p : corners) box->AddPoint(pm::Vec3TransformCoord(p, frameMatrices[c->m_FrameIndex]));
        return;
    }
    // The bounds are moved by each used bone and the results merged, giving a loose box that
    // follows the pose. With no usable bone the box stays as constructed.
    for (size_t i = 0; i < c->m_BoneCombinations.size(); ++i) {
        const uint32_t used = i < c->m_UsedBones.size() ? c->m_UsedBones[i] : 0;
        for (uint32_t k = 0; k < used; ++k) {
            pm::Matrix bone;
            if (!ComputeBoneMatrix(c->m_BoneCombinations[i].boneIds[k], c, &bone, frameMatrices)) continue;
            for (const pm::Vec3& p : corners) box->AddPoint(pm::Vec3TransformCoord(p, bone));
        }
    }
}

}  // namespace gravik
