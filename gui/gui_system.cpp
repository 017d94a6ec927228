/*
 * Keeps the list of live dialogs, hands window messages to them and draws them each frame. A
 * visible dialog on top of the modal stack gets the messages alone and is drawn last over a shade;
 * otherwise the list is offered each message from its back, where the dialogs drawn last stand,
 * until one takes it. A control's event reaches its dialog through OnControlEvent, and an answer
 * of false hides the dialog and queues it. The queue is emptied only when no MsgProc is running,
 * because the reporting control may still be on the call stack. The lists hold plain pointers,
 * which dialogs enter and leave in their constructor and destructor.
 */
#include "gui/gui_system.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "engine/resources.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"
#include "platform/gfx/device.h"

namespace gravik {

// ---------------------------------------------------------------- system

GUI_SYSTEM::GUI_SYSTEM() : m_Resources(std::make_unique<UI_DIALOG_RESOURCES>()) {
    // The toolkit reaches the window through the framework: capture, keys, clipboard, text input.
    UI_WINDOW_HOOKS hooks;
    hooks.setCapture = papp::SetMouseCapture;
    hooks.isKeyDown = papp::IsKeyDown;
    hooks.getClipboard = papp::GetClipboardText;
    hooks.setClipboard = papp::SetClipboardText;
    hooks.textInput = [](bool on) {
        if (on) papp::StartTextInput();
        else papp::StopTextInput();
    };
    UiSetWindowHooks(hooks);
}

GUI_SYSTEM::~GUI_SYSTEM() {
    // Empty hooks replace the framework's functions, so the toolkit no longer calls them once the
    // system is gone.
    UiSetWindowHooks(UI_WINDOW_HOOKS{});
    // Only queued dialogs are deleted here; clearing the lists below merely forgets the pointers
    // to the others.
    DestroyPending();
    OnDestroyDevice();
    m_Resources.reset();
    m_Dialogs.clear();
    m_Modal.clear();
}

int32_t GUI_SYSTEM::OnCreateDevice(pg::Device* device) {
    const int32_t hr = m_Resources->OnDeviceCreated(device);
    if (hr < 0) return hr;
    if (device) {
        m_Width = int(device->GetParams().width);
        m_Height = int(device->GetParams().height);
    }
    // A texture handed in through SetTexture takes the place of the named one, which is then not
    // loaded. A failed load is logged but does not fail device creation.
    if (!m_OwnTexture)
        if (RESOURCES* resources = RESOURCES::GetInstance()) {
            m_Texture = resources->GetTexture(kTextureName, TEXTURE_KIND_2D);
            if (!GetTexture()) Log("GUI| Cant load GUI texture %s", kTextureName);
        }
    return 0;
}

void GUI_SYSTEM::OnDestroyDevice() {
    m_Resources->OnDeviceDestroyed();
    if (m_Texture) m_Texture->Release();
    m_Texture = nullptr;
    if (m_OwnTexture) m_OwnTexture->Release();
    m_OwnTexture = nullptr;
}

int32_t GUI_SYSTEM::OnResetDevice(DEVICE*, const papp::BackBufferDesc& desc) {
    const int32_t hr = m_Resources->OnDeviceReset();
    // On failure the old size and the old dialog positions stay as they were.
    if (hr < 0) return hr;
    m_Width = int(desc.Width);
    m_Height = int(desc.Height);
    // Anchors are measured against the back buffer, so the new size has to be stored before the
    // layouts run.
    for (GUI_DIALOG* dialog : m_Dialogs) dialog->UpdateLayout();
    return 0;
}

void GUI_SYSTEM::OnLostDevice() { m_Resources->OnDeviceLost(); }

pg::Texture* GUI_SYSTEM::GetTexture() const {
    if (m_OwnTexture) return m_OwnTexture;
    // The cast below is valid only for a plain 2D texture, so any other resource type counts as no
    // texture.
    if (!m_Texture || !m_Texture->m_Texture || m_Texture->m_Texture->GetType() != pg::RTYPE_TEXTURE) return nullptr;
    return static_cast<pg::Texture*>(m_Texture->m_Texture);
}

void GUI_SYSTEM::SetTexture(pg::Texture* texture) {
    // The new reference is taken before the old one is dropped, so setting the texture already
    // held cannot free it in between.
    if (texture) texture->AddRef();
    if (m_OwnTexture) m_OwnTexture->Release();
    m_OwnTexture = texture;
}

void GUI_SYSTEM::AddDialog(GUI_DIALOG* dialog) { m_Dialogs.push_back(dialog); }

void GUI_SYSTEM::RemoveDialog(GUI_DIALOG* dialog) { VectorRemoveSwap(m_Dialogs, dialog); }

void GUI_SYSTEM::PushModal(GUI_DIALOG* dialog) {
    // What the box covers hears no mouse until it goes: nothing stays lit under it.
    for (GUI_DIALOG* other : m_Dialogs)
        if (other != dialog) other->GetDialog()->ClearMouseOver();
    // Once on the stack: a second push would leave a stale entry behind after one removal.
    if (!VectorContains(m_Modal, dialog)) m_Modal.push_back(dialog);
}

void GUI_SYSTEM::RemoveModal(GUI_DIALOG* dialog) { VectorRemoveSwap(m_Modal, dialog); }

void GUI_SYSTEM::DestroyLater(GUI_DIALOG* dialog) {
    // The flag keeps a dialog from being queued twice, which would delete it twice.
    if (dialog->m_Closing) return;
    dialog->m_Closing = true;
    m_Closing.push_back(dialog);
}

void GUI_SYSTEM::DestroyPending() {
    while (!m_Closing.empty()) {
        GUI_DIALOG* dialog = m_Closing.back();
        // Taken off the queue before the delete, so a destructor that queues another dialog leaves
        // the queue consistent and the loop picks that one up too.
        m_Closing.pop_back();
        delete dialog;
    }
}

intptr_t GUI_SYSTEM::MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam, bool* handled) {
    bool done = false;
    // Handling a message can lead to another MsgProc call inside this one. The depth lets only the
    // outermost call delete dialogs.
    ++m_MsgDepth;
    GUI_DIALOG* top = TopModal();
    // Under a visible modal dialog the others hear nothing, even when it ignores the message. A
    // hidden one does not block them.
    if (top && top->GetDialog()->GetVisible()) {
        done = !top->m_Closing && top->MsgProc(window, msg, wParam, lParam);
    } else {
        for (size_t i = m_Dialogs.size(); i-- > 0 && !done;) {
            // A handler may take dialogs off the list. If three shrink to one while index 2 is
            // handled, index 1 is skipped here and index 0 is still offered the message.
            if (i >= m_Dialogs.size()) continue;
            GUI_DIALOG* dialog = m_Dialogs[i];
            if (dialog->m_Closing || !dialog->GetDialog()->GetVisible()) continue;
            done = dialog->MsgProc(window, msg, wParam, lParam);
        }
    }
    --m_MsgDepth;
    // The mask keeps the index within the 256 bits of the set.
    if (done && (msg == papp::msg::KeyDown || msg == papp::msg::SysKeyDown)) m_TakenKeys.set(wParam & 0xFF);
    // A press a dialog took, on a button that may close it within this frame,
    // is no click of the drive's that follows.
    if (done && (msg == papp::msg::LButtonDown || msg == papp::msg::LButtonDblClk)) m_TakenKeys.set(papp::vk::LButton);
    // Only now, with no control of theirs on the stack any more.
    if (m_MsgDepth == 0) DestroyPending();
    if (handled) *handled = done;
    return 0;
}

