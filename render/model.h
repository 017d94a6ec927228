// The frame hierarchy of a model: what the physics models drive. Only the
// transform side lives here for now; drawing, attachments and the mesh the
// frames mirror come with the scenes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/math/math.h"

namespace gravik {

class MODEL;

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

class MODEL {
public:
    enum : uint16_t { MODEL_NO_LIGHTS = 0x1, MODEL_DIRTY = 0x2 };

    MODEL(const char* name, const std::vector<MODEL_FRAME_DESC>& frames);
    virtual ~MODEL();
    MODEL(const MODEL&) = delete;
    MODEL& operator=(const MODEL&) = delete;

    virtual pm::Matrix GetTransform() const;
    virtual void SetTransform(const pm::Matrix& m);
    virtual void Process(float elapsed) {}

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

    std::string m_Name;
    std::vector<MODEL_FRAME> m_Frames;
    uint16_t m_ModelFlags = MODEL_DIRTY;
};

}  // namespace gravik
