// The game's trucks built from their class files on a real physics world:
// standing, driving, their axles, shakers, light groups, door, water test,
// moves and coupling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/light.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_addon.h"
#include "vehicles/vehicle_action.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::TRUCK;
using gravik::TRUCK_ADDON_MODEL;
using gravik::VEHICLE_WHEEL;

class Trucks : public qmtest::TruckWorld {
protected:
    // Lines about trucks, wheels, meshes or bodies: a healthy class logs none.
    static std::vector<std::string> TruckLines(qmtest::LogCapture& log) {
        std::vector<std::string> out;
        for (const std::string& l : log.Lines())
            for (const char* p : {"Truck|", "Vehicle|", "Mesh|", "Physics|", "Physics Model|", "XML,"})
                if (l.find(p) != std::string::npos) out.push_back(l);
        return out;
    }
    // A truck left to settle on the ground at the origin.
    TRUCK* Settled(const char* name) {
        TRUCK* t = Create(name);
        if (t) Run(2);
        return t;
    }
    static const gravik::TRUCK_ATTACHMENT_GROUP* Group(const TRUCK_ADDON_MODEL* m, const char* name) {
        for (const auto& g : m->m_AttachmentGroups)
            if (g.m_Name == name) return &g;
        return nullptr;
    }
    static bool GroupOn(const TRUCK_ADDON_MODEL* m, const char* name) { return Group(m, name) && Group(m, name)->m_On; }
};

TEST_F(Trucks, ScoutStandsLevelOnItsFourWheels) {
    qmtest::LogCapture log;
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    EXPECT_EQ(TruckLines(log), std::vector<std::string>());
    Run(3);
    const pm::Vec3 p = Position(scout);
    Run(2);
    EXPECT_NEAR(Position(scout).y, p.y, 0.005f);
    EXPECT_NEAR(Position(scout).x, p.x, 0.02f);
    EXPECT_LT(pm::Vec3Length(scout->GetRootBody()->GetLinearVelocity()), 0.03f);
    pm::Matrix w;
    scout->GetWorldMatrix(&w, true);
    EXPECT_GT(w._22, 0.999f);  // level
    ASSERT_EQ(scout->m_Wheels.size(), 4u);
    ASSERT_EQ(scout->m_WheelModels.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        VEHICLE_WHEEL* wheel = scout->m_Wheels[i];
        EXPECT_EQ(scout->m_WheelModels[i]->m_VehicleWheel, wheel);
        EXPECT_NEAR(wheel->m_Body->GetPosition().y, wheel->m_Radius, 0.01f) << "wheel " << i;
        // The seen wheel sits on its body.
        const pm::Matrix& f = scout->m_WheelModels[i]->m_Frames[0].m_World;
        EXPECT_LT(pm::Vec3Length(pm::Vec3(f._41, f._42, f._43) - wheel->m_Body->GetPosition()), 0.02f);
    }
    // Its chassis rides on the springs: the root frame a few centimetres below the wheel centres.
    EXPECT_GT(p.y, scout->m_Wheels[0]->m_Radius - 0.1f);
    EXPECT_LT(p.y, scout->m_Wheels[0]->m_Radius - 0.02f);
    // "Front" and "front" are one differential, "Rear" the other.
    EXPECT_EQ(scout->m_Wheels[0]->m_DiffGroupIndex, 0);
    EXPECT_EQ(scout->m_Wheels[1]->m_DiffGroupIndex, 0);
    EXPECT_EQ(scout->m_Wheels[2]->m_DiffGroupIndex, 1);
    EXPECT_EQ(scout->m_NumDiffGroups, 2);
    // The axles follow their wheels: both axle frames found, their wheels told their axle.
    ASSERT_EQ(scout->m_AxleFrames.size(), 2u);
    for (const auto& a : scout->m_AxleFrames) EXPECT_NE(a.m_Frame, nullptr);
    for (auto* m : scout->m_WheelModels) EXPECT_NEAR(std::fabs(m->m_AxleDirection.z), 1.0f, 0.01f);
    EXPECT_EQ(TruckLines(log), std::vector<std::string>());
}

TEST_F(Trucks, ScoutDrivesForwardUnderThePedal) {
    TRUCK* scout = Settled("scout");
    ASSERT_NE(scout, nullptr);
    const pm::Vec3 start = Position(scout);
    scout->m_Pedal = -1;
    Run(6);
    const pm::Vec3 end = Position(scout);
    EXPECT_GT(end.x - start.x, 15.0f);  // forward is +x
    EXPECT_LT(std::fabs(end.z - start.z), 1.0f);
    EXPECT_GT(ForwardSpeed(scout), 5.0f);
    EXPECT_GE(scout->m_CurrentGear, 2);
    EXPECT_NEAR(end.y, start.y, 0.1f);  // still on its wheels
}

