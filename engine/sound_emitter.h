// The place a sound set is heard from: an emitter with a range within which it
// is heard without attenuation, positioned by the sound system from its world
// transform five times a second. It rides on a model frame like any other
// attachment; the frame holds a reference on it while it is attached.
#pragma once

#include "engine/object.h"
#include "platform/audio/audio.h"
#include "platform/math/math.h"
#include "render/model_attachment.h"

namespace gravik {

class SOUND_EMITTER final : public MODEL_ATTACHMENT, public REFERENCED_OBJECT {
public:
    explicit SOUND_EMITTER(float range);
    // Leaves its frame, then the sound system's emitter list.
    ~SOUND_EMITTER() override;

    void GetTransform(pm::Matrix* out) const override { *out = m_Transform; }
    void SetTransform(const pm::Matrix& transform) override { m_Transform = transform; }
    // Nothing to draw.
    void AddToScene(SCENE*) override {}
    void RemoveFromScene(SCENE*) override {}

    // Out of line: inlined through the second base, GCC warns of a bad free.
    void Release();

    float GetRange() const { return m_Emitter.curveDistanceScaler; }
    const pa::Emitter3D& GetEmitter() const { return m_Emitter; }
    const pa::PanSettings& GetPanSettings() const { return m_Pan; }

    // The sound system's positional update: the position is taken from the transform.
    void UpdatePosition(const pa::Positioner& positioner, const pa::Listener3D& listener);

private:
    pa::Emitter3D m_Emitter;
    pa::PanSettings m_Pan;
    pm::Matrix m_Transform;
};

}  // namespace gravik
