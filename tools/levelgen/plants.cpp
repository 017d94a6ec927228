/*
 * Fills a level's blocks with trees, bushes and grass tufts, and paints the textures they wear.
 * AddPlants registers the plant brands first, then tests jittered lattice points against the
 * land's callbacks and hands those that pass to PLACER, which stores the plant and links it to its
 * block; the grass pass comes last and writes packed tufts instead. One random stream runs through
 * all these passes, so their order is part of the result. MakePlantTextures shares none of that
 * state: it paints pictures in memory from fixed seeds and saves them as PNG files.
 */
#include "tools/levelgen/plants.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/random.h"

#include "platform/gfx/image.h"
#include "terrain/plant_mesh.h"
#include "terrain/qmg_file.h"

using namespace gravik;

namespace {

constexpr float kPi = 3.14159265f;

using Random = TOOL_RANDOM;

// Smooth patches in [0, 1]: where the woods stand.
float Patches(float x, float z, uint32_t seed) {
    // The remainders of the seed only shift the phases, so another seed moves the patches without
    // changing their size; along x one wave is about 609 m long (97 * 2 pi).
    const float a = std::sin(x / 97.0f + float(seed % 17)) * std::cos(z / 83.0f + float(seed % 29));
    const float b = std::sin((x + z) / 41.0f + float(seed % 7)) * 0.35f;
    // The sum a + b can reach 1.35 either way, which would give 1.175 here, so the clamp flattens
    // the strongest patches to 1 and the barest ground to 0.
    return std::clamp(0.5f + 0.5f * (a + b), 0.0f, 1.0f);
}

// The brands in level order: a plant's brand index is its place here.
enum BRAND : uint16_t { BIRCH, PINE, BUSH };
// Must keep the order of BRAND: AddPlants appends the names in this order while Add stores the
// enum value as the index, which also needs plantBrands to be empty beforehand.
const char* const kBrands[] = {"birch", "pine", "bush"};

// Maps scales 0.25 to 4 onto 0 to 255 and clamps what lies outside; scale 1 gives 0.75 / 3.75 *
// 255 + 0.5 = 51.5, stored as 51.
uint8_t ScaleByte(float s) { return uint8_t(std::clamp((s - 0.25f) / 3.75f * 255.0f + 0.5f, 0.0f, 255.0f)); }

struct PLACER {
    QMG_FILE& qmg;
    const PLANT_LAND& land;
    Random random;
    uint32_t counts[3] = {0, 0, 0};

