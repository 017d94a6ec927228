/*
 * Drives the sound system with a fake clock, a fake minimised flag and a wave output that can be
 * switched off or read back. Tests write scrambled WAV and XML files, start the system, load
 * sounds or sound sets through it and step it with Update, where fades advance, emitters are
 * placed and finished sounds leave the active list. Sounds, sets and model frames hold references
 * on emitters, and the system lists the live ones, so counts and lists show who keeps what alive.
 * Sounds and sets are destroyed before the system that made them.
 */
#include "engine/sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "engine/scramble.h"
#include "engine/sound_emitter.h"
#include "engine/soundset.h"
#include "render/camera.h"
#include "render/model.h"
#include "render/scene.h"
#include "tests/engine/xml_vfs.h"
#include "tests/support/frame_models.h"
#include "tests/support/wav_builder.h"
#include "tests/support/wave_output.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::SOUND;
using gravik::SOUND_EMITTER;
using gravik::SOUND_SYSTEM;
using gravik::SOUNDSET;

// Globals, because the system takes plain functions, which cannot carry state of their own. SetUp
// puts both back so that one test's time does not leak into the next.
double g_Time = 100.0;
bool g_Minimised = false;
double FakeTime() { return g_Time; }
bool FakeMinimised() { return g_Minimised; }

class SoundTest : public qmtest::VfsTest {
protected:
    void SetUp() override {
        qmtest::WaveOutput::Get().SetDeviceAvailable(true);
        qmtest::VfsTest::SetUp();
        g_Time = 100.0;
        g_Minimised = false;
        SOUND_SYSTEM::SetFrameworkState(FakeTime, FakeMinimised);
    }
    void TearDown() override {
        // The system goes first, while its folders and the fake clock are still in place; only
        // then are the functions taken away.
        m_System.reset();
        qmtest::VfsTest::TearDown();
        SOUND_SYSTEM::SetFrameworkState(nullptr, nullptr);
        qmtest::WaveOutput::Get().SetDeviceAvailable(true);
    }
    // Data files are stored scrambled, as the build writes them.
    void WriteData(const std::string& path, const std::string& bytes) { WriteScrambled(path, bytes); }
    // Writes mono 16-bit samples at 44100 Hz, two bytes a frame: 1000 frames make 2000 bytes and
    // last about 23 ms. Tests give files different lengths to tell them apart by size.
    void WriteSound(const std::string& name, size_t frames = 1000, int amplitude = 3000) {
        WriteData("sounds/" + name + ".wav", qmtest::PcmWav(1, 16, 44100, frames, amplitude));
    }
    // The returned pointer is borrowed; the fixture owns the system until TearDown or an earlier
    // reset.
    SOUND_SYSTEM* StartSystem() {
        m_System = std::make_unique<SOUND_SYSTEM>();
        return m_System.get();
    }
    // Needs a started system. The caller owns the sound, and a refused or missing file gives null.
    std::unique_ptr<SOUND> Load(const std::string& name, SOUND_EMITTER* emitter = nullptr) {
        return std::unique_ptr<SOUND>(m_System->LoadSound(name, emitter));
    }

    std::unique_ptr<SOUND_SYSTEM> m_System;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SoundTest, WithoutDeviceEverythingIsSilentAfterOneLine) {
    WriteSound("beep");
    WriteData("classes/soundsets/set.xml", "<GravikSoundSet><Sound Name=\"beep\" File=\"beep\"/></GravikSoundSet>");
    // Has to come before the system is created, which is when the missing device is noticed and
    // logged.
    qmtest::WaveOutput::Get().SetDeviceAvailable(false);

    qmtest::LogCapture startUp;
    SOUND_SYSTEM* system = StartSystem();
    std::string log = startUp.Text();
    // OpenAL's own word on it follows the game's.
    EXPECT_TRUE(Contains(log, "Sound| Could not create XAudio2 engine (88960001). OpenAL: ")) << log;
    EXPECT_FALSE(system->IsReady());

    qmtest::LogCapture silent;
    EXPECT_EQ(Load("beep"), nullptr);
    auto* emitter = new SOUND_EMITTER(5.0f);
    std::unique_ptr<SOUNDSET> set(system->CreateSoundset("set", emitter));
    // The set is still created, only without sounds, so code that holds one keeps working in
    // silence.
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->GetSounds().empty());
    EXPECT_EQ(set->FindSound("beep", false), nullptr);
    EXPECT_EQ(set->GetRandomSound("list", false), nullptr);
    EXPECT_FALSE(set->IsPlaying(nullptr, false));
    // Half a second is past the emitters' update period, so placing them is tried without a device
    // too.
    system->Update(pm::MatrixIdentity(), pm::Vec3{0, 0, 0}, 0.5f);
    system->StopAll();
    // The set lets go of the emitter before the creator does, which leaves the emitter list empty.
    set.reset();
    emitter->Release();
    EXPECT_TRUE(system->GetEmitters().empty());
    log = silent.Text();
    EXPECT_FALSE(Contains(log, "Sound|")) << log;
}

