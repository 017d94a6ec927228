/*
 * Builds wave files from the inside out as byte strings: sample data and a format body are wrapped
 * in chunks, and the chunks in a RIFF header. Numbers go through Put16 and Put32, low byte first
 * whatever the host's byte order.
 */
#include "tests/support/wav_builder.h"

namespace qmtest {

void Put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

std::string WavChunk(const std::string& id, const std::string& body, uint32_t declared) {
    std::string s = id;
    Put32(s, declared == UINT32_MAX ? static_cast<uint32_t>(body.size()) : declared);
    s += body;
    // Chunks start on even offsets, so an odd body gets a pad byte that the size leaves out: 3
    // bytes are stored as size 3 and take 12 with the header.
    if (body.size() & 1) s.push_back('\0');
    return s;
}

std::string WavFormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra) {
    std::string s;
    // Bytes per frame: 16-bit stereo gives 2 * 16 / 8 = 4, so 44100 Hz makes 176400 bytes a
    // second.
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    Put16(s, tag);
    Put16(s, channels);
    Put32(s, rate);
    Put32(s, rate * align);
    Put16(s, align);
    Put16(s, bits);
    if (extra >= 2) {
        // The extension size does not count its own two bytes: extra 24 stores 22, then 22 filler
        // bytes.
        Put16(s, static_cast<uint32_t>(extra - 2));
        s.append(extra - 2, '\x11');
    }
    return s;
}

std::string WavRiff(const std::string& chunks) {
    std::string s = "RIFF";
    // The size covers "WAVE" and the chunks, not the 8 header bytes before it.
    Put32(s, static_cast<uint32_t>(chunks.size() + 4));
    return s + "WAVE" + chunks;
}

std::string Square16(size_t frames, int amplitude, uint16_t channels) {
    std::string s;
    for (size_t i = 0; i < frames; ++i) {
        int v = (i / 50) % 2 ? amplitude : -amplitude;
        for (uint16_t c = 0; c < channels; ++c) Put16(s, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    return s;
}

std::string PcmWav(uint16_t channels, uint16_t bits, uint32_t rate, size_t frames, int amplitude) {
    std::string data;
    if (bits == 16) {
        data = Square16(frames, amplitude, channels);
    } else {
        // 8-bit samples are unsigned, so the wave swings around 0x80; amplitude applies to 16 bits
        // only.
        for (size_t i = 0; i < frames * channels; ++i) data.push_back(static_cast<char>((i / 50) % 2 ? 0xC0 : 0x40));
    }
    return WavRiff(WavChunk("fmt ", WavFormatBody(1, channels, rate, bits)) + WavChunk("data", data));
}

}  // namespace qmtest
