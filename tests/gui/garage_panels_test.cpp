// The garage's addon list on the real graphics layer: the dialog drawn into
// the panel texture, the panels drawn around the truck, and a click on the
// screen reaching the list row under it through the panel's texture
// coordinates, unless the list's input is blocked.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/localisation.h"
#include "game/quagmor.h"
#include "game/truck_catalogue.h"
#include "game/truck_garage.h"
#include "input/input_manager.h"
#include "physics/physics_world.h"
#include "platform/gfx/device.h"
#include "platform/os/utf8.h"
#include "render/camera.h"
#include "render/model.h"
#include "tests/gui/front_end_fixture.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/text_contrast.h"
#include "vehicles/truck.h"
#include "vehicles/truck_template.h"

namespace {

using namespace gravik;

class GaragePanels : public guitest::FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        {
            qmtest::LogCapture quiet;
            physicsWorld = new PHYSICS_WORLD();
        }
        TRUCK_CATALOGUE::Load();
        TRUCK_SETUP setup;
        setup.m_TemplateName = "scout";
        truck = CreateTruck(nullptr, setup);
        ASSERT_NE(truck, nullptr);
        truck->MoveTo(pm::MatrixTranslation(0, 1, 0));
        // Looking at the list panel from beside the truck's left.
        camera.LookAt({-2, 3, 9}, {2, 2.5f, 2}, {0, 1, 0});
        camera.SetProjection(pm::MatrixPerspectiveFovLH(1.0f, float(kWidth) / float(kHeight), 0.5f, 200.0f));
        GARAGE_LINKS links;
        links.m_ActiveTruck = [this] { return truck; };
        links.m_PointRay = [this](const POINT& p, pm::Vec3* origin, pm::Vec3* direction) {
            ScreenPointToRay(camera.GetInverseView(), camera.m_Projection, pm::Vec2(float(p.x), float(p.y)), kWidth,
                             kHeight, *origin, *direction);
        };
        garage = std::make_unique<TRUCK_GARAGE>(links);
        garage->Layout(camera.GetEye(), {camera.m_View._13, camera.m_View._23, camera.m_View._33});
    }
    void TearDown() override {
        garage.reset();
        TRUCK_CATALOGUE::Clear();
        if (truck) truck->Release();
        TRUCK_TEMPLATE::ReleaseTemplates();
        delete physicsWorld;
        FrontEnd::TearDown();
    }
    UI_LIST_BOX* List() { return garage->GetAddonList()->GetList(); }
    std::vector<uint32_t> PanelTexels() {
        pg::Surface* surface = nullptr;
        garage->GetTexture()->GetSurfaceLevel(0, &surface);
        std::vector<uint32_t> texels = qmtest::ReadTarget(dev, surface);
        surface->Release();
        return texels;
    }
    // The screen pixel showing the list texture's pixel (x, y).
    POINT ScreenOfDialogPoint(float x, float y) {
        const auto& v = garage->Panel(GARAGE_PANEL_LIST).m_Vertices;
        const pm::Vec3 topLeft{v[0].x, v[0].y, v[0].z}, topRight{v[1].x, v[1].y, v[1].z},
            bottomLeft{v[5].x, v[5].y, v[5].z};
        const float u = x / 256.0f, t = y / float(DIALOG_ADDON_LIST::kHeight);
        const pm::Vec3 p = topLeft + (topRight - topLeft) * u + (bottomLeft - topLeft) * t;
        const pm::Vec3 ndc = pm::Vec3TransformCoord(p, pm::MatrixMultiply(camera.m_View, camera.m_Projection));
        return {int((ndc.x + 1) * 0.5f * float(kWidth)), int((1 - ndc.y) * 0.5f * float(kHeight))};
    }
    static int Brightness(uint32_t c) { return int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF); }
    // The screen pixel showing a texel of a panel's rectangle.
    POINT ScreenOfTexel(int panel, float x, float y) {
        const auto& v = garage->Panel(panel).m_Vertices;
        const pm::Vec3 topLeft{v[0].x, v[0].y, v[0].z}, topRight{v[1].x, v[1].y, v[1].z},
            bottomLeft{v[5].x, v[5].y, v[5].z};
        const float u = x / 256.0f, t = y / 512.0f / v[5].v;
        const pm::Vec3 p = topLeft + (topRight - topLeft) * u + (bottomLeft - topLeft) * t;
        const pm::Vec3 ndc = pm::Vec3TransformCoord(p, pm::MatrixMultiply(camera.m_View, camera.m_Projection));
        return {int((ndc.x + 1) * 0.5f * float(kWidth)), int((1 - ndc.y) * 0.5f * float(kHeight))};
    }

    // The garage around a truck of the class, in place of the one it had.
    void OpenAround(const char* truckClass) {
        garage.reset();
        if (truck) truck->Release();
        TRUCK_SETUP setup;
        setup.m_TemplateName = truckClass;
        truck = CreateTruck(nullptr, setup);
        ASSERT_NE(truck, nullptr);
        truck->MoveTo(pm::MatrixTranslation(0, 1, 0));
        GARAGE_LINKS links;
        links.m_ActiveTruck = [this] { return truck; };
        garage = std::make_unique<TRUCK_GARAGE>(links);
        garage->Layout(camera.GetEye(), {camera.m_View._13, camera.m_View._23, camera.m_View._33});
    }

    PHYSICS_WORLD* physicsWorld = nullptr;
    TRUCK* truck = nullptr;
    CAMERA camera;
    std::unique_ptr<TRUCK_GARAGE> garage;
};

