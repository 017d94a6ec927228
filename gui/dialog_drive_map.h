// The drive map: a square picture of the level drawn into a texture, turned
// so that the driving direction points up, with the driven truck's arrow and
// the compass letters at its edges. NAVIGATOR_MAP_DATA is the map's record
// (its texture, the marks, the view dialog); DIALOG_VIEW_DRIVE_MAP is the
// large map's buttons and drag area, drawn into the same texture;
// DRIVE_MAP_SCREEN shows the large map flat on the screen and turns the mouse
// on it into the map's pixels.
#pragma once

#include <cstdint>

#include "engine/object.h"
#include "gui/gui_system.h"
#include "platform/math/math.h"

namespace gravik {

class DIALOG_VIEW_DRIVE_MAP;
class RESOURCE_TEXTURE;
class TERRAIN;
class TEXTURE_ATLAS;

// How the map lies over the world: the world point (x, z) at the texture's
// middle, the world size across and up the texture, and the heading.
struct DRIVE_MAP_FRAME {
    pm::Vec2 m_Centre{0, 0};
    pm::Vec2 m_Size{0, 0};    ///< (m) across (x) and up (y) the texture
    float m_Heading = 0;      ///< (rad) the world direction that points up: (-sin, cos) on x, z
    float m_Width = 0, m_Height = 0;  // texture pixels

    pm::Vec2 ToPixel(const pm::Vec2& world) const;
    pm::Vec2 ToWorld(const pm::Vec2& pixel) const;
    // The unit world directions that point right and up on the map.
    pm::Vec2 Right() const;
    pm::Vec2 Up() const;
};

// The heading that puts a driving direction (x, z) up.
float DriveMapHeading(const pm::Vec2& direction);

struct NAVIGATOR_MAP_DATA {
    static constexpr const char* kMarksTexture = "gui/map_marks__da.tga";
    static constexpr const char* kMarksAtlas = "map_marks";
    // Only this marker name is drawn, always with the atlas entry "Truck".
    static constexpr const char* kActiveTruck = "active truck";
    // A truck farther than this share of the map size from its middle on
    // either world axis is not marked.
    static constexpr float kMarkerReach = 0.8f;

    void* m_Owner = nullptr;                         // never read here
    DIALOG_VIEW_DRIVE_MAP* m_ViewDialog = nullptr;   // owned
    RESOURCE_TEXTURE* m_MarksTexture = nullptr;      // one reference
    TEXTURE_ATLAS* m_MarksAtlas = nullptr;           // one reference
    RESOURCE_TEXTURE* m_MapTexture = nullptr;        // the render target, one reference
    uint32_t m_Width = 0, m_Height = 0;              // texture pixels
    float m_MapExtentX = 0, m_MapExtentY = 0;        ///< (m) the world the map covers at zoom 1
    float m_Time = 0;                                ///< (s) drawn so far

    // Fills the record; with the flag the large map's view dialog too.
    static void Init(void* owner, uint32_t width, uint32_t height, float extentX, float extentY, bool viewDialog,
                     NAVIGATOR_MAP_DATA* out);
    // Lets go of the map texture, the marks texture, the atlas and the view
    // dialog in that order; a second call does nothing. The record stays.
    static void Release(NAVIGATOR_MAP_DATA* record);
    // Draws the map around the driven truck's position (x, z), its driving
    // direction up, over the active level, marking the drive logic's truck.
    static void Render(NAVIGATOR_MAP_DATA* record, float elapsed, const pm::Vec2& position,
                       const pm::Vec2& direction);
    // The same over the given level (none: no ground), marking the truck at
    // the placement (none: no marker).
    static void Render(NAVIGATOR_MAP_DATA* record, float elapsed, const pm::Vec2& position,
                       const pm::Vec2& direction, TERRAIN* terrain, const pm::Matrix* truck);
    // The frame the map is drawn with: the size grows with the view dialog's
    // zoom and the middle moves by its drag offset, kept over the terrain
    // between min and max.
    static DRIVE_MAP_FRAME GetFrame(NAVIGATOR_MAP_DATA* record, const pm::Vec2& position, const pm::Vec2& direction,
                                    const pm::Vec2& terrainMin, const pm::Vec2& terrainMax);
    // Draws the truck's arrow at its place on the map, turned by its facing;
    // false when nothing was drawn (another name, out of reach, no "Truck" entry).
    static bool DrawMarker(NAVIGATOR_MAP_DATA* record, const pm::Matrix& placement, const char* name,
                           const DRIVE_MAP_FRAME& frame, float scale);
};

class DIALOG_VIEW_DRIVE_MAP : public GUI_DIALOG {
public:
    enum CONTROL {
        CONTROL_CENTER = 1, CONTROL_ZOOM_IN = 2, CONTROL_ZOOM_OUT = 3, CONTROL_TEXT = 5, CONTROL_CLOSE = 6,
        CONTROL_RESCUE = 7
    };
    static constexpr int kMinZoom = 1, kMaxZoom = 3;
    // The map window may reach this share of the map size past the terrain's edge.
    static constexpr float kEdgeMargin = 0.3f;

