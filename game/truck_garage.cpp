/*
 * Builds the garage's panels beside the truck, draws them, and turns mouse rays into addon
 * changes, truck switches and a request to leave. For each frame Render lays the panels out around
 * the truck, sorts them from far to near, and fills one shared texture with each panel's face just
 * before drawing that panel. Picking uses the triangles the last layout left in the world. The
 * label texts are state as well: an action runs only while its label reads exactly as the Install
 * or Uninstall text, since the same labels also carry the reasons against it. The preview and
 * highlight hang on the truck, so they are cleared before it changes.
 */
#include "game/truck_garage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/localisation.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "game/truck_catalogue.h"
#include "gui/ui_controls.h"
#include "platform/font/font.h"
#include "platform/gfx/canvas2d.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect.h"
#include "platform/os/utf8.h"
#include "render/camera.h"
#include "render/device_utils.h"
#include "render/effect_key.h"
#include "render/effect_variant.h"
#include "render/map_target_draw.h"
#include "render/material.h"
#include "render/model.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"

namespace gravik {

namespace {

constexpr int kTextFont = TRUCK_GARAGE::kDescriptionFont;
constexpr int kTruckFont = 9;  // 28 px
constexpr int kTitleFont = 11;  // 42 px
constexpr int kRowFont = TRUCK_GARAGE::kRowFont;
// Light letters on a dark board, as on the description: readable over the
// sky and the ground alike.
constexpr uint32_t kDescriptionBackground = 0x00282828;
// What blocks an action, in the red of the truck titles.
constexpr uint32_t kBlockedLabelColour = TRUCK_GARAGE::kTruckLabelColour;
// Nearly opaque: through a half-clear board the rows' letters fade into what lies behind.
constexpr uint32_t kHoveredTint = 0xF8FFFFFF, kBehindTint = 0x40E0E0E0, kFrontTint = 0xF0F0F0F0;
// The addon list's board (m), its texels square: wide enough that from the
// garage camera its rows read at the GUI's body size at 800 x 600, its foot
// above the truck arrows' tops (1.5 m) and its top low enough to stay in view.
constexpr float kListWidth = 2.8f;
constexpr float kListHeight = kListWidth * float(DIALOG_ADDON_LIST::kHeight) / float(DIALOG_ADDON_LIST::kWidth);
constexpr float kListFoot = 1.7f;
// A text board's height (m) for a width and a share of the texture's height: texels stay square.
float SquareTexelHeight(float width, float share) {
    // The texture's full width spans width metres, so one texel is width / kTextureWidth metres;
    // share * kTextureHeight texels of that size give the height.
    return share * width * float(TRUCK_GARAGE::kTextureHeight) / float(TRUCK_GARAGE::kTextureWidth);
}
// The description hangs from here (m), growing down as its text grows; wide
// enough for its letters to read at the body size, clear of the Install label.
constexpr float kDescriptionTop = 3.5f, kDescriptionLeft = 0.4f, kDescriptionWidth = 3.0f;
// The Install and Uninstall labels' box (m): its left edge, width and foot.
constexpr float kActionLeft = -1.7f, kActionWidth = 1.8f, kActionFoot = 3.2f;
// Leaves 12 texels above the text, and Layout's 24 extra texels are these 12 and as many below.
// The margin also keeps the texture's corner free of letters, which the labels' points rely on for
// their colour.
const RECT kLabelTextRect{12, 12, 244, 500};
// BuildTruckLabel shows only v from 0 to 0.4 of the texture, so text placed further down would not
// be seen.
const RECT kTruckTextRect{0, 0, 256, 204};

std::wstring Wide(const std::string& text) { return pos::Utf8ToWide(text.data(), text.size()); }

// The font belongs to the GUI's resources and is only borrowed. The result is null while there is
// no GUI or no such font, so users test it before drawing or measuring.
pfont::Font* GuiFont(int index) {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    UiFontEntry* entry = gui && gui->GetResources() ? gui->GetResources()->GetFontNode(index) : nullptr;
    return entry ? entry->pFont.get() : nullptr;
}

// The base colour multiplier of a tint: each channel / 255 raised to 2.2, times 4; alpha 4.
pm::Color TintColour(int r, int g, int b) {
    // 255 becomes 4 and 120 about 0.76, so the tint (120, 160, 255) ends as roughly (0.76, 1.43,
    // 4).
    auto channel = [](int c) { return std::pow(float(c) / 255.0f, 2.2f) * 4.0f; };
    return {channel(r), channel(g), channel(b), 4.0f};
}

struct MATERIAL_TINT {
    pm::Color colour;
    bool preview;  // blended as the garage's preview
};

// The model's own materials, every one tinted.
void TintModel(MODEL* model, const MATERIAL_TINT& tint) {
    // Has to come before the loop: with materials of its own, the tint does not spread to other
    // models that share the mesh. ClearPreview switches this off again on a highlighted addon.
    model->SetUniqueMaterials(true);
    model->ForEachMaterial(
        [](MODEL_MATERIAL*, MODEL_MATERIAL** slot, void* user) {
            const auto* t = static_cast<const MATERIAL_TINT*>(user);
            MODEL_MATERIAL* m = *slot;
            if (!m) return;
            m->m_BaseColor = t->colour;
            if (t->preview) m->m_BlendMode = 3;
            // Done after the colour and blend mode are set, so that neither the flags nor the
            // parameter blocks go on describing the old material.
            m->UpdateFlags();
            BASE_MATERIAL::ReleaseParameterBlocks(m);
        },
        const_cast<MATERIAL_TINT*>(&tint));
}

// The key's text in the player's language; the fallback without a language
// or where its strings lack the key.
std::string LocalText(const char* key, const char* fallback) {
    // A text equal to its key counts as missing, so the player does not get to read the bare key.
    const std::string text = WCharToString(GetString(key));
    return text.empty() || text == key ? fallback : text;
}

// Accepts the -1 that stands for no selection, and any index past the end, and gives an empty name
// for both.
std::string ClassNameAt(int index) {
    const auto& classes = TRUCK_CATALOGUE::GetAddonClasses();
    return index >= 0 && size_t(index) < classes.size() ? TRUCK_CATALOGUE::GetClassName(classes[size_t(index)].m_Path)
                                                        : std::string();
}

// --- panel geometry --------------------------------------------------------------------------
// A rotation about the vertical turning local +z to c (not renormalised) with +y up.
struct FACING {
    pm::Vec3 x, y, z;
    pm::Vec3 Apply(const pm::Vec3& p) const { return x * p.x + y * p.y + z * p.z; }
};
// For c = (0, 0, 1) this changes nothing; for c = (1, 0, 0) local x turns to (0, 0, -1). A c
// shorter than 1 shrinks x and z with it, so the panel gets narrower but keeps its height.
FACING Facing(const pm::Vec3& c) { return {{c.z, 0, -c.x}, {0, 1, 0}, c}; }

// Collects one panel's triangles, given in the panel's own coordinates, as vertices in the garage
// frame; the end of Layout moves them on into the world. It holds a reference to the panel and is
// meant to live only while that panel is built.
class PANEL_BUILDER {
public:
    PANEL_BUILDER(GARAGE_PANEL& panel, const pm::Vec3& anchor, const FACING& facing)
        : m_Panel(panel), m_Anchor(anchor), m_Facing(facing) {
        // Starting a builder throws away the panel's last shape, whose vertices are already in
        // world space.
        m_Panel.m_Vertices.clear();
    }
    void Triangle(const GARAGE_VERTEX& a, const GARAGE_VERTEX& b, const GARAGE_VERTEX& c) {
        // Three vertices are added per call, so the list stays a whole number of triangles, as
        // drawing and picking expect.
        for (const GARAGE_VERTEX* v : {&a, &b, &c}) {
            const pm::Vec3 p = m_Anchor + m_Facing.Apply({v->x, v->y, v->z});
            m_Panel.m_Vertices.push_back({p.x, p.y, p.z, v->u, v->v});
        }
    }
    // Top left, top right, bottom right, bottom left: clockwise seen from the front.
    void Quad(const GARAGE_VERTEX& tl, const GARAGE_VERTEX& tr, const GARAGE_VERTEX& br, const GARAGE_VERTEX& bl) {
        // Both halves share the diagonal from top left to bottom right and keep the clockwise
        // order; a reversed half of a one-sided panel would be culled.
        Triangle(tl, tr, br);
        Triangle(tl, br, bl);
    }

private:
    GARAGE_PANEL& m_Panel;
    pm::Vec3 m_Anchor;
    FACING m_Facing;
};

// An upright text rectangle in the x-y plane of the facing, texture v from
// bottom at the foot to 0 at the top.
void BuildTextQuad(PANEL_BUILDER& b, float x0, float x1, float height, float bottom) {
    b.Quad({x0, height, 0, 0, 0}, {x1, height, 0, 1, 0}, {x1, 0, 0, 1, bottom}, {x0, 0, 0, 0, bottom});
}

// An action label: its rectangle and a point joining an edge (at x edge,
// lengthened by 0.1 above and below) to (tip, height / 2).
void BuildActionLabel(PANEL_BUILDER& b, float x0, float x1, float height, float bottom, float edge, float tip) {
    // Two triangles for the board and three for the point make the 5 the constructor sets for
    // these labels.
    BuildTextQuad(b, x0, x1, height, bottom);
    const float ys[4] = {-0.1f, 0.0f, height, height + 0.1f};
    // The three triangles fan out from the tip over the stretches -0.1 to 0, 0 to height and
    // height to height + 0.1. Their texture coordinates are all (0, 0), the corner outside the
    // text margin, so the point has the plain background colour.
    for (int i = 0; i < 3; ++i)
        b.Triangle({edge, ys[i], 0, 0, 0}, {edge, ys[i + 1], 0, 0, 0}, {tip, height / 2, 0, 0, 0});
}

// The next truck label standing upright beside the truck, facing the garage
// camera: a 1 m by 0.8 m board (x -1..0, y 0..0.8) with an arrowhead out to
// -x; the previous one mirrored to +x (its text still left to right). Lying
// on the ground its title could not be read from the camera.
void BuildTruckLabel(PANEL_BUILDER& b, bool mirrored) {
    const float s = mirrored ? -1.0f : 1.0f;
    // Mirroring x reverses the winding, so the mirrored branches list their corners in another
    // order. These labels are not made two-sided by the constructor, and with the wrong winding
    // they would not be visible to the camera.
    auto v = [&](float x, float y, float u, float vv) { return GARAGE_VERTEX{s * x, y, 0, u, vv}; };
    if (mirrored)
        b.Quad(v(0, 0.8f, 0, 0), v(-1, 0.8f, 1, 0), v(-1, 0, 1, 0.4f), v(0, 0, 0, 0.4f));
    else
        b.Quad(v(-1, 0.8f, 0, 0), v(0, 0.8f, 1, 0), v(0, 0, 1, 0.4f), v(-1, 0, 0, 0.4f));
    // The arrowhead reaches 0.2 beyond the board above and below and ends at height 0.4, the
    // board's middle. Its three triangles and the board's two make the 5 this panel is set to.
    const float ys[4] = {1.0f, 0.8f, 0.0f, -0.2f};
    for (int i = 0; i < 3; ++i) {
        if (mirrored)
            b.Triangle(v(-1, ys[i + 1], 0, 0), v(-1, ys[i], 0, 0), v(-1.6f, 0.4f, 0, 0));
        else
            b.Triangle(v(-1, ys[i], 0, 0), v(-1, ys[i + 1], 0, 0), v(-1.6f, 0.4f, 0, 0));
    }
}

// A closed pyramid pointing toward +x, every face wound to face outward.
void BuildExitArrow(PANEL_BUILDER& b) {
    const pm::Vec3 apex{0, 0, 0}, base[4] = {{-0.5f, 0.4f, 0}, {-0.5f, 0, -0.4f}, {-0.5f, -0.4f, 0}, {-0.5f, 0, 0.4f}};
    // A point inside the pyramid, between the apex at x 0 and the base at x -0.5, against which
    // each face decides where outward is.
    const pm::Vec3 centre{-0.4f, 0, 0};
    auto face = [&](pm::Vec3 p, pm::Vec3 q, pm::Vec3 r) {
        const pm::Vec3 normal = pm::Vec3Cross(q - p, r - p);
        // A normal leaning toward the inner point means the corners run the wrong way round, and
        // swapping two of them reverses it. The corners can therefore be named in either order
        // below.
        if (pm::Vec3Dot(normal, (p + q + r) * (1.0f / 3.0f) - centre) < 0) std::swap(q, r);
        b.Triangle({p.x, p.y, p.z, 0, 0}, {q.x, q.y, q.z, 0, 0}, {r.x, r.y, r.z, 0, 0});
    };
    // Two triangles close the square base and four join it to the apex, the 6 the constructor sets
    // for the exit panel.
    face(base[0], base[1], base[2]);
    face(base[0], base[2], base[3]);
    for (int i = 0; i < 4; ++i) face(apex, base[i], base[(i + 1) % 4]);
}

}  // namespace

// --- GARAGE_PANEL ----------------------------------------------------------------------------
bool GARAGE_PANEL::Intersect(const pm::Vec3& origin, const pm::Vec3& direction, float* distance, int* triangle,
                             float* b1, float* b2) const {
    // Solves for the crossing of the ray with each triangle and keeps the nearest. Triangles are
    // hit from both sides, and a panel without vertices is never hit. The distance counts in
    // lengths of direction, so distances compare only between rays of equal direction length.
    bool hit = false;
    float best = FLT_MAX;
    for (size_t t = 0; t + 2 < m_Vertices.size() && t / 3 < m_TriangleCount; t += 3) {
        const pm::Vec3 p0{m_Vertices[t].x, m_Vertices[t].y, m_Vertices[t].z};
        const pm::Vec3 p1{m_Vertices[t + 1].x, m_Vertices[t + 1].y, m_Vertices[t + 1].z};
        const pm::Vec3 p2{m_Vertices[t + 2].x, m_Vertices[t + 2].y, m_Vertices[t + 2].z};
        const pm::Vec3 e1 = p1 - p0, e2 = p2 - p0;
        const pm::Vec3 h = pm::Vec3Cross(direction, e2);
        const float det = pm::Vec3Dot(e1, h);
        // The ray runs along the triangle's plane, or the triangle has no area; dividing by det
        // would give a useless result.
        if (std::fabs(det) < 1e-9f) continue;
        const float inv = 1.0f / det;
        const pm::Vec3 s = origin - p0;
        // u and v are the weights of the second and third corner; the first has 1 - u - v. The
        // crossing lies inside when none of the three is negative.
        const float u = pm::Vec3Dot(s, h) * inv;
        if (u < 0 || u > 1) continue;
        const pm::Vec3 q = pm::Vec3Cross(s, e1);
        const float v = pm::Vec3Dot(direction, q) * inv;
        if (v < 0 || u + v > 1) continue;
        const float d = pm::Vec3Dot(e2, q) * inv;
        // Crossings behind the origin are dropped, and of two equally near ones the earlier
        // triangle stays.
        if (d < 0 || d >= best) continue;
        best = d;
        hit = true;
        // The outputs are overwritten by each nearer hit, so at the end they belong to the nearest
        // one; on a miss they keep what the caller put there.
        if (triangle) *triangle = int(t / 3);
        if (b1) *b1 = u;
        if (b2) *b2 = v;
    }
    if (hit && distance) *distance = best;
    return hit;
}

// --- DIALOG_ADDON_LIST -----------------------------------------------------------------------
DIALOG_ADDON_LIST::DIALOG_ADDON_LIST(TRUCK_GARAGE* garage) : m_Garage(garage) {
    UI_DIALOG* d = GetDialog();
    d->SetLocation(0, 0);
    d->SetSize(kWidth, kHeight);
    d->AddListBox(kListId, 4, 4, kWidth - 8, kHeight - 8);
    if (UI_LIST_BOX* list = GetList()) {
        for (uint32_t element : {0u, 1u})
            if (UI_DRAW_ELEMENT* e = list->GetElement(element)) e->iFont = kRowFont;
        list->SetSize(kWidth - 8, kHeight - 8);
    }
    // The dialog is shown on a board in the world, so a point of the screen has to go through a
    // ray and the board's texture before the list can tell which row it means.
    d->SetPointTransformCallback(&GaragePointToDialog, garage);
    // The garage draws it into its panel.
    m_Hidden = true;
}

// Also gives a highlighted addon of the truck its shared materials back, as that addon outlives
// the dialog.
DIALOG_ADDON_LIST::~DIALOG_ADDON_LIST() { ClearPreview(); }

bool DIALOG_ADDON_LIST::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    // Selecting a row only shows its texts and preview; a double click on the list changes the
    // truck.
    if (event == EVENT_LISTBOX_SELECTION) OnSelect();
    else if (event == EVENT_LISTBOX_ITEM_DBLCLK && controlId == kListId) ToggleSelected();
    return true;
}

