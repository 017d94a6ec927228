// A truck class and the truck script from any bytes, driven: the input is the
// class file, then a line "--[[script]]" and "process_truck.lua". The truck is
// built from the game's data with that class, joins a script machine running
// that script, and drives on flat ground for a few steps, engine on and
// throttle down. Runaway scripts are cut short; nothing may crash or hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/scramble.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"
#include "scripting/lua_vm.h"
#include "tests/fuzz/fuzz_lua.h"
#include "tests/fuzz/fuzz_vfs.h"
#include "tests/support/truck_frame.h"
#include "tests/vehicles/flat_ground.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace {

constexpr int kSteps = 20;
constexpr int kScriptInstructions = 200000;

struct WORLD {
    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
    gravik::RESOURCES* resources = nullptr;
};

// Once per process: the scratch folder before the game's data, so the input's
// files stand in for the shipped ones; a physics world with a flat ground.
WORLD& World() {
    static WORLD* world = [] {
        qmfuzz::MountGameData();
        auto* w = new WORLD;
        w->physicsWorld = new gravik::PHYSICS_WORLD();
        w->resources = new gravik::RESOURCES(nullptr);
        qmtest::AddFlatGround(w->physicsWorld->GetWorld(), 128);
        return w;
    }();
    return *world;
}

void StoreScrambled(const std::string& name, std::string bytes) {
    gravik::ScrambleBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    qmfuzz::StoreFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WORLD& world = World();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string mark = "\n--[[script]]\n";
    const size_t split = input.find(mark);
    StoreScrambled("classes/trucks/fuzz.xml", input.substr(0, split));
    StoreScrambled("scripts/process_truck.lua", split == std::string::npos ? "" : input.substr(split + mark.size()));

    {
            gravik::LUA_VM vm;
        if (vm.OpenState()) {
            qmfuzz::LimitLua(vm, kScriptInstructions);
            vm.InitScripts();
        }
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "fuzz";
        if (gravik::TRUCK* truck = gravik::CreateTruck(&vm, setup)) {
            truck->MoveTo(pm::MatrixTranslation(0, 1.5f, 0));
            truck->AddToWorld(world.physicsWorld->GetWorld());
            gravik::TRUCK::SetActiveOnChain(truck, true);
            truck->m_Pedal = -1;
            for (int i = 0; i < kSteps; ++i) {
                world.physicsWorld->Step(gravik::PHYSICS_WORLD::kStep);
                qmtest::ProcessTruckFrame(truck, gravik::PHYSICS_WORLD::kStep);
            }
            truck->Release();
        }
    }
    gravik::TRUCK_TEMPLATE::ReleaseTemplates();
    gravik::MODEL_MATERIAL::ClearFileCache();
    return 0;
}
