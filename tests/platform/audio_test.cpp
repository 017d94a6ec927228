/*
 * Checks the path of a sound from file bytes to speaker output: reading RIFF/WAVE data, converting
 * deep samples to 16 bits, placing an emitter around a listener, and playing voices on a device
 * whose output is recorded. The reader and positioner tests are pure calculation, while the device
 * tests run in real time and poll until buffers have drained. A recording can be read only after
 * its device is closed, because closing finishes the wave file, so playback sits in an inner scope
 * with the read after it. The wave output is shared by the whole process, so a test that changes
 * its state has to put it back.
 */
#include "platform/audio/audio.h"
#include "platform/audio/wav.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wav_builder.h"
#include "tests/support/wave_output.h"

namespace {

using qmtest::Square16;

// declared lets a row claim a size that differs from the body, such as 4000 for 200 bytes, to
// imitate a file that was cut off.
std::string Chunk(const std::string& id, const std::string& body, uint32_t declared = UINT32_MAX) {
    return qmtest::WavChunk(id, body, declared);
}
// extra counts the bytes after the basic 16 of the format chunk: 0 gives the short 16-byte form,
// the default 2 an 18-byte one.
std::string FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 2) {
    return qmtest::WavFormatBody(tag, channels, rate, bits, extra);
}
std::string Riff(const std::string& chunks) { return qmtest::WavRiff(chunks); }