UI_LIST_BOX* DIALOG_ADDON_LIST::GetList() const { return GetDialog()->GetListBox(kListId); }

int DIALOG_ADDON_LIST::GetSelectedClass() const {
    UI_LIST_BOX* list = GetList();
    UiListRow* row = list ? list->GetSelectedItem() : nullptr;
    // The row's data is the index into the addon classes, not the row number, as Refill leaves
    // classes out: if class 1 of 0, 1 and 2 does not fit, row 1 holds 2. Class 0 is stored as a
    // null pointer, so only a missing row means no selection.
    return row ? int(reinterpret_cast<intptr_t>(row->pData)) : -1;
}

// The preview is owned here, while the highlighted addon belongs to the truck. Call this while
// that addon still exists, because its materials are put back through the pointer.
void DIALOG_ADDON_LIST::ClearPreview() {
    delete m_Preview;
    m_Preview = nullptr;
    if (m_Highlighted) m_Highlighted->SetUniqueMaterials(false);
    m_Highlighted = nullptr;
}

void DIALOG_ADDON_LIST::Refill() {
    UI_LIST_BOX* list = GetList();
    list->RemoveAllItems();
    // The labels described the row that was selected; emptied, they offer no action until OnSelect
    // fills them again.
    m_Garage->Panel(GARAGE_PANEL_DESCRIPTION).m_Text.clear();
    m_Garage->Panel(GARAGE_PANEL_INSTALL).m_Text.clear();
    m_Garage->Panel(GARAGE_PANEL_UNINSTALL).m_Text.clear();
    TRUCK* truck = m_Garage->GetTruck();
    if (!truck) return;
    const auto& classes = TRUCK_CATALOGUE::GetAddonClasses();
    for (size_t i = 0; i < classes.size(); ++i) {
        const pugi::xml_node data = classes[i].m_GameData;
        const std::string title = TRUCK_CATALOGUE::GetTitleAndDescription(data, nullptr);
        // Skips addons without a title and those with no matching socket on this truck. Neither
        // test depends on what is installed, so the rows stay the same when an addon is added or
        // removed.
        if (title.empty() || !TRUCK_CATALOGUE::FindTruckSocket(truck, data, nullptr)) continue;
        const std::string name = TRUCK_CATALOGUE::GetClassName(classes[i].m_Path);
        list->AddItem(Wide(title).c_str(), reinterpret_cast<void*>(intptr_t(i)));
        std::string second;
        // Installed takes precedence; otherwise a single missing requirement or conflict marks the
        // row as unavailable. Such a row can still be selected, to read the reasons.
        if (TRUCK_CATALOGUE::FindInstalledAddon(truck, name.c_str(), nullptr))
            second = LocalText("ui_garage_installed", "...installed");
        else if (!TRUCK_CATALOGUE::GetMissingRequirements(truck, data).empty() ||
                 !TRUCK_CATALOGUE::GetConflicts(truck, name.c_str(), data).empty())
            second = LocalText("ui_garage_unavailable", "...unavailable");
        // The row just added is the last one, hence the size less one.
        if (!second.empty()) list->SetItemSecondText(list->GetSize() - 1, Wide(second).c_str());
    }
}

