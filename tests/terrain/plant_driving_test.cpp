// The scout driven on the demo level in the real physics world, with the
// terrain's own frame processing: through a bush with its side and head-on
// (the bush becomes an actor, is pushed down, springs back up and returns to
// its place once the truck has gone), into a small birch (it snaps off), and across the
// meadow (the tufts in the wheels' ruts go, those beside the tracks stay; only
// the grass inside the truck's deflector box lies down).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/xml_file.h"
#include "game/collision_layers.h"
#include "game/debris_handler.h"
#include "game/impact_handler.h"
#include "physics/physics_world.h"
#include "render/camera.h"
#include "terrain/grass.h"
#include "terrain/level_objects.h"
#include "terrain/plant_actors.h"
#include "terrain/plant_mesh.h"
#include "terrain/plants.h"
#include "terrain/terrain.h"
#include "terrain/terrain_physics.h"
#include "game/user_settings.h"
#include "render/particles.h"
#include "render/render_queue.h"
#include "tests/support/demo_level_gl.h"
#include "tests/support/game_effects.h"
#include "tests/support/gl_suite.h"
#include "tests/support/lit_scene.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/truck_frame.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"
#include "vehicles/vehicle_wheel.h"

using namespace gravik;

namespace {

constexpr float kStep = 1.0f / 60.0f;
// The scout is 1.9 m wide: its side passes 0.35 m from the foot of a bush
// this far from its middle line, well inside the bush's crown.
constexpr float kBrushingAside = 1.3f;

// A straight drive: from start along the unit direction for length metres.
struct LINE {
    pm::Vec2 start, dir;
    float length;
    pm::Vec2 At(float s) const { return start + dir * s; }
};

class ScoutThroughPlants : public qmtest::DemoLevelOnGl {
public:
    enum PICK { FIRST, SMALLEST, LARGEST };  // which plant of a brand a drive goes for

protected:
    void SetUp() override {
        DropGrassRemovals();
        physics = new PHYSICS_WORLD();
        SetupCollisionLayers(physics->GetFilter());
        qmtest::LightForDrawingTests(scene, ambient, sun);
        qmtest::LogCapture quiet;
        OpenDemoLevel(viewSize, viewSize);
    }
    void TearDown() override {
        if (truck) truck->Release();
        truck = nullptr;
        TRUCK_TEMPLATE::ReleaseTemplates();
        terrain.reset();  // its actors and activators leave the world first
        DropGrassRemovals();
        DemoLevelOnGl::TearDown();
        delete physics;
    }
    static void DropGrassRemovals() {
        std::vector<GRASS_REMOVAL_REQUEST> left;
        TakeGrassRemovals(left);
    }

    float Ground(float x, float z) {
        float h = 0, n[3];
        const float at[3] = {x, 0, z};
        GetTerrainHeightAndNormal(at, terrain->qmg.blocks, h, n);
        return h;
    }
    static pm::Vec3 Foot(const TERRAIN_PLANT* p) {
        return {p->staticInstance.position[0], p->staticInstance.position[1], p->staticInstance.position[2]};
    }
    std::vector<TERRAIN_PLANT*> Plants() {
        std::vector<TERRAIN_PLANT*> out;
        for (TERRAIN_PLANTS_CHUNK& chunk : terrain->qmg.plantChunks)
            for (uint32_t i = 0; i < chunk.numInstances; ++i) out.push_back(&chunk.pInstances[i]);
        return out;
    }
    // The blue of the ground's sample (its softness, 255 the softest), or
    // -1 where there is mud or an overlay.
    int GroundKind(float x, float z) {
        const float at[2] = {x, z};
        const LOCKED_BLOCK lock = terrain->qmg.blocks.LockBlockAt(at);
        const TERRAIN_BLOCK* b = lock.Block();
        int kind = -1;
        if (b) {
            const float step = b->Size() / 24.0f;
            const int c = std::clamp(int(std::lround((x - b->MinX()) / step)), 0, 24);
            const int r = std::clamp(int(std::lround((z - b->MinZ()) / step)), 0, 24);
            const uint8_t* t = b->blockMap.data() + CHUNK_TEXTURE::TexelOffset(c, r, 25);
            if (t[3] == 0 && b->nOverlay == NO_OVERLAY) kind = t[0];
        }
        terrain->qmg.blocks.UnlockBlock(lock);
        return kind;
    }
    // Gentle ground along the line and 2.5 m either side (firm too when
    // asked), and no plant but the one wanted within 4 m of it.
    bool Clear(const LINE& line, const TERRAIN_PLANT* wanted, bool firm = false) {
        const pm::Vec2 side(-line.dir.y, line.dir.x);
        float last = Ground(line.start.x, line.start.y);
        for (float s = 1; s <= line.length; s += 1) {
            const pm::Vec2 p = line.At(s), l = p + side * 2.5f, r = p - side * 2.5f;
            const float h = Ground(p.x, p.y);
            if (std::fabs(h - last) > (firm ? 0.06f : 0.3f) || std::fabs(Ground(l.x, l.y) - Ground(r.x, r.y)) > 0.8f) return false;
            if (firm)
                for (const pm::Vec2& q : {p, l, r})
                    if (const int kind = GroundKind(q.x, q.y); kind < 0 || kind > 51) return false;
            last = h;
        }
        // Nor a placed model (crates, ramps, the barn and its fence) within 8 m.
        for (const GLOBAL_OBJECT_BASE* o : terrain->partition->objects)
            if (const auto* model = dynamic_cast<const GLOBAL_MODEL_DATA*>(o)) {
                const pm::Vec2 at(model->tmStored._41, model->tmStored._43);
                const float along = std::clamp(pm::Vec2Dot(at - line.start, line.dir), 0.0f, line.length);
                if (pm::Vec2Length(at - line.At(along)) < 8) return false;
            }
        for (const TERRAIN_PLANT* p : Plants()) {
            if (p == wanted) continue;
            const pm::Vec2 at(p->staticInstance.position[0], p->staticInstance.position[2]);
            const float along = std::clamp(pm::Vec2Dot(at - line.start, line.dir), 0.0f, line.length);
            if (pm::Vec2Length(at - line.At(along)) < 4) return false;
        }
        return true;
    }
    // A run-up of runUp metres on firm, level ground to the plant of the
    // brand, passing aside metres from its foot, and on past it for beyond
    // metres; the first such plant found, or the smallest or largest.
    TERRAIN_PLANT* FindApproach(const char* alias, float runUp, float beyond, float aside, PICK pick, LINE* out) {
        const int brand = terrain->qmg.FindPlantBrand(alias);
        TERRAIN_PLANT* best = nullptr;
        for (TERRAIN_PLANT* p : Plants()) {
            if (p->brand != brand) continue;
            if (best && (pick == FIRST || (pick == SMALLEST && p->staticInstance.scale[0] >= best->staticInstance.scale[0]) ||
                         (pick == LARGEST && p->staticInstance.scale[0] <= best->staticInstance.scale[0])))
                continue;
            const pm::Vec2 foot(p->staticInstance.position[0], p->staticInstance.position[2]);
            for (int k = 0; k < 16; ++k) {
                const float a = float(k) * 3.14159265f / 8;
                const pm::Vec2 dir(std::cos(a), std::sin(a));
                const LINE line{foot - dir * runUp + pm::Vec2(-dir.y, dir.x) * aside, dir, runUp + beyond};
                if (!Clear(line, p, true)) continue;
                best = p;
                *out = line;
                break;
            }
        }
        return best;
    }

