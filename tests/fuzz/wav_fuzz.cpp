// The WAV reader on any bytes, then the conversion the sound system plays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pa::WavFile wav;
    if (pa::ReadWav(data, size, &wav) != pa::kWavOk) return 0;
    pa::WaveFormat format = wav.format;
    std::vector<uint8_t> samples;
    pa::ConvertToPlayable(wav, &format, &samples);
    return 0;
}
