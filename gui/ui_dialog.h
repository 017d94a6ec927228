// The dialog toolkit every menu and panel is built from: dialogs of controls
// drawn from one shared GUI texture, fonts held by one resource manager, and
// window messages routed to the controls with focus, hot keys and mouse-over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_text.h"
#include "platform/gfx/canvas2d.h"
#include "platform/gfx/types.h"

namespace pfont {
class Font;
}
namespace pg {
class Device;
class Texture;
class StateBlock;
}  // namespace pg

namespace gravik {

using HRESULT = int32_t;
// Failure codes have the top bit set, so once cast to int32_t they are negative, while S_OK is
// zero. The explicit casts are needed because the hex literals do not fit a signed 32-bit value.
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000Eu);

struct POINT {
    int x = 0, y = 0;
};
using RECT = pg::Rect;

bool PtInRect(const RECT& r, POINT p);
RECT OffsetRectBy(RECT r, int dx, int dy);

// The values are written out because 7 is skipped: the edit box is 6 and the list box 8. They
// serve as the type GetType returns and as the controlType argument that picks default elements.
enum UI_CONTROL_TYPE : uint32_t {
    UI_CONTROL_BUTTON = 0, UI_CONTROL_STATIC = 1, UI_CONTROL_CHECKBOX = 2, UI_CONTROL_RADIOBUTTON = 3,
    UI_CONTROL_COMBOBOX = 4, UI_CONTROL_SLIDER = 5, UI_CONTROL_EDITBOX = 6, UI_CONTROL_LISTBOX = 8,
    UI_CONTROL_SCROLLBAR = 9,
};

// These values are array positions in UiStateColors::States, so a new state needs a value below
// MAX_CONTROL_STATES and that constant has to grow with it.
enum UI_CONTROL_STATE : uint32_t {
    UI_STATE_NORMAL = 0, UI_STATE_DISABLED = 1, UI_STATE_HIDDEN = 2, UI_STATE_FOCUS = 3,
    UI_STATE_MOUSEOVER = 4, UI_STATE_PRESSED = 5,
};
// One more than the highest state: UI_STATE_PRESSED is 5, so six slots cover 0 to 5.
constexpr int MAX_CONTROL_STATES = 6;

// Events the controls report to their dialog.
constexpr uint32_t EVENT_BUTTON_CLICKED = 0x0101;
// The second-lowest byte groups the events by control and the low byte tells events of one control
// apart: 0x0601 and 0x0602 both come from the edit box, 0x0701 to 0x0703 from the list box.
constexpr uint32_t EVENT_COMBOBOX_SELECTION_CHANGED = 0x0201;
constexpr uint32_t EVENT_RADIOBUTTON_CHANGED = 0x0301;
constexpr uint32_t EVENT_CHECKBOX_CHANGED = 0x0401;
constexpr uint32_t EVENT_SLIDER_VALUE_CHANGED = 0x0501;
constexpr uint32_t EVENT_EDITBOX_STRING = 0x0601;
constexpr uint32_t EVENT_EDITBOX_CHANGE = 0x0602;
constexpr uint32_t EVENT_LISTBOX_ITEM_DBLCLK = 0x0701;
constexpr uint32_t EVENT_LISTBOX_SELECTION = 0x0702;
constexpr uint32_t EVENT_LISTBOX_SELECTION_END = 0x0703;
constexpr uint32_t EVENT_SCROLLBAR_MOVED = 0x0801;

// Text formats of the elements.
constexpr uint32_t DT_LEFT = pg::textfmt::Left, DT_CENTER = pg::textfmt::Center, DT_VCENTER = pg::textfmt::VCenter;
// UI_DIALOG::DrawText adds DT_NOCLIP to an element's format by itself, so an element that leaves
// it out is still drawn unclipped.
constexpr uint32_t DT_TOP = pg::textfmt::Top, DT_NOCLIP = pg::textfmt::NoClip;

