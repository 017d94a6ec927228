/*
 * Plays PCM sound through OpenAL. The engine opens the device, the mastering voice adds the one
 * context, and source voices and sample buffers can be created after that; each of them holds the
 * shared DeviceState, which keeps the context alive for them. A voice takes its sound as one
 * copied block, a shared buffer, or a stream of queued buffers. Positioner results reach a voice
 * through SetOutputPan, and OpenAL applies the attenuation. OpenAL keeps an error until it is
 * read, so a call that reports a result first clears what earlier calls left.
 */
#include "platform/audio/audio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace pa {

// The device and its one mixing context; kept alive by the engine and by every voice.
struct DeviceState {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;

    ~DeviceState() {
        if (context) {
            // A context must stop being current before it is destroyed, and must be gone before
            // its device can close.
            if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
            alcDestroyContext(context);
        }
        if (device) alcCloseDevice(device);
    }
};

namespace {

constexpr uint32_t kSpeakerStereo = 0x3;

// Reading the error also resets it. kAudioOk is 0, which is why callers can test the result
// directly.
uint32_t TakeAlError() {
    switch (alGetError()) {
        case AL_NO_ERROR: return kAudioOk;
        case AL_OUT_OF_MEMORY: return kAudioOutOfMemory;
        default: return kAudioInvalidCall;
    }
}

std::string& DeviceError() {
    // Shared by the whole process, so the reason can still be read when Create failed and there is
    // no engine.
    static std::string text;
    return text;
}

// Keeps the device's error, or the one of opening a device when there is
// none, in OpenAL's words; false when OpenAL had none to give.
bool NoteDeviceError(ALCdevice* device) {
    const ALCenum error = alcGetError(device);
    const ALCchar* text = error != ALC_NO_ERROR ? alcGetString(device, error) : nullptr;
    DeviceError() = text ? text : "";
    return error != ALC_NO_ERROR;
}

int AlFormatOf(const WaveFormat& f) {
    // 0 means unsupported, and callers test for it. 24-bit samples, for example, have to go
    // through ConvertToPlayable first.
    if (f.formatTag != kWaveFormatPcm) return 0;
    if (f.channels == 1 && f.bitsPerSample == 8) return AL_FORMAT_MONO8;
    if (f.channels == 1 && f.bitsPerSample == 16) return AL_FORMAT_MONO16;
    if (f.channels == 2 && f.bitsPerSample == 8) return AL_FORMAT_STEREO8;
    if (f.channels == 2 && f.bitsPerSample == 16) return AL_FORMAT_STEREO16;
    return 0;
}

}  // namespace

float PanSettings::DistanceGain() const {
    float distance = std::sqrt(pm::Vec3LengthSq(position));
    // With a reference of 5, a distance of 4 gives 1 and a distance of 20 gives 0.25. The zero
    // test prevents a division by 0.
    if (distance <= referenceDistance || distance <= 0.0f) return 1.0f;
    return referenceDistance / distance;
}

void Positioner::Initialize(uint32_t channelMask, float speedOfSound) {
    m_ChannelMask = channelMask;
    m_SpeedOfSound = speedOfSound;
}

void Positioner::Calculate(const Listener3D& listener, const Emitter3D& emitter, PanSettings* out) const {
    // The listener's frame, made orthonormal (left-handed: right = top x front).
    pm::Vec3 front = pm::Vec3Normalize(listener.front);
    // Top is rebuilt below, so a listener top that is not square to front still gives
    // perpendicular axes. A listener at (10,0,0) with front (1,0,0) and top (0,1,0) gets right
    // (0,0,-1); an emitter at (13,0,0) then lands at (0,0,3), three units ahead.
    pm::Vec3 right = pm::Vec3Normalize(pm::Vec3Cross(listener.top, front));
    pm::Vec3 top = pm::Vec3Cross(front, right);
    pm::Vec3 rel{emitter.position.x - listener.position.x, emitter.position.y - listener.position.y,
                 emitter.position.z - listener.position.z};
    out->position = pm::Vec3{pm::Vec3Dot(rel, right), pm::Vec3Dot(rel, top), pm::Vec3Dot(rel, front)};
    // Keeps the reference above zero: a scaler of 0 or less gives a range so small that
    // DistanceGain is practically 0 at ordinary distances.
    out->referenceDistance = emitter.curveDistanceScaler > 0.0f ? emitter.curveDistanceScaler : FLT_MIN;
    out->sourceChannels = emitter.channelCount;
}

