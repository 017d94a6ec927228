/*
 * Moves the player's settings between three places: the running systems, a USER_SETTINGS record
 * and the "Settings" element of the player's document. ReadCurrent gathers the record from the
 * sound system, the device, the renderer and a few globals, and Apply pushes a record back into
 * them. Load chains the two at the start, laying the stored element over the current values and
 * applying the result without touching the device. Save goes the other way through Store, which
 * clamps a copy and rebuilds the element in the loaded document; it does not write the document to
 * disk. ClampSettings holds the ranges for both directions.
 */
#include "game/user_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <strings.h>

#include "engine/gravik.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/sound.h"
#include "engine/strings.h"
#include "engine/xml.h"
#include "game/quagmor.h"
#include "game/user_progress.h"
#include "gui/gui_system.h"
#include "platform/app/app.h"
#include "render/particle_class.h"
#include "render/renderer.h"
#include "terrain/terrain.h"

namespace gravik {

int32_t g_LodDistanceLevel = 1;
int32_t g_GrassDensityLevel = 2;
bool g_ShadowMapsEnabled = true;

bool SsaoSupported() { return g_IntzDepthTexture; }
// Consulted by both ReadCurrent and Apply, so without hardware support shadow maps read as off and
// stay off, whatever the record asks.
bool HardwareShadowMapsSupported() { return g_HardwarePcf; }

namespace {

// Turns the renderer's anisotropy back into its table index: 8 gives 3. A value the table lacks
// counts as index 0, off.
int AnisotropyIndexOf(uint32_t anisotropy) {
    for (int i = 0; i < 5; ++i)
        if (kAnisotropyTable[i] == anisotropy) return i;
    return 0;
}

// The finite check has to come first: a NaN fails both comparisons and would pass through
// unchanged. For brightness, 0.5 becomes 0.3, while infinity becomes the neutral 0 rather than the
// upper limit.
float ClampFloat(float value, float low, float high, float neutral) {
    if (!std::isfinite(value)) return neutral;
    return value < low ? low : (value > high ? high : value);
}

int ClampInt(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// What the settings dialog offers; the stored values are kept within it.
struct FLOAT_RANGE {
    // neutral replaces only a value that is not finite; finite ones go to the nearer limit.
    float low, high, neutral;
};
struct INT_RANGE {
    int low, high;
};
// The neutral values equal the defaults of the matching USER_SETTINGS fields.
constexpr FLOAT_RANGE kSoundRange{0.0f, 1.0f, 0.5f}, kBrightnessRange{-0.3f, 0.3f, 0.0f},
    kContrastRange{0.7f, 1.3f, 1.0f};
// The upper anisotropy limit is the last index of kAnisotropyTable. A longer table needs this
// limit, the loop in AnisotropyIndexOf and the clamp at the end of Apply changed with it.
constexpr INT_RANGE kLodRange{0, 2}, kGrassRange{0, 2}, kWaterRange{0, 1}, kParticlesRange{0, 2}, kAnisotropyRange{0, 4};

// A stored value that does not read keeps the current one; one past the
// dialog's range is clamped to it (by ClampSettings). Either is logged, naming
// the file, the element, the attribute, the text and what is used instead.
void ReadFloat(const pugi::xml_node& element, const char* name, const FLOAT_RANGE& range, float& value) {
    const char* text = XmlGetAttribute(element, name);
    if (!text) return;
    float read = 0.0f;
    // Text such as "inf" may parse as a float, so finiteness is tested apart from parsing.
    if (!XmlParseFloat(text, read) || !std::isfinite(read)) {
        XmlReportBadValue(element, name, text, "does not read as a number", "keeping " + FloatToString(value));
        return;
    }
    // Worked out only for the log line. A contrast of 2 is reported as using 1.3.
    const float used = ClampFloat(read, range.low, range.high, range.neutral);
    if (used != read)
        XmlReportBadValue(element, name, text, ("is outside " + FloatToString(range.low) + ".." + FloatToString(range.high)).c_str(),
                          "using " + FloatToString(used));
    // The number is stored as read, so a contrast of 2 stays 2 in the record until ClampSettings
    // runs; a caller of this helper has to clamp afterwards.
    value = read;
}

void ReadInt(const pugi::xml_node& element, const char* name, const INT_RANGE& range, int& value) {
    const char* text = XmlGetAttribute(element, name);
    if (!text) return;
    int read = 0;
    if (!XmlParseInt(text, read)) {
        XmlReportBadValue(element, name, text, "does not read as a whole number", "keeping " + IntToString(value));
        return;
    }
    const int used = ClampInt(read, range.low, range.high);
    if (used != read)
        XmlReportBadValue(element, name, text,
                          ("is outside " + IntToString(range.low) + ".." + IntToString(range.high)).c_str(),
                          "using " + IntToString(used));
    value = read;
}

// Takes "true" and "false" in either case. Other text, "1" included, keeps the current value, and
// unlike the number readers this one logs nothing.
void ReadBool(const pugi::xml_node& element, const char* name, bool& value) {
    const char* text = XmlGetAttribute(element, name);
    if (!text) return;
    if (strcasecmp(text, "true") == 0) value = true;
    else if (strcasecmp(text, "false") == 0) value = false;
}

// The block source stays; the blocks are made again with the effects of the new define.
void DropTerrainBlocks() {
    TERRAIN* terrain = TERRAIN::GetActive();
    if (!terrain) return;
    // The minimum of 1 lies above the maximum of 0, so both rectangles are empty and the update
    // has no area to ask blocks for before all of them are unloaded.
    const float emptyMin[2] = {1.0f, 1.0f}, emptyMax[2] = {0.0f, 0.0f};
    terrain->UpdateBlocks(nullptr, nullptr, emptyMin, emptyMax, emptyMin, emptyMax);
    terrain->qmg.blocks.UnloadAllBlocks();
}

// The device made anew for the window at its remembered client size; back to the
// previous device when that fails, and shut down when that fails too.
void SwitchToWindowed() {
    // Kept whole, both as the base of the wanted settings and as the way back if the change fails.
    const papp::DeviceSettings previous = papp::GetDeviceSettings();
    int width = 0, height = 0;
    papp::GetWindowedClientSize(width, height);
    // A device already windowed at this size is left alone, which spares a needless device change
    // whenever other settings are applied.
    if (previous.Windowed && previous.BackBufferWidth == uint32_t(width) && previous.BackBufferHeight == uint32_t(height))
        return;
    papp::DeviceSettings wanted = previous;
    wanted.Windowed = true;
    wanted.BackBufferWidth = uint32_t(width);
    wanted.BackBufferHeight = uint32_t(height);
    // A negative result means failure, here and for the attempt to go back.
    if (papp::ChangeDevice(wanted) >= 0) return;
    Log("System| Cant change the device to a %d x %d window, going back to the previous settings", width, height);
    if (papp::ChangeDevice(previous) >= 0) return;
    Log("System| Cant change the device back to the previous settings, shutting down");
    papp::ShutdownDevice();
}

}  // namespace

// Flags, width and height are not touched, as they have no range here.
void ClampSettings(USER_SETTINGS& s) {
    auto clampFloat = [](float v, const FLOAT_RANGE& r) { return ClampFloat(v, r.low, r.high, r.neutral); };
    auto clampInt = [](int v, const INT_RANGE& r) { return ClampInt(v, r.low, r.high); };
    s.m_SoundLevel = clampFloat(s.m_SoundLevel, kSoundRange);
    s.m_Brightness = clampFloat(s.m_Brightness, kBrightnessRange);
    s.m_Contrast = clampFloat(s.m_Contrast, kContrastRange);
    s.m_LodDistance = clampInt(s.m_LodDistance, kLodRange);
    s.m_GrassDensity = clampInt(s.m_GrassDensity, kGrassRange);
    s.m_WaterQuality = clampInt(s.m_WaterQuality, kWaterRange);
    s.m_ParticlesQuality = clampInt(s.m_ParticlesQuality, kParticlesRange);
    s.m_AnisotropyIndex = clampInt(s.m_AnisotropyIndex, kAnisotropyRange);
}

bool SettingsDiffer(const USER_SETTINGS& a, const USER_SETTINGS& b) {
    if (a.m_SoundLevel != b.m_SoundLevel) return true;
    // Two windowed records of 1280x720 and 1920x1080 count as equal, but the same pair differs as
    // soon as either is full screen.
    if ((!a.m_Windowed || !b.m_Windowed) && (a.m_Width != b.m_Width || a.m_Height != b.m_Height)) return true;
    return a.m_Windowed != b.m_Windowed || a.m_Brightness != b.m_Brightness || a.m_Contrast != b.m_Contrast ||
           a.m_SSAO != b.m_SSAO || a.m_FXAA != b.m_FXAA || a.m_ShadowMaps != b.m_ShadowMaps ||
           a.m_LodDistance != b.m_LodDistance || a.m_GrassDensity != b.m_GrassDensity ||
           a.m_WaterQuality != b.m_WaterQuality || a.m_ParticlesQuality != b.m_ParticlesQuality ||
           a.m_EnableVFetch != b.m_EnableVFetch || a.m_AnisotropyIndex != b.m_AnisotropyIndex;
}

// A system that does not exist yet leaves its fields at the record's defaults, so this can be
// called before the sound system or the renderer is up.
USER_SETTINGS USER_SETTINGS::ReadCurrent() {
    USER_SETTINGS s;
    if (SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance()) s.m_SoundLevel = sound->GetMasterVolume();
    s.m_Windowed = papp::DeviceExists() ? papp::GetDeviceSettings().Windowed : true;
    const papp::BackBufferDesc desc = papp::GetBackBufferDesc();
    s.m_Width = int(desc.Width);
    s.m_Height = int(desc.Height);
    if (RENDERER* renderer = RENDERER::GetInstance()) {
        s.m_Brightness = renderer->m_Brightness;
        s.m_Contrast = renderer->m_Contrast;
        s.m_SSAO = renderer->m_SsaoEnabled;
        s.m_FXAA = renderer->m_FxaaEnabled;
        s.m_AnisotropyIndex = AnisotropyIndexOf(renderer->m_MaxAnisotropy);
    }
    s.m_ShadowMaps = HardwareShadowMapsSupported() && g_ShadowMapsEnabled;
    s.m_LodDistance = g_LodDistanceLevel;
    s.m_GrassDensity = g_GrassDensityLevel;
    s.m_WaterQuality = g_WaterQuality;
    s.m_ParticlesQuality = g_ParticlesQuality;
    s.m_EnableVFetch = g_VFetchSupported && !g_NoVFetch;
    return s;
}

// The order matters: the device change comes first, because a device made anew starts its
// resources without the vertex fetch define, which is set again further down. Systems that are
// missing are skipped, while the globals are set regardless.
void USER_SETTINGS::Apply(const USER_SETTINGS& s, bool device) {
    if (SOUND_SYSTEM* sound = SOUND_SYSTEM::GetInstance()) sound->SetMasterVolume(s.m_SoundLevel);
    if (device && papp::DeviceExists()) {
        if (s.m_Windowed) SwitchToWindowed();
        else if (s.m_Width > 0 && s.m_Height > 0 && papp::SwitchToFullScreen(uint32_t(s.m_Width), uint32_t(s.m_Height)) < 0)
            Log("System| Cant switch to full screen at %d x %d, the previous settings stay", s.m_Width, s.m_Height);
    }
    RENDERER* renderer = RENDERER::GetInstance();
    if (renderer) {
        renderer->m_Brightness = s.m_Brightness;
        renderer->m_Contrast = s.m_Contrast;
        renderer->m_SsaoEnabled = s.m_SSAO;
        renderer->m_FxaaEnabled = s.m_FXAA;
    }
    // The interface has its own brightness and contrast and is given the same values as the
    // renderer, so the two do not drift apart.
    if (GUI_SYSTEM* gui = GUI_SYSTEM::Get()) gui->GetResources()->SetBrightnessContrast(s.m_Brightness, s.m_Contrast);
    g_LodDistanceLevel = s.m_LodDistance;
    g_ShadowMapsEnabled = HardwareShadowMapsSupported() && s.m_ShadowMaps;
    // The grass takes its level here once it exists.
    g_GrassDensityLevel = s.m_GrassDensity;
    // The water system's rivers read the same level once they exist.
    g_WaterQuality = s.m_WaterQuality;
    g_ParticlesQuality = s.m_ParticlesQuality;

    // Vertex texture fetch is on only when it is both supported and wanted; on hardware without it
    // the define is set even if the player asked for the feature.
    const bool noVFetch = !(g_VFetchSupported && s.m_EnableVFetch);
    const bool changed = noVFetch != g_NoVFetch;
    g_NoVFetch = noVFetch;
    g_VertexTextureFetch = !noVFetch;
    if (RESOURCES* resources = RESOURCES::GetInstance()) {
        // Effects built for the other state of the define must go, or they would stay in use after
        // the switch. An unchanged flag keeps them loaded.
        if (changed) resources->ReleaseEffects();
        // Always in step with the flag: a device made anew starts its resources without the define.
        if (noVFetch) resources->AddNoVFetchDefine();
        else resources->RemoveNoVFetchDefine();
    }
    if (changed) DropTerrainBlocks();

    // Clamped again because Apply takes any record, and an index outside 0..4 would read past the
    // table.
    if (renderer) renderer->m_MaxAnisotropy = kAnisotropyTable[ClampInt(s.m_AnisotropyIndex, 0, 4)];
}

void USER_SETTINGS::Read(const pugi::xml_node& e, USER_SETTINGS& s) {
    // Set for the length of this call, so that reports of bad values can name the player's file.
    XML_CLASS_FILE file(kUserConfigFile);
    ReadFloat(e, "SoundLevel", kSoundRange, s.m_SoundLevel);
    ReadFloat(e, "Brightness", kBrightnessRange, s.m_Brightness);
    // Write spells this attribute the same way. Changing it in one place only would lose the
    // contrast stored in existing files.
    ReadFloat(e, "Constrast", kContrastRange, s.m_Contrast);
    ReadBool(e, "SSAO", s.m_SSAO);
    ReadBool(e, "FXAA", s.m_FXAA);
    ReadBool(e, "Shadowmaps", s.m_ShadowMaps);
    ReadInt(e, "LODDistance", kLodRange, s.m_LodDistance);
    ReadInt(e, "GrassDensity", kGrassRange, s.m_GrassDensity);
    ReadInt(e, "WaterQuality", kWaterRange, s.m_WaterQuality);
    ReadInt(e, "ParticlesQuality", kParticlesRange, s.m_ParticlesQuality);
    ReadBool(e, "EnableVFetch", s.m_EnableVFetch);
    ReadInt(e, "AnisotropicFiltering", kAnisotropyRange, s.m_AnisotropyIndex);
    // A hand-edited file must not push the sound or the picture past what the dialog offers.
    ClampSettings(s);
}

// The attribute names have to match those in Read exactly, since a name Read does not find
// silently keeps the current value. Values are written as given; Store clamps them beforehand.
void USER_SETTINGS::Write(const pugi::xml_node& e, const USER_SETTINGS& s) {
    XmlWriteFloat(e, "SoundLevel", s.m_SoundLevel);
    XmlWriteFloat(e, "Brightness", s.m_Brightness);
    XmlWriteFloat(e, "Constrast", s.m_Contrast);
    XmlWriteBool(e, "SSAO", s.m_SSAO);
    XmlWriteBool(e, "FXAA", s.m_FXAA);
    XmlWriteBool(e, "Shadowmaps", s.m_ShadowMaps);
    XmlWriteInt(e, "LODDistance", s.m_LodDistance);
    XmlWriteInt(e, "GrassDensity", s.m_GrassDensity);
    XmlWriteInt(e, "WaterQuality", s.m_WaterQuality);
    XmlWriteInt(e, "ParticlesQuality", s.m_ParticlesQuality);
    XmlWriteBool(e, "EnableVFetch", s.m_EnableVFetch);
    XmlWriteInt(e, "AnisotropicFiltering", s.m_AnisotropyIndex);
}

void USER_SETTINGS::Load() {
    USER_SETTINGS s = ReadCurrent();
    // Without a game or a loaded document, the current values are simply applied again.
    if (QUAGMOR* game = QUAGMOR::GetInstance(); game && game->GetUserConfig()) {
        pugi::xml_node settings = game->GetUserConfigDefaultNode().child("Settings");
        if (settings) Read(settings, s);
    }
    // Window mode and size come from the device, not from the stored element, and Apply is told
    // below to leave the device alone.
    const USER_SETTINGS device = ReadCurrent();
    s.m_Width = device.m_Width;
    s.m_Height = device.m_Height;
    s.m_Windowed = device.m_Windowed;
    Apply(s, false);
}

void USER_SETTINGS::Store(const pugi::xml_node& defaultNode, const USER_SETTINGS& s) {
    if (!defaultNode) return;
    // A pugixml node is a light handle, so the copy still edits the same element; it is needed
    // because the parameter is const.
    pugi::xml_node node = defaultNode;
    // In the old one's place, so the file keeps its order.
    pugi::xml_node old = node.child("Settings");
    // With children "Trucks", "Settings", "Controls" the new element goes in just before the old
    // one, which is removed next, along with any duplicates. Without an old one it is appended at
    // the end.
    pugi::xml_node fresh = old ? node.insert_child_before("Settings", old) : node.append_child("Settings");
    while (pugi::xml_node stale = fresh.next_sibling("Settings")) node.remove_child(stale);
    while (pugi::xml_node stale = fresh.previous_sibling("Settings")) node.remove_child(stale);
    // The clamping works on a copy, so the caller's record keeps its values.
    USER_SETTINGS clamped = s;
    ClampSettings(clamped);
    Write(fresh, clamped);
}

// Does nothing without a game or a loaded document. It changes the document in memory only; saving
// the file is a separate step.
void USER_SETTINGS::Save(const USER_SETTINGS& s) {
    QUAGMOR* game = QUAGMOR::GetInstance();
    if (!game || !game->GetUserConfig()) return;
    Store(game->GetUserConfigDefaultNode(), s);
}

}  // namespace gravik