void GUI_SYSTEM::Render(float elapsed) {
    if (m_MsgDepth == 0) DestroyPending();
    GUI_DIALOG* top = TopModal();
    const bool drawing = m_Resources->GetDevice() != nullptr;
    // One bubble pass a frame: larger priorities move toward the front and are drawn first.
    for (size_t i = 0; i < m_Dialogs.size(); ++i) {
        if (m_Dialogs[i]->m_Hidden) continue;
        // Only neighbours are swapped, so an order can take several frames to settle: priorities
        // 0, 0, 5 become 0, 5, 0 in this frame and 5, 0, 0 in the next. Equal priorities keep
        // their order.
        if (i + 1 < m_Dialogs.size() && m_Dialogs[i + 1]->m_Priority > m_Dialogs[i]->m_Priority)
            std::swap(m_Dialogs[i], m_Dialogs[i + 1]);
        GUI_DIALOG* dialog = m_Dialogs[i];
        // The top modal dialog is left out here because it has to come after the shade.
        if (dialog != top && drawing && !dialog->m_Closing) dialog->GetDialog()->OnRender(elapsed);
    }
    if (!top || top->m_Hidden || !drawing) return;
    if (top->GetDialog()->GetVisible()) {
        // The scene dims behind a modal dialog; the user's grade does not lighten the shade.
        pg::Canvas2D* canvas = m_Resources->GetCanvas();
        pg::Device* device = m_Resources->GetDevice();
        const float w = float(device->GetParams().width), h = float(device->GetParams().height);
        const pg::CanvasVertex quad[4] = {{0, 0, 0xA0000000}, {w, 0, 0xA0000000}, {w, h, 0xA0000000}, {0, h, 0xA0000000}};
        canvas->SetGradeEnabled(false);
        canvas->DrawFan(quad, 4);
        canvas->SetGradeEnabled(true);
    }
    top->GetDialog()->OnRender(elapsed);
}

