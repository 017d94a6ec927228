// The demo level's props: the model records of its file come in with the
// blocks around the start as models in the scene and bodies in the world,
// the street lamps light, and a truck driven into a crate or a fence is
// stopped by it, the fence's hit heard and spraying chips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "game/drive_camera.h"
#include "game/impact_handler.h"
#include "input/input_manager.h"
#include "physics/physics_model.h"
#include "render/camera.h"
#include "render/light.h"
#include "render/scene.h"
#include "terrain/partition.h"
#include "tests/game/level_game.h"
#include "tests/support/game_effects.h"

namespace {

using gravik::GLOBAL_MODEL_DATA;

std::set<uint8_t> g_Held;
bool KeyHeld(uint8_t key) { return g_Held.count(key) != 0; }
bool KeyPressed(uint8_t) { return false; }

class LevelProps : public qmtest::LevelGame {
protected:
    void SetUp() override {
        LevelGame::SetUp();
        StartGame(m_MediaTypes);
        gravik::GAME_INPUT_MANAGER::GetInstance()->SetKeySource({KeyHeld, KeyPressed});
        EnterLevel();
        ASSERT_NE(Driven(), nullptr);
    }
    void TearDown() override {
        g_Held.clear();
        LevelGame::TearDown();
    }
    std::vector<GLOBAL_MODEL_DATA*> Models(const std::string& alias) const {
        std::vector<GLOBAL_MODEL_DATA*> out;
        const gravik::TERRAIN_PARTITION& p = *Terrain()->partition;
        for (gravik::GLOBAL_OBJECT_BASE* o : p.objects)
            if (o->nType == gravik::GLOBAL_OBJECT_MODEL) {
                auto* m = static_cast<GLOBAL_MODEL_DATA*>(o);
                if (p.modelBrands[m->nModelBrand]->alias == alias) out.push_back(m);
            }
        return out;
    }
    static pm::Vec3 At(const pm::Matrix& m) { return {m._41, m._42, m._43}; }
    // The ground streams for what the camera sees, out to its far plane: a
    // model away from the trucks comes in once a camera looks its way.
    void LookAt(const GLOBAL_MODEL_DATA* m) {
        const pm::Vec3 at = At(m->tmStored);
        gravik::CAMERA camera;
        camera.LookAt(at + pm::Vec3(-25, 10, -25), at, {0, 1, 0});
        camera.SetPerspective(0.7853982f, 4.0f / 3.0f, 0.1f, 512.0f);
        const float none[2] = {1, 1}, noneMax[2] = {0, 0};
        Terrain()->Process(1.0f / 60, camera, none, noneMax);
    }
    float Distance(const GLOBAL_MODEL_DATA* m) const {
        const pm::Vec3 a = At(m->tmStored), b = Position(Driven());
        return std::hypot(a.x - b.x, a.z - b.z);
    }

