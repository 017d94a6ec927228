// Small RIFF WAVE files built in memory for the sound tests.
#pragma once

#include <cstdint>
#include <string>

namespace qmtest {

void Put16(std::string& s, uint32_t v);
void Put32(std::string& s, uint32_t v);
// A chunk with its header; declared overrides the stored size (for truncated files).
std::string WavChunk(const std::string& id, const std::string& body, uint32_t declared = UINT32_MAX);
// A "fmt " body; extra is the byte count after the 16 common bytes (0: no extension size at all).
std::string WavFormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 2);
std::string WavRiff(const std::string& chunks);
// 16-bit square wave, period 100 frames, on every channel.
std::string Square16(size_t frames, int amplitude, uint16_t channels = 1);
// A whole PCM file of the square wave.
std::string PcmWav(uint16_t channels, uint16_t bits, uint32_t rate, size_t frames, int amplitude = 3000);

}  // namespace qmtest
