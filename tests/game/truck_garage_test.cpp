// The truck garage on the game's own trucks in a real physics world: the
// requirement cascade of an uninstall, what the truck labels show, conflicts
// that keep an addon off the truck whatever is clicked, clicks going to the
// nearest panel, the list panel's corners in dialog pixels, and an addon
// installed in the garage standing on the truck at its socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/localisation.h"
#include "game/truck_catalogue.h"
#include "game/truck_garage.h"
#include "gui/ui_controls.h"
#include "gui/ui_dialog.h"
#include "platform/os/utf8.h"
#include "render/material.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/text_contrast.h"
#include "tests/vehicles/truck_world.h"
#include "vehicles/truck_addon.h"

namespace {

using gravik::GARAGE_PANEL_DESCRIPTION;
using gravik::GARAGE_PANEL_EXIT;
using gravik::GARAGE_PANEL_INSTALL;
using gravik::GARAGE_PANEL_LIST;
using gravik::GARAGE_PANEL_NEXT_TRUCK;
using gravik::GARAGE_PANEL_PREVIOUS_TRUCK;
using gravik::GARAGE_PANEL_UNINSTALL;
using gravik::TRUCK;
using gravik::TRUCK_CATALOGUE;
using gravik::TRUCK_GARAGE;
using Names = std::set<std::string>;

// An addon class on the winch's mesh with the given "GameData" children.
std::string AddonClass(const std::string& title, const std::string& gameData) {
    return R"(<TruckAddon><PhysicsModel><Model Mesh="scout_winch.xml"/><Body ModelFrame="BoneWinch" Mass="10">)"
           R"(<Constraint Type="Fixed"/></Body></PhysicsModel><GameData Title=")" +
           title + "\">" + gameData + "</GameData></TruckAddon>";
}

class Garage : public qmtest::TruckWorld {
protected:
    void TearDown() override {
        garage.reset();
        TRUCK_CATALOGUE::Clear();
        TruckWorld::TearDown();
    }
    // The garage around a truck of the class, standing facing +x at the origin.
    void Open(const char* truckClass) {
        TRUCK_CATALOGUE::Load();
        truck = Create(truckClass, 0, 0, 1.0f);
        ASSERT_NE(truck, nullptr);
        gravik::GARAGE_LINKS links;
        links.m_ActiveTruck = [this] { return truck; };
        links.m_RecreateTruck = [this](const std::string& truckClass) {
            pm::Matrix world;
            truck->GetWorldMatrix(&world, true);
            gravik::TRUCK_SETUP setup;
            setup.m_TemplateName = truckClass;
            truck->RemoveFromWorld();
            truck = Create(setup, world);
        };
        garage = std::make_unique<TRUCK_GARAGE>(links);
        Look(eye);
    }
    void Look(const pm::Vec3& from) {
        eye = from;
        garage->Layout(eye, pm::Vec3Normalize(Centre(GARAGE_PANEL_LIST) - eye));
    }
    static Names Installed(const TRUCK* t) {
        Names out;
        for (const gravik::TRUCK_ADDON_MODEL* a : t->m_Addons) out.insert(a->m_AddonName);
        return out;
    }
    void Install(const char* name) {
        gravik::GARAGE_SOCKET socket;
        TRUCK_CATALOGUE::ReadAddonSocket(TRUCK_CATALOGUE::FindAddonGameData(name), socket);
        TRUCK_CATALOGUE::InstallAddon(truck, socket.m_Type, name);
    }
    gravik::UI_LIST_BOX* List() { return garage->GetAddonList()->GetList(); }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < List()->GetSize(); ++i) {
            std::string row = pos::WideToUtf8(List()->GetItem(i)->strText);
            if (List()->GetItem(i)->strSecondText[0]) row += " " + pos::WideToUtf8(List()->GetItem(i)->strSecondText);
            rows.push_back(row);
        }
        return rows;
    }
    // Selects the row of the title as a click on the list would.
    void Select(const std::string& title) {
        for (int i = 0; i < List()->GetSize(); ++i)
            if (pos::WideToUtf8(List()->GetItem(i)->strText) == title) {
                List()->SelectItem(i);
                garage->GetAddonList()->OnSelect();
                Look(eye);
                return;
            }
        ADD_FAILURE() << "no row " << title;
    }
    const std::string& Text(int panel) { return garage->Panel(panel).m_Text; }
    pm::Vec3 Centre(int panel) {
        const auto& v = garage->Panel(panel).m_Vertices;
        pm::Vec3 c{0, 0, 0};
        // The first two triangles are the panel's rectangle (or the arrow's base).
        for (size_t i = 0; i < 6 && i < v.size(); ++i) c = c + pm::Vec3(v[i].x, v[i].y, v[i].z) * (1.0f / 6.0f);
        return c;
    }
    // A click along the ray from the eye through the point.
    void ClickAt(const pm::Vec3& point) {
        garage->ProcessMouse(eye, pm::Vec3Normalize(point - eye), true);
        Look(eye);
    }
    // A click on the middle of a panel seen from the offset: 5 m in front
    // of the upright labels, or from above the flat ones.
    void ClickOn(int panel, const pm::Vec3& offset) {
        const pm::Vec3 middle = Centre(panel);
        Look(middle + offset);
        ClickAt(middle);
    }
    pm::Vec3 Front() { return InFrame({0, 0, 5}) - InFrame({0, 0, 0}); }
    pm::Vec3 InFrame(const pm::Vec3& p) { return garage->FrameToWorld(p); }

    TRUCK* truck = nullptr;
    std::unique_ptr<TRUCK_GARAGE> garage;
    pm::Vec3 eye{4, 4, 12};  // beside the truck's left, where its door opens
};