TEST_F(SoundTest, WavFileTable) {
    using qmtest::WavChunk;
    using qmtest::WavFormatBody;
    using qmtest::WavRiff;
    const std::string data16 = qmtest::Square16(100, 1000);
    struct Case {
        const char* name;
        std::string file;  // empty: no file at all
        const char* message;  // expected log line part, or null for a sound that loads
    };
    // The entries that load hold 300 frames apiece, so one size formula below serves them: 900
    // bytes at 24 bits and 1200 at 32 bits are both 300 frames.
    const std::vector<Case> cases = {
        {"mono8", qmtest::PcmWav(1, 8, 22050, 300), nullptr},
        {"mono16", qmtest::PcmWav(1, 16, 44100, 300), nullptr},
        {"folder/mono16", qmtest::PcmWav(1, 16, 44100, 300), nullptr},
        {"stereo8", qmtest::PcmWav(2, 8, 22050, 300),
         "Sound| Failed loading WAV file : input channels - 2. Maximum supported - 1 (sounds/stereo8.wav)"},
        {"stereo16", qmtest::PcmWav(2, 16, 44100, 300),
         "Sound| Failed loading WAV file : input channels - 2. Maximum supported - 1 (sounds/stereo16.wav)"},
        {"truncated", WavRiff(WavChunk("fmt ", WavFormatBody(1, 1, 44100, 16)) + WavChunk("data", data16, 100000)),
         "Sound| Failed reading WAV file: 0X80070026 (sounds/truncated.wav)"},
        {"extensible", WavRiff(WavChunk("fmt ", WavFormatBody(0xFFFE, 1, 44100, 16, 24)) + WavChunk("data", data16)),
         "Sound| Failed loading WAV file : format 0XFFFE is not PCM (sounds/extensible.wav)"},
        {"adpcm", WavRiff(WavChunk("fmt ", WavFormatBody(2, 1, 22050, 4, 34)) + WavChunk("data", data16)),
         "Sound| Failed loading WAV file : format 0X2 is not PCM (sounds/adpcm.wav)"},
        {"missing", "", "sounds/missing.wav"},
        // Deeper integer samples are reduced to 16 bits on load.
        {"mono24", WavRiff(WavChunk("fmt ", WavFormatBody(1, 1, 48000, 24)) + WavChunk("data", std::string(900, '\x10'))),
         nullptr},
        {"mono32", WavRiff(WavChunk("fmt ", WavFormatBody(1, 1, 48000, 32)) + WavChunk("data", std::string(1200, '\x10'))),
         nullptr},
        {"mono40", WavRiff(WavChunk("fmt ", WavFormatBody(1, 1, 48000, 40)) + WavChunk("data", std::string(1500, '\x10'))),
         "Sound| Failed loading WAV file : 40-bit samples are not supported (sounds/mono40.wav)"},
    };
    for (const Case& c : cases)
        if (!c.file.empty()) WriteData(std::string("sounds/") + c.name + ".wav", c.file);
    // Stored without scrambling: the unscrambled bytes are no WAV file.
    m_Dir.Write("sounds/plain.wav", qmtest::PcmWav(1, 16, 44100, 300));

    SOUND_SYSTEM* system = StartSystem();
    ASSERT_TRUE(system->IsReady());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case keeps one file's message from satisfying the check for another.
        qmtest::LogCapture captured;
        std::unique_ptr<SOUND> sound = Load(c.name);
        std::string log = captured.Text();
        if (!c.message) {
            ASSERT_TRUE(sound);
            EXPECT_EQ(sound->GetWav()->m_Format.channels, 1);
            EXPECT_LE(sound->GetWav()->m_Format.bitsPerSample, 16);
            // The size is that after conversion. The 24-bit file shrinks from 900 to 600 bytes,
            // the 32-bit one from 1200 to 600, and the 8-bit one stays at 300.
            EXPECT_EQ(sound->GetWav()->m_Size, 300u * sound->GetWav()->m_Format.bitsPerSample / 8);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(sound, nullptr);
            EXPECT_TRUE(Contains(log, c.message)) << log;
        }
    }
    qmtest::LogCapture plain;
    EXPECT_EQ(Load("plain"), nullptr);
    EXPECT_TRUE(Contains(plain.Text(), "Sound| Failed reading WAV file: 0X8007000B"));

    // A refused file is tried again; a loaded one is read once and shared.
    qmtest::LogCapture refused;
    // The message appears a second time, so the refusal was not remembered in place of the file.
    EXPECT_EQ(Load("stereo16"), nullptr);
    EXPECT_TRUE(Contains(refused.Text(), "input channels - 2"));
    std::unique_ptr<SOUND> first = Load("mono16");
    // With the file gone, the second load can only succeed from the samples kept in memory. The
    // two sounds share those but have a voice each.
    std::filesystem::remove(m_Dir.Path() / "sounds/mono16.wav");
    std::unique_ptr<SOUND> second = Load("mono16");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetWav(), second->GetWav());
    EXPECT_NE(first->GetVoice(), second->GetVoice());
    // The samples went to the mixer once, at load; every play of every sound uses them.
    ASSERT_NE(first->GetWav()->m_Buffer, nullptr);
    // The first sound comes twice, so a restart is covered as well as a first play.
    for (SOUND* sound : {first.get(), second.get(), first.get()}) {
        sound->Play(false, true);
        EXPECT_EQ(sound->GetVoice()->GetSubmittedBuffer(), first->GetWav()->m_Buffer);
    }
    first->Stop();
    second->Stop();
}

