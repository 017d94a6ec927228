// The garage from the drive logic on the demo level: F8 holds the driven
// truck in the garage with the camera in its garage view, whatever the drive
// camera was doing, and every control of the garage on screen; the truck
// labels make the driven truck another class in its place; the cabin's panels
// stay out of the view the whole visit; the game menu takes the garage's input
// away and gives it back; the exit arrow and F8 let the truck drive again.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>

#include "game/drive_camera.h"
#include "game/drive_logic.h"
#include "game/truck_catalogue.h"
#include "engine/localisation.h"
#include "game/truck_garage.h"
#include "gui/intro_overlay.h"
#include "gui/ui_controls.h"
#include "render/camera.h"
#include "render/scene.h"
#include "terrain/terrain.h"
#include "vehicles/drive_cabin_ui.h"
#include "vehicles/model_ui.h"
#include "tests/game/keyed_level_game.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"

namespace {

using namespace gravik;

class GarageMode : public qmtest::KeyedLevelGame {
protected:
    void SetUp() override {
        KeyedLevelGame::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        PassIntro();
    }
    TRUCK_GARAGE* Garage() const { return Drive() ? Drive()->GetGarage() : nullptr; }
    // A click on a panel seen from a point of the garage's frame.
    void ClickPanel(int panel, const pm::Vec3& from) {
        const pm::Vec3 eye = Garage()->FrameToWorld(from);
        Garage()->Layout(eye, pm::Vec3Normalize(Garage()->FrameToWorld({0, 0, 0}) - eye));
        const auto& v = Garage()->Panel(panel).m_Vertices;
        ASSERT_GE(v.size(), 3u);
        pm::Vec3 target{0, 0, 0};
        for (const GARAGE_VERTEX& p : v) target = target + pm::Vec3(p.x, p.y, p.z) * (1.0f / float(v.size()));
        ASSERT_EQ(Garage()->PickPanel(eye, pm::Vec3Normalize(target - eye)), panel);
        ASSERT_TRUE(Garage()->ProcessMouse(eye, pm::Vec3Normalize(target - eye), true));
    }
    // A row of the list selected, as a click does: its description, its
    // action's board and its preview on the truck.
    void SelectRow(int row) {
        Garage()->GetAddonList()->GetList()->SelectItem(row);
        Garage()->GetAddonList()->OnSelect();
    }
    void SelectInList(const std::string& addon) {
        DIALOG_ADDON_LIST* list = Garage()->GetAddonList();
        const auto& classes = TRUCK_CATALOGUE::GetAddonClasses();
        for (int row = 0; row < list->GetList()->GetSize(); ++row) {
            const auto index = size_t(reinterpret_cast<intptr_t>(list->GetList()->GetItem(row)->pData));
            if (TRUCK_CATALOGUE::GetClassName(classes[index].m_Path) != addon) continue;
            SelectRow(row);
            return;
        }
        ADD_FAILURE() << addon << " is not in the list";
    }
    // The addon's row of the list selected and toggled, as a double click does.
    void ToggleInList(const std::string& addon) {
        SelectInList(addon);
        Garage()->GetAddonList()->ToggleSelected();
    }
    // The driven truck's camera with the game's rings, which the device's
    // creation reads in the game and a level game, with no device, does not.
    DRIVE_CAMERA* RingedCamera() {
        if (!m_Media) m_Media.reset(LoadXmlWithTemplates("media.xml", true));
        DRIVE_CAMERA* camera = Drive()->GetCamera();
        if (m_Media && camera->m_Rings.m_States[DRIVE_CAMERA_GARAGE].empty())
            camera->LoadCameraStates(m_Media->child("MediaData"));
        EXPECT_EQ(camera->m_Rings.m_States[DRIVE_CAMERA_GARAGE].size(), 8u);
        return camera;
    }
    // The main camera's eye and view direction in the driven truck's frame.
    std::pair<pm::Vec3, pm::Vec3> ViewOnTruck() const {
        const CAMERA& camera = m_Game->GetCamera();
        pm::Matrix world;
        Driven()->GetWorldMatrix(&world, true);
        const pm::Matrix toTruck = pm::MatrixInverse(world);
        const pm::Vec3 look{camera.m_View._13, camera.m_View._23, camera.m_View._33};
        return {pm::Vec3TransformCoord(camera.GetEye(), toTruck), pm::Vec3TransformNormal(look, toTruck)};
    }
    // The same view of the truck: the eye within 10 cm, looking the same way within half a degree.
    static void ExpectSameView(const std::pair<pm::Vec3, pm::Vec3>& seen, const std::pair<pm::Vec3, pm::Vec3>& own) {
        EXPECT_LT(pm::Vec3Length(seen.first - own.first), 0.1f)
            << "eye at (" << seen.first.x << "; " << seen.first.y << "; " << seen.first.z << "), its own at ("
            << own.first.x << "; " << own.first.y << "; " << own.first.z << ")";
        EXPECT_GT(pm::Vec3Dot(seen.second, own.second), std::cos(0.5f * pm::kPi / 180));
    }
    // Every corner of the list, the description, the truck arrows, the exit
    // arrow and the action boards shown (Install, or what the addon needs, or
    // Uninstall) inside a picture of that size, as the main camera shows them
    // once the device is reset to it.
    void ExpectControlsOnScreen(uint32_t width, uint32_t height) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        papp::BackBufferDesc desc;
        desc.Width = width;
        desc.Height = height;
        OnGameDeviceReset(desc);
        const CAMERA& camera = m_Game->GetCamera();
        Garage()->Layout(camera.GetEye(), {camera.m_View._13, camera.m_View._23, camera.m_View._33});
        const struct {
            int index;
            const char* name;
        } controls[] = {{GARAGE_PANEL_LIST, "list"},          {GARAGE_PANEL_DESCRIPTION, "description"},
                        {GARAGE_PANEL_NEXT_TRUCK, "next"},   {GARAGE_PANEL_PREVIOUS_TRUCK, "previous"},
                        {GARAGE_PANEL_EXIT, "exit arrow"},  {GARAGE_PANEL_INSTALL, "install"},
                        {GARAGE_PANEL_UNINSTALL, "uninstall"}};
        ASSERT_TRUE(Garage()->Panel(GARAGE_PANEL_INSTALL).IsShown() || Garage()->Panel(GARAGE_PANEL_UNINSTALL).IsShown())
            << "no action board";
        for (const auto& c : controls) {
            const GARAGE_PANEL& panel = Garage()->Panel(c.index);
            const bool board = c.index == GARAGE_PANEL_INSTALL || c.index == GARAGE_PANEL_UNINSTALL;
            if (board && !panel.IsShown()) continue;
            ASSERT_TRUE(panel.IsShown()) << c.name;
            for (const GARAGE_VERTEX& v : panel.m_Vertices) {
                const pm::Vec4 clip = pm::Vec4Transform(pm::Vec4(v.x, v.y, v.z, 1), camera.GetViewProjection());
                ASSERT_GT(clip.w, 0) << c.name << " behind the eye";
                EXPECT_LE(std::abs(clip.x / clip.w), 1.0f) << c.name << " off the picture's side";
                EXPECT_LE(std::abs(clip.y / clip.w), 1.0f) << c.name << " off the picture's top or bottom";
            }
        }
    }
    // Each addon's place in the chassis' frame.
    static std::map<std::string, pm::Vec3> PlacesOnChassis(const TRUCK* truck) {
        std::map<std::string, pm::Vec3> places;
        const pm::Matrix toChassis = pm::MatrixInverse(truck->GetChassis()->GetRootWorldMatrix());
        for (const TRUCK_ADDON_MODEL* a : truck->m_Addons) {
            const pm::Matrix m = a->GetRootWorldMatrix();
            places[a->m_AddonName] = pm::Vec3TransformCoord({m._41, m._42, m._43}, toChassis);
        }
        return places;
    }
    static std::set<std::string> Installed(const TRUCK* truck) {
        std::set<std::string> names;
        for (const TRUCK_ADDON_MODEL* a : truck->m_Addons) names.insert(a->m_AddonName);
        return names;
    }
};