    bool m_MediaTypes = false;
};

TEST_F(LevelProps, TheLevelsModelsStandInTheSceneAndTheWorldAroundTheStart) {
    const std::map<std::string, size_t> counts = {{"crate", 3}, {"tank", 1}, {"ramp", 2},
                                                  {"barn", 1},  {"fence", 7}, {"lamp_post", 2}};
    int near = 0;
    for (const auto& [alias, count] : counts) {
        const auto models = Models(alias);
        EXPECT_EQ(models.size(), count) << alias;
        for (const GLOBAL_MODEL_DATA* m : models) {
            // Everything within 50 m of the scout's start is streamed in and solid.
            if (Distance(m) > 50) continue;
            ++near;
            ASSERT_NE(m->model, nullptr) << alias << " at " << Distance(m) << " m";
            // Drawn while a drawn block holds it, solid while an interactive one does.
            EXPECT_EQ(m->model->m_Scene, m->visible > 0 ? Terrain()->scene : nullptr) << alias;
            EXPECT_EQ(m->model->GetWorld() != nullptr, m->interactive > 0) << alias;
            EXPECT_GT(m->interactive, 0) << alias << " at " << Distance(m) << " m";
            const pm::Vec3 body = m->model->GetRootBody()->GetPosition();
            EXPECT_NEAR(body.x, m->tmStored._41, 0.01f) << alias;
            EXPECT_NEAR(body.y, m->tmStored._42, 0.01f) << alias;
            EXPECT_NEAR(body.z, m->tmStored._43, 0.01f) << alias;
        }
    }
    EXPECT_GE(near, 1);
    // Those farther off come in, drawn, when the camera looks at them.
    for (const auto& [alias, count] : counts)
        for (const GLOBAL_MODEL_DATA* m : Models(alias)) {
            if (Distance(m) <= 50 || Distance(m) > 150) continue;
            LookAt(m);
            ASSERT_NE(m->model, nullptr) << alias << " at " << Distance(m) << " m";
            EXPECT_GT(m->visible, 0) << alias;
            EXPECT_EQ(m->model->m_Scene, Terrain()->scene) << alias;
        }
}

TEST_F(LevelProps, StreetLampsLightTheSceneFromTheirHeads) {
    const auto lamps = Models("lamp_post");
    ASSERT_EQ(lamps.size(), 2u);
    for (GLOBAL_MODEL_DATA* lamp : lamps) {
        LookAt(lamp);
        ASSERT_GT(lamp->loaded, 0) << "the lamp came in with the blocks in view";
        ASSERT_NE(lamp->model, nullptr);
        EXPECT_EQ(lamp->model->m_Scene, Terrain()->scene);
        const gravik::LIGHT* light = nullptr;
        for (const gravik::MODEL_ATTACHMENT* a : lamp->model->m_Attachments)
            if (const auto* l = dynamic_cast<const gravik::LIGHT*>(a)) light = l;
        ASSERT_NE(light, nullptr) << "a lamp without its light";
        EXPECT_EQ(light->m_bInScene, 1);
        // 5.6 m over the lamp's foot, at the end of its 1.2 m arm.
        const pm::Vec3 foot = At(lamp->tmStored);
        EXPECT_NEAR(light->m_vPos.y - foot.y, 5.6f, 0.01f);
        EXPECT_NEAR(std::hypot(light->m_vPos.x - foot.x, light->m_vPos.z - foot.z), 1.2f, 0.01f);
        EXPECT_GT(light->m_distAttenEnd, 20.0f);
        // Out of sight (every drawn block's reference dropped), out of the scene's lights.
        while (lamp->visible > 0) lamp->AddVisible(*Terrain()->partition, false);
        EXPECT_EQ(light->m_bInScene, 0);
    }
}

TEST_F(LevelProps, AScoutDrivenIntoACrateStopsAtIt) {
    Frames(int(gravik::DRIVE_LOGIC::kStartLockSeconds * 60) + 10);
    const auto crates = Models("crate");
    ASSERT_FALSE(crates.empty());
    const GLOBAL_MODEL_DATA* crate = crates[0];
    ASSERT_NE(crate->model, nullptr);
    const pm::Vec3 c = At(crate->tmStored);
    // 14 m before the crate along the road's way (+x, a little towards +z), facing it.
    const pm::Vec3 heading = pm::Vec3Normalize(pm::Vec3(1, 0, 0.7f));
    pm::Matrix at = pm::MatrixIdentity();
    at._11 = heading.x;
    at._13 = heading.z;
    at._31 = -heading.z;
    at._33 = heading.x;
    at._41 = c.x - heading.x * 14;
    at._42 = c.y + 1.2f;
    at._43 = c.z - heading.z * 14;
    Driven()->MoveTo(at);
    Frames(30);
    const auto along = [&] { return pm::Vec3Dot(Position(Driven()) - c, heading); };
    const float start = along();
    g_Held = {gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_ACCELERATE].first};
    Frames(8 * 60);
    const float end = along();
    // It drove up to the crate: the scout is 4.4 m long, the crate 2 m across
    // (turned, up to 1.4 m from its middle to a corner).
    EXPECT_GT(end - start, 8.0f) << "from " << start << " to " << end;
    EXPECT_LT(end, -(1.0f + 2.2f) + 0.25f) << "the scout went into the crate";
    EXPECT_GT(end, -(1.42f + 2.2f) - 0.6f) << "the scout stopped short of the crate";
}

// The game as it starts with a device: the impact types read before the
// trucks, so the scout's chassis reports its hits. The particle classes need
// a graphics device for their textures; stand-ins living a second take their place.
class FenceHit : public LevelProps {
protected:
    FenceHit() { m_MediaTypes = true; }
    void SetUp() override {
        LevelProps::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // A hit's strength is remembered and fades in the framework's time.
        gravik::QUAGMOR_IMPACT_HANDLER::GetInstance()->m_Clock = &LevelGame::FrameworkTime;
        for (const char* name : {"impact_sparks", "metal_chips", "wood_chips"}) {
            auto c = std::make_unique<gravik::PARTICLE_CLASS>(name, nullptr);
            c->m_LifeTime = {1.0f, 0.0f};
            gravik::PARTICLE_SYSTEM::GetInstance()->m_Classes.push_back(std::move(c));
        }
    }
};

