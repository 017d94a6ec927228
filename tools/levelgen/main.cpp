// levelgen: makes the demo level from a seed and writes it through the
// game's own level writer, so the game reads exactly what its writer wrote.
//
//   levelgen [--seed N] [--blocks N] [--name NAME] [--view FOLDER] <output folder>
//     writes <output folder>/levels/<name>.qmg (default "morvaska", 15 x 15
//     blocks of 64 m: 960 m square, centred on the world's origin), and with
//     --view what the intro clip flies over (intro_view.h)
//   levelgen --textures <folder>
//     writes the terrain and road textures as PNG sources for texconv
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/gfx/image.h"
#include "platform/vfs/vfs.h"
#include "render/light.h"
#include "terrain/overlay_map.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"
#include "tools/levelgen/intro_view.h"
#include "tools/levelgen/light_bake.h"
#include "tools/levelgen/overview_map.h"
#include "tools/levelgen/plants.h"
#include "tools/levelgen/props.h"
#include "tools/levelgen/river.h"
#include "tools/levelgen/roads.h"

namespace fs = std::filesystem;
using namespace gravik;

namespace {

const char* kUsage =
    "usage: levelgen [--seed N] [--blocks N] [--name NAME] [--view FOLDER] <output folder>\n"
    "       levelgen --textures <folder>\n";

constexpr float kBlockSize = 64.0f;

// --- noise ------------------------------------------------------------------------

uint32_t Hash(int32_t x, int32_t z, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(z) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
}

float Lattice(int32_t x, int32_t z, uint32_t seed) { return float(Hash(x, z, seed) & 0xFFFF) / 32767.5f - 1.0f; }

float Smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise in [-1, 1].
float Noise(float x, float z, uint32_t seed) {
    const float fx = std::floor(x), fz = std::floor(z);
    const int32_t ix = int32_t(fx), iz = int32_t(fz);
    const float u = Smooth(x - fx), v = Smooth(z - fz);
    const float a = Lattice(ix, iz, seed), b = Lattice(ix + 1, iz, seed);
    const float c = Lattice(ix, iz + 1, seed), d = Lattice(ix + 1, iz + 1, seed);
    return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v;
}

// Repeats every `period` lattice cells (x and z in cells).
float TiledNoise(float x, float z, uint32_t seed, int32_t period) {
    const float fx = std::floor(x), fz = std::floor(z);
    const int32_t ix = int32_t(fx), iz = int32_t(fz);
    const float u = Smooth(x - fx), v = Smooth(z - fz);
    auto at = [&](int32_t a, int32_t b) { return Lattice(a % period, b % period, seed); };
    const float a = at(ix, iz), b = at(ix + 1, iz), c = at(ix, iz + 1), d = at(ix + 1, iz + 1);
    return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v;
}

float Fractal(float x, float z, uint32_t seed, int octaves) {
    float sum = 0, amplitude = 1, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += Noise(x, z, seed + uint32_t(i) * 101) * amplitude;
        total += amplitude;
        x *= 2.03f;
        z *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// --- the land ---------------------------------------------------------------------

// The land is worked out in its own frame, 0 to size on x and z; the level
// puts that frame's corner at (origin, origin) so the level is centred on the
// world's origin: the physics world only simulates bodies within 500 m of it.
struct LAND {
    uint32_t seed;
    float size;  // metres on a side
    float phase;
    float origin;
    RIVER_LAND river;  // set once the land is made

    // The mud hole across the road, where it runs nearly level after the
    // long descent from the start.
    float HoleX() const { return size * 0.275f; }
    // 0 in the hole's middle, 1 on its rim (an ellipse 30 m along x, 20 m across).
    float HoleRadius(float x, float z) const {
        const float dx = (x - HoleX()) / 15.0f, dz = (z - RoadZ(HoleX())) / 10.0f;
        return std::sqrt(dx * dx + dz * dz);
    }
    // 1 over most of the hole, falling to 0 at its rim.
    float Hole(float x, float z) const {
        const float r = HoleRadius(x, z);
        return r >= 1 ? 0.0f : Smooth(std::min(1.0f, (1 - r) * 3));
    }
    // 1 in the hole's middle, falling to 0 at its rim over most of the way.
    float HoleCore(float x, float z) const {
        const float r = HoleRadius(x, z);
        return r >= 1 ? 0.0f : Smooth(std::min(1.0f, (1 - r) / 0.6f));
    }

    // The valley's centre line and the road's, as z over x.
    float ValleyZ(float x) const { return size * 0.5f + size * 0.12f * std::sin(x / (size * 0.2f) + phase); }
    float RoadZ(float x) const { return size * 0.15f + 0.7f * x + size * 0.05f * std::sin(x / (size * 0.15f)); }

    float ValleyDistance(float x, float z) const { return std::fabs(z - ValleyZ(x)); }
    // Distance across the road (close enough for a gentle curve).
    float RoadDistance(float x, float z) const {
        const float slope = 0.7f + 0.05f / 0.15f * std::cos(x / (size * 0.15f));
        return std::fabs(z - RoadZ(x)) / std::sqrt(1 + slope * slope);
    }

    // The land with the river's channel cut into it.
    float Height(float x, float z) const {
        return river.size > 0 ? CarveRiverChannel(river, x, z, Ground(x, z)) : Ground(x, z);
    }
    float Ground(float x, float z) const {
        const float hills = 30.0f + 18.0f * Fractal(x / 230.0f, z / 230.0f, seed, 4);
        const float d = ValleyDistance(x, z) / 80.0f;
        return hills - 14.0f * std::exp(-d * d) - 0.4f * Hole(x, z);
    }
    bool Mud(float x, float z) const {
        if (Hole(x, z) > 0) return true;
        return ValleyDistance(x, z) < 30.0f && Fractal(x / 40.0f, z / 40.0f, seed + 7, 2) > 0.05f;
    }
    // Blue of the block map: 0 hard, 255 soft.
    uint8_t Softness(float x, float z) const {
        // Deepest in the middle: the ruts a wheel can dig shallow out to the
        // rim, so a truck that gets through climbs out of its own ruts.
        if (Hole(x, z) > 0) return uint8_t(24 + 231 * HoleCore(x, z));
        if (RoadDistance(x, z) < 4.0f) return 0;
        const float soft = Fractal(x / 60.0f, z / 60.0f, seed + 3, 3) + (Mud(x, z) ? 0.6f : 0.0f);
        return soft > 0.25f ? 255 : 40;
    }
    uint8_t DirtWeight(float x, float z) const {
        if (Hole(x, z) > 0) return 255;
        const float road = RoadDistance(x, z);
        if (road < 6.0f) return 255;
        // Soft ground looks it: wet mud, not grass.
        if (Mud(x, z) || Softness(x, z) == 255) return 210;
        const float n = Fractal(x / 25.0f, z / 25.0f, seed + 11, 2);
        return uint8_t(std::clamp(n * 160.0f, 0.0f, 90.0f));
    }
    // Full road out to 2.5 m, fading to the verge by 7 m; the fade's line
    // wanders a little so the edge is not drawn with a ruler.
    float RoadMask(float x, float z) const {
        const float d = RoadDistance(x, z) + 1.2f * Noise(x / 9.0f, z / 9.0f, seed + 13);
        return Smooth(std::clamp((7.0f - d) / 4.5f, 0.0f, 1.0f)) * (1 - Hole(x, z));
    }
};

pg::Image MakeImage(uint32_t width, uint32_t height) {
    pg::Image img;
    img.format = pg::FMT_A8R8G8B8;
    img.width = width;
    img.height = height;
    img.levels = 1;
    img.Allocate();
    return img;
}

void Put(pg::Image& img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* t = img.data[0].data() + (size_t(y) * img.width + x) * 4;
    t[0] = b;
    t[1] = g;
    t[2] = r;
    t[3] = a;
}

std::unique_ptr<CHUNK_TEXTURE> Compressed(const pg::Image& img, pg::Format format) {
    pg::Image out;
    if (pg::Failed(pg::CompressImage(img, format, &out))) return std::make_unique<CHUNK_TEXTURE>(img);
    return std::make_unique<CHUNK_TEXTURE>(std::move(out));
}

// Corner heights lie a fixed amount under the land, so the height detail of
// every sample (0 to 16 m over the corner surface) stays positive, and
// blocks that share an edge agree on it.
void MakeBlock(TERRAIN_BLOCK& b, const LAND& land, int bx, int bz, float lift) {
    const float x0 = bx * kBlockSize, z0 = bz * kBlockSize;
    b.subBlocks.minXZ[0] = land.origin + x0;
    b.subBlocks.minXZ[1] = land.origin + z0;
    b.subBlocks.sizeXZ[0] = b.subBlocks.sizeXZ[1] = kBlockSize;
    const float corners[4][2] = {{x0, z0}, {x0 + kBlockSize, z0}, {x0 + kBlockSize, z0 + kBlockSize},
                                 {x0, z0 + kBlockSize}};
    for (int i = 0; i < 4; ++i) b.cornerHeights[i] = land.Height(corners[i][0], corners[i][1]) - lift;
    // Every block draws with the one pair, grass over mud, so neighbours
    // agree along their edges; the block map's blend says where mud shows.
    b.nMaterial = 0;

    pg::Image map = MakeImage(BLOCK_SAMPLES, BLOCK_SAMPLES);
    const float step = kBlockSize / 24;
    for (int z = 0; z < BLOCK_SAMPLES; ++z)
        for (int x = 0; x < BLOCK_SAMPLES; ++x) {
            const float wx = x0 + x * step, wz = z0 + z * step;
            const float u = x / 24.0f, v = z / 24.0f;
            const float* c = b.cornerHeights;
            const float base = (u * c[1] + (1 - u) * c[0]) * (1 - v) + v * (u * c[2] + (1 - u) * c[3]);
            const float detail = std::clamp((land.Height(wx, wz) - base) / 16.0f * 255.0f + 0.5f, 0.0f, 255.0f);
            // Alpha stays 0: it marks where the mud pool has spread mud, and
            // that happens under the wheels.
            Put(map, uint32_t(x), uint32_t(z), uint8_t(detail), land.DirtWeight(wx, wz), land.Softness(wx, wz), 0);
        }
    b.heightmap = std::make_unique<CHUNK_TEXTURE>(std::move(map));
    b.CopyBlockMap();
    b.BuildHeights();
    b.minY = b.maxY = b.heights[0];
    for (float h : b.heights) {
        b.minY = std::min(b.minY, h);
        b.maxY = std::max(b.maxY, h);
    }

    // The road's overlay, on the blocks it crosses.
    pg::Image overlay = MakeImage(OVERLAY_MAP_SIZE, OVERLAY_MAP_SIZE);
    bool road = false;
    for (uint32_t z = 0; z < OVERLAY_MAP_SIZE; ++z)
        for (uint32_t x = 0; x < OVERLAY_MAP_SIZE; ++x) {
            const float wx = x0 + OverlayTexelPlace(int(x)) * kBlockSize, wz = z0 + OverlayTexelPlace(int(z)) * kBlockSize;
            const uint8_t m = uint8_t(255 * land.RoadMask(wx, wz));
            road |= m != 0;
            Put(overlay, x, z, m, m, m, 255);
        }
    if (road) {
        b.nOverlay = 0;
        const float tiling[4] = {1 / 16.0f, 1 / 16.0f, 0, 0};  // world metres to road texture repeats
        std::memcpy(b.tcOverlayData, tiling, sizeof(tiling));
        b.overlayTexture = std::make_unique<CHUNK_TEXTURE>(std::move(overlay));
        b.CopyBlockMap();
    }
    BakeBlockLightMaps(b, [&land](float x, float z) { return land.Height(x, z); }, x0, z0, kBlockSize);
}

pm::Matrix Placement(const LAND& land, float x, float z, float yaw) {
    return StandingMatrix({land.origin + x, land.Height(x, z), land.origin + z}, yaw);
}

void AddLocator(TERRAIN_PARTITION& p, const char* id, const LAND& land, float x) {
    auto* l = new GLOBAL_LOCATOR_DATA;
    l->szId = id;
    const pm::Vec2 o(land.origin, land.origin);
    l->v = {o + pm::Vec2(x, land.RoadZ(x)), o + pm::Vec2(x + 10, land.RoadZ(x + 10))};
    p.objects.push_back(l);
    p.LinkObject(l, true);
}

// The trailer parked on the road behind the truck at the locator at x, facing
// the same way, away from the road ahead that the first truck takes. Its
// drawbar eye stands close enough to that truck's hitch for the trailer key
// to couple it where they stand: a coupling closes a gap only under half a metre.
void AddTrailer(TERRAIN_PARTITION& p, const LAND& land, float x) {
    constexpr float kHitchBehind = 4.6f;  // the hauler's hitch behind its origin
    constexpr float kEyeAhead = 4.8f;     // the trailer's drawbar eye ahead of its origin
    constexpr float kGap = 0.3f;
    const float dx = 10, dz = land.RoadZ(x + 10) - land.RoadZ(x);
    const float length = std::sqrt(dx * dx + dz * dz);
    const float back = kHitchBehind + kGap + kEyeAhead;
    const float tx = x - dx / length * back, tz = land.RoadZ(x) - dz / length * back;
    p.AddTruck("default_trailer", {}, "trailer", Placement(land, tx, tz, std::atan2(-dz, dx)));
}

bool MakeLevel(const fs::path& out, const std::string& name, uint32_t seed, uint32_t blocks, const fs::path& view) {
    const float size = blocks * kBlockSize;
    LAND land{seed, size, float(seed % 628) / 100.0f, -size / 2, {}};
    land.river = {[&](float x) { return land.ValleyZ(x); }, [&](float x) { return land.RoadZ(x); },
                  [&](float x, float z) { return land.Ground(x, z); }, land.size};
    LocateFord(land.river);
    QMG_FILE qmg;
    QMG_BLOCKS& grid = qmg.blocks;
    grid.blockSize = kBlockSize;
    grid.minXZ[0] = grid.minXZ[1] = land.origin;
    grid.sizeXZ[0] = grid.sizeXZ[1] = land.size;
    grid.CreateSlots(blocks, blocks);

    qmg.materials.resize(1);
    qmg.materials[0].grass.name = "grass";
    qmg.materials[0].dirt.name = "mud";
    qmg.overlays.resize(1);
    qmg.overlays[0].type.name = "dirt_road";
    qmg.overlays[0].ApplyBuiltIn();

    // The drive map's picture of the level, about a metre a texel.
    const OVERVIEW_LAND overview{land.size, [&](float x, float z) { return land.Height(x, z); },
                                 [&](float x, float z) { return land.Ground(x, z); },
                                 [&](float x, float z) { return land.DirtWeight(x, z) / 255.0f; },
                                 [&](float x, float z) { return land.RoadMask(x, z); }};
    qmg.baseTexture = Compressed(MakeOverviewMap(overview, 1024), pg::FMT_DXT1);
    if (!view.empty() &&
        !WriteIntroView(overview, [&](float x) { return land.RoadZ(x); }, land.size * 0.06f, 1024, view)) {
        std::cerr << "levelgen: cannot write the intro's view into " << view << "\n";
        return false;
    }

    // How far the corner surface must sit under the land for positive detail;
    // the land outside the river's channel keeps the heights it had without it.
    float lift = 0;
    for (uint32_t bz = 0; bz < blocks; ++bz)
        for (uint32_t bx = 0; bx < blocks; ++bx) {
            const float x0 = bx * kBlockSize, z0 = bz * kBlockSize;
            const float c[4] = {land.Height(x0, z0), land.Height(x0 + kBlockSize, z0),
                                land.Height(x0 + kBlockSize, z0 + kBlockSize), land.Height(x0, z0 + kBlockSize)};
            for (int z = 0; z < BLOCK_SAMPLES; ++z)
                for (int x = 0; x < BLOCK_SAMPLES; ++x) {
                    const float u = x / 24.0f, v = z / 24.0f;
                    const float bilinear = (u * c[1] + (1 - u) * c[0]) * (1 - v) + v * (u * c[2] + (1 - u) * c[3]);
                    lift = std::max(lift, bilinear - land.Ground(x0 + x * kBlockSize / 24, z0 + z * kBlockSize / 24));
                }
        }
    for (uint32_t bz = 0; bz < blocks; ++bz)
        for (uint32_t bx = 0; bx < blocks; ++bx) {
            BLOCK_RESOURCE& slot = grid.slots[size_t(bz) * blocks + bx];
            slot.pBlock = std::make_unique<TERRAIN_BLOCK>(&qmg);
            MakeBlock(*slot.pBlock, land, int(bx), int(bz), lift);
        }

    AddPlants(qmg, {seed, land.size, land.origin, [&](float x, float z) { return land.Height(x, z); },
                    [&](float x) { return land.RoadZ(x); }, [&](float x, float z) { return land.RoadDistance(x, z); },
                    [&](float x, float z) { return land.ValleyDistance(x, z); },
                    [&](float x, float z) {
                        return land.HoleRadius(x, z) < 1.6f || (x < land.size * 0.16f && land.RoadDistance(x, z) < 24);
                    }});

    AddRoad(qmg, {land.size, land.origin, [&](float x) { return land.RoadZ(x); }, [&](float x, float z) {
                      return land.HoleRadius(x, z) > 1.2f && std::fabs(land.Height(x, z) - land.Ground(x, z)) < 0.01f;
                  }});

    TERRAIN_PARTITION partition;
    partition.CreateCells(grid);
    struct BRAND {
        const char* name;
        float box[6];
    } brands[] = {{"crate", {-1, 0, -1, 1, 2, 1}},
                  {"tank", {-1.2f, 0, -1.2f, 1.2f, 3, 1.2f}},
                  {"ramp", {-2.5f, 0, -1.25f, 2.5f, 1.5f, 1.25f}}};
    for (const BRAND& b : brands) {
        auto brand = std::make_unique<TERRAIN_MODELS_BRAND>();
        brand->alias = b.name;
        std::memcpy(brand->aabbLocal, b.box, sizeof(b.box));
        partition.modelBrands.push_back(std::move(brand));
    }
    const float startX = land.size * 0.06f;
    AddLocator(partition, "start_first", land, startX);
    AddLocator(partition, "start_second", land, startX - 14);
    // The mud hole's middle and the road's way through it.
    AddLocator(partition, "mud_hole", land, land.HoleX());
    AddTrailer(partition, land, startX - 14);
    AddRiver(partition, land.river, land.origin);
    // A few things by the road: crates and a tank at the start, ramps further on,
    // each beside the road, clear of a truck keeping to it.
    const struct {
        uint16_t brand;
        float along, across, yaw;
    } models[] = {{0, 0.10f, 9, 0.3f}, {0, 0.11f, 11, 1.1f}, {1, 0.12f, -10, 0},
                  {2, 0.35f, 9, 0.6f}, {2, 0.6f, 9, 0.6f},   {0, 0.8f, 8, 2.0f}};
    for (const auto& m : models) {
        const float x = land.size * m.along, z = land.RoadZ(x) + m.across;
        auto* model = new GLOBAL_MODEL_DATA;
        model->nModelBrand = m.brand;
        model->tmStored = Placement(land, x, z, m.yaw);
        partition.objects.push_back(model);
        partition.LinkObject(model, true);
    }
    // Lamps at the start area: the static lights that light trucks passing
    // by, under the heads of the street lamps the props put there.
    for (float along : {0.08f, 0.13f}) {
        const float x = land.size * along, z = land.RoadZ(x) + 7;
        auto* light = new LIGHT(pm::Color(1.0f, 0.85f, 0.6f, 1.0f),
                                pm::Vec3(land.origin + x, land.Height(x, z) + 6, land.origin + z),
                                pm::Vec3(0, -1, 0), 4.0f, 22.0f, 1.0f, 0.0f);
        partition.staticLights.push_back(light);
        partition.LinkStaticLight(light, true);
    }
    AddProps(partition, {[&](float x, float z) { return land.Height(x, z); }, [&](float x) { return land.RoadZ(x); },
                         land.size, land.origin});

    std::error_code ec;
    fs::create_directories(out, ec);
    const std::string path = "levels/" + name + ".qmg";
    if (!SaveQMGFile(path.c_str(), partition, qmg, out.c_str())) {
        std::cerr << "levelgen: cannot write " << (out / path) << "\n";
        return false;
    }
    return true;
}

// --- textures ---------------------------------------------------------------------

// Ground textures repeat every 256 texels, so each octave's lattice wraps
// there. Each octave is shifted by an offset of its own so the cell corners
// of the octaves never line up into a grid, and the octaves reach down to a
// grain of a few texels: the colour varies at every scale but with no period
// shorter than the texture, and the mip chain averages it out evenly with
// distance. `streaks` stretches the fine octaves along x: a road's wheel-worn
// grain, irregular, not stripes.
bool WriteTexture(const fs::path& path, uint32_t seed, float scale, const uint8_t low[3], const uint8_t high[3],
                  bool streaks) {
    pg::Image img = MakeImage(256, 256);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            float t = 0.5f, amplitude = 0.32f;
            int32_t n = 0;
            for (float cell = scale; cell >= 2.0f; cell *= 0.5f, amplitude *= 0.62f, ++n) {
                const float stretch = streaks && cell <= 8.0f ? 4.0f : 1.0f;
                const float cx = cell * stretch, cz = cell;
                const float ox = float(Hash(n, 1, seed) % 997) / 7.0f, oz = float(Hash(n, 2, seed) % 997) / 7.0f;
                t += amplitude * TiledNoise((x + ox * cx) / cx, (y + oz * cz) / cz, seed + uint32_t(n) * 31,
                                            int32_t(256 / cx));
            }
            uint8_t c[3];
            for (int i = 0; i < 3; ++i) c[i] = uint8_t(low[i] + (high[i] - low[i]) * std::clamp(t, 0.0f, 1.0f));
            Put(img, x, y, c[0], c[1], c[2], 255);
        }
    std::vector<uint8_t> png;
    if (pg::Failed(pg::WritePng(img, &png))) return false;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    return bool(f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size())));
}

