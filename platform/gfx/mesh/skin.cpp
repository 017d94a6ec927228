/*
 * Keeps the skin of a CPU mesh as bones that list their vertices and weights, and turns such a
 * mesh into one drawn with small bone palettes. Bones are checked for vertex range and finite
 * weights when added, and later passes index arrays by those vertex numbers without testing them
 * again. Face counts, remapping and the conversion first turn the per-bone lists into a per-vertex
 * table. The conversion groups faces whose bones fit one palette, copies vertices shared between
 * groups, and builds a new mesh with blend data.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/gfx/mesh/mesh.h"
#include "platform/gfx/xfile/xfile.h"

namespace pmesh {

namespace {

constexpr uint32_t kMaxInfluences = 4;  // UBYTE4 blend indices

struct Influence {
    uint32_t bone;
    float weight;
};

// Influences of every vertex, largest weight first (ties by bone), in one array.
struct VertexInfluences {
    std::vector<uint32_t> start;
    std::vector<Influence> list;

    // A counting sort by vertex. With positiveOnly set, entries of zero or negative weight are
    // left out; both passes must apply the same test, or the second would write outside the ranges
    // the first one measured.
    void Build(const std::vector<SkinBone>& bones, uint32_t numVertices, bool positiveOnly) {
        start.assign(size_t(numVertices) + 1, 0);
        // Each count goes one place to the right of its vertex, so that the running sum below
        // turns counts into starts: counts 2, 0, 1 become starts 0, 2, 2, 3.
        for (const SkinBone& b : bones)
            for (size_t i = 0; i < b.vertices.size(); ++i)
                if (!positiveOnly || b.weights[i] > 0) ++start[b.vertices[i] + 1];
        for (uint32_t v = 0; v < numVertices; ++v) start[v + 1] += start[v];
        list.resize(start[numVertices]);
        // A moving write position for each vertex; start itself must stay intact for Count and Of.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t bi = 0; bi < bones.size(); ++bi) {
            const SkinBone& b = bones[bi];
            for (size_t i = 0; i < b.vertices.size(); ++i)
                if (!positiveOnly || b.weights[i] > 0) list[fill[b.vertices[i]]++] = {bi, b.weights[i]};
        }
        // Bones were visited in ascending order, so a stable sort on weight alone leaves equal
        // weights in bone order.
        for (uint32_t v = 0; v < numVertices; ++v)
            std::stable_sort(list.begin() + start[v], list.begin() + start[v + 1],
                             [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
    }
    uint32_t Count(uint32_t v) const { return start[v + 1] - start[v]; }
    const Influence* Of(uint32_t v) const { return list.data() + start[v]; }
};

}  // namespace

// Everything is checked before the bone is stored, so a rejected bone leaves the skin as it was.
// Zero and negative weights pass the check, which is why the table has its positiveOnly option.
Result SkinInfo::AddBone(SkinBone bone) {
    if (bone.vertices.size() != bone.weights.size()) return Result::InvalidCall;
    for (size_t i = 0; i < bone.vertices.size(); ++i)
        if (bone.vertices[i] >= m_NumVertices || !std::isfinite(bone.weights[i])) return Result::InvalidData;
    m_Bones.push_back(std::move(bone));
    return Result::Ok;
}

// A container without bones gives Ok and a null pointer, so the caller has to test the pointer as
// well as the result. On a bad bone the half-filled skin is dropped and out stays null.
Result SkinInfo::FromContainer(const pxf::MeshContainer& mc, std::unique_ptr<SkinInfo>& out) {
    out.reset();
    if (mc.skin.bones.empty()) return Result::Ok;
    auto skin = std::make_unique<SkinInfo>(mc.VertexCount());
    for (const pxf::SkinBone& b : mc.skin.bones) {
        SkinBone bone;
        bone.name = b.name;
        bone.offset = b.offset;
        bone.vertices = b.vertices;
        bone.weights = b.weights;
        Result r = skin->AddBone(std::move(bone));
        if (r != Result::Ok) return r;
    }
    out = std::move(skin);
    return Result::Ok;
}

void SkinInfo::ToContainer(pxf::SkinInfo& out) const {
    out.bones.clear();
    for (const SkinBone& b : m_Bones) {
        pxf::SkinBone o;
        o.name = b.name;
        o.offset = b.offset;
        o.vertices = b.vertices;
        o.weights = b.weights;
        out.bones.push_back(std::move(o));
    }
    out.maxVertexInfluences = GetMaxVertexInfluences();
    // The face figure depends on an index list, which is not at hand here, so zero is stored.
    out.maxFaceInfluences = 0;
}

// Counts list entries, not distinct bones with an effect: zero weights are included, and a vertex
// that one bone lists twice counts twice.
uint32_t SkinInfo::GetMaxVertexInfluences() const {
    std::vector<uint32_t> count(m_NumVertices, 0);
    uint32_t most = 0;
    for (const SkinBone& b : m_Bones)
        for (uint32_t v : b.vertices) most = std::max(most, ++count[v]);
    return most;
}

// Takes the union of the bones of the three corners and returns the largest one. Corners with
// bones {0, 1}, {1, 2} and {2} give 3, not 5. Zero weights count here too, and a corner outside
// the vertex range adds nothing.
uint32_t SkinInfo::GetMaxFaceInfluences(const uint16_t* indices, uint32_t numFaces) const {
    VertexInfluences inf;
    inf.Build(m_Bones, m_NumVertices, false);
    uint32_t most = 0;
    std::vector<uint32_t> bones;
    for (uint32_t f = 0; f < numFaces; ++f) {
        bones.clear();
        for (int k = 0; k < 3; ++k) {
            uint32_t v = indices[size_t(f) * 3 + k];
            if (v >= m_NumVertices) continue;
            for (uint32_t i = 0; i < inf.Count(v); ++i) bones.push_back(inf.Of(v)[i].bone);
        }
        std::sort(bones.begin(), bones.end());
        // Sorting puts equal bones side by side, which std::unique needs to find all repeats.
        most = std::max(most, uint32_t(std::unique(bones.begin(), bones.end()) - bones.begin()));
    }
    return most;
}

// vertexRemap names the old vertex for each new one. With {2, 2, 0}, new vertices 0 and 1 both get
// the influences of old vertex 2, and old vertex 1 vanishes. All entries are checked before the
// first change, so a failed call leaves the skin untouched.
Result SkinInfo::Remap(const uint32_t* vertexRemap, uint32_t newCount) {
    if (newCount && !vertexRemap) return Result::InvalidCall;
    for (uint32_t v = 0; v < newCount; ++v)
        if (vertexRemap[v] >= m_NumVertices) return Result::InvalidData;
    VertexInfluences inf;
    // This table is the only copy of the old influences once the bone lists are cleared, so it has
    // to be built first. It keeps zero and negative weights, so a remap loses none of them.
    inf.Build(m_Bones, m_NumVertices, false);
    for (SkinBone& b : m_Bones) {
        b.vertices.clear();
        b.weights.clear();
    }
    for (uint32_t v = 0; v < newCount; ++v) {
        uint32_t o = vertexRemap[v];
        for (uint32_t i = 0; i < inf.Count(o); ++i) {
            const Influence& x = inf.Of(o)[i];
            m_Bones[x.bone].vertices.push_back(v);
            m_Bones[x.bone].weights.push_back(x.weight);
        }
    }
    m_NumVertices = newCount;
    return Result::Ok;
}

// Works in stages: trim the influences, collect the bones of each face, group faces into palettes,
// renumber vertices, then write the mesh. The results go into out only at the end, so after an
// error it holds just its defaults.
Result SkinInfo::ConvertToIndexedBlendedMesh(const Mesh& mesh, uint32_t options, uint32_t paletteSize,
                                             const uint32_t* adjacencyIn, IndexedBlendedMesh& out) const {
    out = IndexedBlendedMesh();
    const uint32_t nv = mesh.GetNumVertices(), nf = mesh.GetNumFaces();
    // The upper limit of 256 comes from the slots being written as single bytes.
    if (nv != m_NumVertices || paletteSize == 0 || paletteSize > 256) return Result::InvalidCall;
    const uint16_t* idx = mesh.Indices();
    const uint32_t* attr = mesh.Attributes();
    for (size_t i = 0; i < size_t(nf) * 3; ++i)
        if (idx[i] >= nv) return Result::InvalidData;

    // Influences per vertex, at most four: the largest, scaled to keep their total.
    VertexInfluences inf;
    inf.Build(m_Bones, nv, true);
    std::vector<uint32_t> count(nv);
    // Starts at 1 so that the weight count derived from it, one less, cannot wrap below zero on a
    // mesh without influences.
    uint32_t maxInfl = 1;
    for (uint32_t v = 0; v < nv; ++v) {
        uint32_t n = inf.Count(v);
        // Weights 0.4, 0.3, 0.1, 0.1, 0.1 sum to 1.0 and the first four to 0.9, so those are
        // multiplied by 1.11 and again sum to 1.0. The table holds positive weights only, so kept
        // is not zero. Dropped entries stay in the list; from here on count[v] is the limit to
        // use, not inf.Count(v).
        if (n > kMaxInfluences) {
            Influence* x = inf.list.data() + inf.start[v];
            float all = 0, kept = 0;
            for (uint32_t i = 0; i < n; ++i) all += x[i].weight;
            for (uint32_t i = 0; i < kMaxInfluences; ++i) kept += x[i].weight;
            for (uint32_t i = 0; i < kMaxInfluences; ++i) x[i].weight *= all / kept;
            n = kMaxInfluences;
        }
        count[v] = n;
        maxInfl = std::max(maxInfl, n);
    }

    // Bones of each face.
    std::vector<uint32_t> faceBoneStart(size_t(nf) + 1, 0), faceBones;
    faceBones.reserve(size_t(nf) * 3);
    std::vector<uint32_t> tmp;
    for (uint32_t f = 0; f < nf; ++f) {
        tmp.clear();
        for (int k = 0; k < 3; ++k) {
            uint32_t v = idx[size_t(f) * 3 + k];
            for (uint32_t i = 0; i < count[v]; ++i) tmp.push_back(inf.Of(v)[i].bone);
        }
        std::sort(tmp.begin(), tmp.end());
        tmp.erase(std::unique(tmp.begin(), tmp.end()), tmp.end());
        // Without this return the grouping loop below would put such a face off in every round and
        // never end.
        if (tmp.size() > paletteSize) return Result::InvalidCall;  // palette too small for one face
        faceBones.insert(faceBones.end(), tmp.begin(), tmp.end());
        faceBoneStart[f + 1] = uint32_t(faceBones.size());
    }

    // Faces by attribute id, then split greedily into palettes.
    std::vector<uint32_t> byAttr(nf);
    std::iota(byAttr.begin(), byAttr.end(), 0u);
    // Stable, so faces of one attribute id keep their original order.
    std::stable_sort(byAttr.begin(), byAttr.end(), [&](uint32_t a, uint32_t b) { return attr[a] < attr[b]; });
    std::vector<uint32_t> faceOrder;
    faceOrder.reserve(nf);
    std::vector<BoneCombination> combos;
    std::vector<uint32_t> slotOf(m_Bones.size(), kBoneUnused);  // bone -> slot in the palette being filled
    std::vector<uint32_t> remaining, later;
    // One round for each run of faces with the same attribute id; s to e is the run, so a palette
    // does not mix ids.
    for (size_t s = 0; s < byAttr.size();) {
        size_t e = s;
        while (e < byAttr.size() && attr[byAttr[e]] == attr[byAttr[s]]) ++e;
        remaining.assign(byAttr.begin() + s, byAttr.begin() + e);
        // Each round fills one palette and leaves the faces that did not fit for the next. The
        // first face always fits an empty palette, so the list shrinks every time.
        while (!remaining.empty()) {
            BoneCombination c;
            c.attribId = attr[remaining[0]];
            c.faceStart = uint32_t(faceOrder.size());
            later.clear();
            for (uint32_t f : remaining) {
                // With a palette of 4 and faces using bones {0, 1, 2}, {3, 4} and {2, 3}, the
                // first takes three slots, the second would need five and waits, and the third
                // adds only bone 3 and fits. The second then opens the next palette.
                uint32_t added = 0;
                for (uint32_t i = faceBoneStart[f]; i < faceBoneStart[f + 1]; ++i)
                    if (slotOf[faceBones[i]] == kBoneUnused) ++added;
                if (c.boneIds.size() + added > paletteSize) {
                    later.push_back(f);
                    continue;
                }
                for (uint32_t i = faceBoneStart[f]; i < faceBoneStart[f + 1]; ++i) {
                    uint32_t b = faceBones[i];
                    if (slotOf[b] == kBoneUnused) {
                        slotOf[b] = uint32_t(c.boneIds.size());
                        c.boneIds.push_back(b);
                    }
                }
                faceOrder.push_back(f);
            }
            // Clears only the slots this palette used, which readies slotOf for the next one
            // without a walk over all bones.
            for (uint32_t b : c.boneIds) slotOf[b] = kBoneUnused;
            // Vertices without influences follow slot 0, so it holds a bone.
            if (c.boneIds.empty() && !m_Bones.empty()) c.boneIds.push_back(0);
            c.faceCount = uint32_t(faceOrder.size()) - c.faceStart;
            // Padding comes last, since the size of boneIds is the number of used slots while
            // faces are being added. The slot search further down relies on the full length.
            c.boneIds.resize(paletteSize, kBoneUnused);
            combos.push_back(std::move(c));
            remaining.swap(later);
        }
        s = e;
    }

    // Vertices per combination in order of first use; shared ones copied.
    std::vector<uint32_t> newToOld, newCombo;
    // lastCombo tells whether a vertex already has a copy in the current combination, and lastNew
    // gives its number. A vertex used by two combinations is written twice, and one that no face
    // uses is not written at all.
    std::vector<uint32_t> lastCombo(nv, kBoneUnused), lastNew(nv, 0);
    std::vector<uint16_t> newIdx(size_t(nf) * 3);
    std::vector<uint32_t> newAttr(nf);
    for (uint32_t ci = 0; ci < combos.size(); ++ci) {
        BoneCombination& c = combos[ci];
        c.vertexStart = uint32_t(newToOld.size());
        for (uint32_t i = c.faceStart; i < c.faceStart + c.faceCount; ++i) {
            uint32_t f = faceOrder[i];
            // The new attribute id is the number of the combination; the original id is kept in
            // its attribId.
            newAttr[i] = ci;
            for (int k = 0; k < 3; ++k) {
                uint32_t v = idx[size_t(f) * 3 + k];
                if (lastCombo[v] != ci) {
                    // Copies can push the count over the limit even when the source mesh was
                    // within it.
                    if (newToOld.size() >= kMaxVertices) return Result::TooManyVertices;
                    lastCombo[v] = ci;
                    lastNew[v] = uint32_t(newToOld.size());
                    newToOld.push_back(v);
                    newCombo.push_back(ci);
                }
                newIdx[size_t(i) * 3 + k] = uint16_t(lastNew[v]);
            }
        }
        c.vertexCount = uint32_t(newToOld.size()) - c.vertexStart;
    }

    // The new layout: blend weights and indices right after the position.
    const pm::VertexElement* src = mesh.GetDeclaration();
    std::vector<pm::VertexElement> decl;
    uint16_t offset = 0;
    // Takes the element by value and gives it the next free offset in stream 0, so the new vertex
    // is tightly packed whatever the old offsets were.
    auto push = [&](pm::VertexElement e) {
        e.stream = 0;
        e.offset = offset;
        offset = uint16_t(offset + pm::GetDeclTypeSize(e.type));
        decl.push_back(e);
    };
    // One weight fewer than the largest influence count is stored: four influences give three
    // floats, and a single influence gives no weight element at all.
    const uint32_t numWeights = maxInfl - 1;
    auto pushBlend = [&]() {
        if (numWeights > 0)
            push({0, 0, uint8_t(pm::DECLTYPE_FLOAT1 + numWeights - 1), pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_BLENDWEIGHT, 0});
        push({0, 0, pm::DECLTYPE_UBYTE4, pm::DECLMETHOD_DEFAULT, pm::DECLUSAGE_BLENDINDICES, 0});
    };
    bool hasPosition = mesh.FindElement(pm::DECLUSAGE_POSITION, 0) != nullptr;
    // Without a position to follow, the blend elements open the vertex.
    if (!hasPosition) pushBlend();
    std::vector<std::pair<uint32_t, uint32_t>> copies;  // new element, old element
    for (uint32_t i = 0; !pm::IsDeclEnd(src[i]); ++i) {
        const pm::VertexElement& e = src[i];
        // Old blend data of usage index 0 is left out because freshly made elements take its
        // place.
        if ((e.usage == pm::DECLUSAGE_BLENDWEIGHT || e.usage == pm::DECLUSAGE_BLENDINDICES) && e.usageIndex == 0)
            continue;
        copies.push_back({uint32_t(decl.size()), i});
        push(e);
        if (e.usage == pm::DECLUSAGE_POSITION && e.usageIndex == 0) pushBlend();
    }
    // Tested before the end marker is appended, so the marker does not count towards the limit.
    if (decl.size() > kMaxDeclElements) return Result::Unsupported;
    decl.push_back(pm::kDeclEnd);

    std::unique_ptr<Mesh> m;
    Result r = Mesh::Create(nf, uint32_t(newToOld.size()), options, decl.data(), m);
    if (r != Result::Ok) return r;
    const pm::VertexElement* weightEl = m->FindElement(pm::DECLUSAGE_BLENDWEIGHT, 0);
    const pm::VertexElement* indexEl = m->FindElement(pm::DECLUSAGE_BLENDINDICES, 0);
    const uint8_t* sv = mesh.Vertices();
    const uint32_t sStride = mesh.GetNumBytesPerVertex(), dStride = m->GetNumBytesPerVertex();
    uint8_t* dv = m->LockVertexBuffer(0);
    for (size_t v = 0; v < newToOld.size(); ++v) {
        uint32_t o = newToOld[v];
        uint8_t* d = dv + v * dStride;
        for (const auto& cp : copies)
            std::memcpy(d + decl[cp.first].offset, sv + size_t(o) * sStride + src[cp.second].offset,
                        pm::GetDeclTypeSize(src[cp.second].type));
        const BoneCombination& c = combos[newCombo[v]];
        // Unused influences keep slot 0 with weight 0.
        uint8_t slots[4] = {0, 0, 0, 0};
        float weights[4] = {0, 0, 0, 0};
        for (uint32_t i = 0; i < count[o]; ++i) {
            const Influence& x = inf.Of(o)[i];
            // The bone is found here because the vertex belongs to a face of this combination, and
            // that face's bones were all given slots.
            for (uint32_t s = 0; s < paletteSize; ++s)
                if (c.boneIds[s] == x.bone) {
                    slots[i] = uint8_t(s);
                    break;
                }
            weights[i] = x.weight;
        }
        std::memcpy(d + indexEl->offset, slots, 4);
        // Copies only as many floats as the element has room for; with four influences the fourth
        // weight is not written.
        if (weightEl) std::memcpy(d + weightEl->offset, weights, 4 * numWeights);
    }
    m->UnlockVertexBuffer();
    uint16_t* di = m->LockIndexBuffer(0);
    std::memcpy(di, newIdx.data(), newIdx.size() * sizeof(uint16_t));
    m->UnlockIndexBuffer();
    uint32_t* da = m->LockAttributeBuffer(0);
    std::memcpy(da, newAttr.data(), newAttr.size() * sizeof(uint32_t));
    m->UnlockAttributeBuffer();
    std::vector<AttributeRange> table;
    // Faces and vertices were laid out combination by combination, so one range describes each of
    // them.
    for (uint32_t ci = 0; ci < combos.size(); ++ci)
        table.push_back({ci, combos[ci].faceStart, combos[ci].faceCount, combos[ci].vertexStart, combos[ci].vertexCount});
    m->SetAttributeTable(table.data(), uint32_t(table.size()));

    std::vector<uint32_t> generated;
    if (!adjacencyIn) {
        mesh.GenerateAdjacency(0.0f, generated);
        adjacencyIn = generated.data();
    }
    // Adjacency entries name old faces, so besides moving the rows the values must be translated
    // through the inverse of faceOrder. If faceOrder is {2, 0, 1}, old face 2 becomes 0 and old
    // face 0 becomes 1.
    std::vector<uint32_t> faceOldToNew(nf);
    for (uint32_t i = 0; i < nf; ++i) faceOldToNew[faceOrder[i]] = i;
    out.adjacency.assign(size_t(nf) * 3, kNoFace);
    for (uint32_t i = 0; i < nf; ++i)
        for (int k = 0; k < 3; ++k) {
            uint32_t g = adjacencyIn[size_t(faceOrder[i]) * 3 + k];
            // A neighbour number outside the mesh, such as the marker for an open edge, becomes
            // kNoFace instead of being used as an index.
            out.adjacency[size_t(i) * 3 + k] = g < nf ? faceOldToNew[g] : kNoFace;
        }
    out.mesh = std::move(m);
    out.maxVertexInfluences = maxInfl;
    out.boneCombinations = std::move(combos);
    out.faceRemap = std::move(faceOrder);
    out.vertexRemap = std::move(newToOld);
    return Result::Ok;
}

}  // namespace pmesh
