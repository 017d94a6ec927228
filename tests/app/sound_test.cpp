// The real game heard under a private X server: its mix recorded by OpenAL
// Soft's wave writer, the intro and the driven truck's engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/game_fixture.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_output.h"

namespace {

using namespace qmtest::e2e;
using qmtest::Game;

// Channel 0 of what the mixer played, its silences left out: a stream that
// ran dry on a starved machine waits, silent, for its next piece, and goes on
// from where it stopped.
std::vector<double> PlayedSound(const qmtest::WaveRecording& rec) {
    constexpr size_t kGap = 256;  // silent frames that make a pause, not a quiet moment
    auto silent = [&](size_t frame) {
        for (uint32_t c = 0; c < rec.channels; ++c)
            if (std::abs(int(rec.samples[frame * rec.channels + c])) > 2) return false;
        return true;
    };
    std::vector<double> played;
    size_t quietFrom = 0;
    for (size_t i = 0; i <= rec.Frames(); ++i) {
        if (i < rec.Frames() && silent(i)) continue;
        if (i - quietFrom < kGap)
            for (size_t q = quietFrom; q < i; ++q) played.push_back(rec.samples[q * rec.channels]);
        if (i < rec.Frames()) played.push_back(rec.samples[i * rec.channels]);
        quietFrom = i + 1;
    }
    return played;
}

// The amplitude of one frequency over [first, first + n) of the sound: a
// single DFT bin under a Hann window, which keeps the chord's other notes out.
double Amplitude(const std::vector<double>& sound, double rate, double hz, size_t first, size_t n) {
    double re = 0.0, im = 0.0, weight = 0.0;
    const double w = 2.0 * 3.14159265358979 * hz / rate;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * double(i) / double(n));
        re += hann * sound[first + i] * std::cos(w * double(i));
        im -= hann * sound[first + i] * std::sin(w * double(i));
        weight += hann;
    }
    return 2.0 * std::sqrt(re * re + im * im) / weight;
}

// The intro's sound comes out of the game's mix with its pictures.
TEST_F(Game, TheIntroIsHeard) {
    CopyRunData(Intro::Play);
    const fs::path wav = m_Dir.Path() / "mix.wav";
    const fs::path conf = m_Dir.Path() / "alsoft.conf";
    ASSERT_TRUE(qmtest::WriteWaveConfig(conf.string(), wav.string()));
    auto game = Launch("heard", {"-quitafterframe:100000", "-width:320", "-height:240"},
                       {"ALSOFT_CONF=" + conf.string(), "ALSOFT_LOGLEVEL=0"});
    const std::string ended = "> Info,System| Video videos/intro.wmv ended: finished";
    const bool finished = WaitLogged(*game, ended);
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("heard");
    ASSERT_TRUE(finished) << Log();
    EXPECT_NE(Log().find("> Info,System| Video intro.wmv opened (640 x 360, with sound)"), std::string::npos) << Log();

    qmtest::WaveRecording rec;
    ASSERT_TRUE(qmtest::ReadWave(wav.string(), &rec)) << "no recording at " << wav;
    ASSERT_EQ(rec.channels, 2u);
    // The chord under the logo: its top note, D at 293.66 Hz, swells in from
    // 1.5 s to 0.15 of full scale and fades out over the clip's last 0.6 s
    // to its end at 5 s: above 0.07 of full scale for about 2.6 s of sound.
    constexpr double kTopNote = 293.66;
    const std::vector<double> sound = PlayedSound(rec);
    const size_t quarter = rec.sampleRate / 4;
    std::vector<double> heard;
    for (size_t at = 0; at + quarter <= sound.size(); at += quarter)
        if (const double a = Amplitude(sound, rec.sampleRate, kTopNote, at, quarter); a > 0.07 * 32767) heard.push_back(a);
    ASSERT_FALSE(heard.empty()) << "no chord in " << sound.size() << " frames of sound";
    std::sort(heard.begin(), heard.end());
    EXPECT_NEAR(heard[heard.size() / 2], 0.15 * 32767, 0.03 * 32767) << "the chord's level while it is heard";
    EXPECT_GE(heard.size(), 8u) << "about 2.6 s of it, in quarters";
    EXPECT_LE(heard.size(), 13u) << "about 2.6 s of it, in quarters";
}

// The driven scout's engine idles in the demo level, looping: the game's mix
// recorded by OpenAL Soft's wave writer, with the camera behind the truck.
TEST_F(Game, TheDrivenTrucksEngineIsHeardIdling) {
    CopyRunData();
    const fs::path wav = m_Dir.Path() / "mix.wav";
    const fs::path conf = m_Dir.Path() / "alsoft.conf";
    ASSERT_TRUE(qmtest::WriteWaveConfig(conf.string(), wav.string()));
    // At least 2 s: the frames are held to 1/60 s each.
    auto game = Launch("engine", {"-quitafterframe:120", "-width:320", "-height:240"},
                       {"ALSOFT_CONF=" + conf.string(), "ALSOFT_LOGLEVEL=0"});
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("engine");
    EXPECT_NE(Log().find("Info,Quagmor| Level morvaska started"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("> Lua| "), std::string::npos) << Log();

    qmtest::WaveRecording rec;
    ASSERT_TRUE(qmtest::ReadWave(wav.string(), &rec)) << "no recording at " << wav;
    ASSERT_EQ(rec.channels, 2u);
    ASSERT_GT(rec.sampleRate, 0u);
    // Heard for longer than the half-second sample: it loops.
    const auto span = rec.AudibleSpan(100);
    EXPECT_GT(span.second - span.first, size_t(rec.sampleRate)) << rec.Frames() << " frames recorded";
    // Within earshot on both channels.
    EXPECT_GT(rec.Rms(0), 300.0);
    EXPECT_GT(rec.Rms(1), 300.0);
}

}  // namespace
