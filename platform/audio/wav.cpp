/*
 * Finds the format and samples of a RIFF WAVE file in memory, then turns them into 8- or 16-bit
 * PCM. ReadWav walks the chunks without copying, so its result points into the caller's bytes,
 * which must stay alive until ConvertToPlayable has copied or converted them.
 */
#include "platform/audio/wav.h"

#include <cstring>

namespace pa {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
    // Widened before shifting, as a top byte of 0x80 or more would not fit a signed int after <<
    // 24.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

uint32_t ReadWav(const void* bytes, size_t length, WavFile* out) {
    *out = WavFile{};
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    if (!data || length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return kWavNotRiffWave;

    bool haveFormat = false;
    bool haveData = false;
    size_t pos = 12;
    // The two chunks may come in either order, and others are skipped. pos stays at or below
    // length, so the subtraction below cannot wrap.
    while (pos + 8 <= length && !(haveFormat && haveData)) {
        const uint8_t* id = data + pos;
        uint32_t size = Read32(data + pos + 4);
        pos += 8;
        if (size > length - pos) return kWavTruncated;
        const uint8_t* body = data + pos;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (size < 16) return kWavBadFormat;
            WaveFormat& f = out->format;
            f.formatTag = Read16(body);
            f.channels = Read16(body + 2);
            f.samplesPerSec = Read32(body + 4);
            f.avgBytesPerSec = Read32(body + 8);
            f.blockAlign = Read16(body + 12);
            f.bitsPerSample = Read16(body + 14);
            f.extraSize = size >= 18 ? Read16(body + 16) : 0;
            if (f.formatTag != kWaveFormatPcm) return kWavNotPcm;
            // Plain PCM keeps nothing past the 18 bytes, whatever the chunk says.
            f.extraSize = 0;
            // Stereo 16-bit must say 2 * 2 = 4 bytes per frame. The check also keeps blockAlign
            // above 0 for code that divides by it.
            if (f.channels == 0 || f.samplesPerSec == 0 || f.bitsPerSample == 0 || f.bitsPerSample % 8 != 0 ||
                f.blockAlign != f.channels * (f.bitsPerSample / 8))
                return kWavBadFormat;
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            out->samples = body;
            out->sampleBytes = size;
            haveData = true;
        }
        // Chunks are padded to an even size; the pad byte may be missing at the very end.
        pos += size;
        if ((size & 1) && pos < length) ++pos;
    }
    if (!haveFormat || !haveData) {
        out->samples = nullptr;
        out->sampleBytes = 0;
        return kWavMissingChunk;
    }
    return kWavOk;
}

uint32_t ConvertToPlayable(const WavFile& wav, WaveFormat* format, std::vector<uint8_t>* samples) {
    const WaveFormat& in = wav.format;
    const uint32_t bytesIn = in.bitsPerSample / 8;
    if (bytesIn == 1 || bytesIn == 2) {
        *format = in;
        samples->assign(wav.samples, wav.samples + wav.sampleBytes);
        return kWavOk;
    }
    if (bytesIn != 3 && bytesIn != 4) return kWavBadFormat;
    const size_t count = wav.sampleBytes / bytesIn;
    samples->resize(count * 2);
    // The number of low bits to drop: 8 for 24-bit samples, 16 for 32-bit ones.
    const int shift = int(bytesIn) * 8 - 16;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = wav.samples + i * bytesIn;
        // The sample as a signed value in the top bits of 32, then rounded to 16.
        uint32_t bits = bytesIn == 3 ? (uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)
                                     : Read32(p);
        const int64_t value = int64_t(int32_t(bits)) >> (32 - int(bytesIn) * 8);
        // Adding half a step rounds: the 24-bit value 0x123480 plus 0x80, shifted by 8, gives
        // 0x1235.
        int64_t rounded = (value + (int64_t(1) << (shift - 1))) >> shift;
        // The largest 24-bit value, 8388607, rounds up to 32768 and has to be cut. The smallest
        // gives exactly -32768, so no lower limit is needed.
        if (rounded > 32767) rounded = 32767;
        const uint16_t out = static_cast<uint16_t>(static_cast<int16_t>(rounded));
        (*samples)[i * 2] = uint8_t(out & 0xFF);
        (*samples)[i * 2 + 1] = uint8_t(out >> 8);
    }
    *format = in;
    // 24-bit stereo at 48000 Hz goes from 6 to 4 bytes per frame and from 288000 to 192000 bytes
    // per second.
    format->bitsPerSample = 16;
    format->blockAlign = static_cast<uint16_t>(in.channels * 2);
    format->avgBytesPerSec = in.samplesPerSec * format->blockAlign;
    return kWavOk;
}

}  // namespace pa