TEST_F(GarageMode, F8HoldsTheTruckInTheGarageWhereItsClassChangesAndTheArrowLetsItGo) {
    ASSERT_NE(Driven(), nullptr);
    ASSERT_EQ(Drive()->GetActiveTruckName(), "first");
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Garage(), nullptr);
    EXPECT_EQ(Drive()->GetCamera()->m_Mode, DRIVE_CAMERA_GARAGE);
    EXPECT_TRUE(Driven()->m_Flags & TRUCK::TRUCK_LEFT_DOOR_OPEN);
    EXPECT_EQ(Garage()->Panel(GARAGE_PANEL_NEXT_TRUCK).m_Text, "Hauler");
    // The status display names the two trucks by their classes, the driven one in brackets, in English.
    LoadLanguages();
    SetLanguage("en");
    struct LANGUAGES_CLEARED {
        ~LANGUAGES_CLEARED() { ClearLanguageList(); }
    } cleared;
    const MODEL_TRUCK_STATUS* status = Drive()->GetCabinUI()->GetStatusDisplay();
    ASSERT_NE(status, nullptr);
    EXPECT_NE(status->FaceText().find(L"\n[Scout]\nHauler\n"), std::wstring::npos);

    // The next truck's title: the driven "first" becomes a hauler where the scout stood.
    const pm::Vec3 before = Position(Driven());
    ClickPanel(GARAGE_PANEL_NEXT_TRUCK, {-1.5f, 8.0f, -1.0f});
    ASSERT_NE(Driven(), nullptr);
    EXPECT_EQ(Driven()->GetChassis()->m_AddonName, "hauler");
    // The truck of the new class is made anew, and the cabin's panels with it.
    status = Drive()->GetCabinUI()->GetStatusDisplay();
    ASSERT_NE(status, nullptr);
    EXPECT_NE(status->FaceText().find(L"\n[Hauler]\nHauler\n"), std::wstring::npos)
        << "the first truck is a hauler now";
    // The help's line about switching names them as the status display does.
    const std::vector<HELP_CALLOUT> help = HelpCallouts(Driven(), m_Game->GetCamera());
    ASSERT_GE(help.size(), 5u);
    EXPECT_EQ(help[4].m_Text, L"Switch between the Hauler and the Hauler");
    EXPECT_EQ(Drive()->GetActiveTruckName(), "first");
    const pm::Vec3 moved = Position(Driven()) - before;
    EXPECT_LT(std::hypot(moved.x, moved.z), 0.05f);
    EXPECT_EQ(Drive()->GetCamera()->m_Mode, DRIVE_CAMERA_GARAGE);
    EXPECT_TRUE(Driven()->m_Flags & TRUCK::TRUCK_LEFT_DOOR_OPEN);
    EXPECT_EQ(Garage()->Panel(GARAGE_PANEL_NEXT_TRUCK).m_Text, "Scout");
    // Settled on its wheels, it stays where it is with the accelerator held.
    Frames(90);
    const pm::Vec3 held = Position(Driven());
    qmtest::TestKeys::down['W'] = true;
    Frames(60);
    qmtest::TestKeys::down['W'] = false;
    EXPECT_LT(pm::Vec3Length(Position(Driven()) - held), 0.02f);

    // The game menu takes the garage's input and its list's away, and gives them back.
    Drive()->SetInputActive(false);
    EXPECT_FALSE(Garage()->m_InputActive);
    EXPECT_TRUE(Garage()->GetAddonList()->m_InputBlocked);
    Drive()->SetInputActive(true);
    EXPECT_TRUE(Garage()->m_InputActive);
    EXPECT_FALSE(Garage()->GetAddonList()->m_InputBlocked);

    // The exit arrow: out of the garage on the next frame, the camera behind the truck again.
    ClickPanel(GARAGE_PANEL_EXIT, {-1, 2, 6});
    Frame();
    EXPECT_EQ(Garage(), nullptr);
    EXPECT_EQ(Drive()->GetCamera()->m_Mode, DRIVE_CAMERA_TRUCK);
    EXPECT_FALSE(Driven()->m_Flags & TRUCK::TRUCK_LEFT_DOOR_OPEN);

    // F8 in and out again.
    Tap(DRIVE_LOGIC::kGarageKey);
    EXPECT_NE(Garage(), nullptr);
    Tap(DRIVE_LOGIC::kGarageKey);
    EXPECT_EQ(Garage(), nullptr);
}