TEST_F(FenceHit, AScoutDrivenIntoAFenceStopsAtItWithABlowAndASprayOfChips) {
    gravik::QUAGMOR_IMPACT_HANDLER* impacts = gravik::QUAGMOR_IMPACT_HANDLER::GetInstance();
    ASSERT_GE(impacts->m_Types.size(), 1u);
    ASSERT_EQ(impacts->m_Types[0].m_Name, "Metal");
    const auto hitsPlaying = [&] {
        int n = 0;
        for (gravik::SOUNDSET* set : impacts->m_Types[0].m_SoundSets) n += set->IsPlaying("Hits", true) ? 1 : 0;
        return n;
    };
    // Past the intro the scout, put down at the level's start, settles onto
    // its wheels: its chassis never meets the ground, no blow is heard.
    int startBlows = 0;
    for (int f = 0; f < int(gravik::DRIVE_LOGIC::kStartLockSeconds * 60) + 10; ++f) {
        Frame();
        startBlows = std::max(startBlows, hitsPlaying());
    }
    EXPECT_EQ(startBlows, 0) << "a blow as the level started";
    const auto fences = Models("fence");
    ASSERT_FALSE(fences.empty());
    const GLOBAL_MODEL_DATA* fence = fences[fences.size() / 2];
    const pm::Vec3 c = At(fence->tmStored);
    // Square to the fence, from the road's side (the fence stands 14 m off its -z side).
    pm::Vec3 n = pm::Vec3Normalize(pm::Vec3(fence->tmStored._31, 0, fence->tmStored._33));
    if (n.z < 0) n = -n;
    pm::Matrix at = pm::MatrixIdentity();
    at._11 = n.x;
    at._13 = n.z;
    at._31 = -n.z;
    at._33 = n.x;
    const pm::Vec3 from = c - n * 12.0f;
    at._41 = from.x;
    at._42 = gravik::GetTerrainHeight(from, Terrain()->qmg.blocks) + 1.0f;
    at._43 = from.z;
    Driven()->MoveTo(at);
    Frames(60);
    ASSERT_NE(fence->model, nullptr) << "the fence came in with the scout beside it";
    ASSERT_GT(fence->interactive, 0);

    pk::RigidBody* chassis = Driven()->GetRootBody();
    const auto along = [&] { return pm::Vec3Dot(Position(Driven()) - c, n); };
    const auto speed = [&] { return pm::Vec3Dot(chassis->GetLinearVelocity(), n); };
    // The device plays in real time while the frames here run faster: the
    // blows of the scout's landings die away before it sets off.
    const auto quiet = [&] { return hitsPlaying() == 0; };
    for (int i = 0; i < 100 && !quiet(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(quiet());
    const float start = along();
    g_Held = {gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_ACCELERATE].first};
    // Each blow as it starts: where it is heard from and how fast the scout came.
    struct Blow {
        float at, speed;
        uint32_t sparks = 0, chips = 0;  // the most alive in the second after it
        int frame;
    };
    std::vector<Blow> blows;
    bool was[2] = {false, false};
    float fastest = 0, nearest = start;
    for (int f = 0; f < 8 * 60; ++f) {
        const float before = speed();
        Frame();
        fastest = std::max(fastest, speed());
        nearest = std::max(nearest, along());
        for (int i = 0; i < 2; ++i) {
            gravik::SOUNDSET* set = impacts->m_Types[0].m_SoundSets[i];
            const bool playing = set->IsPlaying("Hits", true);
            if (playing && !was[i]) {
                pm::Matrix m;
                set->GetEmitter()->GetTransform(&m);
                blows.push_back({pm::Vec3Dot(pm::Vec3(m._41, m._42, m._43) - c, n), before, 0, 0, f});
            }
            was[i] = playing;
        }
        for (Blow& b : blows)
            if (f - b.frame < 60) {
                b.sparks = std::max(b.sparks, qmtest::LiveParticles("impact_sparks"));
                b.chips = std::max(b.chips, qmtest::LiveParticles("metal_chips"));
            }
    }
    // Stopped at the fence with the pedal still down, on the road's side of it.
    float resting = 0;
    for (int f = 0; f < 60; ++f) {
        Frame();
        resting = std::max(resting, std::fabs(speed()));
        nearest = std::max(nearest, along());
    }
    EXPECT_GT(fastest * 3.6f, 12.0f) << "it got going: " << fastest * 3.6f << " km/h";
    EXPECT_LT(resting * 3.6f, 1.0f) << "still moving at " << resting * 3.6f << " km/h";
    // Its front 2.2 m ahead of its middle, at the fence's face 0.12 m before the fence's line.
    EXPECT_LT(nearest, -2.0f) << "the scout's middle came to " << nearest << " m of the fence";
    EXPECT_GT(nearest, -2.6f) << "it stopped short of the fence";
    // The hit at the fence's face is heard from there and sprays four sparks
    // and a chip per m/s of it.
    const auto hit = std::find_if(blows.begin(), blows.end(), [](const Blow& b) { return std::fabs(b.at + 0.1f) < 0.5f; });
    ASSERT_NE(hit, blows.end()) << blows.size() << " blows, none from the fence";
    EXPECT_GT(hit->speed * 3.6f, 10.0f) << "it met the fence at " << hit->speed * 3.6f << " km/h";
    EXPECT_NEAR(double(hit->sparks), 4 * hit->speed, 2.5);
    EXPECT_NEAR(double(hit->chips), hit->speed, 1.5);
}

}  // namespace
