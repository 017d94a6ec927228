// The truck catalogue: which class files it keeps, the class names it gives
// them, and the socket, requirement and conflict rules the garage and the
// trailer coupling go by; the coupling check on the game's own trucks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/scramble.h"
#include "engine/xml_file.h"
#include "game/truck_catalogue.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"
#include "tests/vehicles/truck_world.h"

namespace {

using gravik::TRUCK_CATALOGUE;
using Names = std::vector<std::string>;

std::string Addon(const std::string& gameData) { return "<TruckAddon><GameData " + gameData + "</TruckAddon>"; }
std::string Truck(bool gears, const std::string& gameData) {
    return std::string("<GravikTruck>") +
           (gears ? R"x(<VehicleConstraint><ReverseGear Torque="1"/><Gear Torque="1"/></VehicleConstraint>)x" : "") +
           gameData + "</GravikTruck>";
}

class Catalogue : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        gravik::g_UnscrambleDataFiles = true;
        ASSERT_TRUE(MountFolder(""));
        // Two ways of needing the bed's neighbours, a class name cut at its first dot,
        // classes without a title, and files that are not addons at all.
        Write("addons/crane.v2.xml", Addon(R"x(Title="Crane"><TruckSocket Type="bed"/><ConflictAddon Type="log_loader"/></GameData>)x"));
        Write("addons/log_loader.xml", Addon(R"x(Title="Log loader"><TruckSocket Type="rear_deck"/></GameData>)x"));
        Write("addons/flatbed.xml", Addon(R"x(Title="Flat bed"><TruckSocket Type="bed" Offset="(1; 2; 3)" ParentFrame="Frame"/></GameData>)x"));
        Write("addons/bumper.xml", Addon(R"x(Title="Bumper"><TruckSocket Type="front"/></GameData>)x"));
        Write("addons/stabilisers.xml", Addon(R"x(Title="Stabilisers"><RequiredAddon Type=" crane , log_loader"/><RequiredAddon Type="bumper"/><RequiredAddon Type=" , "/><RequiredAddon/></GameData>)x"));
        Write("addons/spotlight.xml", Addon(R"x(><TruckSocket Type="roof"/></GameData>)x"));
        Write("addons/lamp_mast.xml", Addon(R"x(Title="Lamp mast"><RequiredAddon Type="spotlight,searchlight"/></GameData>)x"));
        Write("addons/bare.xml", "<TruckAddon><PhysicsModel/></TruckAddon>");
        Write("addons/other.xml", "<Other><GameData Title=\"Other\"/></Other>");
        Write("trucks/rig.xml", Truck(true, R"x(<GameData Title="Rig"><Socket Type="bed" Offset="(0; 1; 0)"/><Socket/><Socket Type="bed" Offset="(9; 9; 9)"/><Socket Type="front"/></GameData>)x"));
        Write("trucks/wagon.xml", Truck(false, R"x(<GameData Title="Wagon"/>)x"));
        Write("trucks/bare_rig.xml", Truck(true, ""));
        qmtest::LogCapture quiet;  // the rig's socket without a type
        TRUCK_CATALOGUE::Load();
    }
    void TearDown() override { TRUCK_CATALOGUE::Clear(); }
    void Write(const std::string& path, const std::string& xml) { WriteScrambled("classes/" + path, xml); }
    static pugi::xml_node Data(const char* name) { return TRUCK_CATALOGUE::FindAddonGameData(name); }
};

TEST_F(Catalogue, KeepsDrivableTrucksAndAddonsWithGameData) {
    std::set<std::string> addons, trucks;
    for (const gravik::GARAGE_ADDON_CLASS& c : TRUCK_CATALOGUE::GetAddonClasses())
        addons.insert(TRUCK_CATALOGUE::GetClassName(c.m_Path));
    for (const gravik::GARAGE_TRUCK_CLASS& c : TRUCK_CATALOGUE::GetTruckClasses())
        trucks.insert(TRUCK_CATALOGUE::GetClassName(c.m_Path));
    EXPECT_EQ(addons, (std::set<std::string>{"crane", "log_loader", "flatbed", "bumper", "stabilisers", "spotlight",
                                             "lamp_mast"}));
    // The wagon has no gears: a trailer the garage never offers.
    EXPECT_EQ(trucks, (std::set<std::string>{"rig"}));
    EXPECT_STREQ(Data("crane").attribute("Title").value(), "Crane");
    EXPECT_FALSE(Data("crane.v2"));
    EXPECT_FALSE(Data("bare"));

    TRUCK_CATALOGUE::Clear();
    EXPECT_TRUE(TRUCK_CATALOGUE::GetAddonClasses().empty());
    EXPECT_TRUE(TRUCK_CATALOGUE::GetTruckClasses().empty());
}