// Looking back, turned round the truck, zoomed in, looking about, holding the
// mouse or following the trailer: F8 gives the garage's own view of the truck
// with the list, the description, the arrows and the Install board on screen
// at 1280 x 720 and 800 x 600, the mouse free for the panels; leaving gives
// the drive's own view behind the truck again.
TEST_F(GarageMode, WhateverTheDriveCameraWasDoingTheGarageShowsItsOwnViewWithEveryControlOnScreen) {
    // The swing round to a view and its blend take a second; the followed
    // frame's glide from the trailer to the truck three.
    constexpr int kSettle = 240;
    DRIVE_CAMERA* camera = nullptr;
    const uint8_t trailerKey = GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[ACTION_TRAILER].first;
    const struct {
        const char* name;
        bool hauler;  // else the scout; each truck's first case is its plain entry from behind
        std::function<void()> set;
    } cases[] = {
        {"behind the scout", false, [] {}},
        {"looking back", false, [&] { Tap('1'); Frames(60); }},
        {"swinging round to look back", false, [&] { Tap('1'); }},
        {"turned to the left, zoomed in and looking about", false,
         [&] {
             camera->m_Theta = pm::kPi / 2;
             camera->m_Zoom = 1;
             camera->m_FreeLookYaw = 0.25f;
             camera->m_FreeLookPitch = -0.35f;
             Frames(30);
         }},
        {"ahead on the right, half way in, holding the mouse", false,
         [&] {
             camera->SetCursorCaptured(true);
             camera->m_Theta = 5.5f;
             camera->m_Zoom = 0.5f;
             Frames(30);
         }},
        {"behind the hauler", true, [] {}},
        {"following the hauler's trailer", true,
         [&] {
             Tap(trailerKey);
             ASSERT_NE(Driven()->m_Trailer, nullptr) << "the trailer key did not couple the parked trailer";
             Tap('2');
             Frames(60);
             ASSERT_EQ(camera->m_Mode, DRIVE_CAMERA_TRAILER);
         }},
    };
    std::pair<pm::Vec3, pm::Vec3> driveView, garageView;
    bool onHauler = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool plainEntry = c.hauler != onHauler || !camera;
        if (plainEntry) {
            if (c.hauler) {
                ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
                Frames(int(DRIVE_LOGIC::kStartLockSeconds * 60) + 10);
            }
            onHauler = c.hauler;
        }
        camera = RingedCamera();
        if (plainEntry) {
            Frames(kSettle);
            driveView = ViewOnTruck();
        }
        c.set();
        ASSERT_FALSE(HasFatalFailure());
        Tap(DRIVE_LOGIC::kGarageKey);
        ASSERT_NE(Garage(), nullptr);
        Frames(kSettle);
        ASSERT_EQ(Drive()->GetCamera(), camera);
        EXPECT_EQ(camera->m_Mode, DRIVE_CAMERA_GARAGE);
        EXPECT_FALSE(camera->m_CursorCaptured) << "the mouse is the panels'";
        if (plainEntry) garageView = ViewOnTruck();
        ExpectSameView(ViewOnTruck(), garageView);
        SelectRow(0);
        for (const auto& [width, height] : {std::pair{1280u, 720u}, {800u, 600u}}) ExpectControlsOnScreen(width, height);

        Tap(DRIVE_LOGIC::kGarageKey);
        ASSERT_EQ(Garage(), nullptr);
        Frames(kSettle);
        EXPECT_EQ(camera->m_Mode, DRIVE_CAMERA_TRUCK);
        ExpectSameView(ViewOnTruck(), driveView);
    }
}