bool MakeTextures(const fs::path& out) {
    struct TEX {
        const char* name;
        uint8_t low[3], high[3];
        float scale;
        bool streaks;
    } textures[] = {
        {"terrain/grass__d.png", {48, 84, 30}, {96, 140, 58}, 16, false},
        {"terrain/grass_dry__d.png", {96, 100, 48}, {150, 146, 84}, 16, false},
        {"terrain/dirt__d.png", {86, 64, 42}, {140, 110, 76}, 8, false},
        {"terrain/mud__d.png", {44, 34, 24}, {84, 66, 46}, 32, false},
        {"terrain/dirt_road__d.png", {110, 90, 64}, {170, 146, 110}, 8, true},
        {"dirt_road__s.png", {40, 40, 40}, {220, 220, 220}, 8, true},
        // The mud pool's surface: wet churned mud and the smoother mud between tracks.
        {"terrain/mud_wet__d.png", {30, 23, 16}, {70, 54, 38}, 16, false},
        {"terrain/mud_flat__d.png", {56, 44, 31}, {80, 64, 45}, 64, false},
    };
    uint32_t seed = 1;
    for (const TEX& t : textures)
        if (!WriteTexture(out / t.name, seed++, t.scale, t.low, t.high, t.streaks)) {
            std::cerr << "levelgen: cannot write " << (out / t.name) << "\n";
            return false;
        }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t seed = 1977, blocks = 15;
    std::string name = "morvaska", output, textures, view;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--seed" && more)
            seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--blocks" && more)
            blocks = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--name" && more)
            name = argv[++i];
        else if (a == "--textures" && more)
            textures = argv[++i];
        else if (a == "--view" && more)
            view = argv[++i];
        else if (!a.empty() && a[0] != '-' && output.empty())
            output = a;
        else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (!textures.empty()) return MakeTextures(textures) && MakePlantTextures(textures) ? 0 : 1;
    if (output.empty() || blocks < 1 || blocks > 256 || name.empty() || name.find_first_of("/\\:.") != std::string::npos) {
        std::cerr << kUsage;
        return 2;
    }
    if (!vfs::Init()) {
        std::cerr << "levelgen: no file system\n";
        return 1;
    }
    const bool ok = MakeLevel(fs::absolute(output), name, seed, blocks, view.empty() ? fs::path() : fs::absolute(view));
    vfs::Deinit();
    return ok ? 0 : 1;
}
