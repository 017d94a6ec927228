/*
 * Keeps a tree of frames posed in world space and turns a mesh hung on it into render items. Local
 * matrices set on frames or on the root mark the model dirty; UpdateTransforms then carries them
 * down the tree, rebuilds the world bounds and moves the attachments, which may be models
 * themselves. AddToRenderQueue picks a level of detail by view depth, and AddMeshItems writes one
 * item per drawn subset from the frames' current world matrices. Transforms must therefore be
 * updated before drawing, since queuing an item does not refresh them.
 */
#include "render/model.h"

#include <pugixml.hpp>

#include <cstring>

#include "engine/mesh_utils.h"
#include "engine/object.h"
#include "engine/resources.h"
#include "engine/xmesh.h"
#include "engine/xml.h"
#include "render/camera.h"
#include "render/material.h"
#include "render/render_queue.h"
#include "render/scene.h"

namespace gravik {

// Takes effect at once only for a frame whose world matrix does not depend on a parent: a
// non-relative child, or the root of a model that is not attached. A relative child just stores
// the matrix and gets its world matrix in the next UpdateTransforms, which the dirty bit lets run.
void MODEL_FRAME::SetLocalMatrix(const pm::Matrix& m) {
    if (m_Model) m_Model->m_ModelFlags |= MODEL::MODEL_DIRTY;
    m_Local = m;
    // The root of a model riding on another model is placed by its parent.
    if ((m_Parent && !m_Relative) || (!m_Parent && !(m_Model && m_Model->m_Frame))) m_World = m;
}

MODEL::MODEL(const char* name, const std::vector<MODEL_FRAME_DESC>& frames) {
    if (name) m_Name = name;
    // The vector gets its full size before the loop because m_Parent points into it; growing it
    // later would leave those pointers dangling.
    m_Frames.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        MODEL_FRAME& f = m_Frames[i];
        f.m_Name = frames[i].m_Name;
        f.m_Local = frames[i].m_Matrix;
        f.m_Model = this;
        int parent = frames[i].m_Parent;
        // Parents come first; anything else hangs from the root.
        if (i > 0) f.m_Parent = parent >= 0 && size_t(parent) < i ? &m_Frames[size_t(parent)] : &m_Frames[0];
    }
    // Links come after the parents are set, as the child lists are derived from them, and the
    // reference counts climb the same parent pointers.
    LinkFrames();
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].m_Used) AddFrameReference(&m_Frames[i]);
    if (!m_Frames.empty()) {
        // UpdateTransforms computes a world matrix only for frames with a parent, so the root has
        // to be given its own here first.
        m_Frames[0].m_World = m_Frames[0].m_Local;
        UpdateTransforms();
    }
}

// Mirrors the mesh's frame tree into m_Frames, using each frame's m_FrameIndex as its slot so that
// containers and bones can find their matrices by index. A null mesh, or one without a root frame,
// leaves the model with no frames, which the other methods check for.
MODEL::MODEL(const char* name, XMESH* mesh) : m_Mesh(mesh) {
    if (name) m_Name = name;
    if (m_Mesh) m_Mesh->AddRef();
    if (!m_Mesh || !m_Mesh->m_pFrameRoot) return;
    // The frame count is only a starting size; the walk enlarges the vector when it meets a higher
    // index.
    m_Frames.resize(std::max<size_t>(m_Mesh->m_NumFrames, 1));
    std::vector<MESH_FRAME*> stack{m_Mesh->m_pFrameRoot.get()};
    std::vector<MESH_FRAME*> used;
    while (!stack.empty()) {
        MESH_FRAME* f = stack.back();
        stack.pop_back();
        if (f->m_FrameIndex >= m_Frames.size()) m_Frames.resize(size_t(f->m_FrameIndex) + 1);
        MODEL_FRAME& mf = m_Frames[f->m_FrameIndex];
        mf.m_MeshFrame = f;
        mf.m_Name = f->m_Name;
        mf.m_Model = this;
        mf.m_Local = f->m_TransformationMatrix;
        // Used frames are gathered here and counted after the walk, when the whole tree has its
        // parent pointers.
        if (f->m_UseCount) used.push_back(f);
        if (MESH_FRAME* c = f->m_pFrameFirstChild.get()) {
            if (c->m_FrameIndex >= m_Frames.size()) m_Frames.resize(size_t(c->m_FrameIndex) + 1);
            m_Frames[c->m_FrameIndex].m_Parent = &mf;
            stack.push_back(c);
        }
        // A sibling takes this frame's parent, not this frame. The parent was filled in before the
        // frame was pushed, so it is already known.
        if (MESH_FRAME* s = f->m_pFrameSibling.get()) {
            if (s->m_FrameIndex >= m_Frames.size()) m_Frames.resize(size_t(s->m_FrameIndex) + 1);
            m_Frames[s->m_FrameIndex].m_Parent = mf.m_Parent;
            stack.push_back(s);
        }
    }
    LinkFrames();
    for (MESH_FRAME* f : used) AddFrameReference(&m_Frames[f->m_FrameIndex]);
    MODEL_FRAME* root = GetRootFrame();
    root->m_World = root->m_Local;
    if (!m_Frame) UpdateTransforms();
}

