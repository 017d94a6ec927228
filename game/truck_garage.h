// The truck garage: while the drive logic is in its garage mode, seven flat
// panels float around the driven truck. The list of the addons that fit it
// (a GUI dialog drawn into the panel texture, clicked through the panel), the
// selected addon's description, "Install" and "Uninstall" labels (or what
// blocks the action), the previous and next drivable truck class, and an exit
// arrow. The selected addon is previewed on the truck, blue when it may be
// installed and red when it may not.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/object.h"
#include "gui/gui_system.h"
#include "platform/math/math.h"

namespace pfont {
class Font;
}

namespace gravik {

class CAMERA;
class MODEL;
class TRUCK;
class TRUCK_GARAGE;
class UI_LIST_BOX;

struct GARAGE_VERTEX {
    float x, y, z;
    float u, v;
};

struct GARAGE_PANEL {
    static constexpr uint32_t kDefaultFormat = 0x110;  // word break, no clip

    // The nearest hit of the ray on the panel: its distance, triangle and the
    // barycentric weights of its second and third vertex.
    bool Intersect(const pm::Vec3& origin, const pm::Vec3& direction, float* distance, int* triangle = nullptr,
                   float* b1 = nullptr, float* b2 = nullptr) const;
    bool IsShown() const { return m_Depth != -FLT_MAX; }

    float m_Depth = -FLT_MAX;  // the sort key; -FLT_MAX: hidden
    bool m_Hovered = false;
    std::vector<GARAGE_VERTEX> m_Vertices;  // three per triangle
    size_t m_TriangleCount = 0;
    bool m_TwoSided = false;
    pfont::Font* m_Font = nullptr;
    uint32_t m_TextFormat = kDefaultFormat;
    uint32_t m_TextColour = 0xFFFFFFFF;
    uint32_t m_Background = 0x00DCDCDC;
    RECT m_TextRect{};  // in texture pixels
    std::string m_Text;
};

enum GARAGE_PANEL_INDEX : int {
    GARAGE_PANEL_LIST = 0,
    GARAGE_PANEL_DESCRIPTION,
    GARAGE_PANEL_NEXT_TRUCK,
    GARAGE_PANEL_PREVIOUS_TRUCK,
    GARAGE_PANEL_EXIT,
    GARAGE_PANEL_INSTALL,
    GARAGE_PANEL_UNINSTALL,
    GARAGE_PANEL_COUNT
};

// The addons that fit the truck, drawn by the garage into its panel texture.
class DIALOG_ADDON_LIST : public GUI_DIALOG {
public:
    // The board shows eight rows; more scroll.
    static constexpr int kWidth = 256, kHeight = 168;
    static constexpr int kListId = 1;

    explicit DIALOG_ADDON_LIST(TRUCK_GARAGE* garage);
    ~DIALOG_ADDON_LIST() override;
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;

    // Every addon class with a title that fits the truck, in catalogue order.
    void Refill();
    // The description, the action labels and the preview of the selected addon.
    void OnSelect();
    // Installs or uninstalls the selected addon when its label allows it.
    void ToggleSelected();
    // Deletes the preview and gives the highlighted addon its shared materials back.
    void ClearPreview();

    UI_LIST_BOX* GetList() const;
    // The catalogue index of the selected item's class; -1 without a selection.
    int GetSelectedClass() const;
    MODEL* GetPreview() const { return m_Preview; }

private:
    TRUCK_GARAGE* m_Garage;
    MODEL* m_Preview = nullptr;      // "AddonPreview", owned
    MODEL* m_Highlighted = nullptr;  // an installed addon of the truck
};

// What the garage asks of its owner, the drive logic.
struct GARAGE_LINKS {
    std::function<TRUCK*()> m_ActiveTruck;
    // The driven truck made again as that truck class, where it stands, without addons.
    std::function<void(const std::string& truckClass)> m_RecreateTruck;
    // After an install or uninstall.
    std::function<void()> m_Shake;
    // The world ray through a point of the back buffer.
    std::function<void(const POINT& point, pm::Vec3* origin, pm::Vec3* direction)> m_PointRay;
};

class TRUCK_GARAGE : public VIDEOMEMORY_OBJECT, public SINGLETON_OBJECT<TRUCK_GARAGE> {
public:
    static constexpr uint32_t kTextureWidth = 256, kTextureHeight = 512;
    // GUI fonts (g_GuiFonts): the list's rows in 20 px bold, the description in 17 px semi-bold.
    static constexpr int kRowFont = 8, kDescriptionFont = 6;
    static constexpr const char* kInstall = "Install";
    static constexpr const char* kUninstall = "Uninstall";
    // A light red: it stands out from the dark boards as a deep red would not.
    static constexpr uint32_t kTruckLabelColour = 0xFFFF8C78;
    // What the action labels read when the action may be taken, in the player's language.
    static std::string InstallLabel();
    static std::string UninstallLabel();

