// The two small panels that float in the lower left of the driver's view: the
// truck status display and the time control. Each is a model of a GUI mesh
// kept at a fixed place in front of the camera, swinging a little with the
// truck; each draws its face into a render target of its own that stands in
// for the albedo and the glow of the face material, and the mouse works on the faces
// through the face's texture coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"
#include "platform/gfx/types.h"
#include "platform/math/math.h"
#include "render/model.h"

namespace pg {
class Texture;
}
namespace pfont {
class Font;
}

namespace gravik {

class CAMERA;
class DRIVE_CABIN_UI;
class DIALOG_MESSAGEBOX;
class MODEL_MATERIAL;
class RESOURCE_TEXTURE;
class TRUCK;
struct MESH_CONTAINER;

// ---------------------------------------------------------------- face layouts

// Time control, in pixels of its 256 x 256 face, which its mesh makes
// TIME_FACE_SIZE metres square, centred on the panel's root.
constexpr float CLOCK_CENTRE_X = 88, CLOCK_CENTRE_Y = 156;
constexpr float TIME_FACE_SIZE = 0.18f;
// The hand's angle for an hour: 0 pointing up at 0:00 and 12:00, clockwise, one turn in 12 hours.
float ClockHandAngle(float hour);
// The centre of the hand's quad: half its length out from the pivot.
pm::Vec2 ClockHandCentre(float hour);
// The hour after dragging the hand at hour towards the face pixel; false
// outside the drag ring. The hand takes the shorter way round, so a drag past
// midnight moves the day on rather than back by eleven hours.
bool DragClockHour(float hour, int x, int y, float* newHour);
// The day length (real seconds per game day) of the button under the pixel; false off the buttons.
bool DayLengthButtonAt(int x, int y, float* dayLength);
// Top of the marker over the day-length button in use.
int DayLengthMarkerY(float dayLength);

// Status display, in pixels of its 256 x 128 face, which its mesh makes
// STATUS_FACE_WIDTH x STATUS_FACE_HEIGHT metres, centred on the panel's root.
constexpr float STATUS_FACE_WIDTH = 0.24f, STATUS_FACE_HEIGHT = 0.12f;
enum STATUS_HIT : int32_t {
    STATUS_HIT_NONE = 0,
    STATUS_HIT_MODE_AUTO,    // left mode button: the plain automatic gearbox
    STATUS_HIT_MODE_RANGE,   // right mode button: the selectable ranges
    STATUS_HIT_RESCUE,
    STATUS_HIT_HELP,
    STATUS_HIT_FIRST_TRUCK,
    STATUS_HIT_SECOND_TRUCK,
};
// What a click at the pixel hits; the truck names only when the level offers
// two trucks: truckNames then holds where the face draws the first and the
// second, and each answers over the whole of its text.
STATUS_HIT StatusDisplayHitAt(int x, int y, const pg::Rect* truckNames);
// Where the status display's controls and lines stand on its face, in pixels,
// for the help to point at: the first of the four lines is 0.
pm::Vec2 StatusLineOnFace(int line);
pm::Vec2 StatusTruckNamesOnFace();
constexpr float STATUS_MODE_M_X = 159, STATUS_MODE_M_Y = 54, STATUS_HELP_X = 150, STATUS_HELP_Y = 94;
// The top of the clock's dial, where the hand is taken to drag it.
constexpr float CLOCK_DRAG_X = 88, CLOCK_DRAG_Y = 101;

// What a panel's face shows where, in pixels of the face: each text and
// button as the face draws it now, for the help to point at the edge of a
// control and keep its pointers off every text.
enum FACE_AREA_KIND : int32_t {
    FACE_STATUS_DIFF_LOCK,
    FACE_STATUS_ALL_WHEEL_DRIVE,
    FACE_STATUS_GEARBOX,
    FACE_STATUS_PARK_BRAKE,
    FACE_STATUS_TRUCK_NAMES,  // both names, when the level offers two trucks
    FACE_STATUS_MODE_AUTO,
    FACE_STATUS_MODE_RANGE,
    FACE_STATUS_RESCUE,
    FACE_STATUS_HELP,
    FACE_TIME_TEXT,
    FACE_TIME_PART,
    FACE_TIME_PAUSE,  // the day-length buttons, top to bottom
    FACE_TIME_NORMAL,
    FACE_TIME_FAST,
    FACE_TIME_HAND,   // round the hand's outer end, where it points now
};
struct FACE_AREA {
    FACE_AREA_KIND m_Kind;
    pg::Rect m_Rect;
};

// The two panels, each at rest in the lower left of the main camera's view.
enum CABIN_PANEL : int32_t { CABIN_PANEL_STATUS, CABIN_PANEL_TIME };
// Where a panel's centre stands in camera space: p from the left or right and
// bottom or top edge of the view of the projection, at depth p.z.
pm::Vec3 PanelPlaceInCamera(const pm::Vec3& p, bool left, bool bottom, const pm::Matrix& projection);
// Where a pixel of the panel's face stands on the screen of the camera, in
// fractions of its width and height, with the panel upright and facing the
// camera; false for a camera without a perspective projection.
bool PanelFaceOnScreen(CABIN_PANEL panel, const pm::Vec2& facePixel, const CAMERA& camera, pm::Vec2* out);

// The status display's half turn when the player switches the gearbox
// between the automatic and the range modes.
struct PANEL_FLIP {
    static constexpr float kHalfTurnSeconds = 0.2f;
    bool m_State = true;   // true: automatic
    bool m_Wanted = true;
    float m_Progress = 0;  // 0..1 of the half turn
    // Advances the flip; returns the panel's angle about x. switched is set in
    // the frame the state takes the wanted value (the turn's middle).
    float Update(float elapsed, bool* switched);
    // Upright and at rest in the given state: a half-done switch is dropped.
    void Reset(bool state);
};

// Text of a localised pattern with its "%s", "%d" and "%02d" places filled in
// order from args; the pattern is never handed to printf, so a translation
// with stray or missing places cannot read past the arguments.
std::wstring FillTextPattern(const wchar_t* pattern, const std::wstring* args, int count);

// ---------------------------------------------------------------- helpers

// Material index of the first unskinned container of the named frame, and
// that container; null when there is none or it has too few materials.
MODEL_MATERIAL* FindFrameMaterial(const char* frameName, XMESH* mesh, uint32_t materialIndex, MESH_CONTAINER** container);
// The face pixel a world ray hits on the container drawn with the world
// matrix; false for a miss or a container without texture coordinates.
bool PickPanelPixel(const pm::Matrix& world, const MESH_CONTAINER* container, const pm::Vec3& origin,
                    const pm::Vec3& direction, int width, int height, int* x, int* y);
// The GUI system's font of that index and its height in pixels; null without fonts.
pfont::Font* GetGuiFont(int index, int* height);
// Makes the texture (null allowed) the material's albedo and its glow, and
// drops the parameter blocks recorded with the old one: the faces are lit
// displays, their text as readable at night as by day.
void SetFaceTexture(RESOURCE_TEXTURE* texture, MODEL_MATERIAL* material);

// ---------------------------------------------------------------- panels

class MODEL_UI : public MODEL {
public:
    MODEL_UI(const char* frameName, DRIVE_CABIN_UI* holder, XMESH* mesh);
    ~MODEL_UI() override;

