// Addons on the game's trucks: installing, listing and removing them, their
// attachment groups, their collision filter and impact types.
#include <gtest/gtest.h>

#include "game/impact_handler.h"
#include "render/light.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_addon.h"

namespace {

using gravik::TRUCK;
using gravik::TRUCK_ADDON_MODEL;
using gravik::TRUCK_TEMPLATE;

// An addon class on the tractor unit's mesh; body holds extra attributes of its body.
std::string AddonClass(const std::string& body = "", const std::string& groups = "") {
    // The body text lands inside the Body tag, so it must be attributes such as ImpactType="Wood";
    // groups goes in after the physics model, as further children of the root element. With both
    // empty the class still has a mesh and one body of mass 100 with a Fixed constraint, which is
    // enough to install.
    return R"(<TruckAddon><PhysicsModel><Model Mesh="hauler_tractor.xml"/><Body ModelFrame="BoneTractor" Mass="100" )" +
           body + R"(><Constraint Type="Fixed"/></Body></PhysicsModel>)" + groups + "</TruckAddon>";
}

// Each test gets the physics world and the truck and class file helpers from TruckWorld; the
// helpers here only add a ready hauler and a way to compare its addon list.
class TruckAddons : public qmtest::TruckWorld {
protected:
    // Gives null when the truck can't be created, so callers assert on it before use. The run
    // beforehand means that addons arrive on a truck already being simulated.
    TRUCK* Hauler() {
        TRUCK* t = Create("hauler");
        if (t) Run(1);
        return t;
    }
    // Keeps the order of m_Addons, since RemoveAddon takes an index into that list and changes the
    // order.
    static std::vector<std::string> Names(const TRUCK* t) {
        std::vector<std::string> out;
        for (const TRUCK_ADDON_MODEL* a : t->m_Addons) out.push_back(a->m_AddonName);
        return out;
    }
};

// A filter word holds the system group in its upper 16 bits and the collision bits in the lower
// 16: (7 << 16) | 0x422 is group 7 with bits 0x422.
TEST(TruckCollisionFilter, WordTable) {
    qmtest::LogCapture quiet;
    // GetCollisionFilter is handed no world, yet the rows without a parent expect groups counted
    // by this world's filter, so the world has to exist before the loop and outlast it.
    auto* physicsWorld = new gravik::PHYSICS_WORLD();
    quiet.Lines();
    pk::RigidBodyInfo info;
    info.shape = pk::CreateSphereShape(1);
    info.collisionFilterInfo = (7u << 16) | 0x422;
    auto* parent = new pk::RigidBody(info);
    info.shape->RemoveReference();
    struct Case {
        const char* collisions;  // null: no attribute
        bool withParent;
        uint32_t word;
        bool logged;
    };
    // Asking for a group uses one up, hence the + 1: if the call returns 4, the first row that
    // needs a group of its own gets 5 and the second gets 6.
    const int next = physicsWorld->GetFilter()->GetNewSystemGroup() + 1;  // the group the next chassis gets
    const Case cases[] = {
        {"None", true, 10, false},
        {"None", false, 10, false},
        {"Default", true, (7u << 16) | 0x422, false},
        {nullptr, true, (7u << 16) | 0x422, false},
        {"none", true, (7u << 16) | 0x422, true},  // not the same word: unrecognised, taken as Default
        {"Cargo", true, (7u << 16) | 0x422, true},
        {"Default", false, (uint32_t(next) << 16) | 0x422, false},
        {nullptr, false, (uint32_t(next + 1) << 16) | 0x422, false},
    };
    // The order of the rows matters, because the last two each take a new group. The rows before
    // them, "None" without a parent included, must take none, or the expected numbers would be
    // off.
    for (const Case& c : cases) {
        // A fresh capture for each row, so the line logged for "none" can't count for a later row.
        qmtest::LogCapture log;
        EXPECT_EQ(TRUCK_TEMPLATE::GetCollisionFilter(c.collisions, c.withParent ? parent : nullptr), c.word)
            << (c.collisions ? c.collisions : "(none)") << " " << c.withParent;
        EXPECT_EQ(qmtest::HasLine(log, "Truck| Unrecognized collision filter"), c.logged);
    }
    parent->RemoveReference();
    delete physicsWorld;
}

TEST_F(TruckAddons, ChassisAndAddonShareOneGroupOfTheirOwn) {
    TRUCK* a = Create("scout");
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "hauler";
    // The addon is part of the setup here, so it is installed while the truck is created and not
    // by a later LoadAddon.
    setup.m_Addons.push_back({"hauler_tractor", "BoneChassisRear", pm::MatrixTranslation(-2, 0.35f, 0)});
    TRUCK* b = Create(setup, pm::MatrixTranslation(10, 1.5f, 0));
    ASSERT_TRUE(a && b);
    const uint32_t ga = a->GetRootBody()->GetCollisionFilterInfo(), gb = b->GetRootBody()->GetCollisionFilterInfo();
    EXPECT_NE(ga >> 16, gb >> 16);
    EXPECT_EQ(ga & 0xFFFF, 0x422u);
    // Compares the whole word, so the addon must match its chassis in the collision bits as well
    // as in the group.
    EXPECT_EQ(b->m_Addons[0]->GetRootBody()->GetCollisionFilterInfo(), gb);
}

TEST_F(TruckAddons, SameAddonTwiceLeavesOneAndSaysNothing) {
    TRUCK* hauler = Hauler();
    ASSERT_NE(hauler, nullptr);
    hauler->LoadAddon("BoneChassisRear", "hauler_tractor", pm::MatrixTranslation(-2, 0.35f, 0));
    // Capturing starts after the first install, so only the second call has to be silent. That
    // call differs in its matrix alone: the same name on the same frame is enough to count as a
    // duplicate.
    qmtest::LogCapture log;
    hauler->LoadAddon("BoneChassisRear", "hauler_tractor", pm::MatrixTranslation(-1, 0.35f, 0));
    EXPECT_EQ(Names(hauler), std::vector<std::string>{"hauler_tractor"});
    EXPECT_TRUE(log.Lines().empty());
    // Installed on a truck in the world, it joins the world tied to the chassis.
    EXPECT_EQ(hauler->m_Addons[0]->GetWorld(), physicsWorld->GetWorld());
}

TEST_F(TruckAddons, RemovingTheFirstOfThreeMakesTheThirdFirst) {
    for (const char* n : {"a", "b", "c"}) WriteClass(std::string("classes/addons/") + n + ".xml", AddonClass());
    TRUCK* hauler = Hauler();
    ASSERT_NE(hauler, nullptr);
    for (const char* n : {"a", "b", "c"}) hauler->LoadAddon(nullptr, n, pm::MatrixTranslation(-2, 0.35f, 0));
    ASSERT_EQ(Names(hauler), (std::vector<std::string>{"a", "b", "c"}));
    hauler->RemoveAddon(0);
    // The last addon moves into the freed place instead of the rest shifting down: a, b, c without
    // index 0 becomes c, b. Indices held from before a removal may therefore point at another
    // addon.
    EXPECT_EQ(Names(hauler), (std::vector<std::string>{"c", "b"}));
    std::vector<gravik::TRUCK_ADDON_PLACEMENT> placed;
    hauler->GetAddons(placed);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].m_AddonName, "c");
    EXPECT_EQ(placed[0].m_ParentFrame, "BoneChassis");  // hung on the root frame
    EXPECT_EQ(placed[0].m_Matrix._41, -2);
    Run(0.5f);  // the removed one left the world with its bodies
}

