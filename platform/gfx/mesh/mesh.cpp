/*
 * Holds indexed triangle meshes in system memory, with vertex bytes laid out by a checked
 * declaration, 16-bit indices and one attribute id per face, and hands them to a device for
 * drawing. Create sets up the arrays, and callers fill them between lock and unlock calls. A
 * finished write lock or an optimisation raises a version number, which the device buffer getters
 * compare with their copy to decide on an upload. Drawing goes by the attribute table, so that
 * must be rebuilt after indices or attributes change. Conversions between element types pass
 * through a four-float value, and adjacency holds one neighbour per edge at face * 3 + edge.
 */
#include "platform/gfx/mesh/mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "platform/gfx/device.h"

namespace pmesh {

namespace {

// Far beyond any mesh the game draws, well inside size_t.
constexpr uint64_t kMaxBufferBytes = uint64_t(1) << 30;

// NaN comes out as lo, so every clamped value has an integer.
float Clamp(float v, float lo, float hi) { return v >= lo ? (v > hi ? hi : v) : lo; }

// Halves round upward, not away from zero: 2.5 gives 3 and -2.5 gives -2. Callers clamp first so
// that the cast stays in range.
int32_t RoundToInt(float v) { return static_cast<int32_t>(std::floor(v + 0.5f)); }

// Unknown types also count as 4, so callers settle that a type is supported before they use this.
uint32_t ComponentCount(uint8_t type) {
    switch (type) {
    case pm::DECLTYPE_FLOAT1: return 1;
    case pm::DECLTYPE_FLOAT2: case pm::DECLTYPE_SHORT2: case pm::DECLTYPE_SHORT2N: case pm::DECLTYPE_FLOAT16_2: return 2;
    case pm::DECLTYPE_FLOAT3: return 3;
    default: return 4;
    }
}

}  // namespace

const char* ResultText(Result r) {
    switch (r) {
    case Result::Ok: return "ok";
    case Result::InvalidCall: return "invalid call";
    case Result::TooManyVertices: return "more than 65535 vertices";
    case Result::TooLarge: return "mesh too large";
    case Result::InvalidData: return "invalid mesh data";
    case Result::Unsupported: return "unsupported vertex layout";
    }
    // Reached only by a value that matches none of the cases above.
    return "unknown";
}

// ---- Element conversion ----

uint16_t FloatToHalf(float f) {
    // Works on the bits: a float has 8 exponent bits with bias 127 and 23 mantissa bits, a half
    // has 5 with bias 15 and 10. Each range of magnitudes below needs its own treatment.
    const uint32_t x = std::bit_cast<uint32_t>(f);
    uint32_t sign = (x >> 16) & 0x8000u;
    uint32_t absx = x & 0x7FFFFFFFu;
    // Infinity keeps its sign and becomes 0x7C00. NaN becomes 0x7E00 plus sign, dropping its
    // payload but staying a NaN.
    if (absx >= 0x7F800000u) return static_cast<uint16_t>(sign | 0x7C00u | (absx > 0x7F800000u ? 0x200u : 0u));
    // 0x477FF000 is 65520, midway between the largest half, 65504, and 65536. The tie goes to
    // even, which here means infinity.
    if (absx >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);  // rounds past the largest half
    if (absx < 0x38800000u) {
        // Subnormal half (or zero): shift the full mantissa, round to nearest even.
        if (absx < 0x33000000u) return static_cast<uint16_t>(sign);
        // Below 2^-14 a half counts in steps of 2^-24. For 2^-15, `e` is 112 and the shift 14, so
        // 0x800000 becomes 0x200, and 512 steps of 2^-24 are 2^-15 again. Exactly 2^-25 is a tie
        // and rounds to 0.
        uint32_t e = absx >> 23;
        uint32_t m = (absx & 0x7FFFFFu) | 0x800000u;
        uint32_t shift = 126 - e;  // 14..24
        uint32_t h = m >> shift;
        uint32_t rem = m & ((1u << shift) - 1), half = 1u << (shift - 1);
        // Rounding 0x3FF up gives 0x400, which is just the encoding of the smallest normal half,
        // so the carry needs no special case.
        if (rem > half || (rem == half && (h & 1))) ++h;
        return static_cast<uint16_t>(sign | h);
    }
    // Subtracting 112 << 23 changes the bias from 127 to 15: 1.0 is 0x3F800000, leaves 0x07800000
    // and shifts down to 0x3C00. A carry from the rounding below runs into the exponent correctly,
    // and the 65520 test has already taken the values that would overflow.
    uint32_t h = ((absx - 0x38000000u) >> 13);
    uint32_t rem = absx & 0x1FFFu;
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1))) ++h;
    return static_cast<uint16_t>(sign | h);
}

// Exact for every finite half, since a float can hold each of them.
float HalfToFloat(uint16_t h) {
    uint32_t sign = (h & 0x8000u) << 16;
    uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FFu;
    uint32_t x;
    if (e == 0) {
        // With exponent 0 there is no implied leading one, so the value is the mantissa times
        // 2^-24. Negating the float afterwards keeps a negative zero negative.
        float f = std::ldexp(static_cast<float>(m), -24);
        return sign ? -f : f;
    }
    if (e == 31) x = sign | 0x7F800000u | (m << 13);
    else x = sign | ((e + 112) << 23) | (m << 13);
    // Normal values had 112 added to their exponent to go from bias 15 to 127: 0x3C00 has exponent
    // 15, which becomes 127, or 1.0.
    return std::bit_cast<float>(x);
}