// A packed target colour for each state beside one running colour in floats. Drawing reads the
// running colour, so writing a new value into States does not show until Blend or Jump has carried
// it into Current.
struct UiStateColors {
    // The default disabled colour is mid grey at alpha 0xC8 (200 of 255). The default hidden
    // colour is 0, so its alpha is zero, and at a current alpha of exactly zero DrawSprite and
    // DrawText return without drawing.
    void Init(uint32_t defaultColor, uint32_t disabledColor = 0xC8808080, uint32_t hiddenColor = 0);
    void Blend(uint32_t state, float elapsed, float rate = 0.7f);
    // The current colour becomes the state's at once.
    void Jump(uint32_t state);
    // Indexed by UI_CONTROL_STATE and packed as 0xAARRGGBB, unlike Current, which keeps red first
    // and alpha last.
    uint32_t States[MAX_CONTROL_STATES] = {};
    float Current[4] = {};  // r g b a, 0..1
};
// A blended colour back to 0xAARRGGBB (255 at or above 1, 0 at or below 0, else rounded).
uint32_t ToArgb(const float rgba[4]);

// One drawable part of a control or caption: a rectangle of the GUI texture with its tint, and a
// font with its text colour. The two colours are separate, so a part can show text with no sprite
// behind it, or a sprite with no text, by having one alpha at zero.
struct UI_DRAW_ELEMENT {
    void SetTexture(uint32_t texture, const RECT& rect, uint32_t defaultTextureColor = 0xFFFFFFFF);
    void SetFont(uint32_t font, uint32_t defaultFontColor = 0xFFFFFFFF, uint32_t textFormat = DT_CENTER | DT_VCENTER);
    // Every current colour takes the given state at once.
    void Refresh(uint32_t state = UI_STATE_HIDDEN);

    // DrawSprite samples the dialog's own texture and does not look at this index, so changing it
    // does not change the picture that is drawn.
    uint32_t iTexture = 0;
    // A position in the resource manager's font cache, resolved through UI_DIALOG::GetFont at each
    // draw. If the slot is empty or has no created font, the text is skipped without an error.
    uint32_t iFont = 0;
    uint32_t dwTextFormat = 0;
    // The source area within the dialog's texture. The destination size comes from the rectangle
    // given to DrawSprite, so the sprite is stretched if the two sizes differ.
    RECT rcTexture;
    UiStateColors TextureColor;
    UiStateColors FontColor;
};

// A template element found by the pair of control type and element index; neither number
// identifies it alone, since element 0 can exist for several control types.
struct UiDefaultElement {
    uint32_t nControlType = 0;
    uint32_t iElement = 0;
    UI_DRAW_ELEMENT Element;
};

// The description of a font next to the font object itself. The object may be null while the
// description is filled in, and DrawText checks for that before using it.
struct UiFontEntry {
    std::wstring strFace;
    int32_t nHeight = 0;
    int32_t nWeight = 0;
    std::unique_ptr<pfont::Font> pFont;
    bool bItalic = false;
};

class UI_DIALOG;
class UI_CONTROL;

// Shared by the dialogs that were given it in Init: one device, one canvas, one font cache.
// Dialogs hold a plain pointer to it and use it on each draw, so it must outlive their rendering.
// It owns the canvas and the fonts, which is why it cannot be copied.
class UI_DIALOG_RESOURCES {
public:
    UI_DIALOG_RESOURCES();
    ~UI_DIALOG_RESOURCES();
    UI_DIALOG_RESOURCES(const UI_DIALOG_RESOURCES&) = delete;
    UI_DIALOG_RESOURCES& operator=(const UI_DIALOG_RESOURCES&) = delete;

    HRESULT OnDeviceCreated(pg::Device* device);
    HRESULT OnDeviceReset();
    void OnDeviceLost();
    void OnDeviceDestroyed();

    HRESULT SetFont(uint32_t index, const wchar_t* face, int32_t height, int32_t weight, bool italic);
    HRESULT CreateFont(uint32_t index);
    // Null for an empty slot or an index past the list.
    UiFontEntry* GetFontNode(int index);
    // Counts slots, including empty ones, so a loop up to this number still has to test each
    // GetFontNode result for null.
    int GetFontCount() const { return int(m_FontCache.size()); }

    void RegisterDialog(UI_DIALOG* dialog);
    void UnregisterDialog(UI_DIALOG* dialog);
    void EnableKeyboardInputForAllDialogs();
    const std::vector<UI_DIALOG*>& GetDialogs() const { return m_Dialogs; }