void DIALOG_ADDON_LIST::OnSelect() {
    std::string& description = m_Garage->Panel(GARAGE_PANEL_DESCRIPTION).m_Text;
    std::string& install = m_Garage->Panel(GARAGE_PANEL_INSTALL).m_Text;
    std::string& uninstall = m_Garage->Panel(GARAGE_PANEL_UNINSTALL).m_Text;
    // Cleared before the early return below, so that without a truck or a selection no old label
    // remains to be clicked.
    description.clear();
    install.clear();
    uninstall.clear();
    ClearPreview();
    TRUCK* truck = m_Garage->GetTruck();
    const int index = GetSelectedClass();
    if (!truck || index < 0) return;
    const GARAGE_ADDON_CLASS& addon = TRUCK_CATALOGUE::GetAddonClasses()[size_t(index)];
    const std::string name = ClassNameAt(index);
    std::string text;
    // The title and description are joined without a separator; line breaks at the start of the
    // description set them apart. The call fills text before the joining reads it, because text is
    // passed on by reference.
    description = TRUCK_CATALOGUE::GetTitleAndDescription(addon.m_GameData, &text) + text;

    size_t installed = 0;
    // An addon on the truck gets the Uninstall label and is tinted where it sits, so no preview
    // model is needed.
    if (TRUCK_CATALOGUE::FindInstalledAddon(truck, name.c_str(), &installed)) {
        uninstall = TRUCK_GARAGE::UninstallLabel();
        m_Garage->Panel(GARAGE_PANEL_UNINSTALL).m_TextColour = 0xFFFFFFFF;
        m_Highlighted = truck->m_Addons[installed];
        TintModel(m_Highlighted, {TintColour(120, 160, 255), false});
        return;
    }
    // For an addon not on the truck the two labels serve as reasons: the install panel lists what
    // is missing and the uninstall panel what conflicts. Only when both lists are empty does the
    // Install button appear.
    install = TRUCK_CATALOGUE::GetMissingRequirements(truck, addon.m_GameData);
    uninstall = TRUCK_CATALOGUE::GetConflicts(truck, name.c_str(), addon.m_GameData);
    if (install.empty() && uninstall.empty()) install = TRUCK_GARAGE::InstallLabel();
    m_Garage->Panel(GARAGE_PANEL_INSTALL).m_TextColour =
        install == TRUCK_GARAGE::InstallLabel() ? 0xFFFFFFFF : kBlockedLabelColour;
    // On this path any text on the uninstall panel is a conflict, never the button.
    m_Garage->Panel(GARAGE_PANEL_UNINSTALL).m_TextColour = kBlockedLabelColour;

    const char* mesh = XmlReadString(addon.m_Root, "PhysicsModel/Model/Mesh", nullptr, true);
    RESOURCES* resources = RESOURCES::GetInstance();
    XMESH* loaded = mesh && resources ? resources->GetMesh((std::string("trucks/") + mesh).c_str(), nullptr, false)
                                      : nullptr;
    TRUCK_ADDON_MODEL* chassis = truck->GetChassis();
    // The texts are set by now, so an addon without a mesh still shows its description and labels
    // and only lacks the preview.
    if (!loaded || !chassis) return;
    m_Preview = new MODEL("AddonPreview", loaded);
    const bool allowed = install == TRUCK_GARAGE::InstallLabel();
    // Blue when the addon can be installed, reddish when something stands against it.
    TintModel(m_Preview, {allowed ? TintColour(120, 160, 255) : TintColour(255, 140, 120), true});
    GARAGE_SOCKET socket;
    // The result is not tested because Refill lists only addons that have a socket on this truck.
    TRUCK_CATALOGUE::FindTruckSocket(truck, addon.m_GameData, &socket);
    MODEL_FRAME* frame = socket.m_ParentFrame.empty() ? nullptr : chassis->FindFrame(socket.m_ParentFrame.c_str());
    // Without a named frame, or when the chassis has no frame of that name, the preview hangs on
    // the root.
    if (!frame) frame = chassis->GetRootFrame();
    // Brought up to date first, since the matrix relative to the frame is worked out from the
    // chassis' frames.
    chassis->UpdateTransforms();
    pm::Matrix local;
    // The socket's offset is given in the truck's model space, while attaching needs it relative
    // to the parent frame.
    chassis->ComputeParentRelativeMatrix(
        &local, pm::MatrixTranslation(socket.m_Offset.x, socket.m_Offset.y, socket.m_Offset.z), frame);
    m_Preview->AttachToFrame(local, frame);
}

