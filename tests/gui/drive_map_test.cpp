// The drive map: the map turned so the driving direction points up, its zoom
// and its drag kept over the level, the truck's arrow only near the map, the
// rescue question closed with the map, and the map drawn on the real
// graphics layer over the demo level with a ground picture of four colours.
#include "gui/dialog_drive_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/localisation.h"
#include "engine/resources.h"
#include "render/material.h"
#include "render/scene.h"
#include "terrain/qmg_io.h"
#include "terrain/terrain.h"
#include "tests/gui/front_end_fixture.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"

namespace {

using namespace gravik;
using V = DIALOG_VIEW_DRIVE_MAP;

const pm::Vec2 kNorth(0, 1), kEast(1, 0), kSouth(0, -1), kWest(-1, 0);

DRIVE_MAP_FRAME Frame(const pm::Vec2& direction, const pm::Vec2& centre = {0, 0}, float size = 128) {
    DRIVE_MAP_FRAME f;
    f.m_Centre = centre;
    f.m_Size = {size, size};
    f.m_Heading = DriveMapHeading(direction);
    f.m_Width = f.m_Height = 512;
    return f;
}

TEST(DriveMapFrame, TheDrivingDirectionPointsUpAndTheRestTurnsWithIt) {
    // 10 m is 40 pixels on a 512-pixel map of 128 m.
    struct Case {
        const char* name;
        pm::Vec2 direction;
        pm::Vec2 world;     // metres from the map's middle
        pm::Vec2 expected;  // pixel
    } cases[] = {
        {"north, 10 m north: up", kNorth, {0, 10}, {256, 216}},
        {"north, 10 m east: right", kNorth, {10, 0}, {296, 256}},
        {"east, 10 m east: up", kEast, {10, 0}, {256, 216}},
        {"east, 10 m south: right", kEast, {0, -10}, {296, 256}},
        {"south, 10 m north: down", kSouth, {0, 10}, {256, 296}},
        {"south, 10 m east: left", kSouth, {10, 0}, {216, 256}},
        {"west, 10 m north: right", kWest, {0, 10}, {296, 256}},
        {"west, 10 m west: up", kWest, {-10, 0}, {256, 216}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DRIVE_MAP_FRAME f = Frame(c.direction, {100, -50});
        const pm::Vec2 p = f.ToPixel(pm::Vec2(100, -50) + c.world);
        EXPECT_NEAR(p.x, c.expected.x, 1e-3);
        EXPECT_NEAR(p.y, c.expected.y, 1e-3);
        const pm::Vec2 back = f.ToWorld(p);
        EXPECT_NEAR(back.x, 100 + c.world.x, 1e-3);
        EXPECT_NEAR(back.y, -50 + c.world.y, 1e-3);
    }
}

// The four quarters of the level in colours the map shows as they are.
constexpr uint32_t kNorthEast = 0xFF900000, kNorthWest = 0xFF00C000, kSouthWest = 0xFF0000C0,
                   kSouthEast = 0xFFC0C000;

// The game system's GUI on GL with the large map on the screen, as the map key opens it.
class DriveMap : public guitest::FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        screen = std::make_unique<DRIVE_MAP_SCREEN>(this);
        ASSERT_NE(View(), nullptr);
    }
    void TearDown() override {
        screen.reset();
        TERRAIN::SetActive(nullptr);
        terrain.reset();
        MODEL_MATERIAL::ClearFileCache();
        g_DefaultMaterialEffectName = "Model";
        FrontEnd::TearDown();
    }
    V* View() const { return screen->GetViewDialog(); }
    NAVIGATOR_MAP_DATA* Record() { return &screen->GetRecord(); }
    // The back-buffer point over a pixel of the map.
    POINT ScreenAt(int mapX, int mapY) const {
        POINT at;
        screen->GetDialog()->GetLocation(at);
        const int side = DRIVE_MAP_SCREEN::MapSide(int(kWidth), int(kHeight));
        return {at.x + DRIVE_MAP_SCREEN::kBorder + mapX * side / 512, at.y + DRIVE_MAP_SCREEN::kBorder + mapY * side / 512};
    }
    void ClickMap(int controlId) {
        UI_CONTROL* c = View()->GetDialog()->GetControl(controlId);
        ASSERT_NE(c, nullptr);
        const POINT p = ScreenAt(c->m_x + c->m_width / 2, c->m_y + c->m_height / 2);
        ClickAt(p.x, p.y);
    }
    // The mouse dragged over the map with the left button from one map pixel to another.
    void Drag(int x0, int y0, int x1, int y1) {
        const POINT a = ScreenAt(x0, y0), b = ScreenAt(x1, y1);
        MoveTo(a.x, a.y);
        Send(papp::msg::LButtonDown, papp::mk::LButton, papp::MakeLParam(a.x, a.y));
        for (int i = 0; i <= 4; ++i) {
            const int x = a.x + (b.x - a.x) * i / 4, y = a.y + (b.y - a.y) * i / 4;
            Send(papp::msg::MouseMove, papp::mk::LButton, papp::MakeLParam(x, y));
        }
    }
    void Release(int x, int y) {
        const POINT p = ScreenAt(x, y);
        Send(papp::msg::LButtonUp, 0, papp::MakeLParam(p.x, p.y));
    }
    bool Enabled(int controlId) { return View()->GetDialog()->GetControl(controlId)->GetEnabled(); }
    // The demo level, its ground picture replaced by four coloured quarters.
    void OpenLevel() {
        qmtest::LogCapture quiet;
        g_DefaultMaterialEffectName = "Quagmor/Default";
        terrain.reset(TERRAIN::Open(nullptr, "morvaska", &scene, dev));
        ASSERT_NE(terrain, nullptr);
        pg::Image img;
        img.format = pg::FMT_A8R8G8B8;
        img.width = img.height = 64;
        img.levels = 1;
        img.Allocate();
        for (uint32_t j = 0; j < 64; ++j)
            for (uint32_t i = 0; i < 64; ++i) {
                // Row j runs along z from the level's minimum corner.
                const uint32_t c = j >= 32 ? (i >= 32 ? kNorthEast : kNorthWest) : (i >= 32 ? kSouthEast : kSouthWest);
                uint8_t* t = img.data[0].data() + (size_t(j) * 64 + i) * 4;
                t[0] = uint8_t(c);
                t[1] = uint8_t(c >> 8);
                t[2] = uint8_t(c >> 16);
                t[3] = 0xFF;
            }
        terrain->qmg.baseTexture = std::make_unique<CHUNK_TEXTURE>(std::move(img));
    }
    std::vector<uint32_t> MapPixels() {
        pg::Surface* s = nullptr;
        AsTexture2D(Record()->m_MapTexture)->GetSurfaceLevel(0, &s);
        std::vector<uint32_t> px = qmtest::ReadTarget(dev, s);
        s->Release();
        return px;
    }