    pg::Device* GetDevice() const { return m_Device; }
    // The sprite and the GUI's other 2-D drawing; null without a device.
    pg::Canvas2D* GetCanvas() const { return m_Canvas.get(); }
    // May be null. UI_DIALOG::OnRender tests it, and without a state block it draws the frame with
    // no capture and restore around it.
    pg::StateBlock* GetStateBlock() const { return m_StateBlock; }
    // The user's brightness (0 neutral) and contrast (1 neutral) for all the GUI draws.
    void SetBrightnessContrast(float brightness, float contrast);
    float GetBrightness() const { return m_Brightness; }
    float GetContrast() const { return m_Contrast; }

private:
    pg::StateBlock* m_StateBlock = nullptr;
    std::unique_ptr<pg::Canvas2D> m_Canvas;
    // Plain pointers that do not own the dialogs; a dialog destroyed while still listed here would
    // leave a dangling entry.
    std::vector<UI_DIALOG*> m_Dialogs;
    // Entries are held by pointer so that a UiFontEntry keeps its address when the list grows. A
    // slot may be null, which lets fonts be set at indexes with gaps between them.
    std::vector<std::unique_ptr<UiFontEntry>> m_FontCache;
    pg::Device* m_Device = nullptr;
    float m_Brightness = 0.0f, m_Contrast = 1.0f;
};

// The fourteen fonts of the game's dialogs, all "Arial": (height, weight, italic) by index.
struct GUI_FONT_DESC {
    int32_t height, weight;
    bool italic;
};
extern const GUI_FONT_DESC g_GuiFonts[14];
HRESULT SetGuiFonts(UI_DIALOG_RESOURCES& resources);

using UI_EVENT_CALLBACK = void (*)(uint32_t event, int controlId, UI_CONTROL* control, void* userContext);
using PCALLBACKPOINTTRANSFORM = void (*)(POINT* point, void* userContext);
using PCALLBACKMOUSEMOVE = void (*)(POINT point, uintptr_t wParam, void* userContext);
using PCALLBACKIMAGEPREDRAW = void (*)(void* userContext);

// A picture placed in a dialog with its own texture and blend mode, apart from the shared GUI
// texture. An item with a null texture or visible off is not drawn.
struct UiImageItem {
    ~UiImageItem();
    void SetTexture(pg::Texture* texture);
    int id = 0;
    RECT rcSource;
    // Measured from the dialog's top left corner. DrawImage does not add the caption height, so
    // with a caption of 22 an image at y 0 lies over the caption, while a control at y 0 starts 22
    // lower.
    int x = 0, y = 0;
    // Both must be nonzero to scale. With width 64 and height 0 the image is drawn at the source
    // size in both directions.
    int width = 0, height = 0;  // 0: the source size
    bool alphaBlend = true;
    uint32_t srcBlend = pg::BLEND_SRCALPHA, destBlend = pg::BLEND_INVSRCALPHA;
    // Called with preDrawContext at the start of OnRender, before the background is drawn, for
    // visible images of a dialog that is not minimized. It runs even if the texture is null, so it
    // can supply the texture for the same frame.
    PCALLBACKIMAGEPREDRAW preDraw = nullptr;
    void* preDrawContext = nullptr;
    bool visible = true;
    // Places the image after the ordinary controls, yet still beneath the focused control, which
    // is drawn last.
    bool aboveControls = false;
    pg::Texture* texture = nullptr;
};

// A filled and outlined rectangle drawn over the dialog's background and under its controls.
// Unlike an image's position, its rect is shifted below the caption. A colour whose alpha byte is
// zero leaves out that part, so 0 for the fill gives an outline alone.
struct UiRectItem {
    int id = 0;
    uint32_t fillColor = 0, borderColor = 0;
    RECT rect;
    bool visible = true;
};

class UI_STATIC;
class UI_BUTTON;
class UI_CHECK_BOX;
class UI_RADIO_BUTTON;
class UI_COMBO_BOX;
class UI_SLIDER;
class UI_EDIT_BOX;
class UI_LIST_BOX;
class UI_SCROLL_BAR;

