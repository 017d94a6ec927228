// Truck class files as the template reader sees them: gears, axles, sounds,
// boxes, and the cache by class name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/files.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"
#include "vehicles/truck_template.h"

namespace {

using gravik::TRUCK_TEMPLATE;

// A gear element's attributes.
std::string Gear(int torque, float minimum = -2, float optimum = 4, float maximum = 10) {
    // std::to_string writes a float with six decimals, so the default minimum goes into the file
    // as "-2.000000". The defaults keep minimum < optimum < maximum (-2, 4, 10), so a case breaks
    // that order only by passing its own numbers.
    return "Torque=\"" + std::to_string(torque) + "\" MaxDeltaAngVel=\"0.5\" AngVelMin=\"" + std::to_string(minimum) +
           "\" AngVelOpt=\"" + std::to_string(optimum) + "\" AngVelMax=\"" + std::to_string(maximum) +
           "\" LinVelMax=\"3\"";
}

// Each test writes class files into a temporary data folder and loads them. GoogleTest calls
// TearDown before the destructor, so the cache lets go of its templates first and the fixture then
// releases those it loaded itself.
class TruckTemplates : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        // WriteClass stores its files scrambled, so this has to be on before the first load.
        gravik::g_UnscrambleDataFiles = true;
        // With the folder mounted, a file written as data/classes/trucks/t.xml is opened as
        // classes/trucks/t.xml.
        ASSERT_TRUE(MountFolder("data"));
    }
    // The cache outlives a test object, so without this a later test's Find could get a template
    // made from an earlier test's file.
    void TearDown() override { TRUCK_TEMPLATE::ReleaseTemplates(); }
    void WriteClass(const std::string& name, const std::string& xml) {
        WriteScrambled("data/classes/trucks/" + name + ".xml", xml);
    }
    // A class of the body's elements; loaded, with the lines logged meanwhile.
    TRUCK_TEMPLATE* Load(const std::string& body, std::vector<std::string>* lines = nullptr) {
        // Every call overwrites the same t.xml, which works because TRUCK_TEMPLATE::Load reads the
        // file anew and does not go through the cache by name.
        WriteClass("t", "<GravikTruck>" + body + "</GravikTruck>");
        qmtest::LogCapture log;
        TRUCK_TEMPLATE* t = TRUCK_TEMPLATE::Load("classes/trucks/t.xml");
        // Assigned, not appended: a vector reused in a loop holds the lines of the last load only.
        if (lines) *lines = log.Lines();
        // The fixture keeps the reference that came with the load, so a test must not release what
        // it gets from here. A failed load leaves nothing to keep.
        if (t) loaded.push_back(t);
        return t;
    }
    ~TruckTemplates() override {
        for (TRUCK_TEMPLATE* t : loaded) t->Release();
    }
    std::vector<TRUCK_TEMPLATE*> loaded;
};

// Three wheels make 0 to 2 the valid wheel numbers; the axle cases use 3 as the first one out of
// range.
const std::string kWheels = "<Wheels><Wheel/><Wheel/><Wheel/></Wheels>";

struct ParseCase {
    const char* name;
    std::string body;
    std::function<void(const TRUCK_TEMPLATE*, const std::vector<std::string>&)> check;  // null: the file fails
};