// Material copies and the place on the parent go first, then the attachments, and the mesh
// references last.
MODEL::~MODEL() {
    SetUniqueMaterials(false);
    Detach();
    // Each attachment's destructor detaches it, which takes it off the list.
    // Shared objects (sound emitters) are only detached, which drops the
    // frame's reference; other holders keep them alive.
    while (!m_Attachments.empty()) {
        MODEL_ATTACHMENT* first = m_Attachments.front();
        if (dynamic_cast<REFERENCED_OBJECT*>(first))
            first->Detach();
        else
            delete first;
        // An attachment still at the front after its turn is taken off by hand, otherwise the loop
        // would never end.
        if (!m_Attachments.empty() && m_Attachments.front() == first) VectorRemoveSwap(m_Attachments, first);
    }
    for (XMESH* m : {m_FarMesh, m_MidMesh, m_Mesh})
        if (m) m->Release();
}

// Attachments follow the model into the scene. A null scene is passed on to them too, but then
// this model is listed nowhere.
void MODEL::AddToScene(SCENE* scene) {
    for (size_t i = 0; i < m_Attachments.size(); ++i) m_Attachments[i]->AddToScene(scene);
    if (scene) scene->m_Models.push_back(this);
    m_Scene = scene;
}

void MODEL::RemoveFromScene(SCENE* scene) {
    for (size_t i = 0; i < m_Attachments.size(); ++i) m_Attachments[i]->RemoveFromScene(scene);
    if (scene) VectorRemoveSwap(scene->m_Models, this);
    m_Scene = nullptr;
}

// Grades a point by its depth along the camera's view axis, not by its straight distance: 3 is
// near, 2 middle, 1 far. A depth of 40 gives 2 and exactly 54 gives 1. Points behind the camera
// have negative depth and count as near, as does everything when there is no camera.
int MODEL::GetDistanceClass(const CAMERA* camera, const pm::Vec3& point) {
    if (!camera) return 3;
    const pm::Matrix& v = camera->m_View;
    pm::Vec3 eye = camera->GetEye();
    float depth = v._13 * (point.x - eye.x) + v._23 * (point.y - eye.y) + v._33 * (point.z - eye.z);
    return depth < 36.0f ? 3 : depth < 54.0f ? 2 : 1;
}

void MODEL::SetMidLodMesh(XMESH* mesh) {
    // The new reference is taken before the old one is dropped, so setting the mesh that is
    // already held cannot free it in between.
    if (mesh) mesh->AddRef();
    if (m_MidMesh) m_MidMesh->Release();
    m_MidMesh = mesh;
}

void MODEL::SetFarLodMesh(XMESH* mesh) {
    if (mesh) mesh->AddRef();
    if (m_FarMesh) m_FarMesh->Release();
    m_FarMesh = mesh;
}

// Gives the model its own copy of each material, so that changing one does not touch other users
// of the mesh. The lists run parallel to the mesh's containers and material slots; drawing and
// ForEachMaterial rely on that. Each copy holds one reference, released when this is turned off.
// Asking for the state already in force does nothing.
void MODEL::SetUniqueMaterials(bool enable) {
    if (enable == !m_MaterialCopies.empty()) return;
    if (!enable) {
        for (auto& list : m_MaterialCopies)
            for (MODEL_MATERIAL* m : list)
                if (m) m->Release();
        m_MaterialCopies.clear();
        return;
    }
    if (!m_Mesh) return;
    for (MESH_CONTAINER* c : m_Mesh->m_MeshContainers) {
        std::vector<MODEL_MATERIAL*> list(c->m_NumMaterials, nullptr);
        for (uint32_t j = 0; j < c->m_NumMaterials; ++j) {
            MODEL_MATERIAL* source = j < c->m_pMaterials.size() ? c->m_pMaterials[j] : nullptr;
            // A slot without a source still gets a default material, so every copy made here is
            // non-null.
            list[j] = source ? source->Clone() : new MODEL_MATERIAL(g_DefaultMaterialEffectName.c_str());
        }
        m_MaterialCopies.push_back(std::move(list));
    }
}