TEST_F(Trucks, HaulerWithItsTractorDrives) {
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "hauler";
    setup.m_Addons.push_back({"hauler_tractor", "BoneChassisRear", pm::MatrixTranslation(-2.0f, 0.35f, 0)});
    qmtest::LogCapture log;
    TRUCK* hauler = Create(setup, pm::MatrixTranslation(0, 1.5f, 0));
    ASSERT_NE(hauler, nullptr);
    EXPECT_EQ(TruckLines(log), std::vector<std::string>());
    ASSERT_EQ(hauler->m_Addons.size(), 1u);
    EXPECT_EQ(hauler->m_Wheels.size(), 6u);
    std::vector<gravik::TRUCK_ADDON_PLACEMENT> placed;
    hauler->GetAddons(placed);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].m_AddonName, "hauler_tractor");
    EXPECT_EQ(placed[0].m_ParentFrame, "BoneChassisRear");
    Run(3);
    pk::RigidBody* tractor = hauler->m_Addons[0]->GetRootBody();
    auto offset = [&] {
        return hauler->GetRootBody()->GetTransform().Inverse().TransformPoint(tractor->GetPosition());
    };
    const pm::Vec3 rest = offset();
    EXPECT_NEAR(rest.x, -2.0f, 0.05f);  // bolted where it was placed
    const pm::Vec3 start = Position(hauler);
    hauler->m_Pedal = -1;
    Run(8);
    EXPECT_GT(Position(hauler).x - start.x, 10.0f);
    EXPECT_GT(ForwardSpeed(hauler), 3.0f);
    EXPECT_LT(pm::Vec3Length(offset() - rest), 0.03f);  // the tractor rides along
}

TEST_F(Trucks, StopSignalsFollowTheBrakeReverseSignalsTheGearOfADrivenTruck) {
    TRUCK* scout = Settled("scout");
    ASSERT_NE(scout, nullptr);
    TRUCK_ADDON_MODEL* chassis = scout->GetChassis();
    const size_t bare = chassis->m_Attachments.size();
    // Not driven, brake pressed: the stop lights still come on.
    scout->m_Pedal = 1;
    scout->ProcessTruck(kStep);
    EXPECT_TRUE(GroupOn(chassis, "StopSignals"));
    EXPECT_TRUE(scout->m_Flags & TRUCK::TRUCK_STOP_SIGNALS_ON);
    EXPECT_EQ(chassis->m_Attachments.size(), bare + 3);  // a light and two flares
    const std::vector<gravik::MODEL_ATTACHMENT*> first = Group(chassis, "StopSignals")->m_Created;
    scout->ProcessTruck(kStep);  // no change wanted: nothing made again
    EXPECT_EQ(Group(chassis, "StopSignals")->m_Created, first);
    // Reverse gear on a truck nobody drives: no reverse lights, no ignition.
    scout->m_Pedal = 0;
    scout->SetCurrentGear(-1);
    scout->ProcessTruck(kStep);
    EXPECT_FALSE(GroupOn(chassis, "StopSignals"));
    EXPECT_FALSE(GroupOn(chassis, "ReverseSignals"));
    EXPECT_EQ(chassis->m_Attachments.size(), bare);
    // Driven: reverse lights with the reverse gear, head light with its switch.
    scout->m_Flags |= TRUCK::TRUCK_ACTIVE | TRUCK::TRUCK_HEADLIGHT_SWITCH;
    scout->ProcessTruck(kStep);
    EXPECT_TRUE(GroupOn(chassis, "ReverseSignals"));
    EXPECT_TRUE(scout->m_Flags & TRUCK::TRUCK_IGNITION_ON);
    EXPECT_TRUE(GroupOn(chassis, "HeadLight"));
    ASSERT_NE(scout->m_HeadLight, nullptr);
    EXPECT_EQ(scout->m_HeadLight->m_Frame, scout->m_HeadLightFrame);
    scout->SetCurrentGear(1);
    scout->m_Flags &= ~TRUCK::TRUCK_HEADLIGHT_SWITCH;
    scout->ProcessTruck(kStep);
    EXPECT_FALSE(GroupOn(chassis, "ReverseSignals"));
    EXPECT_FALSE(GroupOn(chassis, "HeadLight"));
    EXPECT_EQ(scout->m_HeadLight->m_Frame, nullptr);
    EXPECT_EQ(chassis->m_Attachments.size(), bare);
}