TEST(WavReader, Table) {
    // Both strings hold 100 samples, so data8 is 100 bytes and data16 is 200. The expected
    // sampleBytes are bytes whatever the channel count: stereo 8-bit still gives 100, which is 50
    // frames.
    const std::string data8(100, '\x80');
    const std::string data16 = Square16(100, 1000);
    // channels and bits are checked on failing rows too: once the format chunk has been read its
    // values stay in the result, while sampleBytes stays 0 unless the whole file was accepted.
    struct Case {
        const char* name;
        std::string file;
        uint32_t result;
        uint16_t channels, bits;
        size_t sampleBytes;
    };
    // In the odd-chunk row LIST has a 3-byte body, and RIFF pads chunks to even length, so a
    // reader that forgets the pad byte would miss the format chunk behind it. That row also puts
    // the data first, so the reader cannot rely on chunk order.
    std::vector<Case> cases = {
        {"mono 8", Riff(Chunk("fmt ", FormatBody(1, 1, 22050, 8)) + Chunk("data", data8)), pa::kWavOk, 1, 8, 100},
        {"mono 16", Riff(Chunk("fmt ", FormatBody(1, 1, 44100, 16)) + Chunk("data", data16)), pa::kWavOk, 1, 16, 200},
        {"stereo 8", Riff(Chunk("fmt ", FormatBody(1, 2, 22050, 8)) + Chunk("data", data8)), pa::kWavOk, 2, 8, 100},
        {"stereo 16", Riff(Chunk("fmt ", FormatBody(1, 2, 44100, 16)) + Chunk("data", data16)), pa::kWavOk, 2, 16, 200},
        {"16-byte format chunk, odd chunk before it, data first",
         Riff(Chunk("data", data16) + Chunk("LIST", "abc") + Chunk("fmt ", FormatBody(1, 1, 8000, 16, 0))), pa::kWavOk,
         1, 16, 200},
        {"truncated data chunk",
         Riff(Chunk("fmt ", FormatBody(1, 1, 44100, 16)) + Chunk("data", data16, 4000)), pa::kWavTruncated, 1, 16, 0},
        {"truncated format chunk", Riff(Chunk("fmt ", FormatBody(1, 1, 44100, 16), 400)), pa::kWavTruncated, 0, 0, 0},
        {"extensible header", Riff(Chunk("fmt ", FormatBody(0xFFFE, 1, 44100, 16, 24)) + Chunk("data", data16)),
         pa::kWavNotPcm, 1, 16, 0},
        {"compressed (ADPCM)", Riff(Chunk("fmt ", FormatBody(2, 1, 22050, 4, 34)) + Chunk("data", data8)),
         pa::kWavNotPcm, 1, 4, 0},
        {"no data chunk", Riff(Chunk("fmt ", FormatBody(1, 1, 44100, 16))), pa::kWavMissingChunk, 1, 16, 0},
        {"no format chunk", Riff(Chunk("data", data16)), pa::kWavMissingChunk, 0, 0, 0},
        {"not a wave file", std::string("RIFX....WAVEfmt "), pa::kWavNotRiffWave, 0, 0, 0},
        {"empty", std::string(), pa::kWavNotRiffWave, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the file's size, so reading past its end shows up under sanitizers.
        std::vector<uint8_t> bytes(c.file.begin(), c.file.end());
        pa::WavFile wav;
        EXPECT_EQ(pa::ReadWav(bytes.data(), bytes.size(), &wav), c.result);
        EXPECT_EQ(wav.format.channels, c.channels);
        EXPECT_EQ(wav.format.bitsPerSample, c.bits);
        EXPECT_EQ(wav.sampleBytes, c.sampleBytes);
        if (c.result == pa::kWavOk) {
            EXPECT_EQ(wav.format.formatTag, pa::kWaveFormatPcm);
            EXPECT_EQ(wav.format.extraSize, 0);
            // samples points into the caller's bytes and is no copy, so the buffer must outlive
            // the WavFile. The two bounds keep the whole sample range inside it.
            EXPECT_GE(wav.samples, bytes.data());
            EXPECT_LE(wav.samples + wav.sampleBytes, bytes.data() + bytes.size());
        }
    }
}

// 24- and 32-bit samples come out as the 16-bit samples nearest to them.
TEST(WavReader, DeepSamplesAreRoundedTo16Bits) {
    // Samples are little-endian. In 24 bits 0x123456 rounds down to 0x1234 and 0x123480, exactly
    // half way, rounds up to 0x1235. 0x7FFFFF would round to 32768 and is held at 32767. The last
    // two are -1, which rounds to 0, and -129, which is just past half a step and gives -1.
    struct Case {
        const char* name;
        uint16_t bits;
        // The strings are built with explicit lengths because they contain zero bytes, which would
        // otherwise end them early.
        std::string samples;
        std::vector<int16_t> expect;
    } cases[] = {
        {"24-bit", 24,
         std::string("\x56\x34\x12" "\x80\x34\x12" "\xFF\xFF\x7F" "\x00\x00\x80" "\xFF\xFF\xFF" "\x7F\xFF\xFF", 18),
         {0x1234, 0x1235, 32767, -32768, 0, -1}},
        {"32-bit", 32, std::string("\x00\x80\x34\x12" "\xFF\xFF\xFF\x7F" "\x00\x00\x00\x80" "\x00\x7F\xFF\xFF", 16),
         {0x1235, 32767, -32768, -1}},
        {"16-bit unchanged", 16, std::string("\x34\x12\x00\x80", 4), {0x1234, -32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One frame short of a whole sample at the end is dropped.
        const std::string file = Riff(Chunk("fmt ", FormatBody(1, 1, 48000, c.bits)) + Chunk("data", c.samples + "\x01"));
        pa::WavFile wav;
        ASSERT_EQ(pa::ReadWav(file.data(), file.size(), &wav), pa::kWavOk);
        pa::WaveFormat format;
        std::vector<uint8_t> out;
        ASSERT_EQ(pa::ConvertToPlayable(wav, &format, &out), pa::kWavOk);
        EXPECT_EQ(format.bitsPerSample, 16);
        EXPECT_EQ(format.blockAlign, 2);
        // One channel of 2-byte samples at 48000 per second makes 96000; the figures must describe
        // the converted data, not the 24- or 32-bit source.
        EXPECT_EQ(format.avgBytesPerSec, 96000u);
        if (c.bits != 16) {
            // The stray byte added to each file must not yield a sample: 19 bytes of 24-bit data
            // give six samples, 12 bytes out.
            ASSERT_EQ(out.size(), c.expect.size() * 2);
            EXPECT_EQ(0, std::memcmp(out.data(), c.expect.data(), out.size()));
        }
    }
}

TEST(Positioner, ListenerFrameAndDistanceCurve) {
    pa::Positioner positioner;
    positioner.Initialize(3, 343.5f);
    pa::Emitter3D emitter;
    // The scaler is the range within which the gain stays at 1; beyond it the gain is the scaler
    // divided by the distance.
    emitter.curveDistanceScaler = 4.0f;
    pa::PanSettings pan;

    pa::Listener3D listener;  // at the origin looking down +z
    emitter.position = {-5.0f, 0.0f, 0.0f};
    positioner.Calculate(listener, emitter, &pan);
    EXPECT_NEAR(pan.position.x, -5.0f, 1e-5f);  // on the left
    EXPECT_NEAR(pan.position.z, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(pan.referenceDistance, 4.0f);
    // Distance 5 with a range of 4 gives 4 / 5 = 0.8.
    EXPECT_NEAR(pan.DistanceGain(), 0.8f, 1e-5f);

    // Looking down +x (left-handed), a point at +z lies on the left and one ahead is in front.
    listener.front = {1.0f, 0.0f, 0.0f};
    // Moving the listener as well as turning it shows that the offset is taken first and then
    // rotated: the emitter is 3 away along +z, which comes out as x = -3.
    listener.position = {10.0f, 0.0f, 0.0f};
    emitter.position = {10.0f, 0.0f, 3.0f};
    positioner.Calculate(listener, emitter, &pan);
    EXPECT_NEAR(pan.position.x, -3.0f, 1e-5f);
    EXPECT_NEAR(pan.DistanceGain(), 1.0f, 1e-6f);  // within the range
    emitter.position = {18.0f, 2.0f, 0.0f};
    positioner.Calculate(listener, emitter, &pan);
    // The offset is (8, 2, 0). The 8 along the listener's front becomes z, and height passes
    // through as y.
    EXPECT_NEAR(pan.position.z, 8.0f, 1e-5f);
    EXPECT_NEAR(pan.position.y, 2.0f, 1e-5f);

    // 64 ranges straight above: the default curve gives 1/64.
    listener = pa::Listener3D{};
    listener.position = {0.0f, 64.0f * 4.0f, 0.0f};
    emitter.position = {0.0f, 0.0f, 0.0f};
    positioner.Calculate(listener, emitter, &pan);
    // The offset is purely vertical, 256 units against a range of 4, so height has to count in the
    // distance like the other axes.
    EXPECT_NEAR(pan.DistanceGain(), 1.0f / 64.0f, 1e-6f);
}

// One opened device with its mastering voice; closing it finishes the wave file.
class Device {
public:
    // Failure is not reported here; it leaves m_Master null, so tests check that pointer before
    // they make voices.
    Device() {
        qmtest::WaveOutput::Get();
        if (pa::AudioEngine::Create(&m_Engine) == pa::kAudioOk) m_Engine->CreateMasteringVoice(&m_Master);
    }
    ~Device() { Close(); }
    // The mastering voice goes before the engine that made it. Clearing both pointers makes a
    // second call harmless, as when the destructor follows an explicit Close. Source voices have
    // to be destroyed by their users before this.
    void Close() {
        if (m_Master) m_Master->DestroyVoice();
        if (m_Engine) m_Engine->Release();
        m_Master = nullptr;
        m_Engine = nullptr;
    }
    // Makes a 16-bit voice at 44100 Hz. A frame is 2 bytes per channel, so stereo has 4-byte
    // frames and 176400 bytes per second. The 2.0 is the highest frequency ratio the voice will
    // accept. On failure the test is marked failed and null comes back.
    pa::SourceVoice* Voice(uint16_t channels = 1) {
        pa::WaveFormat f{1, channels, 44100, 44100u * 2 * channels, static_cast<uint16_t>(2 * channels), 16, 0};
        pa::SourceVoice* v = nullptr;
        EXPECT_EQ(m_Engine->CreateSourceVoice(&v, f, 2.0f), pa::kAudioOk);
        return v;
    }
    pa::AudioEngine* m_Engine = nullptr;
    pa::MasteringVoice* m_Master = nullptr;
};

// Polls every 5 ms for at most 400 rounds, about two seconds, so a stuck voice fails the test
// instead of hanging it. Not for looping buffers, which stay queued until flushed.
bool WaitUntilDone(pa::SourceVoice* v) {
    for (int i = 0; i < 400 && v->BuffersQueued() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return v->BuffersQueued() == 0;
}

// Plays one sound on a fresh device and returns what the device wrote.
qmtest::WaveRecording Record(const std::string& samples, float volume, float ratio, const pa::PanSettings* pan) {
    // Stays empty when no device could be opened, as the function then returns early.
    qmtest::WaveRecording rec;
    {
        // The device lives only in this block; leaving it closes the wave file that is read below.
        Device d;
        EXPECT_TRUE(d.m_Master);
        if (!d.m_Master) return rec;
        pa::SourceVoice* v = d.Voice();
        v->SetVolume(volume);
        v->SetFrequencyRatio(ratio);
        // Without a pan the voice is left unplaced, which is not the same as placed straight
        // ahead.
        if (pan) v->SetOutputPan(*pan);
        EXPECT_EQ(v->SubmitSourceBuffer(reinterpret_cast<const uint8_t*>(samples.data()), samples.size(), false),
                  pa::kAudioOk);
        v->Start();
        // Destroying the voice before the buffer has drained would cut the recording short.
        EXPECT_TRUE(WaitUntilDone(v));
        v->DestroyVoice();
    }
    EXPECT_TRUE(qmtest::WaveOutput::Get().Read(&rec));
    return rec;
}

TEST(AudioDevice, MissingDeviceCreatesNoEngine) {
    qmtest::WaveOutput::Get().SetDeviceAvailable(false);
    // Starts as a non-null dummy, so the null check below proves that a failed Create clears the
    // pointer.
    pa::AudioEngine* engine = reinterpret_cast<pa::AudioEngine*>(1);
    EXPECT_EQ(pa::AudioEngine::Create(&engine), pa::kAudioNoDevice);
    EXPECT_EQ(engine, nullptr);
    // Availability is shared state and would make later device tests fail if left off. Opening a
    // device afterwards shows that an earlier failure does not stick.
    qmtest::WaveOutput::Get().SetDeviceAvailable(true);
    Device d;
    EXPECT_TRUE(d.m_Master);
}

TEST(AudioDevice, VoiceStates) {
    Device d;
    ASSERT_TRUE(d.m_Master);
    pa::DeviceDetails details;
    EXPECT_EQ(d.m_Engine->GetDeviceDetails(&details), pa::kAudioOk);
    EXPECT_EQ(details.outputChannels, 2u);
    EXPECT_EQ(details.sampleRate, 44100u);

    pa::SourceVoice* bad = nullptr;
    pa::WaveFormat adpcm{2, 1, 22050, 11025, 256, 4, 32};
    // Compressed formats are refused when the voice is created, so such data has to be kept out or
    // decoded earlier.
    EXPECT_EQ(d.m_Engine->CreateSourceVoice(&bad, adpcm, 2.0f), pa::kAudioUnsupportedFormat);
    EXPECT_EQ(bad, nullptr);

    pa::SourceVoice* v = d.Voice();
    // 441 samples at 44100 per second last 10 ms; the waiting times below are chosen against that.
    const std::string s = Square16(441, 1000);  // 10 ms
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(v->BuffersQueued(), 0u);
    EXPECT_EQ(v->SubmitSourceBuffer(bytes, 1, false), pa::kAudioInvalidCall);  // less than one frame

    // Submitted but not started: queued. Started: plays out and empties.
    ASSERT_EQ(v->SubmitSourceBuffer(bytes, s.size(), false), pa::kAudioOk);
    EXPECT_EQ(v->BuffersQueued(), 1u);
    v->Start();
    EXPECT_TRUE(WaitUntilDone(v));

    // A looping buffer stays queued, also while stopped; a flush drops it.
    ASSERT_EQ(v->SubmitSourceBuffer(bytes, s.size(), true), pa::kAudioOk);  // the voice is still started
    // Four times the buffer's length, so a buffer that played once would be gone by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(v->BuffersQueued(), 1u);
    v->Stop();
    EXPECT_EQ(v->BuffersQueued(), 1u);
    v->Start();
    EXPECT_EQ(v->BuffersQueued(), 1u);
    // The voice is still running here, yet the count must read 0 as soon as the flush returns.
    v->FlushSourceBuffers();
    EXPECT_EQ(v->BuffersQueued(), 0u);

    // Volume above 1 is kept; the frequency ratio is held to [1/1024, the voice's maximum].
    v->SetVolume(3.0f);
    EXPECT_FLOAT_EQ(v->GetVolume(), 3.0f);
    v->SetVolume(-1.0f);
    // Negative volumes are held at 0.
    EXPECT_FLOAT_EQ(v->GetVolume(), 0.0f);
    v->SetFrequencyRatio(5.0f);
    EXPECT_FLOAT_EQ(v->GetFrequencyRatio(), 2.0f);
    v->SetFrequencyRatio(0.0f);
    // A ratio of 0 becomes the smallest allowed one, so a voice cannot be frozen through its
    // ratio; Stop does that.
    EXPECT_FLOAT_EQ(v->GetFrequencyRatio(), pa::kMinFrequencyRatio);
    v->SetFrequencyRatio(0.5f);
    EXPECT_FLOAT_EQ(v->GetFrequencyRatio(), 0.5f);
    d.m_Master->SetVolume(0.25f);
    EXPECT_FLOAT_EQ(d.m_Master->GetVolume(), 0.25f);
    v->DestroyVoice();
}

TEST(AudioDevice, RecordedLengthVolumeAndRatio) {
    const std::string s = Square16(4410, 3000);  // 0.1 s
    qmtest::WaveRecording plain = Record(s, 1.0f, 1.0f, nullptr);
    // The threshold of 100 lies far below the wave's 3000, so the span runs from the first to the
    // last frame of the sound and leaves out the silence around it.
    auto span = plain.AudibleSpan(100);
    EXPECT_NEAR(static_cast<double>(span.second - span.first), 4410.0, 50.0);
    // An unplaced voice sits in the middle.
    EXPECT_NEAR(plain.Rms(0), plain.Rms(1), plain.Rms(0) * 0.02);

    qmtest::WaveRecording loud = Record(s, 2.0f, 1.0f, nullptr);
    // Compared as a ratio to the plain recording, which cancels whatever fixed gain the output
    // path applies.
    EXPECT_NEAR(loud.Rms(0) / plain.Rms(0), 2.0, 0.1);

    qmtest::WaveRecording fast = Record(s, 1.0f, 2.0f, nullptr);
    span = fast.AudibleSpan(100);
    // At ratio 2 the samples are used up twice as fast: 4410 / 2 = 2205 frames.
    EXPECT_NEAR(static_cast<double>(span.second - span.first), 2205.0, 50.0);
}

TEST(AudioDevice, RecordedDistanceAndSide) {
    const std::string s = Square16(4410, 3000);
    pa::Positioner positioner;
    positioner.Initialize(3, 343.5f);
    pa::Listener3D listener;
    pa::Emitter3D emitter;
    emitter.curveDistanceScaler = 2.0f;
    pa::PanSettings pan;

    emitter.position = {0.0f, 0.0f, 2.0f};  // in front, within the range
    positioner.Calculate(listener, emitter, &pan);
    qmtest::WaveRecording near = Record(s, 1.0f, 1.0f, &pan);
    emitter.position = {0.0f, 0.0f, 16.0f};  // eight ranges away
    positioner.Calculate(listener, emitter, &pan);
    qmtest::WaveRecording far = Record(s, 1.0f, 1.0f, &pan);
    // The near sound sits at the edge of the range with gain 1, the far one at 16 / 2 = 8 ranges
    // with gain 1/8. Both are straight ahead, so the side does not affect the comparison.
    EXPECT_NEAR(far.Rms(0) / near.Rms(0), 1.0 / 8.0, 0.02);

    emitter.position = {-3.0f, 0.0f, 0.0f};  // on the listener's left
    positioner.Calculate(listener, emitter, &pan);
    qmtest::WaveRecording left = Record(s, 1.0f, 1.0f, &pan);
    // Channel 0 is the left one. The other side need not be silent, only much quieter.
    EXPECT_GT(left.Rms(0), 4.0 * left.Rms(1));
}

}  // namespace

namespace {

// Streamed buffers play one after another, their played frames count as the
// stream's clock, and a voice that ran dry plays again when fed.
TEST(AudioStream, QueuedBuffersPlayInTurnAndCountTheirFrames) {
    qmtest::WaveRecording rec;
    {
        Device d;
        ASSERT_TRUE(d.m_Master);
        pa::SourceVoice* v = d.Voice();
        // The same piece is queued several times and must stay alive until the voice is destroyed.
        const std::string piece = Square16(4410, 8000);  // 0.1 s
        auto feed = [&] {
            return v->QueueStreamBuffer(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        };
        for (int i = 0; i < 3; ++i) ASSERT_EQ(feed(), pa::kAudioOk);
        EXPECT_EQ(v->StreamBuffersPending(), 3u);
        EXPECT_EQ(v->StreamSamplesPlayed(), 0u) << "nothing plays before the start";
        v->Start();
        // Samples the clock while the voice plays. One backward reading turns monotonic false for
        // good, and the bounded loop ends after about two seconds even if the buffers never drain.
        uint64_t last = 0;
        bool monotonic = true;
        for (int i = 0; i < 400 && v->StreamBuffersPending() != 0; ++i) {
            const uint64_t played = v->StreamSamplesPlayed();
            monotonic = monotonic && played >= last;
            last = played;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(monotonic) << "the clock went back";
        EXPECT_EQ(v->StreamBuffersPending(), 0u);
        // The clock counts source frames: 3 * 4410 = 13230 once nothing is pending.
        EXPECT_EQ(v->StreamSamplesPlayed(), 3u * 4410u);
        // Dry, then fed again: it goes on by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Start is not called again; a voice that ran dry is still started, so new data is enough.
        ASSERT_EQ(feed(), pa::kAudioOk);
        for (int i = 0; i < 400 && v->StreamBuffersPending() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The count goes on from 13230 to 17640. It neither restarts after the gap nor counts the
        // silence in it.
        EXPECT_EQ(v->StreamSamplesPlayed(), 4u * 4410u);
        EXPECT_EQ(v->QueueStreamBuffer(nullptr, 10), pa::kAudioInvalidCall);
        v->DestroyVoice();
    }
    ASSERT_TRUE(qmtest::WaveOutput::Get().Read(&rec));
    // Four tenths of a second heard (three together, one after a gap).
    size_t loud = 0;
    // Looks at the first channel of each frame. A square wave has no quiet stretches, so with the
    // threshold well below its 8000 each played frame counts and silence does not: 17640 / 44100 =
    // 0.4 s.
    for (size_t i = 0; i < rec.Frames(); ++i) loud += std::abs(rec.samples[i * rec.channels]) > 1000 ? 1 : 0;
    EXPECT_NEAR(double(loud) / rec.sampleRate, 0.4, 0.02);
}

}  // namespace
