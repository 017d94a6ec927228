// The developer's list dialogs: level files listed by title (dots inside a
// title kept, folders left out), "Ok" only with a row selected, the chosen
// level pending, trucks placed where the camera looks at the terrain and
// numbered, the game paused while one is open, and the done one deleted.
#include "gui/dialog_debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/localisation.h"
#include "platform/vfs/vfs.h"
#include "render/scene.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "tests/gui/front_end_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace gravik;
using L = DEBUG_LIST_DIALOG;

// Opens the developer dialogs on top of the front end, picks rows by name and checks what "Ok" or
// "Cancel" leaves behind in the game or in the terrain's object list. Closing takes two steps:
// "Ok" marks the dialog as wanting to close, and ServeDebugDialogs then deletes it, after which
// GetInstance gives null. Tests that try to place a truck call OpenLevel first, because the
// placing needs an active terrain and its loaded blocks. Dialogs and the active terrain are
// reached through statics, so TearDown clears them by hand.
class DebugDialogs : public guitest::FrontEnd {
protected:
    void TearDown() override {
        // Some tests end with a dialog still open. Where none is left the pointer is null, and
        // deleting null does nothing.
        delete DIALOG_LOAD_LEVEL::GetInstance();
        delete DIALOG_SPAWN_TRUCK::GetInstance();
        // Cleared before the terrain is destroyed, so the static pointer does not outlive its
        // object.
        TERRAIN::SetActive(nullptr);
        terrain.reset();
        FrontEnd::TearDown();
        // The level's models read their materials with this test's textures.
        MODEL_MATERIAL::ClearFileCache();
    }
    // The position in GetNames is used as the list box row, so the two must keep the same order. A
    // missing name ends only this helper: the calling test goes on with nothing selected.
    void Select(L& dialog, const std::string& name) {
        const auto& names = dialog.GetNames();
        const auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        dialog.GetDialog()->GetListBox(L::LIST_NAMES)->SelectItem(int(it - names.begin()));
    }
    // Its assertion returns from this helper alone, so callers check HasFatalFailure before they
    // use the terrain.
    void OpenLevel() {
        {
            // The inner braces end the capture as soon as the level is open, so later messages are
            // not swallowed.
            qmtest::LogCapture quiet;
            terrain.reset(TERRAIN::Open(nullptr, "morvaska", &scene, dev));
        }
        ASSERT_NE(terrain, nullptr);
        TERRAIN::SetActive(terrain.get());
        // The blocks a ray can meet are the resident ones.
        const float vMin[2] = {-1000, -1000}, vMax[2] = {1000, 1000}, none[2] = {1, 1}, noneMax[2] = {0, 0};
        // The first range spans -1000 to 1000 on both axes. The second has its minimum, 1, above
        // its maximum, 0, and so is empty.
        terrain->UpdateBlocks(nullptr, nullptr, vMin, vMax, none, noneMax);
    }
    // Declared before terrain, which is opened with its address; members are destroyed in reverse
    // order, so the scene lasts longer.
    SCENE scene;
    std::unique_ptr<TERRAIN> terrain;
};

TEST_F(DebugDialogs, TheLevelListTakesTitlesWithDotsAndLeavesFoldersOut) {
    // Only the last extension may be cut off: a.b.qmg has to be listed as a.b, not as a.
    dir.Write("extra/levels/a.b.qmg", "x");
    std::filesystem::create_directories(dir.Path() / "extra" / "levels" / "older");
    ASSERT_TRUE(vfs::Mount((dir.Path() / "extra").c_str(), nullptr, true));
    const uint32_t pauses = game->GetPauseCount();
    // Leaves a return to the menu pending, so that the check after "Ok" can show that choosing a
    // level withdraws it.
    game->RequestMainMenu();
    OpenDebugDialog(DEBUG_DIALOG::LOAD_LEVEL);
    DIALOG_LOAD_LEVEL* dialog = DIALOG_LOAD_LEVEL::GetInstance();
    ASSERT_NE(dialog, nullptr);
    OpenDebugDialog(DEBUG_DIALOG::LOAD_LEVEL);  // one at a time
    EXPECT_EQ(DIALOG_LOAD_LEVEL::GetInstance(), dialog);
    // Two open calls, one pause: the second call must not raise the count again, or closing the
    // dialog would leave the game paused.
    EXPECT_EQ(game->GetPauseCount(), pauses + 1);
    const auto& names = dialog->GetNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "a.b"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "morvaska"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "older"), names.end());
    EXPECT_FALSE(dialog->GetDialog()->GetButton(L::BUTTON_OK)->GetEnabled());
    Render();

    Select(*dialog, "a.b");
    EXPECT_TRUE(dialog->GetDialog()->GetButton(L::BUTTON_OK)->GetEnabled());
    Click(*dialog, L::BUTTON_OK);
    EXPECT_EQ(game->GetPendingLevel(), "a.b");
    EXPECT_FALSE(game->IsReturnToMenuRequested());
    EXPECT_TRUE(dialog->IsCloseRequested());
    // Deletes the dialog, so dialog and the names reference must not be used after this line.
    ServeDebugDialogs();
    EXPECT_EQ(DIALOG_LOAD_LEVEL::GetInstance(), nullptr);
    EXPECT_EQ(game->GetPauseCount(), pauses);
}