// Widens one stored element to four floats. Components the type lacks keep their defaults, so a
// FLOAT2 of (u, v) reads as (u, v, 0, 1). An unsupported type returns false with only the defaults
// in `out`.
bool DecodeElement(uint8_t type, const uint8_t* s, pm::Vec4& out) {
    out = pm::Vec4(0, 0, 0, 1);
    float* o = &out.x;
    switch (type) {
    case pm::DECLTYPE_FLOAT1: case pm::DECLTYPE_FLOAT2: case pm::DECLTYPE_FLOAT3: case pm::DECLTYPE_FLOAT4:
        // Copied bytewise because a vertex offset needn't be aligned for floats; the 16-bit types
        // below do the same.
        std::memcpy(o, s, 4 * ComponentCount(type));
        return true;
    case pm::DECLTYPE_COLOR:  // B G R A bytes
        out = pm::Vec4(s[2] / 255.0f, s[1] / 255.0f, s[0] / 255.0f, s[3] / 255.0f);
        return true;
    case pm::DECLTYPE_UBYTE4:
        out = pm::Vec4(s[0], s[1], s[2], s[3]);
        return true;
    case pm::DECLTYPE_UBYTE4N:
        out = pm::Vec4(s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f, s[3] / 255.0f);
        return true;
    case pm::DECLTYPE_SHORT2: case pm::DECLTYPE_SHORT4: case pm::DECLTYPE_SHORT2N: case pm::DECLTYPE_SHORT4N: {
        bool norm = type == pm::DECLTYPE_SHORT2N || type == pm::DECLTYPE_SHORT4N;
        for (uint32_t k = 0; k < ComponentCount(type); ++k) {
            int16_t v;
            std::memcpy(&v, s + 2 * k, 2);
            // -32768 / 32767 falls slightly below -1, so the clamp gives the two lowest shorts the
            // same value, -1.
            o[k] = norm ? std::max(-1.0f, v / 32767.0f) : static_cast<float>(v);
        }
        return true;
    }
    case pm::DECLTYPE_FLOAT16_2: case pm::DECLTYPE_FLOAT16_4:
        for (uint32_t k = 0; k < ComponentCount(type); ++k) {
            uint16_t v;
            std::memcpy(&v, s + 2 * k, 2);
            o[k] = HalfToFloat(v);
        }
        return true;
    default:
        return false;
    }
}

// The counterpart of DecodeElement: surplus components are dropped, and integer types are clamped
// before rounding so an out-of-range value saturates instead of wrapping. NaN comes out at the low
// bound. An unsupported type returns false and writes nothing.
bool EncodeElement(uint8_t type, const pm::Vec4& value, uint8_t* d) {
    const float* v = &value.x;
    switch (type) {
    case pm::DECLTYPE_FLOAT1: case pm::DECLTYPE_FLOAT2: case pm::DECLTYPE_FLOAT3: case pm::DECLTYPE_FLOAT4:
        std::memcpy(d, v, 4 * ComponentCount(type));
        return true;
    case pm::DECLTYPE_COLOR: {
        static const int order[4] = {2, 1, 0, 3};  // r g b a to their bytes
        // 0.5 becomes 127.5 and rounds to 128. `order` sends red to byte 2 and blue to byte 0,
        // undoing the swap made in decoding.
        for (int k = 0; k < 4; ++k) d[order[k]] = static_cast<uint8_t>(RoundToInt(Clamp(v[k], 0, 1) * 255.0f));
        return true;
    }
    case pm::DECLTYPE_UBYTE4:
        for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(RoundToInt(Clamp(v[k], 0, 255)));
        return true;
    case pm::DECLTYPE_UBYTE4N:
        for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(RoundToInt(Clamp(v[k], 0, 1) * 255.0f));
        return true;
    case pm::DECLTYPE_SHORT2: case pm::DECLTYPE_SHORT4: case pm::DECLTYPE_SHORT2N: case pm::DECLTYPE_SHORT4N: {
        bool norm = type == pm::DECLTYPE_SHORT2N || type == pm::DECLTYPE_SHORT4N;
        for (uint32_t k = 0; k < ComponentCount(type); ++k) {
            // Normalised shorts span -32767 to 32767, so -1 and 1 lie equally far from 0 and
            // -32768 is never written. Plain shorts use the full range.
            float f = norm ? Clamp(v[k], -1, 1) * 32767.0f : Clamp(v[k], -32768.0f, 32767.0f);
            int16_t s = static_cast<int16_t>(RoundToInt(f));
            std::memcpy(d + 2 * k, &s, 2);
        }
        return true;
    }
    case pm::DECLTYPE_FLOAT16_2: case pm::DECLTYPE_FLOAT16_4:
        for (uint32_t k = 0; k < ComponentCount(type); ++k) {
            uint16_t h = FloatToHalf(v[k]);
            std::memcpy(d + 2 * k, &h, 2);
        }
        return true;
    default:
        return false;
    }
}

// ---- Declarations ----

Result CheckDeclaration(const pm::VertexElement* decl) {
    // Enforces what the mesh code relies on: a single stream 0, known types and usages, each usage
    // pair once and at least one element.
    if (!decl) return Result::InvalidCall;
    uint32_t n = 0;
    for (; !pm::IsDeclEnd(decl[n]); ++n) {
        // The limit also bounds an array without an end marker: reading stops after
        // kMaxDeclElements + 1 entries. A full declaration still passes, since its marker sits at
        // exactly that index.
        if (n >= kMaxDeclElements) return Result::InvalidCall;
        const pm::VertexElement& e = decl[n];
        if (e.stream != 0 || e.type >= pm::DECLTYPE_UNUSED || e.usage > pm::DECLUSAGE_SAMPLE) return Result::InvalidCall;
        // With pairs unique, the first match in FindElement is the only one.
        for (uint32_t k = 0; k < n; ++k)
            if (decl[k].usage == e.usage && decl[k].usageIndex == e.usageIndex) return Result::InvalidCall;
    }
    if (n == 0 || pm::GetDeclVertexSize(decl, 0) == 0) return Result::InvalidCall;
    return Result::Ok;
}