TEST_F(TruckAddons, HeadLightGroupOfANewAddonOnADrivenTruckLightsAtOnce) {
    TRUCK* hauler = Hauler();
    ASSERT_NE(hauler, nullptr);
    hauler->m_Flags |= TRUCK::TRUCK_ACTIVE | TRUCK::TRUCK_HEADLIGHT_SWITCH;
    // Lets the truck take in its new flags before the addon exists. No ProcessTruck follows the
    // install until the lights are switched off, so LoadAddon itself has to light the group.
    hauler->ProcessTruck(kStep);
    hauler->LoadAddon("BoneChassisRear", "hauler_tractor", pm::MatrixTranslation(-2, 0.35f, 0));
    ASSERT_EQ(hauler->m_Addons.size(), 1u);
    const TRUCK_ADDON_MODEL* tractor = hauler->m_Addons[0];
    ASSERT_EQ(tractor->m_AttachmentGroups.size(), 1u);
    EXPECT_EQ(tractor->m_AttachmentGroups[0].m_Name, "HeadLight");
    EXPECT_TRUE(tractor->m_AttachmentGroups[0].m_On);
    ASSERT_EQ(tractor->m_AttachmentGroups[0].m_Created.size(), 1u);
    EXPECT_NE(dynamic_cast<gravik::LIGHT*>(tractor->m_AttachmentGroups[0].m_Created[0]), nullptr);
    // Switched off with the truck's head lights.
    hauler->m_Flags &= ~TRUCK::TRUCK_HEADLIGHT_SWITCH;
    // Clearing the flag does nothing to the group by itself; processing the truck turns it off and
    // empties its list of created objects.
    hauler->ProcessTruck(kStep);
    EXPECT_FALSE(tractor->m_AttachmentGroups[0].m_On);
    EXPECT_TRUE(tractor->m_AttachmentGroups[0].m_Created.empty());
}