void DIALOG_ADDON_LIST::ToggleSelected() {
    TRUCK* truck = m_Garage->GetTruck();
    const int index = GetSelectedClass();
    if (!truck || index < 0) return;
    UI_LIST_BOX* list = GetList();
    // Remembered because Refill empties the list and the selection goes with it.
    const int row = list->GetSelectedIndex();
    const GARAGE_ADDON_CLASS& addon = TRUCK_CATALOGUE::GetAddonClasses()[size_t(index)];
    const std::string name = ClassNameAt(index);
    size_t installed = 0;
    if (TRUCK_CATALOGUE::FindInstalledAddon(truck, name.c_str(), &installed)) {
        // A double click arrives here without any test, so the label's text decides whether the
        // action is allowed.
        if (m_Garage->Panel(GARAGE_PANEL_UNINSTALL).m_Text != TRUCK_GARAGE::UninstallLabel()) return;
        // Before the removal, because the highlighted model is the very addon about to go.
        ClearPreview();
        TRUCK_CATALOGUE::UninstallAddon(truck, installed);
    } else {
        // A list of missing addons in this panel, or an empty one beside a conflict, differs from
        // the Install text and stops the install.
        if (m_Garage->Panel(GARAGE_PANEL_INSTALL).m_Text != TRUCK_GARAGE::InstallLabel()) return;
        GARAGE_SOCKET socket;
        // Gives the socket type the addon asks for; InstallAddon then looks for the truck's own
        // socket of that type, with its offset and frame.
        TRUCK_CATALOGUE::ReadAddonSocket(addon.m_GameData, socket);
        ClearPreview();
        TRUCK_CATALOGUE::InstallAddon(truck, socket.m_Type, name.c_str());
    }
    if (m_Garage->GetLinks().m_Shake) m_Garage->GetLinks().m_Shake();
    // The whole list is filled again because one change can alter other rows: removing an addon
    // may take those that depend on it, and installing one may block or unlock others.
    Refill();
    list->SelectItem(row);
    list->ScrollToSelection();
    // Refill emptied the labels, so they are worked out again for the addon's new state, which
    // turns Install into Uninstall or back.
    OnSelect();
}

// --- TRUCK_GARAGE ----------------------------------------------------------------------------
std::string TRUCK_GARAGE::InstallLabel() { return LocalText("ui_garage_install", kInstall); }
std::string TRUCK_GARAGE::UninstallLabel() { return LocalText("ui_garage_uninstall", kUninstall); }

TRUCK_GARAGE::TRUCK_GARAGE(GARAGE_LINKS links) : m_Links(std::move(links)) {
    // Has to follow the order of the panel indices and match the builders: 2 for a text board, 5
    // for a board with a point, 6 for the exit arrow. Intersect looks at no more triangles than
    // this.
    const size_t triangles[GARAGE_PANEL_COUNT] = {2, 2, 5, 5, 6, 5, 5};
    for (int i = 0; i < GARAGE_PANEL_COUNT; ++i) m_Panels[i].m_TriangleCount = triangles[i];
    m_AddonList = new DIALOG_ADDON_LIST(this);
    CreateTexture();
    GARAGE_PANEL& description = m_Panels[GARAGE_PANEL_DESCRIPTION];
    description.m_Font = GuiFont(kTextFont);
    description.m_TextRect = kLabelTextRect;
    description.m_Background = kDescriptionBackground;
    for (int i : {GARAGE_PANEL_NEXT_TRUCK, GARAGE_PANEL_PREVIOUS_TRUCK}) {
        m_Panels[i].m_Font = GuiFont(kTitleFont);
        m_Panels[i].m_TextFormat |= DT_CENTER | DT_VCENTER;
        m_Panels[i].m_TextColour = kTruckLabelColour;
        m_Panels[i].m_Background = kDescriptionBackground;
        m_Panels[i].m_TextRect = kTruckTextRect;
    }
    m_Panels[GARAGE_PANEL_EXIT].m_Font = GuiFont(kTextFont);
    for (int i : {GARAGE_PANEL_INSTALL, GARAGE_PANEL_UNINSTALL}) {
        m_Panels[i].m_Font = GuiFont(kTruckFont);
        // The Uninstall point lies on the left and BuildActionLabel lists its corners in the same
        // order as for the right, which turns its winding round; with one side culled it would be
        // missing.
        m_Panels[i].m_TwoSided = true;
        m_Panels[i].m_TextRect = kLabelTextRect;
        m_Panels[i].m_Background = kDescriptionBackground;
    }
    // The door stays open as long as the garage exists; the destructor shuts it, and
    // SwitchTruckClass opens it on a new truck.
    if (TRUCK* truck = GetTruck()) truck->SetLeftDoorOpened(true);
    UpdateTruckLabels();
    m_AddonList->Refill();
}

