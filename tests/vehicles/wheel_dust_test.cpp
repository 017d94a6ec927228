// The dust the game's truck script raises from a dusty road, wheel by wheel:
// the scout driven over the road with some of its wheels in the water, in
// the shallows at its edge or still wet from it, as the river leaves them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/collision_layers.h"
#include "physics/physics_world.h"
#include "render/particle_class.h"
#include "render/particles.h"
#include "scripting/lua_vm.h"
#include "terrain/level_types.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::TRUCK;
using gravik::TRUCK_WHEEL_MODEL;

// Where the road lies, away from the flat ground.
constexpr float kRoadX = 400;

class WheelDust : public qmtest::TruckWorld {
protected:
    void SetUp() override {
        TruckWorld::SetUp();
        // The game's layers: the ground probe's ray passes through trucks.
        gravik::SetupCollisionLayers(physicsWorld->GetFilter());
        ASSERT_TRUE(vm.OpenState());
        {
            qmtest::LogCapture quiet;
            vm.InitScripts();
        }
        machine = &vm;
        // The script's classes without their files, which need a graphics device.
        particles = std::make_unique<gravik::PARTICLE_SYSTEM>();
        for (const char* name : {"wheel_dust", "exhaust_smoke"})
            particles->m_Classes.push_back(std::make_unique<gravik::PARTICLE_CLASS>(name, nullptr));
        // A dusty road 80 m square, its top at y = 0: an overlay body.
        road.GenerateDust = true;
        pk::RigidBodyInfo info;
        pk::Ref<pk::Shape> shape(pk::CreateBoxShape({40, 1, 40}, 0.0f));
        info.shape = shape;
        info.motion = pk::MotionType::Fixed;
        info.transform.translation = {kRoadX, -1, 0};
        info.collisionFilterInfo = gravik::LAYER_TERRAIN;
        info.friction = 1;
        roadBody = pk::Ref<pk::RigidBody>(new pk::RigidBody(info));
        roadBody->AddProperty(gravik::PROPERTY_OVERLAY_OWNER, reinterpret_cast<uint64_t>(&road));
        physicsWorld->GetWorld()->AddEntity(roadBody);
    }
    void TearDown() override {
        for (TRUCK* t : trucks) t->Release();
        trucks.clear();
        particles.reset();
        if (roadBody) physicsWorld->GetWorld()->RemoveEntity(roadBody);
        TruckWorld::TearDown();
    }
    // The dust the last frame asked for, counted by the wheel it rose at
    // (the nearest), and let go.
    std::vector<int> TakeDust(const TRUCK* t) {
        std::vector<int> raised(t->m_WheelModels.size());
        for (gravik::PARTICLE_EMITTER* e : particles->m_Emitters) {
            if (!e->m_Class || e->m_Class->m_Name != "wheel_dust") continue;
            for (const gravik::PARTICLE_SPAWN_REQUEST& r : e->m_Requests) {
                size_t nearest = 0;
                float best = 1e9f;
                for (size_t i = 0; i < t->m_WheelModels.size(); ++i) {
                    const pm::Vec3 wheel = t->m_WheelModels[i]->m_VehicleWheel->m_Body->GetPosition();
                    const float d = pm::Vec3Length(wheel - r.position);
                    if (d < best) best = d, nearest = i;
                }
                ++raised[nearest];
            }
            e->m_Requests.clear();
        }
        return raised;
    }

    gravik::LUA_VM vm;
    std::unique_ptr<gravik::PARTICLE_SYSTEM> particles;
    gravik::TERRAIN_MATERIAL_TYPE road;
    pk::Ref<pk::RigidBody> roadBody;
};

// Full throttle along the road; once the scout is going, each wheel is left
// as the river leaves it for a second (the river finds the wheels in the
// water after the trucks' frame): a dry wheel raises dust, a wheel in the
// water raises none, nor one in the shallows whose depth wears off before
// the script sees it, nor a tyre still wet from the water, until it has
// dried as far as the wet look goes. The shallows and the wet tyre raised
// dust at the rate of their dryness, beside the spray of the ford.
TEST_F(WheelDust, OnlyDryWheelsRaiseDustFromTheRoad) {
    TRUCK* scout = Create("scout", kRoadX - 30, 0, 1.2f);
    ASSERT_NE(scout, nullptr);
    ASSERT_EQ(scout->m_WheelModels.size(), 4u);
    scout->m_Flags |= TRUCK::TRUCK_ACTIVE;
    scout->m_Pedal = -1;
    for (int f = 0; f < 4 * 60 && ForwardSpeed(scout) < 4; ++f) Step();
    ASSERT_GE(ForwardSpeed(scout), 4) << "going faster than a wheel needs to raise dust";

    struct WHEEL_STATE {
        const char* name;
        float water;    // metres the river finds it in, every frame
        float wetness;  // at the start
        bool dust;
    };
    const WHEEL_STATE dry{"dry", 0, 0, true}, wading{"in the water", 0.3f, 0, false},
        shallows{"in the shallows", 0.03f, 0, false}, wet{"out of the water, still wet", 0, 0.5f, false},
        barelyWet{"out of the water, barely wet", 0, 0.00015f, false},
        dried{"out of the water, dried", 0, 0.00009f, true};
    const WHEEL_STATE rounds[][4] = {{dry, wading, shallows, wet}, {barelyWet, dried, wet, dry}};
    for (const auto& states : rounds) {
        for (size_t i = 0; i < 4; ++i) {
            scout->m_WheelModels[i]->m_Wetness = states[i].wetness;
            scout->m_WheelModels[i]->SetWater(states[i].water, {0, 0, 0});
        }
        TakeDust(scout);
        std::vector<int> raised(4);
        for (int f = 0; f < 60; ++f) {
            Step();
            const std::vector<int> frame = TakeDust(scout);
            for (size_t i = 0; i < 4; ++i) {
                raised[i] += frame[i];
                if (states[i].water > 0) scout->m_WheelModels[i]->SetWater(states[i].water, {0, 0, 0});
            }
        }
        // At 4 m/s and more a dry wheel raises twelve clouds a second and more.
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE("wheel " + std::to_string(i) + ", " + states[i].name);
            if (states[i].dust)
                EXPECT_GE(raised[i], 10);
            else
                EXPECT_EQ(raised[i], 0);
        }
    }
    EXPECT_GT(ForwardSpeed(scout), 4) << "still going";
}

}  // namespace