TEST_F(Catalogue, ClassNameEndsAtTheFirstDotOfTheFileName) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"classes/addons/crane.xml", "crane"},
        {"classes/addons/crane.v2.xml", "crane"},
        {"classes/addons/crane.heavy.v2.xml", "crane.heavy"},
        {"classes/trucks/rig.xml", "rig"},
    };
    for (const auto& c : cases) EXPECT_EQ(TRUCK_CATALOGUE::GetClassName(c.path), c.name) << c.path;
}

TEST_F(Catalogue, OnlyAClassWithAForwardGearIsDrivable) {
    const struct {
        const char* xml;
        bool drivable;
    } cases[] = {
        {"<GravikTruck><VehicleConstraint><Gear/></VehicleConstraint></GravikTruck>", true},
        {"<GravikTruck><VehicleConstraint><ReverseGear/></VehicleConstraint></GravikTruck>", false},
        {"<GravikTruck><VehicleConstraint/></GravikTruck>", false},
        {"<GravikTruck><Gear/></GravikTruck>", false},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        EXPECT_EQ(TRUCK_CATALOGUE::IsDrivableTruck(doc.first_child()), c.drivable) << c.xml;
    }
}

TEST_F(Catalogue, SocketsAreReadWithTheirDefaultsAndMatchedByExactType) {
    gravik::GARAGE_SOCKET socket;
    ASSERT_TRUE(TRUCK_CATALOGUE::ReadAddonSocket(Data("flatbed"), socket));
    EXPECT_EQ(socket.m_Type, "bed");
    EXPECT_EQ(socket.m_ParentFrame, "Frame");
    EXPECT_FLOAT_EQ(socket.m_Offset.z, 3);
    EXPECT_FALSE(TRUCK_CATALOGUE::ReadAddonSocket(Data("stabilisers"), socket));

    std::vector<gravik::GARAGE_SOCKET> sockets;
    qmtest::LogCapture log;
    TRUCK_CATALOGUE::ReadTruckSockets(TRUCK_CATALOGUE::GetTruckClasses()[0].m_GameData, sockets);
    EXPECT_TRUE(qmtest::HasLine(log, "| Cant read string Type"));
    ASSERT_EQ(sockets.size(), 3u);  // the one without a type is left out
    EXPECT_TRUE(sockets[2].m_ParentFrame.empty());
    EXPECT_EQ(sockets[2].m_Offset.x, 0);

    // The first socket of the type counts; the type is compared case-sensitively.
    gravik::GARAGE_SOCKET found;
    ASSERT_TRUE(TRUCK_CATALOGUE::FindTruckSocket(sockets, Data("crane"), &found));
    EXPECT_FLOAT_EQ(found.m_Offset.y, 1);
    EXPECT_TRUE(TRUCK_CATALOGUE::FindTruckSocket(sockets, Data("bumper"), nullptr));
    EXPECT_FALSE(TRUCK_CATALOGUE::FindTruckSocket(sockets, Data("log_loader"), nullptr));
    sockets[2].m_Type = "Front";
    EXPECT_FALSE(TRUCK_CATALOGUE::FindTruckSocket(sockets, Data("bumper"), nullptr));
}

// A socket's offset that is no number or past any truck's length is none,
// in one line naming the class file it came from; the part still fits there.
TEST_F(Catalogue, HostileSocketOffsetsAreNoneAndNameTheirClassFile) {
    Write("addons/mast.xml", Addon(R"x(Title="Mast"><TruckSocket Type="roof" Offset="(nan; 1; 2)"/></GameData>)x"));
    Write("trucks/tall_rig.xml",
          Truck(true, R"x(<GameData Title="Tall rig"><Socket Type="roof" Offset="(0; 1e30; 0)" ParentFrame="Cab"/></GameData>)x"));
    TRUCK_CATALOGUE::Load();
    qmtest::LogCapture log;
    const gravik::TRUCK_ADDON_PLACEMENT placed = TRUCK_CATALOGUE::PlaceOnSocket("tall_rig", "mast");
    EXPECT_EQ(placed.m_ParentFrame, "Cab");
    EXPECT_EQ(pm::Vec3(placed.m_Matrix._41, placed.m_Matrix._42, placed.m_Matrix._43), pm::Vec3(0, 0, 0));
    EXPECT_EQ(log.Lines(), (Names{"Class| classes/trucks/tall_rig.xml: Socket Offset '(0; 1e30; 0)' is not a vector "
                                  "within 100, using (0; 0; 0)",
                                  "Class| classes/addons/mast.xml: TruckSocket Offset '(nan; 1; 2)' is not a vector "
                                  "within 100, using (0; 0; 0)"}));
}