    std::unique_ptr<DRIVE_MAP_SCREEN> screen;
    SCENE scene;
    std::unique_ptr<TERRAIN> terrain;
};

TEST_F(DriveMap, ZoomRunsFromOneToThreeWithItsButtonsOffAtTheEnds) {
    const struct {
        int click;  // 0: none
        int zoom;
        bool zoomIn, zoomOut;
    } steps[] = {
        {0, 1, false, true},
        {V::CONTROL_ZOOM_OUT, 2, true, true},
        {V::CONTROL_ZOOM_OUT, 3, true, false},
        {V::CONTROL_ZOOM_OUT, 3, true, false},  // disabled: nothing happens
        {V::CONTROL_ZOOM_IN, 2, true, true},
        {V::CONTROL_ZOOM_IN, 1, false, true},
        {V::CONTROL_ZOOM_IN, 1, false, true},
    };
    for (const auto& s : steps) {
        if (s.click) ClickMap(s.click);
        SCOPED_TRACE("zoom " + std::to_string(s.zoom));
        EXPECT_EQ(View()->GetZoom(), s.zoom);
        EXPECT_EQ(Enabled(V::CONTROL_ZOOM_IN), s.zoomIn);
        EXPECT_EQ(Enabled(V::CONTROL_ZOOM_OUT), s.zoomOut);
        // The map covers 128 m a zoom step.
        const DRIVE_MAP_FRAME f = NAVIGATOR_MAP_DATA::GetFrame(Record(), {0, 0}, kNorth, {-480, -480}, {480, 480});
        EXPECT_FLOAT_EQ(f.m_Size.x, 128.0f * float(s.zoom));
    }
}

