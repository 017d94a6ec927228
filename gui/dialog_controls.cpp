/*
 * Lets the player rebind keys and choose the gamepad's port, writing each change straight into the
 * input manager and remembering what it replaced. Build removes the current page's controls and
 * lays out the chosen page from the bindings in force. MsgProc follows the mouse to a hovered,
 * pressed and selected cell and gives the next key to CaptureKey, which binds it at once or opens
 * a question. The static callbacks act on the answers, so the selection and the pending key must
 * last until then. Cancelling writes the remembered values back; Close and Leave both drop them.
 */
#include "gui/dialog_controls.h"

#include "engine/localisation.h"
#include "engine/safe_format.h"
#include "game/drive_logic.h"
#include "game/game_logic.h"
#include "platform/app/messages.h"

namespace gravik {

namespace {

// Fixes the platform call's last two arguments at false so that it fits the reader type.
bool ReadPlatformPad(int port, pin::GAMEPAD& state) { return pin::GetGamepadState(port, state, false, false); }

// Not null at any time: SetGamepadReader turns null into the platform's reader, so PadConnected
// calls it without a check.
DIALOG_CONTROLS::GAMEPAD_READER g_ReadPad = &ReadPlatformPad;

bool PadConnected(int port) {
    pin::GAMEPAD state;
    return g_ReadPad(port, state) && state.bConnected;
}

GAME_INPUT_MANAGER* Input() { return GAME_INPUT_MANAGER::GetInstance(); }

// Returns a copy, so keys read before a SetSlot keep their old values afterwards;
// OnReassignConfirmed relies on that. The action indexes the table unchecked and must be a valid
// one.
ACTION_KEYS KeysOf(int32_t action) {
    GAME_INPUT_MANAGER* input = Input();
    return input ? input->GetKeyTable()[size_t(action)] : ACTION_KEYS{};
}

// Keys the game keeps for what this page does not list: an action bound to
// one would do both (the garage at every press of the handbrake, a
// screenshot at every gear change). Enter stays free to take, as the page
// promises; F10 never reaches the page, it comes as a system key.
bool KeptForTheGame(uint8_t key) {
    for (uint8_t fixed : {papp::vk::Snapshot, papp::vk::Pause, DRIVE_LOGIC::kGarageKey, GAME_LOGIC::kDebugLoadLevelKey,
                          GAME_LOGIC::kDebugSpawnTruckKey})
        if (key == fixed) return true;
    // These keys are read from the table at each call, so the test follows whatever the actions
    // are bound to now.
    for (int32_t action : {ACTION_TRAILER, ACTION_GEAR_LEVER, ACTION_TRAILER_VIEW, ACTION_MAP}) {
        const ACTION_KEYS keys = KeysOf(action);
        // An empty slot holds 0, so without the test of key itself a key of 0 would match any
        // unbound slot.
        if (key && (key == keys.first || key == keys.second)) return true;
    }
    return false;
}

// The gamepad page's text for an action: the triggers and the stick drive, the rest are buttons.
std::wstring PadBindingText(int32_t action) {
    switch (action) {
        case ACTION_ACCELERATE: return GetString("globals_right_trigger");
        case ACTION_BRAKE: return GetString("globals_left_trigger");
        case ACTION_TURN_LEFT: return GetString("globals_left_joystick_left");
        case ACTION_TURN_RIGHT: return GetString("globals_left_joystick_right");
        default: {
            GAME_INPUT_MANAGER* input = Input();
            return GetGamepadButtonsText(input ? input->GetGamepadMask(action) : 0);
        }
    }
}

constexpr uint16_t kLeftShoulder = 0x0100, kRightShoulder = 0x0200;

// Columns wide enough for the longest action, key and button names of every language.
constexpr int kLabelWidth = 195;
// The label runs from x 5 to 200, the primary cell from 205 to 320 and the secondary from 325 to
// 440, which leaves 5 pixels between columns and 10 to the dialog's right edge.
constexpr int kPrimaryX = 205, kSecondaryX = 325, kKeyWidth = 115;
// The single pad cell spans both key columns, 205 to 440.
constexpr int kPadX = 205, kPadWidth = 235;
// The keyboard page has room to spare; the gamepad page also holds the four
// port buttons inside the dialog, so its rows sit closer.
constexpr DIALOG_CONTROLS::ROW_SPACING kKeyboardRows{24, 10, 30}, kGamepadRows{20, 4, 20};
// The port buttons, one under the other across the page below its hint.
constexpr int kPortTop = 78, kPortPitch = 22, kPortHeight = 20;

}  // namespace

void DIALOG_CONTROLS::SetGamepadReader(GAMEPAD_READER reader) { g_ReadPad = reader ? reader : &ReadPlatformPad; }

DIALOG_CONTROLS::DIALOG_CONTROLS(PAGE_CLOSE_CALLBACK closeCallback, void* closeArgument) {
    m_Close = {closeCallback, closeArgument};
    UI_DIALOG* d = GetDialog();
    d->EnableCaption(true);
    d->SetCaptionText(GUI_TEXT("ui_controls"));
    d->SetSize(450, 570);
    // Controls are placed from below the caption, so its height comes off to keep the buttons at
    // the same place in the dialog: a caption of 20 gives 510.
    const int bottom = 530 - d->GetCaptionHeight();
    UI_STATIC* hint = nullptr;
    // Made once with a fixed id and kept out of m_PageControls, so it outlives every Build, which
    // only hides it and resets its text.
    d->AddStatic(STATIC_ASSIGN_HINT, GUI_TEXT("ui_key_assign_hint"), 20, 470, 410, 28, &hint);
    hint->SetVisible(false);
    if (UI_DRAW_ELEMENT* e = hint->GetElement(0)) e->iFont = 4;
    d->AddButton(BUTTON_KEYBOARD, GUI_TEXT("globals_keyboard"), 15, 5, 155, 28);
    d->AddButton(BUTTON_GAMEPAD, GUI_TEXT(L"Xbox360"), 170, 5, 155, 28);
    d->AddButton(BUTTON_APPLY, GUI_TEXT("globals_apply"), 20, bottom, 100, 28, papp::vk::Return);
    d->AddButton(BUTTON_CANCEL, GUI_TEXT("globals_cancel"), 120, bottom, 100, 28, papp::vk::Escape);
    d->AddButton(BUTTON_DEFAULTS, GUI_TEXT("globals_defaults"), 230, bottom, 100, 28);
    GAME_INPUT_MANAGER* input = Input();
    // Decided once, when the page is made: a pad connected later changes the port texts but does
    // not switch the page.
    m_Page = input && PadConnected(input->GetGamepadPort()) ? PAGE_GAMEPAD : PAGE_KEYBOARD;
    Build();
    AddLanguageListener(&OnLanguageChanged, this);
    Build();
}

// The listener holds a bare pointer to this page, so the same pair must be removed here, or the
// next language change would call Build on a destroyed object.
DIALOG_CONTROLS::~DIALOG_CONTROLS() { RemoveLanguageListener(&OnLanguageChanged, this); }

void DIALOG_CONTROLS::OnLanguageChanged(void* dialog) { static_cast<DIALOG_CONTROLS*>(dialog)->Build(); }

// Page ids count up from 100, clear of the fixed ids 1 to 11, and are not used again after a
// rebuild. Each is noted in m_PageControls, which is how the next Build knows what to remove.
UI_STATIC* DIALOG_CONTROLS::AddPageStatic(const GUI_TEXT& text, int x, int y, int w, int h) {
    UI_STATIC* created = nullptr;
    GetDialog()->AddStatic(m_NextPageId, text, x, y, w, h, &created);
    m_PageControls.push_back(m_NextPageId++);
    return created;
}

UI_STATIC* DIALOG_CONTROLS::AddCell(const std::wstring& text, int x, int y, int w, int h) {
    UI_STATIC* cell = AddPageStatic(GUI_TEXT(text.c_str()), x, y, w, h);
    cell->SetBackgroundColor(kCellFill);
    cell->SetBorderColor(kCellBorder);
    return cell;
}

void DIALOG_CONTROLS::Build() {
    UI_DIALOG* d = GetDialog();
    for (int id : {int(BUTTON_KEYBOARD), int(BUTTON_GAMEPAD)}) {
        d->GetButton(id)->SetEnabled(true);
        d->GetButton(id)->SetPressed(false);
    }
    // Off for both pages; BuildKeyboardPage turns it on again at its end.
    d->GetButton(BUTTON_DEFAULTS)->SetEnabled(false);
    // m_Rows and the three cell pointers refer to controls removed here, so they are cleared in
    // the same step. A pointer left behind would be used by the next message.
    for (int id : m_PageControls) d->RemoveControl(id);
    m_PageControls.clear();
    m_Rows.clear();
    m_Hovered = m_Pressed = m_Selected = nullptr;
    UI_BUTTON* tab = d->GetButton(m_Page == PAGE_GAMEPAD ? BUTTON_GAMEPAD : BUTTON_KEYBOARD);
    // The open page's tab is disabled as well as pressed, so a click on it cannot rebuild the page
    // and lose the selection.
    tab->SetEnabled(false);
    tab->SetPressed(true);
    if (m_Page == PAGE_GAMEPAD) BuildGamepadPage();
    else BuildKeyboardPage();
    d->GetStatic(STATIC_ASSIGN_HINT)->SetVisible(false);
    d->GetStatic(STATIC_ASSIGN_HINT)->SetText(GUI_TEXT("ui_key_assign_hint"));
}

int DIALOG_CONTROLS::AddActionRows(int y, const ROW_SPACING& spacing,
                                   const std::function<void(const CONTROL_ACTION&, int)>& addCells) {
    // The first list has no header and takes no gap either. With the keyboard's spacing, four rows
    // from 78 end at 174, the next header stands at 184 and its first row at 214.
    static constexpr const char* kHeaders[CONTROL_ACTION_LIST_COUNT] = {nullptr, "ui_camera_controls", "ui_game_controls"};
    for (int list = 0; list < CONTROL_ACTION_LIST_COUNT; ++list) {
        if (kHeaders[list]) {
            y += spacing.gap;
            AddPageStatic(GUI_TEXT(kHeaders[list]), 5, y, 320, spacing.header);
            y += spacing.header;
        }
        // A list ends at the entry without a key; a null list adds no rows.
        for (const CONTROL_ACTION* a = GetControlActionList(list); a && a->key; ++a) {
            AddPageStatic(GUI_TEXT(a->key), 5, y, kLabelWidth, spacing.row);
            addCells(*a, y);
            y += spacing.row;
        }
    }
    return y;
}

void DIALOG_CONTROLS::BuildKeyboardPage() {
    if (UI_STATIC* header = AddPageStatic(GUI_TEXT("ui_key"), 5, 48, kLabelWidth, 30))
        if (UI_DRAW_ELEMENT* e = header->GetElement(0)) e->iFont = 7;
    // Each heading starts 5 pixels left of its cells and is 5 wider, so both end at the same right
    // edge, 320 for the primary column.
    AddPageStatic(GUI_TEXT("ui_primary"), kPrimaryX - 5, 48, kKeyWidth + 5, 30);
    AddPageStatic(GUI_TEXT("ui_secondary"), kSecondaryX - 5, 48, kKeyWidth + 5, 30);
    AddActionRows(78, kKeyboardRows, [&](const CONTROL_ACTION& a, int y) {
        const ACTION_KEYS keys = KeysOf(a.action);
        // Only this page fills m_Rows. On the gamepad page CellAt therefore finds nothing, and no
        // cell there can be selected or take a key.
        m_Rows.push_back({a, AddCell(GetKeyText(keys.first), kPrimaryX, y, kKeyWidth, kKeyboardRows.row),
                          AddCell(GetKeyText(keys.second), kSecondaryX, y, kKeyWidth, kKeyboardRows.row)});
    });
    GetDialog()->GetButton(BUTTON_DEFAULTS)->SetEnabled(true);
}

void DIALOG_CONTROLS::BuildGamepadPage() {
    UI_DIALOG* d = GetDialog();
    // Two lines at most: the hint stays inside the page, above the port buttons.
    if (UI_STATIC* hint = AddPageStatic(GUI_TEXT("ui_gamepad_hint"), 10, 36, d->GetWidth() - 20, 40))
        if (UI_DRAW_ELEMENT* e = hint->GetElement(0)) {
            e->iFont = 4;
            e->dwTextFormat = DT_CENTER | pg::textfmt::WordBreak;
        }
    const int port = Input() ? Input()->GetGamepadPort() : 0;
    for (int id = BUTTON_FIRST_PORT; id <= BUTTON_LAST_PORT; ++id) {
        UI_BUTTON* button = nullptr;
        // Ids 8 to 11 stand for ports 0 to 3: id 9 is port 1 and sits at 78 + 22 = 100. The text
        // is left empty for UpdatePortTexts to fill.
        d->AddButton(id, GUI_TEXT(), 15, kPortTop + (id - BUTTON_FIRST_PORT) * kPortPitch, d->GetWidth() - 30, kPortHeight,
                     0, &button);
        // The port buttons have fixed ids, so they must be removed with the page; otherwise the
        // next Build would add the same ids a second time.
        m_PageControls.push_back(id);
        const bool current = id - BUTTON_FIRST_PORT == port;
        button->SetEnabled(!current);
        button->SetPressed(current);
    }
    UpdatePortTexts();
    // Below the four port buttons: 78 + 4 * 22 + 4 = 170.
    const int rowsTop = kPortTop + 4 * kPortPitch + kGamepadRows.gap;
    int y = AddActionRows(rowsTop, kGamepadRows, [&](const CONTROL_ACTION& a, int rowY) {
        AddCell(PadBindingText(a.action), kPadX, rowY, kPadWidth, kGamepadRows.row);
    });
    // The shoulder buttons switch the gearbox as the status display's A and M do.
    y += kGamepadRows.gap;
    AddPageStatic(GUI_TEXT("ui_robotized_gearbox"), 5, y, kLabelWidth, kGamepadRows.row);
    AddCell(GetGamepadButtonsText(kLeftShoulder), kPadX, y, kPadWidth, kGamepadRows.row);
    y += kGamepadRows.row;
    AddPageStatic(GUI_TEXT("ui_automatic_gearbox"), 5, y, kLabelWidth, kGamepadRows.row);
    AddCell(GetGamepadButtonsText(kRightShoulder), kPadX, y, kPadWidth, kGamepadRows.row);
}

// Runs at every message, so a pad plugged in or pulled out shows without a rebuild. On the
// keyboard page the buttons are gone and each port is skipped before its pad is read. Ports are
// shown from 1, so port 0 reads as 1.
void DIALOG_CONTROLS::UpdatePortTexts() {
    for (int id = BUTTON_FIRST_PORT; id <= BUTTON_LAST_PORT; ++id) {
        UI_BUTTON* button = GetDialog()->GetButton(id);
        if (!button) continue;
        const bool connected = PadConnected(id - BUTTON_FIRST_PORT);
        const std::wstring text = GetFormattedString(connected ? "ui_gamepad_available" : "ui_gamepad_not_connected",
                                                     {id - BUTTON_FIRST_PORT + 1});
        button->SetText(GUI_TEXT(text.c_str()));
    }
}

// The point must be in the dialog's own coordinates, as MsgProc's mouse helper gives it. PtInRect
// leaves out the right and bottom edges, and the gaps between cells give null.
UI_STATIC* DIALOG_CONTROLS::CellAt(POINT pt) const {
    for (const KEY_ROW& row : m_Rows) {
        if (PtInRect(row.primary->GetBoundingBox(), pt)) return row.primary;
        if (PtInRect(row.secondary->GetBoundingBox(), pt)) return row.secondary;
    }
    return nullptr;
}

// Must run before the slot is written. try_emplace ignores later calls for the same slot, so a key
// changed from W to E and then to R is still remembered as W.
void DIALOG_CONTROLS::Remember(int32_t action, bool primary) {
    const ACTION_KEYS keys = KeysOf(action);
    (primary ? m_FirstPrimary : m_FirstSecondary).try_emplace(action, primary ? keys.first : keys.second);
}

// The manager sets an action's two keys together, so the other one is read again and passed back
// unchanged. A key of 0 empties the slot.
void DIALOG_CONTROLS::SetSlot(int32_t action, bool primary, uint8_t key) {
    GAME_INPUT_MANAGER* input = Input();
    if (!input) return;
    Remember(action, primary);
    const ACTION_KEYS keys = KeysOf(action);
    input->SetActionKeys(action, primary ? key : keys.first, primary ? keys.second : key);
}

// Changes only the texts: unlike Build it keeps the cells, and with them the selection.
void DIALOG_CONTROLS::RefreshCells() {
    for (const KEY_ROW& row : m_Rows) {
        const ACTION_KEYS keys = KeysOf(row.action.action);
        row.primary->SetText(GUI_TEXT(GetKeyText(keys.first).c_str()));
        row.secondary->SetText(GUI_TEXT(GetKeyText(keys.second).c_str()));
    }
}

void DIALOG_CONTROLS::CaptureKey(uint8_t key) {
    UI_STATIC* hint = GetDialog()->GetStatic(STATIC_ASSIGN_HINT);
    if (KeptForTheGame(key)) {
        // The cell keeps its key and waits for another; the hint says why.
        hint->SetText(GUI_TEXT(GetFormattedString("ui_key_kept", {GetKeyText(key)}).c_str()));
        return;
    }
    hint->SetText(GUI_TEXT("ui_key_assign_hint"));
    // Stays empty while no other slot holds the key. With several holders the last one found is
    // named, but a yes empties all of them.
    std::wstring message;
    const KEY_ROW* target = nullptr;
    bool targetPrimary = false;
    for (const KEY_ROW& row : m_Rows) {
        const ACTION_KEYS keys = KeysOf(row.action.action);
        if (m_Selected == row.primary) {
            // Pressing the key the slot already has changes nothing and remembers nothing.
            if (keys.first == key) return;
            target = &row;
            targetPrimary = true;
        } else if (keys.first == key) {
            message = GetFormattedString("ui_key_reassign_primary", {GetKeyText(key), GetString(row.action.key)});
        }
        if (m_Selected == row.secondary) {
            if (keys.first == key) return;
            target = &row;
            targetPrimary = false;
        } else if (keys.second == key) {
            message = GetFormattedString("ui_key_reassign_secondary", {GetKeyText(key), GetString(row.action.key)});
        }
    }
    // The question box holds a line of at most 256 characters.
    if (message.size() > 256) message.resize(256);
    if (message.empty()) {
        if (!target) return;
        SetSlot(target->action.action, targetPrimary, key);
        m_Selected->SetText(GUI_TEXT(GetKeyText(key).c_str()));
        return;
    }
    // The answer arrives after this call has returned, so the key is stored; which slot it goes to
    // is still told by m_Selected.
    m_PendingKey = key;
    m_Question.Open(message.c_str(), 500, 105, &OnReassignConfirmed, this);
}

bool DIALOG_CONTROLS::OnReassignConfirmed(bool yes, void* dialog) {
    auto* self = static_cast<DIALOG_CONTROLS*>(dialog);
    self->m_Question.Forget();
    if (!yes) return false;
    const uint8_t key = self->m_PendingKey;
    for (const KEY_ROW& row : self->m_Rows) {
        // The copy is taken before either write. If an action holds W as secondary and its primary
        // cell is selected, the first write gives W and W, and the copy still shows W as
        // secondary, so the second write empties that slot. SetSlot reads the table afresh and so
        // keeps the new primary.
        const ACTION_KEYS keys = KeysOf(row.action.action);
        if (row.primary == self->m_Selected) self->SetSlot(row.action.action, true, key);
        else if (keys.first == key) self->SetSlot(row.action.action, true, 0);
        if (row.secondary == self->m_Selected) self->SetSlot(row.action.action, false, key);
        else if (keys.second == key) self->SetSlot(row.action.action, false, 0);
    }
    self->RefreshCells();
    return false;
}

// Compares values, not whether anything was recorded: a key changed from W to E and back to W
// counts as unchanged, and "cancel" then closes without a question.
bool DIALOG_CONTROLS::AnyRemembered() const {
    GAME_INPUT_MANAGER* input = Input();
    if (!input) return false;
    for (const auto& [action, key] : m_FirstPrimary)
        if (KeysOf(action).first != key) return true;
    for (const auto& [action, key] : m_FirstSecondary)
        if (KeysOf(action).second != key) return true;
    for (const auto& [action, mask] : m_FirstMasks)
        if (input->GetGamepadMask(action) != mask) return true;
    return m_FirstPort && *m_FirstPort != input->GetGamepadPort();
}

void DIALOG_CONTROLS::Forget() {
    m_FirstPrimary.clear();
    m_FirstSecondary.clear();
    m_FirstMasks.clear();
    m_FirstPort.reset();
}

void DIALOG_CONTROLS::Close() {
    // What the page leaves in force is kept: a later visit's "cancel" starts from it.
    Forget();
    m_Selected = m_Pressed = nullptr;
    m_Close.Close(*this);
}

// Dropping the selection too keeps an earlier chosen cell from taking the first key pressed when
// the page is shown again.
void DIALOG_CONTROLS::Leave() {
    Forget();
    m_Selected = m_Pressed = nullptr;
}

bool DIALOG_CONTROLS::OnExitConfirmed(bool yes, void* dialog) {
    auto* self = static_cast<DIALOG_CONTROLS*>(dialog);
    self->m_Question.Forget();
    if (!yes) return false;
    if (GAME_INPUT_MANAGER* input = Input()) {
        // Each write restores one slot and passes the other as it stands, so the two loops add up:
        // E and F that were W and Q become W and F here, then W and Q in the next loop.
        for (const auto& [action, key] : self->m_FirstPrimary) input->SetActionKeys(action, key, KeysOf(action).second);
        for (const auto& [action, key] : self->m_FirstSecondary) input->SetActionKeys(action, KeysOf(action).first, key);
        for (const auto& [action, mask] : self->m_FirstMasks) input->SetGamepadMask(action, mask);
        if (self->m_FirstPort) input->SetGamepadPort(*self->m_FirstPort);
    }
    // Shows the restored bindings on the page. Close must come after the loops above, since it
    // empties the maps they read.
    self->Build();
    self->Close();
    return false;
}

bool DIALOG_CONTROLS::OnResetConfirmed(bool yes, void* dialog) {
    auto* self = static_cast<DIALOG_CONTROLS*>(dialog);
    self->m_Question.Forget();
    GAME_INPUT_MANAGER* input = Input();
    if (!yes || !input) return false;
    // Every action, listed or not, so "cancel" can still go back to before the page.
    for (int32_t action = 0; action < ACTION_COUNT; ++action) {
        self->Remember(action, true);
        self->Remember(action, false);
        self->m_FirstMasks.try_emplace(action, input->GetGamepadMask(action));
    }
    // Has to follow the loop, which would otherwise record the defaults themselves. Slots changed
    // earlier on the page keep their older record.
    input->SetDefaultBindings();
    self->RefreshCells();
    return false;
}

bool DIALOG_CONTROLS::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (event != EVENT_BUTTON_CLICKED) return true;
    GAME_INPUT_MANAGER* input = Input();
    switch (controlId) {
        case BUTTON_APPLY: Close(); break;
        case BUTTON_CANCEL:
            if (AnyRemembered())
                m_Question.Open(GetString("ui_controls_exit_prompt"), 300, 105, &OnExitConfirmed, this);
            else
                Close();
            break;
        case BUTTON_DEFAULTS:
            m_Question.Open(GetString("ui_controls_reset_prompt"), 300, 105, &OnResetConfirmed, this);
            break;
        case BUTTON_KEYBOARD:
        case BUTTON_GAMEPAD:
            m_Page = controlId == BUTTON_GAMEPAD ? PAGE_GAMEPAD : PAGE_KEYBOARD;
            Build();
            break;
        default:
            if (controlId >= BUTTON_FIRST_PORT && controlId <= BUTTON_LAST_PORT && input) {
                // Only the first click records the port: going from 0 to 2 and then to 1 still
                // cancels back to 0.
                if (!m_FirstPort) m_FirstPort = input->GetGamepadPort();
                input->SetGamepadPort(controlId - BUTTON_FIRST_PORT);
                for (int id = BUTTON_FIRST_PORT; id <= BUTTON_LAST_PORT; ++id)
                    if (UI_BUTTON* button = GetDialog()->GetButton(id)) {
                        button->SetEnabled(id != controlId);
                        button->SetPressed(id == controlId);
                    }
            }
            break;
    }
    return true;
}

