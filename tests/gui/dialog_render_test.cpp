// A dialog drawn on the real GL layer with the GUI texture guiart draws: the
// shaded background and border, a button face modulated by its state colour,
// a check box whose mark shows only when checked, text from the game's fonts,
// and the user's brightness and contrast over all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "gui/ui_controls.h"
#include "platform/app/messages.h"
#include "platform/gfx/image.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace gravik;

class DialogDrawing : public guitest::TargetSuite {
protected:
    void SetUp() override {
        TargetSuite::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        qmtest::TempDir dir;
        const std::string png = (dir.Path() / "gui.png").string();
        ASSERT_EQ(qmtest::RunTool("guiart", {png}), 0);
        const std::string bytes = dir.Read("gui.png");
        ASSERT_EQ(pg::ReadImage(bytes.data(), bytes.size(), &art), pg::kOk);
        ASSERT_EQ(art.width, 256u);
        std::vector<uint32_t> texels(art.width * art.height);
        std::memcpy(texels.data(), art.data[0].data(), texels.size() * 4);
        texture = guitest::MakeTexture(dev, art.width, art.height, texels);
        ASSERT_NE(texture, nullptr);
        resources = std::make_unique<UI_DIALOG_RESOURCES>();
        ASSERT_EQ(SetGuiFonts(*resources), S_OK);
        ASSERT_EQ(resources->OnDeviceCreated(dev), S_OK);
        ASSERT_EQ(resources->OnDeviceReset(), S_OK);
        dialog = std::make_unique<UI_DIALOG>();
        dialog->Init(resources.get(), texture);
        dialog->SetLocation(8, 8);
        dialog->SetSize(240, 120);
    }
    void TearDown() override {
        dialog.reset();
        resources.reset();
        if (texture) texture->Release();
        TargetSuite::TearDown();
    }
    uint32_t Texel(int x, int y) const {
        uint32_t c;
        std::memcpy(&c, &art.data[0][(size_t(y) * art.width + size_t(x)) * 4], 4);
        return c;
    }
    // Draws twice with a long frame so every state colour has arrived.
    std::vector<uint32_t> Draw() {
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1, 0);
        dialog->OnRender(10.0f);
        dev->Clear(0, nullptr, pg::CLEAR_TARGET, 0xFF000000, 1, 0);
        dialog->OnRender(10.0f);
        return Pixels();
    }

    pg::Image art;
    pg::Texture* texture = nullptr;
    std::unique_ptr<UI_DIALOG_RESOURCES> resources;
    std::unique_ptr<UI_DIALOG> dialog;
};

// One channel of src over dst with src's alpha, both 0..255.
float Over(float src, float alpha, float dst) { return src * alpha + dst * (1.0f - alpha); }