TEST_F(Garage, UninstallTakesEveryAddonWhoseRequirementsItLeavesUnmet) {
    // A guard that needs the light bar, and a step that takes the rack or the bull bar.
    WriteClass("classes/addons/lamp_guard.xml", AddonClass("Lamp guard", R"(<RequiredAddon Type="scout_light_bar"/>)"));
    WriteClass("classes/addons/step.xml",
               AddonClass("Step", R"(<RequiredAddon Type="scout_roof_rack, scout_bull_bar"/>)"));
    const struct {
        std::vector<const char*> installed;  // in this order
        const char* removed;
        Names left;
    } cases[] = {
        // The guard comes first: it passes until the light bar goes, so the test starts over.
        {{"lamp_guard", "scout_roof_rack", "scout_light_bar", "scout_winch"}, "scout_roof_rack", {"scout_winch"}},
        {{"scout_roof_rack", "scout_light_bar", "lamp_guard"}, "scout_light_bar", {"scout_roof_rack"}},
        // Either name of a group keeps it met.
        {{"scout_roof_rack", "scout_light_bar", "scout_bull_bar", "step"}, "scout_roof_rack", {"scout_bull_bar", "step"}},
        {{"scout_roof_rack", "step"}, "scout_roof_rack", {}},
        {{"scout_winch", "scout_roof_rack"}, "scout_winch", {"scout_roof_rack"}},
    };
    TRUCK_CATALOGUE::Load();
    for (const auto& c : cases) {
        TRUCK* scout = Create("scout", 0, float(&c - cases) * 8.0f, 1.0f);
        ASSERT_NE(scout, nullptr);
        truck = scout;
        for (const char* name : c.installed) Install(name);
        ASSERT_EQ(scout->m_Addons.size(), c.installed.size());
        size_t index = 0;
        ASSERT_TRUE(TRUCK_CATALOGUE::FindInstalledAddon(scout, c.removed, &index));
        TRUCK_CATALOGUE::UninstallAddon(scout, index);
        EXPECT_EQ(Installed(scout), c.left) << "taking off " << c.removed;
    }
}