TEST_F(Trucks, ShakerIsStillWithoutShakeAndMovesTheCabinWithIt) {
    TRUCK* scout = Settled("scout");
    ASSERT_NE(scout, nullptr);
    ASSERT_EQ(scout->m_ShakerFrames.size(), 1u);
    const gravik::TRUCK_SHAKER_FRAME& h = scout->m_ShakerFrames[0];
    ASSERT_NE(h.m_Frame, nullptr);
    const float frequency = scout->m_Template->m_Shakers[0].MaxFrequency;
    const float phase = h.m_Phase;
    for (int i = 0; i < 30; ++i) scout->ProcessTruck(kStep);
    // No shake: the phase runs at half speed, the frame stays at rest.
    EXPECT_NEAR(h.m_Phase - phase, frequency * kStep * 0.5f * 30, 1e-4f);
    EXPECT_EQ(std::memcmp(&h.m_Frame->m_Local, &h.m_RestLocal, sizeof(pm::Matrix)), 0);
    // Full shake from 0.8 on: the cabin moves, but only by its offsets.
    scout->m_ShakeAmount = 0.8f;
    float largest = 0;
    for (int i = 0; i < 60; ++i) {
        scout->ProcessTruck(kStep);
        const pm::Vec3 d{h.m_Frame->m_Local._41 - h.m_RestLocal._41, h.m_Frame->m_Local._42 - h.m_RestLocal._42,
                         h.m_Frame->m_Local._43 - h.m_RestLocal._43};
        largest = std::max(largest, pm::Vec3Length(d));
    }
    EXPECT_GT(largest, 0.002f);
    EXPECT_LT(largest, 0.03f);
}

TEST_F(Trucks, LeftDoorOpensSixtyDegreesAndClosesExactly) {
    TRUCK* scout = Settled("scout");
    ASSERT_NE(scout, nullptr);
    gravik::MODEL_FRAME* door = scout->m_Chassis->FindFrame("LeftDoor");
    ASSERT_NE(door, nullptr);
    const pm::Matrix closed = door->m_Local;
    scout->SetLeftDoorOpened(true);
    const pm::Matrix open = door->m_Local;
    scout->SetLeftDoorOpened(true);  // twice: the first closed pose is kept
    EXPECT_EQ(std::memcmp(&door->m_Local, &open, sizeof(open)), 0);
    const float angle = std::acos(std::clamp(open._11 * closed._11 + open._13 * closed._13, -1.0f, 1.0f));
    EXPECT_NEAR(angle, TRUCK::kDoorAngle, 1e-4f);
    EXPECT_NEAR(open._41, closed._41, 1e-5f);  // turns on its hinge
    scout->SetLeftDoorOpened(false);
    EXPECT_EQ(std::memcmp(&door->m_Local, &closed, sizeof(closed)), 0);
    EXPECT_FALSE(scout->m_Flags & TRUCK::TRUCK_LEFT_DOOR_OPEN);
}

TEST_F(Trucks, SubmergedAtWeighsTheWheelsWaterByDistance) {
    TRUCK* scout = Settled("scout");
    ASSERT_NE(scout, nullptr);
    auto centre = [&](size_t i) {
        const pm::Matrix& m = scout->m_WheelModels[i]->m_Frames[0].m_World;
        return pm::Vec3(m._41, m._42, m._43);
    };
    const float r = scout->m_Wheels[0]->m_Radius;
    EXPECT_FALSE(scout->IsSubmergedAt(centre(0) - pm::Vec3(0, 5, 0)));  // no wheel in water
    // Wheel 0 in 0.6 m of water: its surface is 0.6 above its lowest point.
    scout->m_WheelModels[0]->m_WaterDepth = 0.6f;
    const float surface = centre(0).y - r + 0.6f;
    const pm::Vec3 at = centre(0) + pm::Vec3(0.2f, 0, 0);  // within sqrt(0.1) of it
    EXPECT_TRUE(scout->IsSubmergedAt({at.x, surface - 0.01f, at.z}));
    EXPECT_FALSE(scout->IsSubmergedAt({at.x, surface + 0.01f, at.z}));
    // Between the wheels the dry ones count with the lowest surface: the same level.
    const pm::Vec3 middle = (centre(0) + centre(3)) * 0.5f;
    EXPECT_TRUE(scout->IsSubmergedAt({middle.x, surface - 0.01f, middle.z}));
    EXPECT_FALSE(scout->IsSubmergedAt({middle.x, surface + 0.01f, middle.z}));
    // A deeper second wheel raises the level near it more than far from it.
    scout->m_WheelModels[3]->m_WaterDepth = 1.0f;
    const float high = centre(3).y - r + 1.0f;
    const pm::Vec3 near3 = centre(3) * 0.9f + centre(0) * 0.1f;
    EXPECT_TRUE(scout->IsSubmergedAt({near3.x, (surface + high) * 0.5f, near3.z}));
    const pm::Vec3 near0 = centre(0) * 0.9f + centre(3) * 0.1f;
    EXPECT_FALSE(scout->IsSubmergedAt({near0.x, (surface + high) * 0.5f, near0.z}));
}

