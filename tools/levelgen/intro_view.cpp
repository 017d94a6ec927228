/*
 * Draws the ground picture first, then samples heights and the road's line from the same land; a
 * picture that fails to write ends the run with false, leaving earlier output in place.
 */
#include "tools/levelgen/intro_view.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "tools/png_file.h"

bool WriteIntroView(const OVERVIEW_LAND& land, const std::function<float(float x)>& roadZ, float startX,
                    uint32_t texels, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const pg::Image ground = MakeOverviewMap(land, texels, false);
    if (!qmtools::WritePngFile(reinterpret_cast<const uint32_t*>(ground.data[0].data()), texels, texels,
                               (folder / "intro_ground.png").string()))
        return false;

    const float step = land.size / float(texels);
    std::vector<float> h(size_t(texels) * texels);
    // Sampled at texel centres, rows along z: 960 m over 1024 texels puts the first sample near
    // 0.47 m.
    for (uint32_t j = 0; j < texels; ++j)
        for (uint32_t i = 0; i < texels; ++i) h[size_t(j) * texels + i] = land.height((i + 0.5f) * step, (j + 0.5f) * step);
    // Needs texels above zero, since an empty grid has no element to dereference.
    const float lowest = *std::min_element(h.begin(), h.end());
    std::vector<uint32_t> packed(h.size());
    for (size_t k = 0; k < h.size(); ++k) {
        // Heights over 655.35 m saturate; 12.34 m gives 1234, stored as red 4, green 210.
        const uint32_t cm = uint32_t(std::clamp(std::lround((h[k] - lowest) * 100.0f), 0L, 65535L));
        packed[k] = 0xFF000000u | (cm >> 8) << 16 | (cm & 255) << 8;
    }
    if (!qmtools::WritePngFile(packed.data(), texels, texels, (folder / "intro_heights.png").string())) return false;

    // The road from the start on, a point every 10 m of x.
    std::ofstream path(folder / "intro_path.txt");
    path << land.size << " " << texels << "\n";
    // Ends 400 m on or 20 m before the far edge, whichever is nearer: size 960 and startX 57.6
    // give 457.6.
    for (float x = startX; x < std::min(land.size - 20.0f, startX + 400.0f); x += 10.0f) path << x << " " << roadZ(x) << "\n";
    return bool(path);
}
