// Vertex element descriptions: declaration types and usages numbered as the
// game's stored data and shaders hold them.
#pragma once

#include <cstdint>

namespace pm {

enum DeclType : uint8_t {
    DECLTYPE_FLOAT1 = 0,
    DECLTYPE_FLOAT2 = 1,
    DECLTYPE_FLOAT3 = 2,
    DECLTYPE_FLOAT4 = 3,
    DECLTYPE_COLOR = 4,  // four bytes B G R A, read as normalised r g b a
    DECLTYPE_UBYTE4 = 5,
    DECLTYPE_SHORT2 = 6,
    DECLTYPE_SHORT4 = 7,
    DECLTYPE_UBYTE4N = 8,
    DECLTYPE_SHORT2N = 9,
    DECLTYPE_SHORT4N = 10,
    DECLTYPE_USHORT2N = 11,
    DECLTYPE_USHORT4N = 12,
    DECLTYPE_UDEC3 = 13,
    DECLTYPE_DEC3N = 14,
    DECLTYPE_FLOAT16_2 = 15,
    DECLTYPE_FLOAT16_4 = 16,
    DECLTYPE_UNUSED = 17,
};

enum DeclUsage : uint8_t {
    DECLUSAGE_POSITION = 0,
    DECLUSAGE_BLENDWEIGHT = 1,
    DECLUSAGE_BLENDINDICES = 2,
    DECLUSAGE_NORMAL = 3,
    DECLUSAGE_PSIZE = 4,
    DECLUSAGE_TEXCOORD = 5,
    DECLUSAGE_TANGENT = 6,
    DECLUSAGE_BINORMAL = 7,
    DECLUSAGE_TESSFACTOR = 8,
    DECLUSAGE_POSITIONT = 9,
    DECLUSAGE_COLOR = 10,
    DECLUSAGE_FOG = 11,
    DECLUSAGE_DEPTH = 12,
    DECLUSAGE_SAMPLE = 13,
};

enum DeclMethod : uint8_t { DECLMETHOD_DEFAULT = 0 };

struct VertexElement {
    uint16_t stream;
    uint16_t offset;
    uint8_t type;
    uint8_t method;
    uint8_t usage;
    uint8_t usageIndex;
};

// Terminates a declaration array.
constexpr VertexElement kDeclEnd = {0xFF, 0, DECLTYPE_UNUSED, 0, 0, 0};

inline bool IsDeclEnd(const VertexElement& e) { return e.stream == 0xFF && e.type == DECLTYPE_UNUSED; }

// Number of elements before the terminator.
uint32_t GetDeclLength(const VertexElement* decl);
// Size in bytes of one element of the given type (0 for unused).
uint32_t GetDeclTypeSize(uint8_t type);
// Bytes per vertex of one stream of a declaration.
uint32_t GetDeclVertexSize(const VertexElement* decl, uint32_t stream);

}  // namespace pm