// An addon whose class cannot be built stays in the player's set-up but is
// not on the truck: the garage neither lists it installed nor waits on it
// when what it needs comes off, and installing it again tries its class anew.
TEST_F(Garage, AnAddonRefusedAtItsBuildIsInTheSetUpOnlyAndTriedAgainOnInstall) {
    std::string guard = AddonClass("Lamp guard", R"(<RequiredAddon Type="scout_light_bar"/>)");
    const size_t mass = guard.find("Mass=\"10\"");
    ASSERT_NE(mass, std::string::npos);
    WriteClass("classes/addons/lamp_guard.xml", guard.substr(0, mass) + "Mass=\"nan\"" + guard.substr(mass + 9));
    TRUCK_CATALOGUE::Load();
    truck = Create("scout", 0, 0, 1.0f);
    ASSERT_NE(truck, nullptr);
    for (const char* name : {"scout_roof_rack", "scout_light_bar"}) Install(name);
    {
        qmtest::LogCapture log;
        Install("lamp_guard");
        EXPECT_TRUE(qmtest::HasLine(log.Lines(), "Truck| Cant load truck addon 'lamp_guard'")) << log.Text();
    }
    auto setUp = [this] {
        std::vector<gravik::TRUCK_ADDON_PLACEMENT> addons;
        truck->GetAddons(addons);
        Names names;
        for (const auto& a : addons) names.insert(a.m_AddonName);
        return names;
    };
    EXPECT_EQ(Installed(truck), (Names{"scout_roof_rack", "scout_light_bar"}));
    EXPECT_FALSE(TRUCK_CATALOGUE::FindInstalledAddon(truck, "lamp_guard", nullptr));
    EXPECT_EQ(setUp(), (Names{"scout_roof_rack", "scout_light_bar", "lamp_guard"}));

    // The rack takes the light bar with it; the refused guard is no addon to take off.
    size_t index = 0;
    ASSERT_TRUE(TRUCK_CATALOGUE::FindInstalledAddon(truck, "scout_roof_rack", &index));
    TRUCK_CATALOGUE::UninstallAddon(truck, index);
    EXPECT_EQ(Installed(truck), (Names{}));
    EXPECT_EQ(setUp(), (Names{"lamp_guard"}));

    // Mended, the class builds when the player installs the guard again, and is kept once.
    WriteClass("classes/addons/lamp_guard.xml", guard);
    for (const char* name : {"scout_roof_rack", "scout_light_bar", "lamp_guard"}) Install(name);
    EXPECT_EQ(Installed(truck), (Names{"scout_roof_rack", "scout_light_bar", "lamp_guard"}));
    EXPECT_EQ(setUp(), Installed(truck));
}

TEST_F(Garage, TruckLabelsNameTheNeighbouringClassesAndOneClassHidesBoth) {
    Open("scout");
    // The scout and the hauler: both neighbours of the scout are the hauler.
    EXPECT_EQ(Text(GARAGE_PANEL_NEXT_TRUCK), "Hauler");
    EXPECT_EQ(Text(GARAGE_PANEL_PREVIOUS_TRUCK), "Hauler");
    EXPECT_TRUE(garage->Panel(GARAGE_PANEL_NEXT_TRUCK).IsShown());
    EXPECT_EQ(garage->Panel(GARAGE_PANEL_NEXT_TRUCK).m_TextColour, 0xFFFF8C78u);

    // Clicking the next truck's title, standing beside the truck, from
    // behind it where the garage camera looks from, makes the driven truck a
    // hauler where the scout stood, without addons, its list refilled for the hauler.
    const pm::Vec3 at = Position(truck);
    ClickOn(GARAGE_PANEL_NEXT_TRUCK, pm::Vec3(0, 1, 0) - Front());
    EXPECT_EQ(truck->GetChassis()->m_AddonName, "hauler");
    EXPECT_LT(pm::Vec3Length(Position(truck) - at), 0.05f);
    EXPECT_TRUE(truck->m_Addons.empty());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Crane", "Log bunks ...unavailable", "Tractor unit"}));
    EXPECT_EQ(Text(GARAGE_PANEL_PREVIOUS_TRUCK), "Scout");

    // With the hauler's class shadowed by a file that is no truck, one class is left.
    garage.reset();
    TRUCK_CATALOGUE::Clear();
    WriteScrambled("shadow/classes/trucks/hauler.xml", "<NoTruck/>");
    ASSERT_TRUE(vfs::Mount((dir.Path() / "shadow").c_str(), nullptr, false));
    Open("scout");
    ASSERT_EQ(TRUCK_CATALOGUE::GetTruckClasses().size(), 1u);
    EXPECT_EQ(Text(GARAGE_PANEL_NEXT_TRUCK), "");
    EXPECT_EQ(Text(GARAGE_PANEL_PREVIOUS_TRUCK), "");
    EXPECT_FALSE(garage->Panel(GARAGE_PANEL_NEXT_TRUCK).IsShown());
    EXPECT_FALSE(garage->Panel(GARAGE_PANEL_PREVIOUS_TRUCK).IsShown());
}

