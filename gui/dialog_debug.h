// Two developer dialogs of one shape, a list and "Ok" / "Cancel": one makes a
// level file of "levels/" the next level to start, the other places a truck
// of a class of "classes/trucks/" where the camera looks at the terrain. No
// menu opens them: OpenDebugDialog does, ServeDebugDialogs deletes the one
// that is done. While one is open the game is paused and the cursor shown;
// it goes back to how the dialog found it.
#pragma once

#include <string>
#include <vector>

#include "engine/object.h"
#include "gui/gui_system.h"
#include "platform/math/math.h"

namespace gravik {

class DEBUG_LIST_DIALOG : public GUI_DIALOG {
public:
    enum CONTROL { BUTTON_OK = 1, BUTTON_CANCEL = 2, LIST_NAMES = 3 };

    bool IsCloseRequested() const { return m_CloseRequest; }
    const std::vector<std::string>& GetNames() const { return m_Names; }
    // The title of the selected row; empty when none is selected.
    std::string GetSelectedName();

protected:
    DEBUG_LIST_DIALOG(const char* captionKey, const std::string& folder);
    ~DEBUG_LIST_DIALOG() override;
    // The list and Cancel; true when the event was theirs.
    bool OnListEvent(uint32_t event, int controlId);

    bool m_CloseRequest = false;
    bool m_CursorWasVisible = true;
    std::vector<std::string> m_Names;
};

class DIALOG_LOAD_LEVEL : public DEBUG_LIST_DIALOG, public SINGLETON_OBJECT<DIALOG_LOAD_LEVEL> {
public:
    DIALOG_LOAD_LEVEL();
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;
};

class DIALOG_SPAWN_TRUCK : public DEBUG_LIST_DIALOG, public SINGLETON_OBJECT<DIALOG_SPAWN_TRUCK> {
public:
    DIALOG_SPAWN_TRUCK();
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;
};

// Rows side, up and forward of a truck facing along the view on level ground, at the position.
// Looking straight down or up the side is taken from a fixed forward (+z).
pm::Matrix SpawnMatrix(const pm::Vec3& view, const pm::Vec3& position);

enum class DEBUG_DIALOG { LOAD_LEVEL, SPAWN_TRUCK };
// Opens the dialog unless it is open already.
void OpenDebugDialog(DEBUG_DIALOG kind);
// Once a frame: a dialog that is done goes.
void ServeDebugDialogs();

}  // namespace gravik