// ---------------------------------------------------------------- dialog base

int AnchoredPosition(int current, int size, int mode, float value, int offset) {
    // Modes 1 to 3 use the value cut to whole pixels. Mode 4 multiplies first, so 0.5 of 801 gives
    // 400 rather than 0. Mode 2 with size 800, value 100 and offset 20 gives 680.
    const int v = int(std::trunc(value));
    switch (mode) {
    case 1: return v - offset;
    case 2: return size - v - offset;
    case 3: return size / 2 + v - offset;
    case 4: return int(std::trunc(value * float(size))) - offset;
    default: return current;
    }
}

GUI_DIALOG::GUI_DIALOG() : m_Dialog(std::make_unique<UI_DIALOG>()) {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    m_Dialog->Init(gui ? gui->GetResources() : nullptr, gui ? gui->GetTexture() : nullptr);
    // The dialog passes itself as the context, which OnControlEvent casts back.
    m_Dialog->SetCallback(&GUI_DIALOG::OnControlEvent, this);
    if (gui) gui->AddDialog(this);
}

GUI_DIALOG::~GUI_DIALOG() {
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) {
        // Both lists are left before the toolkit dialog is destroyed, so neither keeps a pointer
        // to a dead object.
        gui->RemoveModal(this);
        gui->RemoveDialog(this);
    }
    m_Dialog.reset();
}

bool GUI_DIALOG::MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (m_InputBlocked) return false;
    return m_Dialog->MsgProc(window, msg, wParam, lParam);
}

bool GUI_DIALOG::OnEvent(uint32_t, int, UI_CONTROL*) { return true; }

void GUI_DIALOG::OnControlEvent(uint32_t event, int controlId, UI_CONTROL* control, void* context) {
    auto* self = static_cast<GUI_DIALOG*>(context);
    // Once closing, a dialog gets no further events; the flag is tested first, so OnEvent is not
    // called.
    if (self->m_Closing || self->OnEvent(event, controlId, control)) return;
    // The control that reported may still be working (lists and combo boxes go on
    // after they report): the dialog goes once the message has been handled.
    self->m_InputBlocked = true;
    self->m_Dialog->SetVisible(false);
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) {
        // Off the modal stack at once, so the dialogs beneath can take messages again before the
        // deletion happens.
        gui->RemoveModal(self);
        gui->DestroyLater(self);
    } else {
        // Without a GUI system there is no queue to wait in.
        delete self;
    }
}

