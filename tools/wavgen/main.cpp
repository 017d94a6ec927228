// wavgen: writes a short hum as a 16-bit mono PCM ".wav" the sound system
// plays - a low tone with a few harmonics, a whole number of cycles long so
// that it loops without a click - scrambled like the rest of the data unless
// told otherwise. With --rush it writes the rush of running water instead:
// many partials of random phase above the frequency, softer as they rise,
// each a whole number of cycles long so that it loops as cleanly. With --hit
// it writes the sound of a blow: "metal" rings with partials that do not fit
// one series, "wood" knocks short and dull, "plant" rustles.
//
//   wavgen [--plain] [--rush | --hit metal|wood|plant] <out.wav> [seconds [frequency]]
//     seconds 0.5 and frequency 110 Hz by default; the tone is rounded to a
//     whole number of cycles over the length.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/scramble.h"

namespace {

constexpr uint32_t kSampleRate = 22050;
constexpr double kPi = 3.14159265358979323846;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

int Usage() {
    std::fprintf(stderr, "usage: wavgen [--plain] [--rush | --hit metal|wood|plant] <out.wav> [seconds [frequency]]\n");
    return 2;
}

// A sample of the hum at frame i of frames, cycles of the fundamental long.
double Hum(uint32_t i, uint32_t frames, double cycles) {
    const double phase = 2.0 * kPi * cycles * i / frames;
    return 0.55 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase) +
           0.06 * std::sin(5 * phase);
}

// Partials of the rush: whole cycles over the length from the fundamental
// up, random phases, amplitude falling with frequency.
struct PARTIAL {
    double cycles, phase, amplitude;
};

std::vector<PARTIAL> RushPartials(double cycles) {
    std::vector<PARTIAL> partials;
    uint32_t state = 0x2545F491u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    double total = 0;
    for (int k = 0; k < 240; ++k) {
        const double c = std::round(cycles * (1.0 + 24.0 * next() * next()));
        const double amplitude = 1.0 / std::sqrt(c / cycles);
        partials.push_back({c, 2.0 * kPi * next(), amplitude});
        total += amplitude;
    }
    for (PARTIAL& p : partials) p.amplitude *= 2.2 / total;
    return partials;
}

double Rush(const std::vector<PARTIAL>& partials, uint32_t i, uint32_t frames) {
    double v = 0;
    for (const PARTIAL& p : partials) v += p.amplitude * std::sin(2.0 * kPi * p.cycles * i / frames + p.phase);
    return std::clamp(v, -0.98, 0.98);
}

// Noise in [-1, 1] from a fixed seed: the same file every build.
class Noise {
public:
    double Next() {
        m_State = m_State * 1664525u + 1013904223u;
        return double(m_State >> 8) / double(1u << 23) - 1.0;
    }

private:
    uint32_t m_State = 12345;
};

// One sample of a blow at time t (s) with fundamental f (Hz), in [-1, 1].
double HitSample(const std::string& kind, double t, double f, Noise& noise, double& lowPass) {
    const double n = noise.Next();
    if (kind == "metal") {
        // A struck plate: partials in the ratios of a free bar, the higher dying sooner.
        const double ratios[4] = {1.0, 2.756, 5.404, 8.933};
        double v = 0;
        for (int i = 0; i < 4; ++i) v += std::sin(2 * kPi * f * ratios[i] * t) * std::exp(-t * (6.0 + 5.0 * i)) / (1 + i);
        return 0.7 * v + 0.5 * n * std::exp(-t * 120.0);
    }
    if (kind == "wood") {
        // A dull knock: a low body tone gone in a tenth of a second, and the crack of the blow.
        lowPass += 0.25 * (n - lowPass);
        return 0.8 * std::sin(2 * kPi * f * t) * std::exp(-t * 35.0) + 0.9 * lowPass * std::exp(-t * 60.0);
    }
    // Leaves and twigs: soft noise in a few bursts that die away.
    lowPass += 0.15 * (n - lowPass);
    const double bursts = 0.5 + 0.5 * std::sin(2 * kPi * 9.0 * t + 2.0 * std::sin(2 * kPi * 3.0 * t));
    return 2.2 * lowPass * bursts * std::exp(-t * 5.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool plain = false, rush = false;
    std::string hit;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plain") == 0)
            plain = true;
        else if (std::strcmp(argv[i], "--rush") == 0)
            rush = true;
        else if (std::strcmp(argv[i], "--hit") == 0 && i + 1 < argc)
            hit = argv[++i];
        else
            args.push_back(argv[i]);
    }
    if (!hit.empty() && hit != "metal" && hit != "wood" && hit != "plant") return Usage();
    if (rush && !hit.empty()) return Usage();
    if (args.empty() || args.size() > 3) return Usage();
    const double seconds = args.size() > 1 ? std::atof(args[1].c_str()) : 0.5;
    const double frequency = args.size() > 2 ? std::atof(args[2].c_str()) : 110.0;
    if (!(seconds > 0.01 && seconds <= 10.0) || !(frequency >= 20.0 && frequency <= 2000.0)) return Usage();

    const uint32_t frames = uint32_t(std::lround(seconds * kSampleRate));
    // Whole cycles of the fundamental; the harmonics then fit too.
    const double cycles = std::max(1.0, std::round(frequency * frames / kSampleRate));
    std::vector<uint8_t> bytes;
    PutTag(bytes, "RIFF");
    Put32(bytes, 36 + frames * 2);
    PutTag(bytes, "WAVE");
    PutTag(bytes, "fmt ");
    Put32(bytes, 16);
    Put16(bytes, 1);  // PCM
    Put16(bytes, 1);  // mono
    Put32(bytes, kSampleRate);
    Put32(bytes, kSampleRate * 2);
    Put16(bytes, 2);
    Put16(bytes, 16);
    PutTag(bytes, "data");
    Put32(bytes, frames * 2);
    Noise noise;
    double lowPass = 0;
    for (uint32_t i = 0; hit.size() && i < frames; ++i) {
        // The last 5 ms fade out, so that a cut blow ends without a click.
        const double fade = std::min(1.0, double(frames - i) / (0.005 * kSampleRate));
        const double v = std::clamp(HitSample(hit, double(i) / kSampleRate, frequency, noise, lowPass), -1.0, 1.0);
        Put16(bytes, uint16_t(int16_t(std::lround(v * fade * 30000.0))));
    }
    const std::vector<PARTIAL> partials = rush ? RushPartials(cycles) : std::vector<PARTIAL>();
    for (uint32_t i = 0; hit.empty() && i < frames; ++i) {
        const double v = rush ? Rush(partials, i, frames) : Hum(i, frames, cycles);
        Put16(bytes, uint16_t(int16_t(std::lround(v * 30000.0))));
    }
    if (!plain) gravik::ScrambleBytes(bytes.data(), bytes.size());
    std::ofstream f(args[0], std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "wavgen: cant write %s\n", args[0].c_str());
        return 1;
    }
    return 0;
}
