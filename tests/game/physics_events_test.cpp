// The impact, debris and break handlers on a real physics world: the contact
// filter and its strength memory, the per-type cap between script runs, the
// types read from the media tables, debris bodies handed to their script
// once per event, broken joints reported and joined again, and the events
// kept for a script that waits for a later frame.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/lock.h"
#include "game/debris_handler.h"
#include "game/impact_handler.h"
#include "physics/physics_world.h"
#include "platform/physics/physics.h"
#include "scripting/lua_vm.h"
#include "tests/support/lua_chunk.h"
#include "tests/support/stderr_capture.h"
#include "vehicles/truck_addon.h"

namespace {

using gravik::QUAGMOR_BREAK_HANDLER;
using gravik::QUAGMOR_DEBRIS_HANDLER;
using gravik::QUAGMOR_IMPACT_HANDLER;

double g_Now = 0.0;
double TestClock() { return g_Now; }

constexpr const char* kTypes = R"(<MediaData>
	<ImpactTypes>
		<Metal MinVelocity="0.8" MinMass="5" IgnoreImpacts="Rubber"/>
		<Wood/>
		<Rubber MinVelocity="2"/>
	</ImpactTypes>
	<DebrisTypes>
		<Splinters MinVelocity="3"/>
	</DebrisTypes>
</MediaData>)";

class PhysicsEvents : public ::testing::Test {
protected:
    void SetUp() override {
        physicsWorld = new gravik::PHYSICS_WORLD();
        world = physicsWorld->GetWorld();
        world->SetGravity({0, -9.81f, 0});
        impacts = new QUAGMOR_IMPACT_HANDLER();
        impacts->m_Clock = TestClock;
        debris = new QUAGMOR_DEBRIS_HANDLER();
        debris->m_Queue.m_Clock = TestClock;
        breaks = new QUAGMOR_BREAK_HANDLER();
        g_Now = 10.0;
        ASSERT_TRUE(media.load_string(kTypes));
        qmtest::LogCapture quiet;  // no sound sets named
        impacts->LoadImpactTypes(media.child("MediaData"));
        debris->LoadDebrisTypes(media.child("MediaData"));
        ASSERT_TRUE(vm.OpenState());
    }
    void TearDown() override {
        delete breaks;
        delete debris;
        for (pk::RigidBody* b : bodies) {
            if (b->GetWorld()) world->RemoveEntity(b);
            b->RemoveReference();
        }
        delete impacts;
        delete physicsWorld;
    }
    // A box of 1 m with its centre at y, in the world; mass 0 makes it fixed.
    pk::RigidBody* Box(pm::Vec3 at, float mass, pm::Vec3 half = {0.5f, 0.5f, 0.5f}) {
        pk::Shape* shape = pk::CreateBoxShape(half);
        pk::RigidBodyInfo info;
        info.shape = shape;
        info.motion = mass > 0 ? pk::MotionType::Dynamic : pk::MotionType::Fixed;
        info.mass = mass;
        info.transform.translation = at;
        auto* body = new pk::RigidBody(info);
        shape->RemoveReference();
        world->AddEntity(body);
        bodies.push_back(body);
        return body;
    }
    static float Strength(const pk::RigidBody* b) {
        return std::bit_cast<float>(uint32_t(b->GetProperty(gravik::PROPERTY_IMPACT_STRENGTH)));
    }
    static pk::ContactPointEvent Contact(pk::RigidBody* first, pk::RigidBody* second, float separating) {
        static bool disabled = false;
        pk::ContactPointEvent e{};
        e.bodies[0] = first;
        e.bodies[1] = second;
        e.position = {1, 2, 3};
        e.normal = {0, 1, 0};
        e.separatingVelocity = separating;
        e.m_Disable = &disabled;
        return e;
    }
    size_t Queued(size_t type) const { return impacts->m_Types[type].m_Events.size(); }
    bool Run(const std::string& code) { return qmtest::RunLua(vm.GetState(), code); }
    std::string Global(const char* name) { return qmtest::LuaGlobalText(vm.GetState(), name); }

    gravik::PHYSICS_WORLD* physicsWorld = nullptr;
    pk::World* world = nullptr;
    QUAGMOR_IMPACT_HANDLER* impacts = nullptr;
    QUAGMOR_DEBRIS_HANDLER* debris = nullptr;
    QUAGMOR_BREAK_HANDLER* breaks = nullptr;
    std::vector<pk::RigidBody*> bodies;
    pugi::xml_document media;
    gravik::LUA_VM vm;
};

