/*
 * Wraps platform calls for screenshots and the cursor, with one process-wide flag holding the last
 * visibility request.
 */
#include "engine/window_helpers.h"

#include <string>

#include "engine/log.h"
#include "platform/app/app.h"

namespace gravik {

namespace {
bool g_CursorShown = true;
}

bool SaveScreenshot(const char* stamp, const char* folder) {
    // A null folder or stamp counts as empty text, so two nulls give "/shot.png".
    std::string path = std::string(folder ? folder : "") + "/shot" + (stamp ? stamp : "") + ".png";
    return papp::SaveBackBufferPng(path);
}

void SetCursorVisible(bool show) {
    if (show == g_CursorShown) return;
    g_CursorShown = show;
    papp::ShowCursor(show);
}

bool IsCursorVisible() { return g_CursorShown; }

pm::Vec2 GetMouseDelta() {
    if (!papp::IsForegroundWindow()) return pm::Vec2(0.0f, 0.0f);
    int x = 0, y = 0;
    papp::GetCursorPos(x, y);
    papp::BackBufferDesc bb = papp::GetBackBufferDesc();
    // At 1280 x 720 the centre is (640, 360); a cursor at (650, 355) returns (10, -5).
    int cx = int(bb.Width / 2), cy = int(bb.Height / 2);
    papp::SetCursorPos(cx, cy);
    return pm::Vec2(float(x - cx), float(y - cy));
}

}  // namespace gravik
