// The chase camera: its rings of positions from the media document, the
// segment of the ring it stands on, the front/rear preset choice, the lift
// that keeps the truck in view over a ridge, and following a real truck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "engine/xml.h"
#include "engine/xml_file.h"
#include "game/drive_camera.h"
#include "input/input_manager.h"
#include "render/camera.h"
#include "terrain/terrain.h"
#include "tests/game/ridge_blocks.h"
#include "tests/support/stderr_capture.h"
#include "tests/vehicles/truck_world.h"

namespace {

using gravik::DRIVE_CAMERA;
using gravik::DRIVE_CAMERA_RINGS;
using gravik::DRIVE_CAMERA_STATE;
using qmtest::HasLine;
using qmtest::LogCapture;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 2 * kPi;

// A position whose far eye stands at the given place; the near one is the same unless told.
std::string Position(const char* farEye, const char* extra = "") {
    return std::string("<Position><Near Eye=\"") + farEye + "\" Dir=\"(1; 0; 0)\"/><Far Eye=\"" + farEye +
           "\" Dir=\"(1; 0; 0)\"/>" + extra + "</Position>";
}
// Behind, left, ahead and right of the truck: ring angles 0, π/2, π, 3π/2.
std::string Square() {
    return Position("(-8; 3; 0)") + Position("(0; 3; 8)") + Position("(8; 3; 0)") + Position("(0; 3; -8)");
}

struct Rings {
    DRIVE_CAMERA_RINGS rings;
    LogCapture log;
    explicit Rings(const std::string& inner) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(("<MediaData>" + inner + "</MediaData>").c_str()));
        rings.Load(doc.child("MediaData"));
    }
    size_t Count(int mode) const { return rings.m_States[mode].size(); }
};

