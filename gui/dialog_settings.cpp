/*
 * Shows the user settings as sliders, boxes and lists, previews changes while the mouse moves, and
 * applies or discards them. m_Stored holds the record to return to: SetControls writes a record
 * into the controls, GetControls reads one back, and Preview puts that in force without touching
 * m_Stored. Leaving by any way but "apply" goes through UndoPreview, which restores m_Stored if
 * something was previewed. ApplyAndClose replaces m_Stored, and the destructor saves whatever it
 * holds by then.
 */
#include "gui/dialog_settings.h"

#include <algorithm>
#include <cstdio>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "platform/app/app.h"
#include "platform/app/messages.h"

namespace gravik {

namespace {

constexpr uint32_t kHintText = 0xffffffff, kHintTextDisabled = 0xffa0a0a0;

// A hint static: its own font and format, white text, grey when disabled.
UI_STATIC* AddHint(UI_DIALOG& d, int id, const GUI_TEXT& text, int x, int y, int w, int h, int font,
                     uint32_t format) {
    UI_STATIC* hint = nullptr;
    d.AddStatic(id, text, x, y, w, h, &hint);
    if (!hint) return nullptr;
    if (UI_DRAW_ELEMENT* e = hint->GetElement(0)) {
        e->iFont = uint32_t(font);
        e->dwTextFormat = format;
        e->FontColor.Init(kHintText, kHintTextDisabled);
    }
    return hint;
}

// The order of the keys is part of the settings: the index of an item is the value stored in the
// record, so reordering them changes what a saved number means.
UI_COMBO_BOX* AddCombo(UI_DIALOG& d, int id, int x, int y, int w, int h, std::initializer_list<const char*> keys) {
    UI_COMBO_BOX* combo = nullptr;
    d.AddComboBox(id, x, y, w, h, 0, &combo);
    if (combo)
        for (const char* key : keys) combo->AddItem(GUI_TEXT(key));
    return combo;
}

// The check boxes hold the longest option names of every language.
constexpr int kCheckWidth = 200;

// The point must be in the dialog's control coordinates, as MsgProc computes them. A missing
// control counts as not hit.
bool Over(UI_CONTROL* control, POINT pt) { return control && PtInRect(control->GetBoundingBox(), pt); }

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }
float Saturate(float v) { return std::max(0.0f, std::min(1.0f, v)); }

int SliderValue(UI_SLIDER* slider) { return slider ? slider->GetValue() : 0; }

// Clamps to the slider's own range, so a stored value outside it shows as the nearest end.
void SetSlider(UI_SLIDER* slider, int value) {
    if (!slider) return;
    int lo = 0, hi = 0;
    slider->GetRange(lo, hi);
    slider->SetValue(Clamp(value, lo, hi));
}

// An index the list does not have leaves the selection as it was.
void SetCombo(UI_COMBO_BOX* combo, int index) {
    if (combo && index >= 0 && index < combo->GetNumItems()) combo->SetSelectedByIndex(index);
}

// With nothing selected the index is negative and the fallback is returned, so a record never
// receives -1 from a list.
int ComboIndex(UI_COMBO_BOX* combo, int fallback) {
    return combo && combo->GetSelectedIndex() >= 0 ? combo->GetSelectedIndex() : fallback;
}

}  // namespace

// One list for the whole run, shared by every settings page. The resolution box is filled from it
// item by item and its index is used to look up the size, so the list must not change while a page
// exists.
std::vector<std::pair<int, int>>& DIALOG_SETTINGS::ResolutionList() {
    static std::vector<std::pair<int, int>> list;
    return list;
}

// Modes that differ in something other than size would repeat an entry, so each size is taken
// once. The height alone decides: 1024 x 600 is dropped, 1024 x 768 is kept.
void DIALOG_SETTINGS::AddResolutions(const std::vector<papp::DisplayMode>& modes) {
    auto& list = ResolutionList();
    for (const papp::DisplayMode& mode : modes) {
        const std::pair<int, int> size{int(mode.Width), int(mode.Height)};
        if (mode.Height > 600 && std::find(list.begin(), list.end(), size) == list.end()) list.push_back(size);
    }
}