// Calls the function with the mesh's shared material, which may be null, and the address of the
// model's own copy. Through that address the function can swap the copy; a replacement must bring
// one reference, because SetUniqueMaterials(false) releases whatever is in the slot. Without
// unique materials there is nothing to visit.
void MODEL::ForEachMaterial(MATERIAL_FUNCTION function, void* user) {
    if (!m_Mesh) return;
    for (size_t i = 0; i < m_Mesh->m_MeshContainers.size() && i < m_MaterialCopies.size(); ++i) {
        MESH_CONTAINER* c = m_Mesh->m_MeshContainers[i];
        for (size_t j = 0; j < m_MaterialCopies[i].size(); ++j)
            function(j < c->m_pMaterials.size() ? c->m_pMaterials[j] : nullptr, &m_MaterialCopies[i][j], user);
    }
}

// Re-expresses a matrix given in model space relative to a frame, by multiplying with the inverse
// of the frame's chain up to the root. Mesh frames use the mesh's own matrix instead of m_Local,
// so the result does not depend on the current pose. With a chain that adds up to a move of
// (0,2,0), a matrix at (0,5,0) becomes (0,3,0).
void MODEL::ComputeParentRelativeMatrix(pm::Matrix* out, const pm::Matrix& matrix, const MODEL_FRAME* frame) const {
    pm::Matrix bind = pm::MatrixIdentity();
    for (const MODEL_FRAME* f = frame; f; f = f->m_Parent)
        bind = pm::MatrixMultiply(bind, f->m_MeshFrame ? f->m_MeshFrame->m_TransformationMatrix : f->m_Local);
    *out = pm::MatrixMultiply(matrix, pm::MatrixInverse(bind));
}

void MODEL::AddToRenderQueue(const CAMERA* camera, RENDER_QUEUE* queue, uint32_t passMask) {
    if (!m_Mesh || m_Frames.empty() || !queue) return;
    XMESH* mesh = m_Mesh;
    bool near = false;
    // Only these passes choose a level of detail; for others the full mesh is drawn and near stays
    // false.
    if (passMask & (RENDER_PASS_OPAQUE | RENDER_PASS_TRANSPARENT)) {
        const pm::Matrix& root = GetRootFrame()->m_World;
        int distance = GetDistanceClass(camera, pm::Vec3(root._41, root._42, root._43));
        if (distance == 1)
            mesh = m_FarMesh ? m_FarMesh : m_MidMesh ? m_MidMesh : m_Mesh;
        else if (distance == 2 && m_MidMesh)
            mesh = m_MidMesh;
        // Near is passed on to the effect key, so the nearest class can get a different shader
        // variant from the other two.
        near = distance == 3;
        if (queue->m_WarmUp) {
            // Each level of detail the distance may pick, whatever it is now.
            AddMeshItems(camera, queue, passMask, m_Mesh, true);
            for (XMESH* far : {m_Mesh, m_MidMesh, m_FarMesh})
                if (far) AddMeshItems(camera, queue, passMask, far, false);
            return;
        }
    }
    AddMeshItems(camera, queue, passMask, mesh, near);
}