TEST(DriveCameraRings, PositionsGetTheirRingAngleAndTheTablesDefaults) {
    Rings r("<DriveCamera><Cabin>" + Square() + "</Cabin></DriveCamera>");
    const auto& cabin = r.rings.m_States[gravik::DRIVE_CAMERA_TRUCK];
    ASSERT_EQ(cabin.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(cabin[size_t(k)].m_Angle, k * kPi / 2, 1e-5f) << k;
    // Presets: rear behind and far, front ahead and half-way in.
    EXPECT_FLOAT_EQ(r.rings.m_ThetaRear, 0);
    EXPECT_NEAR(r.rings.m_ThetaFront, kPi, 1e-6f);
    EXPECT_FLOAT_EQ(r.rings.m_PhiRear, 0);
    EXPECT_FLOAT_EQ(r.rings.m_PhiFront, 0.5f);
    const DRIVE_CAMERA_STATE& s = cabin[0];
    EXPECT_FLOAT_EQ(s.m_NearYawMin, -0.28f);
    EXPECT_FLOAT_EQ(s.m_NearYawMax, 0.28f);
    EXPECT_FLOAT_EQ(s.m_NearPitchMin, -0.4f);
    EXPECT_FLOAT_EQ(s.m_NearPitchMax, 0.1f);
    EXPECT_FLOAT_EQ(s.m_FarYawMin, -0.01f);
    EXPECT_FLOAT_EQ(s.m_FarPitchMax, 0.01f);
    EXPECT_FLOAT_EQ(s.m_Center.x, 0);
    // Only the cabin ring was given: the trailer ring's absence is a warning and ends the loading.
    EXPECT_TRUE(HasLine(r.log, "Info,Quagmor| Warning : no drive camera states were loaded"));
    EXPECT_EQ(r.Count(gravik::DRIVE_CAMERA_TRAILER), 0u);
}

TEST(DriveCameraRings, PresetsInDegreesLimitsKeptOrderedAndEyesAroundTheirCentre) {
    Rings r(R"x(<DriveCamera ThetaRear="10" ThetaFront="90" PhiRear="0.25" PhiFront="1"><Cabin>)x" +
            Position("(-8; 3; 0)", R"x(<Center Center="(0; 0; 0)"/>)x") +
            R"x(<Position Center="(1; 2; 3)"><Near Eye="(0; 3; 8)" Dir="(0; 0; -1)" ThetaFPMin="0.2" ThetaFPMax="-1"/>)x"
            R"x(<Far Eye="(0; 3; 8)" Dir="(0; 0; -1)" PhiFPMin="0.5" PhiFPMax="0.5"/></Position>)x" +
            Position("(8; 3; 0)") + Position("(0; 3; -8)") + "</Cabin></DriveCamera>");
    EXPECT_NEAR(r.rings.m_ThetaRear, 10 * kPi / 180, 1e-6f);
    EXPECT_NEAR(r.rings.m_ThetaFront, kPi / 2, 1e-6f);
    EXPECT_FLOAT_EQ(r.rings.m_PhiRear, 0.25f);
    EXPECT_FLOAT_EQ(r.rings.m_PhiFront, 1);
    const DRIVE_CAMERA_STATE& s = r.rings.m_States[0].at(1);
    // A maximum below its minimum sits just above it.
    EXPECT_FLOAT_EQ(s.m_NearYawMax, 0.2001f);
    EXPECT_FLOAT_EQ(s.m_FarPitchMax, 0.5001f);
    // Eyes are kept relative to the centre; the ring angle comes from the eye as written.
    EXPECT_FLOAT_EQ(s.m_FarEye.x, -1);
    EXPECT_FLOAT_EQ(s.m_FarEye.z, 5);
    EXPECT_FLOAT_EQ(s.m_NearEye.y, 1);
    EXPECT_NEAR(s.m_Angle, kPi / 2, 1e-5f);
}

TEST(DriveCameraRings, RingsThatCannotBeUsedAreDropped) {
    {
        // Behind, then ahead, then left: not in increasing angle. The next ring still loads.
        Rings r("<DriveCamera><Cabin>" + Position("(-8; 3; 0)") + Position("(8; 3; 0)") + Position("(0; 3; 8)") +
                "</Cabin><Trailer>" + Square() + "</Trailer><Garage>" + Square() + "</Garage></DriveCamera>");
        EXPECT_TRUE(HasLine(r.log, "Quagmor| Cant load drive camera states : should be specified clockwise"));
        EXPECT_EQ(r.Count(0), 0u);
        EXPECT_EQ(r.Count(1), 4u);
        EXPECT_EQ(r.Count(2), 4u);
    }
    {
        // Two positions make no ring, and the loading stops there.
        Rings r("<DriveCamera><Cabin>" + Square() + "</Cabin><Trailer>" + Position("(-8; 3; 0)") +
                Position("(8; 3; 0)") + "</Trailer><Garage>" + Square() + "</Garage></DriveCamera>");
        EXPECT_TRUE(HasLine(r.log,
                            "Quagmor| Cant load drive camera states need at least 3 positions "
                            "(gravik::DRIVE_CAMERA::LoadCameraStates,456)"));
        EXPECT_EQ(r.Count(0), 4u);
        EXPECT_EQ(r.Count(1), 0u);
        EXPECT_EQ(r.Count(2), 0u);
    }
    {
        Rings r("<Other/>");
        EXPECT_TRUE(HasLine(r.log,
                            "Quagmor| Cant load drive camera states, missing node "
                            "(gravik::DRIVE_CAMERA::LoadCameraStates,401)"));
        EXPECT_NEAR(r.rings.m_ThetaFront, kPi, 1e-6f);
    }
    {
        // A required eye that is not there is reported and read as the origin.
        Rings r(R"x(<DriveCamera><Cabin><Position><Near Dir="(1; 0; 0)"/><Far Eye="(-8; 3; 0)" Dir="(1; 0; 0)"/></Position>)x" +
                Position("(0; 3; 8)") + Position("(8; 3; 0)") + Position("(0; 3; -8)") + "</Cabin></DriveCamera>");
        EXPECT_TRUE(HasLine(r.log, "| Cant read Near/Eye"));
        ASSERT_EQ(r.Count(0), 4u);
        EXPECT_FLOAT_EQ(r.rings.m_States[0][0].m_NearEye.y, 0);
    }
}

TEST(DriveCameraRings, TheGamesRingsLoadWhole) {
    qmtest::TempDir dir;
    qmtest::VfsSession session;
    ASSERT_TRUE(session.ok());
    gravik::g_UnscrambleDataFiles = true;
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true));
    std::unique_ptr<pugi::xml_document> media(gravik::LoadXmlWithTemplates("media.xml", true));
    ASSERT_TRUE(media);
    Rings r("");
    LogCapture log;
    r.rings.Load(media->child("MediaData"));
    EXPECT_EQ(log.Text(), "");
    for (int mode = 0; mode < gravik::DRIVE_CAMERA_MODES; ++mode) {
        ASSERT_EQ(r.Count(mode), 8u) << mode;
        // The first position is the rear preset.
        EXPECT_NEAR(r.rings.m_States[mode][0].m_Angle, r.rings.m_ThetaRear, 1e-5f);
    }
}