    // Sets the model at the camera-space point p, anchored to the left or
    // right and bottom or top edge of the main camera's view, turned by the
    // truck's motion since the lagging orientation caught up with it: as far
    // as keeps the face (faceSize metres, centred on the root) on the screen.
    void PlaceInView(const pm::Vec3& p, bool left, bool bottom, const pm::Vec2& faceSize);
    TRUCK* GetTruck() const;
    // The face pixel under the mouse; false when the ray misses the face or there is no ray.
    bool PickFace(const MESH_CONTAINER* face, int width, int height, int* x, int* y) const;
    // Draws the face again when what it shows has changed, without placing the panel.
    void RedrawFace();
    // What the face last drawn shows, its texts a line each.
    const std::wstring& GetShownText() const { return m_ShownFace; }
    // Where the face shows its texts and buttons for what it shows now.
    virtual std::vector<FACE_AREA> FaceAreas() const = 0;
    // Behind the intro the face is drawn for its draw code; play draws it again.
    void OnAddRenderItem(BASE_MATERIAL* material, const CAMERA* camera, RENDER_QUEUE* queue, RENDER_ITEM* item,
                         uint32_t passMask) override;

    DRIVE_CABIN_UI* m_Holder;
    pm::Matrix m_BaseMatrix;
    pm::Quat m_LaggingOrientation;

protected:
    // Draws the face into the panel's target when what it shows has changed.
    virtual void DrawFace() = 0;
    // What the face drawn into the panel's target shows, to draw it again
    // only when that changes; false until a face is drawn into a new target.
    std::wstring m_ShownFace;
    bool m_FaceDrawn = false;
};

class MODEL_TRUCK_STATUS : public MODEL_UI, public VIDEOMEMORY_OBJECT {
public:
    static constexpr int kWidth = 256, kHeight = 128;