    void Add(BRAND brand, float x, float z, float scale) {
        QMG_BLOCKS& grid = qmg.blocks;
        const int bx = int(x / grid.blockSize), bz = int(z / grid.blockSize);
        // Jitter can carry a point past the land's far edge. Such a plant is dropped without being
        // counted, and so is one whose block slot is empty.
        if (bx < 0 || bz < 0 || uint32_t(bx) >= grid.numBlocksX || uint32_t(bz) >= grid.numBlocksZ) return;
        TERRAIN_BLOCK* block = grid.slots[size_t(bz) * grid.numBlocksX + size_t(bx)].pBlock.get();
        if (!block) return;
        // Chunks fill one after another whatever block a plant is in, so one chunk can hold plants
        // of many blocks.
        if (qmg.plantChunks.empty() || qmg.plantChunks.back().numInstances == PLANT_CHUNK_SIZE)
            qmg.plantChunks.emplace_back();
        TERRAIN_PLANTS_CHUNK& chunk = qmg.plantChunks.back();
        TERRAIN_PLANT& plant = chunk.pInstances[chunk.numInstances++];
        plant.brand = brand;
        // A little sunk, so the foot stands in the ground on a slope.
        plant.staticInstance.position[0] = land.origin + x;
        plant.staticInstance.position[1] = land.height(x, z) - 0.1f;
        plant.staticInstance.position[2] = land.origin + z;
        // A turn about y as a quaternion in x, y, z, w order, hence the half angles: a yaw of pi
        // gives (0, 1, 0, 0).
        const float yaw = random.Range(0, 2 * kPi);
        plant.staticInstance.rotation = PackSignedVec4(pm::Vec4(0, std::sin(yaw / 2), 0, std::cos(yaw / 2)));
        // Width and depth share one byte so the trunk stays round; only the height varies, by -5
        // to +10 percent.
        const uint8_t s = ScaleByte(scale), tall = ScaleByte(scale * random.Range(0.95f, 1.1f));
        plant.staticInstance.scale[0] = s;
        plant.staticInstance.scale[1] = tall;
        // The second number is drawn only for a tinted plant, so changing the 0.15 also shifts the
        // random stream for everything placed later.
        plant.staticInstance.scale[2] = s;
        // Some plants are autumn-brown.
        plant.staticInstance.tint = random.Next() < 0.15f ? uint8_t(random.Range(60, 160)) : 0;
        // The block keeps the address of the entry inside its chunk, so filled chunks must stay
        // where they are in memory.
        block->plants.push_back(&plant);
        ++counts[brand];
    }
};

// The meadow: tufts over open ground, none on the road, in the mud or in the
// hole; sub-block by sub-block (x outer, z inner), as the blocks' chunks list them.
void AddGrass(QMG_FILE& qmg, const PLANT_LAND& land, Random& r) {
    auto brand = std::make_unique<TERRAIN_GRASS_BRAND>();
    brand->alias = "meadow";
    QMG_BLOCKS& grid = qmg.blocks;
    const float cell = grid.blockSize / 4;
    constexpr int kTries = 70;  // a sub-block of 16 m: one tuft in about 3.7 square metres at most
    for (uint32_t bz = 0; bz < grid.numBlocksZ; ++bz)
        for (uint32_t bx = 0; bx < grid.numBlocksX; ++bx) {
            TERRAIN_BLOCK* block = grid.slots[size_t(bz) * grid.numBlocksX + bx].pBlock.get();
            if (!block) continue;
            GRASS_CHUNK chunk{};
            // This is the index the brand gets when it is appended at the end of the function, so
            // no other grass brand may be added in between.
            chunk.nBrand = uint16_t(qmg.grassBrands.size());
            chunk.nFirstInstance = brand->GetInstanceCount();
            const float x0 = float(bx) * grid.blockSize, z0 = float(bz) * grid.blockSize;
            const float* c = block->cornerHeights;
            for (int sx = 0; sx < 4; ++sx)
                for (int sz = 0; sz < 4; ++sz)
                    for (int i = 0; i < kTries; ++i) {
                        const float x = x0 + (float(sx) + r.Next()) * cell, z = z0 + (float(sz) + r.Next()) * cell;
                        // A rejected try is not repeated, so the meadow thins out towards roads
                        // and patch edges. The factor 1.7 makes these patches smaller than the
                        // woods', and seed + 5 moves them elsewhere.
                        if (land.roadDistance(x, z) < 7 || land.valleyDistance(x, z) < 32 || land.keepClear(x, z) ||
                            Patches(x * 1.7f, z * 1.7f, land.seed + 5) < 0.35f)
                            continue;
                        const float u = (x - x0) / grid.blockSize, v = (z - z0) / grid.blockSize;
                        // Blends the corner heights, which run round the block: c[0] at its
                        // origin, c[1] at high x, c[2] at high x and z, c[3] at high z. In the
                        // middle the base is the mean of the four.
                        const float base = (u * c[1] + (1 - u) * c[0]) * (1 - v) + v * (u * c[2] + (1 - u) * c[3]);
                        // Packs u and v across the block, a random value, and the height above the
                        // blended base in 255 steps over 16 m: 1 m gives 16.4, stored as 16.
                        // Heights outside that range are clamped.
                        const uint8_t tuft[4] = {uint8_t(std::min(u * 255.0f + 0.5f, 255.0f)),
                                                 uint8_t(std::min(v * 255.0f + 0.5f, 255.0f)), uint8_t(r.Next() * 200),
                                                 uint8_t(std::clamp((land.height(x, z) - base) / 16 * 255 + 0.5f, 0.0f, 255.0f))};
                        brand->instances.insert(brand->instances.end(), tuft, tuft + 4);
                        // The counts follow the same order as the instances, so a sub-block's
                        // tufts start at nFirstInstance plus the counts before its own. Reordering
                        // the loops would break this.
                        ++chunk.numInstances[sx * 4 + sz];
                    }
            if (brand->GetInstanceCount() > chunk.nFirstInstance) block->grassChunks.push_back(chunk);
        }
    std::cout << "levelgen: " << brand->GetInstanceCount() << " grass tufts\n";
    qmg.grassBrands.push_back(std::move(brand));
}

}  // namespace

