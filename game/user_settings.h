// The player's sound and graphics settings: read from the running systems,
// pushed back into them (a device change falls back to the previous device
// when the new one fails), and kept in the "Settings" element of
// "UserConfig.xml". Width, height and windowed belong to the device and
// "Config.xml" and are not stored there.
#pragma once

#include <cstdint>

namespace pugi {
class xml_node;
}

namespace gravik {

// Quality levels the settings write and the systems read.
extern int32_t g_LodDistanceLevel;   // 0 low, 1 medium, 2 high; read by the game logic each frame
extern int32_t g_GrassDensityLevel;  // 0 no grass, 1 medium, 2 high; read by the grass drawing
extern bool g_ShadowMapsEnabled;     // the shadow-map pass; read each frame for the first scene

// Anisotropy by index: off, 2x, 4x, 8x, 16x.
constexpr uint32_t kAnisotropyTable[5] = {0, 2, 4, 8, 16};

bool SsaoSupported();
bool HardwareShadowMapsSupported();

struct USER_SETTINGS {
    float m_SoundLevel = 0.5f;  // master volume, 0..1
    int m_Width = 0;            ///< (pixels) back buffer, full screen
    int m_Height = 0;           ///< (pixels)
    bool m_Windowed = true;
    float m_Brightness = 0.0f;  // -0.3..0.3
    float m_Contrast = 1.0f;    // 0.7..1.3
    bool m_SSAO = true;
    bool m_FXAA = true;
    bool m_ShadowMaps = true;
    int m_LodDistance = 1;       // 0..2
    int m_GrassDensity = 2;      // 0..2
    int m_WaterQuality = 1;      // 0..1
    int m_ParticlesQuality = 2;  // 0..2
    bool m_EnableVFetch = true;
    int m_AnisotropyIndex = 2;  // 0..4 into kAnisotropyTable

    static USER_SETTINGS ReadCurrent();
    // With the device flag the window mode and resolution may change the device.
    static void Apply(const USER_SETTINGS& settings, bool device);
    // Once at the start: the stored element over the current values, applied without a device change.
    static void Load();
    // Into the game's player's file, as Store does.
    static void Save(const USER_SETTINGS& settings);
    // The stored element over the record (absent or unreadable values keep the record's), clamped.
    static void Read(const pugi::xml_node& element, USER_SETTINGS& settings);
    static void Write(const pugi::xml_node& element, const USER_SETTINGS& settings);
    // The "Settings" element of the player's "Default" made anew from the record,
    // clamped: nothing of an earlier element (a value the game refused, one
    // it does not know) is written back.
    static void Store(const pugi::xml_node& defaultNode, const USER_SETTINGS& settings);
};

// Every value into its range; a float that is not a number becomes its neutral value.
void ClampSettings(USER_SETTINGS& settings);
// Width and height count only when one of the two is full screen.
bool SettingsDiffer(const USER_SETTINGS& a, const USER_SETTINGS& b);

}  // namespace gravik
