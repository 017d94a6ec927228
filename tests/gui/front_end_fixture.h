// The game system with its GUI on a headless GL device, the run folder's data
// and strings mounted: the menus are driven by window messages as the player's
// mouse and keys would send them, and drawn on the real graphics layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/quagmor.h"
#include "gui/gui_system.h"
#include "platform/app/messages.h"
#include "platform/gfx/device.h"
#include "platform/gfx/headless.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace guitest {

class FrontEnd : public ::testing::Test {
protected:
    static constexpr uint32_t kWidth = 1024, kHeight = 768;
    void SetUp() override;
    void TearDown() override;

    bool Send(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // A left click at a point of the screen.
    void ClickAt(int x, int y);
    // A left click in the middle of a control of a dialog.
    void Click(gravik::GUI_DIALOG& dialog, int controlId);
    void Key(uint8_t virtualKey);
    void MoveTo(int x, int y);
    // Draws every dialog into the back buffer.
    void Render();
    // The back buffer as 0xAARRGGBB, row by row.
    std::vector<uint32_t> Pixels();
    static uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[size_t(y) * kWidth + size_t(x)]; }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    pg::HeadlessContext ctx;
    pg::Device* dev = nullptr;
    std::unique_ptr<gravik::QUAGMOR> game;
};

}  // namespace guitest