uint32_t AudioEngine::Create(AudioEngine** engine) {
    *engine = nullptr;
    DeviceError().clear();
    alcGetError(nullptr);
    ALCdevice* device = alcOpenDevice(nullptr);
    if (!device) {
        NoteDeviceError(nullptr);
        return kAudioNoDevice;
    }
    auto* e = new AudioEngine;
    e->m_Device = std::make_shared<DeviceState>();
    e->m_Device->device = device;
    *engine = e;
    return kAudioOk;
}

void AudioEngine::Release() { delete this; }

const std::string& AudioEngine::LastDeviceError() { return DeviceError(); }

uint32_t AudioEngine::CreateMasteringVoice(MasteringVoice** voice) {
    *voice = nullptr;
    // The context belongs to the shared state, not to the voice, so a second mastering voice is
    // refused even after the first was destroyed.
    if (m_Device->context) return kAudioInvalidCall;
    DeviceError().clear();
    alcGetError(m_Device->device);
    ALCcontext* context = alcCreateContext(m_Device->device, nullptr);
    if (!context) {
        NoteDeviceError(m_Device->device);
        return kAudioDeviceFailed;
    }
    if (!alcMakeContextCurrent(context)) {
        NoteDeviceError(nullptr);
        alcDestroyContext(context);
        return kAudioDeviceFailed;
    }
    // Stored once it is current; a failure above leaves this null, so the call can be repeated.
    m_Device->context = context;
    // With the rolloff factor of 1 set on each source, this is the same curve as DistanceGain.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    alDopplerFactor(0.0f);
    // The listener stays at the origin with OpenAL's default orientation; the
    // voices are placed relative to it.
    alListenerf(AL_GAIN, 1.0f);
    alGetError();
    auto* v = new MasteringVoice;
    v->m_Device = m_Device;
    *voice = v;
    return kAudioOk;
}

uint32_t AudioEngine::GetDeviceDetails(DeviceDetails* details) const {
    *details = DeviceDetails{};
    ALCint rate = 0;
    DeviceError().clear();
    alcGetError(m_Device->device);
    alcGetIntegerv(m_Device->device, ALC_FREQUENCY, 1, &rate);
    // A rate still at 0 counts as failure even without an OpenAL error; LastDeviceError is then
    // empty.
    if (NoteDeviceError(m_Device->device) || rate <= 0) return kAudioDeviceFailed;
    // OpenAL mixes the positions itself and tells a playback device's layout to
    // no one, so the voices are set up for a stereo pair.
    details->outputChannels = 2;
    details->channelMask = kSpeakerStereo;
    details->sampleRate = static_cast<uint32_t>(rate);
    return kAudioOk;
}

uint32_t AudioEngine::CreateSourceVoice(SourceVoice** voice, const WaveFormat& format, float maxFrequencyRatio) {
    *voice = nullptr;
    if (!m_Device->context) return kAudioInvalidCall;
    int alFormat = AlFormatOf(format);
    if (!alFormat || format.samplesPerSec == 0) return kAudioUnsupportedFormat;
    // The negated comparison also refuses NaN, for which >= is false.
    if (!(maxFrequencyRatio >= kMinFrequencyRatio) || maxFrequencyRatio > kMaxFrequencyRatio) return kAudioInvalidCall;
    alGetError();
    ALuint ids[2] = {0, 0};
    alGenSources(1, &ids[0]);
    if (uint32_t r = TakeAlError()) return r;
    alGenBuffers(1, &ids[1]);
    // The source already exists at this point and has to be given back by hand, as no voice owns
    // it yet.
    if (uint32_t r = TakeAlError()) {
        alDeleteSources(1, &ids[0]);
        return r;
    }
    ALuint source = ids[0];
    // Heard from the listener's own place until it is given a position.
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(source, AL_ROLLOFF_FACTOR, 1.0f);
    alSourcef(source, AL_MAX_DISTANCE, FLT_MAX);
    alSourcef(source, AL_MIN_GAIN, 0.0f);
    // The default maximum gain of 1 would hold back volumes above 1. If an implementation refuses
    // one of these settings, the error is dropped below and the voice is still created.
    alSourcef(source, AL_MAX_GAIN, FLT_MAX);
    alGetError();

    auto* v = new SourceVoice;
    v->m_Device = m_Device;
    v->m_Format = format;
    v->m_AlFormat = alFormat;
    v->m_Source = source;
    v->m_Buffer = ids[1];
    v->m_MaxFrequencyRatio = maxFrequencyRatio;
    *voice = v;
    return kAudioOk;
}

