// Voices over the output device: an engine that owns the device, one mastering
// voice for the whole mix, and one source voice per playing sample. 3-D
// placement is worked out by a positioner from a listener and an emitter (in
// the game's left-handed world) into pan settings that a source voice applies.
// Without an output device the engine cannot be created; the caller stays silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/wav.h"
#include "platform/math/math.h"

namespace pa {

// Result codes, shaped like the 32-bit codes the callers log with "%x".
constexpr uint32_t kAudioOk = 0;
constexpr uint32_t kAudioNoDevice = 0x88960001;        // no output device could be opened
constexpr uint32_t kAudioDeviceFailed = 0x88960002;    // the device refused a mixing context
constexpr uint32_t kAudioInvalidCall = 0x88960003;     // a call in the wrong state or with bad values
constexpr uint32_t kAudioUnsupportedFormat = 0x88890008;
constexpr uint32_t kAudioOutOfMemory = 0x8007000E;

constexpr float kMinFrequencyRatio = 1.0f / 1024.0f;
constexpr float kMaxFrequencyRatio = 1024.0f;

struct DeviceDetails {
    uint32_t outputChannels = 0;
    uint32_t channelMask = 0;
    uint32_t sampleRate = 0;
};

// Where a source voice is heard from, relative to the listener: position in the
// listener's frame (x right, y up, z front, left-handed) and the distance up to
// which it is heard without attenuation.
struct PanSettings {
    pm::Vec3 position{0.0f, 0.0f, 0.0f};
    float referenceDistance = 1.0f;
    uint32_t sourceChannels = 1;
    uint32_t destinationChannels = 2;

    // The gain the distance curve gives: 1 within the reference distance, then reference / distance.
    float DistanceGain() const;
};

struct Listener3D {
    pm::Vec3 front{0.0f, 0.0f, 1.0f};
    pm::Vec3 top{0.0f, 1.0f, 0.0f};
    pm::Vec3 position{0.0f, 0.0f, 0.0f};
};

struct Emitter3D {
    pm::Vec3 front{0.0f, 0.0f, 1.0f};
    pm::Vec3 top{0.0f, 1.0f, 0.0f};
    pm::Vec3 position{0.0f, 0.0f, 0.0f};
    uint32_t channelCount = 1;
    float curveDistanceScaler = 1.0f;  // the range heard without attenuation
};

// Turns listener and emitter into pan settings (the default inverse-distance curve, no Doppler).
class Positioner {
public:
    void Initialize(uint32_t channelMask, float speedOfSound);
    void Calculate(const Listener3D& listener, const Emitter3D& emitter, PanSettings* out) const;

    uint32_t GetChannelMask() const { return m_ChannelMask; }
    float GetSpeedOfSound() const { return m_SpeedOfSound; }

private:
    uint32_t m_ChannelMask = 0;
    float m_SpeedOfSound = 0.0f;
};

struct DeviceState;
class MasteringVoice;
class SourceVoice;

class SampleBuffer;

class AudioEngine {
public:
    // Opens the default output device. Fails with kAudioNoDevice when there is none.
    static uint32_t Create(AudioEngine** engine);
    // Drops the engine; the device closes once its voices are gone too.
    void Release();

