// The particles alive in the emitters of one class: the effects a player
// sees, counted.
#pragma once

#include <cstdint>

#include "render/particles.h"

namespace qmtest {

inline uint32_t LiveParticles(const char* className) {
    uint32_t live = 0;
    if (gravik::PARTICLE_SYSTEM* particles = gravik::PARTICLE_SYSTEM::GetInstance())
        for (const gravik::PARTICLE_EMITTER* e : particles->m_Emitters)
            if (e->m_Class && e->m_Class->m_Name == className) live += e->m_Live;
    return live;
}

}  // namespace qmtest
