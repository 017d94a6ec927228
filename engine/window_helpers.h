// Engine helpers bound to the window: screenshots, cursor visibility, mouse look.
#pragma once

#include "platform/math/math.h"

namespace gravik {

// Saves the back buffer as "<folder>/shot<stamp>.png" (a real path). False when nothing was written.
bool SaveScreenshot(const char* stamp, const char* folder);
// Shows or hides the cursor, calling the platform only when the request changes (initially shown).
void SetCursorVisible(bool show);
// What the last request asked for.
bool IsCursorVisible();
// The cursor's offset from the client centre in pixels, the cursor then put
// back at the centre; (0, 0) and the cursor left alone while another window is in front.
pm::Vec2 GetMouseDelta();

}  // namespace gravik