TEST_F(DialogDrawing, ControlsOverTheBackgroundAtTwoGrades) {
    Target(256, 144);
    UI_BUTTON* button = nullptr;
    UI_CHECK_BOX* box = nullptr;
    ASSERT_EQ(dialog->AddButton(1, GUI_TEXT(L"Drive"), 4, 4, 134, 54, 0, &button), S_OK);
    ASSERT_EQ(dialog->AddCheckBox(2, GUI_TEXT(L"Mud"), 150, 4, 80, 27, false, 0, &box), S_OK);
    struct Grade {
        float brightness, contrast;
    };
    for (const Grade g : {Grade{0.0f, 1.0f}, Grade{0.2f, 1.5f}}) {
        SCOPED_TRACE(testing::Message() << "brightness " << g.brightness << " contrast " << g.contrast);
        resources->SetBrightnessContrast(g.brightness, g.contrast);
        const pg::GradeLevels levels = pg::MakeGradeLevels(g.brightness, g.contrast);
        auto grade = [&](float v255) { return pg::GradeChannel(v255 / 255.0f, levels) * 255.0f; };
        box->SetChecked(false);
        std::vector<uint32_t> px = Draw();
        // Background 0xB4646464 over black, in an empty corner of the dialog.
        const float alphaBg = float(0xB4) / 255.0f;
        const float bg = Over(grade(0x64), alphaBg, 0.0f);
        EXPECT_NEAR(guitest::Channel(At(px, 200, 110), 16), bg, 2.0);
        // The border: black at the top edge, nothing outside the dialog.
        EXPECT_NEAR(guitest::Channel(At(px, 100, 8), 16), grade(0), 1.0);
        EXPECT_EQ(At(px, 100, 3), 0xFF000000u);
        // The button face at a plain texel: texel x 0xDC/255, drawn at alpha 0x96 over the background.
        const int tx = 30, ty = 45;  // inside the face, away from its frame and text
        const uint32_t texel = Texel(tx, ty);
        const float faceAlpha = float(0x96) / 255.0f * float(texel >> 24) / 255.0f;
        for (int shift : {0, 8, 16}) {
            const float src = grade(float(guitest::Channel(texel, shift)) * float(0xDC) / 255.0f);
            EXPECT_NEAR(guitest::Channel(At(px, 8 + 4 + tx, 8 + 4 + ty), shift), Over(src, faceAlpha, bg), 3.0)
                << "shift " << shift;
        }
        // The caption text sits in the middle of the face: light pixels there.
        int lit = 0;
        for (int y = 8 + 4 + 15; y < 8 + 4 + 40; ++y)
            for (int x = 8 + 4 + 40; x < 8 + 4 + 94; ++x) lit += guitest::Channel(At(px, x, y), 8) > 200;
        EXPECT_GT(lit, 20);
        // A point on the tick (its corner, 42 % across and 78 % down the 23-pixel box two rows
        // below the top): the box's light face while unchecked, the mark's green once checked.
        const int mx = 8 + 150 + 9, my = 8 + 4 + 2 + 17;
        const uint32_t unchecked = At(px, mx, my);
        box->SetChecked(true);
        px = Draw();
        const uint32_t checked = At(px, mx, my);
        EXPECT_GT(guitest::Channel(unchecked, 16), 150);  // light box face
        EXPECT_LT(guitest::Channel(checked, 16), guitest::Channel(unchecked, 16) - 80);
        EXPECT_GT(guitest::Channel(checked, 8), guitest::Channel(checked, 16) + 30);
    }
}

TEST_F(DialogDrawing, PressedButtonSinksOnePixelAndEmptyBackgroundsAreSkipped) {
    Target(256, 144);
    dialog->SetBackgroundColors(0x00FFFFFF);
    dialog->SetBorderColors(0x80FF0000, 0x80FF0000, 0x80FF0000, 0x80FF0000);
    UiRectItem* small = nullptr;
    UiRectItem* tall = nullptr;
    dialog->AddRect(RECT{100, 80, 101, 81}, 1, 0xFF00FF00, 0xFF0000FF, &small);
    dialog->AddRect(RECT{120, 80, 123, 90}, 2, 0xFF00FF00, 0xFF0000FF, &tall);
    std::vector<uint32_t> px = Draw();
    EXPECT_EQ(At(px, 50, 50), 0xFF000000u);  // no background
    EXPECT_GT(guitest::Channel(At(px, 50, 8), 16), 100);  // the border still
    // 1 x 1: only the outline's blue, no green fill; 3 x 10: the fill shows inside its outline.
    EXPECT_LT(guitest::Channel(At(px, 8 + 100, 8 + 80), 8), 40);
    EXPECT_GT(guitest::Channel(At(px, 8 + 100, 8 + 80), 0), 200);
    EXPECT_GT(guitest::Channel(At(px, 8 + 121, 8 + 85), 8), 200);

    // A pressed button draws its face one row lower.
    UI_BUTTON* button = nullptr;
    dialog->AddButton(1, GUI_TEXT(L""), 4, 4, 134, 54, 0, &button);
    px = Draw();
    const uint32_t above = At(px, 8 + 60, 8 + 3), below = At(px, 8 + 60, 8 + 4 + 54);
    EXPECT_NE(At(px, 8 + 60, 8 + 4), above);
    dialog->MsgProc(nullptr, papp::msg::LButtonDown, 0, papp::MakeLParam(8 + 60, 8 + 30));
    ASSERT_TRUE(button->IsPressed());
    px = Draw();
    EXPECT_EQ(At(px, 8 + 60, 8 + 4), above);   // the face's first row is empty now
    EXPECT_NE(At(px, 8 + 60, 8 + 4 + 54), below);  // and it reaches one row further down
    UI_DIALOG::ClearFocus();
}

}  // namespace

