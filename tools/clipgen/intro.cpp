/*
 * Renders a short clip in software and synthesises its sound. The inputs are read first into a
 * Land and a logo image, and then two callbacks are handed to pv::WriteClip. The picture callback
 * draws sky and ground for a frame's time and blends the logo over them; the sound callback fills
 * left and right samples. A picture depends only on its frame number, while the sound carries its
 * noise and wind state from one block to the next, so blocks have to be asked for in order.
 */
#include "tools/clipgen/intro.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/video/video.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr double kChordHz[3] = {146.83, 220.0, 293.66};

struct Rgb {
    float r, g, b;
};

Rgb Mix(const Rgb& a, const Rgb& b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb Unpack(uint32_t c) { return {float(c >> 16 & 255), float(c >> 8 & 255), float(c & 255)}; }
uint32_t Pack(const Rgb& c) {
    // Clamping comes before rounding, so 255 becomes 255.5 and truncates to 255; no channel can
    // spill into its neighbour.
    auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); };
    return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}
float Smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

bool ReadPicture(const std::string& path, pg::Image* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so it takes the same error path as one
    // that fails to decode. The format test matters because callers read the pixels as 32-bit
    // words with red in bits 16 to 23.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.empty() || pg::Failed(pg::ReadImage(file.data(), file.size(), image)) ||
        (image->format != pg::FMT_A8R8G8B8 && image->format != pg::FMT_X8R8G8B8)) {
        *error = "cannot read the picture " + path;
        return false;
    }
    return true;
}

// Value noise in [-1, 1] on a unit lattice.
float Grain(float x, float z) {
    auto hash = [](int i, int j) {
        // Unsigned arithmetic lets negative lattice coordinates wrap in a defined way. The low 16
        // bits are then mapped so that 0 gives -1 and 65535 gives 1.
        uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u;
        h ^= h >> 13, h *= 0x5BD1E995u, h ^= h >> 15;
        return float(h & 0xFFFF) / 32767.5f - 1.0f;
    };
    const float fx = std::floor(x), fz = std::floor(z);
    const int i = int(fx), j = int(fz);
    // Smoothed weights flatten the slope at lattice points, which hides the creases plain linear
    // blending would show.
    const float u = Smoothstep(0, 1, x - fx), v = Smoothstep(0, 1, z - fz);
    const float a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * u;
    const float b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * u;
    return a + (b - a) * v;
}

// The ground the flight passes over, in the land's frame (metres).
struct Land {
    // Side length in metres and in texels. Both grids are row by row, texels * texels long, and
    // pathX and pathZ run in parallel.
    float size = 0;
    uint32_t texels = 0;
    std::vector<Rgb> colour;
    std::vector<float> height;
    std::vector<float> pathX, pathZ;

    bool Inside(float x, float z) const { return x >= 0 && z >= 0 && x < size && z < size; }
    // Bilinear between texel centres.
    template <class T>
    T Sample(const std::vector<T>& grid, float x, float z, T (*lerp)(const T&, const T&, float)) const {
        // Half a texel is taken off because values sit at texel centres: with 1024 texels over
        // 1024 m, x = 10.5 reads texel 10 exactly. The upper limit, 1022.999 here, keeps i + 1 on
        // the last texel, 1023.
        const float u = std::clamp(x / size * texels - 0.5f, 0.0f, texels - 1.001f);
        const float v = std::clamp(z / size * texels - 0.5f, 0.0f, texels - 1.001f);
        const uint32_t i = uint32_t(u), j = uint32_t(v);
        const float fu = u - i, fv = v - j;
        auto at = [&](uint32_t a, uint32_t b) { return grid[size_t(b) * texels + a]; };
        return lerp(lerp(at(i, j), at(i + 1, j), fu), lerp(at(i, j + 1), at(i + 1, j + 1), fu), fv);
    }
    float Height(float x, float z) const {
        return Sample<float>(height, x, z, [](const float& a, const float& b, float t) { return a + (b - a) * t; });
    }
    Rgb Colour(float x, float z) const { return Sample<Rgb>(colour, x, z, Mix); }
    // The road's point s metres along it, and its heading there.
    void Along(float s, float* x, float* z) const {
        // Uses up s piece by piece. For points (0,0), (30,0), (30,40) and s = 50, the first piece
        // takes 30, and the remaining 20 of 40 gives (30,20). Past the end the last point is
        // returned. Only a position comes out; Fly derives a heading from two calls.
        float left = s;
        for (size_t k = 1; k < pathX.size(); ++k) {
            const float dx = pathX[k] - pathX[k - 1], dz = pathZ[k] - pathZ[k - 1];
            const float piece = std::sqrt(dx * dx + dz * dz);
            if (left <= piece || k + 1 == pathX.size()) {
                // Repeated points make a piece of zero length, which must not be divided by.
                const float t = piece > 0 ? std::min(left / piece, 1.0f) : 0.0f;
                *x = pathX[k - 1] + dx * t, *z = pathZ[k - 1] + dz * t;
                return;
            }
            left -= piece;
        }
        *x = pathX.empty() ? size / 2 : pathX[0], *z = pathZ.empty() ? size / 2 : pathZ[0];
    }
};