// Order counts: the same elements listed in another order compare as different. Both arrays need
// their end marker.
bool DeclarationsEqual(const pm::VertexElement* a, const pm::VertexElement* b) {
    uint32_t na = pm::GetDeclLength(a), nb = pm::GetDeclLength(b);
    if (na != nb) return false;
    for (uint32_t i = 0; i < na; ++i) {
        if (a[i].stream != b[i].stream || a[i].offset != b[i].offset || a[i].type != b[i].type ||
            a[i].method != b[i].method || a[i].usage != b[i].usage || a[i].usageIndex != b[i].usageIndex)
            return false;
    }
    return true;
}

// ---- Mesh ----

Result Mesh::Create(uint32_t numFaces, uint32_t numVertices, uint32_t options, const pm::VertexElement* decl,
                    std::unique_ptr<Mesh>& out) {
    out.reset();
    // Indices are stored as uint16_t, so a request for 32-bit ones is refused instead of being
    // ignored.
    if (options & MESH_32BIT) return Result::InvalidCall;
    Result r = CheckDeclaration(decl);
    if (r != Result::Ok) return r;
    if (numVertices > kMaxVertices) return Result::TooManyVertices;
    uint32_t stride = pm::GetDeclVertexSize(decl, 0);
    // The products are formed in 64 bits so that they can't wrap. With 6 bytes of indices per
    // face, the limit of 2^30 bytes admits 178956970 faces.
    if (uint64_t(numVertices) * stride > kMaxBufferBytes || uint64_t(numFaces) * 3 * sizeof(uint16_t) > kMaxBufferBytes)
        return Result::TooLarge;
    std::unique_ptr<Mesh> m(new Mesh());
    m->m_NumFaces = numFaces;
    m->m_NumVertices = numVertices;
    m->m_Stride = stride;
    m->m_Options = options;
    // The mesh keeps its own copy of the declaration with the end marker as last entry, which is
    // why loops over m_Decl stop one short of its size.
    m->m_Decl.assign(decl, decl + pm::GetDeclLength(decl));
    m->m_Decl.push_back(pm::kDeclEnd);
    // Everything starts at zero, which CloneMesh depends on for elements without a source. The
    // attribute table stays empty until it is set or rebuilt.
    m->m_Vertices.assign(size_t(numVertices) * stride, 0);
    m->m_Indices.assign(size_t(numFaces) * 3, 0);
    m->m_Attributes.assign(numFaces, 0);
    out = std::move(m);
    return Result::Ok;
}

const pm::VertexElement* Mesh::FindElement(uint8_t usage, uint8_t usageIndex) const {
    // The returned pointer refers to the mesh's own declaration, so it must not outlive the mesh.
    for (size_t i = 0; i + 1 < m_Decl.size(); ++i)
        if (m_Decl[i].usage == usage && m_Decl[i].usageIndex == usageIndex) return &m_Decl[i];
    return nullptr;
}

// Locks nest by count and return the live storage, with no copy made. One writing lock marks the
// whole nest as written, even if the others are read-only.
uint8_t* Mesh::LockVertexBuffer(uint32_t flags) {
    ++m_VertexLocks;
    if (!(flags & LOCK_READONLY)) m_VertexWrite = true;
    return m_Vertices.data();
}
void Mesh::UnlockVertexBuffer() {
    if (m_VertexLocks == 0) return;
    // The version rises once, at the last unlock, however many locks were nested. Writes made
    // under a lock therefore call for a new upload only after it is fully released. Surplus
    // unlocks are ignored.
    if (--m_VertexLocks == 0 && m_VertexWrite) {
        m_VertexWrite = false;
        ++m_VertexVersion;
    }
}
// Counted apart from the vertex locks, so changing only indices doesn't cause the vertices to be
// uploaded again.
uint16_t* Mesh::LockIndexBuffer(uint32_t flags) {
    ++m_IndexLocks;
    if (!(flags & LOCK_READONLY)) m_IndexWrite = true;
    return m_Indices.data();
}
void Mesh::UnlockIndexBuffer() {
    if (m_IndexLocks == 0) return;
    if (--m_IndexLocks == 0 && m_IndexWrite) {
        m_IndexWrite = false;
        ++m_IndexVersion;
    }
}
// Attributes have no device copy and so no version. Changing them doesn't touch the attribute
// table, which the caller has to rebuild or set.
uint32_t* Mesh::LockAttributeBuffer(uint32_t) {
    ++m_AttribLocks;
    return m_Attributes.data();
}
void Mesh::UnlockAttributeBuffer() {
    if (m_AttribLocks > 0) --m_AttribLocks;
}

Result Mesh::SetAttributeTable(const AttributeRange* table, uint32_t count) {
    // A null table with a count of 0 is accepted and clears the table.
    if (count && !table) return Result::InvalidCall;
    for (uint32_t i = 0; i < count; ++i) {
        const AttributeRange& a = table[i];
        // The sums are widened: a start of 0xFFFFFFFF plus a count of 2 would wrap to 1 in 32 bits
        // and pass. Ranges are compared with the mesh's size only, not with the ids stored per
        // face. A failure leaves the old table in place.
        if (uint64_t(a.faceStart) + a.faceCount > m_NumFaces || uint64_t(a.vertexStart) + a.vertexCount > m_NumVertices)
            return Result::InvalidData;
    }
    m_AttribTable.assign(table, table + count);
    return Result::Ok;
}