TEST(DriveCameraRings, SegmentOfTheRingAngleClosesTheRingPastTheLastPosition) {
    std::vector<DRIVE_CAMERA_STATE> ring(3);
    ring[0].m_Angle = 0.5f;
    ring[1].m_Angle = 2;
    ring[2].m_Angle = 4;
    const float wrap = 0.5f + kTwoPi - 4;  // from the last position round to the first
    const struct {
        float theta;
        int i, j;
        float t;
    } cases[] = {
        {0.5f, 0, 1, 0},
        {1.25f, 0, 1, 0.5f},
        {2, 0, 1, 1},
        {3, 1, 2, 0.5f},
        {4.5f, 2, 0, 0.5f / wrap},
        {kTwoPi, 2, 0, (kTwoPi - 4) / wrap},
        {0, 2, 0, (kTwoPi - 4) / wrap},
        {0.25f, 2, 0, (0.25f + kTwoPi - 4) / wrap},
    };
    for (const auto& c : cases) {
        const gravik::DRIVE_CAMERA_SEGMENT s = gravik::FindRingSegment(ring, c.theta);
        EXPECT_EQ(s.i, c.i) << c.theta;
        EXPECT_EQ(s.j, c.j) << c.theta;
        EXPECT_NEAR(s.t, c.t, 1e-5f) << c.theta;
    }
    EXPECT_FALSE(gravik::FindRingSegment({}, 1).IsValid());
}