TEST_F(GaragePanels, TheAddonListIsDrawnIntoTheTopOfThePanelTexture) {
    ASSERT_NE(garage->GetTexture(), nullptr);
    ASSERT_EQ(List()->GetSize(), 4);
    // A second of frames: the list's colours blend in from hidden.
    for (int frame = 0; frame < 60; ++frame) garage->DrawPanelTexture(GARAGE_PANEL_LIST, 1.0f / 60.0f);
    const std::vector<uint32_t> texels = PanelTexels();
    ASSERT_EQ(texels.size(), 256u * 512u);
    auto at = [&](int x, int y) { return texels[size_t(y) * 256 + size_t(x)]; };
    // Text shows in the four rows and nowhere below them.
    const int rowHeight = List()->GetTextHeight();
    ASSERT_GT(rowHeight, 8);
    // Text is what sets a row apart from an empty one below the list's end.
    const int firstRow = List()->GetItem(0)->rcActive.top;
    const int empty = firstRow + 6 * rowHeight;
    auto textIn = [&](int top) {
        int differing = 0;
        for (int y = 0; y < rowHeight; ++y)
            for (int x = 10; x < 120; ++x) differing += at(x, top + y) != at(x, empty + y);
        return differing;
    };
    for (int row = 0; row < 4; ++row) EXPECT_GT(textIn(firstRow + row * rowHeight), 40) << "row " << row;
    EXPECT_EQ(textIn(firstRow + 5 * rowHeight), 0);
    // Below the dialog's rows the texture keeps the panel's clear colour.
    EXPECT_EQ(at(128, DIALOG_ADDON_LIST::kHeight + 20), 0x00DCDCDCu);
    EXPECT_NE(at(128, DIALOG_ADDON_LIST::kHeight - 20), 0x00DCDCDCu);
}

