/*
 * Shows a modal SDL message box when allowed and a display seems present, and otherwise writes the
 * text to standard error; the return value tells which happened.
 */
#include "platform/os/message_box.h"

#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pos {

bool HasDisplay() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // SDL's offscreen and dummy drivers draw nowhere, whatever the display variables say.
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

bool ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon, bool allowWindow) {
    if (allowWindow && HasDisplay()) {
        Uint32 flags = 0;
        switch (icon) {
            case MessageBoxIcon::Error: flags = SDL_MESSAGEBOX_ERROR; break;
            case MessageBoxIcon::Warning: flags = SDL_MESSAGEBOX_WARNING; break;
            case MessageBoxIcon::Information: flags = SDL_MESSAGEBOX_INFORMATION; break;
            case MessageBoxIcon::None: break;
        }
        // A failed box falls through to standard error, so the text is not lost.
        if (SDL_ShowSimpleMessageBox(flags, caption, text, nullptr) == 0) return true;
    }
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return false;
}

}  // namespace pos
