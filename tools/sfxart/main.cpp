// sfxart: draws the particle textures of the game's effects as PNGs that
// texconv then turns into the game's textures: a clod of mud thrown by a
// wheel, a chip of splintered wood or bent metal (grey, the class tints it),
// a leaf torn from a plant and a spark's glow; the tyres' rubber (see
// tyre.h) and the trucks' paint (paint.h). Each is drawn from a fixed seed,
// so the build makes the same pictures every time.
//
//   sfxart <output folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/png_file.h"
#include "tools/sfxart/noise.h"
#include "tools/sfxart/paint.h"
#include "tools/sfxart/tyre.h"

namespace {

constexpr int kSize = 64;
constexpr float kPi = 3.14159265f;

struct Picture {
    std::vector<uint32_t> px = std::vector<uint32_t>(size_t(kSize) * kSize, 0);
    void Put(int x, int y, float r, float g, float b, float a) {
        auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        px[size_t(y) * kSize + size_t(x)] = byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
    }
};

using qmtools::Noise;

float Smooth(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// A lumpy round clod, darker and wetter towards its middle.
Picture MudClod() {
    Picture p;
    const Noise n(7);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float u = (x + 0.5f) / kSize * 2 - 1, v = (y + 0.5f) / kSize * 2 - 1;
            const float angle = std::atan2(v, u);
            const float edge = 0.62f + 0.22f * n.At(std::cos(angle) * 2 + 4, std::sin(angle) * 2 + 4);
            const float r = std::sqrt(u * u + v * v);
            const float a = 1 - Smooth(edge - 0.12f, edge, r);
            const float grain = n.At(u * 6 + 8, v * 6 + 8);
            const float shade = 0.75f + 0.25f * grain - 0.2f * r;
            p.Put(x, y, 0.36f * shade, 0.26f * shade, 0.16f * shade, a);
        }
    return p;
}

// A splinter: a long narrow shard with one ragged end, light grey.
Picture Chip() {
    Picture p;
    const Noise n(23);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float u = (x + 0.5f) / kSize * 2 - 1, v = (y + 0.5f) / kSize * 2 - 1;
            // Along the diagonal, narrowing to a point at one end.
            const float along = (u + v) * 0.7071f, across = (u - v) * 0.7071f;
            const float width = 0.28f * (1 - Smooth(0.2f, 0.95f, along)) + 0.06f * n.At(along * 8 + 3, 1.5f);
            const float a = (1 - Smooth(width * 0.8f, width, std::fabs(across))) * (1 - Smooth(0.85f, 0.95f, std::fabs(along)));
            const float shade = 0.7f + 0.3f * n.At(along * 3 + 2, across * 12 + 2);
            p.Put(x, y, shade, shade, shade, a);
        }
    return p;
}

// A leaf: a pointed oval with a midrib, green.
Picture Leaf() {
    Picture p;
    const Noise n(41);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float u = (x + 0.5f) / kSize * 2 - 1, v = (y + 0.5f) / kSize * 2 - 1;
            const float along = v, across = u;
            const float half = 0.5f * std::cos(along * kPi * 0.5f) * (1 - 0.3f * along);
            const float a = (1 - Smooth(half - 0.06f, half, std::fabs(across))) * (1 - Smooth(0.85f, 0.95f, std::fabs(along)));
            const float rib = 1 - 0.35f * (1 - Smooth(0.0f, 0.05f, std::fabs(across)));
            const float shade = (0.8f + 0.2f * n.At(u * 4 + 4, v * 4 + 4)) * rib;
            p.Put(x, y, 0.30f * shade, 0.52f * shade, 0.16f * shade, a);
        }
    return p;
}

// A spark: a white-hot core in a yellow glow that fades to nothing.
Picture Spark() {
    Picture p;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float u = (x + 0.5f) / kSize * 2 - 1, v = (y + 0.5f) / kSize * 2 - 1;
            const float r = std::sqrt(u * u + v * v);
            const float glow = std::pow(std::max(0.0f, 1 - r), 2.5f);
            const float core = 1 - Smooth(0.0f, 0.25f, r);
            p.Put(x, y, 1.0f, 0.75f + 0.25f * core, 0.35f + 0.65f * core, glow);
        }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sfxart <output folder>\n  Draws mud_clod.png, chip.png, leaf.png and spark.png into the folder,\n"
                     "  the tyres' tyre.png and tyre_spec.png, and the trucks' paint sheets.\n");
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        const char* name;
        Picture picture;
    } outputs[] = {{"mud_clod.png", MudClod()}, {"chip.png", Chip()}, {"leaf.png", Leaf()}, {"spark.png", Spark()}};
    for (const auto& output : outputs)
        if (!qmtools::WritePngFile(output.picture.px.data(), kSize, kSize, folder + "/" + output.name)) {
            std::fprintf(stderr, "sfxart: cant write %s/%s\n", folder.c_str(), output.name);
            return 1;
        }
    return qmtools::WriteTyreTextures(folder) && qmtools::WriteTruckPaint(folder) ? 0 : 1;
}