    void BuildScout(const LINE& line, bool onHandbrake = false) {
        TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        {
            qmtest::LogCapture quiet;
            truck = CreateTruck(nullptr, setup);
        }
        ASSERT_NE(truck, nullptr);
        ASSERT_EQ(truck->m_Wheels.size(), 4u);
        const pm::Vec2 at = line.At(2);
        truck->MoveTo(qmtest::FacingPose(at, Ground(at.x, at.y) + 0.6f, line.dir));
        truck->AddToWorld(physics->GetWorld());
        // Settling on its wheels on the handbrake, or on the brake pedal,
        // which at a standstill soon engages reverse.
        truck->m_Handbrake = onHandbrake;
        truck->m_Pedal = onHandbrake ? 0.0f : 1.0f;
        for (int i = 0; i < 60; ++i) Frame();
        truck->m_Handbrake = false;
    }
    pm::Vec3 Position() const {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        return {m._41, m._42, m._43};
    }
    // One frame as the game runs it: the step, the truck's processing, the
    // terrain's frame (grass removal, streaming round a camera behind the
    // truck with the trucks' rectangle 40 m about it, the plants' actors and
    // collections, the deflectors) and the scene's models.
    void Frame() {
        physics->Step(kStep);
        qmtest::ProcessTruckFrame(truck, kStep);

        const pm::Vec3 p = Position();
        const pm::Vec3 target = watch ? *watch : p;
        camera.LookAt(target + pm::Vec3(0, 6, 0) - pm::Vec3(lineDir.x, 0, lineDir.y) * 10, target, {0, 1, 0});
        camera.SetPerspective(1.0f, 1.0f, 0.5f, terrain->farDistance);
        const float lo[2] = {p.x - 40, p.z - 40}, hi[2] = {p.x + 40, p.z + 40};
        terrain->Process(kStep, camera, lo, hi);
        scene.Process(kStep);
        PhysicsEventScripts();
    }
    // After the frame's physics and terrain, the game hands the step's
    // impacts, breaks and debris to its scripts; none here.
    virtual void PhysicsEventScripts() {}
    // Along the line at cruise speed (m/s) until s metres along it, or until
    // frames run out; each frame's wheel places are kept.
    void Drive(const LINE& line, float cruise, float until, int frames) {
        lineDir = line.dir;
        const pm::Vec2 side(-line.dir.y, line.dir.x);
        for (int f = 0; f < frames; ++f) {
            pm::Matrix m;
            truck->GetWorldMatrix(&m, true);
            const pm::Vec2 at(m._41, m._43);
            if (pm::Vec2Dot(at - line.start, line.dir) > until) break;
            const float speed = pm::Vec3Dot(truck->GetRootBody()->GetLinearVelocity(), {m._11, m._12, m._13});
            truck->m_Pedal = std::clamp((speed - cruise) * 0.8f, -0.8f, 1.0f);
            // Back onto the line against the drift and the heading's sideways part.
            const float off = pm::Vec2Dot(at - line.start, side), heading = m._11 * side.x + m._13 * side.y;
            truck->m_SteeringInput = std::clamp(-off * 0.5f - heading * 2.0f, -1.0f, 1.0f);
            Frame();
            for (VEHICLE_WHEEL* w : truck->m_Wheels) {
                const pm::Vec3 c = w->m_Body->GetPosition();
                wheelPath.push_back({c.x, c.z});
            }
            if (onFrame) onFrame();
        }
    }
    // The truck brakes to a stop where it is and stands on the handbrake:
    // the brake held at a standstill would engage reverse.
    void Stop() {
        truck->m_SteeringInput = 0;
        truck->m_Pedal = 1;
        for (int i = 0; i < 120; ++i) {
            if (pm::Vec3Length(truck->GetRootBody()->GetLinearVelocity()) < 0.3f) {
                truck->m_Pedal = 0;
                truck->m_Handbrake = true;
            }
            Frame();
        }
    }
    // How far the actor's stem leans from upright, in degrees.
    static float Lean(const TERRAIN_ACTOR_MODEL* actor) {
        pk::RigidBody* stem = actor->m_Bodies.back();
        const pm::Vec3 up = pm::Vec3TransformNormal({0, 1, 0}, stem->GetTransform().ToMatrix());
        return std::acos(std::clamp(up.y, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
    }
    PLANT_ACTOR_TABLE& Table(const TERRAIN_PLANT* p) { return *terrain->qmg.plantBrands[p->brand]->actorTable; }

    // A drive through a bush: where the truck's middle was (metres along the
    // line) when the bush turned into an actor and when it returned to its
    // plant, the bush's lean while an actor, the truck's speed 5 m before the
    // foot, its slowest from its front's reaching the crown until its middle
    // was 5 m past the foot, and how far it had come when the drive ended.
    struct BUSH_PASS {
        float turnedAt = -1, returnedAt = -1, leanMost = 0, leanLast = 180;
        float arrival = 0, slowest = 1e9f, passed = 0;
    };
    // The scout along the line at cruise speed (m/s) through the bush runUp
    // metres along it and on to the line's end, braked to a stop there and
    // left until the bush returns to its plant.
    BUSH_PASS PassBush(TERRAIN_PLANT* bush, const LINE& line, float runUp, float cruise) {
        BUSH_PASS pass;
        BuildScout(line);
        if (!truck) return pass;
        PLANT_ACTOR_TABLE& table = Table(bush);
        EXPECT_LT(bush->actorIndex, table.entries.size());
        if (bush->actorIndex >= table.entries.size()) return pass;
        EXPECT_NE(table.entries[bush->actorIndex].activator, nullptr);
        EXPECT_EQ(bush->detailLevel, 2);
        auto along = [&] { return pm::Vec2Dot(pm::Vec2(Position().x, Position().z) - line.start, line.dir); };
        bool reached = false;
        onFrame = [&] {
            const float s = along();
            pm::Matrix m;
            truck->GetWorldMatrix(&m, true);
            const float speed = pm::Vec3Dot(truck->GetRootBody()->GetLinearVelocity(), {m._11, m._12, m._13});
            reached = reached || s > runUp - 5;
            if (!reached) pass.arrival = speed;
            if (reached && s < runUp + 5 && s > runUp - 4) pass.slowest = std::min(pass.slowest, speed);
            if (const TERRAIN_ACTOR_MODEL* a = table.GetActor(bush)) {
                pass.leanMost = std::max(pass.leanMost, Lean(a));
                pass.leanLast = Lean(a);
                if (pass.turnedAt < 0) pass.turnedAt = s;
            } else if (pass.turnedAt >= 0 && pass.returnedAt < 0) {
                pass.returnedAt = s;
            }
        };
        Drive(line, cruise, line.length, 60 * 20);
        pass.passed = along();
        truck->m_SteeringInput = 0;
        truck->m_Pedal = 1;  // braked to a stop, and left there until the bush is a plant again
        for (int i = 0; i < 60 * 22 && (i < 120 || table.HasLiveActor(bush)); ++i) {
            Frame();
            onFrame();
        }
        onFrame = nullptr;
        return pass;
    }
    // The bush of the pass turned into an actor as the truck reached it, was
    // pushed well over, stood up again once the truck had gone and is a plant
    // again at its old place, upright, watched and in its collection.
    void ExpectSprungBack(TERRAIN_PLANT* bush, const TERRAIN_PLANT_STATIC_INSTANCE& before, const BUSH_PASS& pass,
                          float runUp) {
        PLANT_ACTOR_TABLE& table = Table(bush);
        ASSERT_GE(pass.turnedAt, 0) << "the bush never became an actor";
        // The activator is the bush's box grown by a metre; the scout's front is 2.3 m ahead of its middle.
        EXPECT_GT(pass.turnedAt, runUp - 8.0f);
        EXPECT_LT(pass.turnedAt, runUp - 2.3f);
        EXPECT_GT(pass.leanMost, 30.0f) << "pushed over by the truck";
        EXPECT_LT(pass.leanLast, 5.0f) << "sprung back up";
        ASSERT_FALSE(table.HasLiveActor(bush)) << "an actor at rest with the truck gone returns to its plant";
        EXPECT_GT(pass.returnedAt, runUp + 2.3f) << "not before the truck had passed";
        EXPECT_NE(table.entries[bush->actorIndex].activator, nullptr) << "watched again";
        // Looked at again: its block is drawn, and the plant with it.
        watch = Foot(bush);
        Frame();
        EXPECT_EQ(bush->detailLevel, 2);
        ASSERT_LT(bush->slot, PLANT_LOD_CAPACITY[2]);
        EXPECT_EQ(terrain->qmg.plantBrands[bush->brand]->collections[2]->instances[bush->slot], bush);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(bush->staticInstance.position[c], before.position[c], 0.03f) << c;
        // Upright as it stood: its up axis within 5 degrees of the old one.
        const pm::Vec3 upBefore = pm::Vec3TransformNormal({0, 1, 0}, PlantInstanceToMatrix(before));
        const pm::Vec3 upAfter = pm::Vec3TransformNormal({0, 1, 0}, PlantInstanceToMatrix(bush->staticInstance));
        EXPECT_GT(pm::Vec3Dot(pm::Vec3Normalize(upBefore), pm::Vec3Normalize(upAfter)), std::cos(5 * 3.14159265f / 180));
    }

    uint32_t viewSize = 16;
    AMBIENT_LIGHT ambient;
    DIRECTIONAL_LIGHT sun;
    PHYSICS_WORLD* physics = nullptr;
    TRUCK* truck = nullptr;
    CAMERA camera;
    pm::Vec2 lineDir{1, 0};
    std::optional<pm::Vec3> watch;  // what the camera looks at when not the truck
    std::vector<pm::Vec2> wheelPath;
    std::function<void()> onFrame;
};

// The scout at 12 km/h through a bush with its left side, its middle
// passing 1.3 m from the bush's foot, and 16 m on: the bush turns into an
// actor as the truck reaches it, is pushed well over, and once the truck has
// stopped clear of it stands up again, rests and becomes a plant at its old
// place in its collection.
TEST_F(ScoutThroughPlants, ABushBendsUnderTheScoutAndSpringsBackToItsPlace) {
    LINE line{};
    TERRAIN_PLANT* bush = FindApproach("bush", 20, 16, kBrushingAside, FIRST, &line);
    ASSERT_NE(bush, nullptr) << "no bush with a clear approach";
    const TERRAIN_PLANT_STATIC_INSTANCE before = bush->staticInstance;
    const BUSH_PASS pass = PassBush(bush, line, 20, 12 / 3.6f);
    EXPECT_GT(pass.passed, 20 + 12.0f) << "the scout drove through";
    ExpectSprungBack(bush, before, pass, 20);
}

// The scout at 15 km/h head-on into a bush, its middle over the bush's foot,
// and 16 m on: the bush bends down under the truck, which drives through
// without losing more than half its speed, and springs back up behind it.
class ScoutThroughABushHeadOn : public ScoutThroughPlants, public testing::WithParamInterface<ScoutThroughPlants::PICK> {};

TEST_P(ScoutThroughABushHeadOn, PushesThroughAndTheBushSpringsBack) {
    LINE line{};
    TERRAIN_PLANT* bush = FindApproach("bush", 20, 16, 0, GetParam(), &line);
    ASSERT_NE(bush, nullptr) << "no bush with a clear approach";
    const TERRAIN_PLANT_STATIC_INSTANCE before = bush->staticInstance;
    const BUSH_PASS pass = PassBush(bush, line, 20, 15 / 3.6f);
    EXPECT_GT(pass.arrival, 13 / 3.6f);
    EXPECT_GT(pass.passed, 20 + 5.0f) << "the scout drove through";
    EXPECT_GT(pass.slowest, pass.arrival * 0.5f) << "slowed by the bush from " << pass.arrival * 3.6f << " km/h";
    ExpectSprungBack(bush, before, pass, 20);
}

// The smallest and the largest bush with a clear run-up (0.9 and 1.45 times the brand's size).
INSTANTIATE_TEST_SUITE_P(SmallestAndLargest, ScoutThroughABushHeadOn,
                         testing::Values(ScoutThroughPlants::SMALLEST, ScoutThroughPlants::LARGEST),
                         [](const testing::TestParamInfo<ScoutThroughPlants::PICK>& info) {
                             return info.param == ScoutThroughPlants::SMALLEST ? "SmallestBush" : "LargestBush";
                         });

// The scout at 20 km/h into the smallest birch with a clear run-up: the
// trunk snaps at its foot and falls; its bodies report the break.
TEST_F(ScoutThroughPlants, ASmallBirchBreaksWhenTheScoutRunsIntoIt) {
    LINE line{};
    TERRAIN_PLANT* birch = FindApproach("birch", 24, 8, 0, SMALLEST, &line);
    ASSERT_NE(birch, nullptr) << "no birch with a clear approach";
    ASSERT_NO_FATAL_FAILURE(BuildScout(line));
    PLANT_ACTOR_TABLE& table = Table(birch);
    TERRAIN_ACTOR_MODEL* actor = nullptr;
    onFrame = [&] {
        if (!actor) actor = table.GetActor(birch);
    };
    Drive(line, 20 / 3.6f, line.length, 60 * 8);
    onFrame = nullptr;
    for (int i = 0; i < 60 * 2; ++i) Frame();
    ASSERT_NE(actor, nullptr) << "the birch never became an actor";
    ASSERT_EQ(table.GetActor(birch), actor) << "a broken birch stays an actor";
    EXPECT_TRUE(actor->broken);
    EXPECT_TRUE(IsBrokenPlantActorBody(actor->m_Bodies.back()));
    EXPECT_FALSE(IsBrokenPlantActorBody(truck->GetRootBody()));
    EXPECT_GT(Lean(actor), 45.0f) << "the trunk fell";
}

// The game's impact, break and debris handlers on the media tables, with
// its own scripts and their particle system: the leaves a player sees
// burst and fall from the plants the scout runs into.
class ScoutThroughPlantsWithEvents : public ScoutThroughPlants {
protected:
    // The framework's time as the game's loop keeps it, frame by frame.
    static double Clock() { return frameTime; }
    static inline double frameTime = 0;  ///< (s)

    // The leaves one script pass asked for, and where.
    struct BURST {
        std::vector<pm::Vec3> leaves;
        std::vector<BREAK_EVENT> breaks;      // what the break pass was handed
        std::vector<pk::RigidBody*> bodies;   // what the debris pass was handed
        const TERRAIN_PLANT* plant = nullptr;  // whose actor the first break or body was
        int frame = 0;
    };
    // The plant whose actor the body belongs to, or none.
    const TERRAIN_PLANT* PlantOf(const pk::RigidBody* body) const {
        if (!body || !body->HasProperty(PROPERTY_PLANT_ACTOR)) return nullptr;
        const auto* model = reinterpret_cast<const TERRAIN_ACTOR_MODEL*>(body->GetProperty(PROPERTY_PLANT_ACTOR));
        for (const auto& brand : terrain->qmg.plantBrands)
            if (brand->actorTable)
                for (const PLANT_ACTOR_ENTRY& e : brand->actorTable->entries)
                    if (e.actor == model) return e.plant;
        return nullptr;
    }
    void SetUp() override {
        ScoutThroughPlants::SetUp();
        impacts = new QUAGMOR_IMPACT_HANDLER();
        debris = new QUAGMOR_DEBRIS_HANDLER();
        breaks = new QUAGMOR_BREAK_HANDLER();
        media.reset(LoadXmlWithTemplates("media.xml", true));
        ASSERT_NE(media, nullptr);
        impacts->LoadImpactTypes(media->child("MediaData"));
        debris->LoadDebrisTypes(media->child("MediaData"));
        impacts->m_Clock = debris->m_Queue.m_Clock = &Clock;
        scripts = effects.Open();
        ASSERT_NE(scripts, nullptr);
    }
    void TearDown() override {
        qmtest::GameEffects::Close(truck);
        ScoutThroughPlants::TearDown();
        delete breaks;
        delete debris;
        delete impacts;
    }
    // The leaves' emitter's requests so far.
    static std::vector<pm::Vec3> Leaves() {
        std::vector<pm::Vec3> out;
        for (const PARTICLE_EMITTER* e : PARTICLE_SYSTEM::GetInstance()->m_Emitters)
            if (e->m_Class && e->m_Class->m_Name == "leaves")
                for (const PARTICLE_SPAWN_REQUEST& r : e->m_Requests) out.push_back(r.position);
        return out;
    }
    static std::vector<pm::Vec3> After(const std::vector<pm::Vec3>& before, const std::vector<pm::Vec3>& now) {
        return {now.begin() + std::ptrdiff_t(std::min(before.size(), now.size())), now.end()};
    }
    // As the game logic runs them: impacts, then breaks, then debris with
    // the ground and the driven truck; each pass's leaves kept apart.
    void PhysicsEventScripts() override {
        frameTime += kStep;
        ++frames;
        for (const IMPACT_TYPE& type : impacts->m_Types)
            if (type.m_Name == "Plants") plantHits += int(type.m_Events.size());
        impacts->ProcessScripts(scripts);
        std::vector<pm::Vec3> before = Leaves();
        BURST burst;
        burst.frame = frames;
        burst.breaks = breaks->m_Events;
        if (!burst.breaks.empty()) burst.plant = PlantOf(burst.breaks[0].m_BodyB);
        breaks->ProcessScripts(scripts);
        burst.leaves = After(before, Leaves());
        if (!burst.breaks.empty()) breakBursts.push_back(burst);

        before = Leaves();
        BURST shed;
        shed.frame = frames;
        for (const DEBRIS_TYPE& type : debris->m_Queue.m_Types)
            shed.bodies.insert(shed.bodies.end(), type.queuedBodies.begin(), type.queuedBodies.end());
        if (!shed.bodies.empty()) shed.plant = PlantOf(shed.bodies[0]);
        TRUCK_ADDON_MODEL* chassis = truck->GetChassis();
        debris->ProcessScripts(&terrain->qmg.blocks, scripts, chassis, truck->GetRootBody()->GetLinearVelocity());
        shed.leaves = After(before, Leaves());
        if (!shed.bodies.empty()) debrisBursts.push_back(shed);
        PARTICLE_SYSTEM::GetInstance()->Process(kStep);
    }

    QUAGMOR_IMPACT_HANDLER* impacts = nullptr;
    QUAGMOR_DEBRIS_HANDLER* debris = nullptr;
    QUAGMOR_BREAK_HANDLER* breaks = nullptr;
    std::unique_ptr<pugi::xml_document> media;
    qmtest::GameEffects effects;
    LUA_VM* scripts = nullptr;
    std::vector<BURST> breakBursts, debrisBursts;
    int frames = 0, plantHits = 0;
};

// The scout at 20 km/h into the smallest birch: its trunk snaps at the foot,
// the break script bursts leaves from where it broke (more for a harder
// break), the falling crown sheds leaves, and the trunk, joined again a
// little above the break, falls about its foot instead of being thrown off it.
TEST_F(ScoutThroughPlantsWithEvents, ASmallBirchSnapsWithABurstOfLeavesAndFallsAboutItsFoot) {
    LINE line{};
    TERRAIN_PLANT* birch = FindApproach("birch", 24, 8, 0, SMALLEST, &line);
    ASSERT_NE(birch, nullptr) << "no birch with a clear approach";
    const pm::Vec3 foot = Foot(birch);
    ASSERT_NO_FATAL_FAILURE(BuildScout(line));
    PLANT_ACTOR_TABLE& table = Table(birch);
    TERRAIN_ACTOR_MODEL* actor = nullptr;
    onFrame = [&] {
        if (!actor) actor = table.GetActor(birch);
    };
    Drive(line, 20 / 3.6f, line.length, 60 * 8);
    onFrame = nullptr;
    for (int i = 0; i < 60 * 2; ++i) Frame();
    ASSERT_NE(actor, nullptr) << "the birch never became an actor";
    ASSERT_EQ(table.GetActor(birch), actor);
    EXPECT_TRUE(actor->broken);

    // Its one joint broke once (a birch it brushed on the way may break too).
    std::vector<const BURST*> own;
    for (const BURST& b : breakBursts)
        if (b.plant == birch) own.push_back(&b);
    ASSERT_EQ(own.size(), 1u);
    const BURST& burst = *own[0];
    ASSERT_EQ(burst.breaks.size(), 1u);
    const BREAK_EVENT& event = burst.breaks[0];
    EXPECT_LT(pm::Vec3Length(event.m_Pivot - foot), 0.5f) << "it broke at its foot";
    // Six leaves and one more per 20 N s of the break, thirty at most, each
    // within 0.4 m of the break in every direction.
    EXPECT_GT(event.m_Impulse, 0);
    const size_t expected = std::min<size_t>(30, 6 + size_t(std::floor(event.m_Impulse * 0.05f)));
    EXPECT_EQ(burst.leaves.size(), expected) << "impulse " << event.m_Impulse;
    for (const pm::Vec3& leaf : burst.leaves)
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::fabs((&leaf.x)[c] - (&event.m_Pivot.x)[c]), 0.4f + 1e-4f);

    // Its crown, swept down faster than 2.5 m/s, shed leaves as it fell.
    EXPECT_TRUE(std::any_of(debrisBursts.begin(), debrisBursts.end(), [&](const BURST& b) {
        return b.plant == birch && !b.leaves.empty();
    })) << "the falling crown shed no leaves";

    // Fallen, but held at the foot: the trunk's base is where it broke.
    EXPECT_GT(Lean(actor), 45.0f) << "the trunk fell";
    const pm::Vec3 base = actor->m_Bodies.back()->GetPosition();
    EXPECT_LT(pm::Vec2Length(pm::Vec2(base.x - foot.x, base.z - foot.z)), 0.5f) << "the trunk left its foot";
}

// The scout at 12 km/h through a bush with its side: the bush's crown
// rustles against the truck and, whipped about faster than 1.5 m/s, sheds
// leaves over its box, at most once a second.
TEST_F(ScoutThroughPlantsWithEvents, ABushHitByTheScoutShedsLeavesOverItsCrown) {
    LINE line{};
    TERRAIN_PLANT* bush = FindApproach("bush", 20, 16, kBrushingAside, FIRST, &line);
    ASSERT_NE(bush, nullptr) << "no bush with a clear approach";
    const pm::Vec3 foot = Foot(bush);
    const BUSH_PASS pass = PassBush(bush, line, 20, 12 / 3.6f);
    ASSERT_GE(pass.turnedAt, 0) << "the bush never became an actor";
    EXPECT_GT(plantHits, 0) << "the bush's hits reach its impact script";

    ASSERT_FALSE(debrisBursts.empty()) << "the bush threw no debris";
    EXPECT_TRUE(breakBursts.empty()) << "a bush bends, it does not break";
    for (size_t i = 0; i < debrisBursts.size(); ++i) {
        const BURST& shed = debrisBursts[i];
        ASSERT_EQ(shed.bodies.size(), 1u) << "only the bush's crown sheds";
        EXPECT_EQ(shed.plant, bush);
        // Thirty over a crown of at least 0.7 cubic metres, half of them when
        // it is high above the ground; from its box about the foot.
        EXPECT_TRUE(shed.leaves.size() == 30u || shed.leaves.size() == 15u) << shed.leaves.size();
        for (const pm::Vec3& leaf : shed.leaves) EXPECT_LT(pm::Vec3Length(leaf - foot), 3.0f);
        if (i) {
            EXPECT_GE(shed.frame - debrisBursts[i - 1].frame, 60) << "once a second at most";
        }
    }
}

// Every tuft of the level with its place and its index in the brand.
struct TUFT {
    float x, z;
    uint32_t index;
};

class ScoutOverGrass : public ScoutThroughPlants {
protected:
    std::vector<TUFT> Tufts() {
        std::vector<TUFT> out;
        QMG_BLOCKS& grid = terrain->qmg.blocks;
        for (uint32_t bz = 0; bz < grid.numBlocksZ; ++bz)
            for (uint32_t bx = 0; bx < grid.numBlocksX; ++bx) {
                const LOCKED_BLOCK lock = grid.LockBlock(MakeBlockKey(bx, bz));
                const TERRAIN_BLOCK* b = lock.Block();
                for (const GRASS_CHUNK& chunk : b ? b->grassChunks : std::vector<GRASS_CHUNK>{}) {
                    uint32_t n = 0;
                    for (uint32_t c : chunk.numInstances) n += c;
                    const uint8_t* bytes = terrain->qmg.grassBrands[chunk.nBrand]->instances.data();
                    for (uint32_t i = chunk.nFirstInstance; i < chunk.nFirstInstance + n; ++i)
                        out.push_back({b->MinX() + bytes[i * 4] / 255.0f * grid.blockSize,
                                       b->MinZ() + bytes[i * 4 + 1] / 255.0f * grid.blockSize, i});
                }
                grid.UnlockBlock(lock);
            }
        return out;
    }
    // The softest ground, which a wheel sinks into most.
    bool Soft(float x, float z) { return GroundKind(x, z) == 255; }
    // A 30 m line along x or z over soft, gentle meadow clear of plants,
    // with tufts along it; searched from the densest 4 m cells.
    bool FindMeadow(const std::vector<TUFT>& tufts, LINE* out) {
        const QMG_BLOCKS& grid = terrain->qmg.blocks;
        const int cells = int(float(grid.numBlocksX) * grid.blockSize / 4);
        std::vector<int> count(size_t(cells * cells), 0);
        for (const TUFT& t : tufts) {
            const int cx = int((t.x - grid.minXZ[0]) / 4), cz = int((t.z - grid.minXZ[1]) / 4);
            if (cx >= 0 && cz >= 0 && cx < cells && cz < cells) ++count[size_t(cx + cz * cells)];
        }
        for (int cz = 4; cz < cells - 12; ++cz)
            for (int cx = 4; cx < cells - 12; ++cx)
                for (const pm::Vec2 dir : {pm::Vec2(1, 0), pm::Vec2(0, 1)}) {
                    int along = 0;
                    for (int k = 2; k < 8; ++k) along += count[size_t(cx + int(dir.x) * k + (cz + int(dir.y) * k) * cells)];
                    if (along < 6 * 3) continue;  // the meadow has up to 4.4 tufts in a 4 m cell
                    const LINE line{{grid.minXZ[0] + float(cx) * 4 + 2, grid.minXZ[1] + float(cz) * 4 + 2}, dir, 32};
                    if (!Clear(line, nullptr)) continue;
                    bool soft = true;
                    const pm::Vec2 side(-dir.y, dir.x);
                    for (float s = 6; soft && s <= 32; s += 1)
                        for (float o : {-2.5f, 0.0f, 2.5f}) soft = soft && Soft(line.At(s).x + side.x * o, line.At(s).y + side.y * o);
                    if (!soft) continue;
                    *out = line;
                    return true;
                }
        return false;
    }
};

// Across the meadow at 8 km/h: the tufts where the wheels dug ruts go, those
// more than the removal's reach (2 m) beside the tracks stay; every frame the
// truck's deflector box is listed for the block under it.
TEST_F(ScoutOverGrass, TuftsGoUnderTheWheelsAndStayBesideTheTracks) {
    const std::vector<TUFT> tufts = Tufts();
    ASSERT_GT(tufts.size(), 10000u);
    LINE line{};
    ASSERT_TRUE(FindMeadow(tufts, &line)) << "no soft meadow with a clear line";
    ASSERT_NO_FATAL_FAILURE(BuildScout(line, true));
    const TRUCK_TEMPLATE& t = *truck->m_Template;
    ASSERT_GT(t.m_DeflectorSize.x, 0);
    int listed = 0, frames = 0;
    onFrame = [&] {
        ++frames;
        pm::Matrix m;
        truck->GetWorldMatrix(&m, true);
        const float at[2] = {m._41, m._43};
        uint32_t key = 0;
        if (!terrain->qmg.blocks.GetBlockAt(at, &key)) return;
        const pm::Vec2 forward = pm::Vec2Normalize(pm::Vec2(m._11, m._13));
        for (const GRASS_DEFLECTOR_BLOCK& d : GetGrassDeflectors())
            if (d.key == key && d.count == 1 &&
                std::fabs(d.centres[0][0] - (at[0] + forward.x * t.m_DeflectorOffset)) < 0.01f &&
                std::fabs(d.centres[0][1] - (at[1] + forward.y * t.m_DeflectorOffset)) < 0.01f &&
                d.datas[0][2] == t.m_DeflectorSize.x && d.datas[0][5] == t.m_DeflectorSize.y)
                ++listed;
    };
    Drive(line, 8 / 3.6f, line.length - 2, 60 * 20);
    onFrame = nullptr;
    EXPECT_GT(frames, 60 * 6);
    EXPECT_EQ(listed, frames) << "the deflector follows the truck";
    Stop();  // the last frames' removals are served
    Frame();

    const std::vector<uint8_t>& bytes = terrain->qmg.grassBrands[0]->instances;
    const pm::Vec2 side(-line.dir.y, line.dir.x);
    // Under the wheels where they dug past 0.19 m, the depth at which the
    // grass over a rut goes; beside, out of the removal's reach (2 m) of
    // every wheel.
    int under = 0, underGone = 0, beside = 0, besideGone = 0;
    for (const TUFT& tuft : tufts) {
        const pm::Vec2 p(tuft.x, tuft.z);
        const float along = pm::Vec2Dot(p - line.start, line.dir);
        if (along < 8 || along > line.length - 6 || std::fabs(pm::Vec2Dot(p - line.start, side)) > 8) continue;
        float nearest = 1e9f;
        for (const pm::Vec2& w : wheelPath) nearest = std::min(nearest, pm::Vec2Length(p - w));
        const bool gone = bytes[tuft.index * 4 + 2] >= GRASS_REMOVED;
        float rut = 0;
        GetTerrainHeightAndRut(terrain->qmg.blocks, tuft.x, tuft.z, &rut);
        if (nearest < 1.0f && rut >= 0.19f) {
            ++under;
            underGone += gone;
        } else if (nearest > 2.6f) {
            ++beside;
            besideGone += gone;
        }
    }
    ASSERT_GE(under, 3);
    ASSERT_GT(beside, 30);
    EXPECT_EQ(underGone, under) << under << " tufts in the ruts";
    EXPECT_EQ(besideGone, 0) << beside << " tufts beside the tracks";
}

// The scout parked in the meadow with its deflector box (4.6 m along the
// truck, 2 m across, 0.1 m ahead of its middle) over the grass; one tuft's
// place at a time, seen level from 3 m, with the deflector listed and not.
class GrassDeflectors : public ScoutOverGrass {
protected:
    GrassDeflectors() { viewSize = 64; }
    void TearDown() override {
        g_GrassDensityLevel = keptDensity;
        ScoutOverGrass::TearDown();
    }
    // Every tuft of the level hidden but the block's, which all stand at p.
    void PlantTuftsAt(const TERRAIN_BLOCK& block, const pm::Vec2& p) {
        TERRAIN_GRASS_BRAND& brand = *terrain->qmg.grassBrands[0];
        std::vector<uint8_t>& bytes = brand.instances;
        for (size_t i = 2; i < bytes.size(); i += 4) bytes[i] = GRASS_REMOVED;
        const float u = (p.x - block.MinX()) / block.Size(), v = (p.y - block.MinZ()) / block.Size();
        const float* c = block.cornerHeights;
        const float base = (1 - v) * (c[0] + (c[1] - c[0]) * u) + v * (c[3] + (c[2] - c[3]) * u);
        const uint8_t tuft[4] = {uint8_t(u * 255 + 0.5f), uint8_t(v * 255 + 0.5f), 0,
                                 uint8_t(std::clamp((Ground(p.x, p.y) - base) / 16 * 255 + 0.5f, 0.0f, 255.0f))};
        for (const GRASS_CHUNK& chunk : block.grassChunks) {
            uint32_t n = 0;
            for (uint32_t k : chunk.numInstances) n += k;
            for (uint32_t i = chunk.nFirstInstance; i < chunk.nFirstInstance + n; ++i)
                std::copy(tuft, tuft + 4, bytes.begin() + i * 4);
        }
        void* data = nullptr;
        ASSERT_TRUE(pg::Succeeded(brand.instanceBuffer->Lock(0, 0, &data, 0)));
        std::memcpy(data, bytes.data(), bytes.size());
        brand.instanceBuffer->Unlock();
    }
    std::vector<uint32_t> DrawView(CAMERA& view) {
        RENDER_QUEUE queue(dev, false);
        queue.SetScene(&scene);
        terrain->Draw(&queue);
        queue.Sort();
        dev->BeginScene();
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER | pg::CLEAR_STENCIL, 0xFFFF00FFu, 1.0f, 0);
        queue.Render(RENDER_PASS_OPAQUE, &view, 0, -126, 127);
        dev->EndScene();
        queue.Clear();
        return qmtest::ReadBackBuffer(dev);
    }
    // The highest row (from the top, 0) where the grass changed the view; the height when none.
    int GrassTop(const std::vector<uint32_t>& with, const std::vector<uint32_t>& without) const {
        for (uint32_t row = 0; row < viewSize; ++row)
            for (uint32_t col = 0; col < viewSize; ++col)
                if (with[row * viewSize + col] != without[row * viewSize + col]) return int(row);
        return int(viewSize);
    }