void GUI_DIALOG::SetAnchorX(int offset, int mode, float value) {
    m_AnchorOffsetX = offset;
    m_AnchorModeX = mode;
    m_AnchorValueX = value;
    UpdateLayout();
}

void GUI_DIALOG::SetAnchorY(int offset, int mode, float value) {
    m_AnchorOffsetY = offset;
    m_AnchorModeY = mode;
    m_AnchorValueY = value;
    UpdateLayout();
}

void GUI_DIALOG::UpdateLayout() {
    GUI_SYSTEM* gui = GUI_SYSTEM::Get();
    if (!gui) return;
    POINT at;
    m_Dialog->GetLocation(at);
    // In mode 0 an axis gets its current position back, so a dialog without anchors stays where it
    // is.
    m_Dialog->SetLocation(AnchoredPosition(at.x, gui->BackBufferWidth(), m_AnchorModeX, m_AnchorValueX, m_AnchorOffsetX),
                          AnchoredPosition(at.y, gui->BackBufferHeight(), m_AnchorModeY, m_AnchorValueY, m_AnchorOffsetY));
}

void GUI_DIALOG::SetVisible(bool visible) {
    // Any change of visibility ends the modal state, so a dialog shown through here is an ordinary
    // one.
    if (visible != m_Dialog->GetVisible())
        if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->RemoveModal(this);
    // Hidden, it hears neither mouse nor keys: a button that opened a page is
    // neither lit nor focused when the dialog comes back.
    if (!visible) {
        m_Dialog->ClearMouseOver();
        // The focus is shared by all toolkit dialogs, so it is cleared only when it lies on a
        // control of this one.
        if (UI_CONTROL* focus = UI_DIALOG::GetFocus(); focus && focus->m_pDialog == m_Dialog.get())
            UI_DIALOG::ClearFocus();
    }
    m_Dialog->SetVisible(visible);
}

void GUI_DIALOG::ShowModal() {
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->PushModal(this);
    // Set on the toolkit dialog directly: this class's own SetVisible would take a hidden dialog
    // off the stack it was just pushed on.
    m_Dialog->SetVisible(true);
}

// ---------------------------------------------------------------- message box

DIALOG_MESSAGEBOX::DIALOG_MESSAGEBOX(const wchar_t* text, int width, int height, MESSAGEBOX_CALLBACK callback,
                                     void* userData)
    : m_Callback(callback), m_UserData(userData) {
    UI_DIALOG* d = GetDialog();
    d->EnableCaption(true);
    d->SetCaptionText(GUI_TEXT(L"Quagmor"));
    d->SetSize(width, height);
    UI_STATIC* question = nullptr;
    d->AddStatic(3, GUI_TEXT(text), 5, 3, width - 10, 40, &question);
    // A question that names keys and actions can outgrow one line in some languages.
    if (UI_DRAW_ELEMENT* e = question ? question->GetElement(0) : nullptr) e->dwTextFormat |= pg::textfmt::WordBreak;
    // 165 is two 80-pixel buttons and the gap of 5 between them. A width of 300 puts them at 67
    // and 152. The subtraction is unsigned, so the width must be at least 165.
    const int left = int((unsigned(width) - 165u) / 2u);
    d->AddButton(1, GUI_TEXT("globals_yes"), left, height - 55, 80, 22, papp::vk::Return);
    d->AddButton(2, GUI_TEXT("globals_no"), left + 85, height - 55, 80, 22, papp::vk::Escape);
    // Mode 3 counts from the screen's centre, and minus half the size centres the box: 300 wide on
    // 800 pixels starts at 250.
    SetAnchorX(0, 3, float(-width / 2));
    SetAnchorY(0, 3, float(-height / 2));
}

bool DIALOG_MESSAGEBOX::OnEvent(uint32_t, int controlId, UI_CONTROL*) {
    // The callback's answer becomes the event's result, so true keeps the box open. Without a
    // callback either button closes it.
    if (controlId == 1) return m_Callback ? m_Callback(true, m_UserData) : false;
    if (controlId == 2) return m_Callback ? m_Callback(false, m_UserData) : false;
    return true;
}

}  // namespace gravik
