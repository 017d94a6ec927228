// OpenAL Soft's output for the tests: the wave-file writer, chosen through a
// configuration file that this process points ALSOFT_CONF at before its first
// audio call. Removing the output folder makes opening the device fail, which
// stands for a machine without a sound device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

struct WaveRecording {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
    // Root mean square of one channel over the audible span (the device's
    // running time before and after the sound does not count).
    double Rms(uint32_t channel) const;
    // First and one past the last frame whose magnitude on any channel exceeds threshold; 0, 0 if none.
    std::pair<size_t, size_t> AudibleSpan(int threshold) const;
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