// The cabin's panels are the drive's: a preview, an install, an uninstall
// and switching the truck's class to and fro keep them out of the garage's
// view, and leaving brings them back once each.
TEST_F(GarageMode, TheCabinPanelsStayOutOfTheViewTheWholeVisitAndComeBackAfterIt) {
    SCENE* ui = m_Game->GetSecondScene();
    DRIVE_CABIN_UI* cabin = Drive()->GetCabinUI();
    auto expectPanels = [&](SCENE* scene) {
        ASSERT_NE(cabin->GetStatusDisplay(), nullptr);
        ASSERT_NE(cabin->GetTimeControl(), nullptr);
        EXPECT_EQ(cabin->GetStatusDisplay()->m_Scene, scene);
        EXPECT_EQ(cabin->GetTimeControl()->m_Scene, scene);
        EXPECT_EQ(ui->m_Models.size(), scene ? 2u : 0u);
    };
    expectPanels(ui);
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Garage(), nullptr);
    const struct {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"the roof rack previewed", [&] { SelectInList("scout_roof_rack"); }},
        {"the roof rack installed", [&] { ToggleInList("scout_roof_rack"); }},
        {"the roof rack uninstalled", [&] { ToggleInList("scout_roof_rack"); }},
        {"the hauler's class", [&] { ClickPanel(GARAGE_PANEL_NEXT_TRUCK, {-1.5f, 8.0f, -1.0f}); }},
        {"the scout's class again", [&] { ClickPanel(GARAGE_PANEL_PREVIOUS_TRUCK, {1.5f, 8.0f, -1.0f}); }},
        {"the winch installed on the new scout", [&] { ToggleInList("scout_winch"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_FALSE(HasFatalFailure());
        Frames(2);
        ASSERT_NE(Garage(), nullptr);
        expectPanels(nullptr);
    }
    EXPECT_EQ(Driven()->GetChassis()->m_AddonName, "scout");
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_EQ(Garage(), nullptr);
    expectPanels(ui);
}

}  // namespace