// The mesh may be a level of detail, yet its frame indices are looked up in this model's frames,
// so it has to number its frames like m_Mesh.
void MODEL::AddMeshItems(const CAMERA* camera, RENDER_QUEUE* queue, uint32_t passMask, XMESH* mesh, bool near) {
    // The matrices are copied into one plain array because the bone code indexes them by frame
    // number.
    std::vector<pm::Matrix> world(m_Frames.size());
    for (size_t i = 0; i < m_Frames.size(); ++i) world[i] = m_Frames[i].m_World;
    pg::Device* device = queue->GetDevice();
    RESOURCES* resources = RESOURCES::GetInstance();
    // The copies were made from m_Mesh's containers, so their indices mean nothing for another
    // level of detail, which keeps its own materials.
    const bool ownMaterials = mesh == m_Mesh && !m_MaterialCopies.empty();
    for (size_t ci = 0; ci < mesh->m_MeshContainers.size(); ++ci) {
        MESH_CONTAINER* c = mesh->m_MeshContainers[ci];
        if (!c || !c->m_pMesh) continue;
        pmesh::Mesh* m = c->m_pMesh.get();
        pg::VertexBuffer* vb = m->GetVertexBuffer(device);
        pg::IndexBuffer* ib = m->GetIndexBuffer(device);
        pg::VertexDeclaration* decl = m->GetVertexDeclaration(device);
        const bool skinned = !c->m_BoneCombinations.empty();
        // A skinned container has one subset per bone combination, and several may name the same
        // material through attribId. In an unskinned one, subset k simply uses material k.
        const size_t subsets = skinned ? c->m_BoneCombinations.size() : c->m_NumMaterials;
        for (size_t k = 0; k < subsets && k < c->m_AttributeTable.size(); ++k) {
            uint32_t attribute = skinned ? c->m_BoneCombinations[k].attribId : uint32_t(k);
            MODEL_MATERIAL* material = attribute < c->m_pMaterials.size() ? c->m_pMaterials[attribute] : nullptr;
            if (ownMaterials && ci < m_MaterialCopies.size() && attribute < m_MaterialCopies[ci].size())
                material = m_MaterialCopies[ci][attribute];
            if (!material) continue;
            // Opaque materials can go into the passes of bits 1 and 2, blended ones only into bit
            // 4. An alpha material with a mask of 3 yields 0 and is skipped.
            uint32_t passes = (material->m_BlendMode == 0 ? 3u : 4u) & passMask;
            if (!passes) continue;
            RENDER_ITEM* item = queue->AddItem(uint8_t(passes), m_UserData, 0);
            if (m_ModelFlags & MODEL_NO_LIGHTS) item->lightMask = 0;
            item->vertexDeclaration = decl;
            item->indexBuffer = ib;
            item->vertexBuffer = vb;
            item->stride = m->GetNumBytesPerVertex();
            // Read before the draw call is added, so the list's length is the index that call will
            // get. The field has 16 bits, hence the cap at 65535.
            item->firstDrawCall = uint16_t(std::min<size_t>(queue->m_DrawCalls.size(), 0xFFFF));
            const pmesh::AttributeRange& range = c->m_AttributeTable[k];
            // The range counts triangles while the draw call starts at an index, so face 10 begins
            // at index 30.
            queue->AddDrawCall(item, range.vertexStart, range.vertexCount, range.faceStart * 3, range.faceCount);
            if (skinned) {
                uint32_t bones = k < c->m_UsedBones.size() ? c->m_UsedBones[k] : 0;
                if (pm::Matrix* palette = queue->AllocateBoneMatrices(item, bones)) {
                    for (uint32_t j = 0; j < bones; ++j) {
                        const auto& ids = c->m_BoneCombinations[k].boneIds;
                        // Palette slots beyond the combination's list are treated as unused bones,
                        // so each slot of the palette is written.
                        uint32_t bone = j < ids.size() ? ids[j] : pmesh::kBoneUnused;
                        // A bone frame at exactly the identity still gets its
                        // matrix: the slot would otherwise hold a stale one.
                        if (!ComputeBoneMatrix(bone, c, &palette[j], world.data()))
                            palette[j] = bone < c->m_BoneOffsetMatrices.size() ? c->m_BoneOffsetMatrices[bone]
                                                                                : pm::MatrixIdentity();
                    }
                }
            } else {
                queue->SetItemWorldMatrix(item, c->m_FrameIndex < world.size() ? world[c->m_FrameIndex] : pm::MatrixIdentity());
            }
            // A refused item gets no effect or material and is not shown to OnAddRenderItem.
            if (item->refused) continue;
            EFFECT_KEY key = RENDER_QUEUE::ComputeEffectKey(material->m_Flags, queue, item, near ? 0 : 1);
            item->effect = resources ? resources->GetEffect(material, material->m_EffectName.c_str(), &key) : nullptr;
            item->material = material;
            if (item->effect) OnAddRenderItem(material, camera, queue, item, passMask);
        }
    }
}

