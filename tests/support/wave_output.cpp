/*
 * Points OpenAL Soft at a wave file in a folder of this process and measures what was recorded
 * there. WaveOutput writes the configuration and owns the folder; ReadWave turns the file into a
 * WaveRecording. The measurements share one grid of blocks counted from frame 0, so that silent
 * gaps can be told from sound.
 */
#include "tests/support/wave_output.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qmtest {

double WaveRecording::Rms(uint32_t channel) const {
    const auto span = AudibleSpan(20);
    if (span.second <= span.first || channel >= channels) return 0.0;
    // The same threshold as the span's, so a block that holds sound inside the span is never
    // skipped. Its index counts from frame 0, not from span.first.
    const std::vector<bool> audible = AudibleBlocks(20);
    const size_t block = BlockFrames();
    double sum = 0.0;
    size_t counted = 0;
    for (size_t i = span.first; i < span.second; ++i) {
        if (!audible[i / block]) continue;
        double v = samples[i * channels + channel];
        sum += v * v;
        ++counted;
    }
    return counted ? std::sqrt(sum / static_cast<double>(counted)) : 0.0;
}

std::pair<size_t, size_t> WaveRecording::AudibleSpan(int threshold) const {
    size_t first = 0, last = 0;
    bool found = false;
    for (size_t i = 0; i < Frames(); ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            if (std::abs(static_cast<int>(samples[i * channels + c])) > threshold) {
                if (!found) first = i;
                found = true;
                // One past the loudest-so-far frame's index is not meant here: it is one past the
                // latest audible frame, moved on by each later one. A single audible frame 7 gives
                // 7, 8.
                last = i + 1;
                break;
            }
        }
    }
    return found ? std::make_pair(first, last) : std::make_pair(size_t{0}, size_t{0});
}

std::vector<bool> WaveRecording::AudibleBlocks(int threshold) const {
    const size_t block = BlockFrames();
    // Rounded up so that a partial last block has an entry: at 44100 Hz a block is 441 frames, and
    // 1000 frames need 3.
    std::vector<bool> audible((Frames() + block - 1) / block, false);
    for (size_t i = 0; i < Frames(); ++i)
        for (uint32_t c = 0; c < channels && !audible[i / block]; ++c)
            if (std::abs(static_cast<int>(samples[i * channels + c])) > threshold) audible[i / block] = true;
    return audible;
}

double WaveRecording::AudibleSeconds(int threshold) const {
    if (!sampleRate) return 0.0;
    const std::vector<bool> audible = AudibleBlocks(threshold);
    const size_t blocks = size_t(std::count(audible.begin(), audible.end(), true));
    // Each audible block counts in full, a partial last one too, so the result comes in steps of
    // about 10 ms.
    return double(blocks * BlockFrames()) / double(sampleRate);
}

bool WaveRecording::AudibleThroughout(int threshold, size_t first, size_t end) const {
    if (end <= first || end > Frames()) return false;
    const std::vector<bool> audible = AudibleBlocks(threshold);
    const size_t block = BlockFrames();
    // end is exclusive, hence end - 1: with blocks of 441, frames 400 to 882 touch blocks 0 and 1
    // but not 2.
    for (size_t b = first / block; b <= (end - 1) / block; ++b)
        if (!audible[b]) return false;
    return true;
}

bool WriteWaveConfig(const std::string& config, const std::string& file) {
    std::ofstream f(config);
    // Plain 16-bit stereo at 44.1 kHz with nothing that would colour the samples.
    f << "drivers = wave\n"
         "frequency = 44100\n"
         "channels = stereo\n"
         "sample-type = int16\n"
         "stereo-mode = speakers\n"
         "hrtf = false\n"
         "dither = false\n"
         "output-limiter = false\n"
         "[wave]\n"
         "file = " << file << "\n";
    // Closing flushes the text, so a write that fails only then still shows in the result.
    f.close();
    return bool(f);
}

WaveOutput& WaveOutput::Get() {
    // Built on the first call and destroyed at normal process exit, which removes the folder.
    static WaveOutput output;
    return output;
}

WaveOutput::WaveOutput() {
    // The process id keeps test processes running at the same time out of each other's recordings.
    auto base = std::filesystem::temp_directory_path() / ("qm-openal-" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "out");
    m_Base = base.string();
    m_Folder = (base / "out").string();
    m_File = (base / "out" / "mix.wav").string();
    std::string config = (base / "alsoft.conf").string();
    WriteWaveConfig(config, m_File);
    setenv("ALSOFT_CONF", config.c_str(), 1);
    setenv("ALSOFT_LOGLEVEL", "0", 1);
}

WaveOutput::~WaveOutput() {
    std::error_code ec;
    std::filesystem::remove_all(m_Base, ec);
}

// Only the output folder goes and comes back; the configuration lies one level up and stays.
// Taking the folder away also deletes the recording in it, so read that first.
void WaveOutput::SetDeviceAvailable(bool available) {
    std::error_code ec;
    if (available)
        std::filesystem::create_directories(m_Folder, ec);
    else
        std::filesystem::remove_all(m_Folder, ec);
}

bool WaveOutput::Read(WaveRecording* out) const { return ReadWave(m_File, out); }

// Walks the chunks until the sample data, skipping those it does not know. out is cleared first,
// but after a failure it can still hold the channels and rate of a format chunk already read.
bool ReadWave(const std::string& path, WaveRecording* out) {
    *out = WaveRecording{};
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return false;
    auto u16 = [&](size_t p) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[p]) | (static_cast<uint8_t>(bytes[p + 1]) << 8)); };
    auto u32 = [&](size_t p) { return u16(p) | (u16(p + 2) << 16); };
    size_t pos = 12;
    uint32_t bits = 0;
    while (pos + 8 <= bytes.size()) {
        std::string id = bytes.substr(pos, 4);
        size_t size = u32(pos + 4);
        pos += 8;
        // A declared size beyond the end of the file is cut to what is there: 1000 declared with
        // 600 bytes left gives 300 samples.
        size = std::min(size, bytes.size() - pos);
        if (id == "fmt ") {
            out->channels = u16(pos + 2);
            out->sampleRate = u32(pos + 4);
            bits = u16(pos + 14);
        } else if (id == "data") {
            // bits is still 0 when no format chunk came before the data, so that order is refused
            // too.
            if (bits != 16 || out->channels == 0) return false;
            out->samples.resize(size / 2);
            std::memcpy(out->samples.data(), bytes.data() + pos, out->samples.size() * 2);
            return true;
        }
        // Steps over the pad byte after an odd-sized chunk; without it the next id would be read
        // one byte early.
        pos += size + (size & 1);
    }
    return false;
}

}  // namespace qmtest