TEST_F(Trucks, ImmersionIsTheWheelsShareInMudAndWater) {
    TRUCK* scout = Settled("scout");
    ASSERT_NE(scout, nullptr);
    const float r = scout->m_Wheels[0]->m_Radius;
    scout->m_WheelModels[0]->m_WaterDepth = r;          // counts 1
    scout->m_WheelModels[1]->m_MudDepth = r * 0.125f;    // counts 0.5
    scout->ProcessTruck(kStep);
    EXPECT_NEAR(scout->GetAction()->m_Immersion, 1.5f / 4, 1e-5f);
}

// A tractor and trailer joined at a ball between them, as the coupling does.
void Couple(TRUCK* tractor, TRUCK* trailer, const pm::Vec3& pivot) {
    auto* data = new pk::BallAndSocketData();
    data->SetInWorldSpace(tractor->GetRootBody()->GetTransform(), trailer->GetRootBody()->GetTransform(), pivot);
    tractor->m_Coupling = new pk::Constraint(tractor->GetRootBody(), trailer->GetRootBody(), data);
    data->RemoveReference();
    tractor->m_Trailer = trailer;
    trailer->m_Tractor = tractor;
}

TEST_F(Trucks, CouplingJoinsTheWorldOnlyWithBothTrucksInIt) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    TRUCK* trailer = Create("default_trailer", -7.5f, 0, 1.5f);
    ASSERT_NE(trailer, nullptr);
    trailer->RemoveFromWorld();
    scout->RemoveFromWorld();
    Couple(scout, trailer, {-3.0f, 0.8f, 0});
    scout->AddToWorld(physicsWorld->GetWorld());
    EXPECT_EQ(scout->m_Coupling->GetWorld(), nullptr);  // the trailer is not there yet
    trailer->AddToWorld(physicsWorld->GetWorld());
    EXPECT_EQ(scout->m_Coupling->GetWorld(), physicsWorld->GetWorld());
    // Leaving and coming back adds it once again, not twice.
    scout->RemoveFromWorld();
    EXPECT_EQ(scout->m_Coupling->GetWorld(), nullptr);
    scout->AddToWorld(physicsWorld->GetWorld());
    EXPECT_EQ(scout->m_Coupling->GetWorld(), physicsWorld->GetWorld());
    Run(1);
    scout->DetachTrailer();
    EXPECT_EQ(trailer->m_Tractor, nullptr);
    EXPECT_EQ(scout->m_Coupling, nullptr);
}

TEST_F(Trucks, MovingACoupledPairKeepsTheTrailersAddonsOnIt) {
    TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "default_trailer";
    setup.m_Addons.push_back({"hauler_tractor", "", pm::MatrixTranslation(0, 1.2f, 0)});
    TRUCK* trailer = Create(setup, pm::MatrixTranslation(-7.5f, 1.5f, 0));
    ASSERT_NE(trailer, nullptr);
    ASSERT_EQ(trailer->m_Addons.size(), 1u);
    trailer->RemoveFromWorld();
    Couple(scout, trailer, {-2.8f, 0.8f, 0});
    trailer->AddToWorld(physicsWorld->GetWorld());
    Run(2);
    pk::RigidBody* addon = trailer->m_Addons[0]->GetRootBody();
    auto offset = [&] { return trailer->GetRootBody()->GetTransform().Inverse().TransformPoint(addon->GetPosition()); };
    const pm::Vec3 rest = offset();
    const pm::Vec3 trailerBefore = Position(trailer) - Position(scout);
    // Far off and turned a quarter: the whole train goes there at once.
    scout->MoveTo(pm::MatrixMultiply(pm::MatrixRotationY(1.5707964f), pm::MatrixTranslation(40, 1.0f, 30)));
    EXPECT_LT(pm::Vec3Length(offset() - rest), 0.01f);
    const pm::Vec3 trailerAfter = Position(trailer) - Position(scout);
    EXPECT_NEAR(pm::Vec3Length(trailerAfter), pm::Vec3Length(trailerBefore), 0.05f);
    Run(1);
    EXPECT_LT(pm::Vec3Length(offset() - rest), 0.03f);
    EXPECT_LT(pm::Vec3Length(addon->GetLinearVelocity() - trailer->GetRootBody()->GetLinearVelocity()), 0.2f);
}

