// Every text of the menus and dialogs fits the control that shows it, in every
// language the game ships: laid out with the control's own font and text format
// on the real font layer, no line may run past the control's text area, and
// wrapped text may not run below it. The settings hints change with the control
// under the mouse, so every control is hovered in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/localisation.h"
#include "engine/strings.h"
#include "gui/dialog_controls.h"
#include "gui/dialog_debug.h"
#include "gui/dialog_game_menu.h"
#include "gui/dialog_main_menu.h"
#include "gui/dialog_settings.h"
#include "gui/ui_controls.h"
#include "input/input_manager.h"
#include "platform/font/font.h"
#include "tests/gui/front_end_fixture.h"

namespace {

using namespace gravik;

// A text as a control draws it: in which rectangle, with which element.
struct PLACED_TEXT {
    std::wstring text;
    RECT rect;
    UI_DRAW_ELEMENT* element;
};

std::vector<PLACED_TEXT> TextsOf(UI_CONTROL* control) {
    auto text = [](const wchar_t* t) { return std::wstring(t ? t : L""); };
    switch (control->GetType()) {
        case UI_CONTROL_STATIC:
        case UI_CONTROL_BUTTON: {
            auto* s = static_cast<UI_STATIC*>(control);
            return {{text(s->GetTextString()), s->GetBoundingBox(), s->GetElement(0)}};
        }
        case UI_CONTROL_CHECKBOX:
        case UI_CONTROL_RADIOBUTTON: {
            auto* c = static_cast<UI_CHECK_BOX*>(control);
            return {{text(c->GetTextString()), c->GetTextRect(), c->GetElement(0)}};
        }
        case UI_CONTROL_COMBOBOX: {
            // Each item shows in the box when chosen and in the list when dropped.
            auto* combo = static_cast<UI_COMBO_BOX*>(control);
            std::vector<PLACED_TEXT> texts;
            for (int i = 0; i < combo->GetNumItems(); ++i) {
                const std::wstring item = text(combo->GetItem(i)->strText.GetText());
                texts.push_back({item, combo->GetTextRect(), combo->GetElement(0)});
                texts.push_back({item, combo->GetDropdownTextRect(), combo->GetElement(2)});
            }
            return texts;
        }
        default: return {};
    }
}

namespace vk = papp::vk;
constexpr uint8_t kNamedKeys[] = {vk::Left,   vk::Up,  vk::Right,  vk::Down,  vk::LShift, vk::RShift,
                                  vk::LControl, vk::RControl, vk::Back, vk::Tab, vk::Return, vk::Shift,
                                  vk::Control, vk::Escape, vk::Space, vk::End, vk::Home, vk::Insert};

class TextFit : public guitest::FrontEnd {
protected:
    void TearDown() override {
        menu.reset();
        mainMenu.reset();
        SetLanguage("en");
        FrontEnd::TearDown();
    }

    // Every text of every dialog that does not fit, one line each.
    void CollectOverflows(const std::string& where) {
        for (UI_DIALOG* dialog : GUI_SYSTEM::Get()->GetResources()->GetDialogs()) {
            const wchar_t* title = dialog->GetCaptionText().GetText();
            caption = title ? WCharToString(title) : std::string();
            std::vector<PLACED_TEXT> texts;
            if (dialog->GetCaptionEnabled())
                texts.push_back({dialog->GetCaptionText().GetText() ? dialog->GetCaptionText().GetText() : L"",
                                 RECT{5, -dialog->GetCaptionHeight(), dialog->GetWidth(), 0},
                                 dialog->GetCaptionElement()});
            for (int i = 0; i < dialog->GetControlCount(); ++i)
                for (PLACED_TEXT& t : TextsOf(dialog->GetControlByIndex(i))) texts.push_back(std::move(t));
            for (const PLACED_TEXT& t : texts) Check(where, t);
        }
    }