// Sizes that are not positive or already listed are ignored. Pairs compare by width, then height:
// with 1920 x 1080 and 1280 x 720 listed, 1366 x 768 goes in before 1280 x 720, the first smaller
// entry.
void DIALOG_SETTINGS::AddRunningSize(int width, int height) {
    auto& list = ResolutionList();
    const std::pair<int, int> size{width, height};
    if (width <= 0 || height <= 0 || std::find(list.begin(), list.end(), size) != list.end()) return;
    // Among the display's modes, largest first as the display lists them.
    list.insert(std::find_if(list.begin(), list.end(), [&](const auto& other) { return other < size; }), size);
}

namespace {

// Adding a half before the cut rounds to the nearest step, so 0.25 gives 25. Unlike the two below,
// this one does not clamp; AsShown and SetSlider do that.
int SoundStep(float level) { return int(level * 100.0f + 0.5f); }
// Maps -0.3 to 0.3 onto 0 to 100, so a brightness of 0 sits at step 50. Contrast does the same for
// 0.7 to 1.3, with 1.0 in the middle.
int BrightnessStep(float brightness) { return int(Saturate((brightness + 0.3f) / 0.6f) * 100.0f + 0.5f); }
int ContrastStep(float contrast) { return int(Saturate((contrast - 0.7f) / 0.6f) * 100.0f + 0.5f); }
// These three invert the step functions and must change together with them. Step 75 of the
// contrast slider gives 75 * 0.6 / 100 + 0.7 = 1.15.
float SoundOf(int step) { return float(step) / 100.0f; }
float BrightnessOf(int step) { return float(step) * 0.6f / 100.0f - 0.3f; }
float ContrastOf(int step) { return float(step) * 0.6f / 100.0f + 0.7f; }

}  // namespace

// Sends the slider values to steps and back, as the page itself does. A stored sound level of
// 0.333 becomes step 33 and returns as 0.33, so the comparison on cancel does not take that
// rounding for a change by the player.
USER_SETTINGS DIALOG_SETTINGS::AsShown(const USER_SETTINGS& settings) {
    USER_SETTINGS s = settings;
    s.m_SoundLevel = SoundOf(Clamp(SoundStep(s.m_SoundLevel), 0, 100));
    s.m_Brightness = BrightnessOf(BrightnessStep(s.m_Brightness));
    s.m_Contrast = ContrastOf(ContrastStep(s.m_Contrast));
    return s;
}

// Changes the graphics quality fields only; sound, brightness, contrast, resolution and windowed
// mode keep what the caller passed in.
void DIALOG_SETTINGS::ApplyPreset(int preset, USER_SETTINGS& s) {
    struct PRESET {
        bool ssao, fxaa, shadows;
        int lod, grass, water, particles, anisotropy;
    };
    // The rows follow the order of the preset list: low, medium, high. The numbers are list
    // indices, so an anisotropy of 2 means 4x and 4 means 16x, while a grass value of 1 is that
    // list's "medium", even in the low preset.
    static constexpr PRESET kPresets[3] = {{false, false, false, 0, 1, 0, 0, 0},
                                           {true, false, true, 1, 2, 1, 1, 2},
                                           {true, true, true, 2, 2, 1, 2, 4}};
    const PRESET& p = kPresets[Clamp(preset, 0, 2)];
    s.m_SSAO = p.ssao;
    s.m_FXAA = p.fxaa;
    s.m_ShadowMaps = p.shadows;
    s.m_LodDistance = p.lod;
    s.m_GrassDensity = p.grass;
    s.m_WaterQuality = p.water;
    s.m_ParticlesQuality = p.particles;
    s.m_AnisotropyIndex = p.anisotropy;
    // Not part of the table: every preset turns this on wherever the hardware supports it.
    s.m_EnableVFetch = g_VFetchSupported;
}

