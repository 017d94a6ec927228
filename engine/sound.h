// The sound system: short mono WAV samples played as individual sounds, each on
// its own source voice, placed in 3-D at their emitters five times a second and
// faded along the PARAMETER_FLOAT curves. Without an audio device everything is
// silent and every call does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/utils.h"
#include "platform/audio/audio.h"
#include "platform/math/math.h"

namespace gravik {

class CAMERA;
class SOUND;
class SOUND_EMITTER;
class SOUNDSET;
struct SOUNDSET_DESC;

// One cached WAV file: the 18-byte format header and the sample bytes of its data chunk.
struct WAV_DATA {
    WAV_DATA() = default;
    ~WAV_DATA() {
        if (m_Buffer) m_Buffer->Release();
        delete[] m_Data;
    }
    WAV_DATA(const WAV_DATA&) = delete;
    WAV_DATA& operator=(const WAV_DATA&) = delete;

    pa::WaveFormat m_Format;
    uint8_t* m_Data = nullptr;
    uint32_t m_Size = 0;
    // The samples uploaded to the mixer once, shared by every sound of the file.
    pa::SampleBuffer* m_Buffer = nullptr;
};

class SOUND_SYSTEM : public SINGLETON_OBJECT<SOUND_SYSTEM> {
public:
    // Without a device it plays nothing, as where none can be opened.
    explicit SOUND_SYSTEM(bool openDevice = true);
    ~SOUND_SYSTEM() override;

    // A new sound owned by the caller, or null.
    SOUND* LoadSound(const std::string& name, SOUND_EMITTER* emitter);
    // Once per frame on the main thread, after the game logic; the camera is the listener.
    void Update(const CAMERA& camera, float dt);
    // The same with the listener given as a view matrix and an eye point.
    void Update(const pm::Matrix& view, const pm::Vec3& eye, float dt);
    void StopAll();

    void AddEmitter(SOUND_EMITTER* emitter);
    void RemoveEmitter(SOUND_EMITTER* emitter);

    SOUNDSET* CreateSoundset(const std::string& name, SOUND_EMITTER* emitter);
    static SOUNDSET_DESC* LoadSoundsetDesc(const char* path);

    bool IsReady() const { return m_Engine && m_MasteringVoice; }
    bool HasEngine() const { return m_Engine != nullptr; }
    // The engine with its mastering voice, for sound streamed past the sound sets (the intro video); null when silent.
    pa::AudioEngine* GetReadyEngine() const { return IsReady() ? m_Engine : nullptr; }
    uint32_t GetOutputChannels() const { return m_OutputChannels; }
    const pa::Positioner& GetPositioner() const { return m_Positioner; }
    float GetMasterVolume() const { return m_MasterVolume; }
    // Reaches the playing sounds at their next voice update.
    void SetMasterVolume(float volume) { m_MasterVolume = volume; }
    const std::vector<SOUND*>& GetActiveSounds() const { return m_ActiveSounds; }
    const std::vector<SOUND_EMITTER*>& GetEmitters() const { return m_Emitters; }

    // Where the system reads the framework's clock (seconds) and whether the
    // application window is minimised. The game leaves the framework's own.
    using TIME_SOURCE = double (*)();
    using MINIMISED_SOURCE = bool (*)();
    static void SetFrameworkState(TIME_SOURCE time, MINIMISED_SOURCE minimised);
    static double GetFrameworkTime();
    static bool IsWindowMinimised();

private:
    friend class SOUND;

    pa::AudioEngine* m_Engine = nullptr;
    pa::MasteringVoice* m_MasteringVoice = nullptr;
    uint32_t m_OutputChannels = 0;
    pa::Positioner m_Positioner;
    float m_PositioningTimer = 0.0f;
    std::map<std::string, WAV_DATA*> m_WavCache;
    std::vector<SOUND*> m_ActiveSounds;
    std::vector<SOUND_EMITTER*> m_Emitters;
    float m_MasterVolume = 0.5f;
    std::map<std::string, SOUNDSET_DESC*> m_SoundsetDescs;
};

class SOUND {
public:
    SOUND(WAV_DATA* wav, SOUND_EMITTER* emitter, pa::SourceVoice* voice);
    ~SOUND();
    SOUND(const SOUND&) = delete;
    SOUND& operator=(const SOUND&) = delete;

    void Play(bool loop, bool restart);
    void Stop();
    bool IsPlaying() const;
    void SetVolume(float volume);
    void FadeIn(float duration, PARAMETER_FLOAT_CURVE curve);
    void FadeOut(float duration, PARAMETER_FLOAT_CURVE curve);
    void SetVolumeMultiplier(float multiplier) { m_Multiplier = multiplier; }
    float GetVolumeMultiplier() const { return m_Multiplier; }
    void SetFrequencyRatio(float ratio);
    void UpdateVoice(float dt);

    const PARAMETER_FLOAT& GetVolume() const { return m_Volume; }
    bool IsActive() const { return m_Active; }
    double GetStopTime() const { return m_StopTime; }
    SOUND_EMITTER* GetEmitter() const { return m_Emitter; }
    const WAV_DATA* GetWav() const { return m_Wav; }
    const pa::SourceVoice* GetVoice() const { return m_Voice; }

private:
    friend class SOUND_SYSTEM;
    void SetActive(bool active);

    WAV_DATA* m_Wav = nullptr;
    SOUND_EMITTER* m_Emitter = nullptr;
    pa::SourceVoice* m_Voice = nullptr;
    PARAMETER_FLOAT m_Volume;
    float m_Multiplier = 1.0f;
    bool m_Active = false;
    double m_StopTime = 0.0;
};

}  // namespace gravik