TRUCK_GARAGE::~TRUCK_GARAGE() {
    if (TRUCK* truck = GetTruck()) truck->SetLeftDoorOpened(false);
    // Deleted while the truck can still be reached, since this resets the highlighted addon's
    // materials.
    delete m_AddonList;
    SafeRelease(m_Texture);
}

void TRUCK_GARAGE::CreateTexture() {
    // Releasing first lets the same function serve the constructor and a device reset. If creation
    // fails there is no texture, and Render draws nothing.
    SafeRelease(m_Texture);
    // The GUI's device: the dialog drawn into the texture is the GUI's.
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    pg::Device* device = gui && gui->GetResources() ? gui->GetResources()->GetDevice() : nullptr;
    if (!device) return;
    if (pg::Failed(device->CreateTexture(kTextureWidth, kTextureHeight, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                         pg::POOL_DEFAULT, &m_Texture)))
        Log("Garage| Cant create the panel texture");
}

int32_t TRUCK_GARAGE::OnResetDevice(DEVICE*, const papp::BackBufferDesc&) {
    CreateTexture();
    return m_Texture ? 0 : -1;
}

// A render target in the default pool has to be released before the device can be reset;
// OnResetDevice makes a new one.
void TRUCK_GARAGE::OnLostDevice() { SafeRelease(m_Texture); }

// For whoever is about to remove the truck: it has to be called while that truck still exists.
void TRUCK_GARAGE::ForgetTruck() { m_AddonList->ClearPreview(); }

// The chassis bears the name of the truck's class. The answer is -1 without a truck or chassis,
// and also for a class the catalogue does not list.
int TRUCK_GARAGE::FindTruckClass() const {
    TRUCK* truck = GetTruck();
    TRUCK_ADDON_MODEL* chassis = truck ? truck->GetChassis() : nullptr;
    if (!chassis) return -1;
    const auto& classes = TRUCK_CATALOGUE::GetTruckClasses();
    for (size_t i = 0; i < classes.size(); ++i)
        if (TRUCK_CATALOGUE::GetClassName(classes[i].m_Path) == chassis->m_AddonName) return int(i);
    return -1;
}

void TRUCK_GARAGE::UpdateTruckLabels() {
    std::string& next = m_Panels[GARAGE_PANEL_NEXT_TRUCK].m_Text;
    std::string& previous = m_Panels[GARAGE_PANEL_PREVIOUS_TRUCK].m_Text;
    next.clear();
    previous.clear();
    const auto& classes = TRUCK_CATALOGUE::GetTruckClasses();
    const int n = int(classes.size());
    // With fewer than two classes there is nothing to switch to, so the arrows stay without text.
    if (!GetTruck() || n < 2) return;
    const int index = FindTruckClass();
    auto title = [&](int i) {
        // Wraps round at both ends: of 5 classes, index 4 has 0 as its next, and index 0 has 4 as
        // its previous. The titles are thus those of the classes SwitchTruckClass would go to.
        return WCharToString(TRUCK_CATALOGUE::GetTruckTitle(classes[size_t(((i % n) + n) % n)]).c_str());
    };
    next = title(index + 1);
    previous = title(index + n - 1);
}

void TRUCK_GARAGE::SwitchTruckClass(int step) {
    const auto& classes = TRUCK_CATALOGUE::GetTruckClasses();
    const int n = int(classes.size());
    if (n < 1) return;
    const int index = FindTruckClass();
    // The remainder of a negative number is negative in C++, so n is added: with 5 classes, index
    // 0 and step -1 give -1, then 4.
    const int target = (((index + step) % n) + n) % n;
    if (target == index || !m_Links.m_RecreateTruck) return;
    // The preview and highlight hang on the old truck, which the next call replaces.
    m_AddonList->ClearPreview();
    m_Links.m_RecreateTruck(TRUCK_CATALOGUE::GetClassName(classes[size_t(target)].m_Path));
    // Asked for again, as the link may now give a different truck.
    if (TRUCK* truck = GetTruck()) truck->SetLeftDoorOpened(true);
    m_AddonList->Refill();
    UpdateTruckLabels();
}

int TRUCK_GARAGE::PickPanel(const pm::Vec3& origin, const pm::Vec3& direction) const {
    int nearest = -1;
    float best = FLT_MAX;
    for (int i = 0; i < GARAGE_PANEL_COUNT; ++i) {
        float d = 0;
        // The strict comparison leaves the panel with the lower index in front when two are
        // equally far.
        if (m_Panels[i].IsShown() && m_Panels[i].Intersect(origin, direction, &d) && d < best) {
            best = d;
            nearest = i;
        }
    }
    return nearest;
}

// True means the mouse is over a panel, whether or not a click did anything, so the caller can
// keep the event from what lies behind.
bool TRUCK_GARAGE::ProcessMouse(const pm::Vec3& origin, const pm::Vec3& direction, bool leftClick) {
    // Cleared on each call, so at most one panel is hovered, and none while the camera holds the
    // mouse.
    for (GARAGE_PANEL& p : m_Panels) p.m_Hovered = false;
    if (m_CameraHoldsMouse) return false;
    const int hit = PickPanel(origin, direction);
    if (hit < 0) return false;
    m_Panels[hit].m_Hovered = true;
    if (!leftClick) return true;
    switch (hit) {
    // Only noted here; the garage does not close itself from inside its own mouse handling.
    case GARAGE_PANEL_EXIT: m_LeaveRequest = true; break;
    case GARAGE_PANEL_INSTALL:
        // A refusal text in the same panel is not a button, and clicking it does nothing.
        if (m_Panels[hit].m_Text == InstallLabel()) m_AddonList->ToggleSelected();
        break;
    case GARAGE_PANEL_UNINSTALL:
        if (m_Panels[hit].m_Text == UninstallLabel()) m_AddonList->ToggleSelected();
        break;
    case GARAGE_PANEL_NEXT_TRUCK: SwitchTruckClass(1); break;
    case GARAGE_PANEL_PREVIOUS_TRUCK: SwitchTruckClass(-1); break;
    // The list and the description need nothing here: the list's dialog gets its clicks through
    // GaragePointToDialog.
    default: break;
    }
    return true;
}