// The order matters: the running size joins the list before the resolution box is filled from it,
// and SetControls comes last because it needs every control to exist.
DIALOG_SETTINGS::DIALOG_SETTINGS(PAGE_CLOSE_CALLBACK closeCallback, void* closeArgument) {
    m_Close = {closeCallback, closeArgument};
    UI_DIALOG* d = GetDialog();
    // Types 3 and 7 have both bits set, so the second call overrides the first for them and they
    // end up left-aligned.
    SetDefaultTextFormat(*d, 1, 7, DT_CENTER);
    SetDefaultTextFormat(*d, 2, 7, DT_LEFT);

    auto& resolutions = ResolutionList();
    if (resolutions.empty()) AddResolutions(papp::EnumerateDisplayModes());
    m_Stored = USER_SETTINGS::ReadCurrent();
    // The box shows the size the game runs at, also a window's size the
    // display has no mode of (800 x 600 and less are none of the list's).
    AddRunningSize(m_Stored.m_Width, m_Stored.m_Height);

    d->EnableCaption(true);
    d->SetCaptionText(GUI_TEXT("ui_settings"));
    d->SetSize(480, 500);
    // Rows near the bottom are given from the dialog's top edge, but controls are placed from
    // below the caption. With a caption of 20 pixels, 460 - bottom is 440.
    const int bottom = d->GetCaptionHeight();
    d->AddStatic(0, GUI_TEXT("ui_sound_level"), 20, 10, 130, 20);
    d->AddSlider(SLIDER_SOUND, 170, 6, 150, 23);
    d->AddStatic(0, GUI_TEXT("ui_screen_resolution"), 20, 40, 130, 20);
    UI_COMBO_BOX* resolution = nullptr;
    d->AddComboBox(COMBO_RESOLUTION, 170, 38, 150, 23, 0, &resolution);
    for (const auto& [w, h] : resolutions) {
        wchar_t text[32];
        std::swprintf(text, 32, L"%d x %d", w, h);
        resolution->AddItem(GUI_TEXT(text));
    }
    d->AddCheckBox(CHECK_WINDOWED, GUI_TEXT("ui_windowed"), 330, 38, 130, 23);
    for (const auto& [id, name] : {std::pair{IMAGE_BRIGHTNESS, "gui/calibration_brightness.tga"},
                                   std::pair{IMAGE_CONTRAST, "gui/calibration_contrast.tga"}}) {
        UiImageItem* image = AddGuiImage(*d, id, name, 330, 90);
        // Both pictures share one place and start hidden; UpdateHints shows one while the pointer
        // is over its slider.
        image->visible = false;
        image->aboveControls = true;
    }
    d->AddStatic(0, GUI_TEXT("ui_brightness"), 20, 70, 130, 20);
    d->AddSlider(SLIDER_BRIGHTNESS, 170, 66, 150, 23);
    d->AddStatic(0, GUI_TEXT("ui_contrast"), 20, 100, 130, 20);
    d->AddSlider(SLIDER_CONTRAST, 170, 96, 150, 23);
    // The calibration hint shows under its picture, beside the sliders, so the
    // rows below follow the contrast row without a gap kept for it.
    if (UI_STATIC* hint = AddHint(*d, STATIC_CALIBRATION_HINT, GUI_TEXT("ui_calibration_hint"), 318, 158, 160, 62, 0,
                                    DT_CENTER | pg::textfmt::WordBreak))
        hint->SetVisible(false);
    UI_CHECK_BOX* ssao = nullptr;
    d->AddCheckBox(CHECK_SSAO, GUI_TEXT("ui_enable_ssao"), 20, 130, kCheckWidth, 23, false, 0, &ssao);
    // Disabling the box does not clear it: it still shows the stored value, and GetControls reads
    // that back.
    ssao->SetEnabled(SsaoSupported());
    AddHint(*d, STATIC_HINT, GUI_TEXT(), 280, 130, 200, 100, 4, DT_CENTER | pg::textfmt::WordBreak);
    d->AddCheckBox(CHECK_FXAA, GUI_TEXT("ui_enable_fxaa"), 20, 160, kCheckWidth, 23);
    UI_CHECK_BOX* shadows = nullptr;
    d->AddCheckBox(CHECK_SHADOWS, GUI_TEXT("ui_enable_shadowmaps"), 20, 190, kCheckWidth, 23, false, 0, &shadows);
    shadows->SetEnabled(HardwareShadowMapsSupported());
    d->AddStatic(0, GUI_TEXT("ui_lod_distance"), 20, 220, 180, 20);
    AddCombo(*d, COMBO_LOD, 220, 220, 150, 23, {"ui_settings_low", "ui_settings_medium", "ui_settings_high"});
    d->AddStatic(0, GUI_TEXT("ui_grass_density"), 20, 250, 180, 20);
    AddCombo(*d, COMBO_GRASS, 220, 250, 150, 23, {"ui_no_grass", "ui_settings_medium", "ui_settings_high"});
    d->AddStatic(0, GUI_TEXT("ui_particles_quality"), 20, 280, 180, 20);
    AddCombo(*d, COMBO_PARTICLES, 220, 280, 150, 23, {"ui_settings_low", "ui_settings_medium", "ui_settings_high"});
    d->AddStatic(0, GUI_TEXT("ui_shaders_quality"), 20, 310, 180, 20);
    AddCombo(*d, COMBO_WATER, 220, 310, 150, 23, {"ui_settings_low", "ui_settings_high"});
    UI_CHECK_BOX* vfetch = nullptr;
    d->AddCheckBox(CHECK_VFETCH, GUI_TEXT("ui_enable_geometry_deformations"), 20, 340, kCheckWidth, 23, false, 0,
                   &vfetch);
    vfetch->SetEnabled(g_VFetchSupported);
    AddHint(*d, 0, GUI_TEXT("ui_vfetch_hint"), 20, 360, 440, 20, 0, DT_CENTER);
    AddHint(*d, STATIC_ANISOTROPY, GUI_TEXT("ui_enable_anisotropic"), 20, 390, 180, 40, 0, pg::textfmt::WordBreak);
    UI_COMBO_BOX* anisotropy = AddCombo(*d, COMBO_ANISOTROPY, 220, 395, 150, 23, {"globals_off"});
    // These follow "off", which makes the indices 0 to 4 that m_AnisotropyIndex stores.
    for (const wchar_t* text : {L"2x", L"4x", L"8x", L"16x"}) anisotropy->AddItem(GUI_TEXT(text));
    d->AddButton(BUTTON_APPLY, GUI_TEXT("globals_apply"), 40, 460 - bottom, 100, 28, papp::vk::Return);
    d->AddButton(BUTTON_CANCEL, GUI_TEXT("globals_cancel"), 140, 460 - bottom, 100, 28, papp::vk::Escape);
    d->AddButton(BUTTON_DEFAULTS, GUI_TEXT("globals_defaults"), 270, 460 - bottom, 100, 28);
    AddCombo(*d, COMBO_PRESET, 370, 460 - bottom, 90, 26, {"ui_settings_low", "ui_settings_medium", "ui_settings_high"});
    AddHint(*d, STATIC_PRESET_HINT, GUI_TEXT(), 380, 410 - bottom, 200, 200, 4, DT_CENTER | pg::textfmt::WordBreak);

    SetControls(m_Stored);
}