void AddPlants(QMG_FILE& qmg, const PLANT_LAND& land) {
    for (const char* name : kBrands) {
        auto brand = std::make_unique<TERRAIN_PLANTS_BRAND>();
        brand->alias = name;
        qmg.plantBrands.push_back(std::move(brand));
    }
    // The product wraps at 32 bits and spreads neighbouring seeds far apart; the + 1 keeps land
    // seed 0 from giving 0.
    PLACER placer{qmg, land, Random{land.seed * 747796405u + 1}};
    // A reference, not a copy: Add draws yaw, height and tint from the same stream, so one more
    // draw anywhere changes every later plant.
    Random& r = placer.random;
    // Woods on the hills: a jittered 9 m lattice where the patches are thick
    // and the ground stands high, pines higher up than birches.
    constexpr float kWoodStep = 9.0f;
    for (float z = kWoodStep / 2; z < land.size; z += kWoodStep)
        for (float x = kWoodStep / 2; x < land.size; x += kWoodStep) {
            const float px = x + r.Range(-3.5f, 3.5f), pz = z + r.Range(-3.5f, 3.5f);
            const float wood = Patches(px, pz, land.seed);
            const float h = land.height(px, pz);
            // The chance to keep a tree grows from 0 at wood 0.55 to 0.99 at 1; at 0.75 it is
            // 0.44.
            if (wood < 0.55f || h < 24.0f || r.Next() > (wood - 0.55f) * 2.2f) continue;
            if (land.roadDistance(px, pz) < 14.0f || land.valleyDistance(px, pz) < 45.0f || land.keepClear(px, pz))
                continue;
            // Above 34 m it is always a pine, and no number is drawn; from 24 to 34 m three in ten
            // are.
            const BRAND brand = h > 34.0f || r.Next() < 0.3f ? PINE : BIRCH;
            placer.Add(brand, px, pz, r.Range(0.8f, 1.3f));
        }
    // Bushes along the road, clear of its verges, and along the valley's sides.
    for (float x = 4; x < land.size; x += 6.0f)
        for (float side : {-1.0f, 1.0f}) {
            if (r.Next() > 0.45f) continue;
            const float px = x + r.Range(-2, 2), pz = land.roadZ(px) + side * r.Range(13, 18);
            // The offset of 13 to 18 m is measured along z, so where the road runs aslant the true
            // distance is shorter: 13 m beside a 45 degree stretch is only about 9 m, and that
            // bush is dropped here.
            if (land.roadDistance(px, pz) < 12.0f || land.keepClear(px, pz)) continue;
            placer.Add(BUSH, px, pz, r.Range(0.8f, 1.4f));
        }
    constexpr float kValleyStep = 7.0f;
    for (float z = 0; z < land.size; z += kValleyStep)
        for (float x = 0; x < land.size; x += kValleyStep) {
            const float px = x + r.Range(-3, 3), pz = z + r.Range(-3, 3);
            const float v = land.valleyDistance(px, pz);
            // The band starts outside the 32 m the grass keeps clear and overlaps the woods, which
            // begin at 45 m.
            if (v < 35.0f || v > 60.0f || r.Next() > 0.3f) continue;
            if (land.roadDistance(px, pz) < 12.0f || land.keepClear(px, pz)) continue;
            placer.Add(BUSH, px, pz, r.Range(0.9f, 1.5f));
        }
    AddGrass(qmg, land, r);
    std::cout << "levelgen: " << placer.counts[BIRCH] << " birches, " << placer.counts[PINE] << " pines, "
              << placer.counts[BUSH] << " bushes\n";
}

