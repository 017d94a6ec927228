#include "engine/sound_emitter.h"

#include "engine/sound.h"

namespace gravik {

SOUND_EMITTER::SOUND_EMITTER(float range) {
    m_Transform = pm::MatrixIdentity();
    m_Emitter = pa::Emitter3D{pm::Vec3{0, 0, 0}, pm::Vec3{0, 0, 0}, pm::Vec3{0, 0, 0}, 0, 0.0f};
    m_Pan = pa::PanSettings{pm::Vec3{0, 0, 0}, 0.0f, 0, 0};

    SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance();
    if (!system) return;  // inert
    m_Emitter.front = pm::Vec3{0.0f, 0.0f, 1.0f};
    m_Emitter.top = pm::Vec3{0.0f, 1.0f, 0.0f};
    m_Emitter.channelCount = 1;
    m_Emitter.curveDistanceScaler = range;
    m_Pan.sourceChannels = 1;
    m_Pan.destinationChannels = system->GetOutputChannels();
    system->AddEmitter(this);

    if (system->HasEngine()) {
        // Until the first positional update it sounds as from 64 ranges away.
        pa::Listener3D listener;
        listener.position = pm::Vec3{0.0f, 64.0f * range, 0.0f};
        system->GetPositioner().Calculate(listener, m_Emitter, &m_Pan);
    }
}

SOUND_EMITTER::~SOUND_EMITTER() {
    // Only reached attached when deleted as a plain attachment; the frame's
    // reference goes with the object.
    DetachFromFrame();
    if (SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance()) system->RemoveEmitter(this);
}

void SOUND_EMITTER::Release() { REFERENCED_OBJECT::Release(); }

void SOUND_EMITTER::UpdatePosition(const pa::Positioner& positioner, const pa::Listener3D& listener) {
    m_Emitter.position = pm::Vec3{m_Transform._41, m_Transform._42, m_Transform._43};
    positioner.Calculate(listener, m_Emitter, &m_Pan);
}

}  // namespace gravik