    explicit TRUCK_GARAGE(GARAGE_LINKS links);
    ~TRUCK_GARAGE() override;

    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Once per frame: hovering and clicks of the world ray through the cursor;
    // true while it lies on a panel (the camera then leaves the mouse alone).
    bool ProcessMouse(const pm::Vec3& origin, const pm::Vec3& direction, bool leftClick);
    // At the end of the frame's scene drawing; elapsed seconds blend the list's colours.
    void Render(CAMERA* camera, float elapsed);
    // Rebuilds the panels around the truck for a camera at eye looking along viewDirection.
    void Layout(const pm::Vec3& eye, const pm::Vec3& viewDirection);
    // The titles of the previous and next drivable truck class.
    void UpdateTruckLabels();
    // The truck is about to go: no preview or highlight may stay on it.
    void ForgetTruck();
    // The dialog point of a world ray through the list panel: its texture
    // coordinates times the texture size; (-1, -1) off the panel.
    POINT ListPointOfRay(const pm::Vec3& origin, const pm::Vec3& direction) const;
    // A point of the garage's frame in the world: 2 m along the truck's x
    // axis from it, raised by its camera centre; z along that axis (level),
    // y up. The origin without a truck.
    pm::Vec3 FrameToWorld(const pm::Vec3& p) const;
    // The nearest shown panel the ray hits; -1 for none.
    int PickPanel(const pm::Vec3& origin, const pm::Vec3& direction) const;
    // The catalogue index of the driven truck's class; -1 when it is none of them.
    int FindTruckClass() const;

    TRUCK* GetTruck() const { return m_Links.m_ActiveTruck ? m_Links.m_ActiveTruck() : nullptr; }
    DIALOG_ADDON_LIST* GetAddonList() const { return m_AddonList; }
    GARAGE_PANEL& Panel(int index) { return m_Panels[size_t(index)]; }
    const GARAGE_PANEL& Panel(int index) const { return m_Panels[size_t(index)]; }
    pg::Texture* GetTexture() const { return m_Texture; }
    const GARAGE_LINKS& GetLinks() const { return m_Links; }
    // Draws the panel's face into the panel texture: the dialog for the list, else its text.
    void DrawPanelTexture(int index, float elapsed);
    // Pixels of text in the panel's rectangle, wrapped as it is drawn.
    int TextHeight(const GARAGE_PANEL& panel) const;

    bool m_LeaveRequest = false;
    bool m_InputActive = true;
    bool m_CameraHoldsMouse = false;

    // Behind the intro, before any garage: its effect and each way it draws
    // (a panel's face into a texture of the panels' kind, a panel hovered or
    // not, one- and two-sided, the frame's alpha cleared) once, on the
    // current target, so that F8 builds nothing.
    static void WarmUp(const pm::Matrix& viewProjection);

private:
    void CreateTexture();
    void SwitchTruckClass(int step);
    static void DrawPanel(const GARAGE_PANEL& panel, const pm::Matrix& viewProjection, pg::Texture* texture,
                          bool inputActive);

    pg::Texture* m_Texture = nullptr;
    DIALOG_ADDON_LIST* m_AddonList = nullptr;
    GARAGE_PANEL m_Panels[GARAGE_PANEL_COUNT];
    GARAGE_LINKS m_Links;
};

// The addon list's point transform: the screen point through the list panel.
void GaragePointToDialog(POINT* point, void* context);

}  // namespace gravik
