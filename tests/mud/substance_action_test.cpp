// The substance action that makes mud resist wheels and truck bodies: its
// parameters, the wheel impulses of one step as a table of cases, and, on a
// real physics world with a flat mud slab of known depth, which wheels and
// bodies it takes as contacts and what a player notices of it.
#include <gtest/gtest.h>
#include <lua5.1/lua.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/xml.h"
#include "mud/substance_action.h"
#include "physics/physics_world.h"
#include "scripting/lua_vm.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/stderr_capture.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_wheel_model.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::gravikSubstanceAction;
using gravik::SUBSTANCE_MOTION;
using gravik::SUBSTANCE_PARAMS;
using gravik::SUBSTANCE_WHEEL_CONTACT;
using gravik::SUBSTANCE_WHEEL_IMPULSE;
using gravik::TRUCK;

constexpr float K = 59.999996f;

bool Finite(const pm::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// --- parameters -------------------------------------------------------------------------

TEST(SubstanceParams, ReadsTheFourAttributesAndReportsMissingOrBadOnesAsZero) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<Media>
        <Substance SubstanceFriction="0.5" LinResistance="1.25" FullPushDepth="0.3" PushResistance="3"/>
        <Substance SubstanceFriction="0.5" LinResistance="thick" PushResistance="3"/>
    </Media>)"));
    pugi::xml_node full = doc.child("Media").child("Substance");
    SUBSTANCE_PARAMS p;
    gravik::LoadSubstanceParams(full, &p);
    EXPECT_FLOAT_EQ(p.SubstanceFriction, 0.5f);
    EXPECT_FLOAT_EQ(p.LinResistance, 1.25f);
    EXPECT_FLOAT_EQ(p.FullPushDepth, 0.3f);
    EXPECT_FLOAT_EQ(p.PushResistance, 3.0f);

    qmtest::LogCapture log;
    SUBSTANCE_PARAMS q;
    q.LinResistance = q.FullPushDepth = 7;
    {
        gravik::XML_CLASS_FILE file("media.xml");
        gravik::LoadSubstanceParams(full.next_sibling("Substance"), &q);
    }
    EXPECT_EQ(q.LinResistance, 0.0f);
    EXPECT_EQ(q.FullPushDepth, 0.0f);
    EXPECT_FLOAT_EQ(q.PushResistance, 3.0f);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Class| media.xml: Substance LinResistance 'thick' does not read as a number in "
                               "0..1000, using 0",
                               "XML,| Cant read FullPushDepth (Substance,)",
                           }));

    // Numbers that are none, or past any mud, read as 0 each in one line.
    struct Case {
        const char* field;
        const char* text;
        const char* range;
    } cases[] = {
        {"SubstanceFriction", "nan", "0..10"},  {"SubstanceFriction", "-0.5", "0..10"},
        {"LinResistance", "inf", "0..1000"},    {"FullPushDepth", "1e30", "0..100"},
        {"FullPushDepth", "-inf", "0..100"},    {"PushResistance", "1e9", "0..1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text);
        pugi::xml_document one;
        pugi::xml_node node = one.append_copy(full);
        node.attribute(c.field).set_value(c.text);
        SUBSTANCE_PARAMS r;
        r.SubstanceFriction = r.LinResistance = r.FullPushDepth = r.PushResistance = 9;
        qmtest::LogCapture bad;
        gravik::LoadSubstanceParams(node, &r);
        const float read[] = {r.SubstanceFriction, r.LinResistance, r.FullPushDepth, r.PushResistance};
        const float good[] = {p.SubstanceFriction, p.LinResistance, p.FullPushDepth, p.PushResistance};
        const char* names[] = {"SubstanceFriction", "LinResistance", "FullPushDepth", "PushResistance"};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(read[i], std::string(names[i]) == c.field ? 0.0f : good[i]) << names[i];
        EXPECT_EQ(bad.Lines(), (std::vector<std::string>{std::string("Class| a class file: Substance ") + c.field + " '" +
                                                         c.text + "' is not a number in " + c.range + ", using 0"}));
    }
}

// --- one step of a wheel ----------------------------------------------------------------------

// A 60 kg wheel of radius 0.5 and width 0.3 rolling along +x on an axle along
// -z, its bottom 0.3 m down in mud 0.3 m deep.
SUBSTANCE_WHEEL_CONTACT Wheel(float angularSpeed, float forwardSpeed, float penetration = 0.3f, float depth = 0.3f) {
    SUBSTANCE_WHEEL_CONTACT c;
    c.m_Radius = 0.5f;
    c.m_Width = 0.3f;
    c.m_SubstanceFriction = 0.5f;
    c.m_AngularSpeed = angularSpeed;
    c.m_Axle = {0, 0, -1};
    c.m_ForwardSpeed = forwardSpeed;
    c.m_Direction = {1, 0, 0};
    c.m_Normal = {0, 1, 0};
    c.m_Penetration = penetration;
    c.m_Depth = depth;
    return c;
}