TEST_F(DriveMap, DraggingMovesTheGroundWithTheMouseAndCenterBringsTheTruckBack) {
    const pm::Vec2 truck(100, 50);
    EXPECT_FALSE(Enabled(V::CONTROL_CENTER));
    ClickMap(V::CONTROL_ZOOM_OUT);  // at zoom 2 a pixel is half a metre
    for (const pm::Vec2& direction : {kNorth, kEast}) {
        const DRIVE_MAP_FRAME before = NAVIGATOR_MAP_DATA::GetFrame(Record(), truck, direction, {-480, -480}, {480, 480});
        const pm::Vec2 grabbed = before.ToWorld({200, 150});
        Drag(200, 150, 280, 230);
        EXPECT_TRUE(View()->IsDragging());
        EXPECT_TRUE(Enabled(V::CONTROL_CENTER));
        const DRIVE_MAP_FRAME during = NAVIGATOR_MAP_DATA::GetFrame(Record(), truck, direction, {-480, -480}, {480, 480});
        // The ground that was under the mouse is under it still (to a pixel of the screen's scale).
        const pm::Vec2 now = during.ToWorld({280, 230});
        EXPECT_NEAR(now.x, grabbed.x, 1.0f);
        EXPECT_NEAR(now.y, grabbed.y, 1.0f);
        Release(280, 230);
        EXPECT_FALSE(View()->IsDragging());
        const DRIVE_MAP_FRAME after = NAVIGATOR_MAP_DATA::GetFrame(Record(), truck, direction, {-480, -480}, {480, 480});
        EXPECT_NEAR(after.m_Centre.x, during.m_Centre.x, 1e-3);
        EXPECT_NEAR(after.m_Centre.y, during.m_Centre.y, 1e-3);
        // 80 pixels at half a metre: the truck is 40 m right and 40 m down of the map's middle.
        const pm::Vec2 t = after.ToPixel(truck);
        EXPECT_NEAR(t.x, 256 + 80, 2.0f);
        EXPECT_NEAR(t.y, 256 + 80, 2.0f);
        ClickMap(V::CONTROL_CENTER);
        EXPECT_FALSE(Enabled(V::CONTROL_CENTER));
        const DRIVE_MAP_FRAME centred = NAVIGATOR_MAP_DATA::GetFrame(Record(), truck, direction, {-480, -480}, {480, 480});
        EXPECT_FLOAT_EQ(centred.m_Centre.x, truck.x);
        EXPECT_FLOAT_EQ(centred.m_Centre.y, truck.y);
    }
}

TEST_F(DriveMap, TheDragStopsWhereThreeTenthsOfTheMapReachPastTheLevelsEdge) {
    // The level runs from -480 to 480 m on both axes; the map faces north.
    const struct {
        int zoom;
        pm::Vec2 truck;
        POINT from, to;   // map pixels
        pm::Vec2 centre;  // the map's middle after the drag
    } cases[] = {
        // 250 pixels to the left (62.5 m east): the map's middle stops where
        // its east edge stands 0.3 x 128 m past the level's, 480 - 0.2 x 128.
        {1, {420, -100}, {400, 256}, {150, 256}, {454.4f, -100}},
        {3, {420, -100}, {400, 256}, {150, 256}, {403.2f, -100}},  // 480 - 0.2 x 384
        {1, {420, -100}, {256, 100}, {256, 300}, {420, -50}},      // 200 down: 50 m north, freely
        {1, {0, -400}, {256, 450}, {256, 50}, {0, -454.4f}},       // 400 up: south, stopped at the edge
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " to " + std::to_string(c.to.x) + ", " + std::to_string(c.to.y));
        while (View()->GetZoom() < c.zoom) ClickMap(V::CONTROL_ZOOM_OUT);
        while (View()->GetZoom() > c.zoom) ClickMap(V::CONTROL_ZOOM_IN);
        View()->OnMouse(c.from, true);
        View()->OnMouse(c.to, true);
        const DRIVE_MAP_FRAME f = NAVIGATOR_MAP_DATA::GetFrame(Record(), c.truck, kNorth, {-480, -480}, {480, 480});
        EXPECT_NEAR(f.m_Centre.x, c.centre.x, 1e-2);
        EXPECT_NEAR(f.m_Centre.y, c.centre.y, 1e-2);
        View()->OnMouse({-1, -1}, false);
        ClickMap(V::CONTROL_CENTER);
    }
}

