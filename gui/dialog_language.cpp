#include "gui/dialog_language.h"

#include <vector>

#include "engine/localisation.h"

namespace gravik {

DIALOG_LANGUAGE::DIALOG_LANGUAGE() {
    UI_DIALOG* d = GetDialog();
    d->SetDefaultFont(4);
    d->SetSize(120, 32);
    UI_COMBO_BOX* combo = nullptr;
    d->AddComboBox(COMBO_LANGUAGE, 5, 2, 110, 28, 0, &combo);
    std::vector<LANGUAGE_TITLE> languages;
    GetLanguageList(languages);
    const LANGUAGE* current = GetCurrentLanguage();
    int selected = -1;
    for (size_t i = 0; i < languages.size(); ++i) {
        combo->AddItem(GUI_TEXT(languages[i].m_Title.c_str()));
        if (current && languages[i].m_Folder == current->m_Folder) selected = int(i);
    }
    // Selecting the current language again changes nothing, so no event is needed here.
    if (selected >= 0) combo->SetSelectedByIndex(selected);
    SetAnchorX(0, 2, 125.0f);
    SetAnchorY(0, 1, 5.0f);
}

bool DIALOG_LANGUAGE::OnEvent(uint32_t event, int controlId, UI_CONTROL* control) {
    if (event != EVENT_COMBOBOX_SELECTION_CHANGED || controlId != COMBO_LANGUAGE) return true;
    const int index = static_cast<UI_COMBO_BOX*>(control)->GetSelectedIndex();
    if (index < 0) return true;
    std::vector<LANGUAGE_TITLE> languages;
    GetLanguageList(languages);
    // The list is read again: it may have been rebuilt since the box was filled.
    if (index < int(languages.size())) SetLanguage(languages[size_t(index)].m_Folder.c_str());
    return true;
}

}  // namespace gravik