TEST(DriveCameraRings, FrontRearKeyTogglesAtAPresetElseGoesToTheNearerOne) {
    DRIVE_CAMERA_RINGS rings;
    rings.m_ThetaRear = 0;
    rings.m_ThetaFront = kPi;
    rings.m_PhiRear = 0;
    rings.m_PhiFront = 0.5f;
    const struct {
        float theta, zoom;
        bool front;
    } cases[] = {
        {0, 0, true},                 // at the rear preset
        {kTwoPi - 0.03f, 0.03f, true},  // at it from below a full turn
        {kPi, 0.5f, false},           // at the front preset
        {kPi + 0.05f, 0.45f, false},
        {0, 0.5f, false},             // behind, but not at the rear zoom: the rear is nearer
        {kPi, 0, true},               // ahead, not at the front zoom: the front is nearer
        {1, 0.2f, false},
        {2.5f, 0.9f, true},
        {kPi / 2, 0.3f, true},        // a tie goes to the front
        {kTwoPi - 1, 0.3f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gravik::ChooseFrontPreset(rings, c.theta, c.zoom), c.front) << c.theta << " " << c.zoom;
}

TEST(DriveCameraBlend, WeightGrowsSmoothlyFromNothingToB) {
    EXPECT_FLOAT_EQ(gravik::SmoothBlend(10, 0, -1, 0.2f), 0);
    EXPECT_FLOAT_EQ(gravik::SmoothBlend(10, 0, 0, 0.2f), 0);
    EXPECT_FLOAT_EQ(gravik::SmoothBlend(10, 0, 0.1f, 0.2f), 1);  // half-way: smoothstep 0.5
    EXPECT_FLOAT_EQ(gravik::SmoothBlend(10, 0, 0.2f, 0.2f), 2);
    EXPECT_FLOAT_EQ(gravik::SmoothBlend(10, 0, 5, 0.2f), 2);
    const pm::Vec3 v = gravik::SmoothBlendVec3({10, 20, 30}, {0, 0, 10}, 0.2f, 0.2f);
    EXPECT_FLOAT_EQ(v.y, 4);
    EXPECT_FLOAT_EQ(v.z, 14);
}

// A level of 2 x 2 blocks of 64 m from (-64, -64) with a ridge across it: 3 m
// high at x = -16 / 3, falling 0.5 m per metre on both sides, flat ground
// elsewhere; or flat everywhere.
class Ridge : public ::testing::Test {
protected:
    void Build(bool ridge) {
        qmtest::BuildProfileBlocks(qmg, ridge ? +[](float x) { return std::max(0.0f, 3 - 0.5f * std::fabs(x + 16.0f / 3)); }
                                              : +[](float) { return 0.0f; });
    }
    float Ground(float x, float z) { return gravik::GetTerrainHeight({x, 0, z}, qmg.blocks); }
    // The least height of the straight line from eye to point over the ground under it.
    float LineClearance(const pm::Vec3& eye, const pm::Vec3& point) {
        float least = FLT_MAX;
        for (int k = 1; k < 200; ++k) {
            const pm::Vec3 p = eye + (point - eye) * (k / 200.0f);
            least = std::min(least, p.y - Ground(p.x, p.z));
        }
        return least;
    }
    gravik::QMG_FILE qmg;
};

TEST_F(Ridge, LiftKeepsTheTruckInViewOverARidgeAndComesDownBehindIt) {
    Build(true);
    EXPECT_NEAR(Ground(-16.0f / 3, 7), 3, 1e-4f);
    const pm::Vec3 truck{0, 1, 0}, eye{-12, 3, 0};
    ASSERT_LT(LineClearance(eye, truck), 0) << "the ridge hides the truck from the unlifted eye";

    for (float dt : {1 / 60.0f, 1 / 30.0f, 0.05f}) {
        // A few frames of the lift over the ridge.
        float lift = 0;
        for (int frame = 0; frame < 30; ++frame)
            lift = DRIVE_CAMERA::KeepAboveTerrain(qmg.blocks, eye, truck, lift, -FLT_MAX, dt);
        const pm::Vec3 lifted = eye + pm::Vec3(0, lift, 0);
        EXPECT_GT(LineClearance(lifted, truck), 0.05f) << dt;
        // No higher than a line 1.6 above the crest would need.
        const float u = (12 - 16.0f / 3) / 12;
        EXPECT_LT(lifted.y, truck.y + (3 + 1.6f - truck.y) / (1 - u)) << dt;
        // Past the ridge the lift goes: at once at 60 frames a second, soon at 20.
        for (int frame = 0; frame < 10; ++frame)
            lift = DRIVE_CAMERA::KeepAboveTerrain(qmg.blocks, {0, 3, 0}, {12, 1, 0}, lift, -FLT_MAX, dt);
        EXPECT_LT(lift, 0.01f) << dt;
    }
}

TEST_F(Ridge, LiftRisesAtOnceForAnEyeAtTheGroundAndGraduallyForAHighOne) {
    Build(true);
    // Slow frames, where blending shows.
    const float dt = 0.05f;
    const pm::Vec3 truck{0, 1, 0};
    for (float height : {0.1f, 2.5f}) {
        const pm::Vec3 eye{-12, height, 0};
        const float first = DRIVE_CAMERA::KeepAboveTerrain(qmg.blocks, eye, truck, 0, -FLT_MAX, dt);
        float held = first;
        for (int frame = 0; frame < 60; ++frame)
            held = DRIVE_CAMERA::KeepAboveTerrain(qmg.blocks, eye, truck, held, -FLT_MAX, dt);
        EXPECT_GT(held, 1) << height;
        if (height < 0.2f)
            EXPECT_NEAR(first, held, 1e-4f);
        else
            EXPECT_LT(first, 0.5f * held);
    }
}

TEST_F(Ridge, EyeStraightAboveTheTruckGivesAFiniteLift) {
    Build(true);
    const struct {
        pm::Vec3 eye;
        float lift, expected;
    } cases[] = {
        {{0, 10, 0}, 0, 0},        // high above: nothing to do
        {{0, 10, 0}, 2, 0},        // and a former lift goes
        {{0, 1.5f, 0}, 0, 1.1f},   // 0.5 above the truck: up to 1.6 above it
        {{0, 1, 0}, 0, 1.6f},
    };
    for (const auto& c : cases) {
        const float lift = DRIVE_CAMERA::KeepAboveTerrain(qmg.blocks, c.eye, {0, 1, 0}, c.lift, -FLT_MAX, 1 / 60.0f);
        ASSERT_TRUE(std::isfinite(lift)) << c.eye.y;
        EXPECT_NEAR(lift, c.expected, 1e-4f) << c.eye.y;
    }
}

// The camera on a real truck of the game.
class Chase : public qmtest::TruckWorld {
protected:
    void SetUp() override {
        TruckWorld::SetUp();
        media.reset(gravik::LoadXmlWithTemplates("media.xml", true));
        ASSERT_TRUE(media);
        view.SetPerspective(0.7853982f, 16.0f / 9, 0.5f, 1000);
    }
    // One frame of dt: the physics, the trucks, then the camera, which the view follows.
    void Frame(DRIVE_CAMERA& camera, float dt) {
        physicsWorld->Step(dt);
        for (gravik::TRUCK* t : trucks) {
            t->m_Chassis->Process(dt);
            t->m_Chassis->UpdateTransforms();
            t->ProcessTruck(dt);
        }
        camera.Update(dt);
        view.LookAt(camera.m_Eye, camera.m_Target, {0, 1, 0});
    }
    std::unique_ptr<DRIVE_CAMERA> Camera(gravik::TRUCK* truck) {
        auto camera = std::make_unique<DRIVE_CAMERA>(truck);
        camera->LoadCameraStates(media->child("MediaData"));
        camera->m_ViewCamera = &view;
        return camera;
    }
    // Where the player sees the truck.
    static pm::Matrix Shown(const gravik::TRUCK* truck) {
        pm::Matrix m;
        truck->GetWorldMatrix(&m, false);
        return m;
    }
    std::unique_ptr<pugi::xml_document> media;
    gravik::CAMERA view;
};

TEST_F(Chase, FollowsATruckAtSteadySpeedAtAFixedDistanceAtAnyFrameRate) {
    float distances[3] = {0, 0, 0};
    const float rates[3] = {1 / 60.0f, 1 / 45.0f, 0.05f};
    for (int r = 0; r < 3; ++r) {
        gravik::TRUCK* scout = Create("scout", -100, 0, 1.2f);
        ASSERT_NE(scout, nullptr);
        std::unique_ptr<DRIVE_CAMERA> camera = Camera(scout);
        // Full pedal held in second gear: a steady 7 m/s or so along x.
        scout->m_GearboxMode = gravik::VEHICLE_CONSTRAINT::GEARBOX_MANUAL;
        scout->SetCurrentGear(2);
        scout->m_Pedal = -1;
        const float dt = rates[r];
        for (float t = 0; t < 14; t += dt) Frame(*camera, dt);

        float least = FLT_MAX, most = 0, slowest = FLT_MAX, fastest = 0;
        for (float t = 0; t < 3; t += dt) {
            Frame(*camera, dt);
            const pm::Matrix m = Shown(scout);
            const pm::Vec3 at{m._41, m._42, m._43}, forward{m._11, m._12, m._13};
            const float d = pm::Vec3Length(camera->m_Eye - at);
            least = std::min(least, d);
            most = std::max(most, d);
            const float speed = ForwardSpeed(scout);
            slowest = std::min(slowest, speed);
            fastest = std::max(fastest, speed);
            // Behind the truck and above it, looking at it.
            EXPECT_LT(pm::Vec3Dot(camera->m_Eye - at, forward), -6);
            EXPECT_GT(camera->m_Eye.y, at.y + 2);
            const pm::Vec3 look = pm::Vec3Normalize(camera->m_Target - camera->m_Eye);
            EXPECT_GT(pm::Vec3Dot(look, pm::Vec3Normalize(at - camera->m_Eye)), 0.98f);
        }
        ASSERT_GT(slowest, 5) << dt;
        ASSERT_LT(fastest - slowest, 0.05f * fastest) << dt << ": not a steady speed";
        // A step of the truck is 12 cm at this speed: the frame interpolation keeps well inside it.
        EXPECT_LT(most - least, 0.03f) << dt;
        distances[r] = (least + most) / 2;
        camera.reset();
        trucks.back()->RemoveFromWorld();
    }
    // The lag comes from the physics steps, not the frame rate.
    EXPECT_NEAR(distances[1], distances[0], 0.05f);
    EXPECT_NEAR(distances[2], distances[0], 0.05f);
}

// A key the test presses for one frame.
struct PressedKey {
    static inline uint8_t key = 0;
    static bool IsDown(uint8_t k) { return k == key; }
    static bool WasPressed(uint8_t k) { return k == key; }
};

class ChaseKeys : public Chase {
protected:
    void SetUp() override {
        Chase::SetUp();
        LogCapture quiet;  // no game controllers here
        input = std::make_unique<gravik::GAME_INPUT_MANAGER>();
        input->SetKeySource({PressedKey::IsDown, PressedKey::WasPressed});
    }
    void TearDown() override {
        input.reset();
        PressedKey::key = 0;
        Chase::TearDown();
    }
    void Press(DRIVE_CAMERA& camera, int action) {
        PressedKey::key = input->GetKeyTable()[size_t(action)].first;
        Frame(camera, 1 / 60.0f);
        PressedKey::key = 0;
    }
    void Run(DRIVE_CAMERA& camera, float seconds) {
        for (int i = 0; i < int(seconds * 60); ++i) Frame(camera, 1 / 60.0f);
    }
    // How far ahead of the truck (negative: behind) the eye stands.
    static float Ahead(const DRIVE_CAMERA& camera, const gravik::TRUCK* truck) {
        const pm::Matrix m = Shown(truck);
        return pm::Vec3Dot(camera.m_Eye - pm::Vec3(m._41, m._42, m._43), {m._11, m._12, m._13});
    }
    // How straight the camera looks at the truck: 1 dead on.
    static float Looking(const DRIVE_CAMERA& camera, const gravik::TRUCK* truck) {
        const pm::Matrix m = Shown(truck);
        return pm::Vec3Dot(pm::Vec3Normalize(camera.m_Target - camera.m_Eye),
                           pm::Vec3Normalize(pm::Vec3(m._41, m._42, m._43) - camera.m_Eye));
    }
    std::unique_ptr<gravik::GAME_INPUT_MANAGER> input;
};

TEST_F(ChaseKeys, FrontRearKeySwingsToTheFrontPresetAndBack) {
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    std::unique_ptr<DRIVE_CAMERA> camera = Camera(scout);
    camera->m_Theta = camera->m_Rings.m_ThetaRear;
    Run(*camera, 1);
    EXPECT_LT(Ahead(*camera, scout), -8);

    Press(*camera, gravik::ACTION_FRONT_REAR);
    EXPECT_TRUE(camera->m_AutomaticMove);
    Run(*camera, 2);
    EXPECT_FALSE(camera->m_AutomaticMove);
    EXPECT_NEAR(camera->m_Theta, camera->m_Rings.m_ThetaFront, 0.001f);
    EXPECT_NEAR(camera->m_Zoom, camera->m_Rings.m_PhiFront, 0.001f);
    EXPECT_GT(Ahead(*camera, scout), 5);

    Press(*camera, gravik::ACTION_FRONT_REAR);
    Run(*camera, 2);
    EXPECT_FALSE(camera->m_AutomaticMove);
    EXPECT_NEAR(std::fmod(camera->m_Theta + 1, kTwoPi) - 1, camera->m_Rings.m_ThetaRear, 0.001f);
    EXPECT_NEAR(camera->m_Zoom, camera->m_Rings.m_PhiRear, 0.001f);
    EXPECT_LT(Ahead(*camera, scout), -8);
}

// Hostile numbers of the camera's rings in media.xml: each takes its default
// in one line naming the file, and the camera still swings to the front
// preset and looks at the truck. A NaN left the view at no place for the rest
// of the drive; a preset of 1e30 degrees wound the ring angle back for ever.
TEST_F(ChaseKeys, HostileRingNumbersTakeTheirDefaultsAndTheViewStillFollows) {
    struct Case {
        const char* path;  // under the first position of the cabin's ring; null: of DriveCamera
        const char* attribute;
        const char* value;
        const char* line;
    };
    const Case cases[] = {
        {nullptr, "PhiFront", "nan", "DriveCamera PhiFront 'nan' is not a number in 0..1, using 0.5"},
        {nullptr, "PhiRear", "-inf", "DriveCamera PhiRear '-inf' is not a number in 0..1, using 0"},
        {nullptr, "ThetaFront", "1e30", "DriveCamera ThetaFront '1e30' is not a number in -360..360, using 180"},
        {"Near", "Eye", "(inf; 2; 0)", "Position Near/Eye '(inf; 2; 0)' is not a vector within 100, using (0; 0; 0)"},
        {"Far", "Dir", "(nan; -2.5; 0)", "Position Far/Dir '(nan; -2.5; 0)' is not a vector within 1000, using (1; 0; 0)"},
        {"", "Center", "(0; nan; 0)", "Position Center '(0; nan; 0)' is not a vector within 100, using (0; 0; 0)"},
        {"Near", "PhiFPMin", "nan", "Position Near/PhiFPMin 'nan' is not a number in -6.28319..6.28319, using -0.4"},
    };
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        media.reset(gravik::LoadXmlWithTemplates("media.xml", true));
        pugi::xml_node camera = media->child("MediaData").child("DriveCamera");
        pugi::xml_node element = c.path ? camera.child("Cabin").child("Position") : camera;
        if (c.path && *c.path) element = element.child(c.path);
        gravik::XmlAccessNode(element, c.attribute, c.value);
        LogCapture log;
        std::unique_ptr<DRIVE_CAMERA> chase = Camera(scout);
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Class| "), 1) << log.Text();
        EXPECT_TRUE(HasLine(log.Lines(), std::string("Class| media.xml: ") + c.line)) << log.Text();
        chase->m_Theta = chase->m_Rings.m_ThetaRear;
        Run(*chase, 1);
        Press(*chase, gravik::ACTION_FRONT_REAR);
        Run(*chase, 2);
        EXPECT_FALSE(chase->m_AutomaticMove);
        EXPECT_GT(Ahead(*chase, scout), 5);
        EXPECT_GT(Looking(*chase, scout), 0.9f);
    }
}

