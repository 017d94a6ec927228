// Video files through the virtual file system: clips made by the clip tool
// decode picture by picture at their times, end once, refuse broken files, play
// from an archive, and their sound reaches OpenAL Soft's wave output.
#include "platform/video/video.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/audio/audio.h"
#include "platform/vfs/vfs.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"
#include "tests/support/wave_output.h"

namespace {

namespace fs = std::filesystem;

class Video : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        ASSERT_TRUE(vfs::Mount(dir.Str().c_str(), nullptr, true));
    }
    // A clip by the clip tool: 25 pictures a second of 160 x 90.
    void MakeClip(const std::string& name, double seconds, double toneHz) {
        fs::create_directories(dir.Path() / fs::path(name).parent_path());
        ASSERT_EQ(qmtest::RunTool("clipgen", {(dir.Path() / name).string(), "160", "90", "25", std::to_string(seconds),
                                              std::to_string(toneHz)}),
                  0);
    }
    // A clock the test moves by hand.
    pv::OpenOptions ManualClock() {
        pv::OpenOptions o;
        o.clock = [this] { return now; };
        return o;
    }

    // The decoder runs on its own thread: waits for it however long a loaded
    // machine takes; one that never gets there is left to the test run's own
    // time limit.
    static void Await(const std::function<bool()>& done) {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The stream's first ending, once it has come.
    static pv::StreamEvent AwaitEnding(pv::VideoStream& stream) {
        pv::StreamEvent e = pv::StreamEvent::None;
        Await([&] { return (e = stream.TakeEvent()) != pv::StreamEvent::None; });
        return e;
    }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    double now = 100.0;
};

TEST_F(Video, PicturesComeOutInOrderAtTheirTimesAndTheEndComesOnce) {
    MakeClip("videos/clip.wmv", 2.0, 0.0);
    std::string error;
    auto stream = pv::VideoStream::Open("videos/clip.wmv", ManualClock(), &error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->Width(), 160u);
    EXPECT_EQ(stream->Height(), 90u);
    EXPECT_NEAR(stream->AspectRatio(), 16.0f / 9.0f, 1e-3f);
    EXPECT_FALSE(stream->HasSound());

    pv::VideoFrame frame;
    EXPECT_FALSE(stream->TakeDueFrame(&frame)) << "nothing before the start";
    stream->Start();
    // One step of the clock per picture: each step brings exactly the next one.
    for (uint64_t i = 0; i < 50; ++i) {
        stream->Update();
        Await([&] { return stream->TakeDueFrame(&frame); });
        EXPECT_EQ(frame.index, i);
        EXPECT_NEAR(frame.time, double(i) / 25.0, 1e-3);
        EXPECT_EQ(pv::ReadClipFrameNumber(frame), int(i)) << "the picture of another frame";
        EXPECT_FALSE(stream->TakeDueFrame(&frame)) << "two pictures in one step";
        EXPECT_EQ(stream->TakeEvent(), pv::StreamEvent::None) << "ended while picture " << i << " shows";
        now += 0.04;
    }
    now += 0.001;
    stream->Update();
    EXPECT_EQ(AwaitEnding(*stream), pv::StreamEvent::Complete);
    now += 1.0;
    stream->Update();
    EXPECT_EQ(stream->TakeEvent(), pv::StreamEvent::None) << "the end is reported once";
    EXPECT_FALSE(stream->TakeDueFrame(&frame));
}

TEST_F(Video, AClockThatJumpsShowsTheNewestDuePictureOnly) {
    MakeClip("clip.wmv", 2.0, 0.0);
    auto stream = pv::VideoStream::Open("clip.wmv", ManualClock(), nullptr);
    ASSERT_TRUE(stream);
    stream->Start();
    pv::VideoFrame frame;
    ASSERT_TRUE(stream->TakeDueFrame(&frame));
    EXPECT_EQ(frame.index, 0u);
    EXPECT_FALSE(stream->TakeDueFrame(&frame)) << "the next picture is not due yet";
    now += 0.13;  // pictures 1, 2 and 3 are due
    stream->Update();
    Await([&] { return stream->TakeDueFrame(&frame) && frame.index >= 3; });
    EXPECT_EQ(frame.index, 3u);
    EXPECT_EQ(pv::ReadClipFrameNumber(frame), 3);
}

