// The cabin UI holder with the game's own scout and panel meshes: panels built
// once and kept across trucks, hidden and cleared cleanly, the rescue question
// with one owner, the panels taking the mouse, and the truck controls at 60
// frames a second as the player feels them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/localisation.h"
#include "gui/drive_gui.h"
#include "gui/ui_controls.h"
#include "gui/gui_system.h"
#include "input/input_manager.h"
#include "platform/app/messages.h"
#include "platform/input/input.h"
#include "platform/vfs/vfs.h"
#include "render/scene.h"
#include "tests/support/test_keys.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"
#include "vehicles/vehicle_action.h"

namespace {

using namespace gravik;
namespace vk = papp::vk;

using Keys = qmtest::TestKeys;

class CabinUi : public qmtest::TruckWorld {
protected:
    void SetUp() override {
        TruckWorld::SetUp();
        Keys::Clear();
        input = std::make_unique<GAME_INPUT_MANAGER>();
        input->SetKeySource({Keys::IsDown, Keys::WasPressed});
        gui = std::make_unique<GUI_SYSTEM>();
        holder = std::make_unique<DRIVE_CABIN_UI>();
        holder->m_Links.m_Scene = &scene;
    }
    void TearDown() override {
        holder.reset();
        gui.reset();
        input.reset();
        Keys::Clear();
        TruckWorld::TearDown();
    }
    // One frame of input: the manager's poll, the controls, the keys' history.
    bool Frame() {
        input->Update(kStep);
        const bool used = holder->ProcessControls(kStep);
        Keys::EndFrame();
        return used;
    }
    // A ray straight at a pixel of a panel's face, which lies centred in the
    // panel's x-y plane at the size given.
    void AimAt(MODEL* panel, float faceWidth, float faceHeight, int x, int y, int width, int height) {
        const pm::Matrix world = panel->GetRootWorldMatrix();
        const float u = (float(x) + 0.5f) / float(width), v = (float(y) + 0.5f) / float(height);
        const pm::Vec3 local{(u - 0.5f) * faceWidth, (0.5f - v) * faceHeight, -1.0f};
        const pm::Vec3 origin = pm::Vec3TransformCoord(local, world);
        const pm::Vec3 direction = pm::Vec3TransformNormal({0, 0, 1}, world);
        holder->m_Links.m_MousePickRay = [origin, direction](pm::Vec3* o, pm::Vec3* d) {
            *o = origin;
            *d = direction;
            return true;
        };
    }
    void AimAtStatus(int x, int y) { AimAt(holder->GetStatusDisplay(), STATUS_FACE_WIDTH, STATUS_FACE_HEIGHT, x, y, 256, 128); }
    void AimAtClock(int x, int y) { AimAt(holder->GetTimeControl(), TIME_FACE_SIZE, TIME_FACE_SIZE, x, y, 256, 256); }
    // The left button goes down in this frame (and up again the frame after).
    bool Click() {
        Keys::down[vk::LButton] = false;
        Frame();
        Keys::down[vk::LButton] = true;
        const bool used = Frame();
        Keys::down[vk::LButton] = false;
        return used;
    }

