// The window framework's window and GL device on SDL's offscreen driver, for
// suites that need the real window layer without a screen. Fails the test
// (fatally) when either cannot be made; papp::Shutdown gives both back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/app/app.h"

namespace qmtest {

inline void OpenOffscreenWindow(const wchar_t* className, const wchar_t* title, int width, int height) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    char program[] = "test", option[] = "-noerrormsgboxes";
    char* argv[] = {program, option};
    papp::SetCommandLine(2, argv);
    ASSERT_EQ(papp::CreateWindow(className, title, 0, 0, width, height, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, width, height), papp::kOk);
}

}  // namespace qmtest