// The preview is undone before saving, and the record saved is m_Stored, so values that were only
// previewed are not kept.
DIALOG_SETTINGS::~DIALOG_SETTINGS() {
    UndoPreview();
    USER_SETTINGS::Save(m_Stored);
}

// The preset list is left alone, since a record does not say which preset it came from. A size
// missing from the list leaves the resolution box unchanged.
void DIALOG_SETTINGS::SetControls(const USER_SETTINGS& s) {
    UI_DIALOG* d = GetDialog();
    SetSlider(d->GetSlider(SLIDER_SOUND), SoundStep(s.m_SoundLevel));
    SetSlider(d->GetSlider(SLIDER_BRIGHTNESS), BrightnessStep(s.m_Brightness));
    SetSlider(d->GetSlider(SLIDER_CONTRAST), ContrastStep(s.m_Contrast));
    d->GetCheckBox(CHECK_WINDOWED)->SetChecked(s.m_Windowed);
    d->GetCheckBox(CHECK_SSAO)->SetChecked(s.m_SSAO);
    d->GetCheckBox(CHECK_FXAA)->SetChecked(s.m_FXAA);
    d->GetCheckBox(CHECK_SHADOWS)->SetChecked(s.m_ShadowMaps);
    d->GetCheckBox(CHECK_VFETCH)->SetChecked(s.m_EnableVFetch);
    SetCombo(d->GetComboBox(COMBO_LOD), s.m_LodDistance);
    SetCombo(d->GetComboBox(COMBO_GRASS), s.m_GrassDensity);
    SetCombo(d->GetComboBox(COMBO_WATER), s.m_WaterQuality);
    SetCombo(d->GetComboBox(COMBO_PARTICLES), s.m_ParticlesQuality);
    SetCombo(d->GetComboBox(COMBO_ANISOTROPY), s.m_AnisotropyIndex);
    const auto& list = ResolutionList();
    const auto it = std::find(list.begin(), list.end(), std::pair{s.m_Width, s.m_Height});
    if (it != list.end()) SetCombo(d->GetComboBox(COMBO_RESOLUTION), int(it - list.begin()));
}