TEST_F(SoundTest, FadesVolumesAndRatios) {
    // One second of samples. Two clocks matter below: g_Time decides when a fade-out stops the
    // sound, while the step given to Update moves the volume along its curve.
    WriteSound("hum", 44100);
    SOUND_SYSTEM* system = StartSystem();
    ASSERT_TRUE(system->IsReady());
    std::unique_ptr<SOUND> s = Load("hum");
    ASSERT_TRUE(s);
    const pm::Matrix view = pm::MatrixIdentity();
    const pm::Vec3 eye{0, 0, 0};
    auto voiceVolume = [&] { return s->GetVoice()->GetVolume(); };

    s->FadeIn(1.0f, gravik::PARAMETER_FLOAT_CURVE_LINEAR);  // not playing: nothing
    // This duration stands for no fade under way; the volume keeps its starting value of 1.
    EXPECT_EQ(s->GetVolume().m_Duration, pm::kFloatMax);
    EXPECT_EQ(s->GetVolume().m_Value, 1.0f);

    // The first flag loops the sound, the second restarts it if it is already playing.
    s->Play(true, false);
    EXPECT_TRUE(s->IsActive());
    EXPECT_TRUE(s->IsPlaying());
    EXPECT_FLOAT_EQ(voiceVolume(), 0.5f);  // the master volume

    // The voice gets the new multiplier at the next Update: 1 times 4 times the master 0.5 gives
    // 2, with no cap at 1.
    s->SetVolumeMultiplier(4.0f);
    system->Update(view, eye, 0.01f);
    EXPECT_FLOAT_EQ(voiceVolume(), 2.0f);
    s->SetVolumeMultiplier(1.0f);
    s->SetFrequencyRatio(3.0f);
    // The ratio reaches the voice at once, without an Update, and 3 is limited to 2.
    EXPECT_FLOAT_EQ(s->GetVoice()->GetFrequencyRatio(), 2.0f);
    s->SetFrequencyRatio(0.5f);
    EXPECT_FLOAT_EQ(s->GetVoice()->GetFrequencyRatio(), 0.5f);

    // Fade out over 2 s along exp_out: 0.75 after 1 s, stopped by the update at 2 s.
    s->FadeOut(2.0f, gravik::PARAMETER_FLOAT_CURVE_EXP_OUT);
    // The stop time is absolute: the clock's 100 plus the fade's 2 seconds.
    EXPECT_DOUBLE_EQ(s->GetStopTime(), 102.0);
    s->Play(true, false);  // playing, no restart: nothing changes
    EXPECT_DOUBLE_EQ(s->GetStopTime(), 102.0);
    g_Time = 101.0;
    system->Update(view, eye, 1.0f);
    EXPECT_FLOAT_EQ(s->GetVolume().m_Value, 0.75f);
    // The faded value 0.75 times the master volume 0.5.
    EXPECT_FLOAT_EQ(voiceVolume(), 0.375f);
    g_Time = 102.0;
    system->Update(view, eye, 1.0f);
    EXPECT_FALSE(s->IsActive());
    EXPECT_FALSE(s->IsPlaying());
    // Zero means that no stop is planned; stopping clears the old time, which would otherwise end
    // the next play.
    EXPECT_EQ(s->GetStopTime(), 0.0);
    EXPECT_TRUE(system->GetActiveSounds().empty());

    // Restart a fading sound: the stop time goes, the sound plays on.
    s->Play(true, false);
    s->FadeOut(5.0f, gravik::PARAMETER_FLOAT_CURVE_LINEAR);
    s->Play(true, true);
    EXPECT_EQ(s->GetStopTime(), 0.0);
    EXPECT_TRUE(s->IsActive());

    // kick_in from 0: one and a half times the way at 60 %, the target exactly at the end.
    s->SetVolume(0.0f);
    s->FadeIn(1.25f, gravik::PARAMETER_FLOAT_CURVE_KICK_IN);
    // 0.75 of 1.25 seconds is 60 % of the fade. The curve overshoots its target here, so the voice
    // gets 1.5 times 0.5.
    system->Update(view, eye, 0.75f);
    EXPECT_NEAR(s->GetVolume().m_Value, 1.5f, 1e-5f);
    EXPECT_NEAR(voiceVolume(), 0.75f, 1e-5f);

    // Minimised: silent at the next update while the fade goes on; restored: back.
    g_Minimised = true;
    system->Update(view, eye, 0.25f);
    EXPECT_EQ(voiceVolume(), 0.0f);
    // One second of the fade has now passed, and the value has moved on from 1.5 although the
    // voice is silent.
    EXPECT_LT(s->GetVolume().m_Value, 1.5f);
    g_Minimised = false;
    system->Update(view, eye, 0.25f);
    // The steps add up to 1.25 seconds. The value is compared exactly, because a finished fade
    // must set the target itself and not a rounded result of the curve.
    EXPECT_EQ(s->GetVolume().m_Value, 1.0f);
    EXPECT_EQ(s->GetVolume().m_Curve, gravik::PARAMETER_FLOAT_CURVE_NONE);
    EXPECT_FLOAT_EQ(voiceVolume(), 0.5f);

    // Stop and restart; StopAll empties the list.
    s->Stop();
    EXPECT_FALSE(s->IsActive());
    EXPECT_FALSE(s->IsPlaying());
    s->Play(false, false);
    EXPECT_TRUE(s->IsActive());
    system->StopAll();
    EXPECT_TRUE(system->GetActiveSounds().empty());
    EXPECT_FALSE(s->IsPlaying());
}