bool Mesh::RebuildAttributeTable() {
    // Cleared before the scan, so a false return means an empty table and not a stale one.
    m_AttribTable.clear();
    std::vector<AttributeRange> table;
    for (uint32_t f = 0; f < m_NumFaces; ++f) {
        uint32_t a = m_Attributes[f];
        if (table.empty() || table.back().attribId != a) {
            // Each id may have just one run of faces. Ids 0, 0, 1, 0 fail at face 3, because 0
            // already has a range that ended.
            for (const AttributeRange& r : table)
                if (r.attribId == a) return false;  // not contiguous
            AttributeRange r;
            r.attribId = a;
            r.faceStart = f;
            r.vertexStart = 0xFFFFFFFF;
            table.push_back(r);
        }
        AttributeRange& r = table.back();
        ++r.faceCount;
        for (int k = 0; k < 3; ++k) {
            uint32_t v = m_Indices[size_t(f) * 3 + k];
            if (v >= m_NumVertices) continue;
            // Grows the range to take in `v`: corners 5, 3, 9 give 5..5, then 3..5, then 3..9, so
            // the start is 3 and the count 7. Corners outside the vertex array, such as 0xFFFF,
            // were skipped above.
            uint32_t end = r.vertexStart == 0xFFFFFFFF ? v + 1 : r.vertexStart + r.vertexCount;
            uint32_t start = std::min(r.vertexStart, v);
            end = std::max(end, v + 1);
            r.vertexStart = start;
            r.vertexCount = end - start;
        }
    }
    // A range whose faces have no usable corner still holds the marker value, which would be out
    // of bounds as a first vertex.
    for (AttributeRange& r : table)
        if (r.vertexStart == 0xFFFFFFFF) r.vertexStart = 0;
    m_AttribTable = std::move(table);
    return true;
}

// Returns a default vector when there is no position element or the vertex is out of range, so
// callers that must tell the difference check beforehand.
pm::Vec3 Mesh::GetPosition(uint32_t vertex) const {
    const pm::VertexElement* e = FindElement(pm::DECLUSAGE_POSITION, 0);
    if (!e || vertex >= m_NumVertices) return pm::Vec3();
    const uint8_t* p = m_Vertices.data() + size_t(vertex) * m_Stride + e->offset;
    if (e->type == pm::DECLTYPE_FLOAT3) {
        pm::Vec3 v;
        std::memcpy(&v.x, p, 12);
        return v;
    }
    pm::Vec4 v;
    // Other types go through the general decoder, so half-float and short positions work too;
    // missing components read as 0 and w is dropped.
    DecodeElement(e->type, p, v);
    return pm::Vec3(v.x, v.y, v.z);
}

bool Mesh::ComputeBoundingBox(pm::Vec3& mn, pm::Vec3& mx) const {
    if (!FindElement(pm::DECLUSAGE_POSITION, 0) || m_NumVertices == 0) return false;
    // Starting with the box inside out lets the first vertex set both corners. Vertices that no
    // face uses count as well.
    mn = pm::Vec3(pm::kFloatMax, pm::kFloatMax, pm::kFloatMax);
    mx = -mn;
    for (uint32_t v = 0; v < m_NumVertices; ++v) {
        pm::Vec3 p = GetPosition(v);
        mn = pm::Vec3Minimize(mn, p);
        mx = pm::Vec3Maximize(mx, p);
    }
    return true;
}