TEST_F(GaragePanels, AClickOnThePanelSelectsTheRowUnderIt) {
    garage->DrawPanelTexture(GARAGE_PANEL_LIST, 1.0f / 60.0f);
    for (int row : {2, 0, 3}) {
        const RECT r = List()->GetItem(row)->rcActive;
        const POINT p = ScreenOfDialogPoint(float(r.left + 40), float(r.top + r.bottom) * 0.5f);
        ASSERT_GT(p.x, 0);
        ASSERT_LT(p.y, int(kHeight));
        ClickAt(p.x, p.y);
        EXPECT_EQ(List()->GetSelectedIndex(), row);
    }
    // Row 3 is the winch: the description follows the selection.
    EXPECT_EQ(garage->Panel(GARAGE_PANEL_DESCRIPTION).m_Text, "Winch\nA drum winch under the front bumper.");
    EXPECT_EQ(garage->Panel(GARAGE_PANEL_INSTALL).m_Text, "Install");

    // While the camera holds the mouse the list hears nothing.
    garage->GetAddonList()->m_InputBlocked = true;
    const RECT r = List()->GetItem(1)->rcActive;
    const POINT p = ScreenOfDialogPoint(float(r.left + 40), float(r.top + r.bottom) * 0.5f);
    ClickAt(p.x, p.y);
    EXPECT_EQ(List()->GetSelectedIndex(), 3);
}

TEST_F(GaragePanels, ThePanelsShowAroundTheTruckAndThePreviewOnIt) {
    List()->SelectItem(2);  // the roof rack
    garage->GetAddonList()->OnSelect();
    ASSERT_NE(garage->GetAddonList()->GetPreview(), nullptr);
    dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    for (int frame = 0; frame < 30; ++frame) garage->Render(&camera, 1.0f / 30.0f);
    const std::vector<uint32_t> px = Pixels();
    // The middle of the list panel is lit; the sky away from every panel is not.
    const POINT middle = ScreenOfDialogPoint(128, DIALOG_ADDON_LIST::kHeight - 30);
    EXPECT_GT(Brightness(At(px, middle.x, middle.y)), 100);
    EXPECT_EQ(At(px, 5, 5) & 0xFFFFFF, 0u);
    // The preview hangs at the rack's socket on the cab roof.
    const pm::Matrix root = garage->GetAddonList()->GetPreview()->GetRootWorldMatrix();
    EXPECT_NEAR(root._41, 0.28f, 0.01f);
    EXPECT_NEAR(root._42, 2.7f, 0.01f);
}

// Drawn over a white noon sky and over black, the list's rows (dark on its
// light board) and the description (light on its dark board) stand out by at
// least 4.5 to 1, the ratio body text needs to read.
TEST_F(GaragePanels, TheRowsAndTheDescriptionReadAgainstTheirBoardsOverAnySky) {
    List()->SelectItem(0);  // the bull bar: its description shows
    garage->GetAddonList()->OnSelect();
    ASSERT_FALSE(garage->Panel(GARAGE_PANEL_DESCRIPTION).m_Text.empty());
    for (const uint32_t sky : {0xFFFFFFFFu, 0xFF000000u}) {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET | pg::CLEAR_ZBUFFER, sky, 1.0f, 0);
        // A second of frames: the list's colours blend in from hidden.
        for (int frame = 0; frame < 60; ++frame) garage->Render(&camera, 1.0f / 60.0f);
        const std::vector<uint32_t> px = Pixels();
        // The third row, not selected: its text from the left along 100 texels.
        const RECT r = List()->GetItem(2)->rcActive;
        const POINT a = ScreenOfDialogPoint(float(r.left + 2), float(r.top)),
                    b = ScreenOfDialogPoint(float(r.left + 100), float(r.bottom));
        EXPECT_GE(qmtest::TextContrast(px, kWidth, kHeight, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)), 4.5)
            << std::hex << sky << ": the list's row";
        // The description's first line.
        const POINT c = ScreenOfTexel(GARAGE_PANEL_DESCRIPTION, 14, 12), d = ScreenOfTexel(GARAGE_PANEL_DESCRIPTION, 200, 30);
        EXPECT_GE(qmtest::TextContrast(px, kWidth, kHeight, std::min(c.x, d.x), std::min(c.y, d.y), std::max(c.x, d.x), std::max(c.y, d.y)), 4.5)
            << std::hex << sky << ": the description";
    }
}