    MODEL_TRUCK_STATUS(DRIVE_CABIN_UI* holder, XMESH* mesh);
    ~MODEL_TRUCK_STATUS() override;

    void RemoveFromScene(SCENE* scene) override;
    void Process(float elapsed) override;
    // True when the panel took the mouse this frame.
    bool ProcessMouse();
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // The rescue question, when open.
    DIALOG_MESSAGEBOX* GetRescuePrompt() const { return m_RescuePrompt; }
    // Closes the rescue question; its answer is never asked for.
    void CloseRescuePrompt();
    // The question's answer: on yes the truck goes back to the level's start.
    static bool OnRescueAnswer(bool yes, void* context);
    // What a click at the face pixel does.
    bool Click(int x, int y);
    // Where the face draws the two trucks' names, in its pixels; false when
    // the level offers no choice or the face has no font to draw them.
    bool TruckNameRects(pg::Rect (&names)[2]) const;
    // The switch shows the gearbox of the truck now driven; a switch begun
    // for the truck before is dropped.
    void FollowTruck();
    // What the face shows for the truck now, its texts a line each; drawn
    // again when it differs from what was drawn.
    std::wstring FaceText() const;
    std::vector<FACE_AREA> FaceAreas() const override;

    MESH_CONTAINER* m_FaceContainer = nullptr;
    MODEL_MATERIAL* m_FaceMaterial = nullptr;
    RESOURCE_TEXTURE* m_RenderTarget = nullptr;
    pm::Matrix m_SavedRootMatrix;
    PANEL_FLIP m_Flip;

private:
    // Draws the face into the target when what it shows differs from the last drawing.
    void DrawFace() override;
    // The one owner of the open question; null when none is open.
    DIALOG_MESSAGEBOX* m_RescuePrompt = nullptr;
};

class MODEL_TIME_CONTROL : public MODEL_UI, public VIDEOMEMORY_OBJECT {
public:
    static constexpr int kSize = 256;

    MODEL_TIME_CONTROL(DRIVE_CABIN_UI* holder, XMESH* mesh);
    ~MODEL_TIME_CONTROL() override;

    void Process(float elapsed) override;
    bool ProcessMouse();
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;
    // What the left button at the face pixel does; pressed: it went down this frame.
    bool Click(int x, int y, bool pressed);
    std::vector<FACE_AREA> FaceAreas() const override;
    // The day-length button the face lights now, top to bottom: 0 the stop, 1 the normal day, 2 the fast one.
    int LitDayLengthButton() const;

    MESH_CONTAINER* m_FaceContainer = nullptr;
    RESOURCE_TEXTURE* m_FaceTexture = nullptr;
    MODEL_MATERIAL* m_FaceMaterial = nullptr;
    RESOURCE_TEXTURE* m_RenderTarget = nullptr;

private:
    // Draws the face into the target when what it shows differs from the last drawing.
    void DrawFace() override;
    // The hand followed the pointer in the last frame the mouse came here.
    bool m_Dragging = false;
};

}  // namespace gravik
