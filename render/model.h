// The frame hierarchy of a model: what the physics models drive, the
// attachments riding on its frames and its place in a scene. The mesh the
// frames mirror, and drawing it, come with the meshes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/math/math.h"
#include "render/model_attachment.h"

namespace gravik {

class MODEL;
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
    // Detaches, then deletes the attachments (nested models with theirs).
    ~MODEL() override;

    void GetTransform(pm::Matrix* out) const override;
    void SetTransform(const pm::Matrix& m) override;
    // Attachments first, then the model itself.
    void AddToScene(SCENE* scene) override;
    void RemoveFromScene(SCENE* scene) override;
    virtual void Process(float elapsed) {}
    // Adds the model's render items. Drawing needs the mesh, which this
    // model does not hold yet: it adds nothing.
    virtual void AddToRenderQueue(const CAMERA* camera, RENDER_QUEUE* queue, uint32_t passMask);

    // Applies set or clear to the attached models first, then to this one.
    void SetFlags(uint16_t bits, bool set);

    // No name (null) gives the root frame.
    MODEL_FRAME* FindFrame(const char* name);
    // Index -2 is the root frame.
    MODEL_FRAME* GetFrame(int index);
    MODEL_FRAME* GetRootFrame() { return m_Frames.empty() ? nullptr : &m_Frames[0]; }
    void SetRootWorldMatrix(const pm::Matrix& m);
    pm::Matrix GetRootWorldMatrix() const;
    // Recomputes relative world matrices below start (the root when null) when dirty.
    void UpdateTransforms(MODEL_FRAME* start = nullptr);
    // Adds a user to the frame and each of its ancestors.
    static void AddFrameReference(MODEL_FRAME* frame);

    SCENE* m_Scene = nullptr;
    std::string m_Name;
    std::vector<MODEL_FRAME> m_Frames;
    std::vector<MODEL_ATTACHMENT*> m_Attachments;  // owned
    uint16_t m_ModelFlags = MODEL_DIRTY;
    uint32_t m_UserData = 0;
};

}  // namespace gravik