// Each addon's name and its state ("...installed", "...unavailable") as the
// list draws them into the panel, on each truck, in each language: the name
// and the state read whole and never touch. Where the two fit side by side
// they stand at least 8 texels apart, more than a space between two words;
// where any row's do not ("Sattelkupplung ...eingebaut"), every row takes two
// lines, the state on the lower.
TEST_F(GaragePanels, EachAddonsNameAndStateReadWholeAndApartInEveryLanguage) {
    const struct {
        const char* language;
        const wchar_t *installed, *unavailable;
    } languages[] = {{"en", L"...installed", L"...unavailable"}, {"de", L"...eingebaut", L"...gesperrt"}};
    // The list's board alone: letters are where a drawn row differs from it.
    auto drawList = [&] {
        // A second of frames: the list's colours blend in from hidden.
        for (int frame = 0; frame < 60; ++frame) garage->DrawPanelTexture(GARAGE_PANEL_LIST, 1.0f / 60.0f);
        return PanelTexels();
    };
    List()->RemoveAllItems();
    const std::vector<uint32_t> board = drawList();
    bool twoLines = false;
    for (const auto& l : languages) {
        SetLanguage(l.language);
        for (const char* truckClass : {"scout", "hauler"}) {
            OpenAround(truckClass);
            for (const wchar_t* state : {l.installed, l.unavailable}) {
                SCOPED_TRACE(std::string(l.language) + " " + truckClass + " " + pos::WideToUtf8(state));
                for (int row = 0; row < List()->GetSize(); ++row) List()->SetItemSecondText(row, state);
                const std::vector<uint32_t> texels = drawList();
                const RECT text = List()->GetTextRect();
                const int line = List()->HasSecondLines() ? List()->GetTextHeight() / 2 : List()->GetTextHeight();
                ASSERT_GT(line, 8);
                twoLines = twoLines || List()->HasSecondLines();
                // The columns of a line where letters are, in its middle: the
                // tails of the line above (g, p) reach into its top.
                auto inkColumns = [&](int top) {
                    std::vector<int> columns;
                    for (int x = text.left; x < text.right; ++x)
                        for (int y = top + line / 5; y < top + line * 4 / 5; ++y)
                            if (texels[size_t(y) * 256 + size_t(x)] != board[size_t(y) * 256 + size_t(x)]) {
                                columns.push_back(x);
                                break;
                            }
                    return columns;
                };
                for (int row = 0; row < List()->GetSize(); ++row) {
                    const UiListRow& item = *List()->GetItem(row);
                    SCOPED_TRACE(pos::WideToUtf8(item.strText));
                    const UI_ROW_TEXTS texts = List()->LayOutRowTexts(item, List()->HasSecondLines());
                    EXPECT_TRUE(texts.whole);
                    EXPECT_EQ(texts.first, item.strText);
                    EXPECT_EQ(texts.second, state);
                    const std::vector<int> upper = inkColumns(item.rcActive.top);
                    ASSERT_FALSE(upper.empty());
                    if (List()->HasSecondLines()) {
                        // The state alone on the lower line, flush right; the name alone on the upper.
                        const std::vector<int> lower = inkColumns(item.rcActive.top + line);
                        ASSERT_FALSE(lower.empty());
                        EXPECT_GE(lower.back(), text.right - 3);
                        EXPECT_LE(upper.back(), texts.firstRight + 1);
                        continue;
                    }
                    // The widest run of bare columns between the row's first and last letters.
                    int gap = 0;
                    for (size_t i = 1; i < upper.size(); ++i) gap = std::max(gap, upper[i] - upper[i - 1] - 1);
                    EXPECT_GE(gap, 8) << "the name runs into its state";
                }
            }
        }
    }
    EXPECT_TRUE(twoLines) << "no row of the game's own needed two lines";
    SetLanguage("en");
}

}  // namespace
