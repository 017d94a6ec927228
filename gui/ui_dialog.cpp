/*
 * Provides the common ground of the dialog toolkit: window hooks with fallbacks, colours that fade
 * between states, fonts and device objects, and dialogs that own their controls, images and
 * rectangles. UI_DIALOG::Init registers the dialog with a UI_DIALOG_RESOURCES, which links its
 * dialogs into a ring, and fills the table of default elements. Adding a control copies the
 * elements of its type out of that table, so Init belongs before the first Add call. Focus and the
 * pressed control are static pointers shared by all dialogs, so both are cleared before a control
 * they name is deleted. Font descriptions outlive the device and are turned into fonts again when
 * a new one arrives.
 */
#include "gui/ui_dialog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/log.h"
#include "gui/ui_controls.h"
#include "gui/ui_dialog_internal.h"
#include "platform/app/messages.h"
#include "platform/font/font.h"
#include "platform/gfx/device.h"

namespace gravik {

void (*g_Trace)(const char*) = nullptr;
// Read by UiIsKeyDown when no isKeyDown hook is set. Its uint8_t index cannot leave the 256
// entries.
bool g_KeyDown[256] = {};

namespace {

// Each function below tests just the hook it needs, so a partly filled set works and the rest fall
// back.
UI_WINDOW_HOOKS g_Hooks;
// Stands in for the system clipboard while the matching hook is absent. Reading and writing fall
// back separately, so set both hooks or neither.
std::wstring g_Clipboard;

// The shift picks the byte of an ARGB colour: 24 alpha, 16 red, 8 green, 0 blue. For 0xC8787878 a
// shift of 24 gives 200 / 255, about 0.78.
float Channel(uint32_t c, int shift) { return float((c >> shift) & 0xFF) / 255.0f; }

// Values outside 0 to 1 are clamped before the cast, which would otherwise wrap. The rest round to
// the nearest step: 0.5 becomes 127.5 and then 128.
uint8_t ToByte(float v) {
    if (v >= 1.0f) return 255;
    if (v <= 0.0f) return 0;
    return uint8_t(std::lround(v * 255.0f));
}

}  // namespace

// Left and top edges belong to the rectangle, right and bottom do not. Two rectangles sharing an
// edge therefore never both claim a point, and an empty one contains nothing.
bool PtInRect(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

RECT OffsetRectBy(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

void UiSetWindowHooks(const UI_WINDOW_HOOKS& hooks) { g_Hooks = hooks; }
void UiSetCapture(bool capture) {
    if (g_Hooks.setCapture) g_Hooks.setCapture(capture);
}
bool UiIsKeyDown(uint8_t vk) {
    if (g_Hooks.isKeyDown) return g_Hooks.isKeyDown(vk);
    return g_KeyDown[vk];
}
double UiGetTime() {
    if (g_Hooks.getTime) return g_Hooks.getTime();
    // Seconds from an arbitrary starting point, so only the difference between two calls means
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
int UiGetWheelScrollLines() { return g_Hooks.wheelScrollLines ? g_Hooks.wheelScrollLines() : 3; }
bool UiGetClipboardText(std::wstring& text) {
    if (g_Hooks.getClipboard) return g_Hooks.getClipboard(text);
    text = g_Clipboard;
    return true;
}
bool UiSetClipboardText(const std::wstring& text) {
    if (g_Hooks.setClipboard) return g_Hooks.setClipboard(text);
    g_Clipboard = text;
    return true;
}
void UiSetTextInput(bool on) {
    if (g_Hooks.textInput) g_Hooks.textInput(on);
}
void UiSetTrace(void (*trace)(const char*)) { g_Trace = trace; }

// ---------------------------------------------------------------- colours

void UiStateColors::Init(uint32_t defaultColor, uint32_t disabledColor, uint32_t hiddenColor) {
    // The default goes into every state first and the two special colours overwrite it, so this
    // loop must stay ahead of them.
    for (uint32_t& s : States) s = defaultColor;
    States[UI_STATE_DISABLED] = disabledColor;
    States[UI_STATE_HIDDEN] = hiddenColor;
    // The drawn colour restarts at fully transparent black, so a Blend after this fades in from
    // nothing unless Jump is called first.
    Current[0] = Current[1] = Current[2] = Current[3] = 0.0f;
}

void UiStateColors::Blend(uint32_t state, float elapsed, float rate) {
    const uint32_t target = States[state];
    // The part of the gap that remains shrinks by rate to the power of 30 * elapsed, so the fade
    // takes the same time at any frame rate. With a rate of 0.8 and 1/30 second, t is 0.2; two
    // such steps leave 0.64 of the gap, just as one step of 1/15 second does. An elapsed time of 0
    // changes nothing.
    const float t = 1.0f - std::pow(rate, 30.0f * elapsed);
    // Current is kept as red, green, blue, alpha, while the packed colour has alpha in its top
    // byte. Jump and ToArgb rely on the same order.
    const float goal[4] = {Channel(target, 16), Channel(target, 8), Channel(target, 0), Channel(target, 24)};
    for (int i = 0; i < 4; ++i) Current[i] += (goal[i] - Current[i]) * t;
}

uint32_t ToArgb(const float rgba[4]) {
    // Each byte is widened to uint32_t before shifting; as a plain int, an alpha of 128 or more
    // would be shifted into the sign bit.
    return uint32_t(ToByte(rgba[3])) << 24 | uint32_t(ToByte(rgba[0])) << 16 | uint32_t(ToByte(rgba[1])) << 8 |
           uint32_t(ToByte(rgba[2]));
}

void UI_DRAW_ELEMENT::SetTexture(uint32_t texture, const RECT& rect, uint32_t defaultTextureColor) {
    iTexture = texture;
    rcTexture = rect;
    // Init overwrites every state colour, so colours meant for single states have to be set after
    // SetTexture. The same holds for SetFont and FontColor.
    TextureColor.Init(defaultTextureColor, 0xC8787878);
}

void UI_DRAW_ELEMENT::SetFont(uint32_t font, uint32_t defaultFontColor, uint32_t textFormat) {
    iFont = font;
    dwTextFormat = textFormat;
    FontColor.Init(defaultFontColor, 0xFFA0A0A0);
}

// Takes the state's colour at once, where Blend would approach it over several frames.
void UiStateColors::Jump(uint32_t state) {
    const uint32_t c = States[state];
    Current[0] = Channel(c, 16);
    Current[1] = Channel(c, 8);
    Current[2] = Channel(c, 0);
    Current[3] = Channel(c, 24);
}

void UI_DRAW_ELEMENT::Refresh(uint32_t state) {
    TextureColor.Jump(state);
    FontColor.Jump(state);
}

// ---------------------------------------------------------------- resources

const GUI_FONT_DESC g_GuiFonts[14] = {
    {16, 600, false}, {15, 400, false}, {15, 600, false}, {15, 700, false}, {16, 600, true},
    {16, 400, true},  {17, 600, false}, {18, 600, false}, {20, 700, false}, {28, 600, false},
    {32, 700, false}, {42, 600, false}, {64, 800, false}, {64, 900, false},
};

HRESULT SetGuiFonts(UI_DIALOG_RESOURCES& resources) {
    HRESULT first = S_OK;
    // The count must match g_GuiFonts, and a font's place in that table becomes its index in the
    // resources.
    for (uint32_t i = 0; i < 14; ++i) {
        const HRESULT hr = resources.SetFont(i, L"Arial", g_GuiFonts[i].height, g_GuiFonts[i].weight, g_GuiFonts[i].italic);
        // One failing font does not stop the others from being set; the caller gets the first
        // error.
        if (hr < 0 && first >= 0) first = hr;
    }
    return first;
}

UI_DIALOG_RESOURCES::UI_DIALOG_RESOURCES() = default;

UI_DIALOG_RESOURCES::~UI_DIALOG_RESOURCES() {
    // Both steps clear what they release, so nothing is released twice if they already ran before
    // destruction.
    OnDeviceLost();
    OnDeviceDestroyed();
}

HRESULT UI_DIALOG_RESOURCES::OnDeviceCreated(pg::Device* device) {
    // Has to be set before the loop, since CreateFont builds from m_Device. Fonts registered while
    // there was no device are made here.
    m_Device = device;
    HRESULT first = S_OK;
    for (uint32_t i = 0; i < m_FontCache.size(); ++i) {
        const HRESULT hr = CreateFont(i);
        if (hr < 0 && first >= 0) first = hr;
    }
    m_Canvas = std::make_unique<pg::Canvas2D>(device);
    // The canvas is new and knows nothing of values set earlier, so the stored brightness and
    // contrast are handed to it again.
    m_Canvas->SetGrade(m_Brightness, m_Contrast);
    std::string error;
    if (!m_Canvas->Ready(&error)) {
        Log("GUI| The GUI's drawing effect did not compile: %s", error.c_str());
        // A font error found earlier keeps its place as the result. The canvas is kept even when
        // it is not ready.
        if (first >= 0) first = E_FAIL;
    }
    return first;
}

HRESULT UI_DIALOG_RESOURCES::OnDeviceReset() {
    if (!m_Device) return S_OK;  // nothing to make yet
    // An existing state block is kept, so repeated resets do not create another. OnDeviceLost
    // clears the pointer, which makes the next reset create a fresh one.
    if (!m_StateBlock && pg::Failed(m_Device->CreateStateBlock(pg::SBT_ALL, &m_StateBlock))) return E_FAIL;
    return S_OK;
}

void UI_DIALOG_RESOURCES::OnDeviceLost() {
    if (m_StateBlock) m_StateBlock->Release();
    m_StateBlock = nullptr;
}

void UI_DIALOG_RESOURCES::OnDeviceDestroyed() {
    // Only the font objects go. The entries with face, height and weight stay, and OnDeviceCreated
    // rebuilds the fonts from them.
    for (auto& node : m_FontCache)
        if (node) node->pFont.reset();
    m_Canvas.reset();
    m_Device = nullptr;
}

HRESULT UI_DIALOG_RESOURCES::SetFont(uint32_t index, const wchar_t* face, int32_t height, int32_t weight, bool italic) {
    // Setting index 5 in an empty cache makes six slots, the first five of them null. Code that
    // walks the cache must expect null entries.
    if (m_FontCache.size() < size_t(index) + 1) m_FontCache.resize(size_t(index) + 1);
    auto node = std::make_unique<UiFontEntry>();
    node->strFace = face ? face : L"";
    node->nHeight = height;
    node->nWeight = weight;
    node->bItalic = italic;
    // Replaces the whole entry along with its font, so a pointer obtained from GetFontNode for
    // this index must be fetched again.
    m_FontCache[index] = std::move(node);
    // Without a device this only records the description and reports success; a creation error
    // then shows up in OnDeviceCreated instead.
    return m_Device ? CreateFont(index) : S_OK;
}

HRESULT UI_DIALOG_RESOURCES::CreateFont(uint32_t index) {
    if (index >= m_FontCache.size() || !m_FontCache[index]) return S_OK;  // an empty slot has nothing to make
    UiFontEntry& node = *m_FontCache[index];
    pfont::FaceDesc desc;
    desc.family.clear();
    for (wchar_t c : node.strFace) desc.family.push_back(c < 0x80 ? char(c) : '?');  // face names are ASCII
    // The sign of the height is dropped, so -16 and 16 ask for the same size, and 0 is raised to
    // 1.
    desc.height = uint32_t(std::max(1, std::abs(node.nHeight)));
    desc.weight = uint32_t(std::max(1, node.nWeight));
    desc.italic = node.bItalic;
    std::string error;
    node.pFont = pfont::Font::Create(m_Device, desc, &error);
    // On failure the entry remains with a null pFont, so having a font node does not prove there
    // is a font to draw with.
    if (!node.pFont) {
        Log("GUI| Cant create font %u (%s, %d): %s", index, desc.family.c_str(), node.nHeight, error.c_str());
        return E_FAIL;
    }
    return S_OK;
}

UiFontEntry* UI_DIALOG_RESOURCES::GetFontNode(int index) {
    // Null comes back for an index out of range and also for a slot that was never set.
    if (index < 0 || size_t(index) >= m_FontCache.size()) return nullptr;
    return m_FontCache[size_t(index)].get();
}

void UI_DIALOG_RESOURCES::SetBrightnessContrast(float brightness, float contrast) {
    m_Brightness = brightness;
    // Stored even while there is no canvas, so the setting takes effect once OnDeviceCreated makes
    // one.
    m_Contrast = contrast;
    if (m_Canvas) m_Canvas->SetGrade(brightness, contrast);
}

void UI_DIALOG_RESOURCES::RegisterDialog(UI_DIALOG* dialog) {
    // A dialog already in the list is left alone, so a repeated Init with the same manager does
    // not link it twice.
    if (std::find(m_Dialogs.begin(), m_Dialogs.end(), dialog) != m_Dialogs.end()) return;
    m_Dialogs.push_back(dialog);
    // Linked after the last one, the last one's next back to the first.
    UI_DIALOG* first = m_Dialogs.front();
    // The new dialog is already in the list, so its predecessor sits at size - 2. Adding C to A
    // and B gives B as last: B leads to C, C to A, and A's previous becomes C. A lone dialog is
    // its own last and ends up linked to itself.
    UI_DIALOG* last = m_Dialogs.size() > 1 ? m_Dialogs[m_Dialogs.size() - 2] : dialog;
    last->m_pNextDialog = dialog;
    dialog->m_pPrevDialog = last;
    dialog->m_pNextDialog = first;
    first->m_pPrevDialog = dialog;
}

void UI_DIALOG_RESOURCES::UnregisterDialog(UI_DIALOG* dialog) {
    auto it = std::find(m_Dialogs.begin(), m_Dialogs.end(), dialog);
    if (it == m_Dialogs.end()) return;
    m_Dialogs.erase(it);
    // The neighbours are joined to each other before the dialog's own links are reset, because
    // those links are what leads to them.
    dialog->m_pPrevDialog->m_pNextDialog = dialog->m_pNextDialog;
    dialog->m_pNextDialog->m_pPrevDialog = dialog->m_pPrevDialog;
    // Back to a ring of one, as the constructor made it, so following the links never meets a null
    // or the old neighbours.
    dialog->m_pNextDialog = dialog->m_pPrevDialog = dialog;
}

void UI_DIALOG_RESOURCES::EnableKeyboardInputForAllDialogs() {
    for (UI_DIALOG* d : m_Dialogs) d->EnableKeyboardInput(true);
}

// ---------------------------------------------------------------- images

UiImageItem::~UiImageItem() {
    // Gives back the reference that SetTexture took.
    if (texture) texture->Release();
}

void UiImageItem::SetTexture(pg::Texture* t) {
    // The new reference is taken before the old one is dropped. If the same texture is set again
    // and this item holds its last reference, the other order would destroy it.
    if (t) t->AddRef();
    if (texture) texture->Release();
    texture = t;
    // Resets the source to the whole top level of the texture, so a smaller source rectangle must
    // be set after the texture.
    rcSource = t ? RECT{0, 0, int32_t(t->Width(0)), int32_t(t->Height(0))} : RECT{};
}

// ---------------------------------------------------------------- dialog

UI_CONTROL* UI_DIALOG::s_pControlFocus = nullptr;
UI_CONTROL* UI_DIALOG::s_pControlPressed = nullptr;

UI_DIALOG::UI_DIALOG() : m_pNextDialog(this), m_pPrevDialog(this) {}

UI_DIALOG::~UI_DIALOG() {
    // Runs first so that focus, pressed and hover are let go while the dialog is still complete.
    // The manager is used last and must therefore outlive its dialogs.
    RemoveAllControls();
    m_Images.clear();
    if (m_pTexture) m_pTexture->Release();
    if (m_pManager) m_pManager->UnregisterDialog(this);
}

void UI_DIALOG::Init(UI_DIALOG_RESOURCES* manager, pg::Texture* texture) {
    m_pManager = manager;
    if (manager) manager->RegisterDialog(this);
    // Taken before the old reference is released, so passing the texture already in use keeps it
    // alive.
    if (texture) texture->AddRef();
    if (m_pTexture) m_pTexture->Release();
    m_pTexture = texture;
    InitDefaultElements();
}

void UI_DIALOG::SetCallback(UI_EVENT_CALLBACK callback, void* context) {
    m_pCallbackEvent = callback;
    m_pCallbackEventUserContext = context;
}
void UI_DIALOG::SetPointTransformCallback(PCALLBACKPOINTTRANSFORM callback, void* context) {
    m_pPointTransform = callback;
    m_pPointTransformContext = context;
}
void UI_DIALOG::SetMouseMoveCallback(PCALLBACKMOUSEMOVE callback, void* context) {
    m_pMouseMove = callback;
    m_pMouseMoveContext = context;
}

void UI_DIALOG::SetBackgroundColors(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
    m_colorTopLeft = tl;
    m_colorTopRight = tr;
    m_colorBottomLeft = bl;
    m_colorBottomRight = br;
}

void UI_DIALOG::SetBorderColors(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
    m_borderTopLeft = tl;
    m_borderTopRight = tr;
    m_borderBottomLeft = bl;
    m_borderBottomRight = br;
}

void UI_DIALOG::SetDefaultElement(uint32_t type, uint32_t index, const UI_DRAW_ELEMENT& element) {
    for (auto& d : m_DefaultElements)
        if (d->nControlType == type && d->iElement == index) {
            // Changes the table only. Controls already added hold their own copies and keep the
            // previous look.
            d->Element = element;
            return;
        }
    auto d = std::make_unique<UiDefaultElement>();
    d->nControlType = type;
    d->iElement = index;
    d->Element = element;
    m_DefaultElements.push_back(std::move(d));
}

// Points to the dialog's own entry, so edits through it affect controls added later. Null when the
// type has no element with that index.
UI_DRAW_ELEMENT* UI_DIALOG::GetDefaultElement(uint32_t type, uint32_t index) {
    for (auto& d : m_DefaultElements)
        if (d->nControlType == type && d->iElement == index) return &d->Element;
    return nullptr;
}

namespace {

// There is no hidden colour here, because SetStates makes that state fully transparent for every
// element.
struct Colours {
    uint32_t normal, disabled, focus, over, pressed;
};

// Fills only the targets. Current is untouched, so the drawn colour moves when Blend or Jump next
// runs.
void SetStates(UiStateColors& c, const Colours& s) {
    c.States[UI_STATE_NORMAL] = s.normal;
    c.States[UI_STATE_DISABLED] = s.disabled;
    c.States[UI_STATE_HIDDEN] = 0;
    c.States[UI_STATE_FOCUS] = s.focus;
    c.States[UI_STATE_MOUSEOVER] = s.over;
    c.States[UI_STATE_PRESSED] = s.pressed;
}

constexpr uint32_t kC = DT_CENTER | DT_VCENTER, kL = DT_LEFT | DT_VCENTER, kT = DT_LEFT | DT_TOP;

struct DefaultRow {
    uint32_t type, index;
    // When false, InitDefaultElements ignores both rect and the texture colours of the row.
    bool textured;
    RECT rect;
    Colours texture, font;
    uint32_t format;
};

// The grey stays the same from normal to focus to hover and only the alpha rises: 0x96, 0xC8,
// 0xFF, or 150, 200, 255.
constexpr Colours kCheckBox{0x96DCDCDC, 0xC8787878, 0xC8DCDCDC, 0xFFDCDCDC, 0xFFDCDCDC};
constexpr Colours kCheckMark{0xFFDCDCDC, 0xC8787878, 0xFFDCDCDC, 0xFFDCDCDC, 0xFFDCDCDC};
constexpr Colours kCheckText{0xFFFFFFFF, 0xC8787878, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr Colours kButtonText{0xFFFFFFFF, 0xFFA0A0A0, 0xFFFFFFFF, 0xFF3C3C3C, 0xFFFFFFFF};
constexpr Colours kComboText{0xFFFFFFFF, 0xC8787878, 0xFFFFFFFF, 0xFF3C3C3C, 0xFF3C3C3C};
constexpr Colours kLightText{0xFFFFFFFF, 0xFFA0A0A0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr Colours kDarkText{0xFF3C3C3C, 0xFFA0A0A0, 0xFF3C3C3C, 0xFF3C3C3C, 0xFF3C3C3C};
constexpr Colours kPanel{0xFFDCDCDC, 0xC8787878, 0xFFDCDCDC, 0xFFDCDCDC, 0xFFDCDCDC};
constexpr Colours kArrow{0xB4B4B4B4, 0xDCA0A0A0, 0xB4B4B4B4, 0xB4B4B4B4, 0xB4B4B4B4};

// The default look: every element's rectangle in the GUI texture, its colours and its text format.
const DefaultRow kDefaults[] = {
    {UI_CONTROL_STATIC, 0, false, {}, {}, kLightText, kC},
    {UI_CONTROL_BUTTON, 0, true, {0, 0, 134, 54}, {0x96DCDCDC, 0x78DCDCDC, 0xFFDCDCDC, 0xFFDCDCDC, 0xFFDCDCDC},
     kButtonText, kC},
    {UI_CONTROL_BUTTON, 1, true, {136, 0, 252, 54}, {0x00DCDCDC, 0xC8787878, 0x1EFFFFFF, 0xA0FFFFFF, 0x3C000000},
     kButtonText, kC},
    {UI_CONTROL_CHECKBOX, 0, true, {0, 54, 27, 81}, kCheckBox, kCheckText, kL},
    {UI_CONTROL_CHECKBOX, 1, true, {27, 54, 54, 81}, kCheckMark, kCheckText, kL},
    {UI_CONTROL_RADIOBUTTON, 0, true, {54, 54, 81, 81}, kCheckBox, kCheckText, kL},
    {UI_CONTROL_RADIOBUTTON, 1, true, {81, 54, 108, 81}, kCheckMark, kCheckText, kL},
    {UI_CONTROL_COMBOBOX, 0, true, {7, 81, 247, 123}, {0x96DCDCDC, 0x78A0A0A0, 0xAAB4B4B4, 0xFFDCDCDC, 0xFFDCDCDC},
     kComboText, kC},
    {UI_CONTROL_COMBOBOX, 1, true, {98, 189, 151, 238}, {0x96DCDCDC, 0x78DCDCDC, 0xC8DCDCDC, 0xFFDCDCDC, 0xFF969696},
     kComboText, kC},
    {UI_CONTROL_COMBOBOX, 2, true, {13, 123, 241, 160}, kPanel, kDarkText, kT},
    {UI_CONTROL_COMBOBOX, 3, true, {12, 163, 239, 183}, kPanel, kLightText, kT},
    {UI_CONTROL_SLIDER, 0, true, {1, 187, 93, 228}, {0x96DCDCDC, 0x78DCDCDC, 0xC8DCDCDC, 0xF0A0A0A0, 0xFFB4B4B4},
     kLightText, kT},
    {UI_CONTROL_SLIDER, 1, true, {151, 193, 192, 234}, {0xFFB4B4B4, 0xC8787878, 0xFFB4B4B4, 0xFFDCDCDC, 0xFFB4B4B4},
     kLightText, kT},
    {UI_CONTROL_SCROLLBAR, 0, true, {196, 212, 218, 223}, {0xDCB4B4B4, 0xDCA0A0A0, 0xDCB4B4B4, 0xDCB4B4B4, 0xDCB4B4B4},
     kLightText, kT},
    {UI_CONTROL_SCROLLBAR, 1, true, {196, 192, 218, 212}, kArrow, kLightText, kT},
    {UI_CONTROL_SCROLLBAR, 2, true, {196, 223, 218, 244}, kArrow, kLightText, kT},
    {UI_CONTROL_SCROLLBAR, 3, true, {220, 192, 238, 234}, {0xB4B4B4B4, 0xC8787878, 0xB4B4B4B4, 0xB4B4B4B4, 0xB4B4B4B4},
     kLightText, kT},
    {UI_CONTROL_EDITBOX, 0, true, {14, 90, 241, 113}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 1, true, {8, 82, 14, 90}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 2, true, {14, 82, 241, 90}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 3, true, {241, 82, 246, 90}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 4, true, {8, 90, 14, 113}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 5, true, {241, 90, 246, 113}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 6, true, {8, 113, 14, 121}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 7, true, {14, 113, 241, 121}, kPanel, kDarkText, kT},
    {UI_CONTROL_EDITBOX, 8, true, {241, 113, 246, 121}, kPanel, kDarkText, kT},
    {UI_CONTROL_LISTBOX, 0, true, {13, 123, 241, 160}, kPanel, kDarkText, kT},
    {UI_CONTROL_LISTBOX, 1, true, {16, 166, 235, 181}, kPanel, kLightText, kT},
};

}  // namespace

void UI_DIALOG::InitDefaultElements() {
    for (const DefaultRow& row : kDefaults) {
        UI_DRAW_ELEMENT e;
        if (row.textured) {
            // SetTexture and SetFont reset all the state colours, so each SetStates has to follow
            // its setter.
            e.SetTexture(0, row.rect);
            SetStates(e.TextureColor, row.texture);
        } else {
            e.TextureColor.Init(0, 0, 0);  // statics draw no sprite
        }
        // Font 0 is provisional: AddControl writes the dialog's default font into each element of
        // the control.
        e.SetFont(0, 0xFFFFFFFF, row.format);
        SetStates(e.FontColor, row.font);
        SetDefaultElement(row.type, row.index, e);
    }
    // The caption: lit when normal, clear when focused, hovered or pressed.
    m_CapElement.SetFont(0, 0xFFFFFFFF, kL);
    SetStates(m_CapElement.FontColor, kLightText);
    m_CapElement.SetTexture(0, RECT{12, 163, 240, 186});
    // The clear states keep the grey and drop only the alpha to 0, so the caption fades without
    // shifting through another colour.
    SetStates(m_CapElement.TextureColor, Colours{0xFFDCDCDC, 0xC8787878, 0x00DCDCDC, 0x00DCDCDC, 0x00DCDCDC});
    // Ten seconds make the exponent 300, so the colours go from zero practically to their target
    // in one step and the caption does not fade in. Even at a rate of 0.9 only about 2e-14 of the
    // gap would be left.
    m_CapElement.TextureColor.Blend(UI_STATE_NORMAL, 10.0f);
    m_CapElement.FontColor.Blend(UI_STATE_NORMAL, 10.0f);
}

HRESULT UI_DIALOG::InitControl(UI_CONTROL* control) {
    if (!control) return E_INVALIDARG;
    // The control is not in the list yet, so the current size is the position it will get: the
    // fourth control receives 3.
    control->m_Index = uint32_t(m_Controls.size());
    for (auto& d : m_DefaultElements)
        if (d->nControlType == control->GetType()) control->SetElement(d->iElement, d->Element);
    return control->OnInit();
}

HRESULT UI_DIALOG::AddControl(UI_CONTROL* control) {
    // Rejects a null control too. On an error nothing was added and the control still belongs to
    // the caller; after success the dialog deletes it, so it must come from new.
    const HRESULT hr = InitControl(control);
    if (hr < 0) return hr;
    m_Controls.push_back(control);
    // Comes after OnInit and overwrites every element's font, so a control needing another font
    // has to be given it after it is added.
    for (auto& e : control->m_Elements)
        if (e) e->iFont = uint32_t(m_nDefaultFont);
    return S_OK;
}

namespace {

// Made, added, then given its id, place and size.
template <class T>
HRESULT AddPlain(UI_DIALOG* dialog, T** made, T** created, int id, int x, int y, int w, int h) {
    *made = new T(dialog);
    if (created) *created = *made;
    const HRESULT hr = dialog->AddControl(*made);
    if (hr < 0) {
        // The failed control never entered the list, so it is deleted here. *made still holds the
        // old address, so callers must check the result before using it.
        delete *made;
        if (created) *created = nullptr;
        return hr;
    }
    (*made)->SetID(id);
    (*made)->SetLocation(x, y);
    (*made)->SetSize(w, h);
    return hr;
}

// The same, with its text.
template <class T>
HRESULT AddNew(UI_DIALOG* dialog, T** made, T** created, int id, const GUI_TEXT& text, int x, int y, int w, int h) {
    const HRESULT hr = AddPlain(dialog, made, created, id, x, y, w, h);
    // Skipped on failure, when *made no longer points to a live control.
    if (hr >= 0) (*made)->SetText(text);
    return hr;
}

}  // namespace

HRESULT UI_DIALOG::AddStatic(int id, const GUI_TEXT& text, int x, int y, int w, int h, UI_STATIC** created) {
    UI_STATIC* c = nullptr;
    return AddNew(this, &c, created, id, text, x, y, w, h);
}

HRESULT UI_DIALOG::AddButton(int id, const GUI_TEXT& text, int x, int y, int w, int h, uint32_t hotkey,
                               UI_BUTTON** created) {
    UI_BUTTON* c = nullptr;
    const HRESULT hr = AddNew(this, &c, created, id, text, x, y, w, h);
    if (hr < 0) return hr;
    c->SetHotkey(hotkey);
    return S_OK;
}

HRESULT UI_DIALOG::AddCheckBox(int id, const GUI_TEXT& text, int x, int y, int w, int h, bool checked,
                                 uint32_t hotkey, UI_CHECK_BOX** created) {
    UI_CHECK_BOX* c = nullptr;
    const HRESULT hr = AddNew(this, &c, created, id, text, x, y, w, h);
    if (hr < 0) return hr;
    c->SetHotkey(hotkey);
    c->SetChecked(checked, false);
    return S_OK;
}

HRESULT UI_DIALOG::AddRadioButton(int id, uint32_t group, const GUI_TEXT& text, int x, int y, int w, int h,
                                    bool checked, uint32_t hotkey, UI_RADIO_BUTTON** created) {
    UI_RADIO_BUTTON* c = nullptr;
    const HRESULT hr = AddNew(this, &c, created, id, text, x, y, w, h);
    if (hr < 0) return hr;
    // The group has to be set before SetChecked, which is asked to clear the group; in the other
    // order the button would still carry group 0.
    c->SetButtonGroup(group);
    c->SetHotkey(hotkey);
    c->SetChecked(checked, true, false);
    return S_OK;
}


HRESULT UI_DIALOG::AddComboBox(int id, int x, int y, int w, int h, uint32_t hotkey, UI_COMBO_BOX** created) {
    UI_COMBO_BOX* c = nullptr;
    const HRESULT hr = AddPlain(this, &c, created, id, x, y, w, h);
    if (hr < 0) return hr;
    c->SetHotkey(hotkey);
    return S_OK;
}

HRESULT UI_DIALOG::AddSlider(int id, int x, int y, int w, int h, int minimum, int maximum, int value,
                               UI_SLIDER** created) {
    UI_SLIDER* c = nullptr;
    const HRESULT hr = AddPlain(this, &c, created, id, x, y, w, h);
    if (hr < 0) return hr;
    // The range goes first, since a value such as 300 would otherwise be set against the slider's
    // initial range of 0 to 100.
    c->SetRange(minimum, maximum);
    c->SetValue(value);
    return S_OK;
}

HRESULT UI_DIALOG::AddListBox(int id, int x, int y, int w, int h, uint32_t style, UI_LIST_BOX** created) {
    UI_LIST_BOX* c = nullptr;
    const HRESULT hr = AddPlain(this, &c, created, id, x, y, w, h);
    if (hr < 0) return hr;
    c->SetStyle(style);
    return S_OK;
}

HRESULT UI_DIALOG::AddEditBox(int id, const wchar_t* text, int x, int y, int w, int h, UI_EDIT_BOX** created) {
    UI_EDIT_BOX* c = nullptr;
    const HRESULT hr = AddPlain(this, &c, created, id, x, y, w, h);
    if (hr < 0) return hr;
    c->SetText(text);
    return S_OK;
}

HRESULT UI_DIALOG::AddImage(int id, pg::Texture* texture, int x, int y, UiImageItem** created) {
    auto image = std::make_unique<UiImageItem>();
    image->id = id;
    image->x = x;
    image->y = y;
    image->SetTexture(texture);
    // The list holds a pointer to each image, so this address stays good while more images are
    // added. The dialog remains the owner.
    if (created) *created = image.get();
    m_Images.push_back(std::move(image));
    return S_OK;
}

HRESULT UI_DIALOG::AddRect(const RECT& rect, int id, uint32_t fill, uint32_t border, UiRectItem** created) {
    UiRectItem item;
    item.id = id;
    item.fillColor = fill;
    item.borderColor = border;
    item.rect = rect;
    m_Rects.push_back(item);
    // Hands out the stored copy, not the local item, so changes through the pointer reach the
    // dialog's own rectangle.
    if (created) *created = &m_Rects.back();
    return S_OK;
}

HRESULT UI_DIALOG::RemoveRect(int id) {
    for (auto it = m_Rects.begin(); it != m_Rects.end(); ++it)
        if (it->id == id) {
            // Erasing invalidates the iterator, so the function returns at once. If several
            // rectangles share the id, only the first one goes.
            m_Rects.erase(it);
            return S_OK;
        }
    return E_FAIL;
}

HRESULT UI_DIALOG::SetImageBlend(int id, bool alphaBlend, uint32_t srcBlend, uint32_t destBlend) {
    UiImageItem* image = GetImage(id);
    if (!image) return E_FAIL;
    image->alphaBlend = alphaBlend;
    image->srcBlend = srcBlend;
    image->destBlend = destBlend;
    return S_OK;
}

UiImageItem* UI_DIALOG::GetImage(int id) {
    // Ids are not checked when items are added. With duplicates the earliest one is found, here as
    // in GetRect and GetControl.
    for (auto& i : m_Images)
        if (i->id == id) return i.get();
    return nullptr;
}

UiRectItem* UI_DIALOG::GetRect(int id) {
    for (auto& r : m_Rects)
        if (r.id == id) return &r;
    return nullptr;
}

UI_CONTROL* UI_DIALOG::GetControl(int id) {
    for (UI_CONTROL* c : m_Controls)
        if (c->GetID() == id) return c;
    return nullptr;
}

// A control with the right id but another type is passed over. This check is what makes the casts
// in the typed getters below valid.
UI_CONTROL* UI_DIALOG::GetControl(int id, uint32_t type) {
    for (UI_CONTROL* c : m_Controls)
        if (c->GetID() == id && c->GetType() == type) return c;
    return nullptr;
}

// The type code must match exactly, so a control of type UI_CONTROL_BUTTON is not found here even
// though UI_BUTTON derives from UI_STATIC.
UI_STATIC* UI_DIALOG::GetStatic(int id) { return static_cast<UI_STATIC*>(GetControl(id, UI_CONTROL_STATIC)); }
UI_BUTTON* UI_DIALOG::GetButton(int id) { return static_cast<UI_BUTTON*>(GetControl(id, UI_CONTROL_BUTTON)); }
UI_CHECK_BOX* UI_DIALOG::GetCheckBox(int id) {
    return static_cast<UI_CHECK_BOX*>(GetControl(id, UI_CONTROL_CHECKBOX));
}
UI_RADIO_BUTTON* UI_DIALOG::GetRadioButton(int id) {
    return static_cast<UI_RADIO_BUTTON*>(GetControl(id, UI_CONTROL_RADIOBUTTON));
}
UI_COMBO_BOX* UI_DIALOG::GetComboBox(int id) {
    return static_cast<UI_COMBO_BOX*>(GetControl(id, UI_CONTROL_COMBOBOX));
}
UI_SLIDER* UI_DIALOG::GetSlider(int id) { return static_cast<UI_SLIDER*>(GetControl(id, UI_CONTROL_SLIDER)); }
UI_EDIT_BOX* UI_DIALOG::GetEditBox(int id) {
    return static_cast<UI_EDIT_BOX*>(GetControl(id, UI_CONTROL_EDITBOX));
}
UI_LIST_BOX* UI_DIALOG::GetListBox(int id) {
    return static_cast<UI_LIST_BOX*>(GetControl(id, UI_CONTROL_LISTBOX));
}

// Static texts report that they contain no point, so a label never hides the control beneath it.
// Where controls overlap, the one added first wins.
UI_CONTROL* UI_DIALOG::GetControlAtPoint(POINT pt) {
    // The first visible control under the point, enabled or not: a disabled one hides what lies below it.
    for (UI_CONTROL* c : m_Controls)
        if (c->GetVisible() && c->ContainsPoint(pt)) return c;
    return nullptr;
}

void UI_DIALOG::ForgetControl(UI_CONTROL* control) {
    if (s_pControlFocus == control) {
        // The pointer is cleared directly, so the control gets no OnFocusOut call on this path.
        s_pControlFocus = nullptr;
        UiSetCapture(false);
    }
    if (s_pControlPressed == control) {
        s_pControlPressed = nullptr;
        UiSetCapture(false);
    }
    // Hover is kept per dialog, unlike focus and pressed, and has no mouse capture to give back.
    if (m_pControlMouseOver == control) m_pControlMouseOver = nullptr;
}

void UI_DIALOG::RemoveControl(int id) {
    for (auto it = m_Controls.begin(); it != m_Controls.end(); ++it)
        if ((*it)->GetID() == id) {
            UI_CONTROL* c = *it;
            ForgetControl(c);
            // Taken out of the list before it is deleted, so the list never holds a dead pointer
            // while the destructor runs.
            m_Controls.erase(it);
            delete c;
            // Closes the gap in the numbering, keeping m_Index equal to the position in the list:
            // after removing index 1 of four, the old 2 and 3 become 1 and 2.
            for (size_t i = 0; i < m_Controls.size(); ++i) m_Controls[i]->m_Index = uint32_t(i);
            return;
        }
}

// Images and rectangles are left in place; only the controls go.
void UI_DIALOG::RemoveAllControls() {
    for (UI_CONTROL* c : m_Controls) {
        ForgetControl(c);
        delete c;
    }
    m_Controls.clear();
}

// ---------------------------------------------------------------- control base

UI_CONTROL::UI_CONTROL(UI_DIALOG* dialog) : m_pDialog(dialog) {}

// ForgetControl compares against the list box or combo box itself, not the scroll bar inside it. A
// bar destroyed while pressed is caught here.
UI_CONTROL::~UI_CONTROL() {
    // Member controls (the scroll bars of lists) are not in any dialog's list.
    if (UI_DIALOG::GetPressed() == this) UI_DIALOG::SetPressed(nullptr);
}

// Every element jumps to its hidden colour, so the control fades in from there when it is next
// blended towards a visible state.
void UI_CONTROL::Refresh() {
    m_bMouseOver = false;
    m_bHasFocus = false;
    for (auto& e : m_Elements)
        if (e) e->Refresh(UI_STATE_HIDDEN);
}

void UI_CONTROL::SetTextColor(uint32_t color) {
    // Only the normal state of element 0 changes; disabled, focused, hovered and pressed text keep
    // their colours. Without that element nothing happens.
    if (UI_DRAW_ELEMENT* e = GetElement(0)) e->FontColor.States[UI_STATE_NORMAL] = color;
}

// Right and bottom are one past the last pixel, as PtInRect expects: x 10 with width 20 covers 10
// to 29.
void UI_CONTROL::UpdateRects() { m_rcBoundingBox = RECT{m_x, m_y, m_x + m_width, m_y + m_height}; }

HRESULT UI_CONTROL::SetElement(uint32_t index, const UI_DRAW_ELEMENT& element) {
    if (m_Elements.size() < size_t(index) + 1) m_Elements.resize(size_t(index) + 1);
    // Stores a private copy, so restyling one control leaves the dialog's defaults and other
    // controls alone. Any pointer to the previous element at this index becomes invalid.
    m_Elements[index] = std::make_unique<UI_DRAW_ELEMENT>(element);
    return S_OK;
}

uint32_t UI_CONTROL::DrawState(bool pressed) const {
    // The order of the tests is the priority. A disabled control looks disabled even when pressed,
    // and a focused one under the mouse shows the hover colours.
    if (!m_bVisible) return UI_STATE_HIDDEN;
    if (!m_bEnabled) return UI_STATE_DISABLED;
    if (pressed) return UI_STATE_PRESSED;
    if (m_bMouseOver) return UI_STATE_MOUSEOVER;
    if (m_bHasFocus) return UI_STATE_FOCUS;
    return UI_STATE_NORMAL;
}

}  // namespace gravik
