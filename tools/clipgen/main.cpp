// clipgen: writes a clip the game plays or the tests decode. The container and
// codecs follow the name (".wmv": ASF with Windows Media Video 8 and Audio 2).
//   clipgen <output> <width> <height> <fps> <seconds> <tone Hz, 0 for none>
//     the test card: moving bands with the frame number in the top cells and a sine tone
//   clipgen <output> <width> <height> <fps> <seconds> --intro <view folder> <logo.png>
//     the game's intro: a flight over the level levelgen --view described, with the logo
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/video/video.h"
#include "tools/clipgen/intro.h"

int main(int argc, char** argv) {
    const bool intro = argc == 9 && std::strcmp(argv[6], "--intro") == 0;
    if (argc != 7 && !intro) {
        std::fprintf(stderr,
                     "usage: clipgen <output> <width> <height> <frames per second> <seconds> <tone Hz, 0 for none>\n"
                     "       clipgen <output> <width> <height> <frames per second> <seconds> --intro <view folder> "
                     "<logo.png>\n");
        return 2;
    }
    pv::ClipSettings settings;
    settings.width = uint32_t(std::strtoul(argv[2], nullptr, 10));
    settings.height = uint32_t(std::strtoul(argv[3], nullptr, 10));
    settings.framesPerSecond = uint32_t(std::strtoul(argv[4], nullptr, 10));
    settings.seconds = std::strtod(argv[5], nullptr);
    std::string error;
    bool ok;
    if (intro) {
        ok = WriteIntroClip(argv[1], settings.width, settings.height, settings.framesPerSecond, settings.seconds,
                            argv[7], argv[8], &error);
    } else {
        settings.toneHz = std::strtod(argv[6], nullptr);
        ok = pv::WriteClip(argv[1], settings, &error);
    }
    if (!ok) {
        std::fprintf(stderr, "clipgen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