// Starts from m_Stored, so a field without a control, or a list with nothing selected, keeps its
// stored value.
USER_SETTINGS DIALOG_SETTINGS::GetControls() {
    UI_DIALOG* d = GetDialog();
    USER_SETTINGS s = m_Stored;
    s.m_SoundLevel = SoundOf(SliderValue(d->GetSlider(SLIDER_SOUND)));
    s.m_Brightness = BrightnessOf(SliderValue(d->GetSlider(SLIDER_BRIGHTNESS)));
    s.m_Contrast = ContrastOf(SliderValue(d->GetSlider(SLIDER_CONTRAST)));
    s.m_Windowed = d->GetCheckBox(CHECK_WINDOWED)->GetChecked();
    s.m_SSAO = d->GetCheckBox(CHECK_SSAO)->GetChecked();
    s.m_FXAA = d->GetCheckBox(CHECK_FXAA)->GetChecked();
    s.m_ShadowMaps = d->GetCheckBox(CHECK_SHADOWS)->GetChecked();
    s.m_EnableVFetch = d->GetCheckBox(CHECK_VFETCH)->GetChecked();
    s.m_LodDistance = ComboIndex(d->GetComboBox(COMBO_LOD), s.m_LodDistance);
    s.m_GrassDensity = ComboIndex(d->GetComboBox(COMBO_GRASS), s.m_GrassDensity);
    s.m_WaterQuality = ComboIndex(d->GetComboBox(COMBO_WATER), s.m_WaterQuality);
    s.m_ParticlesQuality = ComboIndex(d->GetComboBox(COMBO_PARTICLES), s.m_ParticlesQuality);
    s.m_AnisotropyIndex = ComboIndex(d->GetComboBox(COMBO_ANISOTROPY), s.m_AnisotropyIndex);
    const int index = d->GetComboBox(COMBO_RESOLUTION)->GetSelectedIndex();
    const auto& list = ResolutionList();
    if (index >= 0 && index < int(list.size())) {
        s.m_Width = list[size_t(index)].first;
        s.m_Height = list[size_t(index)].second;
    } else {
        // With no resolution selected the record takes the size of the back buffer, so applying it
        // asks for no other size.
        const papp::BackBufferDesc desc = papp::GetBackBufferDesc();
        s.m_Width = int(desc.Width);
        s.m_Height = int(desc.Height);
    }
    return s;
}

