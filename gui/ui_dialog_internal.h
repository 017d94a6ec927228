// The dialog toolkit's state shared by ui_dialog.cpp and
// ui_dialog_messages.cpp.
#pragma once

namespace gravik {

// Where the dialogs' message trace goes; none by default.
extern void (*g_Trace)(const char*);
// Shift and Ctrl as the key messages left them, for a window without hooks.
extern bool g_KeyDown[256];

}  // namespace gravik