// What the toolkit needs of the window: mouse capture, and the Shift and Ctrl
// state (tracked from the key messages the dialogs see unless set).
struct UI_WINDOW_HOOKS {
    void (*setCapture)(bool capture) = nullptr;
    bool (*isKeyDown)(uint8_t virtualKey) = nullptr;
    // Seconds on a steady clock (scroll-bar arrow repeat); a monotonic clock unless set.
    double (*getTime)() = nullptr;
    // Lines one wheel notch scrolls a list; 3 unless set.
    int (*wheelScrollLines)() = nullptr;
    // The clipboard's text; a clipboard of the process unless set.
    bool (*getClipboard)(std::wstring& text) = nullptr;
    bool (*setClipboard)(const std::wstring& text) = nullptr;
    // Typed text arrives as character messages while an edit box has the focus.
    void (*textInput)(bool on) = nullptr;
};
void UiSetWindowHooks(const UI_WINDOW_HOOKS& hooks);
void UiSetCapture(bool capture);
bool UiIsKeyDown(uint8_t virtualKey);
double UiGetTime();
int UiGetWheelScrollLines();
bool UiGetClipboardText(std::wstring& text);
bool UiSetClipboardText(const std::wstring& text);
void UiSetTextInput(bool on);
// The message trace (the broken dialog ring is reported here); defaults to the log.
void UiSetTrace(void (*trace)(const char* text));

// A group of controls with its own place on screen. Child rectangles are relative to the dialog
// and are converted only when drawn, so moving the dialog does not touch them. Focus and pressed
// control are shared by all dialogs, so code here must check which dialog the focused control
// belongs to.
class UI_DIALOG {
public:
    UI_DIALOG();
    ~UI_DIALOG();
    UI_DIALOG(const UI_DIALOG&) = delete;
    UI_DIALOG& operator=(const UI_DIALOG&) = delete;

    // The drawing methods need both arguments: without a manager they have no canvas and draw
    // nothing, and without a texture DrawSprite is skipped while texts and rectangles still
    // appear.
    void Init(UI_DIALOG_RESOURCES* manager, pg::Texture* texture);
    bool MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Returns S_OK even if nothing was drawn, as with an invisible dialog or a missing canvas, so
    // the result cannot be used to tell whether the dialog appeared.
    HRESULT OnRender(float elapsed);

    HRESULT AddStatic(int id, const GUI_TEXT& text, int x, int y, int width, int height, UI_STATIC** created = nullptr);
    HRESULT AddButton(int id, const GUI_TEXT& text, int x, int y, int width, int height, uint32_t hotkey = 0,
                      UI_BUTTON** created = nullptr);
    HRESULT AddCheckBox(int id, const GUI_TEXT& text, int x, int y, int width, int height, bool checked = false,
                        uint32_t hotkey = 0, UI_CHECK_BOX** created = nullptr);
    HRESULT AddRadioButton(int id, uint32_t group, const GUI_TEXT& text, int x, int y, int width, int height,
                           bool checked = false, uint32_t hotkey = 0, UI_RADIO_BUTTON** created = nullptr);
    HRESULT AddComboBox(int id, int x, int y, int width, int height, uint32_t hotkey = 0,
                        UI_COMBO_BOX** created = nullptr);
    // The value is set without a user event.
    HRESULT AddSlider(int id, int x, int y, int width, int height, int minimum = 0, int maximum = 100, int value = 50,
                      UI_SLIDER** created = nullptr);
    // Style 0 is single selection, UI_LISTBOX_MULTISELECTION multiple.
    HRESULT AddListBox(int id, int x, int y, int width, int height, uint32_t style = 0, UI_LIST_BOX** created = nullptr);
    // The caret and the selection start go to the end of the text.
    HRESULT AddEditBox(int id, const wchar_t* text, int x, int y, int width, int height,
                       UI_EDIT_BOX** created = nullptr);
    HRESULT AddControl(UI_CONTROL* control);
    HRESULT InitControl(UI_CONTROL* control);
    HRESULT AddImage(int id, pg::Texture* texture, int x, int y, UiImageItem** created = nullptr);
    HRESULT AddRect(const RECT& rect, int id, uint32_t fillColor, uint32_t borderColor, UiRectItem** created = nullptr);
    HRESULT RemoveRect(int id);
    HRESULT SetImageBlend(int id, bool alphaBlend, uint32_t srcBlend, uint32_t destBlend);
    UiImageItem* GetImage(int id);
    UiRectItem* GetRect(int id);

