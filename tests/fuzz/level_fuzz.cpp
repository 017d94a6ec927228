// A level from any bytes, played: the input as "levels/fuzz.qmg" is opened as
// the game opens a level (materials and classes from the game's data), then a
// few frames stream its blocks around a camera at the middle of the grid and
// make those under it interactive in a physics world, which steps. A refused
// file is a log line; nothing may crash or hang.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "tests/fuzz/fuzz_vfs.h"

namespace {

constexpr int kFrames = 4;

gravik::PHYSICS_WORLD& Physics() {
    static gravik::PHYSICS_WORLD* physicsWorld = [] {
        qmfuzz::MountGameData();
        new gravik::RESOURCES(nullptr);  // the process's, as the game's
        return new gravik::PHYSICS_WORLD();
    }();
    return *physicsWorld;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gravik::PHYSICS_WORLD& physicsWorld = Physics();
    qmfuzz::StoreFile("levels/fuzz.qmg", data, size);
    std::unique_ptr<gravik::TERRAIN> terrain(gravik::TERRAIN::Open(nullptr, "fuzz", nullptr));
    if (terrain) {
        const gravik::QMG_BLOCKS& grid = terrain->qmg.blocks;
        float middle[2];
        for (int axis = 0; axis < 2; ++axis) {
            middle[axis] = grid.minXZ[axis] + grid.sizeXZ[axis] * 0.5f;
            if (!(middle[axis] > -1e6f && middle[axis] < 1e6f)) middle[axis] = 0;
        }
        gravik::CAMERA camera;
        camera.LookAt({middle[0], 40, middle[1] - 60}, {middle[0], 0, middle[1]}, {0, 1, 0});
        camera.SetPerspective(0.7853982f, 4.0f / 3.0f, 0.1f, 512.0f);
        const float lo[2] = {middle[0] - 40, middle[1] - 40}, hi[2] = {middle[0] + 40, middle[1] + 40};
        for (int frame = 0; frame < kFrames; ++frame) {
            terrain->Process(1.0f / 60, camera, lo, hi);
            physicsWorld.Step(1.0f / 60);
        }
        terrain->Close();
    }
    terrain.reset();
    gravik::MODEL_MATERIAL::ClearFileCache();
    return 0;
}
