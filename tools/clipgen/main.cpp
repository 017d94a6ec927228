// clipgen: writes the generated clip the demo data plays as its intro (and the
// tests decode): moving bands with the frame number in the top cells and a sine
// tone. The container and codecs follow the name (".wmv": ASF with Windows
// Media Video 8 and Audio 2).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/video/video.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: clipgen <output> <width> <height> <frames per second> <seconds> <tone Hz, 0 for none>\n");
        return 2;
    }
    pv::ClipSettings settings;
    settings.width = uint32_t(std::strtoul(argv[2], nullptr, 10));
    settings.height = uint32_t(std::strtoul(argv[3], nullptr, 10));
    settings.framesPerSecond = uint32_t(std::strtoul(argv[4], nullptr, 10));
    settings.seconds = std::strtod(argv[5], nullptr);
    settings.toneHz = std::strtod(argv[6], nullptr);
    std::string error;
    if (!pv::WriteClip(argv[1], settings, &error)) {
        std::fprintf(stderr, "clipgen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