    UI_CONTROL* GetControl(int id);
    UI_CONTROL* GetControl(int id, uint32_t type);
    UI_CONTROL* GetControlAtPoint(POINT point);
    UI_STATIC* GetStatic(int id);
    UI_BUTTON* GetButton(int id);
    UI_CHECK_BOX* GetCheckBox(int id);
    UI_RADIO_BUTTON* GetRadioButton(int id);
    UI_COMBO_BOX* GetComboBox(int id);
    UI_SLIDER* GetSlider(int id);
    UI_EDIT_BOX* GetEditBox(int id);
    UI_LIST_BOX* GetListBox(int id);
    void RemoveControl(int id);
    void RemoveAllControls();
    int GetControlCount() const { return int(m_Controls.size()); }
    // The index is not checked and must lie between 0 and GetControlCount() - 1. A negative value
    // turns into a huge size_t.
    UI_CONTROL* GetControlByIndex(int index) const { return m_Controls[size_t(index)]; }

    void SendEvent(uint32_t event, bool triggeredByUser, UI_CONTROL* control);
    void RequestFocus(UI_CONTROL* control);
    // Static because the focus is one pointer for the whole process: a call clears it no matter
    // which dialog holds the focused control.
    static void ClearFocus();
    static UI_CONTROL* GetFocus() { return s_pControlFocus; }
    static UI_CONTROL* GetPressed() { return s_pControlPressed; }
    // Stores the pointer and nothing more. It neither takes the mouse capture nor notifies the
    // control, so a caller that needs those has to do them itself.
    static void SetPressed(UI_CONTROL* control) { s_pControlPressed = control; }
    void ClearRadioButtonGroup(uint32_t group);
    void FocusDefaultControl();

    // The rectangle is relative to the dialog's content area. Null arguments and a fully
    // transparent tint count as success with nothing drawn, so controls can pass an optional
    // element straight through.
    HRESULT DrawSprite(UI_DRAW_ELEMENT* element, const RECT* rect);
    HRESULT DrawText(const wchar_t* text, UI_DRAW_ELEMENT* element, const RECT* rect, bool shadow = false,
                     int count = -1);
    HRESULT DrawRect(const RECT* rect, uint32_t color);
    // The outline and fill the statics draw, at the dialog's place.
    void DrawBox(const RECT& rect, uint32_t fill, uint32_t border);
    UiFontEntry* GetFont(uint32_t index);
    UI_DIALOG_RESOURCES* GetManager() const { return m_pManager; }