    const int32_t keptDensity = g_GrassDensityLevel;
};

TEST_F(GrassDeflectors, TuftsBendOnlyInsideTheTrucksBox) {
    LINE line{};
    ASSERT_TRUE(FindMeadow(Tufts(), &line)) << "no soft meadow with a clear line";
    ASSERT_NO_FATAL_FAILURE(BuildScout(line));
    truck->m_Pedal = 1;
    for (int i = 0; i < 60; ++i) Frame();
    pm::Matrix m;
    truck->GetWorldMatrix(&m, true);
    const pm::Vec2 forward = pm::Vec2Normalize(pm::Vec2(m._11, m._13)), across(-forward.y, forward.x);
    const pm::Vec2 centre = pm::Vec2(m._41, m._43) + forward * truck->m_Template->m_DeflectorOffset;

    // Along the truck and across it from the box's centre; inside is within 2.3 m along and 1 m across.
    const struct {
        float along, across;
        bool bent;
    } cases[] = {{0, 0, true},      {1.8f, 0, true},   {-1.8f, 0.5f, true}, {0.5f, -0.7f, true}, {2.7f, 0, false},
                 {-2.7f, 0, false}, {0, 1.4f, false},  {0, -1.4f, false},   {1.5f, 1.6f, false}, {4, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "along " << c.along << ", across " << c.across);
        const pm::Vec2 p = centre + forward * c.along + across * c.across;
        const float at[2] = {p.x, p.y};
        TERRAIN_BLOCK* block = terrain->qmg.blocks.GetBlockAt(at, nullptr);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->state, 5u);
        PlantTuftsAt(*block, p);
        // Level with the tuft's middle, 3 m off across the truck's line.
        const float ground = Ground(p.x, p.y);
        const pm::Vec2 eye = p + pm::Vec2(across.x, across.y) * 3.0f;
        CAMERA view;
        view.LookAt({eye.x, ground + 0.2f, eye.y}, {p.x, ground + 0.2f, p.y}, {0, 1, 0});
        view.SetPerspective(0.6f, 1.0f, 0.1f, terrain->farDistance);
        const AABB box = view.GetFrustumAABB(terrain->farDistance);
        const float vMin[2] = {box.m_Min.x, box.m_Min.z}, vMax[2] = {box.m_Max.x, box.m_Max.z};
        terrain->UpdateSubBlockLods(view, vMin, vMax);

        g_GrassDensityLevel = 0;
        const std::vector<uint32_t> bare = DrawView(view);
        g_GrassDensityLevel = 2;
        truck->m_Fixed = true;  // a truck fixed in place bends nothing
        ProcessGrassDeflectors(terrain->qmg);
        const int standing = GrassTop(DrawView(view), bare);
        truck->m_Fixed = false;
        ProcessGrassDeflectors(terrain->qmg);
        const int deflected = GrassTop(DrawView(view), bare);
        // Standing tufts rise well over the eye (the middle row, by 6-8 rows
        // as the ground under them falls); bent ones lie below it.
        ASSERT_LT(standing, int(viewSize) / 2 - 4) << "the tuft stands";
        if (c.bent)
            EXPECT_GT(deflected, int(viewSize) / 2) << "laid down (top row " << standing << " standing)";
        else
            EXPECT_EQ(deflected, standing);
    }
}

}  // namespace