// --- pictures ---------------------------------------------------------------------

namespace {

struct PICTURE {
    pg::Image img;
    explicit PICTURE(uint32_t size) {
        img.format = pg::FMT_A8R8G8B8;
        img.width = img.height = size;
        img.levels = 1;
        img.Allocate();
    }
    // Coordinates wrap round, so a shape drawn over one edge continues at the opposite one and the
    // picture tiles.
    uint8_t* At(uint32_t x, uint32_t y) { return img.data[0].data() + (size_t(y % img.height) * img.width + x % img.width) * 4; }
    // Bytes lie in memory as blue, green, red, alpha. Colours are clamped, so callers may pass
    // shades brighter than 255.
    void Put(uint32_t x, uint32_t y, float r, float g, float b, uint8_t a) {
        uint8_t* t = At(x, y);
        t[0] = uint8_t(std::clamp(b, 0.0f, 255.0f));
        t[1] = uint8_t(std::clamp(g, 0.0f, 255.0f));
        t[2] = uint8_t(std::clamp(r, 0.0f, 255.0f));
        t[3] = a;
    }
    bool Save(const std::filesystem::path& path) {
        std::vector<uint8_t> png;
        if (pg::Failed(pg::WritePng(img, &png))) return false;
        std::error_code ec;
        // The error code keeps this from throwing; if the folder can't be made, the file doesn't
        // open and the write below reports the failure.
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        return bool(f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size())));
    }
};

// Bark: dark furrows running up a lighter skin; birch bark is pale with dark marks.
PICTURE Bark(bool pale, uint32_t seed) {
    constexpr uint32_t kSize = 128;
    PICTURE p(kSize);
    Random r{seed};
    std::vector<float> furrow(kSize);
    for (float& f : furrow) f = r.Next();
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            // Two whole waves fit the picture's height, so the bark joins up from top to bottom;
            // each column's furrow value shifts its phase.
            const float wave = std::sin((float(y) / kSize * 2 + furrow[x] * 0.3f) * 2 * kPi);
            const float dark = std::clamp(furrow[x] * 1.5f - 0.8f + wave * 0.15f, 0.0f, 1.0f);
            if (pale) {
                // Marks are 5 rows high and return every 35 rows, one band higher for each 16
                // columns to the right. Only the 9-texel strips whose furrow value is above 0.8
                // get them.
                const float mark = (furrow[(x / 9) % kSize] > 0.8f && (y / 5 + x / 16) % 7 == 0) ? 0.7f : 0.0f;
                const float l = 215 - 40 * dark - 150 * mark;
                p.Put(x, y, l, l * 0.97f, l * 0.9f, 255);
            } else {
                const float l = 1 - 0.6f * dark;
                p.Put(x, y, 105 * l, 78 * l, 52 * l, 255);
            }
        }
    return p;
}