TEST_F(Garage, AConflictingAddonShowsWhatBlocksItInRedAndStaysOff) {
    Open("scout");
    Install("scout_bull_bar");
    garage->GetAddonList()->Refill();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Bull bar ...installed", "Light bar ...unavailable", "Roof rack",
                                                "Winch ...unavailable"}));
    Select("Winch");
    EXPECT_EQ(Text(GARAGE_PANEL_UNINSTALL), "Bull bar");
    EXPECT_EQ(Text(GARAGE_PANEL_INSTALL), "");
    EXPECT_EQ(Text(GARAGE_PANEL_DESCRIPTION), "Winch\nA drum winch under the front bumper.");
    // The preview stands at the winch's socket, red.
    gravik::MODEL* preview = garage->GetAddonList()->GetPreview();
    ASSERT_NE(preview, nullptr);
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    const pm::Matrix root = preview->GetRootWorldMatrix();
    EXPECT_LT(pm::Vec3Length(pm::Vec3(root._41, root._42, root._43) -
                             pm::Vec3TransformCoord(pm::Vec3(2.2f, 0.3f, 0), world)),
              0.02f);
    ASSERT_FALSE(preview->m_MaterialCopies.empty());
    const gravik::MODEL_MATERIAL* tint = preview->m_MaterialCopies[0][0];
    EXPECT_NEAR(tint->m_BaseColor.r, 4.0f, 1e-3f);
    EXPECT_NEAR(tint->m_BaseColor.g, 4.0f * std::pow(140.0f / 255.0f, 2.2f), 1e-3f);
    EXPECT_EQ(tint->m_BlendMode, 3);

    // Neither a double click nor a click on either label puts it on.
    garage->GetAddonList()->ToggleSelected();
    ClickOn(GARAGE_PANEL_UNINSTALL, Front());
    EXPECT_EQ(Installed(truck), (Names{"scout_bull_bar"}));

    // Without the bull bar it goes on, blue beforehand, and its row stays selected.
    Select("Bull bar");
    EXPECT_EQ(Text(GARAGE_PANEL_UNINSTALL), "Uninstall");
    ClickOn(GARAGE_PANEL_UNINSTALL, Front());
    Select("Winch");
    EXPECT_EQ(Text(GARAGE_PANEL_INSTALL), "Install");
    EXPECT_NEAR(garage->GetAddonList()->GetPreview()->m_MaterialCopies[0][0]->m_BaseColor.b, 4.0f, 1e-3f);
    ClickOn(GARAGE_PANEL_INSTALL, Front());
    EXPECT_EQ(Installed(truck), (Names{"scout_winch"}));
    EXPECT_EQ(pos::WideToUtf8(List()->GetSelectedItem()->strText), "Winch");
    EXPECT_EQ(Rows()[3], "Winch ...installed");
    EXPECT_EQ(Text(GARAGE_PANEL_UNINSTALL), "Uninstall");
}

// In German every shipped addon reads in German, never in its class file's
// English words: its row, its title and description once selected, and what
// stands in its way.
TEST_F(Garage, InGermanEveryAddonReadsInGerman) {
    struct LANGUAGE_SCOPE {
        LANGUAGE_SCOPE() {
            gravik::LoadLanguages();
            gravik::SetLanguage("de");
        }
        ~LANGUAGE_SCOPE() {
            gravik::ClearCurrentLanguage();
            gravik::ClearLanguageList();
        }
    } german;
    Open("scout");
    const auto& classes = TRUCK_CATALOGUE::GetAddonClasses();
    ASSERT_EQ(classes.size(), 7u);
    for (const gravik::GARAGE_ADDON_CLASS& c : classes) {
        const std::string english = c.m_GameData.attribute("Title").as_string();
        const std::string englishDescription = c.m_GameData.attribute("Description").as_string();
        SCOPED_TRACE(english);
        ASSERT_FALSE(english.empty());
        std::string description;
        const std::string title = TRUCK_CATALOGUE::GetTitleAndDescription(c.m_GameData, &description);
        EXPECT_NE(title, english);
        EXPECT_EQ(TRUCK_CATALOGUE::GetAddonTitle(TRUCK_CATALOGUE::GetClassName(c.m_Path).c_str()), title);
        // Set apart from the title as the class file's own is.
        ASSERT_GT(description.size(), 20u);
        EXPECT_EQ(description[0], '\n');
        EXPECT_NE(description, englishDescription);
    }
    Install("scout_bull_bar");
    garage->GetAddonList()->Refill();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Frontbügel ...eingebaut", "Lichtleiste ...gesperrt", "Dachträger",
                                                "Seilwinde ...gesperrt"}));
    Select("Seilwinde");
    EXPECT_EQ(Text(GARAGE_PANEL_UNINSTALL), "Frontbügel");
    EXPECT_EQ(Text(GARAGE_PANEL_DESCRIPTION), "Seilwinde\nEine Trommelwinde unter der vorderen Stoßstange.");
    Select("Lichtleiste");
    EXPECT_EQ(Text(GARAGE_PANEL_INSTALL), "Dachträger");
}

