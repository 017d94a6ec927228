// A dialog drawn on the real GL layer with the GUI texture guiart draws: the
// shaded background and border, a button face modulated by its state colour,
// a check box whose mark shows only when checked, text from the game's fonts,
// and the user's brightness and contrast over all of it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "gui/dxut_controls.h"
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
        resources = std::make_unique<CDXUTDialogResources>();
        ASSERT_EQ(SetGuiFonts(*resources), S_OK);
        ASSERT_EQ(resources->OnDeviceCreated(dev), S_OK);
        ASSERT_EQ(resources->OnDeviceReset(), S_OK);
        dialog = std::make_unique<CDXUTDialog>();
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
    std::unique_ptr<CDXUTDialogResources> resources;
    std::unique_ptr<CDXUTDialog> dialog;
};

// One channel of src over dst with src's alpha, both 0..255.
float Over(float src, float alpha, float dst) { return src * alpha + dst * (1.0f - alpha); }

TEST_F(DialogDrawing, ControlsOverTheBackgroundAtTwoGrades) {
    Target(256, 144);
    CDXUTButton* button = nullptr;
    CDXUTCheckBox* box = nullptr;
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
    DXUTRectItem* small = nullptr;
    DXUTRectItem* tall = nullptr;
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
    CDXUTButton* button = nullptr;
    dialog->AddButton(1, GUI_TEXT(L""), 4, 4, 134, 54, 0, &button);
    px = Draw();
    const uint32_t above = At(px, 8 + 60, 8 + 3), below = At(px, 8 + 60, 8 + 4 + 54);
    EXPECT_NE(At(px, 8 + 60, 8 + 4), above);
    dialog->MsgProc(nullptr, papp::msg::LButtonDown, 0, papp::MakeLParam(8 + 60, 8 + 30));
    ASSERT_TRUE(button->IsPressed());
    px = Draw();
    EXPECT_EQ(At(px, 8 + 60, 8 + 4), above);   // the face's first row is empty now
    EXPECT_NE(At(px, 8 + 60, 8 + 4 + 54), below);  // and it reaches one row further down
    CDXUTDialog::ClearFocus();
}

}  // namespace
