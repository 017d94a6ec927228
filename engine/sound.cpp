/*
 * Opens the audio engine, loads mono WAV files into a cache by name and plays them, each sound on
 * a source voice of its own. SOUND_SYSTEM::LoadSound makes a SOUND over the cached samples;
 * SOUND::Play queues them and enters the sound in the system's active list, which Update walks to
 * refresh voices and to drop sounds that have run out or reached their stop time. Emitter
 * placement is recomputed less often than the voices are refreshed. Fades act only on a sound that
 * is already playing, so Play comes before FadeIn or FadeOut.
 */
#include "engine/sound.h"

#include <cstring>
#include <string>

#include "engine/files.h"
#include "engine/log.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "engine/xml_file.h"
#include "platform/app/app.h"
#include "render/camera.h"

namespace gravik {
namespace {

constexpr uint32_t kMaxOutputChannels = 8;
constexpr float kSpeedOfSound = 343.5f;
constexpr float kPositioningPeriod = 0.2f;

double FrameworkTime() { return papp::GetTime(); }
bool FrameworkMinimised() { return papp::IsMinimized(); }

// OpenAL's reason for the device's last failure, as a sentence after the game's own.
std::string DeviceReason() {
    const std::string& error = pa::AudioEngine::LastDeviceError();
    return error.empty() ? std::string() : " OpenAL: " + error + ".";
}

SOUND_SYSTEM::TIME_SOURCE g_TimeSource = FrameworkTime;
SOUND_SYSTEM::MINIMISED_SOURCE g_MinimisedSource = FrameworkMinimised;

}  // namespace

// A null argument brings back the framework's own source. The sources live outside the system
// object, so they can be set before one exists.
void SOUND_SYSTEM::SetFrameworkState(TIME_SOURCE time, MINIMISED_SOURCE minimised) {
    g_TimeSource = time ? time : FrameworkTime;
    g_MinimisedSource = minimised ? minimised : FrameworkMinimised;
}

double SOUND_SYSTEM::GetFrameworkTime() { return g_TimeSource(); }
bool SOUND_SYSTEM::IsWindowMinimised() { return g_MinimisedSource(); }

SOUND_SYSTEM::SOUND_SYSTEM(bool openDevice) {
    if (!openDevice) {
        Log("Info,Sound| No sound device opened.");
        return;
    }
    uint32_t hr = pa::AudioEngine::Create(&m_Engine);
    if (hr != pa::kAudioOk) {
        Log("Sound| Could not create XAudio2 engine (%x).%s", hr, DeviceReason().c_str());
        m_Engine = nullptr;
        return;
    }
    hr = m_Engine->CreateMasteringVoice(&m_MasteringVoice);
    if (hr != pa::kAudioOk) {
        Log("Sound| Could not create XAudio2 mastering voice (%x).%s", hr, DeviceReason().c_str());
        // The engine is kept while the mastering voice stays null: HasEngine then answers true and
        // IsReady false, and LoadSound and Update turn back on the missing voice.
        m_MasteringVoice = nullptr;
        return;
    }
    pa::DeviceDetails details;
    if (m_Engine->GetDeviceDetails(&details) != pa::kAudioOk) {
        const std::string reason = DeviceReason();
        // Releasing the engine takes its mastering voice with it.
        m_MasteringVoice->DestroyVoice();
        m_MasteringVoice = nullptr;
        m_Engine->Release();
        m_Engine = nullptr;
        Log("Sound| Could not get XAudio2 device details.%s", reason.c_str());
        return;
    }
    if (details.outputChannels > kMaxOutputChannels) {
        m_MasteringVoice->DestroyVoice();
        m_MasteringVoice = nullptr;
        m_Engine->Release();
        m_Engine = nullptr;
        Log("Sound| Number of output channels : %d. Supported maximum %d", static_cast<int>(details.outputChannels),
            static_cast<int>(kMaxOutputChannels));
        return;
    }
    m_OutputChannels = details.outputChannels;
    m_Positioner.Initialize(details.channelMask, kSpeedOfSound);
    Log("Info,Sound| XAudio2 engine initialized.");
}

SOUND_SYSTEM::~SOUND_SYSTEM() {
    for (auto& entry : m_SoundsetDescs) delete entry.second;
    m_SoundsetDescs.clear();
    for (auto& entry : m_WavCache) delete entry.second;
    m_WavCache.clear();
    // Sounds that outlive the system must not reach back into it.
    for (SOUND* sound : m_ActiveSounds) sound->m_Active = false;
    // The loop above writes the flag directly because SetActive would take entries out of the
    // vector being walked.
    m_ActiveSounds.clear();
    if (m_MasteringVoice) m_MasteringVoice->DestroyVoice();
    m_MasteringVoice = nullptr;
    if (m_Engine) m_Engine->Release();
    m_Engine = nullptr;
}

// Returns null without an engine and mastering voice, or when a step fails. A file is cached only
// after it has been read and converted, so a failed one is tried again at the next call. The
// samples stay with the cache and are shared; only the voice is new for each sound.
SOUND* SOUND_SYSTEM::LoadSound(const std::string& name, SOUND_EMITTER* emitter) {
    if (!m_Engine || !m_MasteringVoice) return nullptr;

    WAV_DATA* wav = nullptr;
    auto cached = m_WavCache.find(name);
    if (cached != m_WavCache.end()) {
        wav = cached->second;
    } else {
        std::string path = "sounds/" + name + ".wav";
        std::vector<uint8_t> bytes;
        if (!ReadVirtualFile(path.c_str(), bytes, "Sound")) return nullptr;
        UnscrambleDataBuffer(bytes.data(), bytes.size());

        pa::WavFile file;
        uint32_t hr = pa::ReadWav(bytes.data(), bytes.size(), &file);
        if (hr == pa::kWavNotPcm) {
            // Only the 18 bytes of the header are kept, so formats that need
            // more of it (extensible, compressed) cannot be played.
            Log("Sound| Failed loading WAV file : format %#X is not PCM (%s)", file.format.formatTag, path.c_str());
            return nullptr;
        }
        if (hr != pa::kWavOk) {
            Log("Sound| Failed reading WAV file: %#X (%s)", hr, path.c_str());
            return nullptr;
        }
        if (file.format.channels > 1) {
            Log("Sound| Failed loading WAV file : input channels - %d. Maximum supported - %d (%s)",
                static_cast<int>(file.format.channels), 1, path.c_str());
            return nullptr;
        }
        // The voices play 8- and 16-bit samples; deeper ones are reduced on load.
        pa::WaveFormat format;
        std::vector<uint8_t> samples;
        if (pa::ConvertToPlayable(file, &format, &samples) != pa::kWavOk) {
            Log("Sound| Failed loading WAV file : %d-bit samples are not supported (%s)",
                static_cast<int>(file.format.bitsPerSample), path.c_str());
            return nullptr;
        }
        // m_Size has 32 bits: a length of 4294967296 would be stored as 0, so larger data is
        // refused before the cast.
        if (samples.size() > UINT32_MAX) {
            Log("Sound| Failed to read WAV data: %#X (%s)", pa::kWavTruncated, path.c_str());
            return nullptr;
        }
        wav = new WAV_DATA;
        wav->m_Format = format;
        wav->m_Size = static_cast<uint32_t>(samples.size());
        wav->m_Data = new uint8_t[samples.empty() ? 1 : samples.size()];
        if (!samples.empty()) std::memcpy(wav->m_Data, samples.data(), samples.size());
        // Without a shared buffer (no samples at all) each play submits the bytes and logs.
        m_Engine->CreateSampleBuffer(&wav->m_Buffer, wav->m_Format, wav->m_Data, wav->m_Size);
        m_WavCache[name] = wav;
    }

    pa::SourceVoice* voice = nullptr;
    uint32_t hr = m_Engine->CreateSourceVoice(&voice, wav->m_Format, 2.0f);
    if (hr != pa::kAudioOk) {
        Log("Sound| Error %#X creating source voice", hr);
        return nullptr;
    }
    return new SOUND(wav, emitter, voice);
}

void SOUND_SYSTEM::Update(const CAMERA& camera, float dt) { Update(camera.m_View, camera.GetEye(), dt); }

void SOUND_SYSTEM::Update(const pm::Matrix& view, const pm::Vec3& eye, float dt) {
    if (!m_Engine || !m_MasteringVoice) return;

    m_PositioningTimer += dt;
    // The timer restarts from zero and the excess is dropped, so the interval depends on the frame
    // time. With dt at 0.0625 the timer reads 0.1875 after three frames, still below 0.2, and 0.25
    // after the fourth, which places the emitters.
    if (m_PositioningTimer > kPositioningPeriod) {
        pa::Listener3D listener;
        // The columns of a view matrix for row vectors are the camera's axes in world space: the
        // third points ahead, the second up.
        listener.front = pm::Vec3{view._13, view._23, view._33};
        listener.top = pm::Vec3{view._12, view._22, view._32};
        listener.position = eye;
        for (SOUND_EMITTER* emitter : m_Emitters) emitter->UpdatePosition(m_Positioner, listener);
        m_PositioningTimer = 0.0f;
    }

    for (size_t i = 0; i < m_ActiveSounds.size();) {
        SOUND* sound = m_ActiveSounds[i];
        // Zero means no stop is pending. The index moves on only for a sound that stays: Stop and
        // SetActive(false) take the entry out of the list, and whatever then stands at i is looked
        // at next.
        if (sound->m_StopTime != 0.0 && GetFrameworkTime() >= sound->m_StopTime) {
            sound->Stop();
        } else if (sound->m_Voice->BuffersQueued() != 0) {
            sound->UpdateVoice(dt);
            ++i;
        } else {
            sound->SetActive(false);
        }
    }
}

void SOUND_SYSTEM::StopAll() {
    // Each pass must shorten the list or the loop would not end. SetActive does that only if
    // m_Active is set, so the flag and membership in the list have to agree.
    while (!m_ActiveSounds.empty()) {
        SOUND* sound = m_ActiveSounds.front();
        sound->m_Voice->Stop();
        sound->m_Voice->FlushSourceBuffers();
        sound->SetActive(false);
    }
}

void SOUND_SYSTEM::AddEmitter(SOUND_EMITTER* emitter) { m_Emitters.push_back(emitter); }

void SOUND_SYSTEM::RemoveEmitter(SOUND_EMITTER* emitter) { VectorRemoveSwap(m_Emitters, emitter); }

SOUND::SOUND(WAV_DATA* wav, SOUND_EMITTER* emitter, pa::SourceVoice* voice)
    : m_Wav(wav), m_Emitter(emitter), m_Voice(voice) {
    m_Volume.m_Value = 1.0f;
    m_Volume.m_Start = 1.0f;
    m_Volume.m_Target = 1.0f;
    if (m_Emitter) m_Emitter->AddRef();
}

SOUND::~SOUND() {
    // Leaving the active list comes first, since Update and StopAll use the voice of the sounds
    // they find there.
    SetActive(false);
    if (m_Emitter) m_Emitter->Release();
    m_Emitter = nullptr;
    if (m_Voice) m_Voice->DestroyVoice();
    m_Voice = nullptr;
}

void SOUND::SetActive(bool active) {
    if (active == m_Active) return;
    SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance();
    m_Active = active;
    if (active) {
        if (system) system->m_ActiveSounds.push_back(this);
    } else {
        if (system) VectorRemoveSwap(system->m_ActiveSounds, this);
        m_StopTime = 0.0;
    }
}

void SOUND::Play(bool loop, bool restart) {
    if (m_Voice->BuffersQueued() != 0 && !restart) return;
    m_Voice->FlushSourceBuffers();
    uint32_t hr = m_Wav->m_Buffer ? m_Voice->SubmitSourceBuffer(m_Wav->m_Buffer, loop)
                                  : m_Voice->SubmitSourceBuffer(m_Wav->m_Data, m_Wav->m_Size, loop);
    if (hr != pa::kAudioOk) {
        Log("Sound| Error %#X submitting source sound buffer", hr);
    } else {
        // Volume and placement are set before the first sample is heard.
        UpdateVoice(0.0f);
        m_Voice->Start();
        SetActive(true);
    }
    // Restarting a sound in the middle of a fade-out finds it still active, so SetActive returns
    // early and this line is what cancels the pending stop.
    m_StopTime = 0.0;
}

void SOUND::Stop() {
    m_Voice->Stop();
    m_Voice->FlushSourceBuffers();
    SetActive(false);
}

bool SOUND::IsPlaying() const { return m_Voice->BuffersQueued() != 0; }

void SOUND::SetVolume(float volume) { m_Volume.Hold(volume); }

void SOUND::FadeIn(float duration, PARAMETER_FLOAT_CURVE curve) {
    if (!IsPlaying()) return;
    m_Volume.MoveTo(1.0f, duration, curve);
    m_StopTime = 0.0;
}

void SOUND::FadeOut(float duration, PARAMETER_FLOAT_CURVE curve) {
    if (!IsPlaying()) return;
    m_Volume.MoveTo(0.0f, duration, curve);
    // Update stops the sound at this time: a fade of 2 seconds begun at clock 10 ends at 12. The
    // volume itself advances with the dt handed to Update, not with this clock.
    m_StopTime = SOUND_SYSTEM::GetFrameworkTime() + duration;
}

void SOUND::SetFrequencyRatio(float ratio) { m_Voice->SetFrequencyRatio(ratio); }

// The fade goes on advancing while the window is minimised, though nothing is heard. Otherwise
// three factors multiply: multiplier 1, master 0.5 and a fade value of 0.5 give 0.25. Without a
// system the master counts as zero.
void SOUND::UpdateVoice(float dt) {
    m_Volume.Update(dt);
    SOUND_SYSTEM* system = SOUND_SYSTEM::GetInstance();
    float master = system ? system->m_MasterVolume : 0.0f;
    if (SOUND_SYSTEM::IsWindowMinimised())
        m_Voice->SetVolume(m_Multiplier * 0.0f);
    else
        m_Voice->SetVolume(m_Multiplier * (master * m_Volume.m_Value));
    if (m_Emitter) m_Voice->SetOutputPan(m_Emitter->GetPanSettings());
}

}  // namespace gravik