TEST_F(Garage, AClickThroughOverlappingPanelsGoesToTheNearerOne) {
    Open("scout");
    Select("Roof rack");
    ASSERT_EQ(Text(GARAGE_PANEL_INSTALL), "Install");
    ASSERT_FALSE(garage->Panel(GARAGE_PANEL_UNINSTALL).IsShown());
    // The install label (z 0, x -1.7..0.1) and the description (z -1, from x
    // 0.4 on) overlap seen along a line slanting 0.4 m across per metre of z:
    // through x 0.05 at z 0 and x 0.45 at z -1.
    const struct {
        float eyeX, eyeZ;
        int hovered;
        bool installs;
    } cases[] = {{4.85f, -12.0f, GARAGE_PANEL_DESCRIPTION, false}, {-4.75f, 12.0f, GARAGE_PANEL_INSTALL, true}};
    // Halfway up where both rectangles (their first two triangles) stand,
    // however tall their texts make them.
    auto span = [&](int panel) {
        float low = FLT_MAX, high = -FLT_MAX;
        const auto& vertices = garage->Panel(panel).m_Vertices;
        for (size_t i = 0; i < 6 && i < vertices.size(); ++i) {
            const gravik::GARAGE_VERTEX& v = vertices[i];
            low = std::min(low, v.y);
            high = std::max(high, v.y);
        }
        return std::pair{low, high};
    };
    const auto [labelLow, labelHigh] = span(GARAGE_PANEL_INSTALL);
    const auto [textLow, textHigh] = span(GARAGE_PANEL_DESCRIPTION);
    ASSERT_LT(std::max(labelLow, textLow), std::min(labelHigh, textHigh)) << "the two do not overlap";
    const float y = (std::max(labelLow, textLow) + std::min(labelHigh, textHigh)) / 2 - InFrame({0, 0, 0}).y;
    for (const auto& c : cases) {
        Look(InFrame({c.eyeX, y, c.eyeZ}));
        const pm::Vec3 target = InFrame({0.25f, y, -0.5f});
        garage->ProcessMouse(eye, pm::Vec3Normalize(target - eye), false);
        EXPECT_TRUE(garage->Panel(c.hovered).m_Hovered) << c.eyeZ;
        ClickAt(target);
        EXPECT_EQ(Installed(truck).count("scout_roof_rack"), c.installs ? 1u : 0u) << c.eyeZ;
    }
}

TEST_F(Garage, TheListPanelsCornersAreTheDialogsCorners) {
    Open("scout");
    // From the side, from ahead and from behind (where the panel snaps to the frame's axis).
    for (const pm::Vec3& from : {InFrame({-3.2f, 3, -8}), InFrame({-10, 2, 0.5f}), InFrame({-3.0f, 2, 9})}) {
        Look(from);
        const auto& v = garage->Panel(GARAGE_PANEL_LIST).m_Vertices;
        ASSERT_EQ(v.size(), 6u);
        const pm::Vec3 topLeft{v[0].x, v[0].y, v[0].z}, bottomRight{v[2].x, v[2].y, v[2].z};
        // Off the diagonal both triangles share: inside the first one.
        const pm::Vec3 middle = (topLeft + bottomRight + pm::Vec3(v[1].x, v[1].y, v[1].z)) * (1.0f / 3.0f);
        auto point = [&](const pm::Vec3& p) {
            // A hair inside the corner.
            const pm::Vec3 q = p + (middle - p) * 1e-4f;
            return garage->ListPointOfRay(eye, pm::Vec3Normalize(q - eye));
        };
        const gravik::POINT a = point(topLeft), b = point(bottomRight);
        EXPECT_NEAR(a.x, 0, 1);
        EXPECT_NEAR(a.y, 0, 1);
        EXPECT_NEAR(b.x, gravik::DIALOG_ADDON_LIST::kWidth, 1);
        EXPECT_NEAR(b.y, gravik::DIALOG_ADDON_LIST::kHeight, 1);
        // The list stands 2.8 m wide with square texels (1.84 m tall), its
        // foot 1.7 m above the frame, over the truck arrows' tops.
        EXPECT_NEAR(pm::Vec3Length(pm::Vec3(v[1].x, v[1].y, v[1].z) - topLeft), 2.8f, 1e-3f);
        EXPECT_NEAR(topLeft.y - bottomRight.y, 2.8f * 168 / 256, 1e-3f);
        EXPECT_NEAR(bottomRight.y - InFrame({0, 0, 0}).y, 1.7f, 1e-3f);
        const gravik::POINT off = garage->ListPointOfRay(eye, pm::Vec3Normalize(topLeft + pm::Vec3(0, 1, 0) - eye));
        EXPECT_EQ(off.x, -1);
        EXPECT_EQ(off.y, -1);
    }
}

