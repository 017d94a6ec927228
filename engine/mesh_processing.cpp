/*
 * Brings a loaded mesh container into the vertex layout the caller asks for. ProcessMeshContainer
 * drives the work: a skinned mesh is first split into bone combinations, then the mesh is cloned
 * into the target layout, and the helpers fill the clone's packed normals, tangents, weights and
 * bone indices through raw vertex pointers. These steps rely on source and clone still numbering
 * their vertices alike, so the optimizing reorder comes after them. The combinations' ranges and
 * the skin's vertex numbers are then brought in line with the new order.
 */
#include "engine/mesh_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/log.h"
#include "engine/mesh_container.h"
#include "platform/gfx/mesh/mesh.h"

namespace gravik {

namespace {

// Maps [-1, 1] to a byte, rounding to nearest: -1 gives 0, 0 gives 127.5 and so 128, 1 gives 255.
uint8_t PackComponent(float c) {
    // A stray 1.0001 must not wrap to 0, and a NaN from a broken file packs as 0.
    c = std::isnan(c) ? 0.0f : std::clamp(c, -1.0f, 1.0f);
    return static_cast<uint8_t>(std::floor((c + 1.0f) * 0.5f * 255.0f + 0.5f));
}

// Packed colour bytes: blue, green, red, alpha.
void PackDirection(const pm::Vec3& d, float w, uint8_t* dst) {
    // x lands in the red byte, so a reader of the colour gets x, y, z back as red, green, blue.
    dst[0] = PackComponent(d.z);
    dst[1] = PackComponent(d.y);
    dst[2] = PackComponent(d.x);
    dst[3] = PackComponent(w);
}

// Copied bytewise because p points into a vertex at a declared offset and need not be aligned for
// floats.
pm::Vec3 ReadVec3(const uint8_t* p) {
    pm::Vec3 v;
    std::memcpy(&v.x, p, 12);
    return v;
}

pm::Vec2 ReadVec2(const uint8_t* p) {
    pm::Vec2 v;
    std::memcpy(&v.x, p, 8);
    return v;
}

// An element of another size counts as absent, so callers can read or write size bytes at its
// offset. Only the size is compared, not the type itself.
const pm::VertexElement* FindTyped(const pmesh::Mesh& m, uint8_t usage, uint8_t index, uint32_t size) {
    const pm::VertexElement* e = m.FindElement(usage, index);
    return e && pm::GetDeclTypeSize(e->type) == size ? e : nullptr;
}

// Compares each axis separately rather than the distance. A NaN coordinate fails the test, so such
// a vertex matches nothing.
bool Near(const uint8_t* a, const uint8_t* b) {
    pm::Vec3 p = ReadVec3(a), q = ReadVec3(b);
    return std::fabs(p.x - q.x) <= 0.0001f && std::fabs(p.y - q.y) <= 0.0001f && std::fabs(p.z - q.z) <= 0.0001f;
}

}  // namespace

// The alpha byte gets 1.0, packed as 255. Strides differ because source and destination are
// different vertex layouts.
void PackNormals(const uint8_t* srcNormals, uint8_t* dst, uint32_t srcStride, uint32_t dstStride, uint32_t vertexCount) {
    for (uint32_t v = 0; v < vertexCount; ++v)
        PackDirection(ReadVec3(srcNormals + size_t(v) * srcStride), 1.0f, dst + size_t(v) * dstStride);
}

// Solves the two edges for the direction in which the first texture coordinate grows. With texture
// coordinates (0,0), (1,0), (0,1), r is -1 and the result is the normalized edge e1. When the
// texture triangle has no area, r is 0 and one edge with a change in that coordinate stands in;
// with no such edge the result is the default vector.
pm::Vec3 ComputeFaceTangent(const pm::Vec3& p0, const pm::Vec3& p1, const pm::Vec3& p2, const pm::Vec2& t0,
                            const pm::Vec2& t1, const pm::Vec2& t2) {
    pm::Vec3 e1 = p1 - p0, e2 = p2 - p0;
    float dS1 = t1.x - t0.x, dT1 = t1.y - t0.y, dS2 = t2.x - t0.x, dT2 = t2.y - t0.y;
    float r = dT1 * dS2 - dT2 * dS1;
    if (r != 0.0f) return pm::Vec3Normalize((e2 * dT1 - e1 * dT2) / r);
    if (dS1 != 0.0f) return pm::Vec3Normalize(e1 / dS1);
    if (dS2 != 0.0f) return pm::Vec3Normalize(e2 / dS2);
    return pm::Vec3();
}

// Sums a tangent per face into its three vertices, then normalizes, so a shared vertex gets the
// average direction of its faces. Face tangents are mostly unit length, so a large face weighs no
// more than a small one. Texcoords, positions and dst all lie in vertices of the same stride.
void GenerateTangents(const uint8_t* texcoords, const uint8_t* positions, uint8_t* dst, uint32_t vertexCount,
                      uint32_t stride, const uint16_t* indices, uint32_t triangleCount) {
    std::vector<pm::Vec3> dir(vertexCount);
    std::vector<float> sign(vertexCount, 0.0f);
    for (uint32_t f = 0; f < triangleCount; ++f) {
        const uint16_t* t = indices + size_t(f) * 3;
        // A face with an index past the vertices is skipped whole; it would otherwise read and
        // write outside the arrays.
        if (t[0] >= vertexCount || t[1] >= vertexCount || t[2] >= vertexCount) continue;
        pm::Vec3 p[3];
        pm::Vec2 uv[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = ReadVec3(positions + size_t(t[k]) * stride);
            uv[k] = ReadVec2(texcoords + size_t(t[k]) * stride);
        }
        pm::Vec3 tangent = ComputeFaceTangent(p[0], p[1], p[2], uv[0], uv[1], uv[2]);
        // Twice the signed area of the texture triangle: (0,0), (1,0), (0,1) gives 1. Its sum per
        // vertex picks the handedness in alpha: above zero packs -1 as byte 0, otherwise 1 as byte
        // 255.
        float s = (uv[2].y - uv[1].y) * (uv[1].x - uv[0].x) - (uv[2].x - uv[1].x) * (uv[1].y - uv[0].y);
        for (int k = 0; k < 3; ++k) {
            dir[t[k]] += tangent;
            sign[t[k]] += s;
        }
    }
    for (uint32_t v = 0; v < vertexCount; ++v)
        PackDirection(pm::Vec3Normalize(dir[v]), sign[v] > 0.0f ? -1.0f : 1.0f, dst + size_t(v) * stride);
}

// Turns float weights into four bytes that add up to 255, and copies the four bone index bytes
// unchanged. Either half is left out when its destination is null, and the indices also when their
// source is. srcWeights is read only for weightsInSource above zero.
void PackSkinWeights(uint32_t vertexCount, const uint8_t* srcIndices, const uint8_t* srcWeights, uint32_t srcStride,
                     uint8_t* dstIndices, uint8_t* dstWeights, uint32_t dstStride, uint32_t weightsInSource,
                     uint32_t maxVertexInfluences) {
    static const int kPos[4] = {2, 1, 0, 3};  // weight k reads as red, green, blue, alpha
    const uint32_t n = std::min(weightsInSource, 4u);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        if (srcIndices && dstIndices)
            std::memcpy(dstIndices + size_t(v) * dstStride, srcIndices + size_t(v) * srcStride, 4);
        if (!dstWeights) continue;
        uint8_t b[4] = {0, 0, 0, 0};
        int sum = 0;
        for (uint32_t k = 0; k < n; ++k) {
            float w;
            std::memcpy(&w, srcWeights + size_t(v) * srcStride + 4 * k, 4);
            // Clamped as a float: NaN and huge weights from a file have no int.
            const float scaled = w * 255.0f + 0.5f;
            int x = scaled >= 255.0f ? 255 : (scaled > 0.0f ? static_cast<int>(scaled) : 0);
            b[kPos[k]] = uint8_t(x);
            sum += x;
        }
        // The source may leave out the last influence, which is what the stored ones lack to 1.
        // Stored bytes 100 and 50 with three influences give the third 105.
        if (n < maxVertexInfluences && n < 4) {
            int x = std::max(0, 255 - sum);
            b[kPos[n]] = uint8_t(x);
            sum += x;
        }
        // The largest weight absorbs the rounding error, where it shows least; the later one wins
        // a tie. Two weights of 0.5 round to 128 each, sum 256, so the second becomes 127.
        uint32_t largest = 0;
        for (uint32_t k = 1; k < 4; ++k)
            if (b[kPos[k]] >= b[kPos[largest]]) largest = k;
        b[kPos[largest]] = uint8_t(b[kPos[largest]] + (255 - sum));  // modulo 256
        std::memcpy(dstWeights + size_t(v) * dstStride, b, 4);
    }
}