SUBSTANCE_MOTION Moving(const pm::Vec3& v, float rise = 0) { return {v, v, rise}; }

constexpr float kWheelMass = 60;
const float kM = std::sqrt(0.1f);  // the mass factor of a 60 kg wheel
pm::Matrix Inertia() {
    pm::Matrix m = pm::MatrixIdentity();
    m._11 = m._22 = m._33 = 5;
    return m;
}
const SUBSTANCE_PARAMS kMud{1.0f, 1.0f, 0.3f, 4.0f};

struct WheelCase {
    const char* name;
    float angularSpeed, forwardSpeed;
    SUBSTANCE_MOTION motion;
    pm::Vec3 linear, angular;  // expected impulses
};

// Figures: lift 4 x 2R x W x min((0.3 - 0.15) / 0.3, 1) = 0.6; traction
// (1 - clamp((q - 2) / 6))^2 q x 1 x 0.5 x 1 x 0.3 / 0.52 per m/s of spin q;
// braking 0.2 x min(q, 2).
const WheelCase kWheelCases[] = {
    // The rim 8 m/s ahead of a standing wheel: no traction left, braking at its cap.
    {"SpinningEightFaster", 16, 0, Moving({0, 0, 0}), {0, 0.6f * K, 0}, {0, 0, 0.4f * K * kM}},
    // 4 m/s of spin: traction two thirds faded, braking capped.
    {"SpinningFourFaster", 8, 0, Moving({0, 0, 0}),
     {kM * (4.0f / 9) * 4 * 0.5f * 0.3f / 0.52f * K, 0.6f * K, 0}, {0, 0, 0.4f * K * kM}},
    // 1 m/s of spin: full traction, braking below the cap.
    {"SpinningOneFaster", 2, 0, Moving({0, 0, 0}), {kM * 0.5f * 0.3f / 0.52f * K, 0.6f * K, 0}, {0, 0, 0.2f * K * kM}},
    // Backwards the same, mirrored.
    {"SpinningOneFasterBackwards", -2, 0, Moving({0, 0, 0}),
     {-kM * 0.5f * 0.3f / 0.52f * K, 0.6f * K, 0}, {0, 0, -0.2f * K * kM}},
    // Rolling straight at 2 m/s with the rim at 1.5 (0.5 m/s behind, so the
    // drag is 1 + 16 x 0.5 times that of a free wheel): dragged back, the rim
    // nudged up to speed.
    {"RollingAligned", 3, 2, Moving({2, 0, 0}), {-2 * 0.3f * 0.3f * 9 * kM * K, 0.6f * K, 0},
     {0, 0, -5 * 0.0005f * K * kM}},
    // A wheel sliding sideways with its rim 0.15 m/s behind: ploughing drag
    // across, and no nudge, the wheel not moving along its rolling direction.
    {"RollingSideways", 0.1f, 0.2f, Moving({0.2f, 0, 2}),
     {-0.2f * 0.3f * 0.3f * 3.4f * kM * K, 0.6f * K, -2 * 0.3f * 3.14159265f * 0.5f * kM * K}, {0, 0, 0}},
    // Lift is spent by 128 x the rise per step, and sinking never adds to it.
    {"LiftCutByRising", 0, 0, Moving({0, 0, 0}, 0.002f), {0, (0.6f - 0.256f) * K, 0}, {0, 0, 0}},
    {"LiftGoneRisingFast", 0, 0, Moving({0, 0, 0}, 0.005f), {0, 0, 0}, {0, 0, 0}},
    {"LiftKeptSinking", 0, 0, Moving({0, 0, 0}, -0.01f), {0, 0.6f * K, 0}, {0, 0, 0}},
};

class WheelImpulse : public ::testing::TestWithParam<WheelCase> {};