    void Check(const std::string& where, const PLACED_TEXT& t) {
        if (t.text.empty() || !t.element) return;
        UiFontEntry* entry = GUI_SYSTEM::Get()->GetResources()->GetFontNode(int(t.element->iFont));
        ASSERT_TRUE(entry && entry->pFont) << "font " << t.element->iFont;
        const uint32_t format = t.element->dwTextFormat;
        const std::vector<pg::TextLine> lines = pg::LayoutText(*entry->pFont, t.text, t.rect, format);
        int widest = 0;
        for (const pg::TextLine& line : lines) widest = std::max(widest, line.width);
        const int width = t.rect.right - t.rect.left, height = t.rect.bottom - t.rect.top;
        const int tall = int(lines.size()) * entry->pFont->LineHeight();
        const bool wrapped = (format & pg::textfmt::WordBreak) && lines.size() > 1;
        if (widest <= width && (!wrapped || tall <= height)) return;
        std::ostringstream line;
        line << where << ", " << caption << ": \"" << WCharToString(t.text.c_str()) << "\" needs " << widest << " x " << tall
             << " px in " << width << " x " << height;
        if (!reported.insert(line.str()).second) return;
        overflows += line.str() + "\n";
    }

    // Hovers every control of every shown dialog, checking all texts each time.
    void HoverAndCollect(const std::string& where) {
        Render();
        CollectOverflows(where);
        for (UI_DIALOG* dialog : GUI_SYSTEM::Get()->GetResources()->GetDialogs()) {
            if (!dialog->GetVisible()) continue;
            POINT at;
            dialog->GetLocation(at);
            const int top = at.y + (dialog->GetCaptionEnabled() ? dialog->GetCaptionHeight() : 0);
            for (int i = 0; i < dialog->GetControlCount(); ++i) {
                const UI_CONTROL* c = dialog->GetControlByIndex(i);
                MoveTo(at.x + c->m_x + c->m_width / 2, top + c->m_y + c->m_height / 2);
                CollectOverflows(where);
            }
        }
        MoveTo(0, 0);
    }

    // Checks the question's texts, then answers it.
    void Answer(DIALOG_MESSAGEBOX* box, const std::string& where, bool yes) {
        ASSERT_NE(box, nullptr) << where;
        CollectOverflows(where);
        Click(*box, yes ? 1 : 2);
    }

    void ClickCell(GUI_DIALOG& page, const UI_STATIC* cell) {
        POINT at;
        page.GetDialog()->GetLocation(at);
        ClickAt(at.x + cell->m_x + cell->m_width / 2,
                at.y + page.GetDialog()->GetCaptionHeight() + cell->m_y + cell->m_height / 2);
    }

    void ShowPage(GUI_DIALOG* page) {
        menu->SetVisible(false);
        page->SetVisible(true);
    }

    std::unique_ptr<DIALOG_GAME_MENU> menu;
    std::unique_ptr<DIALOG_MAIN_MENU> mainMenu;
    std::string caption;  // of the dialog being checked
    std::set<std::string> reported;
    std::string overflows;
};

}  // namespace

