// The trucks' paint sheets: the painted body's colour with its panel lines,
// worn edges and road dirt, laid out as meshgen's "paint" item maps a body.
#pragma once

#include <string>

namespace qmtools {

// Writes scout_paint.png, hauler_paint.png and trailer_paint.png into the
// folder. Over u 0..0.75 a sheet is the truck seen from its side, front at
// the left, over u 0.75..1 seen from an end; v runs from the top of the
// truck down to the ground, so the dirt thickens towards the bottom and
// splashes up round the wheel arches.
bool WriteTruckPaint(const std::string& folder);

}  // namespace qmtools
