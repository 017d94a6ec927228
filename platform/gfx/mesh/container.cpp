// Between the ".x" reader's containers and meshes.
#include <algorithm>
#include <cstring>

#include "platform/gfx/mesh/mesh.h"
#include "platform/gfx/xfile/xfile.h"

namespace pmesh {

// Checks the container, gathers one source per vertex element, settles on a layout, then fills a
// mesh built in a local pointer. `out` is reset first and set only at the end, so it stays null on
// each failure.
Result MeshFromContainer(const pxf::MeshContainer& mc, uint32_t options, const pm::VertexElement* layout,
                         std::unique_ptr<Mesh>& out) {
    out.reset();
    const uint64_t nv = mc.positions.size();
    if (nv > kMaxVertices) return Result::TooManyVertices;
    const uint32_t extraStride = mc.ExtraStride();
    // Empty normals, texcoords or attributes mean the container has none; otherwise there must be
    // one per vertex, or one per face for attributes. The product is taken in 64 bits so it can't
    // wrap into a false match.
    if ((!mc.normals.empty() && mc.normals.size() != nv) || (!mc.texcoords.empty() && mc.texcoords.size() != nv) ||
        uint64_t(mc.extraData.size()) != nv * extraStride || mc.indices.size() % 3 != 0 ||
        (!mc.attributes.empty() && mc.attributes.size() != mc.indices.size() / 3))
        return Result::InvalidData;
    // Together with the vertex limit above, this lets the copy below narrow each index to 16 bits
    // without loss.
    for (uint32_t i : mc.indices)
        if (i >= nv) return Result::InvalidData;

    // The container's elements, each with where its value comes from.
    struct Source {
        // `base` points at the element's value for vertex 0 inside `mc`, and `stride` leads to the
        // next vertex's value. Nothing is copied here, so `mc` must stay unchanged until the
        // vertex copy is done.
        pm::VertexElement e;
        const uint8_t* base;
        uint32_t stride;
    };
    std::vector<Source> sources;
    sources.push_back({{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_POSITION, 0},
                       reinterpret_cast<const uint8_t*>(mc.positions.data()), 12});
    if (!mc.normals.empty())
        sources.push_back({{0, 0, pm::DECLTYPE_FLOAT3, 0, pm::DECLUSAGE_NORMAL, 0},
                           reinterpret_cast<const uint8_t*>(mc.normals.data()), 12});
    if (!mc.texcoords.empty())
        sources.push_back({{0, 0, pm::DECLTYPE_FLOAT2, 0, pm::DECLUSAGE_TEXCOORD, 0},
                           reinterpret_cast<const uint8_t*>(mc.texcoords.data()), 8});
    // `e.offset` counts from the start of a vertex's extra record, so it is added into `base` once
    // and the copy loop only steps by the stride.
    for (const pm::VertexElement& e : mc.extraElements)
        sources.push_back({e, mc.extraData.data() + e.offset, extraStride});
    // A usage and index pair names one destination in the mesh. An extra NORMAL 0 beside
    // `mc.normals`, for example, would write the same bytes twice, so it is refused.
    for (size_t i = 0; i < sources.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (sources[i].e.usage == sources[k].e.usage && sources[i].e.usageIndex == sources[k].e.usageIndex)
                return Result::InvalidData;
    if (sources.size() > kMaxDeclElements) return Result::Unsupported;

    // A given layout is taken when it holds exactly these elements.
    std::vector<pm::VertexElement> decl;
    // CheckDeclaration comes first because it handles a null layout and bounds the search for the
    // end marker. Equal lengths, unique pairs and a match for each source then make the match one
    // to one, whatever the layout's order or offsets.
    bool useLayout = layout && CheckDeclaration(layout) == Result::Ok && pm::GetDeclLength(layout) == sources.size();
    if (useLayout) {
        for (Source& s : sources) {
            const pm::VertexElement* match = nullptr;
            // The type must match too, because values are later copied as raw bytes without
            // conversion.
            for (uint32_t i = 0; !pm::IsDeclEnd(layout[i]); ++i)
                if (layout[i].usage == s.e.usage && layout[i].usageIndex == s.e.usageIndex && layout[i].type == s.e.type)
                    match = &layout[i];
            if (!match) {
                useLayout = false;
                break;
            }
        }
    }
    if (useLayout) {
        decl.assign(layout, layout + pm::GetDeclLength(layout));
    } else {
        // Without a usable layout the elements are packed in source order: position at 0, normal
        // at 12, texcoord at 24, and extras from 32 when all three are there.
        uint16_t offset = 0;
        for (const Source& s : sources) {
            pm::VertexElement e = s.e;
            e.stream = 0;
            e.offset = offset;
            offset = uint16_t(offset + pm::GetDeclTypeSize(e.type));
            decl.push_back(e);
        }
    }
    decl.push_back(pm::kDeclEnd);

    std::unique_ptr<Mesh> m;
    Result r = Mesh::Create(mc.FaceCount(), uint32_t(nv), options, decl.data(), m);
    if (r != Result::Ok) return r;
    uint8_t* dv = m->LockVertexBuffer(0);
    const uint32_t stride = m->GetNumBytesPerVertex();
    for (const Source& s : sources) {
        // This can't be null: both ways of building `decl` give it each source's usage pair. The
        // offset comes from the mesh and not from `s.e`, whose offset refers to the container.
        const pm::VertexElement* d = m->FindElement(s.e.usage, s.e.usageIndex);
        uint32_t size = pm::GetDeclTypeSize(s.e.type);
        for (uint64_t v = 0; v < nv; ++v) std::memcpy(dv + v * stride + d->offset, s.base + v * s.stride, size);
    }
    m->UnlockVertexBuffer();
    uint16_t* di = m->LockIndexBuffer(0);
    for (size_t i = 0; i < mc.indices.size(); ++i) di[i] = uint16_t(mc.indices[i]);
    m->UnlockIndexBuffer();
    // With no attributes the zeros from Mesh::Create stand, which puts every face in attribute 0.
    if (!mc.attributes.empty()) {
        uint32_t* da = m->LockAttributeBuffer(0);
        std::copy(mc.attributes.begin(), mc.attributes.end(), da);
        m->UnlockAttributeBuffer();
    }
    // This reads both indices and attributes, so it has to follow those copies. Ids that return
    // after a gap, such as 0, 1, 0, leave the table empty, and that isn't treated as an error.
    m->RebuildAttributeTable();
    out = std::move(m);
    return Result::Ok;
}

// Splits each vertex into position, normal, first texcoord and a packed record of everything else.
// `out` is filled in place and the material check comes after the geometry, so its contents count
// only when the result is Ok.
Result MeshToContainer(const Mesh& mesh, const SkinInfo* skin, uint32_t materialCount, pxf::MeshContainer& out) {
    const pm::VertexElement* decl = mesh.GetDeclaration();
    const pm::VertexElement* pos = mesh.FindElement(pm::DECLUSAGE_POSITION, 0);
    if (!pos || pos->type != pm::DECLTYPE_FLOAT3) return Result::Unsupported;
    if (skin && skin->GetNumVertices() != mesh.GetNumVertices()) return Result::InvalidCall;
    const uint32_t nv = mesh.GetNumVertices(), nf = mesh.GetNumFaces(), stride = mesh.GetNumBytesPerVertex();
    const uint8_t* sv = mesh.Vertices();
    const pm::VertexElement* normal = mesh.FindElement(pm::DECLUSAGE_NORMAL, 0);
    // A normal of another type isn't lost: with the pointer cleared, the loop below treats it as
    // an extra element in its own type. The texcoord works the same way.
    if (normal && normal->type != pm::DECLTYPE_FLOAT3) normal = nullptr;
    const pm::VertexElement* tex = mesh.FindElement(pm::DECLUSAGE_TEXCOORD, 0);
    if (tex && tex->type != pm::DECLTYPE_FLOAT2) tex = nullptr;

    out.positions.resize(nv);
    out.normals.assign(normal ? nv : 0, pm::Vec3());
    out.texcoords.assign(tex ? nv : 0, pm::Vec2());
    out.extraElements.clear();
    uint16_t extraStride = 0;
    std::vector<const pm::VertexElement*> extras;
    for (uint32_t i = 0; !pm::IsDeclEnd(decl[i]); ++i) {
        const pm::VertexElement* e = &decl[i];
        if (e == pos || e == normal || e == tex) continue;
        pm::VertexElement x = *e;
        // Offsets are rebased to the extra record, while `extras` keeps the mesh's own element for
        // the read side. A 4-byte colour at offset 24 between normal and texcoord becomes extra
        // offset 0, with an extra stride of 4.
        x.offset = extraStride;
        extraStride = uint16_t(extraStride + pm::GetDeclTypeSize(x.type));
        out.extraElements.push_back(x);
        extras.push_back(e);
    }
    out.extraData.assign(size_t(nv) * extraStride, 0);
    for (uint32_t v = 0; v < nv; ++v) {
        const uint8_t* s = sv + size_t(v) * stride;
        std::memcpy(&out.positions[v], s + pos->offset, 12);
        if (normal) std::memcpy(&out.normals[v], s + normal->offset, 12);
        if (tex) std::memcpy(&out.texcoords[v], s + tex->offset, 8);
        for (size_t k = 0; k < extras.size(); ++k)
            std::memcpy(&out.extraData[size_t(v) * extraStride + out.extraElements[k].offset], s + extras[k]->offset,
                        pm::GetDeclTypeSize(extras[k]->type));
    }
    out.indices.assign(mesh.Indices(), mesh.Indices() + size_t(nf) * 3);
    out.attributes.assign(mesh.Attributes(), mesh.Attributes() + nf);
    uint32_t maxAttr = 0;
    for (uint32_t a : out.attributes) maxAttr = std::max(maxAttr, a);
    if (maxAttr > 0xFFFF || materialCount > 0xFFFF) return Result::InvalidData;  // one material per id
    uint32_t materials = materialCount;
    // The list must cover the highest id in use: ids up to 2 with a `materialCount` of 1 give 3
    // default materials. Only when all ids are 0 and the count is 0 does it stay empty.
    if (maxAttr > 0 || materials > 0) materials = std::max(materials, maxAttr + 1);
    out.materials.assign(materials, pxf::Material());
    // Clears whatever skin an earlier use of `out` left, so a mesh without a skin writes a default
    // one.
    out.skin = pxf::SkinInfo();
    if (skin) {
        skin->ToContainer(out.skin);
        out.skin.maxFaceInfluences = skin->GetMaxFaceInfluences(mesh.Indices(), nf);
    }
    return Result::Ok;
}

}  // namespace pmesh