namespace {

// Addons installed from the garage's list stay on the scout while the hauler
// is driven, through the stop of the game and the next start.
TEST_F(GarageMode, AddonsInstalledInTheGarageStayOnTheScoutThroughAStopAndTheNextStart) {
    const std::set<std::string> fitted{"scout_light_bar", "scout_roof_rack"};
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_NE(Garage(), nullptr);
    for (const char* addon : {"scout_roof_rack", "scout_light_bar"}) ToggleInList(addon);
    EXPECT_EQ(Installed(Driven()), fitted);
    std::map<std::string, pm::Vec3> installedAt = PlacesOnChassis(Driven());
    Tap(DRIVE_LOGIC::kGarageKey);
    ASSERT_EQ(Garage(), nullptr);
    ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), true));
    Stop();

    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
    const pugi::xml_node trucks = user.child("UserConfig").child("Default").child("Trucks");
    EXPECT_STREQ(trucks.child("first").attribute("Tpl").value(), "scout");
    std::set<std::string> stored;
    for (pugi::xml_node a : trucks.child("first").child("Addons").children()) stored.insert(a.name());
    EXPECT_EQ(stored, fitted);
    // The hauler keeps its tractor unit.
    EXPECT_TRUE(trucks.child("second").child("Addons").child("hauler_tractor"));

    StartGame();
    EnterLevel();
    ASSERT_EQ(Drive()->GetActiveTruckName(), "second");
    EXPECT_EQ(Installed(Driven()), std::set<std::string>{"hauler_tractor"});
    ASSERT_TRUE(Drive()->SwitchTruck(Terrain(), false));
    EXPECT_EQ(Installed(Driven()), fitted);
    // Each where it was installed on the chassis.
    EXPECT_EQ(PlacesOnChassis(Driven()).size(), 2u);
    for (const auto& [name, at] : PlacesOnChassis(Driven()))
        EXPECT_LT(pm::Vec3Length(at - installedAt[name]), 0.05f) << name;
}

// The list's titles and the notes beside them, in the player's language: the
// winch once installed, the light bar (it needs the roof rack) unavailable.
TEST_F(GarageMode, TheListSaysInstalledAndUnavailableInThePlayersLanguage) {
    LoadLanguages();
    const struct {
        const char* language;
        const wchar_t *installed, *unavailable, *winch, *lightBar, *roofRack;
    } cases[] = {{"en", L"...installed", L"...unavailable", L"Winch", L"Light bar", L"Roof rack"},
                 {"de", L"...eingebaut", L"...gesperrt", L"Seilwinde", L"Lichtleiste", L"Dachtr\u00e4ger"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        Tap(DRIVE_LOGIC::kGarageKey);
        ASSERT_NE(Garage(), nullptr);
        ToggleInList("scout_winch");
        std::map<std::wstring, std::wstring> notes;
        UI_LIST_BOX* list = Garage()->GetAddonList()->GetList();
        for (int row = 0; row < list->GetSize(); ++row)
            notes[list->GetItem(row)->strText] = list->GetItem(row)->strSecondText;
        ASSERT_EQ(notes.size(), 4u);
        EXPECT_EQ(notes.count(c.winch) ? notes[c.winch] : L"no row", c.installed);
        EXPECT_EQ(notes.count(c.lightBar) ? notes[c.lightBar] : L"no row", c.unavailable);
        EXPECT_EQ(notes.count(c.roofRack) ? notes[c.roofRack] : L"no row", L"");
        ToggleInList("scout_winch");
        Tap(DRIVE_LOGIC::kGarageKey);
        ASSERT_EQ(Garage(), nullptr);
    }
    ClearLanguageList();
}

}  // namespace
