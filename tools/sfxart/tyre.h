// The tyres' rubber: the albedo and specular maps of the tyre band.
#pragma once

#include <string>

namespace qmtools {

// Writes tyre.png (dark rubber: tread blocks across the middle, smooth
// sidewall shoulders at both edges, grooves darker still) and tyre_spec.png
// (nearly black: the wet look's gloss and the sky it mirrors stay a sheen)
// into the folder.
// The band's u runs once round the tyre, v across its width.
bool WriteTyreTextures(const std::string& folder);

}  // namespace qmtools