    uint32_t CreateMasteringVoice(MasteringVoice** voice);
    uint32_t GetDeviceDetails(DeviceDetails* details) const;
    // OpenAL's own word on the last failure of Create, CreateMasteringVoice
    // or GetDeviceDetails ("Invalid Device"); empty when it gave none.
    static const std::string& LastDeviceError();
    // Needs the mastering voice. The format must be 8- or 16-bit PCM, mono or stereo.
    uint32_t CreateSourceVoice(SourceVoice** voice, const WaveFormat& format, float maxFrequencyRatio);
    // Needs the mastering voice. Whole frames of the samples are copied once
    // into a buffer that any number of voices of that format then play.
    uint32_t CreateSampleBuffer(SampleBuffer** buffer, const WaveFormat& format, const uint8_t* samples,
                                size_t bytes);

private:
    AudioEngine() = default;
    ~AudioEngine() = default;
    std::shared_ptr<DeviceState> m_Device;
};

class MasteringVoice {
public:
    void SetVolume(float volume);
    float GetVolume() const;
    void DestroyVoice();

private:
    friend class AudioEngine;
    MasteringVoice() = default;
    ~MasteringVoice() = default;
    std::shared_ptr<DeviceState> m_Device;
};

// Samples held by the mixer, shared by the voices that play them.
class SampleBuffer {
public:
    // Frees the buffer once no voice plays it any more.
    void Release();
    const WaveFormat& GetFormat() const { return m_Format; }

private:
    friend class AudioEngine;
    friend class SourceVoice;
    SampleBuffer() = default;
    ~SampleBuffer();
    std::shared_ptr<DeviceState> m_Device;
    WaveFormat m_Format;
    uint32_t m_Buffer = 0;
};

class SourceVoice {
public:
    // Queues the whole sample data as the one buffer (replacing any queued one),
    // played once or, with loop, endlessly. The bytes are copied.
    uint32_t SubmitSourceBuffer(const uint8_t* samples, size_t bytes, bool loop);
    // The same with samples already held by the mixer: nothing is copied. The
    // buffer's format must be the voice's.
    uint32_t SubmitSourceBuffer(const SampleBuffer* buffer, bool loop);
    // The shared buffer last submitted, null after a flush or a copied submission.
    const SampleBuffer* GetSubmittedBuffer() const { return m_Shared; }
    void Start();
    // Pauses; the queued buffer stays and Start resumes it.
    void Stop();
    // Drops the queued buffer, also the one being heard.
    void FlushSourceBuffers();
    // 1 while the submitted buffer has not played out (also while stopped), else 0.
    uint32_t BuffersQueued() const;

    // Streaming, for sound decoded as it plays (not mixed with SubmitSourceBuffer
    // on one voice): appends a copy of the bytes behind the buffers queued; a
    // started voice that ran dry starts again with it.
    uint32_t QueueStreamBuffer(const uint8_t* samples, size_t bytes);
    // Streamed buffers not yet played out.
    uint32_t StreamBuffersPending();
    // Sample frames of the stream played out so far: the stream's clock.
    uint64_t StreamSamplesPlayed();

    // Any volume from 0 up; above 1 amplifies.
    void SetVolume(float volume);
    float GetVolume() const { return m_Volume; }
    // Clamped to [kMinFrequencyRatio, the voice's maximum].
    void SetFrequencyRatio(float ratio);
    float GetFrequencyRatio() const { return m_FrequencyRatio; }
    void SetOutputPan(const PanSettings& pan);

    const WaveFormat& GetFormat() const { return m_Format; }
    void DestroyVoice();

private:
    friend class AudioEngine;
    SourceVoice() = default;
    ~SourceVoice();

    std::shared_ptr<DeviceState> m_Device;
    WaveFormat m_Format;
    int m_AlFormat = 0;
    uint32_t m_Source = 0;
    uint32_t m_Buffer = 0;
    std::vector<uint32_t> m_StreamBuffers;  // queued on the source, oldest first
    std::vector<uint32_t> m_SpareBuffers;   // played out, for reuse
    std::vector<uint32_t> m_StreamFrames;   // sample frames of each queued buffer
    uint64_t m_StreamFramesDone = 0;        // of the buffers played out and taken back
    uint64_t m_StreamClock = 0;             // what StreamSamplesPlayed last said
    const SampleBuffer* m_Shared = nullptr;
    bool m_Submitted = false;
    bool m_Started = false;
    float m_Volume = 1.0f;
    float m_FrequencyRatio = 1.0f;
    float m_MaxFrequencyRatio = 2.0f;
};

}  // namespace pa