// Builds the child elements' attachments and fixes them to frames of the model. Elements that
// yield no attachment are skipped. The optional list receives plain pointers without extra
// references; the model's destructor disposes of what is attached.
void MODEL::LoadAttachments(const pugi::xml_node& node, std::vector<MODEL_ATTACHMENT*>* list, MODEL* model) {
    if (!model) return;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        MODEL_ATTACHMENT* a = MODEL_ATTACHMENT_FACTORY::CreateAttachment(child);
        if (!a) continue;
        MODEL_FRAME* frame = nullptr;
        // UpdateTransforms skips frames with a count of 0, so the search climbs to the nearest
        // counted ancestor, whose world matrix is kept current. A missing or unknown name ends at
        // the root.
        if (const char* name = XmlGetAttribute(child, "ParentFrame")) {
            frame = model->FindFrame(name);
            while (frame && frame->m_RefCount == 0) frame = frame->m_Parent;
        }
        if (!frame) frame = model->GetRootFrame();
        if (!frame) {
            delete a;
            continue;
        }
        // The attachment's own transform is read as a placement in the model's space and converted
        // to the frame's, so the file need not know the frame's matrix.
        pm::Matrix transform, local;
        a->GetTransform(&transform);
        model->ComputeParentRelativeMatrix(&local, transform, frame);
        a->AttachToFrame(local, frame);
        if (list) list->push_back(a);
    }
}

namespace {

class MODEL_XML_FACTORY : public MODEL_ATTACHMENT_FACTORY {
public:
    const char* GetClassName() const override { return "Model"; }
    MODEL_ATTACHMENT* Create(const pugi::xml_node& node) override {
        const char* name = XmlReadString(node, "Mesh", nullptr, true);
        RESOURCES* resources = RESOURCES::GetInstance();
        XMESH* mesh = name && resources ? resources->GetMesh(name, nullptr, false) : nullptr;
        if (!mesh) return nullptr;
        // The manager keeps its mesh without a reference for us; the model takes its own.
        MODEL* model = new MODEL(nullptr, mesh);
        pm::Matrix matrix = pm::MatrixIdentity();
        XmlReadClassMatrix(node, kMaxClassOffset, matrix);
        // Stored as the root's world matrix because LoadAttachments of an outer model reads it
        // back through GetTransform to place this one.
        model->SetRootWorldMatrix(matrix);
        MODEL::LoadAttachments(node, nullptr, model);
        return model;
    }
};

MODEL_XML_FACTORY s_ModelFactory;

}  // namespace

// Attached models get the same change, and theirs in turn, so a bit reaches the whole chain of
// riding models.
void MODEL::SetFlags(uint16_t bits, bool set) {
    for (MODEL_ATTACHMENT* a : m_Attachments)
        if (MODEL* m = dynamic_cast<MODEL*>(a)) m->SetFlags(bits, set);
    if (set)
        m_ModelFlags |= bits;
    else
        m_ModelFlags &= uint16_t(~bits);
}

// Counts a use on the frame and on each ancestor, so a frame's count is never below that of a
// child. UpdateTransforms depends on this when it drops a whole branch at a count of 0. With root,
// A and B in a chain, using A and B gives 2, 2 and 1.
void MODEL::AddFrameReference(MODEL_FRAME* frame) {
    for (MODEL_FRAME* f = frame; f; f = f->m_Parent) ++f->m_RefCount;
}

void MODEL::GetTransform(pm::Matrix* out) const { *out = GetRootWorldMatrix(); }

// Places the model under the given matrix, as when the frame it rides on moves. The dirty bit must
// come first, since UpdateTransforms returns at once without it. A root that is not relative keeps
// its world matrix, but its children and attachments are still refreshed.
void MODEL::SetTransform(const pm::Matrix& m) {
    m_ModelFlags |= MODEL_DIRTY;
    if (m_Frames.empty()) return;
    MODEL_FRAME& root = m_Frames[0];
    if (root.m_Relative) root.m_World = pm::MatrixMultiply(root.m_Local, m);
    UpdateTransforms();
}

MODEL_FRAME* MODEL::FindFrame(const char* name) {
    if (m_Frames.empty()) return nullptr;
    if (!name) return &m_Frames[0];
    for (MODEL_FRAME& f : m_Frames)
        if (f.m_Name == name) return &f;
    return nullptr;
}

// Index -2 stands for the root; other negative or too large indices give null.
MODEL_FRAME* MODEL::GetFrame(int index) {
    if (index == -2) return GetRootFrame();
    if (index < 0 || size_t(index) >= m_Frames.size()) return nullptr;
    return &m_Frames[size_t(index)];
}

// Sets only the root. The other frames, bounds and attachments keep their old placement until
// UpdateTransforms runs, which leaves this matrix as it is.
void MODEL::SetRootWorldMatrix(const pm::Matrix& m) {
    if (m_Frames.empty()) return;
    m_Frames[0].m_World = m;
    m_ModelFlags |= MODEL_DIRTY;
}

