// The objects a level file carries, from any bytes, built as the game builds
// them: the input is the objects section of a level (model brands, objects,
// static lights), read into a partition over the shipped level's blocks with
// the game's water system and a physics world. Every record read is then
// made live and drawn and interactive (trucks from their classes, rivers by
// the water system, models from their brands, locators' directions), stepped
// once, and written back. A refused record is a log line; nothing may crash
// or hang.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <pugixml.hpp>

#include "engine/files.h"
#include "engine/resources.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "vehicles/truck_template.h"
#include "tests/fuzz/fuzz_vfs.h"
#include "water/water_system.h"

namespace {

struct WORLD {
    gravik::PHYSICS_WORLD* physics = nullptr;
    gravik::TERRAIN* terrain = nullptr;
};

WORLD& World() {
    static WORLD* world = [] {
        qmfuzz::MountGameData();
        new gravik::RESOURCES(nullptr);  // the process's, as the game's
        auto* w = new WORLD;
        w->physics = new gravik::PHYSICS_WORLD();
        auto* water = new gravik::WATER_SYSTEM();
        pugi::xml_document media;
        if (!media.load_file(QM_SOURCE_DIR "/media/media.xml")) abort();
        water->LoadMaterials(media.child("MediaData"));
        w->terrain = gravik::TERRAIN::Open(nullptr, "morvaska", nullptr);
        if (!w->terrain) abort();
        return w;
    }();
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WORLD& world = World();
    qmfuzz::StoreFile("objects.bin", data, size);
    {
        gravik::TERRAIN_PARTITION partition;
        partition.terrain = world.terrain;
        partition.CreateCells(world.terrain->qmg.blocks);
        vfs::File* file = vfs::OpenRead("objects.bin");
        if (!file) abort();
        const bool read = gravik::TERRAIN_PARTITION::Deserialize(file, partition);
        vfs::Close(file);
        for (gravik::GLOBAL_OBJECT_BASE* object : partition.objects) {
            if (!object->Acquire(partition)) continue;
            object->AddVisible(partition, true);
        }
        world.physics->Step(1.0f / 60);
        for (gravik::GLOBAL_OBJECT_BASE* object : partition.objects) {
            object->vStoreTransform();
            object->vUpdateBounds(partition);
            if (object->nType == gravik::GLOBAL_OBJECT_LOCATOR) {
                float direction[2], position[2];
                static_cast<gravik::GLOBAL_LOCATOR_DATA*>(object)->GetDirection(direction, position);
            }
            if (object->nType == gravik::GLOBAL_OBJECT_RIVER) {
                const auto& nodes = static_cast<gravik::GLOBAL_RIVER_DATA*>(object)->desc.curveNodes;
                if (!nodes.empty()) partition.GetWaterHeight(nodes[0]);
            }
        }
        if (read) {
            vfs::File* out = vfs::OpenWrite("objects_out.bin");
            if (out) {
                gravik::TERRAIN_PARTITION::Serialize(out, partition);
                vfs::Close(out);
            }
        }
    }
    gravik::TRUCK_TEMPLATE::ReleaseTemplates();
    gravik::MODEL_MATERIAL::ClearFileCache();
    return 0;
}