namespace {

// Pixels of a row segment whose green channel passes a test.
int CountLit(const std::vector<uint32_t>& px, uint32_t width, int x0, int x1, int y0, int y1, bool (*test)(uint32_t)) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += test(px[size_t(y) * width + size_t(x)]);
    return n;
}
bool White(uint32_t c) { return guitest::Channel(c, 8) > 200 && guitest::Channel(c, 16) > 200; }
bool DarkOnLight(uint32_t c) { return guitest::Channel(c, 8) < 170; }

TEST_F(DialogDrawing, ListBoxSelectionSecondTextAndScrollBarAtTwoGrades) {
    Target(256, 144);
    UI_LIST_BOX* list = nullptr;
    // At (4, 4) in the dialog at (8, 8): rows 16 high from screen y 16, text x 16..200, scroll bar x 204..224.
    ASSERT_EQ(dialog->AddListBox(1, 4, 4, 212, 100, 0, &list), S_OK);
    for (const wchar_t* t : {L"Winch", L"Snorkel", L"Crane", L"Lights", L"Spare", L"Tank", L"Roof"})
        ASSERT_EQ(list->AddItem(t, nullptr), S_OK);
    ASSERT_EQ(list->SetItemSecondText(1, L"installed"), S_OK);
    list->SelectItem(1);
    ASSERT_TRUE(list->GetScrollBar().GetShowThumb());
    for (const float brightness : {0.0f, 0.25f}) {
        SCOPED_TRACE(testing::Message() << "brightness " << brightness);
        resources->SetBrightnessContrast(brightness, brightness > 0 ? 1.4f : 1.0f);
        const std::vector<uint32_t> px = Draw();
        const int row0 = 16, row1 = 32;
        // The selected row lies on the blue selection bar, the others on the light panel.
        const uint32_t bar = At(px, 150, row1 + 8), panel = At(px, 150, row0 + 8);
        EXPECT_GT(guitest::Channel(bar, 0), guitest::Channel(bar, 16) + 40);
        EXPECT_GT(guitest::Channel(panel, 16), 170);
        // The bar spans the selection rectangle widened by the border: x 12..195 on screen.
        EXPECT_GT(guitest::Channel(At(px, 13, row1 + 8), 0), guitest::Channel(At(px, 13, row1 + 8), 16) + 40);
        EXPECT_GT(guitest::Channel(At(px, 194, row1 + 8), 0), guitest::Channel(At(px, 194, row1 + 8), 16) + 40);
        // "installed" sits flush right in white on the bar; nothing in the row's middle.
        int right = 0;
        for (int x = 0; x < 204; ++x)
            for (int y = row1; y < row1 + 16; ++y)
                if (White(At(px, x, y))) right = std::max(right, x);
        EXPECT_NEAR(right, 199, 3);
        EXPECT_GT(CountLit(px, width, 140, 200, row1, row1 + 16, White), 30);
        EXPECT_EQ(CountLit(px, width, 80, 130, row1, row1 + 16, White), 0);
        EXPECT_GT(CountLit(px, width, 16, 60, row1, row1 + 16, White), 20);  // "Snorkel" at the left
        // A row without a second text draws only its first.
        EXPECT_GT(CountLit(px, width, 16, 60, row0, row0 + 16, DarkOnLight), 20);
        EXPECT_EQ(CountLit(px, width, 100, 200, row0, row0 + 16, DarkOnLight), 0);
        // The scroll bar's thumb at the top of its track, its arrows above and below.
        const uint32_t thumb = At(px, 214, 8 + 28), track = At(px, 214, 8 + 80);
        EXPECT_NE(thumb, track);
        EXPECT_NE(At(px, 214, 8 + 6), 0xFF000000u);
    }
}