TEST_F(DriveMap, OnlyTheActiveTruckWithinEightTenthsOfTheMapSizeIsMarked) {
    const DRIVE_MAP_FRAME f = Frame(kNorth, {10, 20});
    const struct {
        const char* name;
        float dx, dz;
        bool marked;
    } cases[] = {
        {"active truck", 0, 0, true},
        {"active truck", 102.4f, 0, true},     // exactly 0.8 x 128 m
        {"active truck", 0, -102.4f, true},
        {"active truck", 102.5f, 0, false},
        {"active truck", -60, 102.6f, false},
        {"crate", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.dx) + ", " + std::to_string(c.dz));
        pm::Matrix at = pm::MatrixIdentity();
        at._41 = 10 + c.dx;
        at._43 = 20 + c.dz;
        EXPECT_EQ(NAVIGATOR_MAP_DATA::DrawMarker(Record(), at, c.name, f, 1.0f), c.marked);
    }
}

TEST_F(DriveMap, ReleasingTheMapClosesItsRescueQuestionFirst) {
    ClickMap(V::CONTROL_RESCUE);
    DIALOG_MESSAGEBOX* question = View()->GetRescueQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(GUI_SYSTEM::Get()->TopModal(), question);
    // No truck is driven: one line in a 300 x 105 box.
    EXPECT_EQ(question->GetDialog()->GetWidth(), 300);
    EXPECT_EQ(question->GetDialog()->GetHeight(), 105);
    EXPECT_STREQ(question->GetDialog()->GetStatic(3)->GetTextString(), L"Rescue truck by moving it to starting position?");

    NAVIGATOR_MAP_DATA* record = Record();
    NAVIGATOR_MAP_DATA::Release(record);
    EXPECT_EQ(record->m_ViewDialog, nullptr);
    EXPECT_EQ(record->m_MapTexture, nullptr);
    EXPECT_EQ(record->m_MarksAtlas, nullptr);
    // The question went with the map: nothing is left to answer into the deleted dialog.
    EXPECT_TRUE(GUI_SYSTEM::Get()->GetModalStack().empty());
    for (GUI_DIALOG* d : GUI_SYSTEM::Get()->GetDialogs()) EXPECT_EQ(dynamic_cast<DIALOG_MESSAGEBOX*>(d), nullptr);
    Key(papp::vk::Return);  // the question's Yes
    // A second release does nothing; the size stays for the holder.
    NAVIGATOR_MAP_DATA::Release(record);
    EXPECT_EQ(record->m_Width, 512u);
}