TEST_F(TruckAddons, BrokenAddonClassesInstallNothing) {
    WriteClass("classes/addons/bare.xml", "<TruckAddon/>");
    WriteClass("classes/addons/rootless.xml", "<Addon/>");
    TRUCK* hauler = Hauler();
    ASSERT_NE(hauler, nullptr);
    qmtest::LogCapture log;
    hauler->LoadAddon(nullptr, "bare", pm::MatrixIdentity());
    hauler->LoadAddon(nullptr, "rootless", pm::MatrixIdentity());
    hauler->LoadAddon(nullptr, "missing", pm::MatrixIdentity());
    // Class names from the player's progress stay inside the data.
    hauler->LoadAddon(nullptr, "../trucks/scout", pm::MatrixIdentity());
    EXPECT_TRUE(hauler->m_Addons.empty());
    const auto& lines = log.Lines();
    EXPECT_TRUE(qmtest::HasLine(lines, "Truck| Cant load truck addon 'bare'"));
    EXPECT_TRUE(qmtest::HasLine(lines, "Truck| Cant open XML classes/addons/rootless.xml : Cant locate root XML node TruckAddon"));
    EXPECT_TRUE(qmtest::HasLine(lines, "Cant open file 'classes/addons/missing.xml'"));
    // The name is put unchanged between "classes/addons/" and ".xml", and the path with ".." in it
    // is refused when the file is opened.
    EXPECT_TRUE(qmtest::HasLine(lines, "Cant open file 'classes/addons/../trucks/scout.xml'"));
}

TEST_F(TruckAddons, UnknownParentFrameTiesToTheChassisRoot) {
    TRUCK* hauler = Hauler();
    ASSERT_NE(hauler, nullptr);
    qmtest::LogCapture log;
    hauler->LoadAddon("NoSuchFrame", "hauler_tractor", pm::MatrixTranslation(-2, 0.35f, 0));
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Addon parent frame 'NoSuchFrame' not found"));
    ASSERT_EQ(hauler->m_Addons.size(), 1u);
    // The failed lookup is logged but doesn't stop the install; the root frame stands in, as it
    // does for a null frame name.
    EXPECT_EQ(hauler->m_Addons[0]->m_Frame, hauler->m_Chassis->GetRootFrame());
    Run(1);
    // Takes the addon's position into the chassis's own space, so the check holds wherever the
    // truck has rolled: with an unturned chassis at x = 5, an addon at x = 3 gives -2.
    const pm::Vec3 at = hauler->GetRootBody()->GetTransform().Inverse().TransformPoint(
        hauler->m_Addons[0]->GetRootBody()->GetPosition());
    EXPECT_NEAR(at.x, -2, 0.03f);
    EXPECT_NEAR(at.y, 0.35f, 0.03f);
}

TEST_F(TruckAddons, ImpactTypesGoThroughTheHandler) {
    WriteClass("classes/addons/wooden.xml", AddonClass(R"(ImpactType="Wood")"));
    WriteClass("classes/addons/glass.xml", AddonClass(R"(ImpactType="Glass")"));
    TRUCK* hauler = Hauler();
    ASSERT_NE(hauler, nullptr);
    hauler->LoadAddon(nullptr, "wooden", pm::MatrixTranslation(-2, 0.35f, 0));  // no handler yet: nothing stored
    ASSERT_EQ(hauler->m_Addons.size(), 1u);
    EXPECT_FALSE(hauler->m_Addons[0]->GetRootBody()->HasProperty(gravik::PROPERTY_IMPACT_TYPE));
    // Without this the second "wooden" below would be a duplicate on the same frame and be
    // ignored, leaving the first one with no impact type.
    hauler->RemoveAddon(0);
    // The handler is never passed to the truck; constructing it is enough for later installs to
    // find it.
    auto* handler = new gravik::QUAGMOR_IMPACT_HANDLER();
    handler->m_Types.resize(2);
    handler->m_Types[0].m_Name = "Metal";
    handler->m_Types[1].m_Name = "Wood";
    qmtest::LogCapture log;
    // Slung low under the frame, where it meets the ground first.
    hauler->LoadAddon(nullptr, "wooden", pm::MatrixTranslation(-2, -0.8f, 0));
    hauler->LoadAddon(nullptr, "glass", pm::MatrixTranslation(-2, 0.35f, 0));
    ASSERT_EQ(hauler->m_Addons.size(), 2u);
    // The stored value is the index in m_Types, 1 for "Wood". The fallback 99 is no valid index
    // here, so a missing property can't pass for a match.
    EXPECT_EQ(hauler->m_Addons[0]->GetRootBody()->GetProperty(gravik::PROPERTY_IMPACT_TYPE, 99), 1u);
    // An unknown type is logged and leaves the body without the property, but the addon is still
    // installed.
    EXPECT_FALSE(hauler->m_Addons[1]->GetRootBody()->HasProperty(gravik::PROPERTY_IMPACT_TYPE));
    EXPECT_TRUE(qmtest::HasLine(log, "Quagmor| Impact type Glass not found"));
    // Dropped, its hard landing is queued for the scripts, at most twice per type until they run.
    hauler->MoveTo(pm::MatrixTranslation(0, 3.0f, 0));
    Run(1.5f);
    EXPECT_GE(handler->m_Types[1].m_Events.size(), 1u);
    EXPECT_LE(handler->m_Types[1].m_Events.size(), gravik::QUAGMOR_IMPACT_HANDLER::kMaxEvents);
    // Events are filed under the type of the body that hit, so the wooden addon's landing must
    // leave the "Metal" entry empty.
    EXPECT_TRUE(handler->m_Types[0].m_Events.empty());
    delete handler;
}

}  // namespace