TEST_F(Catalogue, EveryRequirementGroupMustBeMetByOneOfItsNames) {
    const struct {
        Names installed;
        const char* missing;
    } cases[] = {
        {{}, "Crane or Log loader, Bumper"},
        {{"crane"}, "Bumper"},
        {{"log_loader"}, "Bumper"},
        {{"bumper"}, "Crane or Log loader"},
        {{"log_loader", "bumper"}, ""},
        {{"bumper", "crane", "flatbed"}, ""},
    };
    qmtest::LogCapture log;  // the group without a type
    for (const auto& c : cases)
        EXPECT_EQ(TRUCK_CATALOGUE::GetMissingRequirements(c.installed, Data("stabilisers")), c.missing)
            << ::testing::PrintToString(c.installed);
    // A group of nothing but separators asks for nothing; one without a type is skipped with a line.
    std::vector<gravik::REQUIREMENT_GROUP> groups;
    TRUCK_CATALOGUE::ReadRequirements(Data("stabilisers"), groups);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], (gravik::REQUIREMENT_GROUP{"crane", "log_loader"}));
    EXPECT_TRUE(groups[2].empty());
    EXPECT_TRUE(qmtest::HasLine(log, "| Cant read string Type"));
}

TEST_F(Catalogue, MissingTitlesReadUnknown) {
    qmtest::LogCapture log;
    // One class has no title, the other is not in the catalogue.
    EXPECT_EQ(TRUCK_CATALOGUE::GetMissingRequirements(Names{}, Data("lamp_mast")), "Unknown or Unknown");
    EXPECT_TRUE(qmtest::HasLine(log, "| Cant read string Title"));
    EXPECT_EQ(TRUCK_CATALOGUE::GetMissingRequirements(Names{"searchlight"}, Data("lamp_mast")), "");
}

TEST_F(Catalogue, ConflictsEitherWayAndOnAnOccupiedSocket) {
    const struct {
        Names installed;
        const char* adding;
        const char* conflicts;
    } cases[] = {
        {{"crane"}, "log_loader", "Crane"},           // the installed one names the new one
        {{"log_loader"}, "crane", "Log loader"},      // the new one names the installed one
        {{"crane"}, "flatbed", "Crane"},              // both want the bed
        {{"flatbed"}, "crane", "Flat bed"},
        {{"flatbed"}, "flatbed", ""},                 // the same addon again holds its own socket
        {{"bumper", "log_loader", "flatbed"}, "crane", "Log loader, Flat bed"},
        {{"bumper"}, "crane", ""},
        {{}, "crane", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRUCK_CATALOGUE::GetConflicts(c.installed, c.adding, Data(c.adding)), c.conflicts)
            << c.adding << " onto " << ::testing::PrintToString(c.installed);

    // An installed addon the catalogue does not know still shows, as "Unknown".
    qmtest::LogCapture log;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"x(<GameData Title="Hook"><ConflictAddon Type="gone"/></GameData>)x"));
    EXPECT_EQ(TRUCK_CATALOGUE::GetConflicts(Names{"gone", "bumper"}, "hook", doc.first_child()), "Unknown");
    EXPECT_TRUE(qmtest::HasLine(log, "| Cant read string Title"));
}

// The game's own trucks: the hauler tows the trailer on its drawbar hitch once
// the tractor unit is on; the scout has no hitch.
class TrailerCheck : public qmtest::TruckWorld {
protected:
    void TearDown() override {
        TRUCK_CATALOGUE::Clear();
        TruckWorld::TearDown();
    }
    gravik::TRUCK* Hauler(bool tractorUnit, float z = 0) {
        gravik::TRUCK_SETUP setup;
        setup.m_TemplateName = "hauler";
        if (tractorUnit)
            setup.m_Addons.push_back({"hauler_tractor", "BoneChassisRear", pm::MatrixTranslation(-2.0f, 0.35f, 0)});
        return Create(setup, pm::MatrixTranslation(0, 1.5f, z));
    }
    bool Check(const gravik::TRUCK* tractor, const gravik::TRUCK* trailer) {
        hitch = eye = gravik::GARAGE_SOCKET();
        refusal = "";
        return TRUCK_CATALOGUE::CheckTrailerCoupling(tractor, trailer, hitch, eye, refusal);
    }
    gravik::GARAGE_SOCKET hitch, eye;  // the tractor's and the trailer's
    std::string refusal;
};