TEST_F(TruckTemplates, ParseTable) {
    const std::string two = "<Gear " + Gear(3000) + "/><Gear " + Gear(2000) + "/>";
    const ParseCase cases[] = {
        {"trailer without gears", "<VehicleConstraint CrawlAtAutoR=\"0.5\"/><TruckData SteerSpeed=\"3\"/>",
         [](const TRUCK_TEMPLATE* t, const auto& lines) {
             EXPECT_TRUE(t->m_GearSet.m_Gears.empty());
             // The file says 0.5, but without a gear the value stays at 0.
             EXPECT_EQ(t->m_GearSet.m_CrawlAtAutoR, 0);
             EXPECT_EQ(t->m_SteerSpeed, 0);  // not read for a trailer
             EXPECT_TRUE(lines.empty());
         }},
        {"reverse first", "<VehicleConstraint CrawlAtAutoR=\"0.3\">" + two + "<ReverseGear " + Gear(2500) +
                              R"x(/></VehicleConstraint><TruckData SteerSpeed="2" SteerResponsiveness="4" BackSteerSpeed="3"/>)x",
         [](const TRUCK_TEMPLATE* t, const auto&) {
             // The reverse gear stands last in the file yet lands at index 0; the forward gears
             // follow from index 1 in file order, 3000 before 2000.
             ASSERT_EQ(t->m_GearSet.m_Gears.size(), 3u);
             EXPECT_EQ(t->m_GearSet.m_Gears[0].Torque, 2500);
             EXPECT_EQ(t->m_GearSet.m_Gears[1].Torque, 3000);
             EXPECT_EQ(t->m_GearSet.m_Gears[2].Torque, 2000);
             EXPECT_FLOAT_EQ(t->m_GearSet.m_CrawlAtAutoR, 0.3f);
             EXPECT_EQ(t->m_SteerResponsiveness, 4);
         }},
        {"gears without reverse", "<VehicleConstraint>" + two + "</VehicleConstraint>", nullptr},
        {"optimum at the minimum",
         "<VehicleConstraint><Gear " + Gear(1, 4, 4, 10) + "/><ReverseGear " + Gear(1) + "/></VehicleConstraint>",
         nullptr},
        {"maximum at the optimum",
         "<VehicleConstraint><Gear " + Gear(1) + "/><ReverseGear " + Gear(1, 0, 4, 4) + "/></VehicleConstraint>",
         nullptr},
        {"bad axles skipped", kWheels + R"x(<TruckData><Axles><Axle SingleWheel="-1"/><Axle SingleWheel="3"/><Axle LeftWheel="0" RightWheel="3"/><Axle LeftWheel="0" RightWheel="1" Frame="AxleA"/></Axles></TruckData>)x",
         [](const TRUCK_TEMPLATE* t, const auto& lines) {
             // Axle 0 names no wheel at all, axles 1 and 2 name wheel 3 of three. Only the fourth
             // element is left, and it moves up to index 0.
             ASSERT_EQ(t->m_Axles.size(), 1u);
             EXPECT_EQ(t->m_Axles[0].LeftWheel, 0);
             EXPECT_EQ(t->m_Axles[0].RightWheel, 1);
             EXPECT_EQ(t->m_Axles[0].SingleWheel, -1);
             EXPECT_EQ(t->m_Axles[0].Frame, "AxleA");
             // The log counts axles by their place in the file, not in m_Axles, so the good one
             // would be axle 3 here.
             for (const char* k : {"Truck| Cant load axle 0", "Truck| Cant load axle 1", "Truck| Cant load axle 2"})
                 EXPECT_TRUE(qmtest::HasLine(lines, k)) << k;
             EXPECT_FALSE(qmtest::HasLine(lines, "Truck| Cant load axle 3"));
         }},
        {"single-wheel axle", kWheels + R"x(<TruckData><Axles><Axle SingleWheel="2" LeftWheel="0" RightWheel="1"/></Axles></TruckData>)x",
         [](const TRUCK_TEMPLATE* t, const auto&) {
             // A valid SingleWheel wins over a pair: left 0 and right 1 are given, but both end as
             // -1.
             ASSERT_EQ(t->m_Axles.size(), 1u);
             EXPECT_EQ(t->m_Axles[0].SingleWheel, 2);
             EXPECT_EQ(t->m_Axles[0].LeftWheel, -1);
             EXPECT_EQ(t->m_Axles[0].RightWheel, -1);
             EXPECT_TRUE(t->m_Axles[0].Frame.empty());
         }},
        {"sounds", R"x(<TruckData><Sounds Name="Engine" SoundSet="e" Offset="(1; 2; 3)"/><Sounds Name="Horn" Range="40"/></TruckData>)x",
         [](const TRUCK_TEMPLATE* t, const auto& lines) {
             ASSERT_EQ(t->m_Sounds.size(), 2u);  // the incomplete one is kept
             // The first sound gives no Range and gets 16; the second gives 40 and keeps it.
             EXPECT_EQ(t->m_Sounds[0].Range, 16);
             EXPECT_EQ(t->m_Sounds[0].Offset.z, 3);
             EXPECT_EQ(t->m_Sounds[1].Range, 40);
             EXPECT_TRUE(t->m_Sounds[1].SoundSet.empty());
             EXPECT_TRUE(qmtest::HasLine(lines, "Truck| Cant load truck sound 1"));
             EXPECT_FALSE(qmtest::HasLine(lines, "Truck| Cant load truck sound 0"));
         }},
        {"occlusion volume offset copied", R"x(<TruckData><OcclusionMap Offset="0.4" Size="(5; 2)"/><OcclusionVolume Size="(4; 1.8)" HeightFront="1"/></TruckData>)x",
         [](const TRUCK_TEMPLATE* t, const auto&) {
             // The volume element has no Offset of its own and takes the 0.4 of the occlusion map.
             EXPECT_FLOAT_EQ(t->m_OcclusionVolumeOffset, 0.4f);
             EXPECT_FLOAT_EQ(t->m_OcclusionVolumeSize.y, 1.8f);
             EXPECT_FLOAT_EQ(t->m_OcclusionMapSize.x, 5);
             EXPECT_EQ(t->m_CameraRadiusMultiplier, 1);
         }},
        {"shakers, exhausts, camera", R"x(<TruckData><Shakers><Shaker Frame="Cab" MaxOffset="(0; 0.01; 0)"/><Shaker/></Shakers><Exhaust><Emitter Origin="(1; 2; 3)"/></Exhaust><Camera RadiusMultiplier="1.5" CabinPos="(1; 1; 0)"/></TruckData>)x",
         [](const TRUCK_TEMPLATE* t, const auto& lines) {
             ASSERT_EQ(t->m_Shakers.size(), 2u);
             EXPECT_EQ(t->m_Shakers[0].MaxFrequency, 1);
             EXPECT_EQ(t->m_Shakers[0].Frame, "Cab");
             // A shaker without a Frame is logged but still takes its place in the list, with an
             // empty name.
             EXPECT_TRUE(t->m_Shakers[1].Frame.empty());
             EXPECT_TRUE(qmtest::HasLine(lines, "| Cant read string Frame"));
             ASSERT_EQ(t->m_Exhausts.size(), 1u);
             EXPECT_EQ(t->m_Exhausts[0].Origin.y, 2);
             EXPECT_EQ(t->m_CameraRadiusMultiplier, 1.5f);
         }},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        TRUCK_TEMPLATE* t = Load(c.body, &lines);
        if (!c.check) {
            EXPECT_EQ(t, nullptr);
            // All the refused cases are gear faults, and each must leave a reason in the log as
            // well as a null result.
            EXPECT_TRUE(qmtest::HasLine(lines, "Vehicle| Cant read"));
            continue;
        }
        ASSERT_NE(t, nullptr);
        // The one reference is the caller's, which the fixture holds; a second would mean that the
        // cache had kept the template too.
        EXPECT_EQ(t->GetRefCount(), 1);
        c.check(t, lines);
    }
}