    // Controls need no update after a move, because ToScreen adds this position at each draw.
    void SetLocation(int x, int y) { m_x = x; m_y = y; }
    void SetSize(int width, int height) { m_width = width; m_height = height; }
    void GetLocation(POINT& p) const { p = POINT{m_x, m_y}; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    void SetBackgroundColors(uint32_t all) { SetBackgroundColors(all, all, all, all); }
    // Each corner has its own colour, blended across the background. The background is skipped
    // only if all four alphas are zero; one visible corner is enough to draw it.
    void SetBackgroundColors(uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft, uint32_t bottomRight);
    void SetBorderColors(uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft, uint32_t bottomRight);
    void SetCaptionText(const GUI_TEXT& text) { m_Caption = text; }
    const GUI_TEXT& GetCaptionText() const { return m_Caption; }
    // Turning the caption on also moves the controls, texts and rectangles down by the caption
    // height. The background and the images stay where they are.
    void EnableCaption(bool enable) { m_bCaption = enable; }
    bool GetCaptionEnabled() const { return m_bCaption; }
    int GetCaptionHeight() const { return m_nCaptionHeight; }
    void SetCaptionHeight(int height) { m_nCaptionHeight = height; }
    // A minimized dialog still draws its caption. With the caption off as well, OnRender draws
    // nothing at all.
    void SetMinimized(bool minimized) { m_bMinimized = minimized; }
    bool GetMinimized() const { return m_bMinimized; }
    void SetVisible(bool visible) { m_bVisible = visible; }
    bool GetVisible() const { return m_bVisible; }
    void SetCallback(UI_EVENT_CALLBACK callback, void* context = nullptr);
    void SetPointTransformCallback(PCALLBACKPOINTTRANSFORM callback, void* context = nullptr);
    void SetMouseMoveCallback(PCALLBACKMOUSEMOVE callback, void* context = nullptr);
    void SetDefaultFont(int index) { m_nDefaultFont = index; }
    void EnableNonUserEvents(bool enable) { m_bNonUserEvents = enable; }
    void EnableKeyboardInput(bool enable) { m_bKeyboardInput = enable; }
    void EnableMouseInput(bool enable) { m_bMouseInput = enable; }
    bool IsKeyboardInputEnabled() const { return m_bKeyboardInput; }
    UI_CONTROL* GetControlMouseOver() const { return m_pControlMouseOver; }
    // The mouse is no longer over any control (the dialog went out of sight).
    void ClearMouseOver();
    UI_DRAW_ELEMENT* GetCaptionElement() { return &m_CapElement; }
    pg::Texture* GetTexture() const { return m_pTexture; }

    void SetDefaultElement(uint32_t controlType, uint32_t element, const UI_DRAW_ELEMENT& drawElement);
    UI_DRAW_ELEMENT* GetDefaultElement(uint32_t controlType, uint32_t element);
    void InitDefaultElements();

    // Links to the neighbouring dialogs. They have no initializer here, so the constructor has to
    // set them before they are followed.
    UI_DIALOG* m_pNextDialog;
    UI_DIALOG* m_pPrevDialog;

private:
    bool OnCycleFocus(bool forward);
    void OnMouseMove(POINT point, uintptr_t wParam);
    void OnMouseUp(POINT point);
    // Forgets every process-wide and dialog reference to the control.
    void ForgetControl(UI_CONTROL* control);
    RECT ToScreen(const RECT& rect) const;
    void DrawImage(UiImageItem& image);

    // One focused and one pressed control for the whole process. They are plain pointers, so a
    // control must be forgotten here before it is deleted, or the next render would call into
    // freed memory.
    static UI_CONTROL* s_pControlFocus;
    static UI_CONTROL* s_pControlPressed;

    bool m_bNonUserEvents = false;
    bool m_bKeyboardInput = false;
    bool m_bMouseInput = true;
    PCALLBACKPOINTTRANSFORM m_pPointTransform = nullptr;
    void* m_pPointTransformContext = nullptr;
    PCALLBACKMOUSEMOVE m_pMouseMove = nullptr;
    void* m_pMouseMoveContext = nullptr;
    UI_CONTROL* m_pControlMouseOver = nullptr;
    int m_nDefaultFont = 0;
    bool m_bVisible = true, m_bCaption = false, m_bMinimized = false;
    GUI_TEXT m_Caption;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    // OnRender draws the caption exactly this high, and ToScreen adds the same value to the
    // content, so the two meet with no gap.
    int m_nCaptionHeight = 22;
    // Grey 100 in each channel at alpha 180 of 255, so by default the scene shows faintly through
    // the dialog.
    uint32_t m_colorTopLeft = 0xB4646464, m_colorTopRight = 0xB4646464;
    uint32_t m_colorBottomLeft = 0xB4646464, m_colorBottomRight = 0xB4646464;
    uint32_t m_borderTopLeft = 0xFF000000, m_borderTopRight = 0xFF000000;
    uint32_t m_borderBottomLeft = 0xFF000000, m_borderBottomRight = 0xFF000000;
    UI_DIALOG_RESOURCES* m_pManager = nullptr;
    UI_EVENT_CALLBACK m_pCallbackEvent = nullptr;
    void* m_pCallbackEventUserContext = nullptr;
    pg::Texture* m_pTexture = nullptr;
    // Held by pointer so that an item keeps its address as others are added. The order is also the
    // drawing order within each of the two layers.
    std::vector<std::unique_ptr<UiImageItem>> m_Images;
    // Held by value, so a pointer to an item stops being valid when the list grows or an earlier
    // item is removed.
    std::vector<UiRectItem> m_Rects;
    // The order is the drawing order, later controls covering earlier ones, except that the
    // focused control is taken out of turn and drawn last.
    std::vector<UI_CONTROL*> m_Controls;
    std::vector<std::unique_ptr<UiDefaultElement>> m_DefaultElements;
    UI_DRAW_ELEMENT m_CapElement;
};

// The base of the controls. Its handlers do nothing and return false, and it refuses focus, so a
// derived control overrides just what it reacts to. Its position is relative to the dialog, and
// m_rcBoundingBox is the area tested for the mouse.
class UI_CONTROL {
public:
    explicit UI_CONTROL(UI_DIALOG* dialog = nullptr);
    virtual ~UI_CONTROL();
    UI_CONTROL(const UI_CONTROL&) = delete;
    UI_CONTROL& operator=(const UI_CONTROL&) = delete;