TEST_P(WheelImpulse, MatchesTheFigures) {
    const WheelCase& c = GetParam();
    SUBSTANCE_WHEEL_IMPULSE i = gravik::ComputeWheelSubstanceImpulse(
        kMud, Wheel(c.angularSpeed, c.forwardSpeed), kWheelMass, Inertia(), c.motion);
    const float tolerance = 1e-3f * std::max(1.0f, pm::Vec3Length(c.linear));
    EXPECT_NEAR(i.m_Linear.x, c.linear.x, tolerance);
    EXPECT_NEAR(i.m_Linear.y, c.linear.y, tolerance);
    EXPECT_NEAR(i.m_Linear.z, c.linear.z, tolerance);
    EXPECT_NEAR(i.m_Angular.x, c.angular.x, 1e-4f);
    EXPECT_NEAR(i.m_Angular.y, c.angular.y, 1e-4f);
    EXPECT_NEAR(i.m_Angular.z, c.angular.z, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Cases, WheelImpulse, ::testing::ValuesIn(kWheelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Missing parameters leave the mud without drag, lift and traction, and a
// full depth of 0 never turns the lift into 0 / 0.
TEST(WheelImpulseWithoutParameters, IsZeroAndNeverNaN) {
    const SUBSTANCE_PARAMS none;
    SUBSTANCE_PARAMS noDepth = kMud;
    noDepth.FullPushDepth = 0;
    for (const WheelCase& c : kWheelCases) {
        // Sunk exactly half the depth: the lift's sinking is 0 as well.
        for (float penetration : {0.3f, 0.15f}) {
            SUBSTANCE_WHEEL_CONTACT wheel = Wheel(c.angularSpeed, c.forwardSpeed, penetration);
            SUBSTANCE_WHEEL_IMPULSE i = gravik::ComputeWheelSubstanceImpulse(none, wheel, kWheelMass, Inertia(), c.motion);
            EXPECT_EQ(i.m_Linear.x, 0.0f) << c.name;
            EXPECT_EQ(i.m_Linear.y, 0.0f) << c.name;
            EXPECT_EQ(i.m_Linear.z, 0.0f) << c.name;
            EXPECT_TRUE(Finite(i.m_Angular)) << c.name;
            i = gravik::ComputeWheelSubstanceImpulse(noDepth, wheel, kWheelMass, Inertia(), c.motion);
            EXPECT_TRUE(Finite(i.m_Linear)) << c.name;
            EXPECT_EQ(i.m_Linear.y, 0.0f) << c.name << ": no lift without a full depth";
        }
    }
    // A wheel at rest in mud without parameters gets nothing at all.
    SUBSTANCE_WHEEL_IMPULSE rest = gravik::ComputeWheelSubstanceImpulse(none, Wheel(0, 0), kWheelMass, Inertia(), {});
    EXPECT_EQ(pm::Vec3Length(rest.m_Linear), 0.0f);
    EXPECT_EQ(pm::Vec3Length(rest.m_Angular), 0.0f);
}

// --- a mud slab on a real world ------------------------------------------------------------

// Mud over x in [minX, maxX] and z in [-halfZ, halfZ], its surface at
// height, depth deep; optionally recording where it was asked.
struct Slab {
    float minX = 0, maxX = 40, halfZ = 20;
    float height = 0.3f, depth = 0.3f;
    pm::Vec3 velocity{0, 0, 0};
    float heightAboveZeroX = -1;  // >= 0: another surface for x >= 0
    std::vector<pm::Vec2>* asked = nullptr;

    static bool Sample(const pm::Vec2& xz, float* surface, float* depth, pm::Vec3* velocity, void* user) {
        auto* s = static_cast<Slab*>(user);
        if (s->asked) s->asked->push_back(xz);
        if (xz.x < s->minX || xz.x > s->maxX || std::fabs(xz.y) > s->halfZ) return false;
        *surface = s->heightAboveZeroX >= 0 && xz.x >= 0 ? s->heightAboveZeroX : s->height;
        *depth = s->depth;
        *velocity = xz.x >= 0 ? s->velocity : pm::Vec3{s->velocity.z, s->velocity.y, s->velocity.x};
        return true;
    }
};

// A phantom box over x in [minX, maxX], z within halfZ, from y = -1 to top.
pk::ShapePhantom* SlabPhantom(pk::World* world, float minX, float maxX, float halfZ, float top) {
    pk::Ref<pk::Shape> box(pk::CreateBoxShape({(maxX - minX) * 0.5f, (top + 1) * 0.5f, halfZ}, 0.0f));
    pk::Transform t;
    t.translation = {(minX + maxX) * 0.5f, (top - 1) * 0.5f, 0};
    auto* phantom = new pk::ShapePhantom(box, t, gravik::LAYER_TERRAIN);
    world->AddPhantom(phantom);
    return phantom;
}

// Mud in which a scout under full throttle still crawls through 0.3 m of
// mud with its wheels spinning, and a coasting one stops within a few metres.
const SUBSTANCE_PARAMS kSlabMud{0.3f, 3.0f, 0.3f, 3.0f};

class MudSlab : public qmtest::TruckWorld {
protected:
    void SetUp() override {
        TruckWorld::SetUp();
        world = physicsWorld->GetWorld();
        action = new gravikSubstanceAction(&Slab::Sample, &slab, gravik::SUBSTANCE_MUD, gravik::SUBSTANCE_RIVER);
        action->SetParams(kSlabMud);
    }
    void TearDown() override {
        if (action->GetWorld()) action->GetWorld()->RemoveAction(action);
        action->ClearContacts();
        for (pk::ShapePhantom* p : phantoms) {
            action->RemovePhantom(p);
            world->RemovePhantom(p);
            p->RemoveReference();
        }
        action->RemoveReference();
        TruckWorld::TearDown();
    }
    void AddSlabPhantom() {
        phantoms.push_back(SlabPhantom(world, slab.minX, slab.maxX, slab.halfZ, slab.height + 0.5f));
        action->AddPhantom(phantoms.back());
    }
    // A frame as the game runs it: the physics steps, the trucks, then the
    // mud collects its contacts for the next frame's steps.
    void MudFrame() {
        Step();
        action->Update(world, Everywhere());
    }
    void MudRun(float seconds) {
        for (int i = 0; i < int(seconds * 60 + 0.5f); ++i) MudFrame();
    }
    // Two scouts settled side by side at x facing the mud beyond x = 0: one
    // heading into it, one on firm ground 20 m aside.
    bool SideBySide(float x, TRUCK** inMud, TRUCK** onGround) {
        slab.minX = 0;
        slab.halfZ = 5;
        AddSlabPhantom();
        *inMud = Create("scout", x, 0);
        *onGround = Create("scout", x, 20);
        if (!*inMud || !*onGround) return false;
        Run(1);
        return true;
    }
    // A scout settled in the middle of the slab.
    TRUCK* ScoutInTheSlab() {
        AddSlabPhantom();
        TRUCK* scout = Create("scout", 10, 0);
        if (scout) Run(1);
        return scout;
    }
    static gravik::AABB Everywhere() { return {{-1000, -1000, -1000}, {1000, 1000, 1000}}; }

    pk::World* world = nullptr;
    Slab slab;
    gravikSubstanceAction* action = nullptr;
    std::vector<pk::ShapePhantom*> phantoms;
};

TEST_F(MudSlab, WheelsSunkInTheSlabAreContactsAndAWheelInARiverIsNot) {
    TRUCK* scout = ScoutInTheSlab();
    ASSERT_NE(scout, nullptr);
    const int refs = scout->GetRefCount();
    scout->m_Wheels[0]->m_Body->AddProperty(gravik::PROPERTY_SUBSTANCE_MASK, gravik::SUBSTANCE_RIVER);
    action->Update(world, Everywhere());
    ASSERT_EQ(action->GetWheelContacts().size(), 3u);
    EXPECT_EQ(action->GetWorld(), world) << "in the world while it has contacts";
    for (const SUBSTANCE_WHEEL_CONTACT& c : action->GetWheelContacts()) {
        EXPECT_NE(c.m_Body.get(), scout->m_Wheels[0]->m_Body.get());
        // Resting on the firm ground under 0.3 m of mud.
        EXPECT_NEAR(c.m_Penetration, 0.3f, 0.03f);
        EXPECT_FLOAT_EQ(c.m_Depth, 0.3f);
        EXPECT_EQ(c.m_Body->GetProperty(gravik::PROPERTY_SUBSTANCE_MASK, 0), uint64_t(gravik::SUBSTANCE_MUD));
        EXPECT_FALSE(c.m_Body->IsDeactivationEnabled());
        // The scout's wheel as it stands, facing +x.
        EXPECT_NEAR(c.m_Radius, 0.45f, 1e-5f);
        EXPECT_NEAR(c.m_Width, 0.3f, 1e-5f);
        EXPECT_NEAR(c.m_SubstanceFriction, 0.5f, 1e-5f);
        EXPECT_NEAR(pm::Vec3Length(c.m_Center - c.m_Body->GetPosition()), 0, 1e-4f);
        EXPECT_NEAR(c.m_Direction.x, 1, 1e-2f);
        EXPECT_NEAR(c.m_Normal.y, 1, 1e-2f);
        EXPECT_NEAR(std::fabs(c.m_Axle.z), 1, 1e-2f);
        EXPECT_NEAR(c.m_ForwardSpeed, 0, 0.05f);
    }
    EXPECT_EQ(scout->GetRefCount(), refs + 3) << "each contact holds the truck";
    EXPECT_EQ(scout->m_Wheels[0]->m_Body->GetProperty(gravik::PROPERTY_SUBSTANCE_MASK, 0),
              uint64_t(gravik::SUBSTANCE_RIVER));
    // The chassis reaches into the phantom; wheels are never body contacts.
    for (const gravik::SUBSTANCE_BODY_CONTACT& c : action->GetBodyContacts())
        EXPECT_FALSE(c.m_Body->HasProperty(gravik::PROPERTY_OWNER_RECORD));

    // Outside the box the pool gives, no wheels.
    action->Update(world, {{100, 0, 100}, {110, 5, 110}});
    EXPECT_TRUE(action->GetWheelContacts().empty());
    EXPECT_EQ(scout->GetRefCount(), refs);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(scout->m_Wheels[i]->m_Body->GetProperty(gravik::PROPERTY_SUBSTANCE_MASK, 0), 0u);
        EXPECT_TRUE(scout->m_Wheels[i]->m_Body->IsDeactivationEnabled());
    }
}

TEST_F(MudSlab, ATruckLeavingTheWorldTakesItsContactsAlong) {
    TRUCK* scout = ScoutInTheSlab();
    ASSERT_NE(scout, nullptr);
    const int refs = scout->GetRefCount();
    action->Update(world, Everywhere());
    ASSERT_EQ(action->GetWheelContacts().size(), 4u);
    // The first wheel to go takes the action out of the step and its own
    // contact along; the rest wait, held, for the next frame.
    pk::RigidBody* first = scout->m_Wheels[0]->m_Body;
    scout->RemoveFromWorld();
    EXPECT_EQ(action->GetWorld(), nullptr);
    EXPECT_EQ(action->GetWheelContacts().size(), 3u);
    for (const SUBSTANCE_WHEEL_CONTACT& c : action->GetWheelContacts()) EXPECT_NE(c.m_Body.get(), first);
    EXPECT_EQ(first->GetProperty(gravik::PROPERTY_SUBSTANCE_MASK, 0), 0u);
    EXPECT_TRUE(first->IsDeactivationEnabled());
    Step();
    // Nothing of it is found while it is out of the world.
    action->Update(world, Everywhere());
    EXPECT_TRUE(action->GetWheelContacts().empty());
    EXPECT_EQ(scout->GetRefCount(), refs);
    for (gravik::VEHICLE_WHEEL* w : scout->m_Wheels) {
        EXPECT_EQ(w->m_Body->GetProperty(gravik::PROPERTY_SUBSTANCE_MASK, 0), 0u);
        EXPECT_TRUE(w->m_Body->IsDeactivationEnabled());
    }
}

TEST_F(MudSlab, WithoutPhantomsNothingIsCollected) {
    TRUCK* scout = Create("scout", 10, 0);
    ASSERT_NE(scout, nullptr);
    Run(1);
    action->Update(world, Everywhere());
    EXPECT_TRUE(action->GetWheelContacts().empty());
    EXPECT_EQ(action->GetWorld(), nullptr);
}

// Missing parameters: a scout at rest in the mud stands exactly like one on firm ground.
TEST_F(MudSlab, WithoutParametersTheMudDoesNothingAndNothingTurnsNaN) {
    action->SetParams(SUBSTANCE_PARAMS());
    AddSlabPhantom();
    TRUCK* inMud = Create("scout", 10, 0);
    TRUCK* onGround = Create("scout", -10, 0);
    ASSERT_TRUE(inMud && onGround);
    MudRun(3);
    EXPECT_EQ(action->GetWheelContacts().size(), 4u);
    const pm::Vec3 a = Position(inMud), b = Position(onGround);
    ASSERT_TRUE(Finite(a));
    // Within the few millimetres two scouts settling apart differ by.
    EXPECT_NEAR(a.y, b.y, 3e-3f);
    EXPECT_NEAR(a.x - 10, b.x + 10, 3e-3f);
    for (gravik::VEHICLE_WHEEL* w : inMud->m_Wheels) EXPECT_TRUE(Finite(w->m_Body->GetLinearVelocity()));
}

// As a player sees it: the mud holds a coasting scout back.
TEST_F(MudSlab, ACoastingScoutIsSlowedInTheMud) {
    TRUCK *inMud = nullptr, *onGround = nullptr;
    ASSERT_TRUE(SideBySide(-4, &inMud, &onGround));
    for (TRUCK* t : {inMud, onGround}) {
        t->GetRootBody()->SetLinearVelocity({5, 0, 0});
        for (gravik::VEHICLE_WHEEL* w : t->m_Wheels) {
            w->m_Body->SetLinearVelocity({5, 0, 0});
            w->m_Body->SetAngularVelocity(pm::Vec3{0, 0, -1} * (5 / w->m_Radius));
        }
    }
    // In neutral: nothing but the ground and the mud slows them.
    for (int i = 0; i < 3 * 60; ++i) {
        for (TRUCK* t : {inMud, onGround}) {
            t->m_GearboxMode = gravik::VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
            t->m_CurrentGear = 0;
        }
        MudFrame();
    }
    const float mudSpeed = ForwardSpeed(inMud), groundSpeed = ForwardSpeed(onGround);
    EXPECT_GT(groundSpeed, 4.5f) << "firm ground barely slows it";
    EXPECT_LT(mudSpeed, 0.6f * groundSpeed) << "the mud drags";
    EXPECT_GT(Position(inMud).x, 0.0f) << "it got into the mud";
    // Every wheel of the mud scout is in the mud now.
    EXPECT_EQ(action->GetWheelContacts().size(), 4u);
    for (const SUBSTANCE_WHEEL_CONTACT& c : action->GetWheelContacts()) EXPECT_TRUE(Finite(c.m_Center));
}

TEST_F(MudSlab, ADrivenScoutIsSlowerInTheMudThanOnFirmGround) {
    TRUCK *inMud = nullptr, *onGround = nullptr;
    ASSERT_TRUE(SideBySide(-6, &inMud, &onGround));
    for (TRUCK* t : {inMud, onGround}) t->m_Pedal = -1;
    float entered = 0;
    for (int i = 0; i < 6 * 60; ++i) {
        MudFrame();
        if (entered == 0 && Position(inMud).x > 1.4f) entered = ForwardSpeed(inMud);
    }
    ASSERT_GT(entered, 1.0f) << "it drove into the mud";
    const float mudSpeed = ForwardSpeed(inMud), groundSpeed = ForwardSpeed(onGround);
    EXPECT_GT(mudSpeed, 2.0f) << "a light truck still gets through shallow mud";
    EXPECT_LT(mudSpeed, 0.75f * groundSpeed);
    EXPECT_LT(Position(inMud).x, Position(onGround).x - 3);
    // In the mud a driven rear wheel spins well ahead of the ground (the
    // open differential lets one of them go); on firm ground both roll.
    float mudSlip = 0;
    for (size_t i = 2; i < 4; ++i) {
        float mudSpin = 0, groundSpin = 0;
        gravik::VEHICLE_WHEEL::GetAxle(inMud->m_Wheels[i], &mudSpin);
        gravik::VEHICLE_WHEEL::GetAxle(onGround->m_Wheels[i], &groundSpin);
        mudSlip = std::max(mudSlip, mudSpin * inMud->m_Wheels[i]->m_Radius - mudSpeed);
        EXPECT_LT(std::fabs(groundSpin * onGround->m_Wheels[i]->m_Radius - groundSpeed), 0.5f);
    }
    EXPECT_GT(mudSlip, 2.0f);
}

// --- bodies ---------------------------------------------------------------------------------

// A body of layer 2 in a world without gravity, between phantoms.
struct BodyInMud : ::testing::Test {
    pk::World world;
    Slab slab;
    gravikSubstanceAction* action = nullptr;
    std::vector<pk::ShapePhantom*> phantoms;
    std::vector<pk::RigidBody*> bodies;

    BodyInMud() {
        world.SetGravity({0, 0, 0});
        slab.minX = -10;
        slab.maxX = 10;
        action = new gravikSubstanceAction(&Slab::Sample, &slab, gravik::SUBSTANCE_MUD, gravik::SUBSTANCE_RIVER);
        action->SetParams(kSlabMud);
    }
    ~BodyInMud() override {
        if (action->GetWorld()) world.RemoveAction(action);
        action->ClearContacts();
        action->RemoveReference();
        for (pk::ShapePhantom* p : phantoms) {
            world.RemovePhantom(p);
            p->RemoveReference();
        }
        for (pk::RigidBody* b : bodies) {
            if (b->GetWorld()) world.RemoveEntity(b);
            b->RemoveReference();
        }
    }
    void AddPhantom(float minX, float maxX, float top) {
        phantoms.push_back(SlabPhantom(&world, minX, maxX, slab.halfZ, top));
        action->AddPhantom(phantoms.back());
    }
    pk::RigidBody* AddBox(const pm::Vec3& half, const pm::Vec3& at, int layer = gravik::LAYER_TRUCK, float mass = 100) {
        pk::Ref<pk::Shape> shape(pk::CreateBoxShape(half, 0.0f));
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.mass = mass;
        info.transform.translation = at;
        info.collisionFilterInfo = pk::GroupFilter::CalcFilterInfo(layer);
        info.enableDeactivation = false;
        bodies.push_back(new pk::RigidBody(info));
        world.AddEntity(bodies.back());
        return bodies.back();
    }
    void Update() {
        world.StepDeltaTime(1.0f / 60.0f);
        action->Update(&world, {{-1000, -1000, -1000}, {1000, 1000, 1000}});
    }
};

TEST_F(BodyInMud, ABodyTouchingTwoPhantomsIsOneContact) {
    // Surface 1.0 left of x = 0, 1.2 right of it; the mud flows along +x on
    // the left and +z on the right.
    slab.height = 1.0f;
    slab.heightAboveZeroX = 1.2f;
    slab.velocity = {0, 0, 1};
    AddPhantom(-4, 0, 1.0f);
    AddPhantom(0, 4, 1.2f);
    pk::RigidBody* body = AddBox({1, 0.3f, 0.5f}, {0, 1.2f, 0});  // bottom at 0.9
    // Neither a wheel nor anything off the trucks' layer is a body contact.
    pk::RigidBody* wheel = AddBox({0.3f, 0.3f, 0.3f}, {2, 1.2f, 0});
    wheel->AddProperty(gravik::PROPERTY_OWNER_RECORD, 1);
    AddBox({0.3f, 0.3f, 0.3f}, {-2, 1.2f, 0}, gravik::LAYER_ACTOR);
    Update();
    ASSERT_EQ(action->GetBodyContacts().size(), 1u);
    const gravik::SUBSTANCE_BODY_CONTACT& c = action->GetBodyContacts()[0];
    EXPECT_EQ(c.m_Body.get(), body);
    EXPECT_NEAR(c.m_Penetration, 0.3f, 0.02f) << "the deeper side";
    EXPECT_GT(c.m_SurfaceHeight, 1.0f + 1e-3f) << "averaged over both sides";
    EXPECT_LT(c.m_SurfaceHeight, 1.2f - 1e-3f);
    EXPECT_GT(c.m_SubstanceVelocity.x, 1e-3f);
    EXPECT_GT(c.m_SubstanceVelocity.z, 1e-3f);
    EXPECT_NEAR(c.m_SubstanceVelocity.x + c.m_SubstanceVelocity.z, 1.0f, 1e-5f);
    EXPECT_NEAR(c.m_BoxMin.x, -1, 1e-5f);
    EXPECT_NEAR(c.m_BoxMax.z, 0.5f, 1e-5f);
    EXPECT_TRUE(action->GetWheelContacts().empty());
}

struct CellCase {
    float sizeX, sizeZ;
    int cellsX, cellsZ;
};

class BodyCells : public BodyInMud, public ::testing::WithParamInterface<CellCase> {};

// A body is pushed at the middle of each cell of about 0.8 m of its bottom.
TEST_P(BodyCells, SampledAtTheMiddleOfEachCell) {
    const CellCase& c = GetParam();
    slab.height = 1.0f;
    AddPhantom(-6, 6, 1.0f);
    pk::RigidBody* body = AddBox({c.sizeX * 0.5f, 0.3f, c.sizeZ * 0.5f}, {0, 1.2f, 0});  // 0.1 m sunk
    body->SetLinearVelocity({1, 0, 0});
    Update();
    ASSERT_EQ(action->GetBodyContacts().size(), 1u);
    std::vector<pm::Vec2> asked;
    slab.asked = &asked;
    world.StepDeltaTime(1.0f / 60.0f);
    slab.asked = nullptr;
    ASSERT_EQ(asked.size(), size_t(c.cellsX * c.cellsZ));
    for (int i = 0; i < c.cellsX; ++i) {
        for (int j = 0; j < c.cellsZ; ++j) {
            const pm::Vec2& p = asked[size_t(i * c.cellsZ + j)];
            EXPECT_NEAR(p.x, -c.sizeX * 0.5f + (float(i) + 0.5f) * c.sizeX / float(c.cellsX), 0.02f);
            EXPECT_NEAR(p.y, -c.sizeZ * 0.5f + (float(j) + 0.5f) * c.sizeZ / float(c.cellsZ), 1e-3f);
        }
    }
    // Dragged back and lifted.
    EXPECT_LT(body->GetLinearVelocity().x, 0.99f);
    EXPECT_GT(body->GetLinearVelocity().y, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BodyCells,
                         ::testing::Values(CellCase{0.5f, 3.0f, 1, 3}, CellCase{1.7f, 1.7f, 2, 2},
                                           CellCase{0.3f, 0.3f, 1, 1}));

// A body afloat above the surface is collected through the phantom's reach
// but gets nothing.
TEST_F(BodyInMud, ABodyAboveTheSurfaceGetsNoImpulse) {
    slab.height = 1.0f;
    AddPhantom(-6, 6, 1.5f);
    pk::RigidBody* body = AddBox({0.5f, 0.3f, 0.5f}, {0, 1.35f, 0});  // bottom 5 cm above the mud
    body->SetLinearVelocity({1, 0, 0});
    Update();
    ASSERT_EQ(action->GetBodyContacts().size(), 1u);
    EXPECT_LT(action->GetBodyContacts()[0].m_Penetration, 0);
    world.StepDeltaTime(1.0f / 60.0f);
    EXPECT_NEAR(body->GetLinearVelocity().x, 1.0f, 1e-5f);
    EXPECT_NEAR(body->GetLinearVelocity().y, 0.0f, 1e-5f);
}

// --- scripts --------------------------------------------------------------------------------

class MudScripts : public MudSlab {
protected:
    void SetUp() override {
        MudSlab::SetUp();
        ASSERT_TRUE(vm.OpenState());
        vm.InitScripts();
        machine = &vm;
    }
    void TearDown() override {
        MudSlab::TearDown();
        vm.CloseState();
    }
    double Number(const char* name) {
        lua_getglobal(vm.GetState(), name);
        const double n = lua_tonumber(vm.GetState(), -1);
        lua_pop(vm.GetState(), 1);
        return n;
    }
    gravik::LUA_VM vm;
};

TEST_F(MudScripts, TheWheelsInTheMudAreHandedToTheScript) {
    ASSERT_TRUE(qmtest::RunLua(vm.GetState(), R"(
        g_calls = 0
        function ProcessWheelMudEffects(wheels, soundSet, dt)
            g_calls = g_calls + 1
            g_count = #wheels
            g_tables = 0
            for i = 1, #wheels do if type(wheels[i]) == "table" and wheels[i].mudDepth then g_tables = g_tables + 1 end end
            g_dt = dt
        end
    )"));
    AddSlabPhantom();
    TRUCK* scout = Create("scout", 10, 0);
    ASSERT_NE(scout, nullptr);
    gravik::CallWheelSubstanceScript(&vm, action, 0.02f, "ProcessWheelMudEffects", nullptr);
    EXPECT_EQ(Number("g_calls"), 0) << "no contacts, no call";
    Run(1);
    action->Update(world, Everywhere());
    gravik::CallWheelSubstanceScript(&vm, action, 0.02f, "ProcessWheelMudEffects", nullptr);
    EXPECT_EQ(Number("g_calls"), 1);
    EXPECT_EQ(Number("g_count"), 4);
    EXPECT_EQ(Number("g_tables"), 4) << "each wheel's own table";
    EXPECT_NEAR(Number("g_dt"), 0.02, 1e-6);
    // Without a machine nothing happens.
    gravik::CallWheelSubstanceScript(nullptr, action, 0.02f, "ProcessWheelMudEffects", nullptr);
    EXPECT_EQ(Number("g_calls"), 1);
}

TEST_F(MudScripts, TheBodiesInTheWaterAreHandedWithWhereTheSurfaceCutsThem) {
    ASSERT_TRUE(qmtest::RunLua(vm.GetState(), R"(
        function ProcessBodiesWaterEffects(bodies, soundSet, dt)
            g_count = #bodies
            local b = bodies[1]
            g_linVel = b.linVel
            g_orgY = b.org.y
            g_depth = b.depth
            g_flowZ = b.substanceVel.z
            g_segments = #b.sliceSegments
            g_cutY = b.sliceSegments[1].pointStart.y
            g_dt = dt
        end
    )"));
    slab.height = 0.5f;
    slab.velocity = {0, 0, 2};
    AddSlabPhantom();
    pk::Ref<pk::Shape> shape(pk::CreateBoxShape({1, 0.5f, 1}, 0.0f));
    pk::RigidBodyInfo info;
    info.shape = shape;
    info.mass = 200;
    info.transform.translation = {10, 0.7f, 0};  // bottom at 0.2, the surface at 0.5 cuts it
    info.linearVelocity = {3, 0, 4};
    info.motion = pk::MotionType::Keyframed;
    info.collisionFilterInfo = pk::GroupFilter::CalcFilterInfo(gravik::LAYER_TRUCK);
    pk::Ref<pk::RigidBody> body(new pk::RigidBody(info));
    world->AddEntity(body);
    action->Update(world, Everywhere());
    ASSERT_EQ(action->GetBodyContacts().size(), 1u);
    gravik::CallBodiesWaterScript(&vm, action, 0.02f, nullptr);
    EXPECT_EQ(Number("g_count"), 1);
    EXPECT_NEAR(Number("g_linVel"), 5, 1e-4);
    EXPECT_NEAR(Number("g_orgY"), 0.7, 1e-4);
    EXPECT_NEAR(Number("g_depth"), 0.3, 0.02);
    EXPECT_NEAR(Number("g_flowZ"), 2, 1e-5);
    EXPECT_EQ(Number("g_segments"), 4) << "the four sides of the box";
    EXPECT_NEAR(Number("g_cutY"), 0.5, 1e-4);
    EXPECT_NEAR(Number("g_dt"), 0.02, 1e-6);
    world->RemoveAction(action);
    action->ClearContacts();
    world->RemoveEntity(body);
}

}  // namespace
