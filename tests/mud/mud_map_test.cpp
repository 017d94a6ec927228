// Mud maps on the real graphics layer with the game's own compute effect:
// stamps blend per channel, maps are rebuilt from what the block keeps, and
// the mud survives leaving and re-entering the trucks' rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/files.h"
#include "engine/resources.h"
#include "mud/mudpool.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "terrain/user_data.h"
#include "platform/app/app.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "tests/mud/mud_fixture.h"
#include "tests/mud/mud_gl_suite.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vfs_session.h"

using namespace gravik;

namespace {

const uint32_t kKey = MakeBlockKey(0, 0);
// Red of mud level with the terrain.
const uint32_t kLevelRed = EncodePressRed(0);
// The wide wheel the footprint tests stamp, its axle over a texel's centre,
// presses 7.5 cm under the mud there; its press rises 0.725 m over the 0.9 m
// to its ends, so it dips under the mud for 0.093 m ahead and behind. The
// texel (0.504 m) holds the mean of that dip over its area.
const float kWheelDip = 0.075f * 0.9f / 0.725f;
const uint32_t kWheelPressRed = EncodePressRed(-0.075f * kWheelDip / (64.5f / 128));

class MudMaps : public qmtest::MudGlSuite {
protected:
    void SetUp() override {
        MudGlSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        level = std::make_unique<qmtest::MUD_LEVEL>(1, dev);
    }
    void TearDown() override {
        level.reset();
        MudGlSuite::TearDown();
    }

    MUDPOOL& Pool() { return *level->pool; }
    MUD_MAP_STATE& State() { return *Pool().Block(0, 0).state; }
    void MakeMud() {
        qmtest::LogCapture quiet;
        ASSERT_TRUE(Pool().AddActiveMud(kKey));
        ASSERT_NE(State().mudMap, nullptr);
    }
    // A render target's or managed texture's texels as 0xAARRGGBB.
    std::vector<uint32_t> Texels(pg::Texture* t) {
        pg::Image image;
        if (t->GetUsage() & pg::USAGE_RENDERTARGET) {
            pg::Texture* copy = ConvertMudmapRTToManagedTexture(dev, t, &image);
            EXPECT_NE(copy, nullptr);
            SafeRelease(copy);
        } else {
            EXPECT_EQ(pg::ReadTextureImage(t, &image), pg::kOk);
        }
        std::vector<uint32_t> out(MUD_MAP_SIZE * MUD_MAP_SIZE);
        if (image.data.size() && image.data[0].size() >= out.size() * 4)
            std::memcpy(out.data(), image.data[0].data(), out.size() * 4);
        return out;
    }
    // The texel of the map under world (x, z).
    static uint32_t At(const std::vector<uint32_t>& map, const TERRAIN_BLOCK& block, float x, float z) {
        const pm::Vec2 p = MudMapPixel(block, x, z);
        return map[size_t(std::lround(p.y)) * MUD_MAP_SIZE + size_t(std::lround(p.x))];
    }
    // A flat square from (x0, z0) to (x1, z1) at height y.
    static std::vector<pm::Vec3> Square(float x0, float z0, float x1, float z1, float y) {
        return {{x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}};
    }
    void Press(const std::vector<pm::Vec3>& q) {
        static const uint16_t tris[6] = {0, 1, 2, 0, 2, 3};
        Pool().GetStampBatch(kKey)->AddRedMin(level->qmg->blocks, tris, 2, q.data(), 4);
    }
    void Raise(const std::vector<pm::Vec3>& q) {
        static const uint16_t tris[6] = {0, 1, 2, 0, 2, 3};
        Pool().GetStampBatch(kKey)->AddRedMax(level->qmg->blocks, tris, 2, q.data(), 4);
    }
    void Flush() { Pool().FlushStampBatch(*Pool().GetStampBatch(kKey)); }