TEST_F(Video, FilesThatCannotBePlayedAreRefusedAtOpening) {
    MakeClip("good.wmv", 1.0, 440.0);
    std::string good;
    {
        std::ifstream in(dir.Path() / "good.wmv", std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(good.size(), 4096u);
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    // The container's header kept (up to its data object's 50-byte header), every packet after it noise.
    const std::string dataObject("\x36\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c", 16);
    const size_t packets = good.find(dataObject) + 50;
    ASSERT_LT(packets, good.size());
    std::string damaged = good.substr(0, packets) + noise.substr(0, good.size() - packets);
    dir.Write("empty.wmv", "");
    dir.Write("noise.wmv", noise);
    dir.Write("header_only.wmv", good.substr(0, 1200));
    dir.Write("damaged.wmv", damaged);
    dir.Write("text.wmv", "just some words, not a video at all\n");
    for (const char* name : {"missing.wmv", "empty.wmv", "noise.wmv", "header_only.wmv", "damaged.wmv", "text.wmv"}) {
        SCOPED_TRACE(name);
        std::string error;
        auto stream = pv::VideoStream::Open(name, {}, &error);
        EXPECT_FALSE(stream);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(pv::VideoStream::Open("good.wmv", {}, nullptr));
}

// Plays until the stream reports an ending, moving the clock a picture a
// step, each step a little after the decoder has had its chance to bring the
// picture: a stream that never ends is left to the test run's own time limit.
pv::StreamEvent PlayOut(pv::VideoStream& stream, double& now, const std::function<void(int)>& each = nullptr) {
    pv::VideoFrame frame;
    for (int step = 0;; ++step) {
        if (each) each(step);
        now += 0.04;
        stream.Update();
        for (int wait = 0; wait < 50 && !stream.TakeDueFrame(&frame); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (pv::StreamEvent e = stream.TakeEvent(); e != pv::StreamEvent::None) return e;
    }
}

TEST_F(Video, ADamagedTailPlaysWhatItCanAndEnds) {
    MakeClip("good.wmv", 2.0, 0.0);
    std::string bytes;
    {
        std::ifstream in(dir.Path() / "good.wmv", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
    dir.Write("damaged.wmv", bytes);
    auto stream = pv::VideoStream::Open("damaged.wmv", ManualClock(), nullptr);
    ASSERT_TRUE(stream);
    stream->Start();
    // It ends, with either event: a stream that plays on never returns.
    PlayOut(*stream, now);
}

TEST_F(Video, AFileThatStopsReadingEndsThePlaybackWithAnError) {
    // Big enough that the reader is still at it when the file goes away.
    fs::create_directories(dir.Path() / "big");
    ASSERT_EQ(qmtest::RunTool("clipgen", {(dir.Path() / "big/clip.wmv").string(), "640", "360", "25", "4", "0"}), 0);
    ASSERT_TRUE(vfs::Mount((dir.Path() / "big").c_str(), nullptr, true));
    pv::OpenOptions options = ManualClock();
    options.queueFrames = 2;
    std::string error;
    auto stream = pv::VideoStream::Open("clip.wmv", options, &error);
    ASSERT_TRUE(stream) << error;
    stream->Start();
    const std::string folder = (dir.Path() / "big").string();
    EXPECT_EQ(PlayOut(*stream, now, [&](int step) {
                  if (step == 5) vfs::RemoveFromSearchPath(folder.c_str(), false);
              }),
              pv::StreamEvent::ErrorAbort);
    EXPECT_NE(stream->LastError().find("reading failed"), std::string::npos) << stream->LastError();
}

// Mean colour of a rectangle of a picture.
struct MeanColour {
    double r = 0, g = 0, b = 0;
};
MeanColour Mean(const pv::VideoFrame& f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    MeanColour m;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const uint8_t* p = &f.bgra[(size_t(y) * f.width + x) * 4];
            m.b += p[0], m.g += p[1], m.r += p[2];
        }
    const double n = double(x1 - x0) * (y1 - y0);
    return {m.r / n, m.g / n, m.b / n};
}

// Pixels of the logo's cream lettering in the middle of the picture.
int CreamPixels(const pv::VideoFrame& f) {
    int n = 0;
    for (uint32_t y = f.height / 3; y < f.height * 2 / 3; ++y)
        for (uint32_t x = f.width / 4; x < f.width * 3 / 4; ++x) {
            const uint8_t* p = &f.bgra[(size_t(y) * f.width + x) * 4];
            if (p[2] > 205 && p[1] > 195 && p[2] - p[0] > 22) ++n;
        }
    return n;
}

// The game's intro from the demo data: a flight low over the level, sky above
// the hills, the ground passing below, and the logo fading in over it.
TEST_F(Video, TheIntroInTheArchiveFliesOverTheLevelAndEndsOnTheLogo) {
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, false)) << "the run folder has no Media.zip";
    std::string error;
    auto stream = pv::VideoStream::Open("videos/intro.wmv", ManualClock(), &error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->Width(), 640u);
    EXPECT_EQ(stream->Height(), 360u);
    stream->Start();
    pv::VideoFrame early, late;
    now += 0.8;
    stream->Update();
    Await([&] { return stream->TakeDueFrame(&early) && early.time > 0.7; });
    now += 4.1;
    stream->Update();
    Await([&] { return stream->TakeDueFrame(&late) && late.time > 4.8; });

    // Sky above: blue over red. Ground below: green or brown, never sky blue.
    const MeanColour sky = Mean(early, 0, 0, 640, 30), ground = Mean(early, 0, 300, 640, 360);
    EXPECT_GT(sky.b, sky.r + 40) << "the top rows are sky";
    EXPECT_GT(ground.g, ground.b + 10) << "the bottom rows are ground";
    // The flight moves: the ground below is another by the end.
    double moved = 0;
    for (uint32_t y = 240; y < 360; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t k = (size_t(y) * 640 + x) * 4 + size_t(c);
                moved += std::abs(int(early.bgra[k]) - int(late.bgra[k]));
            }
    EXPECT_GT(moved / (120.0 * 640 * 3), 12.0) << "the view at the start and at the end";
    EXPECT_LT(CreamPixels(early), 100) << "no logo yet";
    EXPECT_GT(CreamPixels(late), 2000) << "the logo's lettering at the end";
}

// The dominant frequency of one channel, from its upward zero crossings.
double CrossingFrequency(const qmtest::WaveRecording& rec, size_t first, size_t end) {
    int crossings = 0;
    for (size_t i = first + 1; i < end; ++i)
        if (rec.samples[(i - 1) * rec.channels] < 0 && rec.samples[i * rec.channels] >= 0) ++crossings;
    return double(crossings) * rec.sampleRate / double(end - first);
}

TEST_F(Video, TheSoundTrackPlaysThroughTheVoiceAndTimesThePictures) {
    qmtest::WaveOutput& output = qmtest::WaveOutput::Get();
    MakeClip("tone.wmv", 1.5, 440.0);
    pa::AudioEngine* engine = nullptr;
    pa::MasteringVoice* master = nullptr;
    ASSERT_EQ(pa::AudioEngine::Create(&engine), pa::kAudioOk);
    ASSERT_EQ(engine->CreateMasteringVoice(&master), pa::kAudioOk);
    {
        pv::OpenOptions options;
        options.audio = engine;
        std::string error;
        auto stream = pv::VideoStream::Open("tone.wmv", options, &error);
        ASSERT_TRUE(stream) << error;
        ASSERT_TRUE(stream->HasSound());
        const auto begin = std::chrono::steady_clock::now();
        stream->Start();
        pv::VideoFrame frame;
        uint64_t last = 0;
        int pictures = 0;
        pv::StreamEvent ending = pv::StreamEvent::None;
        while (ending == pv::StreamEvent::None) {
            stream->Update();
            if (stream->TakeDueFrame(&frame)) {
                // The first picture shows at once, the others at their time.
                if (pictures > 0) {
                    EXPECT_LE(frame.time, stream->Position() + 1e-3);
                }
                EXPECT_TRUE(pictures == 0 || frame.index > last);
                last = frame.index;
                ++pictures;
            }
            ending = stream->TakeEvent();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(ending, pv::StreamEvent::Complete);
        // Timed by the sound as it is heard: the clip's length, not faster
        // (a loaded machine's starved mixer may take longer).
        EXPECT_GT(took, 1.4);
        EXPECT_GT(pictures, 30) << "at most a few pictures skipped";
    }
    master->DestroyVoice();
    engine->Release();

    qmtest::WaveRecording rec;
    ASSERT_TRUE(output.Read(&rec));
    ASSERT_EQ(rec.channels, 2u);
    // The whole clip was played: its length in sound, whatever gaps a starved
    // mixer left between its pieces on a loaded machine.
    const auto span = rec.AudibleSpan(1000);
    EXPECT_NEAR(rec.AudibleSeconds(1000), 1.5, 0.15);
    // The tone in every quarter second that played whole, away from the codec's ragged edges.
    const size_t quarter = rec.sampleRate / 4, edge = rec.sampleRate / 10;
    int whole = 0;
    for (size_t at = span.first + edge; at + quarter + edge <= span.second; at += quarter) {
        if (!rec.AudibleThroughout(1000, at, at + quarter)) continue;
        ++whole;
        EXPECT_NEAR(CrossingFrequency(rec, at, at + quarter), 440.0, 4.0) << "at " << double(at) / rec.sampleRate << " s";
    }
    EXPECT_GE(whole, 2) << "the tone was never heard for a quarter second on end";
    // Half of full scale on both channels: a sine's RMS is 0.35 of 32767.
    EXPECT_NEAR(rec.Rms(0), 0.5 * 32767 / std::sqrt(2.0), 1500.0);
    EXPECT_NEAR(rec.Rms(1), rec.Rms(0), 300.0);
}

TEST(VideoClip, AskingForAnImpossibleClipIsRefused) {
    qmtest::TempDir dir;
    std::string error;
    pv::ClipSettings odd;
    odd.width = 161;
    EXPECT_FALSE(pv::WriteClip((dir.Path() / "a.wmv").string(), odd, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(pv::WriteClip((dir.Path() / "a.unknownformat").string(), pv::ClipSettings{}, &error));
    EXPECT_FALSE(pv::WriteClip((dir.Path() / "no/such/folder/a.wmv").string(), pv::ClipSettings{}, &error));
}

}  // namespace