// Errs towards visible: while the model is dirty its bounds are out of date, and bounds with min
// above max are empty, so neither can rule it out.
bool MODEL::MayBeSeen(const FRUSTUM& view) const {
    if ((m_ModelFlags & MODEL_DIRTY) || m_Bounds.m_Min.x > m_Bounds.m_Max.x) return true;
    return view.ClassifyAABB(m_Bounds) != FRUSTUM::kOutside;
}

pm::Matrix MODEL::GetRootWorldMatrix() const { return m_Frames.empty() ? pm::MatrixIdentity() : m_Frames[0].m_World; }

// Children and siblings in the mesh's order, or in frame order for a model
// made from a frame list.
void MODEL::LinkFrames() {
    // Links are frame indices, with -1 for none. Frames 1 and 2 under root 0 give a first child of
    // 1 for the root and a next sibling of 2 for frame 1.
    m_FirstChild.assign(m_Frames.size(), -1);
    m_NextSibling.assign(m_Frames.size(), -1);
    std::vector<int32_t> lastChild(m_Frames.size(), -1);
    for (size_t i = 0; i < m_Frames.size(); ++i) {
        const MODEL_FRAME& f = m_Frames[i];
        if (const MESH_FRAME* mf = f.m_MeshFrame) {
            if (mf->m_pFrameFirstChild) m_FirstChild[i] = int32_t(mf->m_pFrameFirstChild->m_FrameIndex);
            if (mf->m_pFrameSibling) m_NextSibling[i] = int32_t(mf->m_pFrameSibling->m_FrameIndex);
        } else if (f.m_Parent) {
            size_t p = size_t(f.m_Parent - m_Frames.data());
            if (lastChild[p] < 0)
                m_FirstChild[p] = int32_t(i);
            else
                m_NextSibling[size_t(lastChild[p])] = int32_t(i);
            lastChild[p] = int32_t(i);
        }
    }
}

// Recomputes world matrices parent before child, starting from the given frame and its later
// siblings, or from the root. Does nothing unless the model is dirty, so repeated calls are cheap.
void MODEL::UpdateTransforms(MODEL_FRAME* start) {
    if (!(m_ModelFlags & MODEL_DIRTY) || m_Frames.empty()) return;
    if (!start) start = &m_Frames[0];
    std::vector<int32_t> stack{int32_t(start - m_Frames.data())};
    while (!stack.empty()) {
        size_t i = size_t(stack.back());
        stack.pop_back();
        // The sibling is pushed before the count is tested, so an unused frame cuts off its own
        // children but not the frames beside it.
        if (m_NextSibling[i] >= 0) stack.push_back(m_NextSibling[i]);
        MODEL_FRAME& f = m_Frames[i];
        if (f.m_RefCount == 0) continue;
        // Frames that are not relative keep the world matrix they were given, and their children
        // build on it.
        if (f.m_Relative && f.m_Parent) f.m_World = pm::MatrixMultiply(f.m_Local, f.m_Parent->m_World);
        if (m_FirstChild[i] >= 0) stack.push_back(m_FirstChild[i]);
    }
    // Bounds are rebuilt from nothing so they can shrink too. They cover the full mesh only, not
    // attachments or other levels of detail; a model without a usable container ends with empty
    // bounds, which MayBeSeen treats as visible.
    m_Bounds = AABB();
    if (m_Mesh) {
        std::vector<pm::Matrix> world(m_Frames.size());
        for (size_t i = 0; i < m_Frames.size(); ++i) world[i] = m_Frames[i].m_World;
        for (MESH_CONTAINER* c : m_Mesh->m_MeshContainers) {
            if (!c || c->m_Bounds.m_Min.x > c->m_Bounds.m_Max.x) continue;
            AABB box;
            m_Mesh->ComputeWorldAABB(c, &box, world.data());
            if (box.m_Min.x <= box.m_Max.x) {
                m_Bounds.AddPoint(box.m_Min);
                m_Bounds.AddPoint(box.m_Max);
            }
        }
    }
    m_ModelFlags &= uint16_t(~MODEL_DIRTY);
    // Attachments move last because they need finished frame matrices. An attached model runs its
    // own update from SetTransform, so the change travels down. A local offset of (0,1,0) on an
    // unrotated, unscaled frame at (5,0,0) lands at (5,1,0).
    for (size_t i = 0; i < m_Attachments.size(); ++i) {
        MODEL_ATTACHMENT* a = m_Attachments[i];
        if (a->m_Frame) a->SetTransform(pm::MatrixMultiply(a->m_LocalTransform, a->m_Frame->m_World));
    }
}

}  // namespace gravik
