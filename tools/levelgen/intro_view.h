// What the intro clip flies over: the level's ground seen from above without
// the map's contours, its heights, and the road's line from the start on.
#pragma once

#include <filesystem>
#include <functional>

#include "tools/levelgen/overview_map.h"

// Writes "intro_ground.png" (texels², 0xAARRGGBB), "intro_heights.png" (height
// above the lowest point in centimetres, high byte in red, low byte in green)
// and "intro_path.txt" ("size texels" then "x z" lines in metres of the land's
// frame) into folder.
bool WriteIntroView(const OVERVIEW_LAND& land, const std::function<float(float x)>& roadZ, float startX,
                    uint32_t texels, const std::filesystem::path& folder);
