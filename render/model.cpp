#include "render/model.h"

#include "engine/object.h"
#include "render/scene.h"

namespace gravik {

void MODEL_FRAME::SetLocalMatrix(const pm::Matrix& m) {
    if (m_Model) m_Model->m_ModelFlags |= MODEL::MODEL_DIRTY;
    m_Local = m;
    if ((m_Parent && !m_Relative) || !m_Parent) m_World = m;
}

MODEL::MODEL(const char* name, const std::vector<MODEL_FRAME_DESC>& frames) {
    if (name) m_Name = name;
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
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].m_Used) AddFrameReference(&m_Frames[i]);
    if (!m_Frames.empty()) {
        m_Frames[0].m_World = m_Frames[0].m_Local;
        UpdateTransforms();
    }
}

MODEL::~MODEL() {
    Detach();
    // Each attachment's destructor detaches it, which takes it off the list.
    while (!m_Attachments.empty()) {
        MODEL_ATTACHMENT* first = m_Attachments.front();
        delete first;
        if (!m_Attachments.empty() && m_Attachments.front() == first) VectorRemoveSwap(m_Attachments, first);
    }
}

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

void MODEL::AddToRenderQueue(const CAMERA*, RENDER_QUEUE*, uint32_t) {}

void MODEL::SetFlags(uint16_t bits, bool set) {
    for (MODEL_ATTACHMENT* a : m_Attachments)
        if (MODEL* m = dynamic_cast<MODEL*>(a)) m->SetFlags(bits, set);
    if (set)
        m_ModelFlags |= bits;
    else
        m_ModelFlags &= uint16_t(~bits);
}

void MODEL::AddFrameReference(MODEL_FRAME* frame) {
    for (MODEL_FRAME* f = frame; f; f = f->m_Parent) ++f->m_RefCount;
}

void MODEL::GetTransform(pm::Matrix* out) const { *out = GetRootWorldMatrix(); }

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

MODEL_FRAME* MODEL::GetFrame(int index) {
    if (index == -2) return GetRootFrame();
    if (index < 0 || size_t(index) >= m_Frames.size()) return nullptr;
    return &m_Frames[size_t(index)];
}

void MODEL::SetRootWorldMatrix(const pm::Matrix& m) {
    if (m_Frames.empty()) return;
    m_Frames[0].m_World = m;
    m_ModelFlags |= MODEL_DIRTY;
}

pm::Matrix MODEL::GetRootWorldMatrix() const { return m_Frames.empty() ? pm::MatrixIdentity() : m_Frames[0].m_World; }

void MODEL::UpdateTransforms(MODEL_FRAME* start) {
    if (!(m_ModelFlags & MODEL_DIRTY) || m_Frames.empty()) return;
    if (!start) start = &m_Frames[0];
    size_t first = size_t(start - m_Frames.data());
    // Parents precede children, so one pass in order sees every parent updated.
    for (size_t i = first; i < m_Frames.size(); ++i) {
        MODEL_FRAME& f = m_Frames[i];
        if (i != first) {
            bool below = false;
            for (MODEL_FRAME* p = f.m_Parent; p; p = p->m_Parent)
                if (p == start) {
                    below = true;
                    break;
                }
            if (!below) continue;
        }
        if (f.m_RefCount == 0) continue;
        if (f.m_Relative && f.m_Parent) {
            if (f.m_Parent->m_RefCount == 0) continue;
            f.m_World = pm::MatrixMultiply(f.m_Local, f.m_Parent->m_World);
        }
    }
    m_ModelFlags &= uint16_t(~MODEL_DIRTY);
    for (size_t i = 0; i < m_Attachments.size(); ++i) {
        MODEL_ATTACHMENT* a = m_Attachments[i];
        if (a->m_Frame) a->SetTransform(pm::MatrixMultiply(a->m_LocalTransform, a->m_Frame->m_World));
    }
}

}  // namespace gravik
