/*
 * Measures vertex declarations by walking an element array up to its terminator, so the array
 * passed in must end with one.
 */
#include "platform/math/vertex_element.h"

namespace pm {

uint32_t GetDeclLength(const VertexElement* decl) {
    uint32_t n = 0;
    while (!IsDeclEnd(decl[n])) ++n;
    return n;
}

uint32_t GetDeclTypeSize(uint8_t type) {
    static const uint8_t sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};
    return type < sizeof(sizes) ? sizes[type] : 0;
}

uint32_t GetDeclVertexSize(const VertexElement* decl, uint32_t stream) {
    uint32_t size = 0;
    for (uint32_t i = 0; !IsDeclEnd(decl[i]); ++i) {
        if (decl[i].stream != stream) continue;
        // Offsets may leave gaps or come unordered, so the furthest end counts: FLOAT3 at 0 and
        // COLOR at 12 give 16.
        uint32_t end = decl[i].offset + GetDeclTypeSize(decl[i].type);
        if (end > size) size = end;
    }
    return size;
}

}  // namespace pm