// Gives vertices at the same place the same bones and weights, so a seam split for normals or
// texture coordinates does not open when the skin moves. Sorting along the longest axis keeps the
// search to nearby vertices instead of all pairs. positions, weights and indices point into the
// same vertices, and bounds must be up to date.
void UnifyCoincidentSkinData(const AABB& bounds, const uint8_t* positions, uint8_t* weights, uint8_t* indices,
                             uint32_t stride, uint32_t vertexCount,
                             const std::vector<pmesh::BoneCombination>* combinations) {
    if (vertexCount < 2) return;
    constexpr uint32_t kBuckets = 1024;
    pm::Vec3 ext = bounds.m_Max - bounds.m_Min;
    int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
    // The padding keeps the range above zero for a flat or single-point mesh. An extent of 10
    // gives 10.1 / 1024, buckets about 0.0099 wide.
    float lo = (&bounds.m_Min.x)[axis] - 0.05f, range = (&ext.x)[axis] + 0.1f;
    if (!(range > 0.0f) || !std::isfinite(range)) return;  // empty or broken bounds

    // Counting sort into buckets; indices stay ascending inside a bucket.
    std::vector<uint32_t> bucketOf(vertexCount), start(kBuckets + 1, 0), sorted(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        float p;
        std::memcpy(&p, positions + size_t(v) * stride + 4 * axis, 4);
        float b = std::floor((p - lo) / range * kBuckets);
        bucketOf[v] = !(b > 0.0f) ? 0 : (b >= kBuckets - 1 ? kBuckets - 1 : uint32_t(b));  // NaN goes first
        // Counted one slot late, so that after the running sum bucket b spans start[b] up to
        // start[b + 1].
        ++start[bucketOf[v] + 1];
    }
    for (uint32_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
    {
        // A separate write cursor per bucket, because start is needed intact for the pair search.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t v = 0; v < vertexCount; ++v) sorted[fill[bucketOf[v]]++] = v;
    }

    // Combination of each vertex (their vertex ranges), for index translation.
    std::vector<uint32_t> comboOf;
    if (combinations) {
        comboOf.assign(vertexCount, pmesh::kBoneUnused);
        for (uint32_t c = 0; c < combinations->size(); ++c) {
            const pmesh::BoneCombination& bc = (*combinations)[c];
            // Summed in 64 bits so that a start near the top of the range cannot wrap around.
            for (uint64_t v = bc.vertexStart; v < uint64_t(bc.vertexStart) + bc.vertexCount && v < vertexCount; ++v)
                comboOf[v] = c;
        }
    }
    // Copies the skin data of one vertex to another. Index bytes are positions in a combination's
    // bone list, so between combinations each is looked up as a bone and found again in the other
    // list: bone 7 may be entry 2 here and entry 5 there. Nothing is written until all four are
    // translated, so a refusal leaves the target as it was.
    auto give = [&](uint32_t from, uint32_t to) {
        uint8_t* wf = weights + size_t(from) * stride;
        uint8_t* ifr = indices + size_t(from) * stride;
        uint8_t out[4] = {ifr[0], ifr[1], ifr[2], ifr[3]};
        if (combinations && comboOf[from] != comboOf[to]) {
            if (comboOf[from] == pmesh::kBoneUnused || comboOf[to] == pmesh::kBoneUnused) return;
            const std::vector<uint32_t>& pf = (*combinations)[comboOf[from]].boneIds;
            const std::vector<uint32_t>& pt = (*combinations)[comboOf[to]].boneIds;
            static const int kPos[4] = {2, 1, 0, 3};
            for (int k = 0; k < 4; ++k) {
                // Weight k sits at byte kPos[k] while index k sits at byte k. An unweighted slot
                // needs no bone, so it cannot cause a refusal.
                if (wf[kPos[k]] == 0) {
                    out[k] = 0;
                    continue;
                }
                uint32_t bone = ifr[k] < pf.size() ? pf[ifr[k]] : pmesh::kBoneUnused;
                auto it = std::find(pt.begin(), pt.end(), bone);
                if (bone == pmesh::kBoneUnused || it == pt.end()) return;  // that palette cannot hold it
                out[k] = uint8_t(it - pt.begin());
            }
        }
        std::memcpy(weights + size_t(to) * stride, wf, 4);
        std::memcpy(indices + size_t(to) * stride, out, 4);
    };
    auto sumOf = [&](uint32_t v) {
        const uint8_t* w = weights + size_t(v) * stride;
        return int(w[0]) + w[1] + w[2] + w[3];
    };
    // Pairs within a bucket and with the next one, so a pair astride a border is not missed.
    for (uint32_t b = 0; b < kBuckets; ++b) {
        uint32_t end = b + 1 < kBuckets ? start[b + 2] : start[b + 1];
        for (uint32_t i = start[b]; i < start[b + 1]; ++i) {
            for (uint32_t j = i + 1; j < end; ++j) {
                uint32_t a = sorted[i], c = sorted[j];
                if (!Near(positions + size_t(a) * stride, positions + size_t(c) * stride)) continue;
                // The fuller weight sum wins, and on a tie the lower vertex number, whichever
                // bucket came first. Later pairs see data already copied, so the order of the
                // loops affects the result.
                uint32_t first = std::min(a, c), second = std::max(a, c);
                int s1 = sumOf(first), s2 = sumOf(second);
                if (s2 > s1) give(second, first);
                else give(first, second);
            }
        }
    }
}

// Replaces the container's mesh, bounds, declaration and adjacency. adjacency holds three entries
// per face of the incoming mesh, or is null, in which case an unskinned mesh has it generated.
// False means missing input or a failed step; the failed step is logged.
bool ProcessMeshContainer(MESH_CONTAINER* container, const pm::VertexElement* targetDecl, const uint32_t* adjacency,
                          uint32_t meshOptions) {
    if (!container || !container->m_pMesh || !targetDecl) return false;
    MESH_CONTAINER& c = *container;
    const char* name = c.m_Name.c_str();
    std::vector<uint32_t> adj;
    const bool skinned = c.IsSkinned();
    std::vector<uint32_t> skinRemap;  // final vertex -> vertex of the skin
    if (skinned) {
        pmesh::IndexedBlendedMesh ib;
        pmesh::Result r = c.m_pSkinInfo->ConvertToIndexedBlendedMesh(*c.m_pMesh, 0, kBonePaletteSize, adjacency, ib);
        if (r != pmesh::Result::Ok) {
            Log("Mesh| Cant convert skinned mesh '%s': %s", name, pmesh::ResultText(r));
            return false;
        }
        c.m_MaxVertexInfluences = ib.maxVertexInfluences;
        c.m_BoneCombinations = std::move(ib.boneCombinations);
        c.m_NumBoneCombinations = uint32_t(c.m_BoneCombinations.size());
        c.m_pMesh = std::move(ib.mesh);
        adj = std::move(ib.adjacency);
        skinRemap = std::move(ib.vertexRemap);
    } else if (adjacency) {
        adj.assign(adjacency, adjacency + size_t(c.m_pMesh->GetNumFaces()) * 3);
    } else {
        c.m_pMesh->GenerateAdjacency(0.0f, adj);
    }

    c.m_VertexDeclaration.assign(targetDecl, targetDecl + pm::GetDeclLength(targetDecl));
    c.m_VertexDeclaration.push_back(pm::kDeclEnd);
    std::unique_ptr<pmesh::Mesh> clone;
    pmesh::Result r = c.m_pMesh->CloneMesh(meshOptions, targetDecl, clone);
    if (r != pmesh::Result::Ok) {
        Log("Mesh| Cant convert mesh '%s': %s", name, pmesh::ResultText(r));
        return false;
    }
    // The source stays at hand because the float normals and weights are read from it, while the
    // clone receives the packed forms. Vertex v is the same vertex in both until the optimize
    // call.
    pmesh::Mesh& src = *c.m_pMesh;
    const uint32_t nv = clone->GetNumVertices(), nf = clone->GetNumFaces();
    const uint32_t srcStride = src.GetNumBytesPerVertex(), dstStride = clone->GetNumBytesPerVertex();
    const uint8_t* sv = src.LockVertexBuffer(pmesh::LOCK_READONLY);
    uint8_t* dv = clone->LockVertexBuffer(0);

    // Must precede the skin step, which sorts vertices within these bounds.
    c.m_Bounds = AABB();
    for (uint32_t v = 0; v < nv; ++v) c.m_Bounds.AddPoint(clone->GetPosition(v));

    const pm::VertexElement* srcNormal = FindTyped(src, pm::DECLUSAGE_NORMAL, 0, 12);
    const pm::VertexElement* tc1 = FindTyped(*clone, pm::DECLUSAGE_TEXCOORD, 1, 4);
    if (srcNormal && tc1) PackNormals(sv + srcNormal->offset, dv + tc1->offset, srcStride, dstStride, nv);

    const pm::VertexElement* pos = FindTyped(*clone, pm::DECLUSAGE_POSITION, 0, 12);
    if (const pm::VertexElement* tc2 = FindTyped(*clone, pm::DECLUSAGE_TEXCOORD, 2, 4)) {
        const pm::VertexElement* tc0 = FindTyped(*clone, pm::DECLUSAGE_TEXCOORD, 0, 8);
        if (!tc0 || !pos)
            Log("Mesh| Cant generate tangents: no texture coordinates");
        else
            GenerateTangents(dv + tc0->offset, dv + pos->offset, dv + tc2->offset, nv, dstStride, clone->Indices(), nf);
    }

    if (skinned) {
        const pm::VertexElement* si = FindTyped(src, pm::DECLUSAGE_BLENDINDICES, 0, 4);
        const pm::VertexElement* sw = src.FindElement(pm::DECLUSAGE_BLENDWEIGHT, 0);
        // The float count of the weight element: DECLTYPE_FLOAT3 gives 3. Any type beyond FLOAT4
        // gives 0, and no stored weights are read.
        uint32_t n = sw && sw->type <= pm::DECLTYPE_FLOAT4 ? sw->type - pm::DECLTYPE_FLOAT1 + 1 : 0;
        const pm::VertexElement* tc4 = FindTyped(*clone, pm::DECLUSAGE_TEXCOORD, 4, 4);
        const pm::VertexElement* tc5 = FindTyped(*clone, pm::DECLUSAGE_TEXCOORD, 5, 4);
        PackSkinWeights(nv, si ? sv + si->offset : nullptr, n ? sv + sw->offset : nullptr, srcStride,
                        tc5 ? dv + tc5->offset : nullptr, tc4 ? dv + tc4->offset : nullptr, dstStride, n,
                        c.m_MaxVertexInfluences);
        if (tc4 && tc5 && pos)
            UnifyCoincidentSkinData(c.m_Bounds, dv + pos->offset, dv + tc4->offset, dv + tc5->offset, dstStride, nv,
                                    &c.m_BoneCombinations);
    }
    // sv and dv are finished with here; optimizing reorders the vertices they point to.
    clone->UnlockVertexBuffer();
    src.UnlockVertexBuffer();

    std::vector<uint32_t> newAdj, vertexRemap;
    r = clone->OptimizeInplace(pmesh::MESHOPT_COMPACT | pmesh::MESHOPT_ATTRSORT | pmesh::MESHOPT_VERTEXCACHE,
                               adj.data(), &newAdj, nullptr, &vertexRemap);
    if (r != pmesh::Result::Ok) {
        Log("Mesh| Cant optimize mesh '%s': %s", name, pmesh::ResultText(r));
        return false;
    }
    // The assignment destroys the old mesh, so src must not be used from here on.
    c.m_pMesh = std::move(clone);
    c.m_Adjacency = std::move(newAdj);
    if (skinned) {
        // The table is authoritative after the reorder: the combinations take its ranges.
        for (const pmesh::AttributeRange& a : c.m_pMesh->GetAttributeTable()) {
            // Attribute ids of a converted skinned mesh are combination numbers, hence the direct
            // index.
            if (a.attribId >= c.m_BoneCombinations.size()) continue;
            pmesh::BoneCombination& bc = c.m_BoneCombinations[a.attribId];
            bc.faceStart = a.faceStart;
            bc.faceCount = a.faceCount;
            bc.vertexStart = a.vertexStart;
            bc.vertexCount = a.vertexCount;
        }
        // Keep the skin numbered like the vertices, so it can be written with them.
        for (uint32_t& v : vertexRemap) v = skinRemap[v];
        c.m_pSkinInfo->Remap(vertexRemap.data(), uint32_t(vertexRemap.size()));
    }
    std::string errors;
    // Validation only reports: the processed mesh is kept and the result is still true.
    if (pmesh::ValidMesh(*c.m_pMesh, c.m_Adjacency.data(), &errors) != pmesh::Result::Ok)
        Log("Info,Mesh| Errors: %s%s", "", errors.c_str());
    return true;
}

}  // namespace gravik
