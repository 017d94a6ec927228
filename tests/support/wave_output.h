// OpenAL Soft's output for the tests: the wave-file writer, chosen through a
// configuration file that this process points ALSOFT_CONF at before its first
// audio call. Removing the output folder makes opening the device fail, which
// stands for a machine without a sound device.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

struct WaveRecording {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    // Root mean square of one channel over what was heard: the device's
    // running time before and after the sound does not count, nor a gap of
    // silence a starved mixer left in it (10 ms blocks with nothing above 20).
    double Rms(uint32_t channel) const;
    // First and one past the last frame whose magnitude on any channel exceeds threshold; 0, 0 if none.
    std::pair<size_t, size_t> AudibleSpan(int threshold) const;
    // For each 10 ms block, whether a sample on any channel exceeds threshold.
    // On a loaded machine the mixer runs dry now and then and writes silence
    // into the middle of a sound: tests judge the blocks that were played.
    static constexpr size_t kBlockMs = 10;
    size_t BlockFrames() const { return std::max<size_t>(1, sampleRate * kBlockMs / 1000); }
    std::vector<bool> AudibleBlocks(int threshold) const;
    // Seconds of sound above threshold, the mixer's gaps left out.
    double AudibleSeconds(int threshold) const;
    // Whether every block that frames [first, end) touches is audible.
    bool AudibleThroughout(int threshold, size_t first, size_t end) const;
};

// An OpenAL Soft configuration at config that records into file: for this
// process through WaveOutput, or for a child through its ALSOFT_CONF.
bool WriteWaveConfig(const std::string& config, const std::string& file);
// Reads a 16-bit wave file as OpenAL Soft's writer leaves it.
bool ReadWave(const std::string& path, WaveRecording* out);

class WaveOutput {
public:
    // The first call writes the configuration and sets ALSOFT_CONF.
    static WaveOutput& Get();

    void SetDeviceAvailable(bool available);
    const std::string& FilePath() const { return m_File; }
    // Reads what the last closed device wrote (16-bit output).
    bool Read(WaveRecording* out) const;

private:
    WaveOutput();
    ~WaveOutput();
    std::string m_Base;
    std::string m_Folder;
    std::string m_File;
};

}  // namespace qmtest