POINT TRUCK_GARAGE::ListPointOfRay(const pm::Vec3& origin, const pm::Vec3& direction) const {
    const GARAGE_PANEL& list = m_Panels[GARAGE_PANEL_LIST];
    // The first triangle the ray crosses, in the panel's order.
    for (size_t t = 0; t + 2 < list.m_Vertices.size(); t += 3) {
        // Each triangle is tried alone, so that the weights returned surely belong to the three
        // corners used below.
        GARAGE_PANEL one;
        one.m_Vertices.assign(list.m_Vertices.begin() + long(t), list.m_Vertices.begin() + long(t) + 3);
        one.m_TriangleCount = 1;
        float b1 = 0, b2 = 0;
        if (!one.Intersect(origin, direction, nullptr, nullptr, &b1, &b2)) continue;
        const GARAGE_VERTEX &a = one.m_Vertices[0], &b = one.m_Vertices[1], &c = one.m_Vertices[2];
        // The texture coordinate at the crossing: the first corner's, plus the weighted steps to
        // the other two. Where u goes from 0 to 1 along the top edge, a crossing a quarter of the
        // way along gives 0.25.
        const float u = a.u + b1 * (b.u - a.u) + b2 * (c.u - a.u);
        const float v = a.v + b1 * (b.v - a.v) + b2 * (c.v - a.v);
        // Texture pixels are the dialog's own coordinates, since the dialog sits at (0, 0) and is
        // drawn into the texture at its own size.
        return {int(u * float(kTextureWidth)), int(v * float(kTextureHeight))};
    }
    // A point outside the dialog, so that a ray past the board touches no row.
    return {-1, -1};
}

void GaragePointToDialog(POINT* point, void* context) {
    const auto* garage = static_cast<const TRUCK_GARAGE*>(context);
    if (!garage || !garage->GetLinks().m_PointRay) {
        *point = {-1, -1};
        return;
    }
    pm::Vec3 origin, direction;
    garage->GetLinks().m_PointRay(*point, &origin, &direction);
    *point = garage->ListPointOfRay(origin, direction);
}

int TRUCK_GARAGE::TextHeight(const GARAGE_PANEL& panel) const {
    if (!panel.m_Font || panel.m_Text.empty()) return 0;
    // Uses the same rectangle and format as the drawing, so wrapped lines count as they will
    // appear.
    const std::vector<pg::TextLine> lines =
        pg::LayoutText(*panel.m_Font, Wide(panel.m_Text), panel.m_TextRect, panel.m_TextFormat);
    return int(lines.size()) * panel.m_Font->LineHeight();
}

pm::Vec3 TRUCK_GARAGE::FrameToWorld(const pm::Vec3& p) const {
    TRUCK* truck = GetTruck();
    if (!truck) return p;
    pm::Matrix world;
    truck->GetWorldMatrix(&world, true);
    // The first row of the world matrix is the truck's own x axis, which points to its side.
    const pm::Vec3 side{world._11, world._12, world._13};
    pm::Vec3 n{side.x, 0, side.z};
    // The side direction laid flat becomes the frame's z axis, so the panels stay upright when the
    // truck leans. With the truck rolled until its side points straight up or down nothing is left
    // to normalise, and world z is used.
    n = pm::Vec3Dot(n, n) > 1e-12f ? pm::Vec3Normalize(n) : pm::Vec3(0, 0, 1);
    const pm::Vec3 centre = truck->m_Template ? truck->m_Template->m_CameraCenter : pm::Vec3(0, 0, 0);
    // Starts 2 side lengths out from the truck's position, so the panels stand beside it.
    const pm::Vec3 origin = pm::Vec3(world._41, world._42, world._43) + side * 2.0f + centre;
    return origin + Facing(n).Apply(p);
}