TEST_F(TrailerCheck, HaulerTowsTheTrailerOnlyWithItsTractorUnit) {
    TRUCK_CATALOGUE::Load();
    // The trailer's drawbar eye on the hauler's hitch.
    gravik::TRUCK* trailer = Create("default_trailer", -9.4f);
    ASSERT_NE(trailer, nullptr);

    gravik::TRUCK* bare = Hauler(false, 20);
    ASSERT_TRUE(Check(bare, trailer));
    EXPECT_EQ(refusal, "Tractor unit");

    gravik::TRUCK* hauler = Hauler(true);
    ASSERT_TRUE(Check(hauler, trailer));
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(hitch.m_Type, "drawbar_hitch");
    EXPECT_EQ(eye.m_Type, "drawbar_hitch");
    // Both on the root bodies, a drawbar apart: the hauler's rear clears the trailer's front.
    EXPECT_TRUE(hitch.m_ParentFrame.empty());
    EXPECT_TRUE(eye.m_ParentFrame.empty());
    gravik::AABB front, back;
    hauler->GetAabb(&front);
    trailer->GetAabb(&back);
    EXPECT_GT(front.m_Min.x - back.m_Max.x, 0.5f);
    // Coupled there, the hauler pulls the trailer along by the hitch.
    ASSERT_TRUE(hauler->AttachTrailer(trailer, nullptr, hitch.m_Offset, nullptr, eye.m_Offset, false));
    const float start = Position(trailer).x;
    hauler->m_Pedal = -1;
    Run(4);
    EXPECT_GT(Position(trailer).x - start, 3);
    pm::Vec3 onTractor, onTrailer;
    hauler->m_Coupling->GetPivotsInWorld(&onTractor, &onTrailer);
    EXPECT_LT(pm::Vec3Length(onTractor - onTrailer), 0.1f);

    gravik::TRUCK* scout = Create("scout", 12.0f);
    hitch.m_Type = "kept";
    EXPECT_FALSE(TRUCK_CATALOGUE::CheckTrailerCoupling(scout, trailer, hitch, eye, refusal));
    EXPECT_EQ(hitch.m_Type, "kept");
    // Only trucks with gears are offered; the trailer is not one.
    std::set<std::string> trucks;
    for (const gravik::GARAGE_TRUCK_CLASS& c : TRUCK_CATALOGUE::GetTruckClasses())
        trucks.insert(TRUCK_CATALOGUE::GetClassName(c.m_Path));
    EXPECT_EQ(trucks, (std::set<std::string>{"hauler", "scout"}));
}

TEST_F(TrailerCheck, RefusalListsMissingAddonsThenConflictsApart) {
    // A tanker that wants a winch and cannot ride behind the tractor unit.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(gravik::ReadVirtualFile("classes/trucks/default_trailer.xml", bytes, "Test"));
    gravik::UnscrambleBytes(bytes.data(), bytes.size());
    std::string xml(bytes.begin(), bytes.end());
    const size_t from = xml.find("<GameData"), to = xml.find("</GameData>") + std::strlen("</GameData>");
    ASSERT_NE(from, std::string::npos);
    xml.replace(from, to - from,
                R"x(<GameData Title="Tanker"><TruckSocket Type="drawbar_hitch"/><RequiredAddon Type="winch"/>)x"
                R"x(<ConflictAddon Type="hauler_tractor"/></GameData>)x");
    WriteClass("classes/trucks/tanker.xml", xml);
    WriteClass("classes/addons/winch.xml", Addon(R"x(Title="Winch"/>)x"));
    TRUCK_CATALOGUE::Load();

    gravik::TRUCK* tanker = Create("tanker", -12.0f);
    ASSERT_NE(tanker, nullptr);
    ASSERT_TRUE(Check(Hauler(true), tanker));
    EXPECT_EQ(refusal, "Winch, Tractor unit");
    // A refusal the caller already holds is extended the same way.
    refusal = "Busy";
    ASSERT_TRUE(TRUCK_CATALOGUE::CheckTrailerCoupling(trucks.back(), tanker, hitch, eye, refusal));
    EXPECT_EQ(refusal, "Busy, Winch, Tractor unit");
}

}  // namespace