uint32_t AudioEngine::CreateSampleBuffer(SampleBuffer** buffer, const WaveFormat& format, const uint8_t* samples,
                                         size_t bytes) {
    *buffer = nullptr;
    if (!m_Device->context) return kAudioInvalidCall;
    const int alFormat = AlFormatOf(format);
    if (!alFormat || format.samplesPerSec == 0) return kAudioUnsupportedFormat;
    // blockAlign must not be 0. With 4-byte frames, 1003 bytes become 1000.
    bytes -= bytes % format.blockAlign;  // whole frames only
    if (!samples || bytes == 0 || bytes > static_cast<size_t>(INT32_MAX)) return kAudioInvalidCall;
    alGetError();
    ALuint id = 0;
    alGenBuffers(1, &id);
    if (uint32_t r = TakeAlError()) return r;
    alBufferData(id, alFormat, samples, static_cast<ALsizei>(bytes), static_cast<ALsizei>(format.samplesPerSec));
    if (uint32_t r = TakeAlError()) {
        alDeleteBuffers(1, &id);
        alGetError();
        return r;
    }
    auto* b = new SampleBuffer;
    b->m_Device = m_Device;
    b->m_Format = format;
    b->m_Buffer = id;
    *buffer = b;
    return kAudioOk;
}

// Voices playing this buffer must be flushed, given other samples or destroyed first: OpenAL will
// not delete a buffer still attached to a source, and their m_Shared would dangle. m_Device is
// released after this body, so the context still exists here.
SampleBuffer::~SampleBuffer() {
    alDeleteBuffers(1, &m_Buffer);
    alGetError();
}

void SampleBuffer::Release() { delete this; }

void MasteringVoice::SetVolume(float volume) {
    // The listener's gain scales every source in the context, which makes it the master volume.
    // Negative values and NaN become 0.
    alListenerf(AL_GAIN, volume > 0.0f ? volume : 0.0f);
    alGetError();
}

float MasteringVoice::GetVolume() const {
    float gain = 0.0f;
    alGetListenerf(AL_GAIN, &gain);
    alGetError();
    return gain;
}

void MasteringVoice::DestroyVoice() { delete this; }

// The order matters: OpenAL will not delete a buffer in use, so the source is stopped, detached
// and deleted before the buffers. m_Shared is left alone because it belongs to its SampleBuffer.
SourceVoice::~SourceVoice() {
    alSourceStop(m_Source);
    alSourcei(m_Source, AL_BUFFER, 0);
    alDeleteSources(1, &m_Source);
    alDeleteBuffers(1, &m_Buffer);
    for (std::vector<uint32_t>* list : {&m_StreamBuffers, &m_SpareBuffers})
        if (!list->empty()) alDeleteBuffers(ALsizei(list->size()), list->data());
    alGetError();
}

void SourceVoice::DestroyVoice() { delete this; }

