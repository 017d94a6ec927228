// The demo level's parked trailer: written into the level file behind the
// hauler's start, standing on its wheels, and coupled and towed by the hauler
// once the player switches to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "engine/files.h"
#include "input/input_manager.h"
#include "platform/gfx/xfile/xfile.h"
#include "tests/game/level_game.h"
#include "tests/support/hauler_coupling.h"
#include "vehicles/truck_addon.h"
#include "vehicles/vehicle_wheel.h"

namespace {

using gravik::GAME_INPUT_MANAGER;
using gravik::TRUCK;

std::set<uint8_t> g_Held, g_Pressed;
bool KeyHeld(uint8_t key) { return g_Held.count(key) != 0; }
bool KeyPressed(uint8_t key) { return g_Pressed.count(key) != 0; }

float FlatDistance(const pm::Vec3& a, const pm::Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// A truck's mesh as meshgen built it for the run folder.
bool ReadTruckMesh(const std::string& name, pxf::Hierarchy& h) {
    std::ifstream in(std::string(QM_BINARY_DIR) + "/demo-stage/meshes/trucks/" + name + "_src.x", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gravik::UnscrambleDataBuffer(bytes.data(), bytes.size());
    std::string error;
    const bool ok = !bytes.empty() && pxf::ReadHierarchy(bytes.data(), bytes.size(), h, error);
    EXPECT_TRUE(ok) << name << ": " << error;
    return ok;
}

// The named frame's origin in the mesh's space, and the middle of the box
// round the drawn vertices of that frame alone; false when there is no such frame.
bool FramePart(const pxf::Frame& f, const pm::Matrix& parent, const char* name, pm::Vec3& origin, pm::Vec3& middle) {
    const pm::Matrix m = pm::MatrixMultiply(f.transform, parent);
    if (f.name == name) {
        origin = pm::Vec3TransformCoord(pm::Vec3(0, 0, 0), m);
        pm::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (const pxf::MeshContainer& mc : f.meshes)
            for (const pm::Vec3& local : mc.positions) {
                const pm::Vec3 p = pm::Vec3TransformCoord(local, m);
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
            }
        middle = (lo + hi) * 0.5f;
        return !f.meshes.empty();
    }
    for (const pxf::Frame& child : f.children)
        if (FramePart(child, m, name, origin, middle)) return true;
    return false;
}

class ParkedTrailer : public qmtest::LevelGame {
protected:
    void SetUp() override {
        LevelGame::SetUp();
        StartGame();
        GAME_INPUT_MANAGER::GetInstance()->SetKeySource({KeyHeld, KeyPressed});
        EnterLevel();
        ASSERT_NE(Driven(), nullptr);
    }
    void TearDown() override {
        g_Held.clear();
        g_Pressed.clear();
        LevelGame::TearDown();
    }
    static uint8_t Key(int action) { return GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[size_t(action)].first; }
    void Hold(std::initializer_list<int> actions) {
        g_Held.clear();
        for (int a : actions) g_Held.insert(Key(a));
    }
    void PressTrailerKey() {
        g_Pressed.insert(Key(gravik::ACTION_TRAILER));
        Frame();
        g_Pressed.clear();
    }
    gravik::GLOBAL_TRUCK_DATA* Record(const char* name) const { return Terrain()->partition->FindTruck(name); }
    static pm::Matrix World(const TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, true);
        return m;
    }
    // How far the wheel furthest from the ground under it stands off it.
    float WorstWheelOffGround(const TRUCK* t) const {
        float worst = 0;
        for (const gravik::VEHICLE_WHEEL* wheel : t->m_Wheels) {
            const pm::Vec3 c = wheel->m_Body->GetPosition();
            float rut = 0;
            const float ground = gravik::GetTerrainHeightAndRut(Terrain()->qmg.blocks, c.x, c.z, &rut) - rut;
            worst = std::max(worst, std::fabs(c.y - wheel->m_Radius - ground));
        }
        return worst;
    }
    // The driven truck's candidate of that record, after the drive logic looked around it.
    const gravik::TRAILER_COUPLING_CANDIDATE* Candidate(const gravik::GLOBAL_TRUCK_DATA* record) const {
        for (const auto& c : Drive()->GetCandidates())
            if (c.record == record) return &c;
        return nullptr;
    }
    // The hitch and the drawbar eye in the world.
    static float PivotGap(const gravik::TRAILER_COUPLING_CANDIDATE& c, const TRUCK* tractor, const TRUCK* trailer) {
        return pm::Vec3Length(pm::Vec3TransformCoord(c.trailerPivot, World(trailer)) -
                              pm::Vec3TransformCoord(c.tractorPivot, World(tractor)));
    }
    // The switch the status display's second-truck line makes.
    void SwitchToHauler() { ASSERT_TRUE(DriveHauler()); }
public:
    // The shared coupling's steps, as this suite plays them.
    bool DriveHauler() {
        if (Drive()->GetActiveTruckName() != "second" && !Drive()->SwitchTruck(Terrain(), true)) return false;
        Frame();
        return Drive()->GetActiveTruckName() == "second";
    }
    void TapTrailerKey() { PressTrailerKey(); }

protected:
    // The coupling's points as the hauler holds them.
    static gravik::TRAILER_COUPLING_CANDIDATE Coupling(const TRUCK* tractor) {
        gravik::TRAILER_COUPLING_CANDIDATE c;
        c.tractorPivot = tractor->m_PivotTractor;
        c.trailerPivot = tractor->m_PivotTrailer;
        return c;
    }
};

TEST_F(ParkedTrailer, TheLevelHoldsATrailerStandingOnItsWheelsBehindTheHaulerOutOfTheScoutsWay) {
    gravik::GLOBAL_TRUCK_DATA* record = Record("trailer");
    ASSERT_NE(record, nullptr) << "the level file holds no trailer";
    EXPECT_EQ(record->szTemplate, "default_trailer");
    EXPECT_TRUE(record->addons.empty());
    ASSERT_NE(record->truck, nullptr) << "the trailer did not come in with the blocks around the start";
    const TRUCK* trailer = record->truck;
    const TRUCK* scout = Driven();
    const pm::Matrix scoutStart = World(scout);
    Frames(120);
    // Parked and held: it has not moved, and every wheel rests on the ground
    // (as near as the parked hauler's do).
    EXPECT_LT(WorstWheelOffGround(trailer), 0.15f);
    EXPECT_LT(pm::Vec3Length(pm::Vec3(World(trailer)._41, World(trailer)._42, World(trailer)._43) -
                             pm::Vec3(record->tmStored._41, record->tmStored._42, record->tmStored._43)),
              0.6f);

    // Behind the scout's start, not on the road ahead of it, and off its sides.
    const pm::Vec3 ahead = pm::Vec3Normalize(pm::Vec3(scoutStart._11, 0, scoutStart._13));
    const pm::Vec3 toTrailer = pm::Vec3(World(trailer)._41 - scoutStart._41, 0, World(trailer)._43 - scoutStart._43);
    EXPECT_LT(pm::Vec3Dot(toTrailer, ahead), -20.0f);

    // The hauler, once driven, has it as a fitting trailer, its eye 30 cm
    // behind the hitch (a coupling closes no more than half a metre), both
    // pointing the same way.
    SwitchToHauler();
    const TRUCK* hauler = Driven();
    const gravik::TRAILER_COUPLING_CANDIDATE* c = Candidate(record);
    ASSERT_NE(c, nullptr) << "the hauler does not see the trailer";
    EXPECT_TRUE(c->compatible);
    EXPECT_EQ(c->refusal, "");
    EXPECT_NEAR(PivotGap(*c, hauler, trailer), 0.3f, 0.15f);
    const pm::Matrix h = World(hauler), t = World(trailer);
    EXPECT_GT(h._11 * t._11 + h._13 * t._13, 0.98f);
    EXPECT_LT(WorstWheelOffGround(hauler), 0.15f);
}

TEST_F(ParkedTrailer, TheHaulerCouplesTheParkedTrailerWithTheKeyAndTowsIt50Metres) {
    gravik::GLOBAL_TRUCK_DATA* record = Record("trailer");
    ASSERT_NE(record, nullptr);
    // Once the start lock is over the key couples it from where they stand,
    // and the coupling pulls the gap shut.
    ASSERT_TRUE(qmtest::CoupleTheHaulersTrailer(*this));
    TRUCK* hauler = Driven();
    ASSERT_NE(record->truck, nullptr);
    TRUCK* trailer = record->truck;
    ASSERT_EQ(hauler->m_Trailer, trailer) << "the trailer key did not couple the parked trailer";
    const gravik::TRAILER_COUPLING_CANDIDATE candidate = Coupling(hauler);
    Frames(60);
    EXPECT_LT(PivotGap(candidate, hauler, trailer), 0.15f) << "the coupling did not close";

    const pm::Vec3 haulerStart(World(hauler)._41, 0, World(hauler)._43);
    const pm::Vec3 trailerStart(World(trailer)._41, 0, World(trailer)._43);
    // Out past the scout parked 14 m ahead on the road, and straight on along it.
    float worstGap = 0;
    int frames = 0;
    for (; frames < 60 * 60 && FlatDistance(pm::Vec3(World(hauler)._41, 0, World(hauler)._43), haulerStart) < 50;
         ++frames) {
        if (frames < 90) Hold({gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_LEFT});
        else if (frames < 180) Hold({gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_RIGHT});
        else Hold({gravik::ACTION_ACCELERATE});
        Frame();
        worstGap = std::max(worstGap, PivotGap(candidate, hauler, trailer));
    }
    const pm::Vec3 trailerEnd(World(trailer)._41, 0, World(trailer)._43);
    EXPECT_LT(frames, 60 * 60) << "the hauler did not make 50 m with the trailer in a minute";
    EXPECT_GT(FlatDistance(trailerEnd, trailerStart), 48.0f);
    EXPECT_EQ(hauler->m_Trailer, trailer);
    EXPECT_LT(worstGap, 0.3f) << "the trailer came away from the hitch";
    EXPECT_LT(WorstWheelOffGround(trailer), 0.3f);
}

// While the hauler pulls the trailer, the drawbar's drawn eye sits in the
// drawn jaw at the back of the tractor unit: the eye's middle and the jaw's
// pin, each through its drawn model's pose, stay within 3 cm of each other
// and of the coupling's point on the hauler all the way.
TEST_F(ParkedTrailer, WhilePullingTheDrawbarsDrawnEyeSitsInTheTractorUnitsDrawnJaw) {
    pxf::Hierarchy trailerMesh, tractorMesh;
    ASSERT_TRUE(ReadTruckMesh("default_trailer", trailerMesh));
    ASSERT_TRUE(ReadTruckMesh("hauler_tractor", tractorMesh));
    pm::Vec3 eye, eyeMiddle, pin, jawMiddle;
    ASSERT_TRUE(FramePart(trailerMesh.root, pm::MatrixIdentity(), "DrawbarEye", eye, eyeMiddle)) << "no drawbar eye";
    ASSERT_TRUE(FramePart(tractorMesh.root, pm::MatrixIdentity(), "Hitch", pin, jawMiddle)) << "no jaw";
    // Each drawn round its point: the eye a ring about it, the jaw's plates
    // reaching as far behind the pin as the eye before it.
    EXPECT_LT(pm::Vec3Length(eyeMiddle - eye), 0.01f);
    EXPECT_LT(std::hypot(jawMiddle.y - pin.y, jawMiddle.z - pin.z), 0.01f);
    EXPECT_LT(std::fabs(jawMiddle.x - pin.x), 0.02f);
    gravik::GLOBAL_TRUCK_DATA* record = Record("trailer");
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(qmtest::CoupleTheHaulersTrailer(*this));
    TRUCK* hauler = Driven();
    ASSERT_NE(record->truck, nullptr);
    TRUCK* trailer = record->truck;
    ASSERT_EQ(hauler->m_Trailer, trailer);
    const gravik::TRAILER_COUPLING_CANDIDATE candidate = Coupling(hauler);
    Frames(60);
    const gravik::TRUCK_ADDON_MODEL* tractor = nullptr;
    for (const gravik::TRUCK_ADDON_MODEL* a : hauler->m_Addons)
        if (a->m_AddonName == "hauler_tractor") tractor = a;
    ASSERT_NE(tractor, nullptr) << "the hauler has no tractor unit";

    // Out to the left, then right and on, as in the tow above.
    const pm::Vec3 start(World(hauler)._41, 0, World(hauler)._43);
    float worstToJaw = 0, worstToHitch = 0;
    int frames = 0;
    for (; frames < 60 * 30 && FlatDistance(pm::Vec3(World(hauler)._41, 0, World(hauler)._43), start) < 25; ++frames) {
        if (frames < 90) Hold({gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_LEFT});
        else if (frames < 180) Hold({gravik::ACTION_ACCELERATE, gravik::ACTION_TURN_RIGHT});
        else Hold({gravik::ACTION_ACCELERATE});
        Frame();
        // Where the renderer draws them, and where the coupling holds them.
        const pm::Vec3 drawnEye = pm::Vec3TransformCoord(eye, trailer->GetChassis()->GetRootWorldMatrix());
        const pm::Vec3 drawnPin = pm::Vec3TransformCoord(pin, tractor->GetRootWorldMatrix());
        const pm::Vec3 hitch = pm::Vec3TransformCoord(candidate.tractorPivot, World(hauler));
        worstToJaw = std::max(worstToJaw, pm::Vec3Length(drawnEye - drawnPin));
        worstToHitch = std::max(worstToHitch, pm::Vec3Length(drawnEye - hitch));
    }
    std::printf("over %d frames of pulling the drawn eye stood at most %.3f m off the drawn pin and %.3f m off the "
                "coupling's point\n",
                frames, double(worstToJaw), double(worstToHitch));
    EXPECT_LT(frames, 60 * 30) << "the hauler did not pull the trailer 25 m";
    EXPECT_LT(worstToJaw, 0.03f) << "the drawbar's eye stands off the drawn jaw";
    EXPECT_LT(worstToHitch, 0.03f) << "the drawbar's eye stands off the coupling's point";
}

}  // namespace