TEST_F(SoundTest, OneShotRunsOutAndLeavesTheList) {
    // 441 frames last 10 ms.
    WriteSound("tick", 441);
    SOUND_SYSTEM* system = StartSystem();
    ASSERT_TRUE(system->IsReady());
    std::unique_ptr<SOUND> s = Load("tick");
    s->Play(false, false);
    EXPECT_EQ(system->GetActiveSounds().size(), 1u);
    // The mixer plays in real time and does not follow the fake clock, so the test sleeps, for at
    // most 400 steps of 5 ms.
    for (int i = 0; i < 400 && s->IsPlaying(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The voice has run out by itself; this Update notices it and drops the sound from the active
    // list.
    system->Update(pm::MatrixIdentity(), pm::Vec3{0, 0, 0}, 0.01f);
    EXPECT_FALSE(s->IsActive());
    EXPECT_TRUE(system->GetActiveSounds().empty());
}

TEST_F(SoundTest, EmittersArePlacedEveryFifthOfASecond) {
    WriteSound("hum", 44100);
    SOUND_SYSTEM* system = StartSystem();
    ASSERT_TRUE(system->IsReady());
    // The emitter is not handed to the system: constructing it puts it on the system's list, so
    // the system must already exist.
    auto* emitter = new SOUND_EMITTER(4.0f);
    EXPECT_FLOAT_EQ(emitter->GetRange(), 4.0f);
    // A new emitter sounds as from 64 ranges away.
    EXPECT_NEAR(emitter->GetPanSettings().DistanceGain(), 1.0f / 64.0f, 1e-6f);

    pm::Matrix transform = pm::MatrixIdentity();
    transform._41 = 10.0f;
    transform._43 = 5.0f;
    emitter->SetTransform(transform);
    std::unique_ptr<SOUND> s = Load("hum", emitter);
    // One reference is the creator's, the other the sound's.
    EXPECT_EQ(emitter->GetRefCount(), 2);
    s->Play(true, false);

    // The camera at (10, 0, 0) looking down +x: the emitter at +z is on its left.
    gravik::CAMERA camera;
    camera.LookAt(pm::Vec3{10, 0, 0}, pm::Vec3{11, 0, 0}, pm::Vec3{0, 1, 0});
    system->Update(camera, 0.1f);
    system->Update(camera, 0.1f);  // 0.2 s is not yet past the period
    EXPECT_NEAR(emitter->GetPanSettings().DistanceGain(), 1.0f / 64.0f, 1e-6f);
    // The sum is now 0.25 s, past the period, so the emitter is placed. It lies 5 units from the
    // camera, and range over distance gives the gain: 4 / 5 = 0.8.
    system->Update(camera, 0.05f);
    EXPECT_NEAR(emitter->GetPanSettings().position.x, -5.0f, 1e-5f);
    EXPECT_NEAR(emitter->GetPanSettings().DistanceGain(), 0.8f, 1e-5f);

    // The next period starts from zero.
    transform._43 = 40.0f;
    emitter->SetTransform(transform);
    // Only 0.15 s of the new period has passed, so the old place still holds; the next 0.1 s
    // brings it to 0.25 s and the move to -40 is seen.
    system->Update(camera, 0.15f);
    EXPECT_NEAR(emitter->GetPanSettings().position.x, -5.0f, 1e-5f);
    system->Update(camera, 0.1f);
    EXPECT_NEAR(emitter->GetPanSettings().position.x, -40.0f, 1e-4f);

    emitter->Release();
    EXPECT_EQ(system->GetEmitters().size(), 1u);  // the sound keeps it alive
    // The sound held the last reference, so the emitter is deleted and leaves the list.
    s.reset();
    EXPECT_TRUE(system->GetEmitters().empty());
}

TEST_F(SoundTest, RecordedEmitterOnTheLeft) {
    // 4410 frames last a tenth of a second, the length looked for in the recording.
    WriteSound("blip", 4410, 6000);
    qmtest::WaveRecording rec;
    {
        SOUND_SYSTEM* system = StartSystem();
        ASSERT_TRUE(system->IsReady());
        auto* emitter = new SOUND_EMITTER(3.0f);
        pm::Matrix transform = pm::MatrixIdentity();
        transform._41 = -2.0f;
        emitter->SetTransform(transform);
        std::unique_ptr<SOUND> s = Load("blip", emitter);
        emitter->Release();
        // Passes the period before the sound starts, so that it is heard from the left at once and
        // not from the far default place.
        system->Update(pm::MatrixIdentity(), pm::Vec3{0, 0, 0}, 0.25f);
        s->Play(false, false);
        for (int i = 0; i < 400 && s->IsPlaying(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            system->Update(pm::MatrixIdentity(), pm::Vec3{0, 0, 0}, 0.005f);
        }
        s.reset();
        // The recording is read after the system has been destroyed, with the sound already gone
        // before it.
        m_System.reset();
    }
    ASSERT_TRUE(qmtest::WaveOutput::Get().Read(&rec));
    auto span = rec.AudibleSpan(100);
    // Samples louder than 100 must span the file's 4410 frames, give or take 50, so nothing was
    // cut off or repeated.
    EXPECT_NEAR(static_cast<double>(span.second - span.first), 4410.0, 50.0);
    // Channel 0 is the left one; the emitter at x = -2 must be more than four times as strong
    // there.
    EXPECT_GT(rec.Rms(0), 4.0 * rec.Rms(1));
}

TEST_F(SoundTest, SoundSetClassFiles) {
    WriteSound("engine", 100);
    WriteSound("horn", 150);
    WriteSound("crash_1", 100);
    WriteSound("crash_10", 110);
    WriteSound("crash_2", 120);
    // Neither this file nor the next becomes a member of the list: after the prefix "crash_" a
    // number is needed, and here nothing follows, there "big".
    WriteSound("crash_", 130);
    WriteSound("crash_big", 140);
    WriteData("sounds/stereo.wav", qmtest::PcmWav(2, 16, 44100, 100));
    WriteData("classes/soundsets/truck.xml",
              "<GravikSoundSet>"
              "<Sound Name=\"engine\" File=\"engine\"/>"
              "<Sound Name=\"engine\" File=\"horn\"/>"
              "<Sound Name=\"broken\" File=\"stereo\"/>"
              "<Sound Name=\"nofile\"/>"
              "<SoundsList Name=\"crash\" Files=\"crash_\"/>"
              "<SoundsList Name=\"none\" Files=\"nothing_\"/>"
              "</GravikSoundSet>");
    WriteData("classes/soundsets/empty.xml", "<GravikSoundSet><SoundsList Name=\"x\" Files=\"nothing_\"/></GravikSoundSet>");
    WriteData("classes/soundsets/noroot.xml", "<SoundSet><Sound Name=\"a\" File=\"engine\"/></SoundSet>");

    SOUND_SYSTEM* system = StartSystem();
    ASSERT_TRUE(system->IsReady());
    auto* emitter = new SOUND_EMITTER(6.0f);

    qmtest::LogCapture loading;
    std::unique_ptr<SOUNDSET> set(system->CreateSoundset("truck", emitter));
    std::string log = loading.Text();
    ASSERT_TRUE(set);
    EXPECT_TRUE(Contains(log, "Sound| Cant add sound engine to soundset classes/soundsets/truck.xml : duplicated name"));
    EXPECT_TRUE(Contains(log, "| Cant read string File")) << log;
    EXPECT_TRUE(Contains(log, "Sound| Cant add soundlist node crash_big to soundset classes/soundsets/truck.xml : bad filename"));
    // A list whose prefix matches no file is left out without a word; it is logged only when
    // someone looks it up.
    EXPECT_FALSE(Contains(log, "nothing_"));
    EXPECT_TRUE(Contains(log, "input channels - 2"));

    // The later entry of a name wins; the refused file is missing.
    ASSERT_EQ(set->GetSounds().size(), 1u);
    // 300 bytes are the 150 frames of "horn", so the second entry named "engine" replaced the
    // first.
    EXPECT_EQ(set->FindSound("engine", false)->GetWav()->m_Size, 300u);
    EXPECT_EQ(set->FindSound("engine", false)->GetEmitter(), emitter);
    ASSERT_EQ(set->GetLists().size(), 1u);
    const std::vector<SOUND*>* crash = set->FindSoundList("crash", false);
    ASSERT_TRUE(crash);
    ASSERT_EQ(crash->size(), 3u);  // crash_1, crash_10, crash_2 in listing order
    // The sizes name the files: 200 bytes for crash_1, 220 for crash_10, 240 for crash_2. The
    // order is that of text, not of numbers.
    EXPECT_EQ((*crash)[0]->GetWav()->m_Size, 200u);
    EXPECT_EQ((*crash)[1]->GetWav()->m_Size, 220u);
    EXPECT_EQ((*crash)[2]->GetWav()->m_Size, 240u);
    // The total is 6; the "engine" entry that was replaced holds no reference any more.
    EXPECT_EQ(emitter->GetRefCount(), 1 + 1 + 1 + 3);  // creator, set, sounds

    qmtest::LogCapture lookups;
    // The flag asks for quiet: false logs a failed lookup, true leaves it to the caller.
    EXPECT_EQ(set->FindSound("broken", false), nullptr);
    EXPECT_EQ(set->FindSoundList("none", false), nullptr);
    EXPECT_EQ(set->FindSound("quiet", true), nullptr);
    log = lookups.Text();
    EXPECT_TRUE(Contains(log, "Sound| Sound broken not found in soundset truck"));
    EXPECT_TRUE(Contains(log, "Sound| SoundList none not found in soundset truck"));
    EXPECT_FALSE(Contains(log, "quiet"));

    // Only list members count as playing; Stop leaves single sounds alone.
    SOUND* engine = set->FindSound("engine", false);
    engine->Play(true, false);
    EXPECT_FALSE(set->IsPlaying(nullptr, false));
    SOUND* member = set->GetRandomSound("crash", false);
    ASSERT_TRUE(member);
    // Looped, because the longest member lasts under 3 ms and could end before the checks below.
    member->Play(true, false);
    EXPECT_TRUE(set->IsPlaying(nullptr, false));
    EXPECT_TRUE(set->IsPlaying("crash", false));
    // A null name addresses the lists without naming one, and the single sound plays on.
    set->Stop(nullptr);
    EXPECT_FALSE(set->IsPlaying("crash", false));
    EXPECT_TRUE(engine->IsPlaying());

    // The description is read once per name.
    std::filesystem::remove(m_Dir.Path() / "classes/soundsets/truck.xml");
    // Built from the remembered description, as the file is gone. The new set has sounds of its
    // own, here without an emitter.
    std::unique_ptr<SOUNDSET> again(system->CreateSoundset("truck", nullptr));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetLists().at("crash").size(), 3u);

    // A looping sound leaves the active list with its set.
    member->Play(true, false);
    EXPECT_EQ(system->GetActiveSounds().size(), 2u);
    // Deleting the set while both sounds loop takes them off the active list and returns five
    // references: the set's and four sounds'.
    set.reset();
    EXPECT_TRUE(system->GetActiveSounds().empty());
    EXPECT_EQ(emitter->GetRefCount(), 1);
    emitter->Release();

    qmtest::LogCapture failures;
    // A description that yields no sound and no list gives no set at all, where one bad entry
    // among good ones only loses that entry.
    EXPECT_EQ(system->CreateSoundset("empty", nullptr), nullptr);
    EXPECT_EQ(system->CreateSoundset("noroot", nullptr), nullptr);
    // Called without a system object; a null name is logged and gives null.
    EXPECT_EQ(SOUND_SYSTEM::LoadSoundsetDesc(nullptr), nullptr);
    log = failures.Text();
    EXPECT_TRUE(Contains(log, "Sound| Cant load empty soundset classes/soundsets/empty.xml"));
    EXPECT_TRUE(Contains(log, "Sound| Cant create soundset empty"));
    EXPECT_TRUE(Contains(log, "Soundset| Cant open XML classes/soundsets/noroot.xml : Cant locate root XML node GravikSoundSet"));
    EXPECT_TRUE(Contains(log, "Soundset| Cant open XML : no file specified"));
}

TEST_F(SoundTest, RandomSoundOfOneMemberAndFolderLists) {
    WriteSound("solo_1", 100);
    // This file and the next share a base name but differ in length, 200 and 240 bytes, which
    // shows below which of them was loaded.
    WriteSound("water/drop_1", 100);
    WriteSound("drop_1", 120);
    WriteData("classes/soundsets/one.xml",
              "<GravikSoundSet><SoundsList Name=\"one\" Files=\"solo_\"/>"
              "<SoundsList Name=\"drops\" Files=\"water/drop_\"/></GravikSoundSet>");
    SOUND_SYSTEM* system = StartSystem();
    std::unique_ptr<SOUNDSET> set(system->CreateSoundset("one", nullptr));
    ASSERT_TRUE(set);
    SOUND* only = set->FindSoundList("one", false)->front();
    // With one member there is one possible choice, so repeated draws must stay within the list.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(set->GetRandomSound("one", false), only);
    // A list found in a folder loads its members from "sounds/" itself.
    ASSERT_EQ(set->FindSoundList("drops", false)->size(), 1u);
    EXPECT_EQ(set->FindSoundList("drops", false)->front()->GetWav()->m_Size, 240u);
}

// A model with a root and an arm 2 up from it; the arm carries geometry.
gravik::MODEL* NewArmModel() { return new gravik::MODEL(nullptr, qmtest::TwoFrames("Side")); }

// Reads the translation from the matrix's fourth row, where this math library keeps it.
pm::Vec3 TransformOrigin(const SOUND_EMITTER& emitter) {
    pm::Matrix m;
    emitter.GetTransform(&m);
    return pm::Vec3{m._41, m._42, m._43};
}

TEST_F(SoundTest, EmitterOnAModelFrameFollowsTheFrame) {
    WriteSound("hum", 44100);
    SOUND_SYSTEM* system = StartSystem();
    ASSERT_TRUE(system->IsReady());
    gravik::SCENE scene;
    gravik::MODEL* model = NewArmModel();
    model->AddToScene(&scene);
    gravik::MODEL_FRAME* arm = model->FindFrame("Arm");

    auto* emitter = new SOUND_EMITTER(4.0f);
    emitter->AttachToFrame(pm::MatrixTranslation(1, 0, 0), arm);
    EXPECT_EQ(emitter->m_Frame, arm);
    // One reference is the model's own, the other was taken by the attachment.
    EXPECT_EQ(arm->m_RefCount, 2);
    EXPECT_EQ(model->m_Attachments, std::vector<gravik::MODEL_ATTACHMENT*>{emitter});
    EXPECT_EQ(emitter->GetRefCount(), 2);  // creator and frame
    // Placed as soon as it is attached: the offset (1, 0, 0) on an arm at height 2.
    EXPECT_EQ(TransformOrigin(*emitter), pm::Vec3(1, 2, 0));

    std::unique_ptr<SOUND> s = Load("hum", emitter);
    emitter->Release();  // the frame and the sound keep it
    s->Play(true, false);
    const pm::Matrix view = pm::MatrixIdentity();
    const pm::Vec3 eye{0, 0, 0};

    // The model moves to the listener's left; the voice hears it there at the next period.
    model->SetTransform(pm::MatrixTranslation(-10, 0, 3));
    scene.Process(0.25f);
    system->Update(view, eye, 0.25f);
    // The model's (-10, 0, 3) plus (1, 2, 0) from the arm and the offset.
    EXPECT_EQ(TransformOrigin(*emitter), pm::Vec3(-9, 2, 3));
    EXPECT_NEAR(emitter->GetPanSettings().position.x, -9.0f, 1e-5f);
    EXPECT_NEAR(emitter->GetPanSettings().position.y, 2.0f, 1e-5f);
    EXPECT_NEAR(emitter->GetPanSettings().position.z, 3.0f, 1e-5f);
    // Range over distance again: 4 / sqrt(94), about 0.41.
    EXPECT_NEAR(emitter->GetPanSettings().DistanceGain(), 4.0f / std::sqrt(81.0f + 4.0f + 9.0f), 1e-5f);

    // The arm turns half round, carrying the emitter to its other side.
    arm->SetLocalMatrix(pm::MatrixMultiply(pm::MatrixRotationY(pm::kPi), pm::MatrixTranslation(0, 2, 0)));
    model->SetTransform(pm::MatrixTranslation(10, 0, 0));
    // The scene is not processed this time, yet the emitter is found at its new place. The half
    // turn takes the offset from x = 1 to x = -1, so with the model at 10 it ends at 9.
    system->Update(view, eye, 0.25f);
    EXPECT_NEAR(emitter->GetPanSettings().position.x, 9.0f, 1e-4f);
    EXPECT_NEAR(emitter->GetPanSettings().position.z, 0.0f, 1e-4f);

    // Models drop in and out of scenes with the emitter on them.
    model->RemoveFromScene(&scene);
    model->AddToScene(&scene);
    // The model is listed once after leaving and returning, with its emitter still attached.
    EXPECT_EQ(scene.m_Models, std::vector<gravik::MODEL*>{model});

    // The model goes first: the emitter is only detached, the sound keeps it.
    delete model;
    // The frame pointer is cleared with the model, so the emitter is not left pointing at a freed
    // frame. The remaining reference is the sound's.
    EXPECT_EQ(emitter->m_Frame, nullptr);
    EXPECT_EQ(emitter->GetRefCount(), 1);
    EXPECT_EQ(system->GetEmitters(), std::vector<SOUND_EMITTER*>{emitter});
    s.reset();
    EXPECT_TRUE(system->GetEmitters().empty());
}

TEST_F(SoundTest, EmitterLifeOnAFrame) {
    SOUND_SYSTEM* system = StartSystem();
    gravik::MODEL* model = NewArmModel();
    gravik::MODEL_FRAME* root = model->GetRootFrame();
    gravik::MODEL_FRAME* arm = model->FindFrame("Arm");

    // Held by its frame alone, it survives a move to another frame.
    auto* emitter = new SOUND_EMITTER(2.0f);
    emitter->AttachToFrame(pm::MatrixIdentity(), arm);
    emitter->Release();
    EXPECT_EQ(emitter->GetRefCount(), 1);
    // The old frame holds the last reference, so the move must not let the count reach zero in
    // between, or the emitter would be deleted halfway.
    emitter->AttachToFrame(pm::MatrixTranslation(0, 0, 5), root);
    EXPECT_EQ(emitter->GetRefCount(), 1);
    EXPECT_EQ(emitter->m_Frame, root);
    EXPECT_EQ(arm->m_RefCount, 1);
    EXPECT_EQ(root->m_RefCount, 2);
    // The new offset replaces the old one and is not added to it.
    EXPECT_EQ(TransformOrigin(*emitter), pm::Vec3(0, 0, 5));
    // Detaching drops the frame's reference: the emitter goes.
    emitter->Detach();
    EXPECT_TRUE(system->GetEmitters().empty());
    EXPECT_TRUE(model->m_Attachments.empty());
    EXPECT_EQ(root->m_RefCount, 1);

    // Attaching to no frame leaves the holder's reference as it was.
    emitter = new SOUND_EMITTER(2.0f);
    emitter->AttachToFrame(pm::MatrixIdentity(), nullptr);
    EXPECT_EQ(emitter->GetRefCount(), 1);
    EXPECT_EQ(emitter->m_Frame, nullptr);

    // Deleted as a plain attachment while attached, its destructor detaches it
    // and takes it off the system's list.
    gravik::SCENE scene;
    model->AddToScene(&scene);
    emitter->AttachToFrame(pm::MatrixIdentity(), arm);
    // Attached to the arm, yet the root's count is up as well; both counts are back at 1 once the
    // emitter is deleted.
    EXPECT_EQ(root->m_RefCount, 2);
    // Bypasses the reference count: creator and frame still hold the emitter, so the destructor
    // itself has to undo the attachment.
    delete static_cast<gravik::MODEL_ATTACHMENT*>(emitter);
    EXPECT_TRUE(model->m_Attachments.empty());
    EXPECT_EQ(arm->m_RefCount, 1);
    EXPECT_EQ(root->m_RefCount, 1);
    EXPECT_TRUE(system->GetEmitters().empty());

    // A model deleted with an emitter only it holds takes the emitter along.
    emitter = new SOUND_EMITTER(2.0f);
    emitter->AttachToFrame(pm::MatrixIdentity(), root);
    // Leaves the frame as the only holder.
    emitter->Release();
    model->RemoveFromScene(&scene);
    delete model;
    EXPECT_TRUE(system->GetEmitters().empty());
}

TEST_F(SoundTest, RecordedEmitterFollowsItsModel) {
    WriteSound("blip", 4410, 6000);
    qmtest::WaveRecording rec;
    {
        SOUND_SYSTEM* system = StartSystem();
        ASSERT_TRUE(system->IsReady());
        std::unique_ptr<gravik::MODEL> model(NewArmModel());
        auto* emitter = new SOUND_EMITTER(3.0f);
        // The offset of -2 cancels the arm's height of 2, which puts the emitter exactly at the
        // listener until the model moves.
        emitter->AttachToFrame(pm::MatrixTranslation(0, -2, 0), model->FindFrame("Arm"));
        std::unique_ptr<SOUND> s = Load("blip", emitter);
        emitter->Release();
        // At the listener it would be heard equally on both sides: the model
        // takes it to the right.
        model->SetTransform(pm::MatrixTranslation(2, 0, 0));
        // Takes up the model's move to x = 2 before playback starts, so the whole recording is
        // heard from the right.
        system->Update(pm::MatrixIdentity(), pm::Vec3{0, 0, 0}, 0.25f);
        s->Play(false, false);
        for (int i = 0; i < 400 && s->IsPlaying(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            system->Update(pm::MatrixIdentity(), pm::Vec3{0, 0, 0}, 0.005f);
        }
        s.reset();
        // The frame holds the emitter's last reference, so it goes with the model, while the
        // system that lists it still exists.
        model.reset();
        m_System.reset();
    }
    ASSERT_TRUE(qmtest::WaveOutput::Get().Read(&rec));
    // The mirror image of the left-side recording: now channel 1 must be the stronger one.
    EXPECT_GT(rec.Rms(1), 4.0 * rec.Rms(0));
}

// The remaining class-file cases: each file with the sounds and lists it gives
// (list name and member count) and the log lines it writes.
TEST_F(SoundTest, SoundSetClassFileTable) {
    WriteSound("engine", 100);
    WriteSound("hit_1", 100);
    WriteSound("hit_2", 100);
    WriteSound("bump_1", 100);
    // Stereo, so it matches the prefix "wide_" but fails to load as a member.
    WriteData("sounds/wide_1.wav", qmtest::PcmWav(2, 16, 44100, 100));
    struct Case {
        const char* name;
        const char* xml;
        std::vector<std::string> sounds;
        std::map<std::string, size_t> lists;
        std::vector<std::string> log;
    };
    // A list that shares a sound's name is logged as a duplicate but kept beside the sound. Two
    // entries for one list are merged without a message, 2 members and 1 making 3.
    const std::vector<Case> cases = {
        {"listnamedlikesound",
         "<Sound Name=\"hit\" File=\"engine\"/><SoundsList Name=\"hit\" Files=\"hit_\"/>",
         {"hit"},
         {{"hit", 2}},
         {"Sound| Cant add soundlist hit to soundset classes/soundsets/listnamedlikesound.xml : duplicated name"}},
        {"twoentriesonelist",
         "<SoundsList Name=\"hits\" Files=\"hit_\"/><SoundsList Name=\"hits\" Files=\"bump_\"/>",
         {},
         {{"hits", 3}},
         {}},
        {"missingsound",
         "<Sound Name=\"ghost\" File=\"ghost\"/><Sound Name=\"engine\" File=\"engine\"/>",
         {"engine"},
         {},
         {"sounds/ghost.wav"}},
        {"listwithoutfiles",
         "<SoundsList Name=\"hits\"/><SoundsList Files=\"hit_\"/><Sound Name=\"engine\" File=\"engine\"/>",
         {"engine"},
         {},
         {"| Cant read string Files", "| Cant read string Name"}},
        {"membersallfail",
         "<SoundsList Name=\"wide\" Files=\"wide_\"/><Sound Name=\"engine\" File=\"engine\"/>",
         {"engine"},
         {},
         {"input channels - 2"}},
    };
    for (const Case& c : cases)
        WriteData(std::string("classes/soundsets/") + c.name + ".xml",
                  std::string("<GravikSoundSet>") + c.xml + "</GravikSoundSet>");
    SOUND_SYSTEM* system = StartSystem();
    ASSERT_TRUE(system->IsReady());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::LogCapture captured;
        std::unique_ptr<SOUNDSET> set(system->CreateSoundset(c.name, nullptr));
        std::string log = captured.Text();
        // Holds because each case leaves at least one sound or list; a set with neither would not
        // be created.
        ASSERT_TRUE(set);
        std::vector<std::string> sounds;
        for (const auto& entry : set->GetSounds()) sounds.push_back(entry.first);
        EXPECT_EQ(sounds, c.sounds);
        std::map<std::string, size_t> lists;
        for (const auto& entry : set->GetLists()) lists[entry.first] = entry.second.size();
        EXPECT_EQ(lists, c.lists);
        for (const std::string& line : c.log) EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
        // No expected lines means that nothing may be logged, not that the log goes unchecked.
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        }
    }

    // A missing class file gives no set and is not remembered: once written, it loads.
    qmtest::LogCapture missing;
    EXPECT_EQ(system->CreateSoundset("later", nullptr), nullptr);
    EXPECT_TRUE(Contains(missing.Text(), "Sound| Cant create soundset later"));
    // Written only after the failed attempt, so a remembered failure would make the next call
    // return null.
    WriteData("classes/soundsets/later.xml", "<GravikSoundSet><Sound Name=\"e\" File=\"engine\"/></GravikSoundSet>");
    std::unique_ptr<SOUNDSET> later(system->CreateSoundset("later", nullptr));
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->FindSound("e", false));

    // Lookups of a missing list: Stop logs it, a quiet IsPlaying says nothing.
    qmtest::LogCapture lookups;
    later->Stop("nolist");
    EXPECT_FALSE(later->IsPlaying("nolist", true));
    EXPECT_EQ(later->GetRandomSound("nolist", true), nullptr);
    std::string log = lookups.Text();
    EXPECT_TRUE(Contains(log, "Sound| SoundList nolist not found in soundset later"));
    // The first and last places of the name are the same, so it occurs once: Stop logged it and
    // the two quiet lookups did not.
    EXPECT_EQ(log.find("nolist"), log.rfind("nolist")) << log;
}

}  // namespace
