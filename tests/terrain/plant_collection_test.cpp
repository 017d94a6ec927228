// The plant collections on the real graphics layer: fixed capacities, queued
// additions and removals applied once a frame with the buffer compacted, the
// shortfall of a full collection counted and reported when the level closes;
// and the packing of a plant's matrix into its instance record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "terrain/plant_mesh.h"
#include "terrain/plants.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

namespace {

class PlantCollections : public qmtest::GlSuite<> {
protected:
    // A brand with the three collections of a loaded brand, without meshes.
    std::unique_ptr<TERRAIN_PLANTS_BRAND> MakeBrand(bool veryFar = true) {
        auto brand = std::make_unique<TERRAIN_PLANTS_BRAND>();
        brand->alias = "birch";
        for (int l = veryFar ? 0 : 1; l < 3; ++l) brand->CreateCollection(l, nullptr, dev);
        return brand;
    }
    static std::vector<TERRAIN_PLANT> Plants(size_t n) {
        std::vector<TERRAIN_PLANT> plants(n);
        for (size_t i = 0; i < n; ++i) plants[i].staticInstance.position[0] = float(i);
        return plants;
    }
    // The x of every record in the collection's buffer, in slot order.
    static std::vector<float> BufferXs(PLANT_COLLECTION& c) {
        void* p = nullptr;
        EXPECT_EQ(c.m_InstanceBuffer->Lock(0, 0, &p, 0), pg::kOk);
        std::vector<float> xs;
        for (uint32_t i = 0; i < c.m_InstanceCount; ++i) {
            TERRAIN_PLANT_STATIC_INSTANCE r;
            std::memcpy(&r, static_cast<uint8_t*>(p) + i * sizeof(r), sizeof(r));
            xs.push_back(r.position[0]);
        }
        c.m_InstanceBuffer->Unlock();
        return xs;
    }
};

TEST_F(PlantCollections, CapacitiesAreFixedPerDetailLevel) {
    auto brand = MakeBrand();
    for (int l = 0; l < 3; ++l) {
        ASSERT_NE(brand->collections[l]->m_InstanceBuffer, nullptr);
        EXPECT_EQ(brand->collections[l]->m_Capacity, PLANT_LOD_CAPACITY[l]);
    }
    EXPECT_EQ(PLANT_LOD_CAPACITY[0], 4096u);
    EXPECT_EQ(PLANT_LOD_CAPACITY[1], 1024u);
    EXPECT_EQ(PLANT_LOD_CAPACITY[2], 512u);
}

TEST_F(PlantCollections, AdditionsWaitForTheFramesUpdate) {
    auto brand = MakeBrand();
    auto plants = Plants(3);
    for (auto& p : plants) brand->AddToLod(&p, 2);
    PLANT_COLLECTION& near = *brand->collections[2];
    // Queued: nothing drawn, no slots yet.
    EXPECT_EQ(near.m_InstanceCount, 0u);
    EXPECT_EQ(plants[0].slot, PLANT_NO_SLOT);
    EXPECT_EQ(plants[0].detailLevel, 2);
    brand->UpdateCollections();
    EXPECT_EQ(near.m_InstanceCount, 3u);
    EXPECT_EQ(BufferXs(near), (std::vector<float>{0, 1, 2}));
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(plants[i].slot, i);
}

// Removals close their gaps: later runs move down and their plants learn their new slots.
TEST_F(PlantCollections, RemovalsCompactTheBuffer) {
    auto brand = MakeBrand();
    auto plants = Plants(8);
    for (auto& p : plants) brand->AddToLod(&p, 1);
    brand->UpdateCollections();
    for (int i : {6, 1, 2, 4}) brand->RemoveFromLod(&plants[size_t(i)]);
    EXPECT_EQ(plants[1].slot, PLANT_NO_SLOT);
    EXPECT_EQ(plants[1].detailLevel, PLANT_NOT_SHOWN);
    PLANT_COLLECTION& middle = *brand->collections[1];
    EXPECT_EQ(middle.m_InstanceCount, 8u);  // until the update
    brand->UpdateCollections();
    EXPECT_EQ(BufferXs(middle), (std::vector<float>{0, 3, 5, 7}));
    const int kept[] = {0, 3, 5, 7};
    for (uint16_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(plants[size_t(kept[slot])].slot, slot);
        EXPECT_EQ(middle.instances[slot], &plants[size_t(kept[slot])]);
    }
}

// Removed slots are taken back first, so a full collection still takes as
// many additions as it lost plants in the same frame.
TEST_F(PlantCollections, RemovalAndAdditionInOneFrameReuseTheSlots) {
    auto brand = MakeBrand();
    auto plants = Plants(PLANT_LOD_CAPACITY[2] + 2);
    for (uint32_t i = 0; i < PLANT_LOD_CAPACITY[2]; ++i) brand->AddToLod(&plants[i], 2);
    brand->UpdateCollections();
    brand->RemoveFromLod(&plants[10]);
    brand->AddToLod(&plants[PLANT_LOD_CAPACITY[2]], 2);
    brand->AddToLod(&plants[PLANT_LOD_CAPACITY[2] + 1], 2);  // one too many
    EXPECT_EQ(plants[PLANT_LOD_CAPACITY[2] + 1].slot, PLANT_NOT_PLACED);
    brand->UpdateCollections();
    EXPECT_EQ(brand->collections[2]->m_InstanceCount, PLANT_LOD_CAPACITY[2]);
    EXPECT_EQ(plants[PLANT_LOD_CAPACITY[2]].slot, PLANT_LOD_CAPACITY[2] - 1);
    EXPECT_EQ(brand->notPlaced[2], 1u);
}

// The 1025th plant of the middle level has no slot; the shortfall is
// reported when the brand goes with its level.
TEST_F(PlantCollections, OverflowIsCountedAndReportedAtClose) {
    qmtest::LogCapture log;
    {
        auto brand = MakeBrand(false);
        auto plants = Plants(PLANT_LOD_CAPACITY[1] + 3);
        for (auto& p : plants) brand->AddToLod(&p, 1);
        EXPECT_EQ(plants[PLANT_LOD_CAPACITY[1]].slot, PLANT_NOT_PLACED);
        EXPECT_EQ(brand->notPlaced[1], 3u);
        brand->RemoveFromLod(&plants[PLANT_LOD_CAPACITY[1] + 2]);
        EXPECT_EQ(brand->notPlaced[1], 2u);
        EXPECT_EQ(brand->overflowMax[1], 3u);
        // Without far meshes far plants are not drawn, and that is no shortfall.
        TERRAIN_PLANT far;
        brand->AddToLod(&far, 0);
        EXPECT_EQ(far.slot, PLANT_NOT_PLACED);
        EXPECT_EQ(brand->overflowMax[0], 0u);
        brand->UpdateCollections();
        EXPECT_EQ(brand->collections[1]->m_InstanceCount, PLANT_LOD_CAPACITY[1]);
    }
    EXPECT_NE(log.Text().find("Info,Terrain| Instances birch (LOD 1) amount overflow by 3"), std::string::npos);
    EXPECT_EQ(log.Text().find("(LOD 0)"), std::string::npos);
}

// --- instance records ---------------------------------------------------------------

TEST(PlantInstance, MatrixRoundTripKeepsPlaceTurnAndSize) {
    TERRAIN_PLANT_STATIC_INSTANCE in{};
    in.tint = 77;
    const pm::Matrix turn = pm::MatrixRotationY(0.7f);
    pm::Matrix m = pm::MatrixMultiply(pm::MatrixScaling(1.5f, 2.0f, 1.5f), turn);
    m._41 = 10;
    m._42 = -3;
    m._43 = 250.5f;
    MatrixToPlantInstance(m, in);
    EXPECT_EQ(in.tint, 77);
    const pm::Matrix out = PlantInstanceToMatrix(in);
    EXPECT_FLOAT_EQ(out._41, 10);
    EXPECT_FLOAT_EQ(out._43, 250.5f);
    const float* a = &m._11;
    const float* b = &out._11;
    // A byte a component: within a few hundredths.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(a[i], b[i], 0.03f) << i;
}

// Sizes a byte cannot hold stand at the nearest end instead of wrapping round.
TEST(PlantInstance, ScalesOutsideTheByteRangeAreClamped) {
    const struct {
        float scale;
        uint8_t byte;
    } cases[] = {{0.1f, 0}, {0.25f, 0}, {1.0f, 51}, {4.0f, 255}, {5.0f, 255}, {40.0f, 255}};
    for (const auto& c : cases) {
        TERRAIN_PLANT_STATIC_INSTANCE in{};
        MatrixToPlantInstance(pm::MatrixScaling(c.scale, c.scale, c.scale), in);
        EXPECT_EQ(in.scale[0], c.byte) << c.scale;
        EXPECT_EQ(in.scale[1], c.byte) << c.scale;
    }
}

TEST(PlantInstance, PackedVectorsKeepTheirByteOrder) {
    // w in the high byte, then x, y, z.
    EXPECT_EQ(PackSignedVec4(pm::Vec4(1, -1, 0, 1)) >> 24, 255u);
    EXPECT_EQ((PackSignedVec4(pm::Vec4(1, -1, 0, 1)) >> 16) & 0xFF, 255u);
    EXPECT_EQ((PackSignedVec4(pm::Vec4(1, -1, 0, 1)) >> 8) & 0xFF, 0u);
    EXPECT_EQ(PackSignedVec4(pm::Vec4(1, -1, 0, 1)) & 0xFF, 128u);
    const pm::Vec4 q = UnpackSignedVec4(PackSignedVec4(pm::Vec4(0, 0.6f, 0, 0.8f)));
    EXPECT_NEAR(q.y, 0.6f, 0.01f);
    EXPECT_NEAR(q.w, 0.8f, 0.01f);
}

}  // namespace
