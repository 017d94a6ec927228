// meshgen's plants grown from a few numbers (see tree.cpp).
#pragma once

#include <cstdint>

#include "platform/gfx/xfile/xfile.h"

struct PLANT_SHAPE {
    float height = 6;        // metres to the top of the crown
    float crownHeight = 4;   // metres from the foot to the crown's centre
    float crownRadius = 2;   // metres
    float crownSquash = 1;   // the crown's height over its width
    float trunkRadius = 0.2f;  // metres at the foot; 0 for none (a bush)
    int leafCards = 40;      // at the near detail level
    int branches = 5;
    int detail = 2;          // 0 far, 1 middle, 2 near
    bool skinned = false;
    uint32_t seed = 1;
};

// The plant as frame "plant" under "root"; false for shapes that make no plant.
bool GrowPlant(const PLANT_SHAPE& shape, pxf::Hierarchy& h);
// A grass tuft: blades upright cards crossing at its axis, as frame "tuft" under "root".
bool GrowTuft(float height, float width, int blades, pxf::Hierarchy& h);