TEST_F(DebugDialogs, TheirTextsFollowTheLanguage) {
    game->RequestMainMenu();
    OpenDebugDialog(DEBUG_DIALOG::LOAD_LEVEL);
    // The same pointer is read before and after the switch, so the open dialog has to change its
    // texts in place.
    UI_DIALOG* d = DIALOG_LOAD_LEVEL::GetInstance()->GetDialog();
    EXPECT_STREQ(d->GetCaptionText().GetText(), L"Change Level (Debug)");
    EXPECT_STREQ(d->GetButton(L::BUTTON_OK)->GetTextString(), L"Ok");
    SetLanguage("de");
    EXPECT_STREQ(d->GetCaptionText().GetText(), L"Level wechseln (Debug)");
    EXPECT_STREQ(d->GetButton(L::BUTTON_OK)->GetTextString(), L"OK");
    EXPECT_STREQ(d->GetButton(L::BUTTON_CANCEL)->GetTextString(), L"Abbrechen");
    OpenDebugDialog(DEBUG_DIALOG::SPAWN_TRUCK);
    EXPECT_STREQ(DIALOG_SPAWN_TRUCK::GetInstance()->GetDialog()->GetCaptionText().GetText(),
                 L"Laster erzeugen (Debug)");
}

TEST_F(DebugDialogs, CancelClosesWithoutAChange) {
    game->RequestMainMenu();
    OpenDebugDialog(DEBUG_DIALOG::LOAD_LEVEL);
    // A row is selected first, so that "Cancel" has a choice to throw away.
    Select(*DIALOG_LOAD_LEVEL::GetInstance(), "morvaska");
    Click(*DIALOG_LOAD_LEVEL::GetInstance(), L::BUTTON_CANCEL);
    ServeDebugDialogs();
    EXPECT_EQ(DIALOG_LOAD_LEVEL::GetInstance(), nullptr);
    EXPECT_TRUE(game->GetPendingLevel().empty());
}