bool DIALOG_CONTROLS::MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    UpdatePortTexts();
    UI_DIALOG* d = GetDialog();
    // Takes the dialog's position and caption off the mouse point. With the dialog at (100, 50)
    // and a caption of 20, a mouse at (310, 150) becomes (210, 80), inside the first primary cell.
    auto mouse = [&] {
        POINT at;
        d->GetLocation(at);
        return POINT{papp::LowWord(lParam) - at.x,
                     papp::HighWord(lParam) - at.y - (d->GetCaptionEnabled() ? d->GetCaptionHeight() : 0)};
    };
    // A key a cell took is the cell's: the game does not also act on it.
    bool captured = false;
    switch (msg) {
        case papp::msg::MouseMove: m_Hovered = CellAt(mouse()); break;
        case papp::msg::LButtonDown: m_Pressed = CellAt(mouse()); break;
        case papp::msg::LButtonUp:
            // A click counts only when the button goes down and up over the same cell; releasing
            // anywhere else ends the selection.
            m_Selected = m_Pressed && m_Pressed == CellAt(mouse()) ? m_Pressed : nullptr;
            m_Pressed = nullptr;
            d->GetStatic(STATIC_ASSIGN_HINT)->SetText(GUI_TEXT("ui_key_assign_hint"));
            break;
        case papp::msg::KeyDown:
            if (m_Selected) {
                CaptureKey(uint8_t(wParam));
                captured = true;
            }
            break;
        default: break;
    }
    d->GetStatic(STATIC_ASSIGN_HINT)->SetVisible(m_Selected != nullptr);
    // While a cell waits for a key, Enter and Escape are keys like any other.
    d->GetButton(BUTTON_APPLY)->SetHotkey(m_Selected ? 0 : papp::vk::Return);
    d->GetButton(BUTTON_CANCEL)->SetHotkey(m_Selected ? 0 : papp::vk::Escape);
    // Repainted at each message from the pointers alone, so no cell needs resetting when they
    // move. Selected wins over hovered.
    for (const KEY_ROW& row : m_Rows)
        for (UI_STATIC* cell : {row.primary, row.secondary})
            cell->SetBackgroundColor(cell == m_Selected ? kSelectedFill : cell == m_Hovered ? kHoveredFill : kCellFill);
    // The base class comes first in the test so that it also sees a captured key. The hotkeys are
    // already 0 by then, so an Enter just bound does not press "apply" as well.
    return GUI_DIALOG::MsgProc(window, msg, wParam, lParam) || captured;
}

}  // namespace gravik
