#include "tests/support/damaged_level.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qmtest {

float FlipRiverNodeBit(std::string& level) {
    // A river record: its type (1), the material "Default" as a stored string, the node count, the nodes.
    static const char kRecord[] = "\x01\x00\x00\x00\x08\x00" "Default";
    const std::string record(kRecord, sizeof(kRecord));  // with the string's NUL
    const size_t at = level.find(record);
    if (at == std::string::npos || level.find(record, at + 1) != std::string::npos) return 0;
    const size_t count = at + record.size();
    if (count + 4 > level.size()) return 0;
    uint32_t nodes = 0;
    std::memcpy(&nodes, level.data() + count, 4);
    if (nodes < 2 || count + 4 + size_t(nodes) * 12 > level.size()) return 0;
    const size_t y = count + 4 + size_t(nodes - 1) * 12 + 4;
    uint32_t bits = 0;
    std::memcpy(&bits, level.data() + y, 4);
    int flip = 28;
    while (flip < 30 && (bits >> flip & 1)) ++flip;
    if (flip == 30) return 0;
    bits ^= 1u << flip;
    std::memcpy(level.data() + y, &bits, 4);
    return std::bit_cast<float>(bits);
}

}  // namespace qmtest
