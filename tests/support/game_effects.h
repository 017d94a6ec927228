// The game's own scripts with the particle system their effects go to, and
// the effects a player sees counted as the particles alive in one class.
#pragma once

#include <cstdint>

#include "render/particles.h"
#include "scripting/lua_vm.h"
#include "tests/support/stderr_capture.h"
#include "vehicles/truck.h"

namespace qmtest {

inline uint32_t LiveParticles(const char* className) {
    uint32_t live = 0;
    if (gravik::PARTICLE_SYSTEM* particles = gravik::PARTICLE_SYSTEM::GetInstance())
        for (const gravik::PARTICLE_EMITTER* e : particles->m_Emitters)
            if (e->m_Class && e->m_Class->m_Name == className) live += e->m_Live;
    return live;
}

class GameEffects {
public:
    // A particle system and the machine with the game's scripts; null when
    // the machine does not open.
    gravik::LUA_VM* Open() {
        new gravik::PARTICLE_SYSTEM;
        if (!machine.OpenState()) return nullptr;
        LogCapture quiet;
        machine.InitScripts();
        return &machine;
    }
    // The truck with its script, then the scripts' emitters and the particle
    // system go, while the machine and the device are still there.
    static void Close(gravik::TRUCK*& truck) {
        if (truck) truck->Release();
        truck = nullptr;
        if (gravik::PARTICLE_SYSTEM* particles = gravik::PARTICLE_SYSTEM::GetInstance()) {
            particles->OnDestroyDevice();
            gravik::PARTICLE_SYSTEM::DestroyInstance();
        }
    }

    gravik::LUA_VM machine;
};

// A driving fixture (with `scripts`, `truck` and a PrepareScripts step) that
// runs the game's own scripts instead of none.
template <class Fixture>
class WithGameEffects : public Fixture {
protected:
    void PrepareScripts() override {
        this->scripts = effects.Open();
        ASSERT_NE(this->scripts, nullptr);
    }
    void TearDown() override {
        GameEffects::Close(this->truck);
        Fixture::TearDown();
    }
    GameEffects effects;
};

}  // namespace qmtest