TEST_F(ChaseKeys, TrailerViewFollowsTheTrailerWhileOneIsCoupled) {
    gravik::TRUCK_SETUP setup;
    setup.m_TemplateName = "hauler";
    setup.m_Addons.push_back({"hauler_tractor", "BoneChassisRear", pm::MatrixTranslation(-2.0f, 0.35f, 0)});
    gravik::TRUCK* hauler = Create(setup, pm::MatrixTranslation(0, 1.5f, 0));
    gravik::TRUCK* trailer = Create("default_trailer", -9.4f);
    ASSERT_NE(hauler, nullptr);
    ASSERT_NE(trailer, nullptr);
    std::unique_ptr<DRIVE_CAMERA> camera = Camera(hauler);
    Run(*camera, 1);
    // Without a trailer the key does nothing.
    Press(*camera, gravik::ACTION_TRAILER_VIEW);
    EXPECT_EQ(camera->m_Mode, gravik::DRIVE_CAMERA_TRUCK);
    EXPECT_FALSE(camera->m_AutomaticMove);

    ASSERT_TRUE(hauler->AttachTrailer(trailer, nullptr, {-4.6f, 0.9f, 0}, nullptr, {4.8f, 0.9f, 0}, false));
    // From behind the hauler the key turns to the trailer and on to its front preset.
    Press(*camera, gravik::ACTION_TRAILER_VIEW);
    EXPECT_EQ(camera->m_Mode, gravik::DRIVE_CAMERA_TRAILER);
    EXPECT_TRUE(camera->m_AutomaticMove);
    Run(*camera, 2);
    EXPECT_GT(Ahead(*camera, trailer), 8);
    EXPECT_GT(Looking(*camera, trailer), 0.95f);

    // Uncoupled, the view blends back to the hauler, seen from the same side.
    hauler->DetachTrailer();
    Frame(*camera, 1 / 60.0f);
    EXPECT_EQ(camera->m_Mode, gravik::DRIVE_CAMERA_TRUCK);
    EXPECT_LT(Ahead(*camera, hauler), 5);
    Run(*camera, 1);
    EXPECT_GT(Ahead(*camera, hauler), 8);
    EXPECT_GT(Looking(*camera, hauler), 0.95f);
}

