// A renderable instance of a mesh hierarchy: one frame per mesh frame with
// its own local and world matrix, attachments riding on the frames, a place
// in a scene, and one render item per mesh subset with distance-based level
// of detail. A model built from a frame list alone (physics models without a
// mesh) has the frames but draws nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "platform/math/math.h"
#include "render/model_attachment.h"

namespace gravik {

class MODEL;
class XMESH;
struct MESH_FRAME;
class MODEL_MATERIAL;
class BASE_MATERIAL;
struct RENDER_ITEM;
class SCENE;
class CAMERA;
class RENDER_QUEUE;

// One frame of a model's hierarchy, in the order the model lists them
// (a parent before its children).
struct MODEL_FRAME_DESC {
    std::string m_Name;
    int m_Parent = -1;  // index of the parent frame; -1 for the root
    pm::Matrix m_Matrix = pm::MatrixIdentity();
    bool m_Used = false;  // carries geometry of its own
};

struct MODEL_FRAME {
    MESH_FRAME* m_MeshFrame = nullptr;  // null for a model made from a frame list
    std::string m_Name;  // the mesh frame's name
    MODEL_FRAME* m_Parent = nullptr;
    pm::Matrix m_Local = pm::MatrixIdentity();
    pm::Matrix m_World = {};
    MODEL* m_Model = nullptr;
    // Users of this frame or of frames below it; frames at 0 are not updated.
    int32_t m_RefCount = 0;
    // True: world = local x parent world. False: the world matrix is set directly.
    bool m_Relative = true;

    void SetLocalMatrix(const pm::Matrix& m);
};

class MODEL : public MODEL_ATTACHMENT {
public:
    enum : uint16_t { MODEL_NO_LIGHTS = 0x1, MODEL_DIRTY = 0x2 };

    MODEL(const char* name, const std::vector<MODEL_FRAME_DESC>& frames);
    // Mirrors the mesh's frames; the model holds a reference on the mesh.
    MODEL(const char* name, XMESH* mesh);
    // Detaches, then deletes the attachments (nested models with theirs).
    ~MODEL() override;

    void GetTransform(pm::Matrix* out) const override;
    void SetTransform(const pm::Matrix& m) override;
    // Attachments first, then the model itself.
    void AddToScene(SCENE* scene) override;
    void RemoveFromScene(SCENE* scene) override;
    // Called for every item added whose effect variant was found.
    virtual void OnAddRenderItem(BASE_MATERIAL* material, const CAMERA* camera, RENDER_QUEUE* queue,
                                 RENDER_ITEM* item, uint32_t passMask) {}
    virtual void Process(float elapsed) {}
    // One item per subset of the mesh of the camera's distance class.
    void AddToRenderQueue(const CAMERA* camera, RENDER_QUEUE* queue, uint32_t passMask);
    // The items of one of the model's meshes, drawn near (level of detail 0) or not.
    void AddMeshItems(const CAMERA* camera, RENDER_QUEUE* queue, uint32_t passMask, XMESH* mesh, bool near);

    // 3 below view depth 36, 2 below 54, else 1.
    static int GetDistanceClass(const CAMERA* camera, const pm::Vec3& point);
    void SetMidLodMesh(XMESH* mesh);
    void SetFarLodMesh(XMESH* mesh);
    // Own copies of the mesh's materials (enable) or none.
    void SetUniqueMaterials(bool enable);
    using MATERIAL_FUNCTION = void (*)(MODEL_MATERIAL* meshMaterial, MODEL_MATERIAL** copySlot, void* user);
    void ForEachMaterial(MATERIAL_FUNCTION function, void* user);
    // out = matrix x inverse(product of the mesh frames' own matrices from frame to root).
    void ComputeParentRelativeMatrix(pm::Matrix* out, const pm::Matrix& matrix, const MODEL_FRAME* frame) const;
    // Creates and attaches the attachments the node's children describe.
    static void LoadAttachments(const pugi::xml_node& node, std::vector<MODEL_ATTACHMENT*>* list, MODEL* model);

    // Applies set or clear to the attached models first, then to this one.
    void SetFlags(uint16_t bits, bool set);

    // No name (null) gives the root frame.
    MODEL_FRAME* FindFrame(const char* name);
    // Index -2 is the root frame.
    MODEL_FRAME* GetFrame(int index);
    MODEL_FRAME* GetRootFrame() { return m_Frames.empty() ? nullptr : &m_Frames[0]; }
    void SetRootWorldMatrix(const pm::Matrix& m);
    pm::Matrix GetRootWorldMatrix() const;
    // False only when the model's world bounds lie wholly outside the view;
    // a model moved since its bounds were last worked out counts as seen.
    bool MayBeSeen(const FRUSTUM& view) const;
    // When dirty, recomputes the relative world matrices of start (the root
    // when null), of the siblings that follow it and of everything below them;
    // frames without users are skipped with everything below them.
    void UpdateTransforms(MODEL_FRAME* start = nullptr);
    // Adds a user to the frame and each of its ancestors.
    static void AddFrameReference(MODEL_FRAME* frame);

    SCENE* m_Scene = nullptr;
    std::string m_Name;
    std::vector<MODEL_FRAME> m_Frames;
    std::vector<MODEL_ATTACHMENT*> m_Attachments;  // owned
    uint16_t m_ModelFlags = MODEL_DIRTY;
    AABB m_Bounds;
    XMESH* m_Mesh = nullptr;
    std::vector<std::vector<MODEL_MATERIAL*>> m_MaterialCopies;
    uint32_t m_UserData = 0;
    XMESH* m_FarMesh = nullptr;
    XMESH* m_MidMesh = nullptr;

private:
    // Frame indices of each frame's first child and next sibling, -1 for none.
    std::vector<int32_t> m_FirstChild, m_NextSibling;
    void LinkFrames();
};

}  // namespace gravik