TEST_F(DebugDialogs, TrucksArePlacedWhereTheCameraLooksAndNumberedInTurn) {
    OpenLevel();
    ASSERT_FALSE(HasFatalFailure());
    // Above the middle of the level, looking down at it from the side.
    const QMG_BLOCKS& g = terrain->qmg.blocks;
    // The middle is the minimum plus half the size on each axis: a minimum of -64 with a size of
    // 128 gives 0. The height is left at 0 here and the real one is fetched into ground below.
    const float middle[3] = {g.minXZ[0] + g.sizeXZ[0] / 2, 0.0f, g.minXZ[1] + g.sizeXZ[1] / 2};
    float ground = 0.0f, normal[3];
    GetTerrainHeightAndNormal(middle, terrain->qmg.blocks, ground, normal);
    const pm::Vec3 target(middle[0], ground, middle[2]);
    // Offset sideways as well as up, so the view has a horizontal part that the truck's facing can
    // be compared with.
    const pm::Vec3 eye = target + pm::Vec3(20, 30, -20);
    game->GetCamera().LookAt(eye, target, pm::Vec3(0, 1, 0));
    std::vector<std::string> spawned;
    for (int i = 0; i < 2; ++i) {
        OpenDebugDialog(DEBUG_DIALOG::SPAWN_TRUCK);
        DIALOG_SPAWN_TRUCK* dialog = DIALOG_SPAWN_TRUCK::GetInstance();
        Select(*dialog, "scout");
        const size_t before = terrain->partition->objects.size();
        Click(*dialog, L::BUTTON_OK);
        ASSERT_TRUE(dialog->IsCloseRequested());
        ASSERT_EQ(terrain->partition->objects.size(), before + 1);
        // The new object is expected at the end of the list; the cast gives null if it is not a
        // truck.
        auto* truck = dynamic_cast<GLOBAL_TRUCK_DATA*>(terrain->partition->objects.back());
        ASSERT_NE(truck, nullptr);
        EXPECT_EQ(truck->szTemplate, "scout");
        spawned.push_back(truck->szName);
        // On the line of sight, facing away from the camera on level ground.
        const pm::Vec3 at(truck->tmStored._41, truck->tmStored._42, truck->tmStored._43);
        const pm::Vec3 toTruck = pm::Vec3Normalize(at - eye);
        const pm::Vec3 view = pm::Vec3Normalize(target - eye);
        // The dot product of two unit vectors is 1 when they point the same way. The tolerance of
        // 0.001 allows about 2.6 degrees, or some 1.8 units at the eye's distance of about 41.
        EXPECT_NEAR(pm::Vec3Dot(toTruck, view), 1.0f, 1e-3f);
        EXPECT_NEAR(truck->tmStored._22, 1.0f, 1e-6f);
        // Row 3 of the matrix is the truck's forward direction. A positive product with the
        // horizontal view means it points away from the camera, within 90 degrees.
        EXPECT_GT(truck->tmStored._31 * view.x + truck->tmStored._33 * view.z, 0.0f);
        // Removes the finished dialog, so that the next round opens a new one.
        ServeDebugDialogs();
    }
    int first = -1, second = -1;
    ASSERT_EQ(std::sscanf(spawned[0].c_str(), "Spawned Truck %d", &first), 1);
    ASSERT_EQ(std::sscanf(spawned[1].c_str(), "Spawned Truck %d", &second), 1);
    // Only the step between the two numbers is checked; where the count begins is left open.
    EXPECT_EQ(second, first + 1);
}

TEST_F(DebugDialogs, ARayIntoTheSkyPlacesNothingAndTheDialogStays) {
    OpenLevel();
    ASSERT_FALSE(HasFatalFailure());
    const QMG_BLOCKS& g = terrain->qmg.blocks;
    const pm::Vec3 eye(g.minXZ[0] + g.sizeXZ[0] / 2, 500.0f, g.minXZ[1] + g.sizeXZ[1] / 2);
    // The view rises 20 for every 10 it goes sideways, starting 500 up, so the ray never comes
    // down to the ground.
    game->GetCamera().LookAt(eye, eye + pm::Vec3(10, 20, 0), pm::Vec3(0, 1, 0));
    OpenDebugDialog(DEBUG_DIALOG::SPAWN_TRUCK);
    Select(*DIALOG_SPAWN_TRUCK::GetInstance(), "scout");
    const size_t before = terrain->partition->objects.size();
    Click(*DIALOG_SPAWN_TRUCK::GetInstance(), L::BUTTON_OK);
    EXPECT_EQ(terrain->partition->objects.size(), before);
    EXPECT_FALSE(DIALOG_SPAWN_TRUCK::GetInstance()->IsCloseRequested());
}

// A straight-down view has no horizontal part, and normalising that zero vector would divide by
// zero and fill the matrix with NaN. The forward row must fall back to +z, seen as _33 equal to 1,
// with the position in row 4.
TEST(SpawnMatrix, LookingStraightDownFacesAFixedForward) {
    const pm::Matrix m = SpawnMatrix(pm::Vec3(0, -1, 0), pm::Vec3(1, 2, 3));
    for (float v : {m._11, m._12, m._13, m._31, m._32, m._33}) EXPECT_FALSE(std::isnan(v));
    EXPECT_FLOAT_EQ(m._33, 1.0f);
    EXPECT_FLOAT_EQ(m._22, 1.0f);
    EXPECT_FLOAT_EQ(m._41, 1.0f);
    EXPECT_FLOAT_EQ(m._43, 3.0f);
}

}  // namespace