bool ReadLand(const std::string& folder, Land* land, std::string* error) {
    pg::Image ground, heights;
    if (!ReadPicture(folder + "/intro_ground.png", &ground, error) ||
        !ReadPicture(folder + "/intro_heights.png", &heights, error))
        return false;
    std::ifstream path(folder + "/intro_path.txt");
    // The pictures are read first because the text file's texel count is checked against them.
    // Writing the size test as !(size > 0) also turns away NaN.
    if (!(path >> land->size >> land->texels) || land->texels != ground.width || ground.width != ground.height ||
        heights.width != ground.width || heights.height != ground.height || !(land->size > 0)) {
        *error = "the intro's view in " + folder + " does not fit together";
        return false;
    }
    // Reading stops at the first pair that does not parse, so a lone last number is dropped.
    for (float x, z; path >> x >> z;) land->pathX.push_back(x), land->pathZ.push_back(z);
    if (land->pathX.size() < 2) {
        *error = "the intro's path in " + folder + " has fewer than two points";
        return false;
    }
    const size_t n = size_t(land->texels) * land->texels;
    land->colour.resize(n);
    land->height.resize(n);
    const uint32_t* g = reinterpret_cast<const uint32_t*>(ground.data[0].data());
    const uint32_t* h = reinterpret_cast<const uint32_t*>(heights.data[0].data());
    for (size_t k = 0; k < n; ++k) {
        land->colour[k] = Unpack(g[k]);
        // Height is stored in centimetres, red as the high byte and green as the low: red 4, green
        // 176 is 1200, or 12 m. Blue is ignored, and the range is 0 to 655.35 m.
        land->height[k] = float((h[k] >> 16 & 255) << 8 | (h[k] >> 8 & 255)) / 100.0f;
    }
    return true;
}