Result Mesh::GenerateAdjacency(float epsilon, std::vector<uint32_t>& adjacency) const {
    // Filled before the position check, so even an Unsupported result leaves a full-size array
    // saying no face has neighbours. OptimizeInplace makes use of that.
    adjacency.assign(size_t(m_NumFaces) * 3, kNoFace);
    if (!FindElement(pm::DECLUSAGE_POSITION, 0)) return Result::Unsupported;
    // Point representatives: the lowest-numbered earlier vertex within
    // epsilon, found through a hash of grid cells (exact positions for 0).
    std::vector<pm::Vec3> pos(m_NumVertices);
    for (uint32_t v = 0; v < m_NumVertices; ++v) pos[v] = GetPosition(v);
    std::vector<uint32_t> rep(m_NumVertices);
    // Negative and NaN tolerances fail the comparison and become 0, the exact mode.
    const float eps = epsilon > 0.0f ? epsilon : 0.0f;
    auto cellOf = [&](float c) -> int64_t {
        if (eps == 0.0f) {
            float z = c == 0.0f ? 0.0f : c;  // -0 and +0 are one place
            return std::bit_cast<uint32_t>(z);
        }
        // Cells are `eps` wide: with 0.5, 1.2 falls in cell 2 and -0.1 in cell -1. The clamp keeps
        // the cast defined and leaves room for the neighbour offsets; infinities and NaN land in
        // cell 0.
        double q = std::floor(double(c) / eps);
        return std::isfinite(q) ? int64_t(std::clamp(q, -1e15, 1e15)) : 0;
    };
    // Different cells may share a hash value. That only costs time, because candidates are
    // compared by position afterwards.
    auto key = [](int64_t x, int64_t y, int64_t z) {
        uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= uint64_t(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return h;
    };
    std::unordered_multimap<uint64_t, uint32_t> cells;
    cells.reserve(m_NumVertices);
    // Coordinates no more than `eps` apart lie in the same cell or in adjacent ones, so searching
    // 27 cells is enough. Exact mode needs only its own cell.
    const int reach = eps == 0.0f ? 0 : 1;
    for (uint32_t v = 0; v < m_NumVertices; ++v) {
        const pm::Vec3& p = pos[v];
        int64_t cx = cellOf(p.x), cy = cellOf(p.y), cz = cellOf(p.z);
        uint32_t found = v;
        for (int dx = -reach; dx <= reach; ++dx)
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dz = -reach; dz <= reach; ++dz) {
                    auto range = cells.equal_range(key(cx + dx, cy + dy, cz + dz));
                    for (auto it = range.first; it != range.second; ++it) {
                        const pm::Vec3& q = pos[it->second];
                        if (it->second < found && std::fabs(p.x - q.x) <= eps && std::fabs(p.y - q.y) <= eps &&
                            std::fabs(p.z - q.z) <= eps)
                            found = it->second;
                    }
                }
        // Taking the representative of the match lets chains merge: with a tolerance of 1, points
        // at 0, 0.9 and 1.8 all end at vertex 0. `found` is lower than `v`, so its entry is
        // already final.
        rep[v] = found == v ? v : rep[found];
        // Added only after the search, so a vertex finds earlier ones and never itself.
        cells.emplace(key(cx, cy, cz), v);
    }
    // Each directed edge waits for its opposite; the first match pairs them.
    std::unordered_multimap<uint64_t, uint32_t> open;  // edge key -> face * 3 + edge
    open.reserve(size_t(m_NumFaces) * 3);
    for (uint32_t f = 0; f < m_NumFaces; ++f) {
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t a = m_Indices[size_t(f) * 3 + k], b = m_Indices[size_t(f) * 3 + (k + 1) % 3];
            if (a >= m_NumVertices || b >= m_NumVertices) continue;
            a = rep[a];
            b = rep[b];
            // Both ends merged to one point, so there is no edge left to share.
            if (a == b) continue;
            // Neighbours with the same winding run along their shared edge in opposite directions.
            // For faces (0,1,2) and (2,1,3), edge 1 to 2 is stored as code 1; the second face's
            // edge 2 to 1 finds it, which sets adjacency[3] to 0 and adjacency[1] to 1.
            auto it = open.find((uint64_t(b) << 32) | a);
            if (it != open.end()) {
                uint32_t g = it->second;
                // Removing the match limits a pairing to two faces. A third face on the same edge
                // waits for another opposite one or keeps kNoFace.
                open.erase(it);
                adjacency[size_t(f) * 3 + k] = g / 3;
                adjacency[g] = f;
            } else {
                open.emplace((uint64_t(a) << 32) | b, f * 3 + k);
            }
        }
    }
    return Result::Ok;
}

Result Mesh::CloneMesh(uint32_t options, const pm::VertexElement* decl, std::unique_ptr<Mesh>& out) const {
    std::unique_ptr<Mesh> m;
    // Built in a local pointer, with `out` replaced last, so `out` isn't changed until the last
    // read from this mesh is done.
    Result r = Create(m_NumFaces, m_NumVertices, options, decl, m);
    if (r != Result::Ok) return r;
    // How to produce one destination element, worked out once and then applied to every vertex.
    struct Step {
        uint16_t dst, src;
        uint8_t dstType, srcType;
        bool copy;
    };
    std::vector<Step> steps;
    for (uint32_t i = 0; i + 1 < m->m_Decl.size(); ++i) {
        const pm::VertexElement& d = m->m_Decl[i];
        const pm::VertexElement* s = FindElement(d.usage, d.usageIndex);
        // An element the source lacks stays zero, as Create left it. Source elements absent from
        // the new declaration are simply dropped.
        if (!s) continue;
        bool copy = s->type == d.type;
        // Tries the conversion once on zero bytes, so the vertex loop can ignore the return
        // values. Sixteen bytes hold the largest element, a FLOAT4.
        if (!copy) {
            pm::Vec4 probe;
            uint8_t scratch[16] = {};
            if (!DecodeElement(s->type, scratch, probe) || !EncodeElement(d.type, probe, scratch))
                return Result::Unsupported;
        }
        steps.push_back({d.offset, s->offset, d.type, s->type, copy});
    }
    for (uint32_t v = 0; v < m_NumVertices; ++v) {
        const uint8_t* src = m_Vertices.data() + size_t(v) * m_Stride;
        uint8_t* dst = m->m_Vertices.data() + size_t(v) * m->m_Stride;
        for (const Step& s : steps) {
            if (s.copy) {
                std::memcpy(dst + s.dst, src + s.src, pm::GetDeclTypeSize(s.dstType));
            } else {
                pm::Vec4 value;
                DecodeElement(s.srcType, src + s.src, value);
                EncodeElement(s.dstType, value, dst + s.dst);
            }
        }
    }
    // Vertex and face numbers are unchanged by a clone, so indices, attributes and the table carry
    // over as they are.
    m->m_Indices = m_Indices;
    m->m_Attributes = m_Attributes;
    m->m_AttribTable = m_AttribTable;
    out = std::move(m);
    return Result::Ok;
}

