// Vertex-cache face order after Tom Forsyth's "Linear-Speed Vertex Cache
// Optimisation": greedy, each step takes the triangle whose vertices score
// best from their place in a simulated LRU cache and from how few triangles
// still use them.
#include <cmath>
#include <vector>

#include "platform/gfx/mesh/mesh.h"

namespace pmesh {

namespace {

constexpr int kCacheSize = 32;
constexpr float kCacheDecayPower = 1.5f;
constexpr float kLastTriScore = 0.75f;
constexpr float kValenceBoostScale = 2.0f;
constexpr float kValenceBoostPower = 0.5f;

// Scores worked out once. Positions 0 to 2 belong to the triangle just emitted and share 0.75,
// less than the 1.0 of position 3, so the order does not simply cling to the last triangle. From
// there the score falls: position 17 gives (1 - 14/29) to the power 1.5, about 0.37.
struct ScoreTable {
    float cache[kCacheSize];
    float valence[64];
    ScoreTable() {
        for (int i = 0; i < kCacheSize; ++i) {
            if (i < 3) {
                cache[i] = kLastTriScore;
            } else {
                float s = 1.0f - float(i - 3) / float(kCacheSize - 3);
                cache[i] = std::pow(s, kCacheDecayPower);
            }
        }
        valence[0] = 0;
        // Vertices with few triangles left score higher, so they get finished off: one left gives
        // 2.0, four left give 1.0.
        for (int i = 1; i < 64; ++i) valence[i] = kValenceBoostScale * std::pow(float(i), -kValenceBoostPower);
    }
};

float VertexScore(const ScoreTable& t, int cachePos, uint32_t remaining) {
    // A vertex with no triangles left is of no more use, wherever it stands in the cache.
    if (remaining == 0) return -1.0f;
    float score = cachePos >= 0 && cachePos < kCacheSize ? t.cache[cachePos] : 0.0f;
    score += remaining < 64 ? t.valence[remaining] : kValenceBoostScale * std::pow(float(remaining), -kValenceBoostPower);
    return score;
}

}  // namespace

// Returns the face numbers in their new order, each exactly once. Corners with an index outside
// the vertex range are ignored, but their faces are still emitted.
std::vector<uint32_t> VertexCacheOrder(const uint16_t* indices, uint32_t numFaces, uint32_t numVertices) {
    static const ScoreTable table;
    std::vector<uint32_t> order;
    order.reserve(numFaces);
    if (numFaces == 0) return order;

    // Triangles of each vertex; the first `active` of each list are not yet emitted.
    std::vector<uint32_t> start(size_t(numVertices) + 1, 0), active(numVertices, 0);
    for (size_t i = 0; i < size_t(numFaces) * 3; ++i)
        if (indices[i] < numVertices) ++start[indices[i] + 1];
    for (uint32_t v = 0; v < numVertices; ++v) {
        // Must read the plain count before the next line turns it into a start.
        active[v] = start[v + 1];
        start[v + 1] += start[v];
    }
    std::vector<uint32_t> tris(start[numVertices]);
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t f = 0; f < numFaces; ++f)
            for (int k = 0; k < 3; ++k) {
                uint16_t v = indices[size_t(f) * 3 + k];
                if (v < numVertices) tris[fill[v]++] = f;
            }
    }
    std::vector<int> cachePos(numVertices, -1);
    std::vector<float> vScore(numVertices), tScore(numFaces, 0.0f);
    std::vector<uint8_t> emitted(numFaces, 0);
    for (uint32_t v = 0; v < numVertices; ++v) vScore[v] = VertexScore(table, -1, active[v]);
    auto triScore = [&](uint32_t f) {
        float s = 0;
        for (int k = 0; k < 3; ++k) {
            uint16_t v = indices[size_t(f) * 3 + k];
            if (v < numVertices) s += vScore[v];
        }
        return s;
    };
    uint32_t best = 0;
    for (uint32_t f = 0; f < numFaces; ++f) {
        tScore[f] = triScore(f);
        // The strict comparison keeps the lowest face number on a tie.
        if (tScore[f] > tScore[best]) best = f;
    }

    std::vector<uint32_t> cache, next;
    cache.reserve(kCacheSize + 3);
    next.reserve(kCacheSize + 3);
    uint32_t scan = 0;  // fallback when the cache offers nothing
    for (;;) {
        emitted[best] = 1;
        order.push_back(best);
        if (order.size() == numFaces) break;
        const uint16_t* t = indices + size_t(best) * 3;
        next.clear();
        for (int k = 0; k < 3; ++k) {
            uint16_t v = t[k];
            // next becomes the new cache order: the corners of this triangle first, then the old
            // entries without repeats.
            if (v >= numVertices) continue;
            // Drop the triangle from the vertex's active list.
            uint32_t* list = &tris[start[v]];
            // The swap moves the finished triangle behind the active part, so removal needs no
            // shifting. A face that names one vertex twice has two entries and loses one for each
            // corner.
            for (uint32_t i = 0; i < active[v]; ++i)
                if (list[i] == best) {
                    std::swap(list[i], list[active[v] - 1]);
                    --active[v];
                    break;
                }
            bool seen = false;
            for (uint32_t u : next) seen = seen || u == v;
            if (!seen) next.push_back(v);
        }
        for (uint32_t v : cache) {
            bool seen = false;
            for (uint32_t u : next) seen = seen || u == v;
            if (!seen) next.push_back(v);
        }
        // Positions past the cache size fall out.
        for (size_t i = 0; i < next.size(); ++i) {
            uint32_t v = next[i];
            cachePos[v] = i < size_t(kCacheSize) ? int(i) : -1;
            vScore[v] = VertexScore(table, cachePos[v], active[v]);
        }
        if (next.size() > size_t(kCacheSize)) next.resize(kCacheSize);
        cache.swap(next);

        float bestScore = -1e30f;
        bool found = false;
        for (uint32_t v : cache) {
            for (uint32_t i = 0; i < active[v]; ++i) {
                uint32_t f = tris[start[v] + i];
                // Only triangles that touch a cached vertex are compared, and each is rescored
                // just before, so outdated values in tScore elsewhere do no harm.
                tScore[f] = triScore(f);
                if (tScore[f] > bestScore) {
                    bestScore = tScore[f];
                    best = f;
                    found = true;
                }
            }
        }
        // Happens when no cached vertex has triangles left. Emitted faces stay emitted, so scan
        // only moves forward and all fallbacks together cost one pass over the faces.
        if (!found) {
            while (emitted[scan]) ++scan;
            best = scan;
        }
    }
    return order;
}

// Average cache misses per triangle, from 3.0 downwards. Unlike the ordering above it models a
// first-in, first-out cache, where a hit does not move the entry. Triangles 0 1 2 and 2 1 3 miss
// four times with a cache of four, giving 2.0.
float ComputeACMR(const uint16_t* indices, uint32_t numFaces, uint32_t cacheSize) {
    if (numFaces == 0 || cacheSize == 0) return 0.0f;
    // The filler value cannot equal a 16-bit index, so empty places never count as hits.
    std::vector<uint32_t> fifo(cacheSize, 0xFFFFFFFF);
    size_t head = 0;
    uint64_t misses = 0;
    for (size_t i = 0; i < size_t(numFaces) * 3; ++i) {
        uint32_t v = indices[i];
        bool hit = false;
        for (uint32_t c : fifo) hit = hit || c == v;
        if (hit) continue;
        ++misses;
        fifo[head] = v;
        head = (head + 1) % cacheSize;
    }
    return float(double(misses) / numFaces);
}

}  // namespace pmesh