uint32_t SourceVoice::SubmitSourceBuffer(const uint8_t* samples, size_t bytes, bool loop) {
    // Whole frames only.
    bytes -= bytes % m_Format.blockAlign;
    if (!samples || bytes == 0 || bytes > static_cast<size_t>(INT32_MAX)) return kAudioInvalidCall;
    // OpenAL refuses new data for a buffer attached to a source, so the old sound is detached
    // first. A failure after this line leaves the voice empty, while bad arguments above leave the
    // old sound playing.
    FlushSourceBuffers();
    alGetError();
    alBufferData(m_Buffer, m_AlFormat, samples, static_cast<ALsizei>(bytes),
                 static_cast<ALsizei>(m_Format.samplesPerSec));
    if (uint32_t r = TakeAlError()) return r;
    alSourcei(m_Source, AL_BUFFER, static_cast<ALint>(m_Buffer));
    alSourcei(m_Source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    if (uint32_t r = TakeAlError()) return r;
    m_Submitted = true;
    if (m_Started) alSourcePlay(m_Source);
    alGetError();
    return kAudioOk;
}

uint32_t SourceVoice::SubmitSourceBuffer(const SampleBuffer* buffer, bool loop) {
    if (!buffer || buffer->m_Format.channels != m_Format.channels ||
        buffer->m_Format.bitsPerSample != m_Format.bitsPerSample ||
        buffer->m_Format.samplesPerSec != m_Format.samplesPerSec)
        return kAudioInvalidCall;
    FlushSourceBuffers();
    alGetError();
    alSourcei(m_Source, AL_BUFFER, static_cast<ALint>(buffer->m_Buffer));
    alSourcei(m_Source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    if (uint32_t r = TakeAlError()) return r;
    // Set after the flush, which clears it. The pointer is borrowed, so the caller keeps the
    // buffer alive.
    m_Shared = buffer;
    m_Submitted = true;
    if (m_Started) alSourcePlay(m_Source);
    alGetError();
    return kAudioOk;
}

void SourceVoice::Start() {
    m_Started = true;
    // With nothing queued, m_Started is still remembered and the next submission plays at once. A
    // sound that has played out also counts as 0, so Start does not repeat it.
    if (BuffersQueued() == 0) return;
    ALint state = AL_STOPPED;
    alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
    // Playing a source that is already playing would restart it from the beginning.
    if (state != AL_PLAYING) alSourcePlay(m_Source);
    alGetError();
}

void SourceVoice::Stop() {
    m_Started = false;
    ALint state = AL_STOPPED;
    alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
    // A paused source is not AL_STOPPED, so BuffersQueued still reports 1 and Start continues from
    // the same place.
    if (state == AL_PLAYING) alSourcePause(m_Source);
    alGetError();
}

void SourceVoice::FlushSourceBuffers() {
    alSourceStop(m_Source);
    // Moves the source from stopped to its initial state. Otherwise BuffersQueued would take the
    // next submitted sound for one already played out, and Start would not play it.
    alSourceRewind(m_Source);
    alSourcei(m_Source, AL_BUFFER, 0);
    alGetError();
    m_Submitted = false;
    // The detached stream buffers are kept for reuse. m_Started is not touched, so a started voice
    // plays its next submission without another Start.
    m_SpareBuffers.insert(m_SpareBuffers.end(), m_StreamBuffers.begin(), m_StreamBuffers.end());
    m_StreamBuffers.clear();
    m_StreamFrames.clear();
    m_StreamFramesDone = 0;
    m_StreamClock = 0;
    m_Shared = nullptr;
}

// Takes back the streamed buffers the source has played out.
static void TakeBackPlayed(ALuint source, std::vector<uint32_t>& queued, std::vector<uint32_t>& frames,
                           std::vector<uint32_t>& spare, uint64_t& framesDone) {
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // A finished sound from SubmitSourceBuffer is reported as processed too, but is not in this
    // list; the limit then gives 0 and nothing is unqueued.
    processed = std::min<ALint>(processed, ALint(queued.size()));
    if (processed <= 0) return;
    alSourceUnqueueBuffers(source, processed, queued.data());
    // On an error OpenAL has unqueued nothing, so the lists stay as they are and still match the
    // source.
    if (alGetError() != AL_NO_ERROR) return;
    // Queued frames of 1024, 1024 and 512 with two processed add 2048 and leave the 512.
    for (ALint i = 0; i < processed; ++i) framesDone += frames[size_t(i)];
    spare.insert(spare.end(), queued.begin(), queued.begin() + processed);
    queued.erase(queued.begin(), queued.begin() + processed);
    frames.erase(frames.begin(), frames.begin() + processed);
}

uint32_t SourceVoice::QueueStreamBuffer(const uint8_t* samples, size_t bytes) {
    bytes -= bytes % m_Format.blockAlign;
    if (!samples || bytes == 0 || bytes > static_cast<size_t>(INT32_MAX)) return kAudioInvalidCall;
    alGetError();
    // A stopped source starts again at the head of its queue, so played buffers are removed first
    // to keep them from being heard twice.
    TakeBackPlayed(m_Source, m_StreamBuffers, m_StreamFrames, m_SpareBuffers, m_StreamFramesDone);
    ALuint buffer = 0;
    if (!m_SpareBuffers.empty()) {
        buffer = m_SpareBuffers.back();
        m_SpareBuffers.pop_back();
    } else {
        alGenBuffers(1, &buffer);
        if (uint32_t r = TakeAlError()) return r;
    }
    alBufferData(buffer, m_AlFormat, samples, static_cast<ALsizei>(bytes), static_cast<ALsizei>(m_Format.samplesPerSec));
    if (uint32_t r = TakeAlError()) {
        // Back on the spare list, the buffer can be reused and is deleted with the voice.
        m_SpareBuffers.push_back(buffer);
        return r;
    }
    alSourceQueueBuffers(m_Source, 1, &buffer);
    if (uint32_t r = TakeAlError()) {
        m_SpareBuffers.push_back(buffer);
        return r;
    }
    m_StreamBuffers.push_back(buffer);
    m_StreamFrames.push_back(uint32_t(bytes / m_Format.blockAlign));
    m_Submitted = true;
    if (m_Started) {
        ALint state = AL_STOPPED;
        alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(m_Source);
    }
    alGetError();
    return kAudioOk;
}

uint32_t SourceVoice::StreamBuffersPending() {
    TakeBackPlayed(m_Source, m_StreamBuffers, m_StreamFrames, m_SpareBuffers, m_StreamFramesDone);
    alGetError();
    return uint32_t(m_StreamBuffers.size());
}

uint64_t SourceVoice::StreamSamplesPlayed() {
    TakeBackPlayed(m_Source, m_StreamBuffers, m_StreamFrames, m_SpareBuffers, m_StreamFramesDone);
    ALint offset = 0;
    // The offset counts from the oldest buffer still queued, so 2048 frames taken back and an
    // offset of 300 make 2348. With no stream queued, the offset would belong to some other sound.
    if (!m_StreamBuffers.empty()) alGetSourcei(m_Source, AL_SAMPLE_OFFSET, &offset);
    alGetError();
    // The buffers taken back and the offset are two reads: when the last
    // buffer ends between them the source stops and its offset drops to 0,
    // which would put the clock back by a buffer until the next call.
    m_StreamClock = std::max(m_StreamClock, m_StreamFramesDone + uint64_t(std::max<ALint>(offset, 0)));
    return m_StreamClock;
}

uint32_t SourceVoice::BuffersQueued() const {
    // A source that was given nothing is in its initial state, not AL_STOPPED, and would otherwise
    // count as 1.
    if (!m_Submitted) return 0;
    ALint state = AL_STOPPED;
    alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
    alGetError();
    // A stopped source has played its buffer out.
    return state == AL_STOPPED ? 0 : 1;
}

void SourceVoice::SetVolume(float volume) {
    m_Volume = volume > 0.0f ? volume : 0.0f;
    alSourcef(m_Source, AL_GAIN, m_Volume);
    alGetError();
}

void SourceVoice::SetFrequencyRatio(float ratio) {
    // With a maximum of 2, a ratio of 3 becomes 2. Zero, negative values and NaN become the
    // minimum.
    m_FrequencyRatio = ratio > kMinFrequencyRatio ? std::min(ratio, m_MaxFrequencyRatio) : kMinFrequencyRatio;
    alSourcef(m_Source, AL_PITCH, m_FrequencyRatio);
    alGetError();
}

void SourceVoice::SetOutputPan(const PanSettings& pan) {
    // Left-handed game frame to OpenAL's right-handed one, whose listener looks down -z.
    alSource3f(m_Source, AL_POSITION, pan.position.x, pan.position.y, -pan.position.z);
    // OpenAL works out the gain from this and the position, so DistanceGain must not be multiplied
    // in as well. It places mono buffers only; stereo ones play without 3-D positioning.
    alSourcef(m_Source, AL_REFERENCE_DISTANCE, pan.referenceDistance);
    alGetError();
}

}  // namespace pa