Result Mesh::OptimizeInplace(uint32_t flags, const uint32_t* adjacencyIn, std::vector<uint32_t>* adjacencyOut,
                             std::vector<uint32_t>* faceRemap, std::vector<uint32_t>* vertexRemap) {
    // The arrays are replaced at the end, which would leave any pointer from a lock dangling.
    if (IsLocked()) return Result::InvalidCall;
    const uint32_t nf = m_NumFaces, nv = m_NumVertices;
    // 0xFFFF marks an unusable corner and is let through; other indices must name a vertex, since
    // they are used as subscripts below.
    for (uint16_t i : m_Indices)
        if (i >= nv && i != 0xFFFF) return Result::InvalidData;
    std::vector<uint32_t> generated;
    if (adjacencyOut && !adjacencyIn) {
        Result r = GenerateAdjacency(0.0f, generated);
        // Unsupported is accepted because the array is then full of kNoFace entries, which the
        // remapping can still work on. Adjacency passed in by the caller must have three entries
        // per face.
        if (r != Result::Ok && r != Result::Unsupported) return r;
        adjacencyIn = generated.data();
    }
    const bool sort = flags & (MESHOPT_ATTRSORT | MESHOPT_VERTEXCACHE);
    const bool compact = flags & MESHOPT_COMPACT;
    const bool touchVerts = !(flags & MESHOPT_IGNOREVERTS);

    // Faces: unusable ones (an index of 0xFFFF) dropped by compaction, the rest grouped by attribute.
    std::vector<uint32_t> faces;
    faces.reserve(nf);
    for (uint32_t f = 0; f < nf; ++f) {
        const uint16_t* t = &m_Indices[size_t(f) * 3];
        if (compact && (t[0] == 0xFFFF || t[1] == 0xFFFF || t[2] == 0xFFFF)) continue;
        faces.push_back(f);
    }
    // `faces` lists old face numbers in their new order. A stable sort keeps the original order
    // within an attribute.
    if (sort)
        std::stable_sort(faces.begin(), faces.end(),
                         [&](uint32_t a, uint32_t b) { return m_Attributes[a] < m_Attributes[b]; });
    if (flags & MESHOPT_VERTEXCACHE) {
        std::vector<uint16_t> groupIdx;
        for (size_t s = 0; s < faces.size();) {
            // `s` to `e` is one run of faces with equal attributes. Reordering stays inside it, so
            // the grouping survives.
            size_t e = s;
            while (e < faces.size() && m_Attributes[faces[e]] == m_Attributes[faces[s]]) ++e;
            groupIdx.clear();
            bool usable = true;
            for (size_t i = s; i < e; ++i)
                for (int k = 0; k < 3; ++k) {
                    uint16_t v = m_Indices[size_t(faces[i]) * 3 + k];
                    usable = usable && v != 0xFFFF;
                    groupIdx.push_back(v);
                }
            if (usable) {
                std::vector<uint32_t> order = VertexCacheOrder(groupIdx.data(), uint32_t(e - s), nv);
                // `order` holds positions within the group, so the group is copied before its
                // slots in `faces` are overwritten. A group with an unusable corner keeps its
                // order.
                std::vector<uint32_t> group(faces.begin() + s, faces.begin() + e);
                for (size_t i = 0; i < order.size(); ++i) faces[s + i] = group[order[i]];
            }
            s = e;
        }
    }

    // Vertices: in order of first use, per attribute group when sorting
    // (a vertex used by two groups is copied unless told not to split).
    std::vector<uint32_t> newToOld;
    std::vector<uint32_t> oldToNew(nv, 0xFFFFFFFF);
    std::vector<uint16_t> newIndices(faces.size() * 3);
    if (touchVerts && (sort || compact)) {
        // Splitting gives each group a vertex range of its own. A vertex 7 used by two groups
        // appears twice in `newToOld`, once for each.
        const bool split = sort && !(flags & MESHOPT_DONOTSPLIT);
        std::vector<uint32_t> groupOf(nv, 0xFFFFFFFF);
        uint32_t group = 0;
        bool ordered = sort;
        if (!ordered) {  // compaction alone keeps the vertex order
            std::vector<uint8_t> used(nv, 0);
            for (uint32_t f : faces)
                for (int k = 0; k < 3; ++k) {
                    uint16_t v = m_Indices[size_t(f) * 3 + k];
                    if (v != 0xFFFF) used[v] = 1;
                }
            for (uint32_t v = 0; v < nv; ++v)
                if (used[v]) {
                    // Filling the map here leaves the loop below nothing but lookups: if only
                    // vertices 0, 2 and 5 are used, they become 0, 1 and 2.
                    oldToNew[v] = uint32_t(newToOld.size());
                    newToOld.push_back(v);
                }
        }
        for (size_t i = 0; i < faces.size(); ++i) {
            if (i > 0 && m_Attributes[faces[i]] != m_Attributes[faces[i - 1]]) ++group;
            for (int k = 0; k < 3; ++k) {
                uint16_t v = m_Indices[size_t(faces[i]) * 3 + k];
                if (v == 0xFFFF) {
                    newIndices[i * 3 + k] = 0xFFFF;
                    continue;
                }
                // `oldToNew` remembers only the latest copy of a vertex. That is enough because
                // sorted groups never come back once left.
                if (ordered && (oldToNew[v] == 0xFFFFFFFF || (split && groupOf[v] != group))) {
                    // Copies can push the count past what 16-bit indices reach. Up to the apply
                    // step only local arrays change, so this failure leaves the mesh as it was.
                    if (newToOld.size() >= kMaxVertices) return Result::TooManyVertices;
                    oldToNew[v] = uint32_t(newToOld.size());
                    groupOf[v] = group;
                    newToOld.push_back(v);
                }
                newIndices[i * 3 + k] = static_cast<uint16_t>(oldToNew[v]);
            }
        }
        if (!compact) {  // unused vertices stay, at the end
            std::vector<uint8_t> placed(nv, 0);
            for (uint32_t o : newToOld) placed[o] = 1;
            for (uint32_t v = 0; v < nv; ++v)
                if (!placed[v]) {
                    if (newToOld.size() >= kMaxVertices) return Result::TooManyVertices;
                    newToOld.push_back(v);
                }
        }
    } else {
        // Vertices keep their numbers here, though faces may still have been reordered or dropped.
        newToOld.resize(nv);
        std::iota(newToOld.begin(), newToOld.end(), 0u);
        for (size_t i = 0; i < faces.size(); ++i)
            for (int k = 0; k < 3; ++k) newIndices[i * 3 + k] = m_Indices[size_t(faces[i]) * 3 + k];
    }

    // Apply.
    std::vector<uint8_t> verts(newToOld.size() * m_Stride);
    for (size_t v = 0; v < newToOld.size(); ++v)
        std::memcpy(&verts[v * m_Stride], &m_Vertices[size_t(newToOld[v]) * m_Stride], m_Stride);
    std::vector<uint32_t> attrs(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) attrs[i] = m_Attributes[faces[i]];
    if (adjacencyOut) {
        // Neighbours are old face numbers, so they need the inverse of `faces`. With `faces` = {2,
        // 0}, old face 2 becomes 0, old face 0 becomes 1, and a link to the dropped face 1 turns
        // into kNoFace. Edge slots stay put because corners keep their order.
        std::vector<uint32_t> faceOldToNew(nf, kNoFace);
        for (size_t i = 0; i < faces.size(); ++i) faceOldToNew[faces[i]] = uint32_t(i);
        adjacencyOut->assign(faces.size() * 3, kNoFace);
        for (size_t i = 0; i < faces.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                uint32_t g = adjacencyIn[size_t(faces[i]) * 3 + k];
                (*adjacencyOut)[i * 3 + k] = g < nf ? faceOldToNew[g] : kNoFace;
            }
    }
    m_Vertices = std::move(verts);
    m_Indices = std::move(newIndices);
    m_Attributes = std::move(attrs);
    m_NumFaces = uint32_t(faces.size());
    m_NumVertices = uint32_t(newToOld.size());
    // The arrays were replaced without a lock, so the versions are raised by hand to mark device
    // copies as out of date.
    ++m_VertexVersion;
    ++m_IndexVersion;
    // After sorting, each id forms one run and the rebuild succeeds. Otherwise a table is rebuilt
    // only if there was one.
    if (sort) RebuildAttributeTable();
    else if (!m_AttribTable.empty() && !RebuildAttributeTable()) m_AttribTable.clear();
    // Both remaps go from new number to old. They are moved out last, after their final use.
    if (faceRemap) *faceRemap = std::move(faces);
    if (vertexRemap) *vertexRemap = std::move(newToOld);
    return Result::Ok;
}