TEST_F(Chase, SidewaysInputTurnsTheFreeLookToItsLimitThenTheRing) {
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    std::unique_ptr<DRIVE_CAMERA> camera = Camera(scout);
    const float dt = 1 / 60.0f;
    float previous = camera->m_Theta;
    float turned = 0;
    for (int frame = 0; frame < 60; ++frame) {
        // The stick held fully right.
        const gravik::DRIVE_CAMERA_SEGMENT segment = gravik::FindRingSegment(camera->m_Rings.m_States[0], camera->m_Theta);
        camera->TurnOrbit(segment, 10, 0, dt);
        // Never past the limits of the positions around it (the far ones: 0.05).
        EXPECT_LE(camera->m_FreeLookYaw, 0.05f + 1e-5f) << frame;
        float step = camera->m_Theta - previous;
        if (step < -kPi) step += kTwoPi;  // on round past the rear
        EXPECT_GE(step, 0) << frame;
        turned += step;
        previous = camera->m_Theta;
    }
    EXPECT_GT(turned, kPi / 2) << "a second of holding turns a quarter of the ring and more";
    EXPECT_LT(turned, 2 * kTwoPi);
    // Pressed on long, the free look has drifted back to the middle.
    EXPECT_LT(camera->m_FreeLookYaw, 0.01f);
    // Let go, the turning stops within half a second.
    for (int frame = 0; frame < 30; ++frame)
        camera->TurnOrbit(gravik::FindRingSegment(camera->m_Rings.m_States[0], camera->m_Theta), 0, 0, dt);
    const float stopped = camera->m_Theta;
    camera->TurnOrbit(gravik::FindRingSegment(camera->m_Rings.m_States[0], camera->m_Theta), 0, 0, dt);
    EXPECT_NEAR(camera->m_Theta, stopped, 1e-3f);
}