// Hostile numbers of a truck class name the class file: a gear's refuse the
// class, as a missing one does; a steering rate takes its default.
TEST_F(TruckTemplates, HostileNumbersNameTheFileAndRefuseOrTakeTheDefault) {
    // A sound reverse gear, so that the forward gear's torque is the only reason left to refuse
    // the class.
    const std::string reverse = "<ReverseGear " + Gear(2500) + "/>";
    std::vector<std::string> lines;
    EXPECT_EQ(Load("<VehicleConstraint><Gear Torque=\"inf\" MaxDeltaAngVel=\"0.5\" AngVelMin=\"-2\" AngVelOpt=\"4\" "
                   "AngVelMax=\"10\" LinVelMax=\"3\"/>" + reverse + "</VehicleConstraint>",
                   &lines),
              nullptr);
    EXPECT_EQ(qmtest::CountLines(lines, "Class| classes/trucks/t.xml: Gear Torque 'inf' is not a number in 0..1e+06, "
                                        "refused"),
              1);
    // The gears are needed for the steering to be read: a trailer's SteerSpeed is 0 without a log
    // line, and the test would see no message.
    const std::string gears = "<VehicleConstraint><Gear " + Gear(3000) + "/>" + reverse + "</VehicleConstraint>";
    // The first three are not finite, 1e30 lies above the range of 0 to 100 and -1 below it.
    for (const char* text : {"nan", "inf", "-inf", "1e30", "-1"}) {
        SCOPED_TRACE(text);
        const TRUCK_TEMPLATE* t = Load(gears + "<TruckData SteerSpeed=\"" + text +
                                           "\" SteerResponsiveness=\"0.3\" BackSteerSpeed=\"0.08\"/>",
                                       &lines);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->m_SteerSpeed, 0);
        EXPECT_FLOAT_EQ(t->m_SteerResponsiveness, 0.3f);
        // Comparing the whole list also proves that the two good steering values beside the bad
        // one log nothing.
        EXPECT_EQ(lines, (std::vector<std::string>{std::string("Class| classes/trucks/t.xml: TruckData SteerSpeed '") +
                                                   text + "' is not a number in 0..100, using 0"}));
    }
}