TEST_F(DialogDrawing, OpenComboCoversTheScrollStripAndItsButtonSinks) {
    Target(256, 144);
    dialog->SetBackgroundColors(0xFF000000);
    UI_COMBO_BOX* combo = nullptr;
    // 150 x 23 at (4, 4): button x 138..154, drop-down from y 24, scroll strip x 138..154 (screen + 8).
    ASSERT_EQ(dialog->AddComboBox(2, 4, 4, 150, 23, 0, &combo), S_OK);
    for (const wchar_t* t : {L"Low", L"Medium", L"High"}) ASSERT_EQ(combo->AddItem(GUI_TEXT(t)), S_OK);
    std::vector<uint32_t> px = Draw();
    const uint32_t empty = At(px, 8 + 146, 8 + 3);
    EXPECT_NE(At(px, 8 + 146, 8 + 4), empty);    // the button's top row
    EXPECT_EQ(At(px, 8 + 146, 8 + 60), empty);   // closed: no drop-down
    // Pressed open: the button one row lower, the drop-down across the strip (no thumb for 3 items).
    dialog->MsgProc(nullptr, papp::msg::LButtonDown, 0, papp::MakeLParam(8 + 60, 8 + 15));
    ASSERT_TRUE(combo->IsOpened());
    ASSERT_TRUE(combo->IsPressed());
    px = Draw();
    EXPECT_EQ(At(px, 8 + 146, 8 + 4), empty);
    const uint32_t strip = At(px, 8 + 146, 8 + 60), inside = At(px, 8 + 60, 8 + 100);
    EXPECT_GT(guitest::Channel(strip, 16), 150);  // the light drop-down panel
    EXPECT_EQ(strip, inside);
    // The focused row (the selection, "Low") on the selection bar, white text; "High" dark on the panel.
    const int row0 = 8 + 24 + 5, row2 = row0 + 32;
    EXPECT_GT(guitest::Channel(At(px, 8 + 120, row0 + 8), 0), guitest::Channel(At(px, 8 + 120, row0 + 8), 16) + 40);
    EXPECT_GT(CountLit(px, width, 8 + 10, 8 + 60, row0, row0 + 16, White), 10);
    EXPECT_GT(CountLit(px, width, 8 + 10, 8 + 60, row2, row2 + 16, DarkOnLight), 10);
    dialog->MsgProc(nullptr, papp::msg::LButtonUp, 0, papp::MakeLParam(8 + 60, 8 + 15));
    // With more items than fit, the strip shows the scroll bar instead of the panel.
    for (const wchar_t* t : {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"i"}) combo->AddItem(GUI_TEXT(t));
    ASSERT_TRUE(combo->IsOpened());
    px = Draw();
    EXPECT_NE(At(px, 8 + 146, 8 + 60), inside);
    EXPECT_EQ(At(px, 8 + 60, 8 + 100), inside);
    UI_DIALOG::ClearFocus();
}

TEST_F(DialogDrawing, SliderButtonFollowsTheValue) {
    Target(256, 144);
    dialog->SetBackgroundColors(0xFF000000);
    UI_SLIDER* slider = nullptr;
    // 150 x 23 at (4, 60): at 50 the 23-pixel button is centred on x 79.
    ASSERT_EQ(dialog->AddSlider(3, 4, 60, 150, 23, 0, 100, 50, &slider), S_OK);
    std::vector<uint32_t> px = Draw();
    const uint32_t button = At(px, 8 + 79, 8 + 71), track = At(px, 8 + 30, 8 + 71);
    EXPECT_GT(guitest::Channel(button, 16), guitest::Channel(track, 16) + 40);  // the light thumb on the dark groove
    slider->SetValue(0);
    px = Draw();
    EXPECT_EQ(At(px, 8 + 79, 8 + 71), track);
    EXPECT_EQ(At(px, 8 + 4, 8 + 71), button);
}

}  // namespace