TEST_F(Chase, UpDownInputTiltsTheViewThenMovesBetweenFarAndNear) {
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    std::unique_ptr<DRIVE_CAMERA> camera = Camera(scout);
    auto hold = [&](float vertical, int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            camera->TurnOrbit(gravik::FindRingSegment(camera->m_Rings.m_States[0], camera->m_Theta), 0, vertical, 1 / 60.0f);
            // Between the far and the near pitch limits of our rings.
            EXPECT_LE(camera->m_FreeLookPitch, 0.1f + 1e-5f);
            EXPECT_GE(camera->m_FreeLookPitch, -0.4f - 1e-5f);
        }
    };
    ASSERT_FLOAT_EQ(camera->m_Zoom, 0);
    hold(-20, 300);  // the mouse pushed away: in to the near positions
    EXPECT_NEAR(camera->m_Zoom, 1, 1e-3f);
    EXPECT_GT(camera->m_FreeLookPitch, 0.05f);
    hold(20, 300);  // and back out
    EXPECT_NEAR(camera->m_Zoom, 0, 1e-3f);
    EXPECT_LT(camera->m_FreeLookPitch, 0);
}

TEST_F(Chase, ShakeMovesTheViewForItsTimeAndFadesOut) {
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    Run(1);
    std::unique_ptr<DRIVE_CAMERA> still = Camera(scout), shaken = Camera(scout);
    shaken->Shake(0.6f, 1.5f);
    float largest = 0;
    for (int frame = 0; frame < 60; ++frame) {
        Frame(*still, 1 / 60.0f);
        shaken->Update(1 / 60.0f);
        const float apart = pm::Vec3Length(shaken->m_Eye - still->m_Eye);
        largest = std::max(largest, apart);
        if (frame >= 36) {
            EXPECT_LT(apart, 1e-4f) << "frame " << frame << ": the shake is over";
        }
    }
    EXPECT_GT(largest, 0.005f);
    // A shake of no time does nothing.
    shaken->Shake(0, 1);
    Frame(*still, 1 / 60.0f);
    shaken->Update(1 / 60.0f);
    EXPECT_LT(pm::Vec3Length(shaken->m_Eye - still->m_Eye), 1e-4f);
}