    virtual HRESULT OnInit() { return S_OK; }
    virtual void Refresh();
    virtual void Render(float /*elapsed*/) {}
    virtual bool MsgProc(uint32_t /*msg*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) { return false; }
    virtual bool HandleKeyboard(uint32_t /*msg*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) { return false; }
    virtual bool HandleMouse(uint32_t /*msg*/, POINT /*pt*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) { return false; }
    virtual bool CanHaveFocus() { return false; }
    // An override has to call this version or set m_bHasFocus itself, otherwise HasFocus stays
    // false. The same holds for the other three notifications below, each of which keeps one flag.
    virtual void OnFocusIn() { m_bHasFocus = true; }
    virtual void OnFocusOut() { m_bHasFocus = false; }
    virtual void OnMouseEnter() { m_bMouseOver = true; }
    virtual void OnMouseLeave() { m_bMouseOver = false; }
    virtual void OnHotkey() {}
    // Override this for a control whose active area is not its bounding box, such as one that
    // opens beyond it.
    virtual bool ContainsPoint(POINT pt) { return PtInRect(m_rcBoundingBox, pt); }
    virtual void SetEnabled(bool enabled) { m_bEnabled = enabled; }
    virtual bool GetEnabled() { return m_bEnabled; }
    virtual void SetVisible(bool visible) { m_bVisible = visible; }
    virtual bool GetVisible() { return m_bVisible; }
    virtual void SetTextColor(uint32_t color);
    virtual void UpdateRects();

    uint32_t GetType() const { return m_Type; }
    int GetID() const { return m_ID; }
    void SetID(int id) { m_ID = id; }
    // Recomputes the rectangles at once. Writing m_x or m_y directly skips that and leaves the
    // mouse area at the old place.
    void SetLocation(int x, int y) { m_x = x; m_y = y; UpdateRects(); }
    void SetSize(int width, int height) { m_width = width; m_height = height; UpdateRects(); }
    void SetHotkey(uint32_t hotkey) { m_nHotkey = hotkey; }
    uint32_t GetHotkey() const { return m_nHotkey; }
    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }
    // Returns null both for an index past the list and for an empty slot. DrawSprite and DrawText
    // accept null, but code that changes a colour through the result must test it first.
    UI_DRAW_ELEMENT* GetElement(uint32_t index) { return index < m_Elements.size() ? m_Elements[index].get() : nullptr; }
    const UI_DRAW_ELEMENT* GetElement(uint32_t index) const {
        return index < m_Elements.size() ? m_Elements[index].get() : nullptr;
    }
    HRESULT SetElement(uint32_t index, const UI_DRAW_ELEMENT& element);
    const RECT& GetBoundingBox() const { return m_rcBoundingBox; }
    bool HasFocus() const { return m_bHasFocus; }
    bool IsMouseOver() const { return m_bMouseOver; }
    // The state the control is drawn in (hidden, disabled, pressed, mouse over, focus, normal).
    uint32_t DrawState(bool pressed) const;

    bool m_bVisible = true;
    bool m_bMouseOver = false;
    bool m_bHasFocus = false;
    bool m_bIsDefault = false;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    // OnRender compares this with itself to decide whether the focused control is its own to draw,
    // so a control with a null dialog would not be drawn while it has the focus.
    UI_DIALOG* m_pDialog;
    uint32_t m_Index = 0;
    std::vector<std::unique_ptr<UI_DRAW_ELEMENT>> m_Elements;

protected:
    int m_ID = 0;
    // A derived control has to set its own type; one that does not is reported as a button by
    // GetType.
    uint32_t m_Type = UI_CONTROL_BUTTON;
    uint32_t m_nHotkey = 0;
    void* m_pUserData = nullptr;
    bool m_bEnabled = true;
    RECT m_rcBoundingBox;
};

}  // namespace gravik
