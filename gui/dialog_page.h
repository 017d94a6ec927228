// What the menu pages share: closing themselves through their owner's callback,
// the yes/no question a page has open, and the menus' textures by name.
#pragma once

#include "gui/gui_system.h"

namespace gravik {

using PAGE_CLOSE_CALLBACK = void (*)(void* argument);

// A page closes itself by telling its owner (which re-enables its button or
// shows its menu again) and then hiding.
struct PAGE_CLOSE {
    PAGE_CLOSE_CALLBACK callback = nullptr;
    void* argument = nullptr;
    void Close(GUI_DIALOG& page) const {
        if (callback) callback(argument);
        page.SetVisible(false);
    }
};

// The question a page has open. A page that goes while its question is open
// takes the question with it, so no answer ever reaches a page that is gone.
class OPEN_QUESTION {
public:
    OPEN_QUESTION() = default;
    ~OPEN_QUESTION() { Delete(); }
    OPEN_QUESTION(const OPEN_QUESTION&) = delete;
    OPEN_QUESTION& operator=(const OPEN_QUESTION&) = delete;

    // Shown modal; an earlier question of the page goes first.
    void Open(const wchar_t* text, int width, int height, MESSAGEBOX_CALLBACK callback, void* page);
    // The answer came: the box closes itself.
    void Forget() { m_Box = nullptr; }
    void Delete();
    DIALOG_MESSAGEBOX* Get() const { return m_Box; }

private:
    DIALOG_MESSAGEBOX* m_Box = nullptr;
};

// A texture of the GUI by name (a new reference, to release), or null when it cannot be read.
pg::Texture* GetGuiTexture(const char* name);
// Adds the named texture as an image at its own size; the image has no texture when it cannot be read.
UiImageItem* AddGuiImage(UI_DIALOG& dialog, int id, const char* name, int x, int y);

}  // namespace gravik

namespace gravik {

// Every default element of the dialog whose control type has the bit set gets the
// text format, and the font unless it is negative.
void SetDefaultTextFormat(UI_DIALOG& dialog, uint32_t typeBit, int font, uint32_t format);

}  // namespace gravik
