// RIFF WAVE files read from memory. Only plain PCM is accepted: the voices are
// created from the 18-byte format header alone, so a format that needs more of
// its header (extensible, compressed) is refused rather than half-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pa {

// The format header as stored at the start of a "fmt " chunk (18 bytes, no extension bytes).
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// Result codes, shaped like the 32-bit codes the callers log with "%#X".
constexpr uint32_t kWavOk = 0;
constexpr uint32_t kWavNotRiffWave = 0x8007000B;     // no "RIFF"/"WAVE" header
constexpr uint32_t kWavTruncated = 0x80070026;       // a chunk runs past the end of the bytes
constexpr uint32_t kWavMissingChunk = 0x80070490;    // no "fmt " or no "data" chunk
constexpr uint32_t kWavBadFormat = 0x8007000D;       // a format header that makes no sense
constexpr uint32_t kWavNotPcm = 0x88890008;          // a format other than plain PCM

struct WavFile {
    WaveFormat format;               // filled as far as it was read, also on failure
    const uint8_t* samples = nullptr;  // points into the parsed bytes
    size_t sampleBytes = 0;
};

// Parses the bytes of a whole file; on success the samples point into them.
uint32_t ReadWav(const void* bytes, size_t length, WavFile* out);

// The samples in a form the voices play: 8- and 16-bit PCM as they are, 24-
// and 32-bit integer PCM reduced to 16 bits (rounded, clamped). format
// becomes the header that goes with them. kWavBadFormat for other sample
// sizes; a trailing partial sample is dropped.
uint32_t ConvertToPlayable(const WavFile& wav, WaveFormat* format, std::vector<uint8_t>* samples);

}  // namespace pa
