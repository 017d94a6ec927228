// The tyres' rubber: the albedo and specular maps of the tyre band.
#pragma once

#include <string>

namespace qmtools {

// Writes tyre.png (dark rubber: tread blocks across the middle, smooth
// sidewall shoulders at both edges, grooves darker still) and tyre_spec.png
// (a dim specular map, so even a wet tyre only gets a sheen) into the folder.
// The band's u runs once round the tyre, v across its width.
bool WriteTyreTextures(const std::string& folder);

}  // namespace qmtools