TEST_F(DriveMap, ASmallMapsReleaseSkipsTheViewDialogAndLeavesATextureSomeoneHoldsAlive) {
    NAVIGATOR_MAP_DATA small;
    int owner = 0;
    NAVIGATOR_MAP_DATA::Init(&owner, 256, 256, 128, 128, false, &small);
    EXPECT_EQ(small.m_Owner, &owner);
    EXPECT_EQ(small.m_ViewDialog, nullptr);
    ASSERT_NE(AsTexture2D(small.m_MapTexture), nullptr);
    EXPECT_NE(small.m_MarksAtlas, nullptr);
    // A material showing the map holds the texture too.
    RESOURCE_TEXTURE* shown = small.m_MapTexture;
    shown->AddRef();
    const size_t dialogs = GUI_SYSTEM::Get()->GetDialogs().size();
    NAVIGATOR_MAP_DATA::Release(&small);
    EXPECT_EQ(small.m_MapTexture, nullptr);
    EXPECT_EQ(small.m_MarksTexture, nullptr);
    EXPECT_EQ(GUI_SYSTEM::Get()->GetDialogs().size(), dialogs);
    EXPECT_EQ(shown->GetRefCount(), 1);
    pg::SurfaceDesc desc;
    EXPECT_EQ(AsTexture2D(shown)->GetLevelDesc(0, &desc), pg::kOk);
    EXPECT_EQ(desc.width, 256u);
    shown->Release();
    EXPECT_EQ(small.m_Width, 256u);
    EXPECT_FLOAT_EQ(small.m_MapExtentX, 128.0f);
}

TEST_F(DriveMap, TheRescueQuestionsYesAsksTheMapToGoWithTheRescueAndNoLeavesItOpen) {
    ClickMap(V::CONTROL_RESCUE);
    ASSERT_NE(View()->GetRescueQuestion(), nullptr);
    Key(papp::vk::Escape);  // No
    EXPECT_EQ(View()->GetRescueQuestion(), nullptr);
    EXPECT_FALSE(View()->IsRequestSet());
    ClickMap(V::CONTROL_RESCUE);
    Key(papp::vk::Return);  // Yes
    EXPECT_EQ(View()->GetRescueQuestion(), nullptr);
    EXPECT_TRUE(View()->IsRequestSet());
    EXPECT_TRUE(View()->IsRescueConfirmed());
}

TEST_F(DriveMap, ItsButtonsAndItsRescueQuestionReadInThePlayersLanguage) {
    const struct {
        const char* language;
        const wchar_t *center, *rescue, *close, *question;
    } cases[] = {
        {"de", L"Zentrieren", L"Laster bergen", L"Karte schließen", L"Den Laster zurück an den Anfang des Levels setzen?"},
        {"en", L"Center", L"Rescue Truck", L"Close Navigator", L"Rescue truck by moving it to starting position?"},
    };
    UI_DIALOG* d = View()->GetDialog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Switched while the map is open, as the game menu's chooser does.
        SetLanguage(c.language);
        EXPECT_STREQ(d->GetButton(V::CONTROL_CENTER)->GetTextString(), c.center);
        EXPECT_STREQ(d->GetButton(V::CONTROL_RESCUE)->GetTextString(), c.rescue);
        EXPECT_STREQ(d->GetButton(V::CONTROL_CLOSE)->GetTextString(), c.close);
        ClickMap(V::CONTROL_RESCUE);
        DIALOG_MESSAGEBOX* question = View()->GetRescueQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_STREQ(question->GetDialog()->GetStatic(3)->GetTextString(), c.question);
        Key(papp::vk::Escape);  // No
    }
}

TEST_F(DriveMap, CloseNavigatorAsksTheMapToGoWithoutARescue) {
    ClickMap(V::CONTROL_CLOSE);
    EXPECT_TRUE(View()->IsRequestSet());
    EXPECT_FALSE(View()->IsRescueConfirmed());
}

// The colour's channels near the expected ones (the ground picture is filtered).
bool Near(uint32_t c, uint32_t expected) {
    constexpr int tolerance = 24;
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(guitest::Channel(c, shift) - guitest::Channel(expected, shift)) > tolerance) return false;
    return true;
}
bool Yellow(uint32_t c) { return guitest::Channel(c, 16) > 200 && guitest::Channel(c, 8) > 160 && guitest::Channel(c, 0) < 100; }
bool Red(uint32_t c) { return guitest::Channel(c, 16) > 180 && guitest::Channel(c, 8) < 80 && guitest::Channel(c, 0) < 80; }
int CountRed(const std::vector<uint32_t>& px, int cx, int cy) {
    int n = 0;
    for (int y = cy - 12; y < cy + 12; ++y)
        for (int x = cx - 12; x < cx + 12; ++x) n += Red(px[size_t(y) * 512 + size_t(x)]);
    return n;
}

