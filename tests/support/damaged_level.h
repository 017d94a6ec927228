// A level file as a damaged download brings it: one bit flipped in the river
// record's last curve node, throwing the node tens of millions of kilometres up.
#pragma once

#include <string>

namespace qmtest {

// Flips, in the level's bytes, the lowest clear one of the two exponent bits
// that multiply the first river's last node height by 2^32 or 2^64 (the
// shipped level's 13.49 m becomes 5.79e10 m); gives the flipped value, or 0
// when the level holds no single river record of the material "Default".
float FlipRiverNodeBit(std::string& level);

}  // namespace qmtest