TEST_F(Trucks, AWheelThatFailsKeepsTheOtherAxlesOnTheirOwnWheels) {
    // The scout with its first wheel's mesh missing.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(gravik::ReadVirtualFile("classes/trucks/scout.xml", bytes, "Test"));
    gravik::UnscrambleBytes(bytes.data(), bytes.size());
    std::string xml(bytes.begin(), bytes.end());
    xml.replace(xml.find("scout_wheel.xml"), std::strlen("scout_wheel.xml"), "missing_wheel.xml");
    WriteClass("classes/trucks/gapped.xml", xml);
    qmtest::LogCapture log;
    TRUCK* truck = Create("gapped");
    ASSERT_NE(truck, nullptr);
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Axle 0 of 'gapped' left out: its wheel did not load"));
    ASSERT_EQ(truck->m_Wheels.size(), 3u);
    ASSERT_EQ(truck->m_AxleFrames.size(), 2u);
    EXPECT_FALSE(truck->m_AxleFrames[0].m_Usable);
    // The rear axle still pairs the rear wheels, now the second and third.
    EXPECT_EQ(truck->m_AxleFrames[1].m_Left, 1);
    EXPECT_EQ(truck->m_AxleFrames[1].m_Right, 2);
    Run(0.5f);
    EXPECT_EQ(truck->m_WheelModels[0]->m_AxleDirection.x, pm::kFloatMax);  // the front one has no axle
    EXPECT_NEAR(std::fabs(truck->m_WheelModels[1]->m_AxleDirection.z), 1.0f, 0.01f);
}

TEST_F(Trucks, UnknownAndEscapingClassNamesMakeNoTruck) {
    qmtest::LogCapture log;
    gravik::TRUCK_SETUP setup;
    // Both escaping names lead back to the scout's own file: the file system refuses the way.
    const char* names[] = {"nope", "../trucks/scout", "../../classes/trucks/scout"};
    for (const char* name : names) {
        setup.m_TemplateName = name;
        EXPECT_EQ(gravik::CreateTruck(nullptr, setup), nullptr) << name;
    }
    for (const char* name : names)
        EXPECT_TRUE(qmtest::HasLine(log, std::string("Truck| Cant load truck : template '") + name + "' not found"));
    EXPECT_TRUE(TRUCK::GetTrucks().empty());
}

TEST_F(Trucks, ListHoldsLiveTrucksAndBoxCoversTheChassis) {
    TRUCK* scout = Settled("scout");
    ASSERT_NE(scout, nullptr);
    EXPECT_EQ(TRUCK::GetTrucks(), std::vector<TRUCK*>{scout});
    gravik::AABB box;
    scout->GetAabb(&box);
    const pm::Vec3 p = Position(scout);
    // The chassis boxes: 4.4 long, 1.9 wide, from the rails to the cabin roof.
    EXPECT_NEAR(box.m_Max.x - box.m_Min.x, 4.4f, 0.15f);
    EXPECT_NEAR(box.m_Max.z - box.m_Min.z, 1.9f, 0.15f);
    EXPECT_NEAR(box.m_Max.y, p.y + 1.7f, 0.1f);
    EXPECT_NEAR(box.m_Min.y, p.y - 0.05f, 0.1f);
    trucks.clear();
    scout->Release();
    EXPECT_TRUE(TRUCK::GetTrucks().empty());
}

TEST_F(Trucks, OcclusionMapTextureIsAskedForOnlyWhenTheClassNamesOne) {
    WriteClass("classes/trucks/plain.xml", "<GravikTruck/>");
    WriteClass("classes/trucks/mapped.xml", R"(<GravikTruck><TruckData><OcclusionMap Texture="mapped__d.tga"/></TruckData></GravikTruck>)");
    qmtest::LogCapture log;
    const gravik::TRUCK_TEMPLATE* plain = gravik::TRUCK_TEMPLATE::Find("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->m_OcclusionTexture, nullptr);
    EXPECT_NE(plain->m_WheelOcclusionTexture, nullptr);
    EXPECT_FALSE(qmtest::HasLine(log.Lines(), "TexturesCache/env_.dds"));
    const gravik::TRUCK_TEMPLATE* mapped = gravik::TRUCK_TEMPLATE::Find("mapped");
    ASSERT_NE(mapped, nullptr);
    EXPECT_NE(mapped->m_OcclusionTexture, nullptr);
}

}  // namespace