TEST_F(PhysicsEvents, TheContactFilterPassesOnlyHardHitsOfHeavyBodiesAgainstTypesNotIgnored) {
    ASSERT_EQ(impacts->m_Types.size(), 3u);
    const struct {
        const char* what;
        float firstMass;    // 0: a fixed body
        const char* other;  // the other body's type, or none
        float separating;   // m/s, negative when approaching
        bool queued;
    } cases[] = {
        {"a hit above the minimum speed", 10, nullptr, -1.0f, true},
        {"a hit at the minimum speed exactly", 10, nullptr, -0.8f, false},
        {"a separating speed counts by its size", 10, nullptr, 1.0f, true},
        {"a first body lighter than the minimum mass", 4, nullptr, -3.0f, false},
        {"a fixed first body, which has no mass", 0, nullptr, -3.0f, true},
        {"against a type ignored by a name defined after it", 10, "Rubber", -3.0f, false},
        {"against a type not ignored", 10, "Wood", -3.0f, true},
    };
    for (const auto& c : cases) {
        pk::RigidBody* body = Box({0, 5, 0}, c.firstMass);
        pk::RigidBody* other = Box({3, 5, 0}, 50);
        ASSERT_TRUE(impacts->SetBodyImpactType(body, "Metal"));
        if (c.other) {
            ASSERT_TRUE(impacts->SetBodyImpactType(other, c.other));
        }
        impacts->OnContact(body, Contact(body, other, c.separating));
        EXPECT_EQ(Queued(0), c.queued ? 1u : 0u) << c.what;
        impacts->ProcessScripts(nullptr);  // empties the queue without a machine
        EXPECT_EQ(Queued(0), 0u);
    }
    // A body without a type reports nothing; an unknown name is refused with its line.
    pk::RigidBody* plain = Box({6, 5, 0}, 10);
    impacts->OnContact(plain, Contact(plain, nullptr, -5.0f));
    qmtest::LogCapture log;
    EXPECT_FALSE(impacts->SetBodyImpactType(plain, "Glass"));
    EXPECT_TRUE(qmtest::HasLine(log, "Quagmor| Impact type Glass not found"));
    EXPECT_FALSE(plain->HasProperty(gravik::PROPERTY_IMPACT_TYPE));
    for (const auto& t : impacts->m_Types) EXPECT_TRUE(t.m_Events.empty()) << t.m_Name;
}

// The memory made when the body is given its type: later hits only overwrite
// it, so the body's property list never grows under a contact callback.
TEST_F(PhysicsEvents, TheStrengthMemorySuppressesWeakerRepeatsAndFadesAtPointSixASecond) {
    pk::RigidBody* body = Box({0, 5, 0}, 10);
    ASSERT_TRUE(impacts->SetBodyImpactType(body, "Metal"));
    EXPECT_TRUE(body->HasProperty(gravik::PROPERTY_IMPACT_TIME));
    EXPECT_TRUE(body->HasProperty(gravik::PROPERTY_IMPACT_STRENGTH));
    const struct {
        double time;
        float speed;
        bool reported;
        float strength;  // remembered after the hit
    } hits[] = {
        {10.0, 3.0f, true, 4.5f},    // the first hit: 1.5 x its speed
        {10.5, 3.5f, false, 4.5f},   // 4.5 - 0.3 = 4.2 >= 3.5
        {11.0, 3.9f, false, 4.5f},   // 4.5 - 0.6 = 3.9: not above
        {11.0, 4.0f, true, 6.0f},    // above what is left
        {11.1, 1.0f, false, 6.0f},
        {21.1, 1.0f, true, 1.5f},    // ten seconds on the memory is gone
    };
    for (const auto& h : hits) {
        g_Now = h.time;
        impacts->OnContact(body, Contact(body, nullptr, -h.speed));
        EXPECT_EQ(Queued(0), h.reported ? 1u : 0u) << h.speed << " m/s at " << h.time << " s";
        EXPECT_FLOAT_EQ(Strength(body), h.strength) << h.speed << " m/s at " << h.time << " s";
        impacts->ProcessScripts(nullptr);
    }
}

