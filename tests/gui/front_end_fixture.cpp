/*
 * Brings up the game and its GUI on a headless device, feeds the GUI window messages and reads
 * back what it draws. SetUp builds upwards from the mounted data through the device and resources
 * to the game and its GUI; TearDown lets go of the GUI and the game while the device still exists.
 * The mouse and key helpers go through Send, which returns whether the GUI handled the message.
 */
#include "tests/gui/front_end_fixture.h"

#include <filesystem>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/resources.h"
#include "render/device_utils.h"
#include "render/material.h"
#include "platform/vfs/vfs.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"

namespace guitest {

using namespace gravik;

void FrontEnd::SetUp() {
    ASSERT_TRUE(session.ok());
    g_UnscrambleDataFiles = true;
    ASSERT_TRUE(session.MountRunFolder(dir.Path() / "write"));
    ASSERT_TRUE(ctx.Create(kWidth, kHeight, true));
    ASSERT_EQ(pg::CreateDevice(ctx.Params(), &dev), pg::kOk);
    qmtest::LogCapture quiet;
    CreateVertexDeclarations(dev);
    new RESOURCES(dev);
    game = std::make_unique<QUAGMOR>();
    SetLanguage("en");
    LoadLanguages();
    ASSERT_GE(GUI_SYSTEM::Get()->OnCreateDevice(dev), 0);
    ASSERT_EQ(GUI_SYSTEM::Get()->BackBufferWidth(), int(kWidth));
}

void FrontEnd::TearDown() {
    UI_DIALOG::ClearFocus();
    qmtest::LogCapture quiet;
    // A SetUp that stopped at an early assertion can leave no GUI and no device, so both are
    // checked here.
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->OnDestroyDevice();
    game.reset();
    ClearCurrentLanguage();
    ClearLanguageList();
    RESOURCES::DestroyInstance();
    ReleaseVertexDeclarations();
    if (dev) {
        dev->UseProgram(0);
        dev->Release();
        dev = nullptr;
    }
}

bool FrontEnd::Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    bool handled = false;
    GUI_SYSTEM::Get()->MsgProc(nullptr, msg, wParam, lParam, &handled);
    return handled;
}

void FrontEnd::MoveTo(int x, int y) { Send(papp::msg::MouseMove, 0, papp::MakeLParam(x, y)); }

void FrontEnd::ClickAt(int x, int y) {
    MoveTo(x, y);
    Send(papp::msg::LButtonDown, papp::mk::LButton, papp::MakeLParam(x, y));
    Send(papp::msg::LButtonUp, 0, papp::MakeLParam(x, y));
}

void FrontEnd::Click(GUI_DIALOG& dialog, int controlId) {
    UI_DIALOG* d = dialog.GetDialog();
    UI_CONTROL* control = d->GetControl(controlId);
    ASSERT_NE(control, nullptr) << "no control " << controlId;
    POINT at;
    d->GetLocation(at);
    // Controls are placed below the caption: a dialog at y 100 with a 20-high caption and a
    // 24-high control at 30 is clicked at y 162.
    const int top = at.y + (d->GetCaptionEnabled() ? d->GetCaptionHeight() : 0);
    ClickAt(at.x + control->m_x + control->m_width / 2, top + control->m_y + control->m_height / 2);
}

void FrontEnd::Key(uint8_t virtualKey) {
    Send(papp::msg::KeyDown, virtualKey, 1);
    // Repeat count 1, with bits 30 and 31 set: the key was down and is being released.
    Send(papp::msg::KeyUp, virtualKey, intptr_t(0xC0000001u));
}

void FrontEnd::Render() {
    dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1, 0);
    // Time moves on by 0.1 a call, so colours that blend in need several calls to settle.
    GUI_SYSTEM::Get()->Render(0.1f);
}

std::vector<uint32_t> FrontEnd::Pixels() {
    pg::Surface* back = nullptr;
    dev->GetBackBuffer(&back);
    if (!back) return {};
    std::vector<uint32_t> px = qmtest::ReadTarget(dev, back);
    back->Release();
    return px;
}

}  // namespace guitest