namespace {

bool SelectionBack(uint32_t c) {
    return std::abs(guitest::Channel(c, 16) - 0x28) < 12 && std::abs(guitest::Channel(c, 8) - 0x32) < 12 &&
           std::abs(guitest::Channel(c, 0) - 0x5C) < 12;
}
bool DarkText(uint32_t c) { return guitest::Channel(c, 8) < 100; }
bool NotBlack(uint32_t c) { return (c & 0xFFFFFF) != 0; }

TEST_F(DialogDrawing, EditBoxPlacesTheCaretUnderTheMouseScrollsAndDrawsItsSelection) {
    Target(256, 144);
    dialog->SetBackgroundColors(0xFF000000);
    dialog->EnableKeyboardInput(true);
    UI_EDIT_BOX* edit = nullptr;
    // 200 x 30 at (4, 4): the text starts 4 pixels inside, at screen x 16.
    ASSERT_EQ(dialog->AddEditBox(1, L"Mud and more mud", 4, 4, 200, 30, &edit), S_OK);
    const RECT text = edit->GetTextRect();
    ASSERT_EQ(text.left, 8);
    UI_TEXT_BUFFER& buffer = edit->GetBuffer();
    // A press in the left half of a character puts the caret before it, in the right half after it.
    for (int cp : {0, 4, 9}) {
        const int left = buffer.CPtoX(cp, false), right = buffer.CPtoX(cp, true);
        ASSERT_GT(right - left, 3) << cp;
        dialog->MsgProc(nullptr, papp::msg::LButtonDown, 0, papp::MakeLParam(8 + text.left + left + 1, 8 + 15));
        dialog->MsgProc(nullptr, papp::msg::LButtonUp, 0, papp::MakeLParam(8 + text.left + left + 1, 8 + 15));
        EXPECT_EQ(edit->GetCaret(), cp);
        dialog->MsgProc(nullptr, papp::msg::LButtonDown, 0, papp::MakeLParam(8 + text.left + right - 1, 8 + 15));
        EXPECT_EQ(edit->GetCaret(), cp + 1);
        // Dragging to the end selects from the press.
        dialog->MsgProc(nullptr, papp::msg::MouseMove, 0, papp::MakeLParam(8 + 190, 8 + 15));
        dialog->MsgProc(nullptr, papp::msg::LButtonUp, 0, papp::MakeLParam(8 + 190, 8 + 15));
        EXPECT_EQ(edit->GetSelectionStart(), cp + 1);
        EXPECT_EQ(edit->GetCaret(), 16);
    }
    ASSERT_EQ(UI_DIALOG::GetFocus(), edit);

    // "d and more mud" selected: the dark blue back with white text over exactly that range.
    std::vector<uint32_t> px = Draw();
    const int y0 = 8 + text.top, y1 = 8 + text.bottom;
    const int selLeft = 8 + text.left + buffer.CPtoX(10, false), selRight = 8 + text.left + buffer.CPtoX(16, false);
    EXPECT_GT(CountLit(px, width, selLeft, selRight, y0, y1, SelectionBack), (selRight - selLeft) * (y1 - y0) / 3);
    EXPECT_GT(CountLit(px, width, selLeft, selRight, y0, y1, White), 10);
    EXPECT_EQ(CountLit(px, width, 8 + text.left, selLeft - 1, y0, y1, SelectionBack), 0);
    EXPECT_GT(CountLit(px, width, 8 + text.left, selLeft - 1, y0, y1, DarkText), 10);  // "Mud and more" unselected

    // A long text scrolls so the caret at its end stays inside, and nothing is drawn past the frame.
    edit->SetText(std::wstring(60, L'W').c_str());
    px = Draw();
    EXPECT_GT(edit->GetFirstVisible(), 0);
    const int shown = buffer.CPtoX(60, false) - buffer.CPtoX(edit->GetFirstVisible(), false);
    EXPECT_LE(shown, text.right - text.left);
    EXPECT_GT(shown, text.right - text.left - buffer.CPtoX(1, false));
    EXPECT_EQ(CountLit(px, width, 8 + 4 + 200, 256, 0, 8 + 4 + 30, NotBlack), 0);
    EXPECT_GT(CountLit(px, width, 8 + text.left, 8 + text.right, y0, y1, DarkText), 100);
    // Back at the start the rest of the line lies beyond the frame: still nothing drawn there.
    dialog->MsgProc(nullptr, papp::msg::KeyDown, papp::vk::Home, 0);
    EXPECT_EQ(edit->GetFirstVisible(), 0);
    px = Draw();
    EXPECT_EQ(CountLit(px, width, 8 + 4 + 200, 256, 0, 8 + 4 + 30, NotBlack), 0);
    UI_DIALOG::ClearFocus();
}

}  // namespace

