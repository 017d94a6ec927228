// Anything that rides on a frame of a model: lights, flares, sound emitters
// and nested models. Attachments described in XML come from factories
// registered by element name.
#pragma once

#include "platform/math/math.h"

namespace pugi {
class xml_node;
}

namespace gravik {

struct MODEL_FRAME;
class SCENE;

class MODEL_ATTACHMENT {
public:
    MODEL_ATTACHMENT() = default;
    // Does not detach: every derived destructor detaches first.
    virtual ~MODEL_ATTACHMENT() = default;
    MODEL_ATTACHMENT(const MODEL_ATTACHMENT&) = delete;
    MODEL_ATTACHMENT& operator=(const MODEL_ATTACHMENT&) = delete;

    virtual void GetTransform(pm::Matrix* out) const = 0;
    virtual void SetTransform(const pm::Matrix& world) = 0;
    virtual void AddToScene(SCENE* scene) = 0;
    virtual void RemoveFromScene(SCENE* scene) = 0;

    // Leaves the frame, the model's list and the model's scene. A shared
    // (reference-counted) attachment also loses the frame's reference, which
    // may delete it.
    void Detach();
    // A shared attachment gets a reference held by the frame.
    void AttachToFrame(const pm::Matrix& local, MODEL_FRAME* frame);

    MODEL_FRAME* m_Frame = nullptr;
    pm::Matrix m_LocalTransform = pm::MatrixIdentity();

protected:
    // Detach without touching a reference count: for destructors.
    void DetachFromFrame();
};

class MODEL_ATTACHMENT_FACTORY {
public:
    MODEL_ATTACHMENT_FACTORY();
    ~MODEL_ATTACHMENT_FACTORY();
    MODEL_ATTACHMENT_FACTORY(const MODEL_ATTACHMENT_FACTORY&) = delete;
    MODEL_ATTACHMENT_FACTORY& operator=(const MODEL_ATTACHMENT_FACTORY&) = delete;

    virtual const char* GetClassName() const = 0;
    virtual MODEL_ATTACHMENT* Create(const pugi::xml_node& node) = 0;

    // The attachment the first factory serving the node's element name makes, or null.
    static MODEL_ATTACHMENT* CreateAttachment(const pugi::xml_node& node);
};

}  // namespace gravik
