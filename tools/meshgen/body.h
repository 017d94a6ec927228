// meshgen's truck shapes: boxes and side profiles with bevelled edges, and
// wheels with a lugged tread, sidewalls and a dished rim (see body.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "tools/meshgen/builder.h"

// A box from mn to mx whose twelve edges are cut back by bevel metres, with a
// flat normal on each of its 26 faces.
void AddBevelBox(Builder& b, const pm::Vec3& mn, const pm::Vec3& mx, float bevel, uint32_t material);

// A side profile (a simple polygon in the x-y plane, either winding) drawn
// out along z from z0 to z1, its edges round both ends cut back by bevel
// metres. False for a profile of fewer than three corners or of no area.
bool AddPrism(Builder& b, const std::vector<pm::Vec2>& profile, float z0, float z1, float bevel, uint32_t material);

// A wheel round the x axis (meshgen turns it onto z): a tyre of the given
// outer radius and width with tread lugs standing 2.5 cm proud of the
// grooves, the sidewalls bulging down to the rim at rimRadius (material 0,
// the tyre band's texture: u once round, v across with the sidewalls at its
// edges), and the rim dished in to a hub on the +x side (material 1).
// Segments go round in threes: two under a lug, one under a groove.
void AddTyredWheel(Builder& b, float radius, float width, float rimRadius, uint32_t segments);

// Texture coordinates for the vertices from first on, projected from the
// side (x, y), the end (z, y) or above (x, z) by each vertex's normal, into
// a paint sheet laid out over the box mn..mx: the sides fill u 0..0.75 with
// the front at u 0, the ends u 0.75..1; v runs from the box's top (0) to its
// bottom (1), so the sheet's dirt lies low on the body. Faces seen from
// above take the row of their height, a band as wide as 2 % of v across.
void ProjectPaint(Builder& b, uint32_t first, const pm::Vec3& mn, const pm::Vec3& mx);