// Leaf cards: leaves (or needle tufts) on a clear ground, each its own shade.
PICTURE Leaves(const float base[3], bool needles, uint32_t seed) {
    constexpr uint32_t kSize = 128;
    PICTURE p(kSize);
    // The clear texels still carry a darkened leaf colour, so filtering across a leaf's edge
    // doesn't blend in black.
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) p.Put(x, y, base[0] * 0.6f, base[1] * 0.6f, base[2] * 0.6f, 0);
    Random r{seed};
    const int count = needles ? 70 : 55;
    for (int i = 0; i < count; ++i) {
        const float cx = r.Range(10, kSize - 10.0f), cy = r.Range(10, kSize - 10.0f);
        const float angle = r.Range(0, 2 * kPi), shade = r.Range(0.7f, 1.25f);
        const float length = needles ? r.Range(14, 24) : r.Range(9, 15), width = needles ? 1.2f : length * 0.45f;
        const float ca = std::cos(angle), sa = std::sin(angle);
        const int reach = int(length) + 2;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                // Turns the offset into the leaf's own axes, with u = 1 at the tip and v = 1 at
                // the widest edge, so length and width are half sizes. The factor 1 + u * u
                // narrows the ends: at u = 0.8 the half width is 0.47, where a plain ellipse has
                // 0.6.
                const float u = (dx * ca + dy * sa) / length, v = (-dx * sa + dy * ca) / width;
                // A leaf: an ellipse pointed at both ends; a needle: a thin stroke.
                const float inside = needles ? (std::fabs(u) < 1 && std::fabs(v) < 1) : u * u + v * v * (1 + u * u) < 1;
                if (!inside) continue;
                const float vein = needles ? 1.0f : (std::fabs(v) < 0.12f ? 0.8f : 1.0f);
                // A negative coordinate turns into a huge unsigned one, which At still wraps
                // correctly because 128 divides 2^32: -3 lands on 125.
                p.Put(uint32_t(int(cx) + dx), uint32_t(int(cy) + dy), base[0] * shade * vein,
                      base[1] * shade * vein, base[2] * shade * vein, 255);
            }
    }
    return p;
}

// Grass blades: thin tapering strokes from the foot of the card up.
PICTURE Blades(uint32_t seed) {
    constexpr uint32_t kSize = 64;
    PICTURE p(kSize);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) p.Put(x, y, 60, 96, 36, 0);
    Random r{seed};
    for (int i = 0; i < 22; ++i) {
        // Rows count downwards, so a smaller top makes a taller blade.
        const float foot = r.Range(4, kSize - 4.0f), lean = r.Range(-0.35f, 0.35f), top = r.Range(10, 40);
        const float shade = r.Range(0.75f, 1.2f);
        for (uint32_t y = uint32_t(top); y < kSize; ++y) {
            const float t = (float(kSize) - float(y)) / (float(kSize) - top);  // 0 at the foot, 1 at the tip
            // The half width shrinks from 1.9 texels at the foot to 0.3 at the tip.
            const float cx = foot + lean * (float(kSize) - float(y)), half = 1.6f * (1 - t) + 0.3f;
            // Blades leaning over a side are cut off there, as Put would wrap them to the other
            // side.
            for (int x = int(cx - half); x <= int(cx + half); ++x)
                if (x >= 0 && x < int(kSize))
                    p.Put(uint32_t(x), y, (70 + 40 * t) * shade, (105 + 50 * t) * shade, (38 + 10 * t) * shade, 255);
        }
    }
    return p;
}

}  // namespace

bool MakePlantTextures(const std::filesystem::path& folder) {
    const float birch[3] = {96, 150, 58}, pine[3] = {40, 84, 44}, bush[3] = {70, 118, 40};
    struct {
        const char* name;
        PICTURE picture;
    } pictures[] = {
        {"plants/bark__d.png", Bark(false, 3)},
        {"plants/birch_bark__d.png", Bark(true, 5)},
        {"plants/birch_leaves__da.png", Leaves(birch, false, 7)},
        {"plants/pine_needles__da.png", Leaves(pine, true, 11)},
        {"plants/bush_leaves__da.png", Leaves(bush, false, 13)},
        {"grass/meadow_blades__da.png", Blades(17)},
    };
    // All pictures are painted before the first is saved; a failure stops the loop and leaves the
    // files already written.
    for (auto& p : pictures)
        if (!p.picture.Save(folder / p.name)) {
            std::cerr << "levelgen: cannot write " << (folder / p.name) << "\n";
            return false;
        }
    return true;
}
