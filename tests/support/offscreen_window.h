// The window framework's window and GL device on SDL's offscreen driver, for
// suites that need the real window layer without a screen. Fails the test
// (fatally) when either cannot be made; papp::Shutdown gives both back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/app/app.h"
#include "platform/gfx/device.h"

namespace qmtest {

// SDL's offscreen video driver for the windows to come, their GL drawn on
// the test's own thread as in every test context.
inline void UseOffscreenVideo() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    pg::RasteriseOnCallingThread();
}

inline void OpenOffscreenWindow(const wchar_t* className, const wchar_t* title, int width, int height) {
    UseOffscreenVideo();
    char program[] = "test", option[] = "-noerrormsgboxes";
    char* argv[] = {program, option};
    papp::SetCommandLine(2, argv);
    ASSERT_EQ(papp::CreateWindow(className, title, 0, 0, width, height, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, width, height), papp::kOk);
}

}  // namespace qmtest