TEST_F(TextFit, EveryMenuTextFitsItsControlInEveryLanguage) {
    std::vector<LANGUAGE_TITLE> languages;
    GetLanguageList(languages);
    ASSERT_GE(languages.size(), 2u);
    for (const LANGUAGE_TITLE& language : languages) {
        SetLanguage(language.m_Folder.c_str());
        menu = std::make_unique<DIALOG_GAME_MENU>();
        HoverAndCollect(language.m_Folder);
        DIALOG_CONTROLS* controls = DIALOG_CONTROLS::GetInstance();
        ShowPage(controls);
        HoverAndCollect(language.m_Folder);
        Click(*controls, DIALOG_CONTROLS::BUTTON_GAMEPAD);
        HoverAndCollect(language.m_Folder);
        // Every key with a name, bound and shown in a key cell as the player would see it.
        GAME_INPUT_MANAGER* input = GAME_INPUT_MANAGER::GetInstance();
        ASSERT_NE(input, nullptr);
        const ACTION_KEYS saved = input->GetKeyTable()[ACTION_ACCELERATE];
        for (uint8_t key : kNamedKeys) {
            input->SetActionKeys(ACTION_ACCELERATE, key, key);
            Click(*controls, DIALOG_CONTROLS::BUTTON_GAMEPAD);
            Click(*controls, DIALOG_CONTROLS::BUTTON_KEYBOARD);
            CollectOverflows(language.m_Folder);
        }
        input->SetActionKeys(ACTION_ACCELERATE, saved.first, saved.second);
        // The questions the page asks: every action's name with each of its keys, and the reset.
        Click(*controls, DIALOG_CONTROLS::BUTTON_GAMEPAD);
        Click(*controls, DIALOG_CONTROLS::BUTTON_KEYBOARD);
        const std::vector<DIALOG_CONTROLS::KEY_ROW>& rows = controls->GetRows();
        ASSERT_GE(rows.size(), 2u);
        for (size_t cell : {size_t(1), size_t(0)}) {
            ClickCell(*controls, rows[cell].primary);
            for (size_t i = 0; i < rows.size(); ++i) {
                const ACTION_KEYS keys = input->GetKeyTable()[size_t(rows[i].action.action)];
                if ((cell == 0) == (i == 0)) continue;
                for (uint8_t key : {keys.first, keys.second}) {
                    if (!key) continue;
                    Key(key);
                    Answer(controls->GetOpenMessageBox(), language.m_Folder, false);
                }
            }
            ClickAt(5, 5);
        }
        Click(*controls, DIALOG_CONTROLS::BUTTON_DEFAULTS);
        Answer(controls->GetOpenMessageBox(), language.m_Folder, false);
        controls->SetVisible(false);
        DIALOG_SETTINGS* settings = DIALOG_SETTINGS::GetInstance();
        ShowPage(settings);
        HoverAndCollect(language.m_Folder);
        Click(*settings, DIALOG_SETTINGS::CHECK_FXAA);
        Click(*settings, DIALOG_SETTINGS::BUTTON_CANCEL);
        Answer(settings->GetOpenMessageBox(), language.m_Folder, true);  // yes undoes the preview
        menu.reset();

        mainMenu = std::make_unique<DIALOG_MAIN_MENU>();
        HoverAndCollect(language.m_Folder);
        // The play page's question comes only with a progress to erase.
        game->GetProgress().m_Levels.push_back(LEVEL_PROGRESS{"ridge", {}, 12.0f, 960.0f});
        Click(*mainMenu, DIALOG_MAIN_MENU::BUTTON_PLAY);
        Click(*DIALOG_PLAY::GetInstance(), DIALOG_PLAY::BUTTON_START);
        Answer(DIALOG_PLAY::GetInstance()->GetOpenMessageBox(), language.m_Folder, false);
        game->GetProgress().Clear();
        mainMenu.reset();

        // The developer's list dialogs, one at a time.
        for (DEBUG_DIALOG kind : {DEBUG_DIALOG::LOAD_LEVEL, DEBUG_DIALOG::SPAWN_TRUCK}) {
            OpenDebugDialog(kind);
            HoverAndCollect(language.m_Folder);
            DEBUG_LIST_DIALOG* list = kind == DEBUG_DIALOG::LOAD_LEVEL
                                          ? static_cast<DEBUG_LIST_DIALOG*>(DIALOG_LOAD_LEVEL::GetInstance())
                                          : static_cast<DEBUG_LIST_DIALOG*>(DIALOG_SPAWN_TRUCK::GetInstance());
            ASSERT_NE(list, nullptr);
            Click(*list, DEBUG_LIST_DIALOG::BUTTON_CANCEL);
            ServeDebugDialogs();
        }
    }
    EXPECT_EQ(overflows, "");
}