void TRUCK_GARAGE::Layout(const pm::Vec3& eye, const pm::Vec3& viewDirection) {
    for (GARAGE_PANEL& p : m_Panels) p.m_Depth = -FLT_MAX;
    if (!GetTruck()) return;
    const pm::Vec3 origin = FrameToWorld({0, 0, 0});
    const FACING frame = Facing(pm::Vec3Normalize(FrameToWorld({0, 0, 1}) - origin));
    const pm::Vec3 eyeOffset = eye - origin;
    // The eye expressed in the garage frame, where the anchors below are given; y needs no turning
    // because the frame only turns about the vertical.
    const pm::Vec3 localEye{pm::Vec3Dot(eyeOffset, frame.x), eyeOffset.y, pm::Vec3Dot(eyeOffset, frame.z)};
    auto toWorld = [&](const pm::Vec3& p) { return FrameToWorld(p); };
    auto towards = [&](const pm::Vec3& anchor) {
        // Points from the eye to the anchor, so a board's z runs away from the viewer and its
        // front faces him. An eye straight above or below the anchor has no such direction and
        // gets z.
        pm::Vec3 d{anchor.x - localEye.x, 0, anchor.z - localEye.z};
        return pm::Vec3Dot(d, d) > 1e-12f ? pm::Vec3Normalize(d) : pm::Vec3(0, 0, 1);
    };
    const FACING flat = Facing({0, 0, 1});
    auto place = [&](int index, const pm::Vec3& anchor) {
        // Measured from the world's origin and not from the eye; that shifts all the depths by the
        // same amount and leaves their order as it is.
        m_Panels[index].m_Depth = pm::Vec3Dot(viewDirection, toWorld(anchor));
    };

    // The list turns toward the camera but snaps along the frame's z axis when seen nearly along it.
    {
        const pm::Vec3 anchor{-3.2f, kListFoot, 0};
        const pm::Vec3 d = towards(anchor);
        // The share of the snap to +z: 0 up to d.z = 0.6, half at 0.7, full from 0.8. The lines
        // below do the same toward -z.
        const float t1 = std::clamp((d.z - 0.6f) / 0.2f, 0.0f, 1.0f);
        const pm::Vec3 w = d * (1 - t1) + pm::Vec3(0, 0, 1) * t1;
        const float t2 = std::clamp((-w.z - 0.6f) / 0.2f, 0.0f, 1.0f);
        // A blend of two directions is shorter than 1, so the board narrows a little while it
        // turns over. At d.z = 0.7 the length is about 0.92, and the 2.8 m board is some 2.6 m
        // wide.
        PANEL_BUILDER b(m_Panels[GARAGE_PANEL_LIST], anchor, Facing(w * (1 - t2) + pm::Vec3(0, 0, -1) * t2));
        // The dialog fills only the upper part of the texture, so v stops where the dialog ends.
        BuildTextQuad(b, -kListWidth / 2, kListWidth / 2, kListHeight,
                      float(DIALOG_ADDON_LIST::kHeight) / float(kTextureHeight));
        place(GARAGE_PANEL_LIST, anchor);
    }
    auto labelHeight = [&](int index, float width, float* bottom) {
        *bottom = std::min(float(TextHeight(m_Panels[index]) + 24) / float(kTextureHeight), 1.0f);
        // Height and texture share come from the same bottom, so a label with more lines grows
        // taller and its letters keep their size. The share is capped at the whole texture, and
        // text beyond that is not shown.
        return SquareTexelHeight(width, *bottom);
    };
    if (!m_Panels[GARAGE_PANEL_DESCRIPTION].m_Text.empty()) {
        float bottom = 0;
        const float h = labelHeight(GARAGE_PANEL_DESCRIPTION, kDescriptionWidth, &bottom);
        // The foot moves so that the top stays put: a height of 1 m puts it at 2.5 and the top at
        // 3.5.
        const pm::Vec3 anchor{kDescriptionLeft, kDescriptionTop - h, -1.0f};
        PANEL_BUILDER b(m_Panels[GARAGE_PANEL_DESCRIPTION], anchor, Facing(towards(anchor)));
        BuildTextQuad(b, 0, kDescriptionWidth, h, bottom);
        place(GARAGE_PANEL_DESCRIPTION, anchor);
    }
    // The action button keeps its box where Install turns into Uninstall and
    // back, only its point changing sides: the label shown alone stands at
    // kActionFoot; with both (what an install lacks above what it conflicts
    // with) neither is a button.
    const bool both = !m_Panels[GARAGE_PANEL_INSTALL].m_Text.empty() && !m_Panels[GARAGE_PANEL_UNINSTALL].m_Text.empty();
    float installY = kActionFoot;
    if (!m_Panels[GARAGE_PANEL_UNINSTALL].m_Text.empty()) {
        // With both labels shown the lower one starts at 3.0 instead of 3.2.
        const pm::Vec3 anchor{kActionLeft, both ? kActionFoot - 0.2f : kActionFoot, 0};
        float bottom = 0;
        const float h = labelHeight(GARAGE_PANEL_UNINSTALL, kActionWidth, &bottom);
        PANEL_BUILDER b(m_Panels[GARAGE_PANEL_UNINSTALL], anchor, flat);
        BuildActionLabel(b, 0.0f, kActionWidth, h, bottom, 0.0f, -0.1f);
        place(GARAGE_PANEL_UNINSTALL, anchor);
        // Matters only when both labels show: a conflict text 0.5 m high with its foot at 3.0 puts
        // the install label at 3.7, a gap of 0.2 above it.
        installY = anchor.y + h + 0.2f;
    }
    if (!m_Panels[GARAGE_PANEL_INSTALL].m_Text.empty()) {
        const pm::Vec3 anchor{kActionLeft, installY, 0};
        float bottom = 0;
        const float h = labelHeight(GARAGE_PANEL_INSTALL, kActionWidth, &bottom);
        PANEL_BUILDER b(m_Panels[GARAGE_PANEL_INSTALL], anchor, flat);
        BuildActionLabel(b, 0.0f, kActionWidth, h, bottom, kActionWidth, kActionWidth + 0.1f);
        place(GARAGE_PANEL_INSTALL, anchor);
    }
    if (!m_Panels[GARAGE_PANEL_NEXT_TRUCK].m_Text.empty()) {
        PANEL_BUILDER b(m_Panels[GARAGE_PANEL_NEXT_TRUCK], {-1.5f, 0.5f, -1.5f}, flat);
        BuildTruckLabel(b, false);
        place(GARAGE_PANEL_NEXT_TRUCK, {-1.5f, 0.5f, -1.5f});
    }
    if (!m_Panels[GARAGE_PANEL_PREVIOUS_TRUCK].m_Text.empty()) {
        PANEL_BUILDER b(m_Panels[GARAGE_PANEL_PREVIOUS_TRUCK], {1.5f, 0.5f, -1.5f}, flat);
        BuildTruckLabel(b, true);
        place(GARAGE_PANEL_PREVIOUS_TRUCK, {1.5f, 0.5f, -1.5f});
    }
    {
        PANEL_BUILDER b(m_Panels[GARAGE_PANEL_EXIT], {-1.0f, 2.0f, 0}, flat);
        BuildExitArrow(b);
        place(GARAGE_PANEL_EXIT, {-1.0f, 2.0f, 0});
    }
    // Everything into the world through the garage frame.
    for (GARAGE_PANEL& p : m_Panels) {
        // Only panels built above may be moved here; vertices left from an earlier frame are in
        // the world already, and moving them twice would throw them far off.
        if (!p.IsShown()) continue;
        for (GARAGE_VERTEX& v : p.m_Vertices) {
            const pm::Vec3 w = toWorld({v.x, v.y, v.z});
            v.x = w.x;
            v.y = w.y;
            v.z = w.z;
        }
    }
}

void TRUCK_GARAGE::Render(CAMERA* camera, float elapsed) {
    if (!camera || !m_Texture || !GetTruck()) return;
    RESOURCES* resources = RESOURCES::GetInstance();
    const uint32_t key = 0;
    EFFECT_VARIANT* fx = resources ? resources->GetEffect(nullptr, "Quagmor/Garage", &key) : nullptr;
    pg::Device* device = fx && fx->m_Effect ? fx->m_Effect->GetDevice() : nullptr;
    if (!device) return;
    // The third column of the view matrix is the direction the camera looks in, in world space.
    Layout(camera->GetEye(), {camera->m_View._13, camera->m_View._23, camera->m_View._33});
    std::vector<int> order;
    for (int i = 0; i < GARAGE_PANEL_COUNT; ++i)
        if (m_Panels[i].IsShown()) order.push_back(i);
    // Farther panels come first, as they are blended over each other and none of them writes
    // depth. The stable sort keeps equally deep panels in index order from frame to frame, so they
    // do not flicker.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return m_Panels[a].m_Depth > m_Panels[b].m_Depth; });
    const pm::Matrix viewProjection = pm::MatrixMultiply(camera->m_View, camera->m_Projection);
    SCOPED_RENDER_STATE zwrite(device, pg::RS_ZWRITEENABLE, 0);
    for (int i : order) {
        // The panels share one texture, so each has to be drawn before the next panel's face
        // replaces its own.
        DrawPanelTexture(i, elapsed);
        DrawPanel(m_Panels[i], viewProjection, m_Texture, m_InputActive);
    }
}

void TRUCK_GARAGE::DrawPanelTexture(int index, float elapsed) {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    pg::Canvas2D* canvas = gui && gui->GetResources() ? gui->GetResources()->GetCanvas() : nullptr;
    pg::Device* device = gui && gui->GetResources() ? gui->GetResources()->GetDevice() : nullptr;
    if (!device || !m_Texture) return;
    const GARAGE_PANEL& panel = m_Panels[index];
    // Sends the drawing into the texture until the function returns.
    MAP_TARGET_DRAW target(device, m_Texture);
    device->Clear(0, nullptr, pg::CLEAR_TARGET, panel.m_Background, 1.0f, 0);
    if (index == GARAGE_PANEL_LIST) {
        // The dialog is marked hidden, and this call is what puts its list on the board.
        m_AddonList->GetDialog()->OnRender(elapsed);
    } else if (canvas && panel.m_Font && !panel.m_Text.empty()) {
        SCOPED_RENDER_STATE blend(device, pg::RS_ALPHABLENDENABLE, 1);
        canvas->DrawText(*panel.m_Font, Wide(panel.m_Text), panel.m_TextRect, panel.m_TextColour, panel.m_TextFormat);
    }
    // Whatever the canvas still holds has to be drawn while the texture is the target, or it would
    // land elsewhere.
    if (canvas) canvas->Flush();
}

