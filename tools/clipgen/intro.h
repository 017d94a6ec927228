// The game's intro clip: a flight along the demo level's road at a low height,
// the logo fading in over it, an engine pulling away under the wind.
#pragma once

#include <cstdint>
#include <string>

// view: the folder levelgen --view wrote; logo: a PNG with alpha.
bool WriteIntroClip(const std::string& output, uint32_t width, uint32_t height, uint32_t framesPerSecond, double seconds,
                    const std::string& view, const std::string& logo, std::string* error);