// Runs on each mouse move and sets every hint afresh, so moving off a control clears its text. If
// the pointer is over both sliders, brightness wins, because the two pictures would cover each
// other.
void DIALOG_SETTINGS::UpdateHints(POINT pt) {
    UI_DIALOG* d = GetDialog();
    const bool overBrightness = Over(d->GetControl(SLIDER_BRIGHTNESS), pt);
    const bool overContrast = Over(d->GetControl(SLIDER_CONTRAST), pt);
    if (UiImageItem* image = d->GetImage(IMAGE_BRIGHTNESS)) image->visible = overBrightness;
    if (UiImageItem* image = d->GetImage(IMAGE_CONTRAST)) image->visible = overContrast && !overBrightness;
    if (UI_STATIC* hint = d->GetStatic(STATIC_CALIBRATION_HINT)) hint->SetVisible(overBrightness || overContrast);

    if (UI_STATIC* preset = d->GetStatic(STATIC_PRESET_HINT)) {
        UI_COMBO_BOX* combo = d->GetComboBox(COMBO_PRESET);
        if (Over(combo, pt)) {
            // Anything but 0 or 1, including no selection, shows the text for high. This matches
            // the "defaults" button, which falls back to preset 2.
            const int selected = combo->GetSelectedIndex();
            preset->SetText(GUI_TEXT(selected == 0   ? "ui_settings_low_hint"
                                     : selected == 1 ? "ui_settings_medium_hint"
                                                     : "ui_settings_high_hint"));
        } else {
            preset->SetText(GUI_TEXT());
        }
    }
    static constexpr std::pair<int, const char*> kHints[] = {
        {CHECK_SSAO, "ui_ssao_hint"},       {CHECK_FXAA, "ui_fxaa_hint"},
        {COMBO_LOD, "ui_lod_hint"},         {CHECK_VFETCH, "ui_deformations_hint"},
        {COMBO_ANISOTROPY, "ui_anisotropic_hint"}, {COMBO_WATER, "ui_shaders_hint"},
        {COMBO_PARTICLES, "ui_particles_hint"}};
    if (UI_STATIC* hint = d->GetStatic(STATIC_HINT)) {
        const char* key = nullptr;
        // The first control under the pointer wins; with none the key stays null and the hint is
        // emptied.
        for (const auto& [id, text] : kHints)
            if (Over(d->GetControl(id), pt)) {
                key = text;
                break;
            }
        hint->SetText(key ? GUI_TEXT(key) : GUI_TEXT());
    }
}

// Compares with the settings in force rather than with m_Stored, so the many mouse messages that
// change nothing end at the early return, and moving a control back to its stored value is
// previewed too.
void DIALOG_SETTINGS::Preview() {
    USER_SETTINGS wanted = GetControls();
    const USER_SETTINGS current = USER_SETTINGS::ReadCurrent();
    // Terrain deformation rebuilds shaders and terrain: only on "apply".
    wanted.m_EnableVFetch = current.m_EnableVFetch;
    if (!SettingsDiffer(current, wanted)) return;
    USER_SETTINGS::Apply(wanted, false);
    m_Previewed = true;
}

// Does nothing unless something was previewed, so it can be called on every way out, even twice.
void DIALOG_SETTINGS::UndoPreview() {
    if (!m_Previewed) return;
    m_Previewed = false;
    USER_SETTINGS::Apply(m_Stored, false);
}

// Used when another page takes this one's place, so there is no callback and no hiding here. The
// controls go back as well; otherwise the discarded values would be previewed again at the next
// mouse move.
void DIALOG_SETTINGS::Leave() {
    UndoPreview();
    SetControls(m_Stored);
}

