// The language chooser: one combo box in the top-right corner, shown with the
// intro and help overlays and with the game menu. Choosing a language switches
// every text on the screen at once.
#pragma once

#include "engine/object.h"
#include "gui/gui_system.h"

namespace gravik {

class DIALOG_LANGUAGE : public GUI_DIALOG, public SINGLETON_OBJECT<DIALOG_LANGUAGE> {
public:
    static constexpr int COMBO_LANGUAGE = 1;

    DIALOG_LANGUAGE();
    bool OnEvent(uint32_t event, int controlId, UI_CONTROL* control) override;
};

}  // namespace gravik