TEST_F(Garage, AnAddonInstalledInTheGarageRidesOnTheTruckAtItsSocket) {
    Open("scout");
    Run(1);
    Select("Roof rack");
    ClickOn(GARAGE_PANEL_INSTALL, Front());
    ASSERT_EQ(Installed(truck), (Names{"scout_roof_rack"}));
    // Its body sits on the cab roof and stays there as the truck drives off.
    const pm::Vec3 start = Position(truck);
    truck->m_Pedal = 1;
    Run(3);
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    const pm::Vec3 socket = pm::Vec3TransformCoord(pm::Vec3(0.28f, 1.7f, 0), world);
    pk::RigidBody* body = truck->m_Addons[0]->GetRootBody();
    ASSERT_NE(body, nullptr);
    EXPECT_GT(pm::Vec3Length(Position(truck) - start), 1.0f);
    EXPECT_LT(pm::Vec3Length(body->GetTransform().translation - socket), 0.05f);
    // Leaving the garage closes the door it opened.
    EXPECT_TRUE(truck->m_Flags & TRUCK::TRUCK_LEFT_DOOR_OPEN);
    garage.reset();
    EXPECT_FALSE(truck->m_Flags & TRUCK::TRUCK_LEFT_DOOR_OPEN);
}

// What the garage camera shows from its first and farthest place, 8 m behind
// the truck's camera centre (1 m over it) and 2.5 m up, looking 1.75 m down over those 8 m, with the game's
// 45 degree field of view, on a screen of the given size.
struct GARAGE_VIEW {
    float width, height;
    pm::Vec3 eye, target;
    pm::Vec2 Pixel(const pm::Vec3& p) const {
        const pm::Matrix vp = pm::MatrixLookAtLH(eye, target, {0, 1, 0}) *
                              pm::MatrixPerspectiveFovLH(0.7853982f, width / height, 0.1f, 512.0f);
        const pm::Vec4 c = pm::Vec4Transform(pm::Vec4(p.x, p.y, p.z, 1), vp);
        return {(c.x / c.w + 1) * 0.5f * width, (1 - c.y / c.w) * 0.5f * height};
    }
};