TEST_F(TruckTemplates, MissingRootFailsTheFile) {
    WriteClass("t", "<Truck/>");
    qmtest::LogCapture log;
    // Called directly, since the fixture's Load would wrap the text in the GravikTruck root that
    // has to be absent here.
    EXPECT_EQ(TRUCK_TEMPLATE::Load("classes/trucks/t.xml"), nullptr);
    EXPECT_TRUE(qmtest::HasLine(log, "Truck| Cant find node GravikTruck"));
}

TEST_F(TruckTemplates, CacheSharesOneTemplateAndRetriesMissingClasses) {
    WriteClass("scout", "<GravikTruck/>");
    TRUCK_TEMPLATE* first = TRUCK_TEMPLATE::Find("scout");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TRUCK_TEMPLATE::Find("scout"), first);
    // Two calls of Find leave the count at 1, so Find adds no reference for its caller. Who wants
    // to keep the template calls AddRef, as below.
    EXPECT_EQ(first->GetRefCount(), 1);  // the cache's own
    {
        qmtest::LogCapture log;
        EXPECT_EQ(TRUCK_TEMPLATE::Find("ghost"), nullptr);
        EXPECT_EQ(TRUCK_TEMPLATE::Find("ghost"), nullptr);
        // Two lines for two calls show that the second one went to the file again.
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "classes/trucks/ghost.xml"), 2);
    }
    // Written later, it is found: a failure is not remembered.
    WriteClass("ghost", "<GravikTruck/>");
    EXPECT_NE(TRUCK_TEMPLATE::Find("ghost"), nullptr);
    // A template someone holds outlives the cache.
    first->AddRef();
    // The count goes from 2 to 1: the cache drops its own reference and the test's remains.
    TRUCK_TEMPLATE::ReleaseTemplates();
    EXPECT_EQ(first->GetRefCount(), 1);
    // The old template is still held, so its address cannot be reused, and a different pointer
    // proves a fresh load.
    EXPECT_NE(TRUCK_TEMPLATE::Find("scout"), first);
    first->Release();
}

TEST_F(TruckTemplates, ClassNamesStayInsideTheData) {
    // A file beside the data folder that ".." would reach.
    WriteScrambled("data/classes/outside.xml", "<GravikTruck/>");
    qmtest::LogCapture log;
    // From classes/trucks this name leads to the file just written, which is a valid class. The
    // null therefore comes from the path being refused, not from a missing or broken file.
    EXPECT_EQ(TRUCK_TEMPLATE::Find("../outside"), nullptr);
    // The same file by a longer way, up to the root of the data and down again.
    EXPECT_EQ(TRUCK_TEMPLATE::Find("../../classes/outside"), nullptr);
    EXPECT_TRUE(qmtest::HasLine(log, "Cant open file 'classes/trucks/../outside.xml'"));
}

}  // namespace