// Draws a face and a panel once with each combination of states the garage uses, ahead of need, so
// that the first real frame does not have to wait for them. It works on a texture of its own and
// leaves the panels alone.
void TRUCK_GARAGE::WarmUp(const pm::Matrix& viewProjection) {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    pg::Device* device = gui && gui->GetResources() ? gui->GetResources()->GetDevice() : nullptr;
    RESOURCES* resources = RESOURCES::GetInstance();
    const uint32_t key = 0;
    EFFECT_VARIANT* fx = resources && device ? resources->GetEffect(nullptr, "Quagmor/Garage", &key) : nullptr;
    if (!fx || !fx->m_Effect) return;
    pg::Texture* texture = nullptr;
    if (pg::Failed(device->CreateTexture(kTextureWidth, kTextureHeight, 1, pg::USAGE_RENDERTARGET, pg::FMT_A8R8G8B8,
                                         pg::POOL_DEFAULT, &texture)))
        return;
    {
        // A face as DrawPanelTexture draws one: cleared, text blended on;
        // the addon list's face has its dialog's sprites and rectangles too.
        pg::Canvas2D* canvas = gui->GetResources()->GetCanvas();
        // Ends with this block, so the texture is no longer the target when DrawPanel reads from
        // it.
        MAP_TARGET_DRAW target(device, texture);
        device->Clear(0, nullptr, pg::CLEAR_TARGET, kDescriptionBackground, 1.0f, 0);
        if (pfont::Font* font = GuiFont(kTextFont); font && canvas) {
            SCOPED_RENDER_STATE blend(device, pg::RS_ALPHABLENDENABLE, 1);
            canvas->DrawText(*font, L"Install", kLabelTextRect, kTruckLabelColour, GARAGE_PANEL::kDefaultFormat);
            canvas->Flush();
        }
        if (canvas) {
            if (pg::Texture* skin = gui->GetTexture())
                canvas->DrawSprite(skin, pg::Rect{0, 0, 16, 16}, 0, 0, 16, 16, 0x80FFFFFFu);
            canvas->FillRect(pg::Rect{0, 0, 16, 16}, 0x80FFFFFFu);
            canvas->Flush();
        }
    }
    GARAGE_PANEL stand;
    stand.m_Vertices = {{0, 0, 1, 0, 0}, {1, 0, 1, 1, 0}, {0, 1, 1, 0, 1}};
    stand.m_TriangleCount = 1;
    SCOPED_RENDER_STATE zwrite(device, pg::RS_ZWRITEENABLE, 0);
    // Runs through both flags: bit 0 of k is two-sided and bit 1 hovered, so k = 2 is a hovered
    // panel with one side. Input is passed as active to bring in the alpha pass as well.
    for (int k = 0; k < 4; ++k) {
        stand.m_TwoSided = (k & 1) != 0;
        stand.m_Hovered = (k & 2) != 0;
        DrawPanel(stand, viewProjection, texture, true);
    }
    texture->Release();
}

void TRUCK_GARAGE::DrawPanel(const GARAGE_PANEL& panel, const pm::Matrix& viewProjection, pg::Texture* texture,
                             bool inputActive) {
    RESOURCES* resources = RESOURCES::GetInstance();
    const uint32_t key = 0;
    // Not checked here: both callers make sure the effect exists before they draw.
    EFFECT_VARIANT* fx = resources->GetEffect(nullptr, "Quagmor/Garage", &key);
    pg::Effect* effect = fx->m_Effect;
    pg::Device* device = effect->GetDevice();
    // The vertices are in world space after Layout, so view and projection are the whole
    // transform.
    effect->SetMatrix(effect->GetParameterByName(nullptr, "g_mWorldViewProj"), viewProjection);
    effect->SetTexture(effect->GetParameterByName(nullptr, "g_txPanel"), texture);
    const pg::Handle tint = effect->GetParameterByName(nullptr, "g_vTint");
    auto draw = [&](const char* technique, uint32_t argb) {
        // Splits 0xAARRGGBB into red, green, blue and alpha from 0 to 1: 0x40E0E0E0 becomes 0.88
        // for each colour and 0.25 for alpha.
        const pm::Vec4 c{float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                         float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f};
        effect->SetVector(tint, c);
        if (pg::Failed(EFFECT_VARIANT::BeginPass(fx, technique, 0))) return;
        // Declares a position and one pair of texture coordinates, so GARAGE_VERTEX has to stay x,
        // y, z, u, v in that order, with nothing added.
        device->SetFVF(pg::FVF_XYZ | pg::FVF_TEX1);
        device->DrawPrimitiveUP(pg::PT_TRIANGLELIST, uint32_t(panel.m_Vertices.size() / 3), panel.m_Vertices.data(),
                                sizeof(GARAGE_VERTEX));
        EFFECT_VARIANT::EndPass(fx);
    };
    // One-sided panels vanish from behind, which is why the builders take care to wind their
    // triangles clockwise.
    SCOPED_RENDER_STATE cull(device, pg::RS_CULLMODE, panel.m_TwoSided ? pg::CULL_NONE : pg::CULL_CCW);
    {
        SCOPED_RENDER_STATE blend(device, pg::RS_ALPHABLENDENABLE, 1);
        SCOPED_RENDER_STATE source(device, pg::RS_SRCBLEND, pg::BLEND_SRCALPHA);
        SCOPED_RENDER_STATE dest(device, pg::RS_DESTBLEND, pg::BLEND_INVSRCALPHA);
        SCOPED_RENDER_STATE srgb(device, pg::RS_SRGBWRITEENABLE, 1);
        if (panel.m_Hovered) {
            // A hovered panel ignores depth and is drawn once, so it shows in full even where the
            // truck stands before it.
            SCOPED_RENDER_STATE z(device, pg::RS_ZENABLE, 0);
            draw("Panel", kHoveredTint);
        } else {
            {
                // First the whole panel faintly, at about a quarter alpha and without a depth
                // test, so that its hidden parts can still be made out.
                SCOPED_RENDER_STATE z(device, pg::RS_ZENABLE, 0);
                draw("Panel", kBehindTint);
            }
            // Then nearly opaque over it, only where nothing nearer covers the panel.
            SCOPED_RENDER_STATE z(device, pg::RS_ZENABLE, 1);
            draw("Panel", kFrontTint);
        }
    }
    // While the garage takes input its panels clear the frame's alpha.
    if (inputActive) {
        SCOPED_RENDER_STATE blend(device, pg::RS_ALPHABLENDENABLE, 1);
        // One and zero replace the target instead of mixing, and the write mask lets only alpha
        // through, so the tint's alpha of 0 is stored and the colours just drawn stay.
        SCOPED_RENDER_STATE source(device, pg::RS_SRCBLEND, pg::BLEND_ONE);
        SCOPED_RENDER_STATE dest(device, pg::RS_DESTBLEND, pg::BLEND_ZERO);
        SCOPED_RENDER_STATE mask(device, pg::RS_COLORWRITEENABLE, pg::COLORWRITE_ALPHA);
        SCOPED_RENDER_STATE z(device, pg::RS_ZENABLE, 0);
        draw("Constant", 0x00FFFFFF);
    }
}

}  // namespace gravik
