// The place a sound set is heard from: an emitter with a range within which it
// is heard without attenuation, positioned by the sound system from its world
// transform five times a second.
#pragma once

#include "engine/object.h"
#include "platform/audio/audio.h"
#include "platform/math/math.h"

namespace gravik {

class SOUND_EMITTER : public REFERENCED_OBJECT {
public:
    explicit SOUND_EMITTER(float range);
    ~SOUND_EMITTER() override;

    const pm::Matrix& GetTransform() const { return m_Transform; }
    void SetTransform(const pm::Matrix& transform) { m_Transform = transform; }
    void AddToScene() {}
    void RemoveFromScene() {}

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