// ---- Queries ----

Result Intersect(const Mesh& mesh, const pm::Vec3& rayPos, const pm::Vec3& rayDir, bool& hit, IntersectInfo& nearest,
                 std::vector<IntersectInfo>* allHits) {
    // Results are cleared before any check, so an early return reads as no hit.
    hit = false;
    nearest = IntersectInfo();
    if (allHits) allHits->clear();
    if (!mesh.FindElement(pm::DECLUSAGE_POSITION, 0)) return Result::Unsupported;
    const uint16_t* idx = mesh.Indices();
    const uint32_t nv = mesh.GetNumVertices();
    for (uint32_t f = 0; f < mesh.GetNumFaces(); ++f) {
        const uint16_t* t = idx + size_t(f) * 3;
        if (t[0] >= nv || t[1] >= nv || t[2] >= nv) continue;
        IntersectInfo h;
        if (!pm::IntersectTri(mesh.GetPosition(t[0]), mesh.GetPosition(t[1]), mesh.GetPosition(t[2]), rayPos, rayDir,
                              &h.u, &h.v, &h.dist))
            continue;
        h.faceIndex = f;
        // Hits are listed in face order, not by distance.
        if (allHits) allHits->push_back(h);
        // `hit` covers the first face, when `nearest` holds no real distance yet. The strict
        // comparison keeps the lower face number on a tie.
        if (!hit || h.dist < nearest.dist) nearest = h;
        hit = true;
    }
    return Result::Ok;
}

Result ValidMesh(const Mesh& mesh, const uint32_t* adjacency, std::string* errors) {
    std::string text;
    uint32_t problems = 0;
    char line[160];
    auto push = [&]() {
        // Every problem is counted but only the first 32 are written out, so 40 problems give 32
        // lines and a closing "8 more problems."
        if (++problems <= 32) text += line;  // enough to see what is wrong
    };
    const uint32_t nf = mesh.GetNumFaces(), nv = mesh.GetNumVertices();
    const uint16_t* idx = mesh.Indices();
    for (uint32_t f = 0; f < nf; ++f)
        for (uint32_t k = 0; k < 3; ++k)
            if (idx[size_t(f) * 3 + k] >= nv) {
                std::snprintf(line, sizeof line, "Face %u uses vertex %u of %u.\n", f, idx[size_t(f) * 3 + k], nv);
                push();
            }
    if (adjacency) {
        for (uint32_t f = 0; f < nf; ++f)
            for (uint32_t k = 0; k < 3; ++k) {
                uint32_t g = adjacency[size_t(f) * 3 + k];
                // No neighbour is a valid entry, so it is passed over before the range check.
                if (g == kNoFace) continue;
                if (g >= nf) {
                    std::snprintf(line, sizeof line, "Face %u edge %u names face %u, out of range.\n", f, k, g);
                    push();
                } else if (g == f) {
                    std::snprintf(line, sizeof line, "Face %u edge %u names its own face.\n", f, k);
                    push();
                } else {
                    const uint32_t* back = adjacency + size_t(g) * 3;
                    // Any of the three slots will do: this confirms that the faces name each
                    // other, not that they agree on which edge they share.
                    if (back[0] != f && back[1] != f && back[2] != f) {
                        std::snprintf(line, sizeof line, "Face %u names face %u as neighbour, not the other way.\n",
                                      f, g);
                        push();
                    }
                }
            }
    }
    if (problems > 32) {
        std::snprintf(line, sizeof line, "%u more problems.\n", problems - 32);
        text += line;
    }
    // Replaces the caller's text even when nothing was found, leaving it empty then.
    if (errors) *errors = text;
    return problems ? Result::InvalidData : Result::Ok;
}

}  // namespace pmesh