// One picture of the flight: the ground marched column by column from near to
// far (each column drawn upwards as the ground rises into view), fog towards
// the horizon, the sky above.
void Fly(const Land& land, float t, uint32_t width, uint32_t height, uint32_t* argb) {
    const Rgb skyTop{92, 138, 196}, horizon{206, 214, 218};
    float cx, cz, ax, az;
    const float along = 20.0f + 26.0f * t;  // metres flown by the picture's time
    // Aiming at a point 40 m ahead rounds off the road's corners, and a slow sway of up to 0.25
    // radians is added. At 10 s the camera is at 280 m and aims at 320 m, so the path needs that
    // length to keep the two points apart.
    land.Along(along, &cx, &cz);
    land.Along(along + 40.0f, &ax, &az);
    const float heading = std::atan2(az - cz, ax - cx) + 0.25f * std::sin(t * 0.6f);
    const float eye = land.Height(cx, cz) + 16.0f + 3.0f * t;
    // Half the width over tan 35 degrees gives a 70 degree horizontal view; 1280 pixels make it
    // about 914.
    const float focal = float(width) / 2 / std::tan(35.0f * kPi / 180);
    const float horizonRow = float(height) * 0.36f;
    const float fx = std::cos(heading), fz = std::sin(heading);
    for (uint32_t y = 0; y < height; ++y) {
        // The whole frame is filled first, since columns may stop short of the horizon. Rows from
        // horizonRow down get the plain horizon colour, the same one distant ground fades to.
        const Rgb sky = Mix(skyTop, horizon, Smoothstep(0, horizonRow, float(y)));
        std::fill(argb + size_t(y) * width, argb + size_t(y + 1) * width, Pack(sky));
    }
    for (uint32_t x = 0; x < width; ++x) {
        // d is measured along the view direction, not along the slanted ray, so dividing by d
        // below keeps flat ground level across the columns.
        const float side = (float(x) + 0.5f - float(width) / 2) / focal;
        float lowest = float(height);  // rows below this one are drawn
        // Steps grow by 1.2 percent, fine near the eye and coarse far off, covering 2 to 900 m in
        // roughly 510 samples.
        for (float d = 2.0f; d < 900.0f && lowest > 0; d *= 1.012f) {
            const float px = cx + (fx - fz * side) * d, pz = cz + (fz + fx * side) * d;
            if (!land.Inside(px, pz)) break;
            // Ground at eye height lands on horizonRow at any distance. Ground 16 m below the eye
            // at 160 m, with focal 914, lands about 91 rows under it.
            const float row = horizonRow + (eye - land.Height(px, pz)) / d * focal;
            // Nearer ground already covers this row, so the sample is hidden.
            if (row >= lowest) continue;
            Rgb c = land.Colour(px, pz);
            // Grass and dirt have grain the metre-a-texel picture lacks.
            const float grain = 1.0f + 0.12f * Grain(px * 1.7f, pz * 1.7f) * std::exp(-d / 60.0f);
            // Fog goes on after the grain, so it softens that too; at 420 m about 63 percent of
            // the colour is horizon.
            c = Mix({c.r * grain, c.g * grain, c.b * grain}, horizon, 1.0f - std::exp(-d / 420.0f));
            const uint32_t colour = Pack(c);
            // Rounding up both here and in lowest makes spans meet without gap or overlap: row
            // 200.3 under lowest 210 fills 201 to 209 and leaves lowest at 201.
            for (int y = std::max(0, int(std::ceil(row))); y < int(lowest); ++y) argb[size_t(y) * width + x] = colour;
            lowest = std::max(0.0f, std::ceil(row));
        }
    }
}

// The logo over the flight, scaled to fit half the picture's width.
void PutLogo(const pg::Image& logo, float opacity, uint32_t width, uint32_t height, uint32_t* argb) {
    if (opacity <= 0) return;
    // The tighter limit wins, 60 percent of the width or 40 percent of the height. A 1000 x 500
    // logo on 1280 x 720 gets 0.576, so 576 x 288 at (352, 216). It therefore stays inside the
    // frame, and the writes below need no bounds test.
    const float scale = std::min(float(width) * 0.6f / float(logo.width), float(height) * 0.4f / float(logo.height));
    const int w = int(float(logo.width) * scale), h = int(float(logo.height) * scale);
    const int x0 = (int(width) - w) / 2, y0 = (int(height) - h) / 2;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(logo.data[0].data());
    auto texel = [&](int x, int y) {
        return src[size_t(std::clamp(y, 0, int(logo.height) - 1)) * logo.width + size_t(std::clamp(x, 0, int(logo.width) - 1))];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Bilinear, weighting colours by their alpha so edges do not darken.
            const float u = (float(x) + 0.5f) / scale - 0.5f, v = (float(y) + 0.5f) / scale - 0.5f;
            // floor, not truncation, because u can be negative at the left edge: -0.2 gives i = -1
            // and fu = 0.8, and texel() repeats the border.
            const int i = int(std::floor(u)), j = int(std::floor(v));
            const float fu = u - float(i), fv = v - float(j);
            Rgb sum{0, 0, 0};
            float alpha = 0;
            for (int k = 0; k < 4; ++k) {
                const uint32_t t = texel(i + (k & 1), j + (k >> 1));
                const float wgt = ((k & 1) ? fu : 1 - fu) * ((k >> 1) ? fv : 1 - fv) * float(t >> 24) / 255.0f;
                const Rgb c = Unpack(t);
                sum = {sum.r + c.r * wgt, sum.g + c.g * wgt, sum.b + c.b * wgt};
                alpha += wgt;
            }
            // Nothing visible here, and the division by alpha below needs it above zero.
            if (alpha <= 0) continue;
            uint32_t& d = argb[size_t(y0 + y) * width + size_t(x0 + x)];
            d = Pack(Mix(Unpack(d), {sum.r / alpha, sum.g / alpha, sum.b / alpha}, alpha * opacity));
        }
}

}  // namespace