    DIALOG_VIEW_DRIVE_MAP(NAVIGATOR_MAP_DATA* owner, int width, int height);
    // The rescue question goes first: its answer must not reach a deleted dialog.
    ~DIALOG_VIEW_DRIVE_MAP() override;
    bool MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;

    // A mouse point in map pixels: dragging with the button down shifts the map.
    void OnMouse(POINT point, bool buttonDown);
    // The drag offset for a map of that size and heading around position,
    // kept over the terrain; it becomes the committed offset.
    pm::Vec2 GetViewOffset(const pm::Vec2& mapSize, const pm::Vec2& terrainMin, const pm::Vec2& terrainMax,
                           const pm::Vec2& position, float heading);
    void CloseRescueQuestion();

    int GetZoom() const { return m_Zoom; }
    // "Close Navigator" or a confirmed rescue asked for the map to go.
    bool IsRequestSet() const { return m_Request; }
    bool IsRescueConfirmed() const { return m_RescueConfirmed; }
    DIALOG_MESSAGEBOX* GetRescueQuestion() const { return m_MessageBox; }
    bool IsDragging() const { return m_DragStart.x >= 0; }

    pm::Vec2 m_ViewOffset{0, 0};           ///< (m) of the finished drags
    pm::Vec2 m_CommittedViewOffset{0, 0};  ///< (m) with the drag under way, as last drawn

private:
    static void OnMouseMove(POINT point, uintptr_t wParam, void* context);
    static bool OnRescueAnswer(bool yes, void* context);

    NAVIGATOR_MAP_DATA* m_Owner;
    POINT m_DragStart{-1, -1};
    POINT m_DragDelta{0, 0};
    DIALOG_MESSAGEBOX* m_MessageBox = nullptr;
    int m_Zoom = 1;
    bool m_Request = false;
    bool m_RescueConfirmed = false;
};

// The large map on the screen, standing in for a navigator in the cabin: a
// panel at the right of the screen showing the map texture, whose view
// dialog hears the mouse through the panel.
class DRIVE_MAP_SCREEN : public GUI_DIALOG, public VIDEOMEMORY_OBJECT {
public:
    static constexpr uint32_t kMapPixels = 512;
    static constexpr float kMapExtent = 128.0f;  ///< (m) across the map at zoom 1
    static constexpr int kBorder = 4, kScreenMargin = 16;

    explicit DRIVE_MAP_SCREEN(void* owner);
    ~DRIVE_MAP_SCREEN() override;
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Once a frame: the map around the driven truck.
    void Update(float elapsed, const pm::Vec2& position, const pm::Vec2& direction);
    // Hidden (under the game menu) it neither shows nor hears the mouse.
    void SetShown(bool shown);
    bool IsCursorOver() const;
    // The map's pixel under a back-buffer point; (-1, -1) off the map.
    POINT ToMapPixel(POINT screen) const;
    // The map's side on a back buffer of that size: 512, or less on a small screen.
    static int MapSide(int backBufferWidth, int backBufferHeight);
    // Behind the intro: the map and its panel drawn once, into the map's
    // texture and onto the current target, for their draw code; nothing is
    // kept and no map opens.
    static void WarmUp();

    NAVIGATOR_MAP_DATA& GetRecord() { return m_Record; }
    DIALOG_VIEW_DRIVE_MAP* GetViewDialog() const { return m_Record.m_ViewDialog; }

private:
    void MakeRecord();
    void ReleaseRecord();
    void Place();
    static void PointToMap(POINT* point, void* context);

    void* m_Owner;
    NAVIGATOR_MAP_DATA m_Record;
    UiImageItem* m_Image = nullptr;
    int m_Side = int(kMapPixels);
    bool m_Shown = true;
};

}  // namespace gravik