namespace {

// Every kind of control in one dialog, the combo open beside the list and the
// edit box with a selection: each draws at both grades, the grade lifting them all.
TEST_F(DialogDrawing, EveryControlKindInOneDialogAtTwoGrades) {
    Target(256, 256);
    dialog->SetSize(240, 240);
    dialog->EnableKeyboardInput(true);
    UI_COMBO_BOX* combo = nullptr;
    UI_LIST_BOX* list = nullptr;
    UI_EDIT_BOX* edit = nullptr;
    ASSERT_EQ(dialog->AddButton(1, GUI_TEXT(L"Drive"), 4, 4, 100, 30), S_OK);
    ASSERT_EQ(dialog->AddCheckBox(2, GUI_TEXT(L"Mud"), 120, 4, 100, 24, true), S_OK);
    ASSERT_EQ(dialog->AddSlider(3, 4, 40, 150, 23, 0, 100, 30), S_OK);
    // List x 4..124 (scroll bar from 104), rows from y 74; combo x 130..230, its drop-down y 90..213.
    ASSERT_EQ(dialog->AddListBox(5, 4, 70, 120, 90, 0, &list), S_OK);
    for (const wchar_t* t : {L"Winch", L"Snorkel", L"Crane", L"Lights", L"Spare", L"Tank", L"Roof"}) list->AddItem(t, nullptr);
    list->SetItemSecondText(0, L"on");
    list->SelectItem(2);
    ASSERT_EQ(dialog->AddEditBox(6, L"Morvaska", 4, 200, 120, 30, &edit), S_OK);
    ASSERT_EQ(dialog->AddComboBox(4, 130, 70, 100, 23, 0, &combo), S_OK);
    for (const wchar_t* t : {L"Low", L"Medium", L"High"}) combo->AddItem(GUI_TEXT(t));
    // The edit box gets a selection, then the combo opens with the focus (drawn last, on top).
    dialog->RequestFocus(edit);
    dialog->MsgProc(nullptr, papp::msg::KeyDown, papp::vk::Shift, 0);
    dialog->MsgProc(nullptr, papp::msg::KeyDown, papp::vk::Home, 0);
    dialog->MsgProc(nullptr, papp::msg::KeyUp, papp::vk::Shift, 0);
    ASSERT_EQ(edit->GetSelectionStart(), 8);
    dialog->MsgProc(nullptr, papp::msg::LButtonDown, 0, papp::MakeLParam(8 + 170, 8 + 80));
    dialog->MsgProc(nullptr, papp::msg::LButtonUp, 0, papp::MakeLParam(8 + 170, 8 + 80));
    ASSERT_TRUE(combo->IsOpened());

    struct Probe {
        const char* what;
        int x, y;
    };
    // Points on each control (screen), all away from text.
    const Probe probes[] = {{"button", 8 + 80, 8 + 28},         {"check box", 8 + 124, 8 + 10},
                            {"slider button", 8 + 49, 8 + 51},  {"list panel", 8 + 60, 8 + 157},
                            {"scroll bar", 8 + 114, 8 + 75},    {"edit frame", 8 + 5, 8 + 228},
                            {"open drop-down", 8 + 180, 8 + 200}};
    std::vector<uint32_t> plain;
    for (const float brightness : {0.0f, 0.2f}) {
        SCOPED_TRACE(testing::Message() << "brightness " << brightness);
        resources->SetBrightnessContrast(brightness, brightness > 0 ? 1.3f : 1.0f);
        const std::vector<uint32_t> px = Draw();
        for (size_t i = 0; i < std::size(probes); ++i) {
            const Probe& p = probes[i];
            const uint32_t c = At(px, p.x, p.y);
            if (brightness == 0.0f) {
                plain.push_back(c);
                // Something of the control is there: not the dialog's grey background.
                EXPECT_GT(std::abs(guitest::Channel(c, 8) - 0x46), 12) << p.what;
            } else {
                EXPECT_GT(guitest::Channel(c, 8), guitest::Channel(plain[i], 8)) << p.what << " is not lifted";
            }
        }
        // The edit box's selection, white text on its back, and the list's selected row.
        const RECT text = edit->GetTextRect();
        const int selected = CountLit(px, width, 8 + text.left, 8 + text.right, 8 + text.top, 8 + text.bottom, White);
        EXPECT_GT(selected, 15);
        if (brightness == 0.0f) {
            EXPECT_GT(CountLit(px, width, 8 + text.left, 8 + text.right, 8 + text.top, 8 + text.bottom, SelectionBack),
                      100);
        }
        const uint32_t row = At(px, 8 + 90, 8 + 74 + 32 + 8);
        EXPECT_GT(guitest::Channel(row, 0), guitest::Channel(row, 16) + 40);
    }
    UI_DIALOG::ClearFocus();
}

}  // namespace