TEST_F(DriveMap, TheMapShowsTheLevelTurnedWithTheDrivingDirectionTheTruckWhereItIsAndNorthOnItsEdge) {
    OpenLevel();
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char* name;
        pm::Vec2 direction;
        uint32_t topLeft, bottomRight;
        int northX, northY;  // where the letter N stands
    } cases[] = {
        {"north", kNorth, kNorthWest, kSouthEast, 256, 12},
        {"east", kEast, kNorthEast, kSouthWest, 12, 256},
        {"south", kSouth, kSouthEast, kNorthWest, 256, 500},
        {"west", kWest, kSouthWest, kNorthEast, 500, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The truck 20 m east and 10 m north of the map's middle at the level's
        // middle, facing east.
        pm::Matrix truck = pm::MatrixIdentity();
        truck._41 = 20;
        truck._43 = 10;
        const float before = Record()->m_Time;
        NAVIGATOR_MAP_DATA::Render(Record(), 0.5f, {0, 0}, c.direction, terrain.get(), &truck);
        EXPECT_FLOAT_EQ(Record()->m_Time, before + 0.5f);
        const std::vector<uint32_t> px = MapPixels();
        ASSERT_EQ(px.size(), 512u * 512u);
        auto at = [&](pm::Vec2 p) { return px[size_t(p.y) * 512 + size_t(p.x)]; };
        EXPECT_PRED2(Near, at({160, 160}), c.topLeft);
        EXPECT_PRED2(Near, at({352, 352}), c.bottomRight);
        // The arrow at the truck, pointing east: yellow ahead of its middle, ground behind it.
        const DRIVE_MAP_FRAME f = Frame(c.direction);
        const pm::Vec2 middle = f.ToPixel({20, 10});
        const pm::Vec2 ahead = f.ToPixel({21.25f, 10}), behind = f.ToPixel({17.5f, 10});
        EXPECT_PRED1(Yellow, at(middle));
        EXPECT_PRED1(Yellow, at(ahead));
        EXPECT_FALSE(Yellow(at(behind)));
        // The red N at its edge, none at the opposite one.
        EXPECT_GT(CountRed(px, c.northX, c.northY), 8);
        EXPECT_EQ(CountRed(px, 512 - c.northX, 512 - c.northY), 0);
    }
    // Released, the map is drawn no more and its clock stands.
    NAVIGATOR_MAP_DATA::Release(Record());
    const float time = Record()->m_Time;
    NAVIGATOR_MAP_DATA::Render(Record(), 0.5f, {0, 0}, kNorth, terrain.get(), nullptr);
    EXPECT_FLOAT_EQ(Record()->m_Time, time);
}

TEST_F(DriveMap, OnTheScreenTheMapStandsAtTheRightAndTheMouseReachesItsPixels) {
    const int side = DRIVE_MAP_SCREEN::MapSide(int(kWidth), int(kHeight));
    EXPECT_EQ(side, 512);
    POINT at;
    screen->GetDialog()->GetLocation(at);
    EXPECT_EQ(at.x + 512 + 2 * DRIVE_MAP_SCREEN::kBorder + DRIVE_MAP_SCREEN::kScreenMargin, int(kWidth));
    EXPECT_EQ(at.y, int(kHeight) / 2 - (512 + 2 * DRIVE_MAP_SCREEN::kBorder) / 2);
    const POINT inside = screen->ToMapPixel({at.x + 4 + 100, at.y + 4 + 30});
    EXPECT_EQ(inside.x, 100);
    EXPECT_EQ(inside.y, 30);
    EXPECT_EQ(screen->ToMapPixel({at.x - 1, at.y + 100}).x, -1);
    // A small screen gets a smaller map.
    EXPECT_EQ(DRIVE_MAP_SCREEN::MapSide(800, 600), 480);
}

}  // namespace
