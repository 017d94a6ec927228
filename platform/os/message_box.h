// Modal message boxes. Without a display, or when the caller asks for no
// boxes, the text goes to standard error instead.
#pragma once

namespace pos {

enum class MessageBoxIcon { None, Error, Warning, Information };

// Shows the box and returns once it is closed. False when no box could be
// shown (the text was written to standard error).
bool ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon, bool allowWindow);

// Whether a display is there to show windows on.
bool HasDisplay();

}  // namespace pos