// ---- device copies

namespace pmesh {

// The mesh holds one reference to each device object it created. The getters return these pointers
// without adding a reference, so they must not be used after the mesh is gone.
Mesh::~Mesh() {
    if (m_DeviceVertices) m_DeviceVertices->Release();
    if (m_DeviceIndices) m_DeviceIndices->Release();
    if (m_DeviceDeclaration) m_DeviceDeclaration->Release();
}

pg::VertexDeclaration* Mesh::GetVertexDeclaration(pg::Device* device) {
    // Only one device is served at a time: asking for another, or for null, releases the old
    // object and ends the use of pointers returned earlier. The buffer getters follow the same
    // rule.
    if (m_DeviceDeclaration && m_DeviceDeclaration->GetDevice() != device) {
        m_DeviceDeclaration->Release();
        m_DeviceDeclaration = nullptr;
    }
    if (!m_DeviceDeclaration && device && pg::Failed(device->CreateVertexDeclaration(m_Decl.data(), &m_DeviceDeclaration)))
        m_DeviceDeclaration = nullptr;
    return m_DeviceDeclaration;
}

// Draws the first non-empty range with this id from the table, not from the ids per face. An id
// that isn't there, or an empty table, draws nothing and still returns kOk.
pg::Result Mesh::DrawSubset(pg::Device* device, uint32_t attribId) {
    for (const AttributeRange& a : GetAttributeTable()) {
        if (a.attribId != attribId || a.faceCount == 0) continue;
        pg::VertexDeclaration* decl = GetVertexDeclaration(device);
        pg::VertexBuffer* vertices = GetVertexBuffer(device);
        pg::IndexBuffer* indices = GetIndexBuffer(device);
        if (!decl || !vertices || !indices) return pg::kInvalidCall;
        device->SetVertexDeclaration(decl);
        device->SetStreamSource(0, vertices, 0, GetNumBytesPerVertex());
        device->SetIndices(indices);
        // Indices are used without a base offset, and the start is counted in indices: a range
        // starting at face 4 with 2 faces reads indices 12 to 17.
        return device->DrawIndexedPrimitive(pg::PT_TRIANGLELIST, 0, a.vertexStart, a.vertexCount, a.faceStart * 3,
                                            a.faceCount);
    }
    return pg::kOk;
}

pg::VertexBuffer* Mesh::GetVertexBuffer(pg::Device* device) {
    uint32_t bytes = uint32_t(m_Vertices.size());
    if (m_DeviceVertices && m_DeviceVertices->GetDevice() != device) {
        m_DeviceVertices->Release();
        m_DeviceVertices = nullptr;
    }
    // No buffer is created for a null device or a mesh without vertices; DrawSubset reports a null
    // result as an invalid call.
    if (!device || bytes == 0) return m_DeviceVertices;
    if (!m_DeviceVertices) {
        if (pg::Failed(device->CreateVertexBuffer(bytes, pg::USAGE_WRITEONLY, pg::POOL_MANAGED, &m_DeviceVertices))) {
            m_DeviceVertices = nullptr;
            return nullptr;
        }
        // A version that differs from the current one forces the first upload into the new buffer.
        m_DeviceVertexVersion = m_VertexVersion - 1;
    }
    if (m_DeviceVertexVersion != m_VertexVersion) {
        void* p = nullptr;
        if (pg::Succeeded(m_DeviceVertices->Lock(0, bytes, &p, 0))) {
            memcpy(p, m_Vertices.data(), bytes);
            m_DeviceVertices->Unlock();
            // Recorded only after the copy, so if Lock fails the versions still differ and the
            // next call tries again.
            m_DeviceVertexVersion = m_VertexVersion;
        }
    }
    return m_DeviceVertices;
}

// Works like GetVertexBuffer, with the index version deciding on uploads and two bytes per index.
pg::IndexBuffer* Mesh::GetIndexBuffer(pg::Device* device) {
    uint32_t bytes = uint32_t(m_Indices.size() * sizeof(uint16_t));
    if (m_DeviceIndices && m_DeviceIndices->GetDevice() != device) {
        m_DeviceIndices->Release();
        m_DeviceIndices = nullptr;
    }
    if (!device || bytes == 0) return m_DeviceIndices;
    if (!m_DeviceIndices) {
        if (pg::Failed(device->CreateIndexBuffer(bytes, pg::USAGE_WRITEONLY, pg::FMT_INDEX16, pg::POOL_MANAGED,
                                                 &m_DeviceIndices))) {
            m_DeviceIndices = nullptr;
            return nullptr;
        }
        m_DeviceIndexVersion = m_IndexVersion - 1;
    }
    if (m_DeviceIndexVersion != m_IndexVersion) {
        void* p = nullptr;
        if (pg::Succeeded(m_DeviceIndices->Lock(0, bytes, &p, 0))) {
            memcpy(p, m_Indices.data(), bytes);
            m_DeviceIndices->Unlock();
            m_DeviceIndexVersion = m_IndexVersion;
        }
    }
    return m_DeviceIndices;
}

}  // namespace pmesh