struct SCREEN_BOX {
    float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
    bool Overlaps(const SCREEN_BOX& o) const {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

// The screen box round every triangle of a panel.
SCREEN_BOX BoxOf(const gravik::GARAGE_PANEL& panel, const GARAGE_VIEW& view) {
    SCREEN_BOX b;
    for (const gravik::GARAGE_VERTEX& v : panel.m_Vertices) {
        const pm::Vec2 p = view.Pixel({v.x, v.y, v.z});
        b.left = std::min(b.left, p.x), b.right = std::max(b.right, p.x);
        b.top = std::min(b.top, p.y), b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

// A texel of a panel's face in the world, on the plane of its rectangle's
// first triangle (a texel below a short board's foot lies where a longer text would reach).
pm::Vec3 TexelInWorld(const gravik::GARAGE_PANEL& panel, float px, float py) {
    const float u = px / float(TRUCK_GARAGE::kTextureWidth), v = py / float(TRUCK_GARAGE::kTextureHeight);
    if (panel.m_Vertices.size() < 3) {
        ADD_FAILURE() << "an empty panel";
        return {0, 0, 0};
    }
    const gravik::GARAGE_VERTEX &a = panel.m_Vertices[0], &b = panel.m_Vertices[1], &c = panel.m_Vertices[2];
    const float d = (b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v);
    const float w1 = ((u - a.u) * (c.v - a.v) - (c.u - a.u) * (v - a.v)) / d;
    const float w2 = ((b.u - a.u) * (v - a.v) - (u - a.u) * (b.v - a.v)) / d;
    return {a.x + w1 * (b.x - a.x) + w2 * (c.x - a.x), a.y + w1 * (b.y - a.y) + w2 * (c.y - a.y),
            a.z + w1 * (b.z - a.z) + w2 * (c.z - a.z)};
}

// How tall letters of a font drawn at a texel of the panel stand on the screen, in pixels.
float LetterHeightOnScreen(const gravik::GARAGE_PANEL& panel, const GARAGE_VIEW& view, float px, float py, int font) {
    const pm::Vec2 a = view.Pixel(TexelInWorld(panel, px, py));
    const pm::Vec2 b = view.Pixel(TexelInWorld(panel, px, py + float(gravik::g_GuiFonts[font].height)));
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Seen by the garage camera at 800 x 600 and 1280 x 720, the list's rows and
// the description's letters stand at least as tall as the GUI's body text
// (16 px), in colours apart by 4.5 to 1 or more; and the list board, the
// description, the Install label and the truck arrows all stand clear of one another.
TEST_F(Garage, ListAndDescriptionReadAtBodySizeAndNothingCoversTheList) {
    Open("scout");
    Select("Bull bar");
    ASSERT_FALSE(Text(GARAGE_PANEL_DESCRIPTION).empty());
    ASSERT_EQ(Text(GARAGE_PANEL_INSTALL), "Install");
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    const pm::Vec3 eye = pm::Vec3TransformCoord({-8, 3.5f, 0}, world);
    const pm::Vec3 target = pm::Vec3TransformCoord({0, 1.75f, 0}, world);
    garage->Layout(eye, pm::Vec3Normalize(target - eye));
    const float body = float(gravik::g_GuiFonts[0].height);
    for (const auto& [width, height] : {std::pair{800.0f, 600.0f}, {1280.0f, 720.0f}}) {
        SCOPED_TRACE(std::to_string(int(width)) + " x " + std::to_string(int(height)));
        const GARAGE_VIEW view{width, height, eye, target};
        // The first row's letters, and the description's first line.
        EXPECT_GE(LetterHeightOnScreen(garage->Panel(GARAGE_PANEL_LIST), view, 60, 8, TRUCK_GARAGE::kRowFont), body);
        EXPECT_GE(LetterHeightOnScreen(garage->Panel(GARAGE_PANEL_DESCRIPTION), view, 60, 14,
                                       TRUCK_GARAGE::kDescriptionFont),
                  body);
        const SCREEN_BOX list = BoxOf(garage->Panel(GARAGE_PANEL_LIST), view);
        EXPECT_GT(list.left, 0.0f);
        EXPECT_GT(list.top, 0.0f);
        const struct {
            int panel;
            const char* name;
        } boards[] = {{GARAGE_PANEL_LIST, "list"},
                      {GARAGE_PANEL_DESCRIPTION, "description"},
                      {GARAGE_PANEL_INSTALL, "install"},
                      {GARAGE_PANEL_NEXT_TRUCK, "next truck"},
                      {GARAGE_PANEL_PREVIOUS_TRUCK, "previous truck"}};
        for (size_t i = 0; i < std::size(boards); ++i)
            for (size_t j = i + 1; j < std::size(boards); ++j) {
                const SCREEN_BOX a = BoxOf(garage->Panel(boards[i].panel), view);
                const SCREEN_BOX b = BoxOf(garage->Panel(boards[j].panel), view);
                EXPECT_FALSE(a.Overlaps(b)) << boards[i].name << " " << a.left << "," << a.top << " - " << a.right
                                            << "," << a.bottom << " over " << boards[j].name << " " << b.left << ","
                                            << b.top << " - " << b.right << "," << b.bottom;
            }
    }
    // The rows' letters on the list's board, the description's on its own.
    const gravik::UI_DRAW_ELEMENT* rows = List()->GetElement(0);
    ASSERT_NE(rows, nullptr);
    EXPECT_GE(qmtest::ContrastRatio(rows->FontColor.States[gravik::UI_STATE_NORMAL],
                            rows->TextureColor.States[gravik::UI_STATE_NORMAL]),
              4.5);
    const gravik::GARAGE_PANEL& description = garage->Panel(GARAGE_PANEL_DESCRIPTION);
    EXPECT_GE(qmtest::ContrastRatio(description.m_TextColour, description.m_Background), 4.5);
}

}  // namespace
