// The shipped level's river as a damaged download brings it: one bit flipped
// in a node of the river's curve throws the node tens of millions of kilometres
// up. The level still opens and streams around the river's place; the river
// is refused with a log line, once, and left out.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "physics/physics_world.h"
#include "platform/vfs/vfs.h"
#include "render/camera.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "tests/support/damaged_level.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"
#include "water/river.h"
#include "water/water_system.h"

namespace {

using gravik::GLOBAL_RIVER_DATA;
using gravik::TERRAIN;

class ShippedRiver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        gravik::g_UnscrambleDataFiles = true;
        // The damaged copy of the level, in front of the run folder's data.
        std::filesystem::create_directories(dir.Path() / "damaged" / "levels");
        ASSERT_TRUE(vfs::Mount((dir.Path() / "damaged").c_str(), nullptr, true));
        ASSERT_TRUE(session.MountRunFolder(dir.Path() / "write"));
        ASSERT_TRUE(media.load_file(QM_SOURCE_DIR "/media/media.xml"));
        resources = std::make_unique<gravik::RESOURCES>(nullptr);
        physics = std::make_unique<gravik::PHYSICS_WORLD>();
        water = std::make_unique<gravik::WATER_SYSTEM>();
        qmtest::LogCapture quiet;  // the materials' textures without a device
        water->LoadMaterials(media.child("MediaData"));
    }
    void TearDown() override {
        water.reset();
        physics.reset();
        resources.reset();
        gravik::MODEL_MATERIAL::ClearFileCache();
    }
    static GLOBAL_RIVER_DATA* FirstRiver(TERRAIN& terrain) {
        for (gravik::GLOBAL_OBJECT_BASE* o : terrain.partition->objects)
            if (o->nType == gravik::GLOBAL_OBJECT_RIVER) return static_cast<GLOBAL_RIVER_DATA*>(o);
        return nullptr;
    }
    // A few frames of the level with the camera over the river's first node.
    void PlayAt(TERRAIN& terrain, const pm::Vec3& at) {
        gravik::CAMERA camera;
        camera.LookAt({at.x, at.y + 30, at.z - 40}, at, {0, 1, 0});
        camera.SetPerspective(0.7853982f, 16.0f / 9.0f, 0.1f, 512.0f);
        const float lo[2] = {at.x - 40, at.z - 40}, hi[2] = {at.x + 40, at.z + 40};
        for (int frame = 0; frame < 3; ++frame) {
            terrain.Process(1.0f / 60, camera, lo, hi);
            physics->Step(1.0f / 60);
        }
    }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    pugi::xml_document media;
    std::unique_ptr<gravik::RESOURCES> resources;
    std::unique_ptr<gravik::WATER_SYSTEM> water;
    std::unique_ptr<gravik::PHYSICS_WORLD> physics;
};

TEST_F(ShippedRiver, OneFlippedBitInANodeLeavesTheRiverOutAndTheLevelPlaysOn) {
    // The shipped level as it is: its river is built where the camera looks.
    qmtest::LogCapture quiet;  // textures without a device
    std::unique_ptr<TERRAIN> shipped(TERRAIN::Open(nullptr, "morvaska", nullptr));
    ASSERT_NE(shipped, nullptr);
    GLOBAL_RIVER_DATA* river = FirstRiver(*shipped);
    ASSERT_NE(river, nullptr);
    const std::vector<pm::Vec3> nodes = river->desc.curveNodes;
    ASSERT_GE(nodes.size(), 2u);
    PlayAt(*shipped, nodes[0]);
    EXPECT_NE(river->river, nullptr) << "the shipped river is built";
    shipped->Close();
    shipped.reset();

    // The same bytes with one exponent bit of the last node's height flipped.
    std::string bytes;
    {
        vfs::File* file = vfs::OpenRead("levels/morvaska.qmg");
        ASSERT_NE(file, nullptr);
        bytes.resize(size_t(vfs::Length(file)));
        ASSERT_EQ(vfs::Read(file, bytes.data(), bytes.size()), int64_t(bytes.size()));
        vfs::Close(file);
    }
    const float flipped = qmtest::FlipRiverNodeBit(bytes);
    ASSERT_GT(std::fabs(flipped), 1e9f) << flipped;
    std::ofstream(dir.Path() / "damaged" / "levels" / "morvaska.qmg", std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));

    qmtest::LogCapture log;
    std::unique_ptr<TERRAIN> damaged(TERRAIN::Open(nullptr, "morvaska", nullptr));
    ASSERT_NE(damaged, nullptr) << log.Text();
    river = FirstRiver(*damaged);
    ASSERT_NE(river, nullptr);
    ASSERT_FLOAT_EQ(river->desc.curveNodes.back().y, flipped) << "the damaged copy is the one opened";
    EXPECT_FLOAT_EQ(flipped, nodes.back().y * 4294967296.0f) << "the shipped node's height, 2^32 times as high";
    PlayAt(*damaged, nodes[0]);
    PlayAt(*damaged, nodes[1]);
    EXPECT_EQ(river->river, nullptr);
    EXPECT_TRUE(qmtest::HasLine(log, "River| Too long river curve")) << log.Text();
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "is left out of the level"), 1)
        << "refused once, not at every block streamed in:\n" << log.Text();
    // The rest of the level is there: its locators and models.
    EXPECT_GT(damaged->partition->objects.size(), 1u);
    damaged->Close();
}

TEST_F(ShippedRiver, ARiverWithAWildWidthIsLeftOutAndTheShippedOnePlaysOn) {
    qmtest::LogCapture log;
    std::unique_ptr<TERRAIN> level(TERRAIN::Open(nullptr, "morvaska", nullptr));
    ASSERT_NE(level, nullptr);
    GLOBAL_RIVER_DATA* shipped = FirstRiver(*level);
    ASSERT_NE(shipped, nullptr);
    const pm::Vec3 at = shipped->desc.curveNodes[0];
    // A second river 30 m beside the first: three of its nodes within a fifth
    // of a millimetre, one of them -8256 m wide, which would swing its width
    // to 870 km and its strips past a hundred million.
    GLOBAL_RIVER_DATA::DESC wild;
    wild.szMaterial = "Default";
    for (const float x : {0.0f, 0.00011f, 0.00022f, 50.00022f, 60.00022f})
        wild.curveNodes.push_back({at.x + x, at.y, at.z + 30});
    wild.riverWidths = {15.6f, -8256, 1e-30f, 1e-30f, 23.9f};
    GLOBAL_RIVER_DATA* added = level->partition->AddRiver(wild);
    ASSERT_NE(added, nullptr);
    PlayAt(*level, at);
    PlayAt(*level, wild.curveNodes.back());
    EXPECT_NE(shipped->river, nullptr) << log.Text();
    EXPECT_EQ(added->river, nullptr);
    EXPECT_EQ(water->Rivers(), std::vector<gravik::RIVER*>{shipped->river}) << "the only river in the water";
    EXPECT_TRUE(shipped->river && shipped->river->visible);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), "River| Incorrect river width -8256.00 at node 1"), 1) << log.Text();
    char line[160];
    std::snprintf(line, sizeof(line), "Terrain| River Default is left out of the level, its first node at (%.2f, %.2f, %.2f)",
                  wild.curveNodes[0].x, wild.curveNodes[0].y, wild.curveNodes[0].z);
    EXPECT_EQ(qmtest::CountLines(log.Lines(), line), 1) << log.Text();
    level->Close();
}

}  // namespace