    std::unique_ptr<qmtest::MUD_LEVEL> level;
};

TEST_F(MudMaps, OverlappingPressesKeepTheLowerAndRaisesTheHigherAndNothingElseChanges) {
    MakeMud();
    const std::vector<uint32_t> fresh = Texels(State().mudMap);
    const uint32_t level0 = 0xFF000000u | kLevelRed << 16;
    for (uint32_t t : {fresh[0], fresh[64 * 128 + 64], fresh.back()}) EXPECT_EQ(t, level0);

    Press(Square(10, 10, 30, 30, -1.0f));   // red 100
    Press(Square(20, 20, 40, 40, -0.5f));   // red 150
    Raise(Square(10, 44, 30, 60, 0.3f));    // red 230
    Raise(Square(20, 44, 40, 60, 0.5f));    // red 250
    Raise(Square(44, 10, 60, 30, -1.0f));   // below the mud: no change
    Flush();
    const std::vector<uint32_t> map = Texels(State().mudMap);
    const TERRAIN_BLOCK& b = level->Block(0);
    auto red = [](uint32_t t) { return (t >> 16) & 0xFF; };
    EXPECT_EQ(red(At(map, b, 15, 15)), 100u);
    EXPECT_EQ(red(At(map, b, 25, 25)), 100u);
    EXPECT_EQ(red(At(map, b, 35, 35)), 150u);
    EXPECT_EQ(red(At(map, b, 15, 50)), 230u);
    EXPECT_EQ(red(At(map, b, 25, 50)), 250u);
    EXPECT_EQ(red(At(map, b, 35, 50)), 250u);
    EXPECT_EQ(red(At(map, b, 50, 20)), kLevelRed);
    // Alpha, green and blue are what they were everywhere.
    for (size_t i = 0; i < map.size(); ++i) ASSERT_EQ(map[i] & 0xFF00FFFFu, fresh[i] & 0xFF00FFFFu) << i;
    // The batch is spent.
    EXPECT_EQ(State().batch, nullptr);
}

TEST_F(MudMaps, WheelFootprintsPressMarkAndRaiseTheMud) {
    MakeMud();
    MUD_STAMP_BATCH* batch = Pool().GetStampBatch(kKey);
    Pool().StampWheel(MakeWheelFrame({32.25f, 0.85f, 32.25f}, {0, 0, 1}, {0, 1, 0}), *batch, 1.0f, 1.0f, 0.15f, 2.0f);
    Flush();
    const std::vector<uint32_t> map = Texels(State().mudMap);
    const TERRAIN_BLOCK& b = level->Block(0);
    const uint32_t centre = At(map, b, 32.25f, 32.25f);
    EXPECT_NEAR(float((centre >> 16) & 0xFF), float(kWheelPressRed), 1.0f);
    EXPECT_LT((centre >> 16) & 0xFF, kLevelRed);
    EXPECT_GE(centre & 0xFF, 250u);  // the full mark (the centre lies a hair off the texel)
    EXPECT_EQ(centre >> 24, 255u);
    // The lip half a metre ahead, none behind.
    EXPECT_GT((At(map, b, 32.25f, 32.75f) >> 16) & 0xFF, kLevelRed + 10);
    EXPECT_EQ((At(map, b, 32.25f, 31.25f) >> 16) & 0xFF, kLevelRed);
    EXPECT_EQ(At(map, b, 10, 10), 0xFF000000u | kLevelRed << 16);
}

// The first wheel in the mud of a run: its block's map is built, stamped on
// every channel, kept and built again from what was kept. After the warm-up
// none of it gives the driver a new draw setup or program to build (each
// took a stall of about a second at the first mud contact), and the warm-up
// itself left no mark on any block.
TEST_F(MudMaps, AfterTheWarmUpTheFirstMudContactBuildsNoNewDrawSetup) {
    const uint32_t before = dev->DrawSetupCount();
    Pool().WarmUp();
    const uint32_t setups = dev->DrawSetupCount(), links = pg::ProgramLinkCount();
    EXPECT_GE(setups, before + 4) << "the four stamp lists each blend their own way";
    EXPECT_EQ(Pool().Block(0, 0).state, nullptr);

    MakeMud();
    const uint32_t level0 = 0xFF000000u | kLevelRed << 16;
    EXPECT_EQ(Texels(State().mudMap)[64 * 128 + 64], level0) << "the warm-up stamped nothing here";
    MUD_STAMP_BATCH* batch = Pool().GetStampBatch(kKey);
    Pool().StampWheel(MakeWheelFrame({32.25f, 0.85f, 32.25f}, {0, 0, 1}, {0, 1, 0}), *batch, 1.0f, 1.0f, 0.15f, 2.0f);
    const std::vector<pm::Vec3> square = Square(5, 5, 20, 20, 0.5f);
    static const uint16_t tris[6] = {0, 1, 2, 0, 2, 3};
    batch->AddAlphaMin(tris, 2, square.data(), 4);
    for (const MUD_STAMP_LIST& l : batch->lists) EXPECT_FALSE(l.indices.empty());
    Flush();
    pg::Image image;
    pg::Texture* managed = ConvertMudmapRTToManagedTexture(dev, State().mudMap, &image);
    ASSERT_NE(managed, nullptr);
    SafeRelease(managed);
    CHUNK_TEXTURE stored(std::move(image));
    pg::Texture* rebuilt = Pool().RestoreMudmap(level->Block(0), stored.GetTexture(dev));
    ASSERT_NE(rebuilt, nullptr);
    rebuilt->Release();

    EXPECT_EQ(dev->DrawSetupCount(), setups);
    EXPECT_EQ(pg::ProgramLinkCount(), links);
    EXPECT_NEAR(float((At(Texels(State().mudMap), level->Block(0), 32.25f, 32.25f) >> 16) & 0xFF),
                float(kWheelPressRed), 1.0f)
        << "the wheel's press lands as it would without the warm-up";
}

// A wheel spinning as it creeps through the mud, dug in a third of its
// radius, stamped and drawn each frame as the mud pool does it, along a few
// headings. Its track must look the same wherever along it one looks: the
// mud's height beside and in the rut, read between the map's texels as the
// surface reads it, may not step up and down along the track (a rim that
// follows the texels is saw-toothed, and the dug walls of each frame stand
// as terraces). The footprint spans 0.46 m, from a rut floor 0.15 m under
// the mud to lips 0.3 m over it, across less than a texel (0.5 m): even
// with each texel the exact mean of the track over its area, the rims of a
// track at 20 or 70 degrees step by 0.075 m, at 45 degrees by 0.05 m. Each
// texel taking the footprint at its centre steps by 0.14 m (45 degrees) to
// 0.43 m (20 degrees); along the texels (0 degrees) neither steps.
TEST_F(MudMaps, ADiggingWheelsTrackIsAsSmoothAlongItAsTheMapAllows) {
    MakeMud();
    const TERRAIN_BLOCK& b = level->Block(0);
    const float radius = 0.5f, width = 0.4f, sunk = 0.3f, speed = 0.6f;
    for (float degrees : {0.0f, 20.0f, 45.0f, 70.0f}) {
        SCOPED_TRACE(degrees);
        const float a = degrees * 3.14159265f / 180;
        const pm::Vec3 along{std::cos(a), 0, std::sin(a)}, across{-along.z, 0, along.x};
        // Each heading on a strip of its own, 14 m apart.
        const pm::Vec3 start{14, 0, 10 + 14 * (degrees / 25)};
        for (int f = 0; f < 6 * 60; ++f) {
            const pm::Vec3 centre = start + along * (speed * float(f) / 60) + pm::Vec3{0, radius - sunk, 0};
            MUD_STAMP_BATCH* batch = Pool().GetStampBatch(kKey);
            Pool().StampWheel(MakeWheelFrame(centre, along, {0, 1, 0}), *batch, radius, width, sunk, speed);
            Flush();
        }
        const std::vector<uint32_t> map = Texels(State().mudMap);
        // The mud's height over the ground, bilinear between texels.
        auto height = [&](const pm::Vec3& p) {
            const pm::Vec2 px = MudMapPixel(b, p.x, p.z);
            const int c = std::clamp(int(std::floor(px.x)), 0, int(MUD_MAP_SIZE) - 2);
            const int r = std::clamp(int(std::floor(px.y)), 0, int(MUD_MAP_SIZE) - 2);
            const float fx = px.x - float(c), fz = px.y - float(r);
            auto red = [&](int i, int j) { return float((map[size_t(r + j) * MUD_MAP_SIZE + size_t(c + i)] >> 16) & 0xFF); };
            const float v = (red(0, 0) * (1 - fx) + red(1, 0) * fx) * (1 - fz) + (red(0, 1) * (1 - fx) + red(1, 1) * fx) * fz;
            return v / 255 * 2.55f - 2.0f;
        };
        // Along lines beside the wheel's path, over the middle of the track.
        float mark = 0, worst = 0, worstAt = 0;
        for (float side = -1.2f; side <= 1.2f; side += 0.05f) {
            float lo = 1e9f, hi = -1e9f;
            for (float s = 1.0f; s <= 2.6f; s += 0.02f) {
                const float h = height(start + along * s + across * side);
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
            mark = std::max({mark, -lo, hi});
            if (hi - lo > worst) {
                worst = hi - lo;
                worstAt = side;
            }
        }
        ASSERT_GT(mark, 0.05f) << "the wheel dug and heaped the mud";
        EXPECT_LT(worst, 0.1f) << "the mud " << worstAt << " m beside the path steps by " << worst << " m along it";
    }
}

TEST_F(MudMaps, ARestoreBuildsTheSpreadFromTheBlockMapAndTakesAStoredMapAsItIs) {
    MUD_BLOCK& mud = Pool().Block(0, 0);
    mud.width = mud.height = 25;
    mud.extrudeMap.assign(625, 0);
    mud.extrudeMap[12 + 12 * 25] = 40;  // one rutted sample at (32, 32)
    {
        qmtest::LogCapture quiet;
        Pool().InitBlockMud(kKey, true);
    }
    ASSERT_NE(mud.state, nullptr);
    const TERRAIN_BLOCK& b = level->Block(0);
    std::vector<uint32_t> map = Texels(State().mudMap);
    // Alpha rises from 0 at the sample to 255 at its neighbours, bilinearly
    // over the texel centres (which lie 0.25 m off the samples here).
    auto expected = [&](float x, float z) {
        const pm::Vec2 p = MudMapPixel(b, x, z);
        auto weight = [](float pixel) {
            const float world = (std::round(pixel) + 0.5f) * (64.5f / 128) - 0.25f;
            return std::max(0.0f, 1 - std::fabs(world / 64 * 24 - 12));
        };
        return 255 * (1 - weight(p.x) * weight(p.y));
    };
    for (const pm::Vec2& at : {pm::Vec2(32, 32), pm::Vec2(33.3f, 32), pm::Vec2(31, 33), pm::Vec2(10, 50)})
        EXPECT_NEAR(float(At(map, b, at.x, at.y) >> 24), expected(at.x, at.y), 2.0f) << at.x << " " << at.y;
    EXPECT_EQ(At(map, b, 10, 50) >> 24, 255u);
    EXPECT_EQ((At(map, b, 10, 50) >> 16) & 0xFF, kLevelRed);

    // Stamp it, keep it as the stored map, rebuild: the same map.
    Press(Square(5, 5, 20, 20, -1.2f));
    Flush();
    map = Texels(State().mudMap);
    pg::Image image;
    pg::Texture* managed = ConvertMudmapRTToManagedTexture(dev, State().mudMap, &image);
    ASSERT_NE(managed, nullptr);
    SafeRelease(managed);
    CHUNK_TEXTURE stored(std::move(image));
    pg::Texture* rebuilt = Pool().RestoreMudmap(b, stored.GetTexture(dev));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(Texels(rebuilt), map);
    rebuilt->Release();
}

TEST_F(MudMaps, LeavingAndReenteringTheTrucksRectangleKeepsTheMud) {
    MakeMud();
    Press(Square(5, 5, 20, 20, -1.2f));
    Flush();
    const std::vector<uint32_t> before = Texels(State().mudMap);
    // What the user-data file is written from while the block is still live.
    MUD_BLOCK& mud = Pool().Block(0, 0);
    Pool().StoreInteractiveMaps();
    ASSERT_NE(mud.storedMudMap, nullptr);
    ASSERT_TRUE(mud.storedMudMap->IsPlain(128, 128));
    EXPECT_EQ(std::memcmp(mud.storedMudMap->image.data[0].data(), before.data(), before.size() * 4), 0);
    mud.storedMudMap.reset();

    Pool().SetBlockInteractive(kKey, false);
    ASSERT_NE(mud.state, nullptr);
    EXPECT_TRUE(Pool().InteractiveKeys().empty());
    ASSERT_NE(mud.storedMudMap, nullptr);
    EXPECT_EQ(Texels(State().mudMap), before);
    Pool().SetBlockInteractive(kKey, true);
    EXPECT_TRUE(State().mudMap->GetUsage() & pg::USAGE_RENDERTARGET);
    EXPECT_EQ(Texels(State().mudMap), before);
    EXPECT_EQ(Pool().InteractiveKeys().size(), 1u);

    // Unloaded and loaded again: rebuilt from the stored map.
    Pool().SetBlockInteractive(kKey, false);
    Pool().ReleaseBlockMud(kKey);
    EXPECT_EQ(mud.state, nullptr);
    EXPECT_EQ(level->Block(0).mud, nullptr);
    Pool().InitBlockMud(kKey, false);
    ASSERT_NE(mud.state, nullptr);
    EXPECT_EQ(Texels(State().mudMap), before);

    // A map lost to a failed read-back is rebuilt when the block enters.
    SafeRelease(State().mudMap);
    Pool().SetBlockInteractive(kKey, true);
    ASSERT_NE(State().mudMap, nullptr);
    EXPECT_EQ(Texels(State().mudMap), before);

    // A lost device takes the interactive maps; the reset brings them back.
    Pool().OnLostDevice();
    EXPECT_EQ(State().mudMap, nullptr);
    EXPECT_EQ(Pool().OnResetDevice(dev, papp::BackBufferDesc{}), 0);
    ASSERT_NE(State().mudMap, nullptr);
    EXPECT_EQ(Texels(State().mudMap), before);
}

TEST_F(MudMaps, MudStampedWhileInteractiveIsInTheUserDataAndComesBack) {
    MakeMud();
    Pool().Block(0, 0).extrudeMap[30] = 90;
    Press(Square(5, 5, 20, 20, -1.2f));
    Flush();
    const std::vector<uint32_t> before = Texels(State().mudMap);
    ASSERT_TRUE(SaveTerrainUserData("mudtest", &Pool()));

    // The level left and loaded again.
    qmtest::MUD_LEVEL again(1, dev);
    ASSERT_TRUE(LoadTerrainUserData("mudtest", again.pool.get()));
    MUD_BLOCK& mud = again.pool->Block(0, 0);
    EXPECT_EQ(mud.extrudeMap[30], 90);
    {
        qmtest::LogCapture quiet;
        ASSERT_TRUE(again.pool->AddActiveMud(kKey));
    }
    ASSERT_NE(mud.state, nullptr);
    EXPECT_EQ(Texels(mud.state->mudMap), before);
}

TEST_F(MudMaps, AFailedReadBackDropsTheBlockToItsRutBytes) {
    MakeMud();
    MUD_BLOCK& mud = Pool().Block(0, 0);
    mud.extrudeMap[100] = 77;
    // A target the read-back cannot copy from.
    pg::Texture* odd = nullptr;
    ASSERT_EQ(dev->CreateTexture(64, 64, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8, pg::POOL_DEFAULT, &odd), pg::kOk);
    SafeRelease(State().mudMap);
    State().mudMap = odd;
    qmtest::LogCapture log;
    Pool().SetBlockInteractive(kKey, false);
    EXPECT_TRUE(qmtest::HasLine(log, "Info,Mudpool| GetRenderTargetData failed (gravik::ConvertMudmapRTToManagedTexture,230), the mud map is not kept"));
    EXPECT_FALSE(qmtest::HasLine(log, "computing on CPU"));
    EXPECT_EQ(mud.state, nullptr);
    EXPECT_EQ(mud.storedMudMap, nullptr);
    ASSERT_EQ(mud.extrudeMap.size(), 625u);
    EXPECT_EQ(mud.extrudeMap[100], 77);
    EXPECT_TRUE(Pool().InteractiveKeys().empty());
}

TEST_F(MudMaps, InteractiveMudHasAPhantomAndATruckBodyPressesItsBottomIn) {
    {
        qmtest::LogCapture quiet;
        physicsWorld = std::make_unique<PHYSICS_WORLD>();
    }
    MakeMud();
    pk::ShapePhantom* phantom = State().phantom;
    ASSERT_NE(phantom, nullptr);
    EXPECT_EQ(phantom->GetWorld(), physicsWorld->GetWorld());
    EXPECT_EQ(Pool().Action()->GetPhantoms(), std::vector<pk::ShapePhantom*>{phantom});

    // A 2 x 4 m body whose bottom lies half a metre under its origin, 0.3 m
    // up: its bottom (less 0.1 m) presses to 0.1 m under the ground.
    pk::Ref<pk::Shape> box(pk::CreateBoxShape({1.0f, 0.5f, 2.0f}));
    pk::RigidBodyInfo info;
    info.shape = box;
    info.mass = 2000;
    info.transform.translation = {32.25f, 0.3f, 32.25f};
    pk::Ref<pk::RigidBody> body(new pk::RigidBody(info));
    SUBSTANCE_BODY_CONTACT contact;
    contact.m_Body = body;
    contact.m_BoxMin = {-1.0f, -0.5f, -2.0f};
    contact.m_BoxMax = {1.0f, 0.5f, 2.0f};
    contact.m_Penetration = 0.4f;
    std::vector<SUBSTANCE_BODY_CONTACT> contacts;
    contacts.push_back(std::move(contact));
    Pool().Action()->SetContactsForTesting({}, std::move(contacts));
    Pool().StampContacts(nullptr, 1.0f / 60);
    Pool().Action()->ClearContacts();
    EXPECT_EQ(body->GetReferenceCount(), 1);

    const std::vector<uint32_t> map = Texels(State().mudMap);
    const TERRAIN_BLOCK& b = level->Block(0);
    EXPECT_EQ((At(map, b, 32.25f, 32.25f) >> 16) & 0xFF, EncodePressRed(-0.1f));
    EXPECT_EQ((At(map, b, 32.75f, 33.75f) >> 16) & 0xFF, EncodePressRed(-0.1f));
    EXPECT_EQ((At(map, b, 34.25f, 32.25f) >> 16) & 0xFF, kLevelRed);  // past 0.95 of its half width
    EXPECT_EQ(At(map, b, 32.25f, 32.25f) >> 24, 255u);

    // Leaving takes the phantom out of the world and the action.
    Pool().SetBlockInteractive(kKey, false);
    EXPECT_EQ(State().phantom, nullptr);
    EXPECT_TRUE(Pool().Action()->GetPhantoms().empty());
    level.reset();  // before the world goes
}

}  // namespace

