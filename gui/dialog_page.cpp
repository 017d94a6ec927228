/*
 * Opens and removes a page's question box, and fetches textures and sets text styles for the menu
 * dialogs. References are balanced within each function, except for the one GetGuiTexture hands to
 * its caller.
 */
#include "gui/dialog_page.h"

#include "engine/resources.h"
#include "platform/gfx/device.h"

namespace gravik {

void OPEN_QUESTION::Open(const wchar_t* text, int width, int height, MESSAGEBOX_CALLBACK callback, void* page) {
    Delete();
    m_Box = new DIALOG_MESSAGEBOX(text, width, height, callback, page);
    m_Box->ShowModal();
}

// The pointer is cleared before the box is deleted, so this object never holds a dangling one.
void OPEN_QUESTION::Delete() {
    DIALOG_MESSAGEBOX* box = m_Box;
    m_Box = nullptr;
    // One already on its way out goes with the system's next clean-up.
    if (box && !box->IsClosing()) delete box;
}

pg::Texture* GetGuiTexture(const char* name) {
    RESOURCES* resources = RESOURCES::GetInstance();
    if (!resources) return nullptr;
    RESOURCE_TEXTURE* texture = resources->GetTexture(name, TEXTURE_KIND_2D);
    if (!texture) return nullptr;
    pg::Texture* result = nullptr;
    // The type is checked before the cast, since a resource may hold another kind of texture. The
    // extra reference keeps the texture alive once the resource is released below.
    if (texture->m_Texture && texture->m_Texture->GetType() == pg::RTYPE_TEXTURE) {
        result = static_cast<pg::Texture*>(texture->m_Texture);
        result->AddRef();
    }
    texture->Release();
    return result;
}

UiImageItem* AddGuiImage(UI_DIALOG& dialog, int id, const char* name, int x, int y) {
    pg::Texture* texture = GetGuiTexture(name);
    UiImageItem* image = nullptr;
    dialog.AddImage(id, texture, x, y, &image);
    if (texture) texture->Release();
    return image;
}

}  // namespace gravik

namespace gravik {

void SetDefaultTextFormat(UI_DIALOG& dialog, uint32_t typeBit, int font, uint32_t format) {
    // Control types run 0..9 and no control draws more than a handful of elements.
    for (uint32_t type = 0; type <= UI_CONTROL_SCROLLBAR; ++type) {
        // The bit is tested against the type's number: 1 picks types 1, 3, 5, 7 and 9, and 2 picks
        // 2, 3, 6 and 7. Type 0 is never matched.
        if (!(type & typeBit)) continue;
        for (uint32_t index = 0; index < 8; ++index) {
            UI_DRAW_ELEMENT* element = dialog.GetDefaultElement(type, index);
            if (!element) continue;
            if (font >= 0) element->iFont = uint32_t(font);
            element->dwTextFormat = format;
        }
    }
}

}  // namespace gravik