// Three boxes of metal land on the ground in the same step: the script sees
// two of the hits, with the contact where it was and the speed of the fall.
// The third box's hit was dropped, so it remembers nothing: its next, softer
// touch of the ground is reported in a later frame.
TEST_F(PhysicsEvents, ThreeHardHitsOfOneTypeInOneStepReachTheScriptAsTwoEvents) {
    Box({0, -0.5f, 0}, 0, {20, 0.5f, 20});
    for (float x : {-4.0f, 0.0f, 4.0f}) {
        pk::RigidBody* box = Box({x, 1.5f, 0}, 10);
        ASSERT_TRUE(impacts->SetBodyImpactType(box, "Metal"));
        new gravik::gravikTruckAddonListener(box);
    }
    ASSERT_TRUE(Run(R"(
        calls = 0
        function ProcessMetalImpacts(events)
            calls = calls + 1
            if calls > 1 then
                later = #events
                return
            end
            first = #events
            local e = events[2]
            velocity, y, normal, scale = e.velocity, e.pos.y, e.normal.y, e.scale
            hasSound = e.soundSet ~= nil
        end)"));
    for (int i = 0; i < 120; ++i) {
        physicsWorld->Step(1.0f / 60.0f);
        g_Now += 1.0 / 60.0;
        impacts->ProcessScripts(&vm);
    }
    EXPECT_EQ(Global("first"), "2");
    EXPECT_EQ(Global("calls"), "2");
    EXPECT_EQ(Global("later"), "1");
    // A fall of 1 m: about 4.4 m/s at the ground.
    EXPECT_NEAR(std::stof(Global("velocity")), std::sqrt(2 * 9.81f * 1.0f), 0.3f);
    EXPECT_NEAR(std::stof(Global("y")), 0.0f, 0.05f);
    EXPECT_NEAR(std::fabs(std::stof(Global("normal"))), 1.0f, 1e-3f);
    EXPECT_EQ(Global("scale"), "1");
    EXPECT_EQ(Global("hasSound"), "(nil)");  // no sound sets without a sound system
}

TEST_F(PhysicsEvents, TypesKeepTheirIndicesOverAReloadAndTheFirstOfTwoEqualNamesWins) {
    pugi::xml_document again;
    ASSERT_TRUE(again.load_string(R"(<MediaData><ImpactTypes>
        <Wood MinVelocity="1.5"/><Glass MinVelocity="4" IgnoreImpacts=" Metal , Glass"/><Glass MinVelocity="9"/>
        </ImpactTypes><DebrisTypes><Bark/><Splinters MinVelocity="5"/><Bark MinVelocity="8"/></DebrisTypes></MediaData>)"));
    qmtest::LogCapture log;
    impacts->LoadImpactTypes(again.child("MediaData"));
    debris->LoadDebrisTypes(again.child("MediaData"));
    const char* names[] = {"Metal", "Wood", "Rubber", "Glass"};
    ASSERT_EQ(impacts->m_Types.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(impacts->m_Types[i].m_Name, names[i]);
    EXPECT_FLOAT_EQ(impacts->m_Types[1].m_MinVelocity, 1.5f);
    EXPECT_FLOAT_EQ(impacts->m_Types[3].m_MinVelocity, 4.0f);
    EXPECT_EQ(impacts->m_Types[3].m_IgnoredTypes, (std::vector<int32_t>{0, 3}));
    EXPECT_TRUE(qmtest::HasLine(log, "Quagmor| Impact type Glass defined twice, the first is kept"));
    EXPECT_TRUE(qmtest::HasLine(log, "Info,Quagmor| Loaded 4 impact types (1 updated)"));
    // The debris types the same way.
    const auto& d = debris->m_Queue.m_Types;
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].name, "Splinters");
    EXPECT_FLOAT_EQ(d[0].minVelocity, 5.0f);
    EXPECT_EQ(d[1].name, "Bark");
    EXPECT_FLOAT_EQ(d[1].minVelocity, 2.0f);
    EXPECT_TRUE(qmtest::HasLine(log, "Quagmor| Debris type Bark defined twice, the first is kept"));
    EXPECT_TRUE(qmtest::HasLine(log, "Loaded 2 debris types (1 updated)"));
    // No section: a line, and the types stay.
    qmtest::LogCapture missing;
    impacts->LoadImpactTypes(pugi::xml_node());
    EXPECT_TRUE(qmtest::HasLine(missing, "Quagmor| Cant read impact types"));
    EXPECT_EQ(impacts->m_Types.size(), 4u);
}

// A hostile type's threshold: one that is not finite, out of reach or not
// read whole takes its default in one line naming media.xml; a NaN one
// silenced its hits, or sounded them whatever the mass.
TEST_F(PhysicsEvents, BadThresholdsOfTypesTakeTheirDefaultsInOneLine) {
    struct Case {
        const char *impact, *debris;
        const char* line;
        float minVelocity, minMass, debrisVelocity;
    } cases[] = {
        {"MinVelocity=\"nan\"", "", "Metal MinVelocity 'nan' is not a number in 0..1000, using 0.5", 0.5f, 5, 3},
        {"MinVelocity=\"-inf\"", "", "Metal MinVelocity '-inf' is not a number in 0..1000, using 0.5", 0.5f, 5, 3},
        {"MinVelocity=\"0.8abc\"", "", "Metal MinVelocity '0.8abc' does not read as a number in 0..1000, using 0.5",
         0.5f, 5, 3},
        {"MinMass=\"nan\"", "", "Metal MinMass 'nan' is not a number in 0..1e+06, using 1", 0.8f, 1, 3},
        {"MinMass=\"1e30\"", "", "Metal MinMass '1e30' is not a number in 0..1e+06, using 1", 0.8f, 1, 3},
        {"SoundRange=\"inf\"", "", "Metal SoundRange 'inf' is not a number in 0..10000, using 6", 0.8f, 5, 3},
        {"", "MinVelocity=\"nan\"", "Splinters MinVelocity 'nan' is not a number in 0..1000, using 2", 0.8f, 5, 2},
        {"", "MinVelocity=\"3 4\"", "Splinters MinVelocity '3 4' does not read as a number in 0..1000, using 2", 0.8f, 5,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad numbers first: pugixml keeps the first of two same-named attributes.
        const std::string xml = std::string("<MediaData><ImpactTypes><Metal ") + c.impact +
                                " MinVelocity=\"0.8\" MinMass=\"5\" SoundSet=\"hit\"/></ImpactTypes>"
                                "<DebrisTypes><Splinters " + c.debris + " MinVelocity=\"3\"/></DebrisTypes></MediaData>";
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        qmtest::LogCapture log;
        // Reread over the fixture's types: the first of each is the one read.
        impacts->LoadImpactTypes(doc.child("MediaData"));
        debris->LoadDebrisTypes(doc.child("MediaData"));
        std::vector<std::string> bad;
        for (const std::string& line : log.Lines())
            if (line.find("media.xml:") != std::string::npos) bad.push_back(line);
        EXPECT_EQ(bad, std::vector<std::string>{std::string("Class| media.xml: ") + c.line});
        EXPECT_EQ(impacts->m_Types[0].m_MinVelocity, c.minVelocity);
        EXPECT_EQ(impacts->m_Types[0].m_MinMass, c.minMass);
        EXPECT_EQ(debris->m_Queue.m_Types[0].minVelocity, c.debrisVelocity);
    }
}

TEST_F(PhysicsEvents, DebrisBodiesReachTheirScriptOncePerEventAndAreReleasedAfter) {
    Box({0, -0.5f, 0}, 0, {50, 0.5f, 50});
    pk::RigidBody* log = Box({0, 3, 0}, 20, {1.0f, 0.25f, 0.25f});
    ASSERT_TRUE(debris->SetBodyDebrisType(log, "Splinters"));
    ASSERT_TRUE(debris->AttachDebrisGenerator(log));
    // Its time is made here, so the step only ever overwrites it.
    EXPECT_TRUE(log->HasProperty(gravik::PROPERTY_DEBRIS_TIME));
    world->SetGravity({0, 0, 0});
    const int references = log->GetReferenceCount();
    ASSERT_TRUE(Run(R"(
        calls, bodies = 0, 0
        function ProcessSplintersDebris(list, truck)
            calls = calls + 1
            bodies = bodies + #list
            local b = list[1]
            size = string.format("%.2f %.2f %.2f", b.aabbSize.x, b.aabbSize.y, b.aabbSize.z)
            low = string.format("%.2f %.2f %.2f", b.aabbMin.x, b.aabbMin.y, b.aabbMin.z)
            vel = string.format("%.1f", b.linVel.x)
            right = string.format("%.2f", b.tmRight.x)
            org = string.format("%.1f", b.tmOrg.y)
            hasHeight = b.height ~= nil
            hasTruck = truck ~= nil
        end)"));
    // Two seconds at 4 m/s, faster than the type's 3: one event a second.
    for (int i = 0; i < 120; ++i) {
        log->SetLinearVelocity({4, 0, 0});
        physicsWorld->Step(1.0f / 60.0f);
        g_Now += 1.0 / 60.0;
        debris->ProcessScripts(nullptr, &vm, nullptr, {0, 0, 0});
        EXPECT_EQ(log->GetReferenceCount(), references) << "a queued body was not released, step " << i;
    }
    EXPECT_EQ(Global("calls"), "2");
    EXPECT_EQ(Global("bodies"), "2");
    EXPECT_EQ(Global("size"), "2.00 0.50 0.50");
    EXPECT_EQ(Global("low"), "-1.00 -0.25 -0.25");
    EXPECT_EQ(Global("vel"), "4.0");
    EXPECT_EQ(Global("right"), "1.00");
    EXPECT_EQ(Global("org"), "3.0");
    EXPECT_EQ(Global("hasHeight"), "(nil)");  // no ground access given
    EXPECT_EQ(Global("hasTruck"), "(nil)");
    // Slower than the type's speed: nothing more.
    for (int i = 0; i < 120; ++i) {
        log->SetLinearVelocity({2, 0, 0});
        physicsWorld->Step(1.0f / 60.0f);
        g_Now += 1.0 / 60.0;
        debris->ProcessScripts(nullptr, &vm, nullptr, {0, 0, 0});
    }
    EXPECT_EQ(Global("calls"), "2");
    // Without its script the queue is still emptied and the bodies released.
    ASSERT_TRUE(Run("ProcessSplintersDebris = nil"));
    log->SetLinearVelocity({6, 0, 0});
    physicsWorld->Step(1.0f / 60.0f);
    ASSERT_EQ(debris->m_Queue.m_Types[0].queuedBodies.size(), 1u);
    qmtest::LogCapture quiet;
    debris->ProcessScripts(nullptr, &vm, nullptr, {0, 0, 0});
    EXPECT_TRUE(debris->m_Queue.m_Types[0].queuedBodies.empty());
    EXPECT_EQ(log->GetReferenceCount(), references);
}

// A joint between two bodies broken at a pivot; where the pivot on A lies
// after the break decides which pivot the event keeps.
TEST_F(PhysicsEvents, ABreakKeepsTheFirstPivotOffTheAxisAndJoinsThePairAgainAbove) {
    const struct {
        const char* what;
        pm::Vec3 pivot;  // the joint's pivot, on both bodies, when made
        pm::Vec3 moveB;  // where body B is moved before the break
        bool stored;
        pm::Vec3 expected;
    } cases[] = {
        {"the first pivot off the axis", {1, 2, 3}, {0, 0, 0}, true, {1, 2, 3}},
        {"the first pivot on the axis, with z", {0, 0, 3}, {1, 2, 0}, true, {1, 2, 3}},
        {"both pivots on the axis", {0, 0, 3}, {0, 0, 1}, false, {}},
    };
    for (const auto& c : cases) {
        pk::RigidBody* a = Box({c.pivot.x - 1, c.pivot.y, c.pivot.z}, 10);
        pk::RigidBody* b = Box({c.pivot.x + 1, c.pivot.y, c.pivot.z}, 10);
        auto* data = new pk::BallAndSocketData();
        data->SetInWorldSpace(a->GetTransform(), b->GetTransform(), c.pivot);
        auto* joint = new pk::Constraint(a, b, data);
        data->RemoveReference();
        pk::Transform t = b->GetTransform();
        t.translation = t.translation + c.moveB;
        b->SetTransform(t);
        qmtest::LogCapture log;
        breaks->StoreBreakEvent({world, joint, 250.0f});
        ASSERT_EQ(breaks->m_Events.size(), c.stored ? 1u : 0u) << c.what;
        if (c.stored) {
            EXPECT_EQ(breaks->m_Events[0].m_Pivot, c.expected) << c.what;
            EXPECT_EQ(breaks->m_Events[0].m_Impulse, 250.0f);
        } else {
            EXPECT_TRUE(qmtest::HasLine(log, "Quagmor| Cant store constraint break event : no pivot information"));
        }
        breaks->ProcessScripts(nullptr);
        joint->RemoveReference();
    }
}

TEST_F(PhysicsEvents, BrokenPairsInTheWorldAreJoinedAgainAndPairsOutOfItOnlyReleased) {
    ASSERT_TRUE(Run(R"(
        seen = ""
        function ProcessPlantConstraintBreak(list)
            for i = 1, #list do
                seen = seen .. string.format("(%.1f %.1f %.1f) %.0f;", list[i].pos.x, list[i].pos.y, list[i].pos.z,
                    list[i].impulse)
            end
        end)"));
    world->SetGravity({0, 0, 0});
    pk::RigidBody* a = Box({0, 5, 0}, 10);
    pk::RigidBody* b = Box({2, 5, 0}, 10);
    pk::RigidBody* c = Box({10, 5, 0}, 10);
    pk::RigidBody* d = Box({12, 5, 0}, 10);
    std::vector<pk::Constraint*> joints;
    for (auto [first, second, pivot] : {std::tuple{a, b, pm::Vec3{1, 5, 0}}, std::tuple{c, d, pm::Vec3{11, 5, 0}}}) {
        auto* data = new pk::BallAndSocketData();
        data->SetInWorldSpace(first->GetTransform(), second->GetTransform(), pivot);
        joints.push_back(new pk::Constraint(first, second, data));
        data->RemoveReference();
    }
    const int heldA = a->GetReferenceCount();
    breaks->StoreBreakEvent({world, joints[0], 120.0f});
    breaks->StoreBreakEvent({world, joints[1], 80.0f});
    EXPECT_EQ(a->GetReferenceCount(), heldA + 1) << "the event holds its bodies";
    // The second pair leaves the world before the script pass.
    world->RemoveEntity(c);
    world->RemoveEntity(d);
    const int heldC = c->GetReferenceCount(), heldD = d->GetReferenceCount();
    const int constraints = world->GetNumConstraints();
    struct ADDED : pk::ConstraintListener {
        std::vector<pk::Constraint*> list;
        void ConstraintAddedCallback(pk::Constraint* c) override { list.push_back(c); }
    } added;
    world->AddConstraintListener(&added);
    breaks->ProcessScripts(&vm);
    world->RemoveConstraintListener(&added);
    EXPECT_EQ(Global("seen"), "(1.0 5.0 0.0) 120;(11.0 5.0 0.0) 80;");
    EXPECT_EQ(world->GetNumConstraints(), constraints + 1) << "only the pair in the world is joined";
    EXPECT_TRUE(breaks->m_Events.empty());
    EXPECT_EQ(c->GetReferenceCount(), heldC - 1) << "the event let go of its bodies";
    EXPECT_EQ(d->GetReferenceCount(), heldD - 1);
    // The new joint holds them together 0.2 m above where they broke.
    ASSERT_EQ(added.list.size(), 1u);
    EXPECT_EQ(added.list[0]->GetBodyA(), a);
    EXPECT_EQ(added.list[0]->GetBodyB(), b);
    pm::Vec3 onA, onB;
    added.list[0]->GetPivotsInWorld(&onA, &onB);
    EXPECT_NEAR(onA.x, 1.0f, 1e-4f);
    EXPECT_NEAR(onA.y, 5.2f, 1e-4f);
    EXPECT_NEAR(onB.y, 5.2f, 1e-4f);
    for (pk::Constraint* j : joints) j->RemoveReference();
}

// The frame of play the handlers run in, its script time spent by two of
// the game's calls that run away before the handlers' turn: each is stopped
// at its allowance and charged all of it, however fast the machine is.
class WaitingScripts : public PhysicsEvents {
protected:
    static constexpr int kTurnMilliseconds = 5;

    void SetUp() override {
        PhysicsEvents::SetUp();
        // Only the time stops a runaway, which charges the frame exactly its allowance.
        vm.SetCallBudget(1'000'000'000'000'000, gravik::LUA_VM::kCallMemory);
        vm.SetCallTime(kTurnMilliseconds, gravik::LUA_VM::kLoadingMilliseconds);
        world->SetGravity({0, 0, 0});
    }
    void SpendFrame() {
        qmtest::LogCapture quiet;
        for (int i = 0; i < 2; ++i) {
            // A name of its own each time: a stopped function is not called again.
            const std::string name = "Runaway" + std::to_string(runaways++);
            ASSERT_TRUE(Run("function " + name + "() while true do end end"));
            ASSERT_TRUE(vm.SelectFunction(name.c_str()));
            EXPECT_FALSE(vm.CallFunction(0));
        }
    }
    int Got() { return std::stoi(Global("got")); }
    int runaways = 0;
};

// Each handler's events, made in a frame whose script time is spent, reach
// the script in the next frame; the bodies they hold are let go once, after
// the script has seen them (the broken pairs are joined again in their own
// frame). Kept events of a function gone missing are dropped.
TEST_F(WaitingScripts, EventsOfAFrameWithoutScriptTimeReachTheScriptInTheNext) {
    pk::RigidBody* metal[2] = {Box({0, 5, 0}, 10), Box({5, 5, 0}, 10)};
    for (pk::RigidBody* b : metal) ASSERT_TRUE(impacts->SetBodyImpactType(b, "Metal"));
    pk::RigidBody* logs[2] = {Box({0, 20, 0}, 20), Box({5, 20, 0}, 20)};
    for (pk::RigidBody* b : logs) {
        ASSERT_TRUE(debris->SetBodyDebrisType(b, "Splinters"));
        ASSERT_TRUE(debris->AttachDebrisGenerator(b));
    }
    pk::RigidBody* plants[4] = {Box({0, 40, 0}, 10), Box({2, 40, 0}, 10), Box({10, 40, 0}, 10), Box({12, 40, 0}, 10)};
    std::vector<pk::Constraint*> joints;
    for (int i = 0; i < 2; ++i) {
        pk::RigidBody *a = plants[2 * i], *b = plants[2 * i + 1];
        auto* data = new pk::BallAndSocketData();
        data->SetInWorldSpace(a->GetTransform(), b->GetTransform(), {float(10 * i + 1), 40, 0});
        joints.push_back(new pk::Constraint(a, b, data));
        data->RemoveReference();
    }
    const struct {
        const char* function;
        std::vector<pk::RigidBody*> bodies;  // those the events hold
        int heldWhileWaiting;  // references each body's kept event holds until its script runs
        int joinedPerFrame;    // joints made again in the frame of the events
        std::function<void()> feed;  // two events, one for each pair of bodies
        std::function<void()> process;
    } cases[] = {
        {"ProcessMetalImpacts", {}, 0, 0,
         [&] {
             g_Now += 10;  // past the strength memory of the last hit
             for (pk::RigidBody* b : metal) impacts->OnContact(b, Contact(b, nullptr, -3.0f));
         },
         [&] { impacts->ProcessScripts(&vm); }},
        {"ProcessSplintersDebris", {logs[0], logs[1]}, 1, 0,
         [&] {
             g_Now += 10;  // past the generator's cooldown
             for (pk::RigidBody* b : logs) b->SetLinearVelocity({4, 0, 0});
             physicsWorld->Step(1.0f / 60.0f);
         },
         [&] { debris->ProcessScripts(nullptr, &vm, nullptr, {0, 0, 0}); }},
        {"ProcessPlantConstraintBreak", {plants[0], plants[1], plants[2], plants[3]}, 0, 2,
         [&] {
             for (pk::Constraint* j : joints) breaks->StoreBreakEvent({world, j, 100.0f});
         },
         [&] { breaks->ProcessScripts(&vm); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        const std::string script = std::string("function ") + c.function + "(list) got = got + #list end";
        ASSERT_TRUE(Run("got = 0 " + script));
        std::vector<int> base;
        for (pk::RigidBody* b : c.bodies) base.push_back(b->GetReferenceCount());
        const int jointsBefore = world->GetNumConstraints();
        // What the bodies' kept events hold, and each joint made again holds its two bodies.
        auto held = [&](int extra) {
            const int joined = c.joinedPerFrame ? (world->GetNumConstraints() - jointsBefore) / c.joinedPerFrame : 0;
            for (size_t i = 0; i < c.bodies.size(); ++i)
                EXPECT_EQ(c.bodies[i]->GetReferenceCount(), base[i] + extra + joined) << "body " << i;
        };
        // The events' frame: the script waits, the pairs are joined now.
        c.feed();
        const int constraints = world->GetNumConstraints();
        {
            gravik::LUA_VM::FRAME frame(&vm);
            SpendFrame();
            c.process();
            EXPECT_TRUE(vm.IsWaiting());
        }
        EXPECT_EQ(Got(), 0);
        EXPECT_EQ(world->GetNumConstraints(), constraints + c.joinedPerFrame);
        held(c.heldWhileWaiting);
        // The next frame has time: the script sees both, and the bodies go.
        {
            gravik::LUA_VM::FRAME frame(&vm);
            c.process();
        }
        EXPECT_EQ(Got(), 2);
        held(0);
        // Once seen, they are not handed again.
        {
            gravik::LUA_VM::FRAME frame(&vm);
            c.process();
        }
        EXPECT_EQ(Got(), 2);
        // Kept again, then the function is missing: they go unseen, once.
        c.feed();
        {
            gravik::LUA_VM::FRAME frame(&vm);
            SpendFrame();
            c.process();
        }
        held(c.heldWhileWaiting);
        ASSERT_TRUE(Run(std::string(c.function) + " = nil"));
        {
            qmtest::LogCapture quiet;
            gravik::LUA_VM::FRAME frame(&vm);
            c.process();
        }
        held(0);
        ASSERT_TRUE(Run(script));
        {
            gravik::LUA_VM::FRAME frame(&vm);
            c.process();
        }
        EXPECT_EQ(Got(), 2);
    }
    for (pk::Constraint* j : joints) j->RemoveReference();
}

// More than a waiting script may be kept: the first are handed over, the
// newer ones let go at once, said in one line and counted.
TEST_F(WaitingScripts, KeptEventsAreBoundedAndTheDropIsSaidOnce) {
    constexpr size_t kOver = 10;
    pk::RigidBody* a = Box({0, 5, 0}, 10);
    pk::RigidBody* b = Box({2, 5, 0}, 10);
    auto* data = new pk::BallAndSocketData();
    data->SetInWorldSpace(a->GetTransform(), b->GetTransform(), {1, 5, 0});
    auto* joint = new pk::Constraint(a, b, data);
    data->RemoveReference();
    // Out of the world: the breaks are not joined again.
    world->RemoveEntity(a);
    world->RemoveEntity(b);
    const int base = a->GetReferenceCount();
    const struct {
        const char* function;
        size_t kept;
        int heldWhileWaiting;  // references each kept event holds until its script runs
        const int64_t* dropped;
        const char* line;
        std::function<void(size_t)> feed;
        std::function<void()> process;
    } cases[] = {
        {"ProcessSplintersDebris", QUAGMOR_DEBRIS_HANDLER::kMaxKept, 1, &debris->m_Dropped,
         "Quagmor| ProcessSplintersDebris waits for a later frame with more than 256 bodies: the newer ones are "
         "dropped",
         [&](size_t count) {
             // As the body's generator queues it, once for each event.
             gravik::CRITICAL_SECTION_LOCK lock(&debris->m_Queue.m_Lock);
             for (size_t i = 0; i < count; ++i) {
                 a->AddReference();
                 debris->m_Queue.m_Types[0].queuedBodies.push_back(a);
             }
         },
         [&] { debris->ProcessScripts(nullptr, &vm, nullptr, {0, 0, 0}); }},
        {"ProcessPlantConstraintBreak", QUAGMOR_BREAK_HANDLER::kMaxKept, 0, &breaks->m_Dropped,
         "Quagmor| ProcessPlantConstraintBreak waits for a later frame with more than 256 breaks: the newer ones are "
         "dropped",
         [&](size_t count) {
             for (size_t i = 0; i < count; ++i) breaks->StoreBreakEvent({world, joint, 100.0f});
         },
         [&] { breaks->ProcessScripts(&vm); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_TRUE(Run(std::string("got = 0 function ") + c.function + "(list) got = got + #list end"));
        qmtest::LogCapture log;
        // Twice: a frame without script time, then one the script runs in.
        for (int round = 1; round <= 2; ++round) {
            c.feed(c.kept + kOver);
            {
                gravik::LUA_VM::FRAME frame(&vm);
                SpendFrame();
                c.process();
            }
            EXPECT_EQ(*c.dropped, int64_t(round * kOver));
            EXPECT_EQ(a->GetReferenceCount(), base + c.heldWhileWaiting * int(c.kept));
            {
                gravik::LUA_VM::FRAME frame(&vm);
                c.process();
            }
            EXPECT_EQ(Got(), round * int(c.kept));
            EXPECT_EQ(a->GetReferenceCount(), base);
        }
        EXPECT_EQ(qmtest::CountLines(log.Lines(), c.line), 1) << log.Text();
    }
    joint->RemoveReference();
}

}  // namespace