bool WriteIntroClip(const std::string& output, uint32_t width, uint32_t height, uint32_t framesPerSecond, double seconds,
                    const std::string& view, const std::string& logoPath, std::string* error) {
    Land land;
    pg::Image logo;
    // Both inputs are loaded before WriteClip is called, so a bad one returns early with error
    // already filled in.
    if (!ReadLand(view, &land, error) || !ReadPicture(logoPath, &logo, error)) return false;
    pv::ClipSettings settings;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = framesPerSecond;
    settings.seconds = seconds;
    const float length = float(seconds);
    // The callbacks capture locals by reference, which holds because WriteClip is called before
    // this function returns.
    settings.picture = [&](int frame, uint32_t* argb) {
        const float t = float(frame) / float(framesPerSecond);
        Fly(land, t, width, height, argb);
        // In a 10 s clip the logo starts to show at 3 s and is full at 5.5 s.
        PutLogo(logo, Smoothstep(length * 0.3f, length * 0.55f, t), width, height, argb);
    };
    // A diesel pulling away, its note rising, under a wind of filtered noise.
    uint32_t noise = 0x2545F491u;
    float windL = 0, windR = 0;
    settings.sound = [&](int64_t first, int count, float* left, float* right) {
        const double rate = settings.sampleRate;
        for (int i = 0; i < count; ++i) {
            // Time comes from the absolute sample index, so the tones carry on smoothly across
            // block borders.
            const double t = double(first + i) / rate;
            // Firing frequency 32 Hz rising to 52 Hz: its phase is the integral.
            const double phase = 2 * kPi * (32.0 * t + 20.0 * t * t / (2 * seconds));
            double engine = 0;
            // Seven harmonics weakening as 1/k, with phases spread so that their peaks do not line
            // up.
            for (int k = 1; k <= 7; ++k) engine += std::sin(k * phase + k * k * 0.7) / k;
            engine *= 0.6 + 0.4 * std::sin(phase * 0.5);  // the cylinders' uneven beat
            auto white = [&] {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                return float(noise) / 4294967295.0f * 2 - 1;
            };
            // Each channel moves 2 percent towards its own fresh noise value, which keeps the low
            // rumble and makes the wind differ left to right. The state lives outside the callback
            // so it does not restart with each block.
            windL += (white() - windL) * 0.02f;
            windR += (white() - windR) * 0.02f;
            // Fades in over 0.4 s and out over the last 0.6 s, so the clip neither starts nor ends
            // with a click.
            const float envelope = Smoothstep(0, 0.4f, float(t)) * (1 - Smoothstep(length - 0.6f, length, float(t)));
            const float e = float(engine) * 0.16f;
            // A low chord (D, A, D) swells in with the logo.
            const float swell = Smoothstep(length * 0.3f, length * 0.55f, float(t));
            const float chord = swell * float(0.10 * std::sin(2 * kPi * kChordHz[0] * t) +
                                              0.08 * std::sin(2 * kPi * kChordHz[1] * t) +
                                              0.15 * std::sin(2 * kPi * kChordHz[2] * t));
            left[i] = envelope * (e + windL * 1.6f + chord);
            right[i] = envelope * (e + windR * 1.6f + chord);
        }
    };
    return pv::WriteClip(output, settings, error);
}