TEST_F(Chase, RisesOverBodiesMarkedAsCameraObstaclesOnly) {
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    Run(1);
    std::unique_ptr<DRIVE_CAMERA> camera = Camera(scout);
    for (int i = 0; i < 180; ++i) Frame(*camera, 1 / 60.0f);
    const pm::Vec3 clear = camera->m_Eye;

    // A roof 3.5 above the eye, wide enough for all four rays.
    pk::RigidBodyInfo info;
    info.shape = pk::CreateBoxShape({3, 0.5f, 3}, 0.0f);
    info.motion = pk::MotionType::Fixed;
    info.transform.translation = clear + pm::Vec3(0, 4, 0);
    info.collisionFilterInfo = gravik::LAYER_TERRAIN;
    pk::Ref<pk::RigidBody> roof(new pk::RigidBody(info));
    info.shape->RemoveReference();
    physicsWorld->GetWorld()->AddEntity(roof);
    for (int i = 0; i < 30; ++i) Frame(*camera, 1 / 60.0f);
    EXPECT_NEAR(camera->m_Eye.y, clear.y, 1e-3f) << "a body without the mark is no obstacle";

    roof->AddProperty(gravik::PROPERTY_CAMERA_CLIP, 0);
    for (int i = 0; i < 30; ++i) Frame(*camera, 1 / 60.0f);
    // Hit at 3.5 of the 8 the rays reach: the eye rises 8 x (1.1 - 3.5 / 8).
    EXPECT_NEAR(camera->m_Eye.y - clear.y, 8 * (1.1f - 3.5f / 8), 0.02f);
    physicsWorld->GetWorld()->RemoveEntity(roof);
}

// A new camera, made with the game's rings as the drive makes it for the
// truck it starts with, stands from its first frame where its path puts it
// round the class's camera centre: with the truck at rest, its first second of
// frames moves neither the eye nor the point it looks at. Whatever the help
// points at on the screen stands still with them.
TEST_F(Chase, ANewCameraStartsWhereItsPathPutsItAndStaysThereWithTheTruckAtRest) {
    for (const char* name : {"scout", "hauler"}) {
        SCOPED_TRACE(name);
        gravik::TRUCK* truck = Create(name, name[0] == 's' ? 0.0f : 20.0f);
        ASSERT_NE(truck, nullptr);
        Run(2);
        DRIVE_CAMERA camera(truck, media->child("MediaData"));
        camera.m_ViewCamera = &view;
        const pm::Vec3 eye = camera.m_Eye, target = camera.m_Target;
        for (int frame = 0; frame < 60; ++frame) {
            Frame(camera, 1 / 60.0f);
            ASSERT_LT(pm::Vec3Length(camera.m_Eye - eye), 0.01f) << "frame " << frame;
            ASSERT_LT(pm::Vec3Length(camera.m_Target - target), 0.01f) << "frame " << frame;
        }
        trucks.back()->RemoveFromWorld();
    }
}

TEST_F(Chase, WithoutRingsWaitsAtTheOriginAndLeavesTheWorldWithTheCamera) {
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    const int actions = physicsWorld->GetWorld()->GetNumActions();
    {
        LogCapture log;
        DRIVE_CAMERA camera(scout);
        EXPECT_TRUE(HasLine(log, "missing node"));
        EXPECT_EQ(physicsWorld->GetWorld()->GetNumActions(), actions + 1);
        // Without the game's media document there are no rings: the eye waits at the origin.
        EXPECT_FLOAT_EQ(pm::Vec3Length(camera.m_Eye), 0);
    }
    EXPECT_EQ(physicsWorld->GetWorld()->GetNumActions(), actions);
}

TEST_F(Chase, EyeStraightAboveTheTruckStaysANumber) {
    gravik::TRUCK* scout = Create("scout");
    ASSERT_NE(scout, nullptr);
    Run(1);
    // An empty ring leaves the pose to the later steps: probe, free look, shake, lift, obstacles.
    LogCapture quiet;
    DRIVE_CAMERA camera(scout);
    camera.m_ViewCamera = &view;
    const pm::Matrix m = Shown(scout);
    camera.m_Eye = {m._41, m._42 + 8, m._43};
    camera.m_Target = {m._41, m._42, m._43};
    camera.m_FreeLookYaw = 0.2f;
    camera.m_FreeLookPitch = -0.3f;
    camera.Shake(0.5f, 1);

    gravik::TERRAIN terrain(nullptr, nullptr, nullptr);
    gravik::TERRAIN::SetActive(&terrain);
    qmtest::BuildProfileBlocks(terrain.qmg, [](float) { return 0.0f; });
    terrain.partition->CreateCells(terrain.qmg.blocks);
    for (int frame = 0; frame < 30; ++frame) {
        Frame(camera, 1 / 60.0f);
        for (float v : {camera.m_Eye.x, camera.m_Eye.y, camera.m_Eye.z, camera.m_Target.x, camera.m_Target.y,
                        camera.m_Target.z})
            ASSERT_TRUE(std::isfinite(v)) << "frame " << frame;
    }
    gravik::TERRAIN::SetActive(nullptr);
    EXPECT_GT(camera.m_Eye.y, m._42 + 1.6f);
}

}  // namespace
