// The GUI system: the GUI texture, the toolkit's resources, every game dialog
// in drawing order and the stack of modal dialogs; it routes window messages
// to the dialogs and draws them last in the frame, dimming the scene behind a
// modal one. GUI_DIALOG is the base of every game dialog, DIALOG_MESSAGEBOX
// the modal yes/no question.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/object.h"
#include "gui/ui_controls.h"

namespace gravik {

class GUI_DIALOG;
class RESOURCE_TEXTURE;

class GUI_SYSTEM : public VIDEOMEMORY_OBJECT, public SINGLETON_OBJECT<GUI_SYSTEM> {
public:
    static constexpr const char* kTextureName = "gui/ui_dialog__da_uncmp.tga";

    GUI_SYSTEM();
    ~GUI_SYSTEM() override;

    int32_t OnCreateDevice(pg::Device* device);
    void OnDestroyDevice();
    int32_t OnResetDevice(DEVICE* device, const papp::BackBufferDesc& desc) override;
    void OnLostDevice() override;

    // Offers the message to the dialogs; dialogs whose events closed them go afterwards.
    intptr_t MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam, bool* handled);
    void Render(float elapsed);

    void AddDialog(GUI_DIALOG* dialog);
    void RemoveDialog(GUI_DIALOG* dialog);
    void PushModal(GUI_DIALOG* dialog);
    void RemoveModal(GUI_DIALOG* dialog);
    // The dialog is deleted once the message that closed it has been handled.
    void DestroyLater(GUI_DIALOG* dialog);
    void DestroyPending();

    static GUI_SYSTEM* Get() { return GetInstance(); }
    UI_DIALOG_RESOURCES* GetResources() const { return m_Resources.get(); }
    // The GUI texture; null until the device exists or when it could not be read.
    pg::Texture* GetTexture() const;
    // Takes a texture the caller made (tests, tools) in place of the one read by name.
    void SetTexture(pg::Texture* texture);
    const std::vector<GUI_DIALOG*>& GetDialogs() const { return m_Dialogs; }
    const std::vector<GUI_DIALOG*>& GetModalStack() const { return m_Modal; }
    GUI_DIALOG* TopModal() const { return m_Modal.empty() ? nullptr : m_Modal.back(); }
    // Keys whose press a dialog took (a hot key, a key a page captured, the
    // left mouse button on a dialog) since the last frame: the game does not
    // also read them as its own actions or clicks.
    const std::bitset<256>& GetTakenKeys() const { return m_TakenKeys; }
    // Once a frame, after the game read its actions.
    void ForgetTakenKeys() { m_TakenKeys.reset(); }
    int BackBufferWidth() const { return m_Width; }
    int BackBufferHeight() const { return m_Height; }

private:
    RESOURCE_TEXTURE* m_Texture = nullptr;
    pg::Texture* m_OwnTexture = nullptr;
    std::unique_ptr<UI_DIALOG_RESOURCES> m_Resources;
    std::vector<GUI_DIALOG*> m_Dialogs;
    std::vector<GUI_DIALOG*> m_Modal;
    std::vector<GUI_DIALOG*> m_Closing;
    int m_MsgDepth = 0;
    std::bitset<256> m_TakenKeys;
    int m_Width = 0, m_Height = 0;
};

class GUI_DIALOG {
public:
    GUI_DIALOG();
    virtual ~GUI_DIALOG();
    GUI_DIALOG(const GUI_DIALOG&) = delete;
    GUI_DIALOG& operator=(const GUI_DIALOG&) = delete;

    virtual bool MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // False closes the dialog.
    virtual bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control);

    static void OnControlEvent(uint32_t event, int controlId, UI_CONTROL* control, void* context);
    void SetAnchorX(int offset, int mode, float value);
    void SetAnchorY(int offset, int mode, float value);
    void UpdateLayout();
    void SetVisible(bool visible);
    void ShowModal();

    UI_DIALOG* GetDialog() const { return m_Dialog.get(); }
    bool IsClosing() const { return m_Closing; }

    int m_Priority = 0;
    int m_AnchorOffsetX = 0, m_AnchorOffsetY = 0;
    float m_AnchorValueX = 0, m_AnchorValueY = 0;
    int m_AnchorModeX = 0, m_AnchorModeY = 0;
    bool m_Hidden = false;
    bool m_InputBlocked = false;

private:
    friend class GUI_SYSTEM;
    std::unique_ptr<UI_DIALOG> m_Dialog;
    bool m_Closing = false;
};

// The position on one axis for an anchor: 1 absolute, 2 from the far edge,
// 3 from the centre, 4 a fraction of the size; other modes keep the position.
int AnchoredPosition(int current, int size, int mode, float value, int offset);

// A yes/no question; the callback's answer keeps the box open (true) or closes it.
using MESSAGEBOX_CALLBACK = bool (*)(bool yes, void* userData);

class DIALOG_MESSAGEBOX : public GUI_DIALOG {
public:
    DIALOG_MESSAGEBOX(const wchar_t* text, int width, int height, MESSAGEBOX_CALLBACK callback, void* userData);
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;

private:
    MESSAGEBOX_CALLBACK m_Callback;
    void* m_UserData;
};

}  // namespace gravik