    SCENE scene;
    std::unique_ptr<GAME_INPUT_MANAGER> input;
    std::unique_ptr<GUI_SYSTEM> gui;
    std::unique_ptr<DRIVE_CABIN_UI> holder;
};

TEST_F(CabinUi, PanelsAreBuiltWithTheFirstTruckAndKeptWhileTheTruckChanges) {
    TRUCK* scout = Create("scout");
    TRUCK* hauler = Create("hauler", 10);
    ASSERT_TRUE(scout && hauler);
    holder->SetTruck(scout);
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    MODEL_TIME_CONTROL* clock = holder->GetTimeControl();
    ASSERT_NE(status, nullptr);
    ASSERT_NE(clock, nullptr);
    EXPECT_NE(status->m_FaceContainer, nullptr);
    EXPECT_NE(clock->m_FaceContainer, nullptr);
    EXPECT_NE(clock->m_FaceTexture, nullptr) << "the clock face texture";
    EXPECT_EQ(scene.m_Models.size(), 2u);
    holder->SetTruck(scout);
    holder->SetTruck(hauler);
    EXPECT_EQ(holder->GetStatusDisplay(), status);
    EXPECT_EQ(holder->GetTimeControl(), clock);
    EXPECT_EQ(scene.m_Models.size(), 2u);
    EXPECT_EQ(status->GetTruck(), hauler);
    holder->SetTruck(nullptr);
    EXPECT_EQ(holder->GetStatusDisplay(), nullptr);
    EXPECT_TRUE(scene.m_Models.empty());
}

TEST_F(CabinUi, HiddenPanelsLeaveTheSceneAndAreDeletedWithoutIt) {
    TRUCK* scout = Create("scout");
    holder->SetTruck(scout);
    holder->Show(true, true);
    EXPECT_TRUE(scene.m_Models.empty());
    EXPECT_EQ(holder->GetStatusDisplay()->m_Scene, nullptr);
    holder->Show(false, false);
    EXPECT_EQ(scene.m_Models.size(), 2u);
    holder->Show(false, false);
    EXPECT_EQ(scene.m_Models.size(), 2u) << "shown twice, in the scene once";
    holder->Show(true, true);
    // Something else in the scene is not touched by clearing the hidden panels.
    MODEL other("Other", std::vector<MODEL_FRAME_DESC>{MODEL_FRAME_DESC{}});
    other.AddToScene(&scene);
    holder->SetTruck(nullptr);
    EXPECT_EQ(holder->GetTimeControl(), nullptr);
    ASSERT_EQ(scene.m_Models.size(), 1u);
    EXPECT_EQ(scene.m_Models[0], &other);
    other.RemoveFromScene(&scene);
}

TEST_F(CabinUi, WithoutTheTimeControlMeshTheStatusDisplayWorksAlone) {
    // A descriptor whose mesh is missing, found before the game's own.
    WriteScrambled("first/meshes/gui/time_control.xml", "<GravikXMesh File=\"no_such_mesh\"/>");
    ASSERT_TRUE(vfs::Mount((dir.Path() / "first").c_str(), nullptr, false));
    TRUCK* scout = Create("scout");
    {
        qmtest::LogCapture quiet;
        holder->SetTruck(scout);
    }
    ASSERT_NE(holder->GetStatusDisplay(), nullptr);
    EXPECT_EQ(holder->GetTimeControl(), nullptr);
    EXPECT_EQ(scene.m_Models.size(), 1u);
    holder->Show(true, true);
    holder->Show(false, false);
    holder->ReleaseMouse();
    AimAtStatus(158, 50);  // the range mode button
    EXPECT_TRUE(Click());
    EXPECT_FALSE(holder->GetStatusDisplay()->m_Flip.m_Wanted);
    holder->SetTruck(nullptr);
    EXPECT_TRUE(scene.m_Models.empty());
}

TEST_F(CabinUi, ANewTruckResetsTheControlsButKeepsTheHoldTimeAndRumbleBuildUp) {
    TRUCK* scout = Create("scout");
    TRUCK* hauler = Create("hauler", 10);
    holder->SetTruck(scout);
    holder->m_LastGear = 3;
    holder->m_HandbrakeToggle = true;
    holder->m_SteeringStep = 0.2f;
    holder->m_AccelerateHold = 1.5f;
    holder->m_RumbleBuildUp = 3.0f;
    holder->m_PedalLock = holder->m_ControlLock = holder->m_HandbrakeLock = 1;
    holder->m_MouseTaken = true;
    holder->SetTruck(hauler);
    EXPECT_EQ(holder->m_LastGear, 0);
    EXPECT_FALSE(holder->m_HandbrakeToggle);
    EXPECT_EQ(holder->m_SteeringStep, 0.0f);
    EXPECT_EQ(holder->m_PedalLock + holder->m_ControlLock + holder->m_HandbrakeLock, 0);
    EXPECT_FALSE(holder->m_MouseTaken);
    EXPECT_EQ(holder->m_AccelerateHold, 1.5f);
    EXPECT_EQ(holder->m_RumbleBuildUp, 3.0f);
}

TEST_F(CabinUi, TheRescueQuestionHasOneOwnerAndSwallowsClicksWhileOpen) {
    TRUCK* scout = Create("scout");
    holder->SetTruck(scout);
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    holder->GetTimeControl()->SetRootWorldMatrix(pm::MatrixTranslation(1, 0, 0));
    float hour = 6;
    holder->m_Links.m_GetHour = [&] { return hour; };
    holder->m_Links.m_SetHour = [&](float h) { hour = h; };
    pm::Matrix start = pm::MatrixTranslation(20, 1, 5);
    holder->m_Links.m_FindStartPosition = [&](pm::Matrix* out) {
        *out = start;
        return true;
    };

    AimAtStatus(107, 94);  // the rescue button
    EXPECT_TRUE(Click());
    DIALOG_MESSAGEBOX* prompt = status->GetRescuePrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(gui->TopModal(), prompt);
    // Open: a click on the mode button is swallowed, the time control gets nothing.
    AimAtStatus(158, 50);
    EXPECT_TRUE(Click());
    EXPECT_TRUE(status->m_Flip.m_Wanted);
    AimAtClock(88 + 50, 156);  // 3 o'clock on the dial
    EXPECT_TRUE(Click());
    EXPECT_EQ(hour, 6.0f);
    // Letting go of the mouse closes it for good.
    holder->ReleaseMouse();
    EXPECT_EQ(status->GetRescuePrompt(), nullptr);
    EXPECT_TRUE(gui->GetDialogs().empty());
    EXPECT_TRUE(Click());
    EXPECT_NEAR(hour, 3.0f, 0.05f) << "the dial answers again";

    // Answered yes: the truck goes back to the start and the box closes itself.
    AimAtStatus(107, 94);
    Click();
    prompt = status->GetRescuePrompt();
    ASSERT_NE(prompt, nullptr);
    GUI_DIALOG::OnControlEvent(EVENT_BUTTON_CLICKED, 1, nullptr, prompt);
    EXPECT_EQ(status->GetRescuePrompt(), nullptr);
    gui->DestroyPending();
    EXPECT_TRUE(gui->GetDialogs().empty());
    EXPECT_NEAR(Position(scout).x, 20.0f, 0.01f);
    // Leaving the scene with a question open closes it too.
    AimAtStatus(107, 94);
    Click();
    ASSERT_NE(status->GetRescuePrompt(), nullptr);
    holder->Show(true, true);
    EXPECT_EQ(status->GetRescuePrompt(), nullptr);
    EXPECT_TRUE(gui->GetDialogs().empty());
}

TEST_F(CabinUi, TheGearboxSwitchIsTheDrivenTrucksOwn) {
    TRUCK* scout = Create("scout");
    TRUCK* hauler = Create("hauler", 10);
    holder->SetTruck(scout);
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    // A click on a mode button, then the panel's half turns: 0.4 s, and a little more.
    auto switchTo = [&](int x) {
        AimAtStatus(x, 54);
        EXPECT_TRUE(Click());
        for (int i = 0; i < 30; ++i) status->Process(kStep);
    };
    constexpr int kAutomatic = 133, kManual = 159;
    switchTo(kManual);
    ASSERT_EQ(scout->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    // The hauler drives in the automatic gearbox: M switches it at the first click.
    holder->SetTruck(hauler);
    ASSERT_EQ(hauler->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    switchTo(kManual);
    EXPECT_EQ(hauler->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    EXPECT_EQ(scout->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    switchTo(kAutomatic);
    EXPECT_EQ(hauler->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    // Back in the scout, still manual: A switches it at the first click.
    holder->SetTruck(scout);
    switchTo(kAutomatic);
    EXPECT_EQ(scout->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    // A switch half done when the trucks change is not carried to the other truck.
    AimAtStatus(kManual, 54);
    Click();
    for (int i = 0; i < 6; ++i) status->Process(kStep);
    holder->SetTruck(hauler);
    for (int i = 0; i < 30; ++i) status->Process(kStep);
    EXPECT_EQ(hauler->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    EXPECT_EQ(scout->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    EXPECT_EQ(status->m_Flip.m_Progress, 0.0f) << "upright";
}

TEST_F(CabinUi, TheTimeControlSetsTheDayLengthAndDragsOnlyTheHour) {
    TRUCK* scout = Create("scout");
    holder->SetTruck(scout);
    float hour = 23, dayLength = 8;
    holder->m_Links.m_GetHour = [&] { return hour; };
    holder->m_Links.m_SetHour = [&](float h) { hour = h; };
    holder->m_Links.m_GetDayLength = [&] { return dayLength; };
    holder->m_Links.m_SetDayLength = [&](float d) { dayLength = d; };
    holder->GetStatusDisplay()->SetRootWorldMatrix(pm::MatrixTranslation(-1, 0, 0));
    AimAtClock(197, 157);
    EXPECT_TRUE(Click());
    EXPECT_EQ(dayLength, 960.0f);
    EXPECT_EQ(hour, 23.0f);
    // 1 o'clock, dragged with the button held.
    AimAtClock(88 + 30, 156 - 52);
    EXPECT_TRUE(Click());
    EXPECT_NEAR(hour, 1.0f, 0.05f);
    EXPECT_EQ(dayLength, 960.0f);
    Keys::down[vk::LButton] = true;
    AimAtClock(88 - 60, 156);  // 9 o'clock, still held
    EXPECT_TRUE(Frame());
    EXPECT_NEAR(hour, 21.0f, 0.05f) << "1:00 back four hours";
    // Off the face: not taken.
    AimAtClock(250, 10);
    EXPECT_FALSE(Frame());
    EXPECT_FALSE(holder->m_MouseTaken);
}

// At a few frames a second a quick drag's last move and its release come in
// between two frames: the hand ends where the button came up, not where the
// last frame saw it. Once let go, the pointer moves it no more.
TEST_F(CabinUi, TheClockHandEndsADragWhereTheButtonWasLetGo) {
    TRUCK* scout = Create("scout");
    holder->SetTruck(scout);
    float hour = 8;
    holder->m_Links.m_GetHour = [&] { return hour; };
    holder->m_Links.m_SetHour = [&](float h) { hour = h; };
    holder->GetStatusDisplay()->SetRootWorldMatrix(pm::MatrixTranslation(-1, 0, 0));
    // The dial's point at an hour, 55 pixels out from the pivot.
    auto aimAtHour = [&](float h) {
        const float a = h / 12.0f * 2.0f * 3.14159265f;
        AimAtClock(int(std::lround(88 + 55 * std::sin(a))), int(std::lround(156 - 55 * std::cos(a))));
    };
    aimAtHour(8.5f);
    Keys::down[vk::LButton] = true;
    EXPECT_TRUE(Frame());
    EXPECT_NEAR(hour, 8.5f, 0.05f);
    aimAtHour(9.5f);
    EXPECT_TRUE(Frame());
    EXPECT_NEAR(hour, 9.5f, 0.05f) << "held, the hand follows";
    // Moved on and let go before the next frame.
    aimAtHour(11.0f);
    Keys::down[vk::LButton] = false;
    EXPECT_TRUE(Frame());
    EXPECT_NEAR(hour, 11.0f, 0.05f) << "where the button came up";
    aimAtHour(3.0f);
    EXPECT_FALSE(Frame());
    EXPECT_FALSE(Frame());
    EXPECT_NEAR(hour, 11.0f, 0.05f) << "let go, the pointer moves it no more";
}

// ---------------------------------------------------------------- controls

class Controls : public CabinUi {
protected:
    void SetUp() override {
        CabinUi::SetUp();
        truck = Create("scout");
        ASSERT_NE(truck, nullptr);
        holder->SetTruck(truck);
    }
    TRUCK* truck = nullptr;
};

TEST_F(Controls, TheAcceleratorRampsInAndThePedalsFallBackAtTheirRates) {
    Keys::down['W'] = true;
    int frames = 0;
    while (truck->m_Pedal > -1.0f && frames < 300) {
        Frame();
        ++frames;
        if (frames == 60) {
            EXPECT_NEAR(truck->m_Pedal, -60 * 59 / 12000.0f, 1e-3f);
        }
    }
    EXPECT_GE(frames, 109);
    EXPECT_LE(frames, 112);
    Keys::down['W'] = false;
    for (int i = 1; i <= 5; ++i) {
        Frame();
        EXPECT_NEAR(truck->m_Pedal, -1.0f + 0.02f * float(i), 1e-4f);
    }
    for (int i = 0; i < 45; ++i) Frame();
    EXPECT_NEAR(truck->m_Pedal, 0.0f, 1e-4f);
    // The brake goes on at 0.02 a frame and comes off at 0.2.
    Keys::down['S'] = true;
    for (int i = 0; i < 25; ++i) Frame();
    EXPECT_NEAR(truck->m_Pedal, 0.5f, 1e-4f);
    Keys::down['S'] = false;
    Frame();
    EXPECT_NEAR(truck->m_Pedal, 0.3f, 1e-4f);
    Frame();
    EXPECT_NEAR(truck->m_Pedal, 0.1f, 1e-4f);
    Frame();
    EXPECT_EQ(truck->m_Pedal, 0.0f);
}

TEST_F(Controls, AcceleratingDropsTheBrakeAtOnceAndAReverseShiftZeroesThePedal) {
    truck->m_Pedal = 0.6f;
    Keys::down['W'] = true;
    Frame();
    EXPECT_LE(truck->m_Pedal, 0.0f);
    EXPECT_GT(truck->m_Pedal, -0.01f);
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_LT(truck->m_Pedal, -0.05f);
    // Holding both brakes: the throttle goes at once.
    Keys::down['S'] = true;
    Frame();
    EXPECT_NEAR(truck->m_Pedal, 0.02f, 1e-4f);
    Keys::down['W'] = Keys::down['S'] = false;
    truck->m_Pedal = -0.6f;
    truck->m_CurrentGear = -1;
    Frame();
    EXPECT_EQ(truck->m_Pedal, 0.0f);
    truck->m_Pedal = 0.4f;
    truck->m_CurrentGear = 1;
    Frame();
    EXPECT_EQ(truck->m_Pedal, 0.0f) << "out of reverse too";
}

TEST_F(Controls, RangeKeysStayWithinTheRangesAndLocksHoldWhatTheyShould) {
    struct Case {
        int mode;
        uint8_t key;
        int expected;
    } const cases[] = {{1, vk::Shift, 1}, {1, vk::Control, 1}, {5, vk::Shift, 5}, {2, vk::Control, 2},
                       {3, vk::Shift, 4}, {4, vk::Control, 3}};
    for (const Case& c : cases) {
        truck->m_GearboxMode = c.mode;
        Keys::down[c.key] = true;
        Frame();
        Keys::down[c.key] = false;
        Frame();
        EXPECT_EQ(truck->m_GearboxMode, c.expected) << c.mode;
    }
    // The pedal lock: steering answers, the pedal, handbrake and lights do not.
    holder->m_PedalLock = 1;
    Keys::down['W'] = Keys::down['A'] = Keys::down[vk::Space] = Keys::down['H'] = true;
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(truck->m_Pedal, 0.0f);
    EXPECT_GT(truck->m_SteeringInput, 0.0f);
    EXPECT_FALSE(truck->m_Handbrake);
    EXPECT_EQ(truck->m_Flags & TRUCK::TRUCK_HEADLIGHT_SWITCH, 0u);
    // The handbrake lock holds it; the control lock stops everything and zeroes the pedal.
    holder->m_HandbrakeLock = 1;
    Frame();
    EXPECT_TRUE(truck->m_Handbrake);
    holder->m_PedalLock = holder->m_HandbrakeLock = 0;
    holder->m_ControlLock = 1;
    truck->m_Pedal = -0.5f;
    const float steering = truck->m_SteeringInput;
    Frame();
    EXPECT_EQ(truck->m_Pedal, 0.0f);
    EXPECT_EQ(truck->m_SteeringInput, steering);
}

TEST_F(Controls, GearKeysInTheAutomaticGearboxTellWhereTheyWork) {
    {
        qmtest::LogCapture quiet;
        LoadLanguages();
    }
    struct LANGUAGES_CLEARED {
        ~LANGUAGES_CLEARED() { ClearLanguageList(); }
    } cleared;
    SetLanguage("en");
    DRIVE_GUI drive;
    auto press = [&](uint8_t key) {
        Keys::down[key] = true;
        Frame();
        Keys::down[key] = false;
        Frame();
    };
    auto text = [](const DIALOG_DRIVE_MESSAGE* m) {
        return std::wstring(static_cast<const UI_STATIC*>(m->GetDialog()->GetControl(1))->GetTextString());
    };
    ASSERT_EQ(truck->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    press(vk::Shift);
    EXPECT_EQ(truck->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO);
    ASSERT_EQ(drive.GetMessages().size(), 1u);
    DIALOG_DRIVE_MESSAGE* message = drive.GetMessages()[0];
    EXPECT_EQ(text(message), L"Gear up and down work in manual mode only: click M on the truck panel.");
    EXPECT_EQ(message->m_Life, 5.0f);
    // Pressed again while it shows: still one message, up for its whole time again.
    drive.UpdateMessages(3.0f);
    press(vk::Control);
    ASSERT_EQ(drive.GetMessages().size(), 1u);
    EXPECT_EQ(drive.GetMessages()[0], message);
    EXPECT_EQ(message->m_Life, 5.0f);
    // Gone after its time; in the manual gearbox the keys step the range without a word.
    drive.UpdateMessages(5.5f);
    drive.UpdateMessages(kStep);
    ASSERT_TRUE(drive.GetMessages().empty());
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL;
    press(vk::Shift);
    EXPECT_EQ(truck->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_HIGH);
    EXPECT_TRUE(drive.GetMessages().empty());
    // A new one after the first has gone, in the player's language.
    SetLanguage("de");
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    press(vk::Control);
    ASSERT_EQ(drive.GetMessages().size(), 1u);
    EXPECT_EQ(text(drive.GetMessages()[0]),
              L"Gang hoch und runter gehen nur im manuellen Modus: auf der Lkw-Anzeige M anklicken.");
}

TEST_F(Controls, AStandingTruckKeepsItsSteeringAndTheKeysSteer) {
    Keys::down['A'] = true;
    Frame();
    const float afterOne = truck->m_SteeringInput;
    EXPECT_GT(afterOne, 0.0f) << "left is positive";
    Keys::down['A'] = false;
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_EQ(truck->m_SteeringInput, afterOne) << "wheels at rest do not pull back";
}

TEST_F(Controls, ARollingTruckSteersBackToTheCentre) {
    // Driving: the physics step, then the game's frame.
    auto drive = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            Step();
            Frame();
        }
    };
    Keys::down['W'] = true;
    drive(240);
    ASSERT_GT(ForwardSpeed(truck), 3.0f) << "the scout drives off";
    Keys::down['A'] = true;
    drive(15);
    Keys::down['A'] = false;
    const float turned = truck->m_SteeringInput;
    // The keys steer in over a quarter of a second or so, not at once.
    EXPECT_GT(turned, 0.2f);
    EXPECT_LT(turned, 0.9f);
    drive(90);
    EXPECT_LT(std::fabs(truck->m_SteeringInput), turned * 0.2f) << "rolling wheels pull the steering back";
    EXPECT_GE(truck->m_SteeringInput, -0.02f) << "without swinging past the centre";
}

class PadControls : public Controls {
protected:
    void SetUp() override {
        Controls::SetUp();
        pad = std::make_unique<pin::VirtualPad>();
        if (!pad->Attached()) GTEST_SKIP() << "no virtual game controller";
        Frame();
        if (!input->GetGamepad().bConnected) GTEST_SKIP() << "the virtual game controller is not seen";
    }
    void TearDown() override {
        pad.reset();
        Controls::TearDown();
    }
    std::unique_ptr<pin::VirtualPad> pad;
};

TEST_F(PadControls, HalfStickSteersAtAQuarterOfTheRate) {
    // A slow steering class, so one frame's step stays inside the steering range.
    truck->m_Template->m_SteerSpeed = 0.01f;
    pad->SetAxis(pin::VirtualPad::Axis::LeftX, 32767);
    Frame();
    const float full = truck->m_SteeringInput;
    truck->m_SteeringInput = 0;
    holder->m_SteeringStep = 0;
    pad->SetAxis(pin::VirtualPad::Axis::LeftX, 16384);
    Frame();
    const float half = truck->m_SteeringInput;
    EXPECT_LT(full, 0.0f) << "right is negative";
    EXPECT_NEAR(half / full, 0.25f, 0.01f);
}

TEST_F(PadControls, TheShouldersFlipTheStatusDisplayBetweenTheGearboxModes) {
    MODEL_TRUCK_STATUS* status = holder->GetStatusDisplay();
    truck->m_GearboxMode = VEHICLE_CONSTRAINT::GEARBOX_AUTO;
    auto frame = [&] {
        input->Update(kStep);
        status->Process(kStep);
    };
    // Already automatic: the left shoulder does nothing.
    pad->SetButtons(pin::pad::LeftShoulder);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(status->m_Flip.m_Progress, 0.0f);
    pad->SetButtons(pin::pad::RightShoulder);
    frame();
    pad->SetButtons(0);
    for (int i = 1; i < 11; ++i) frame();
    EXPECT_EQ(truck->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_AUTO) << "still turning";
    frame();  // 0.2 s: half way round, the switch
    EXPECT_EQ(truck->m_GearboxMode, VEHICLE_CONSTRAINT::GEARBOX_NEUTRAL);
    for (int i = 0; i < 11; ++i) frame();
    EXPECT_GT(status->m_Flip.m_Progress, 0.0f);
    frame();  // 0.4 s: upright again
    EXPECT_EQ(status->m_Flip.m_Progress, 0.0f);
    const float* upright = &status->m_BaseMatrix._11;
    const float* rest = &status->m_SavedRootMatrix._11;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(upright[i], rest[i], 1e-6f) << i;
}

TEST_F(PadControls, ATriggerTakesThePedalOnlyBeyondWhereItIs) {
    truck->m_Pedal = -0.5f;
    pad->SetAxis(pin::VirtualPad::Axis::RightTrigger, 0);  // half way: t near -0.44
    Frame();
    EXPECT_NEAR(truck->m_Pedal, -0.48f, 1e-4f) << "less than the pedal: the keys' fall-back alone";
    pad->SetAxis(pin::VirtualPad::Axis::RightTrigger, 32767);
    Frame();
    EXPECT_EQ(truck->m_Pedal, -1.0f);
}

TEST_F(PadControls, ATriggerShortOfItsRestPointNeverRumbles) {
    truck->m_CurrentGear = 1;
    truck->GetAction()->m_EnginePower = 1.0f;
    Keys::down['W'] = true;
    for (int i = 0; i < 120; ++i) Frame();
    ASSERT_EQ(truck->m_Pedal, -1.0f);
    // The left trigger brakes hard while the engine is loaded.
    pad->SetAxis(pin::VirtualPad::Axis::LeftTrigger, 32767);
    pad->SetAxis(pin::VirtualPad::Axis::RightTrigger, -22000);
    truck->m_Pedal = -1.0f;
    Frame();
    ASSERT_LT(input->GetGamepad().bRightTrigger, 64);
    EXPECT_GT(truck->m_Pedal, 0.9f);
    EXPECT_EQ(input->GetLeftMotor(), 0.0f);
    EXPECT_GT(holder->m_RumbleBuildUp, 0.0f) << "a rumble ran, at level 0";
    // The right trigger past its rest point: the motor runs.
    pad->SetAxis(pin::VirtualPad::Axis::RightTrigger, 0);
    truck->m_Pedal = -1.0f;
    Frame();
    EXPECT_GT(input->GetLeftMotor(), 1000.0f);
    EXPECT_LE(input->GetLeftMotor(), 65535.0f);
}

}  // namespace