// The stored settings must be in force before the callback runs: the game menu's callback reads
// the master volume then and keeps it as the player's level.
void DIALOG_SETTINGS::Close() {
    UndoPreview();
    m_Close.Close(*this);
}

// Preview runs before the base class handles the message, so whatever the base changes in response
// is picked up by the next mouse move or button release.
bool DIALOG_SETTINGS::MsgProc(void* window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == papp::msg::MouseMove || msg == papp::msg::LButtonUp) {
        if (msg == papp::msg::MouseMove) {
            UI_DIALOG* d = GetDialog();
            POINT at;
            d->GetLocation(at);
            // From window to control coordinates: a pointer at 400, 300 over a dialog at 170, 20
            // with a caption of 20 becomes 230, 260.
            const POINT pt{papp::LowWord(lParam) - at.x,
                           papp::HighWord(lParam) - at.y - (d->GetCaptionEnabled() ? d->GetCaptionHeight() : 0)};
            UpdateHints(pt);
        }
        Preview();
    }
    return GUI_DIALOG::MsgProc(window, msg, wParam, lParam);
}

// Clearing the flag and replacing m_Stored make the new settings the ones to keep, so the
// destructor neither reverts them nor saves the old record. Applying comes before closing for the
// same reason as in Close.
void DIALOG_SETTINGS::ApplyAndClose(const USER_SETTINGS& settings) {
    m_Previewed = false;
    m_Stored = settings;
    USER_SETTINGS::Apply(settings, true);
    m_Close.Close(*this);
}

// The controls are read when the answer comes, not when the question opened. On "no" the page
// stays open with its changes.
bool DIALOG_SETTINGS::OnApplyConfirmed(bool yes, void* page) {
    auto* self = static_cast<DIALOG_SETTINGS*>(page);
    self->m_Question.Forget();
    if (yes) self->ApplyAndClose(self->GetControls());
    return false;
}

// Setting the flag by hand makes UndoPreview apply the stored record even if no preview was noted.
bool DIALOG_SETTINGS::OnCancelConfirmed(bool yes, void* page) {
    auto* self = static_cast<DIALOG_SETTINGS*>(page);
    self->m_Question.Forget();
    if (yes) {
        self->SetControls(self->m_Stored);
        self->m_Previewed = true;  // whatever the systems show goes back to the stored record
        self->Close();
    }
    return false;
}

bool DIALOG_SETTINGS::OnEvent(uint32_t event, int controlId, UI_CONTROL*) {
    if (event != EVENT_BUTTON_CLICKED) return true;
    const USER_SETTINGS controls = GetControls();
    switch (controlId) {
        case BUTTON_APPLY:
            // Asks only when deformation is being switched off after having been on; every other
            // change is applied at once.
            if (!controls.m_EnableVFetch && m_Stored.m_EnableVFetch)
                m_Question.Open(GetString("ui_disable_vfetch_prompt"), 460, 105, &OnApplyConfirmed, this);
            else
                ApplyAndClose(controls);
            break;
        case BUTTON_CANCEL:
            // Against what the sliders could show of the stored record: an untouched page asks nothing.
            if (SettingsDiffer(controls, AsShown(m_Stored)))
                m_Question.Open(GetString("ui_settings_exit_prompt"), 300, 105, &OnCancelConfirmed, this);
            else
                Close();
            break;
        case BUTTON_DEFAULTS: {
            USER_SETTINGS preset = controls;
            // Fills the controls only: nothing is stored until "apply", though the next mouse move
            // previews the result. Without a chosen preset it uses 2, high.
            ApplyPreset(ComboIndex(GetDialog()->GetComboBox(COMBO_PRESET), 2), preset);
            SetControls(preset);
            break;
        }
        default: break;
    }
    return true;
}

}  // namespace gravik
