/*
 * Ties attachments to the frames of a model and makes them from XML nodes. Attaching lists the
 * object in the model, counts it as a user of the frame and its ancestors, and puts it in the
 * model's scene if there is one; detaching undoes each of these. Factories enter a shared list as
 * they are constructed, and a node's element name picks one from it.
 */
#include "render/model_attachment.h"

#include <pugixml.hpp>

#include <cstring>
#include <vector>

#include "engine/log.h"
#include "engine/object.h"
#include "render/model.h"

namespace gravik {

// The reference is dropped last because Release may delete this object. Without a frame there is
// no frame reference to give back.
void MODEL_ATTACHMENT::Detach() {
    if (!m_Frame) return;
    DetachFromFrame();
    if (auto* shared = dynamic_cast<REFERENCED_OBJECT*>(this)) shared->Release();
}

void MODEL_ATTACHMENT::DetachFromFrame() {
    MODEL_FRAME* frame = m_Frame;
    if (!frame) return;
    for (MODEL_FRAME* f = frame; f; f = f->m_Parent) --f->m_RefCount;
    MODEL* model = frame->m_Model;
    if (model && model->m_Scene) RemoveFromScene(model->m_Scene);
    if (model) VectorRemoveSwap(model->m_Attachments, this);
    m_Frame = nullptr;
}

void MODEL_ATTACHMENT::AttachToFrame(const pm::Matrix& local, MODEL_FRAME* frame) {
    // The new frame's reference is taken first, so that leaving the old frame
    // cannot delete a shared attachment on its way to the new one.
    auto* shared = dynamic_cast<REFERENCED_OBJECT*>(this);
    if (shared) shared->AddRef();
    Detach();
    if (!frame || !frame->m_Model) {
        if (shared) shared->Release();
        return;
    }
    MODEL* model = frame->m_Model;
    model->UpdateTransforms();
    model->m_Attachments.push_back(this);
    m_Frame = frame;
    MODEL::AddFrameReference(frame);
    m_LocalTransform = local;
    SetTransform(pm::MatrixMultiply(local, frame->m_World));
    if (model->m_Scene) AddToScene(model->m_Scene);
    if (MODEL* nested = dynamic_cast<MODEL*>(this)) nested->SetFlags(model->m_ModelFlags, true);
}

namespace {

std::vector<MODEL_ATTACHMENT_FACTORY*>& Factories() {
    // A function-local static is built on first use, so factories that are globals in other files
    // can register whatever order their constructors run in.
    static std::vector<MODEL_ATTACHMENT_FACTORY*> list;
    return list;
}

}  // namespace

MODEL_ATTACHMENT_FACTORY::MODEL_ATTACHMENT_FACTORY() { Factories().push_back(this); }

MODEL_ATTACHMENT_FACTORY::~MODEL_ATTACHMENT_FACTORY() { VectorRemoveSwap(Factories(), this); }

MODEL_ATTACHMENT* MODEL_ATTACHMENT_FACTORY::CreateAttachment(const pugi::xml_node& node) {
    const char* name = node.name();
    for (MODEL_ATTACHMENT_FACTORY* f : Factories())
        if (strcmp(f->GetClassName(), name) == 0) return f->Create(node);
    Log("Model| Unrecognized Model Attachment class %s", name);
    return nullptr;
}

}  // namespace gravik
