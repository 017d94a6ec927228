// From the generic object tree to frames and mesh containers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <unordered_map>

#include "platform/gfx/xfile/xfile_document.h"

namespace pxf {

using detail::Child;
using detail::Document;
using detail::Fmt;
using detail::Object;
using detail::Value;

namespace {

// Marks "no vertex" in the duplicate chains of BuildMesh, where 0 could not serve because it is a
// valid vertex index.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Vertices, face corners and weights built in one load may exceed what the
// file spells out only this much: references can repeat a mesh many times.
constexpr uint64_t kReferenceAllowance = 1ull << 20;

// Objects of the mesh format that are never user data.
bool IsStandard(const std::string& type) {
    // A type listed here that no branch handles is passed over silently. Without its entry it
    // would go to UserDataOf, and a file that declares a template of that name would have it
    // packed as user data.
    static const char* const kNames[] = {
        "Header", "Frame", "FrameTransformMatrix", "Mesh", "MeshNormals", "MeshTextureCoords",
        "MeshMaterialList", "Material", "TextureFilename", "MeshVertexColors", "VertexDuplicationIndices",
        "FVFData", "DeclData", "XSkinMeshHeader", "SkinWeights", "AnimationSet", "Animation", "AnimationKey",
        "AnimationOptions", "AnimTicksPerSecond", "CompressedAnimationSet", "EffectInstance", "EffectParamFloats",
        "EffectParamString", "EffectParamDWord", "MeshFaceWraps", "PMInfo", "PMAttributeRange", "PMVSplitRecord",
        "ProgressiveMesh", "PatchMesh", "PatchMesh9", "Patch",
    };
    for (const char* n : kNames)
        if (strcasecmp(type.c_str(), n) == 0) return true;
    return false;
}

// Template names of the format compare without regard to case, as the
// format's own loader does: exporters write "TextureFileName" and the like.
bool Is(const std::string& type, const char* name) { return strcasecmp(type.c_str(), name) == 0; }

// Returns true with err set when the object makes the whole load fail. Callers ask this before
// their other type tests, because the refused names are also in IsStandard and would otherwise be
// skipped without a word.
bool IsRefused(const std::string& type, std::string& err) {
    if (Is(type, "ProgressiveMesh") || Is(type, "PMInfo")) {
        err = "progressive meshes are not supported";
        return true;
    }
    if (Is(type, "PatchMesh") || Is(type, "PatchMesh9")) {
        err = "patch meshes are not supported";
        return true;
    }
    return false;
}

// Reads one object's flat value list from front to back. A failed read sets the shared error and
// returns false, so callers chain reads with || and leave at the first failure. The object and the
// error string are held by reference and must outlive the cursor.
class Cursor {
public:
    Cursor(const Object& o, std::string& err) : m_O(o), m_Err(err) {}

    // Cannot wrap below zero: m_Pos moves one step at a time, and each step follows a Room(1, 1)
    // that succeeded.
    size_t Left() const { return m_O.values.size() - m_Pos; }

    // Checks a count read from the file against the values that remain, before the caller sizes a
    // vector by it. The product is taken in 64 bits: 4,000,000,000 vertices of 3 values give
    // 12,000,000,000, which 32 bits would wrap to a smaller number that might pass.
    bool Room(uint64_t count, uint64_t per, const char* what) {
        if (count * per <= Left()) return true;
        m_Err = Fmt("'%s' promises %llu %s but holds only %zu more values", m_O.type.c_str(),
                       static_cast<unsigned long long>(count), what, Left());
        return false;
    }

    bool U32(uint32_t& out, const char* what) {
        if (!Room(1, 1, what)) return false;
        const Value& v = m_O.values[m_Pos];
        // Values are stored wider than 32 bits, so negative and too large integers are refused
        // here rather than truncated by the cast below. A float is refused too, even a whole one
        // such as 3.0.
        if (v.kind != Value::Int || v.i < 0 || v.i > 0xFFFFFFFFll) {
            m_Err = Fmt("'%s' holds a bad %s", m_O.type.c_str(), what);
            return false;
        }
        ++m_Pos;
        out = static_cast<uint32_t>(v.i);
        return true;
    }

    bool F32(float& out, const char* what) {
        if (!Room(1, 1, what)) return false;
        const Value& v = m_O.values[m_Pos];
        // Integers are accepted as floats, so a coordinate written as 1 reads the same as 1.0. U32
        // does not allow the reverse.
        if (v.kind == Value::Float) out = static_cast<float>(v.f);
        else if (v.kind == Value::Int) out = static_cast<float>(v.i);
        else {
            m_Err = Fmt("'%s' holds a string where its %s belongs", m_O.type.c_str(), what);
            return false;
        }
        ++m_Pos;
        return true;
    }

    // Writes n consecutive floats. Callers also pass the address of a vector's first member, which
    // relies on x, y and z lying next to each other without padding.
    bool Floats(float* out, int n, const char* what) {
        for (int k = 0; k < n; ++k)
            if (!F32(out[k], what)) return false;
        return true;
    }

    bool Str(std::string& out, const char* what) {
        if (!Room(1, 1, what)) return false;
        const Value& v = m_O.values[m_Pos];
        if (v.kind != Value::String) {
            m_Err = Fmt("'%s' holds a number where its %s belongs", m_O.type.c_str(), what);
            return false;
        }
        ++m_Pos;
        // The value holds an index into the object's string table, not the text itself.
        out = m_O.strings[v.str];
        return true;
    }

    // Called after the last expected read. Leftover values mean that a count and the data
    // disagree, and that is treated as an error instead of being ignored.
    bool End() {
        if (Left() == 0) return true;
        m_Err = Fmt("'%s' holds %zu values more than it should", m_O.type.c_str(), Left());
        return false;
    }

private:
    const Object& m_O;
    std::string& m_Err;
    size_t m_Pos = 0;
};

// Compares bits, not numbers. A NaN normal therefore equals an identical NaN, where == would never
// match and would give each such corner its own vertex copy. The price is that 0.0 and -0.0 count
// as different.
bool SameBits(const pm::Vec3& a, const pm::Vec3& b) { return std::memcmp(&a, &b, sizeof(pm::Vec3)) == 0; }

// Turns one parsed document into a Hierarchy. Build walks the top-level objects, BuildFrame
// recurses through nested frames, and both hand meshes to BuildMesh. The name index, the error
// string and the geometry budget are shared by the whole walk, so one Builder serves one load.
class Builder {
public:
    Builder(const Document& doc, const TemplateSet* user, std::string& err) : m_Doc(doc), m_User(user), m_Err(err) {
        for (uint32_t i = 0; i < doc.objects.size(); ++i)
            if (!doc.objects[i].name.empty()) m_ByName.emplace(doc.objects[i].name, i);  // first one stands
        // The budget grows with the file: twice its value count plus the fixed allowance. A
        // document of 1,000 values may build 2,000 + 1,048,576 = 1,050,576 vertices, corners and
        // weights together.
        for (const Object& o : doc.objects) m_Budget += o.values.size();
        m_Budget = m_Budget * 2 + kReferenceAllowance;
    }

    // Roots are gathered locally first, since their number decides the shape of the result. On
    // failure out may already hold user data or a count of animation sets; ReadHierarchy clears it
    // then.
    bool Build(Hierarchy& out) {
        std::vector<Frame> roots;
        for (uint32_t index : m_Doc.topLevel) {
            const Object& o = m_Doc.objects[index];
            if (IsRefused(o.type, m_Err)) return false;
            if (Is(o.type, "Frame")) {
                roots.emplace_back();
                if (!BuildFrame(o, roots.back())) return false;
            } else if (Is(o.type, "Mesh")) {
                roots.emplace_back();
                // A mesh outside any frame gets an unnamed frame of its own, so that a mesh always
                // hangs from a frame in the result.
                roots.back().meshes.emplace_back();
                if (!BuildMesh(o, roots.back().meshes.back())) return false;
            } else if (Is(o.type, "AnimationSet")) {
                ++out.skippedAnimationSets;
            } else if (!IsStandard(o.type)) {
                // Standard objects that reach neither this branch nor an earlier one are dropped
                // here. A top-level Material is an example: it enters the result when a mesh's
                // material list refers to it.
                if (!UserDataOf(o, out.userData)) return false;
            }
        }
        if (roots.empty()) {
            m_Err = "the file holds no frame and no mesh";
            return false;
        }
        // A single root becomes the root itself. Several are placed under a new unnamed frame,
        // which CountFrames counts as well: two childless top-level frames give 3.
        if (roots.size() == 1) {
            out.root = std::move(roots.front());
        } else {
            out.root = Frame();
            out.root.children = std::move(roots);
        }
        return true;
    }

private:
    // Finds the object behind a child entry: an inline child by its index, a reference by name if
    // it has one, otherwise by GUID with a linear search. Returns null when nothing matches, and
    // the callers decide what that means: BuildFrame skips the child, a material list fails.
    const Object* Resolve(const Child& c) {
        if (!c.isRef) return &m_Doc.objects[c.object];
        if (!c.refName.empty()) {
            auto it = m_ByName.find(c.refName);
            return it == m_ByName.end() ? nullptr : &m_Doc.objects[it->second];
        }
        for (const Object& o : m_Doc.objects)
            if (o.hasGuid && o.guid == c.refGuid) return &o;
        return nullptr;
    }

    // Packs an object into bytes according to its template and appends it to dst. Returning true
    // does not mean that something was added, since objects without a usable template are skipped;
    // false means the data contradicts its template.
    bool UserDataOf(const Object& o, std::vector<UserData>& dst) {
        const Template* t = nullptr;
        // Templates declared in the file come before the caller's set, and the last of several
        // with the same name wins because the loop does not stop. Unlike Is, this comparison
        // respects case.
        for (const Template& ft : m_Doc.templates)
            if (ft.name == o.type) t = &ft;
        if (!t && m_User) t = m_User->Find(o.type);
        if (!t) return true;  // unknown and undeclared: skipped
        UserData ud;
        ud.type = t->guid;
        ud.templateName = t->name;
        ud.name = o.name;
        // Metadata whose template has no packed form (string members: dates,
        // file and user names from exporters) is skipped like an undeclared
        // object; data that breaks a template that has one still fails.
        if (!detail::IsPackable(*t, m_Doc.templates, m_User)) {
            ++m_SkippedUserData;
            return true;
        }
        if (!detail::PackValues(o, *t, m_Doc.templates, m_User, ud.bytes, m_Err)) return false;
        dst.push_back(std::move(ud));
        return true;
    }

    // Fills f from o and recurses into nested frames. The reference to children.back() stays valid
    // during the recursion, because the inner call grows the vectors of its own frame and not the
    // one that holds it.
    bool BuildFrame(const Object& o, Frame& f) {
        f.name = o.name;
        for (const Child& c : o.children) {
            const Object* child = Resolve(c);
            if (!child) continue;  // a dangling reference in a frame names nothing we use
            if (IsRefused(child->type, m_Err)) return false;
            // Of the references, those to meshes are followed, and each builds a full copy of the
            // mesh. References to frames are not, so a frame that refers to itself or to a parent
            // cannot make this recursion endless.
            if (c.isRef) {
                if (Is(child->type, "Mesh")) {
                    f.meshes.emplace_back();
                    if (!BuildMesh(*child, f.meshes.back())) return false;
                }
                continue;
            }
            if (Is(child->type, "FrameTransformMatrix")) {
                Cursor cur(*child, m_Err);
                float m[16];
                if (!cur.Floats(m, 16, "matrix") || !cur.End()) return false;
                // If a frame holds several matrices, the last one stands.
                f.transform = pm::Matrix(m);
            } else if (Is(child->type, "Frame")) {
                f.children.emplace_back();
                if (!BuildFrame(*child, f.children.back())) return false;
            } else if (Is(child->type, "Mesh")) {
                f.meshes.emplace_back();
                if (!BuildMesh(*child, f.meshes.back())) return false;
            } else if (!IsStandard(child->type)) {
                if (!UserDataOf(*child, f.userData)) return false;
            }
        }
        return true;
    }

    bool BuildMaterial(const Object& o, Material& m) {
        Cursor c(o, m_Err);
        m.name = o.name;
        // The eleven values are diffuse RGBA, power, specular RGB and emissive RGB. The last two
        // colours have no alpha in the file and get 1.
        float v[11];
        if (!c.Floats(v, 11, "colour") || !c.End()) return false;
        m.diffuse = pm::Color(v[0], v[1], v[2], v[3]);
        m.power = v[4];
        m.specular = pm::Color(v[5], v[6], v[7], 1.0f);
        m.emissive = pm::Color(v[8], v[9], v[10], 1.0f);
        for (const Child& ch : o.children) {
            if (ch.isRef) continue;
            const Object& t = m_Doc.objects[ch.object];
            // The first texture name that is not empty is kept and later ones are not read.
            // References to a texture object are passed over above.
            if (!Is(t.type, "TextureFilename") || !m.textureFilename.empty()) continue;
            Cursor tc(t, m_Err);
            if (!tc.Str(m.textureFilename, "file name") || !tc.End()) return false;
        }
        return true;
    }

    // Charges n built items to the budget of the whole load and fails once it is exceeded. This is
    // needed because Room checks a mesh against its own values, which pass again on each
    // reference. Say the document's only values are one mesh of 100,000 vertices and no faces,
    // 300,002 in all: the budget is 1,648,580, so sixteen builds pass and the seventeenth fails.
    bool Spend(uint64_t n) {
        m_Spent += n;
        if (m_Spent <= m_Budget) return true;
        m_Err = "the file builds more geometry than a mesh may hold";
        return false;
    }

    bool BuildMesh(const Object& o, MeshContainer& mc);

    const Document& m_Doc;
    const TemplateSet* m_User;
    std::string& m_Err;
    std::unordered_map<std::string, uint32_t> m_ByName;
    uint64_t m_Spent = 0;
    uint64_t m_Budget = 0;

public:
    // Counters that ReadHierarchy copies into the result once Build has succeeded.
    uint32_t m_SkippedUserData = 0;
    uint32_t m_SkippedFvfData = 0;
};

// The presence flag is separate from the bone count, so a header that announces zero bones still
// differs from no header at all.
struct SkinHeader {
    bool present = false;
    uint32_t bones = 0;
};

// Works in a fixed order: positions and faces, then the child objects, then declared vertex data,
// colours, the split by normals, triangles and finally influence counts. The children are checked
// against nv and nf, so these must be known first, and the split must come after all per-vertex
// data is in place, as it copies that data.
bool Builder::BuildMesh(const Object& o, MeshContainer& mc) {
    mc = MeshContainer();
    mc.name = o.name;
    Cursor c(o, m_Err);
    uint32_t nv = 0, nf = 0;
    if (!c.U32(nv, "vertex count") || !c.Room(nv, 3, "vertices") || !Spend(nv)) return false;
    mc.positions.resize(nv);
    for (pm::Vec3& p : mc.positions)
        if (!c.Floats(&p.x, 3, "vertex")) return false;
    // A face needs at least four values, its corner count and three indices, which also bounds the
    // reservation below.
    if (!c.U32(nf, "face count") || !c.Room(nf, 4, "faces")) return false;
    // Corners of all faces lie in one flat list, and face f owns the range from polyStart[f] up
    // to, but not including, polyStart[f + 1]. A quad followed by a triangle gives 0, 4, 7.
    std::vector<uint32_t> polyStart(static_cast<size_t>(nf) + 1, 0);
    std::vector<uint32_t> corners;
    corners.reserve(static_cast<size_t>(nf) * 3);
    for (uint32_t f = 0; f < nf; ++f) {
        uint32_t n = 0;
        if (!c.U32(n, "face corner count")) return false;
        if (n < 3) {
            m_Err = Fmt("face %u of mesh '%s' has %u corners", f, o.name.c_str(), n);
            return false;
        }
        if (!c.Room(n, 1, "face corners") || !Spend(n)) return false;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t idx = 0;
            if (!c.U32(idx, "vertex index")) return false;
            if (idx >= nv) {
                m_Err = Fmt("face %u of mesh '%s' uses vertex %u of %u", f, o.name.c_str(), idx, nv);
                return false;
            }
            corners.push_back(idx);
        }
        polyStart[f + 1] = static_cast<uint32_t>(corners.size());
    }
    if (!c.End()) return false;

    bool haveNormals = false, haveUvs = false, haveMaterials = false, haveDecl = false, haveColors = false;
    std::vector<uint32_t> colors;  // packed B G R A colour per vertex
    std::vector<pm::Vec3> fileNormals;
    std::vector<uint32_t> normalCorners;
    std::vector<uint32_t> faceAttr;
    SkinHeader header;
    std::vector<pm::VertexElement> declElements;
    std::vector<uint8_t> declData;

    for (const Child& ch : o.children) {
        // References directly below a mesh are ignored. The material list is the one child here
        // whose own references are resolved.
        if (ch.isRef) continue;
        const Object& co = m_Doc.objects[ch.object];
        const std::string& type = co.type;
        if (IsRefused(type, m_Err)) return false;
        Cursor cc(co, m_Err);
        // SkinWeights is left out of this test because a mesh has one such object per bone; its
        // number is checked against the header instead.
        bool dup = (Is(type, "MeshNormals") && haveNormals) || (Is(type, "MeshTextureCoords") && haveUvs) ||
                   (Is(type, "MeshMaterialList") && haveMaterials) || (Is(type, "XSkinMeshHeader") && header.present) ||
                   (Is(type, "DeclData") && haveDecl) || (Is(type, "MeshVertexColors") && haveColors);
        if (dup) {
            m_Err = Fmt("mesh '%s' holds more than one '%s'", o.name.c_str(), type.c_str());
            return false;
        }
        if (Is(type, "MeshNormals")) {
            haveNormals = true;
            uint32_t nn = 0, nfn = 0;
            if (!cc.U32(nn, "normal count") || !cc.Room(nn, 3, "normals")) return false;
            fileNormals.resize(nn);
            for (pm::Vec3& n : fileNormals)
                if (!cc.Floats(&n.x, 3, "normal")) return false;
            if (!cc.U32(nfn, "normal face count")) return false;
            if (nfn != nf) {
                m_Err = Fmt("mesh '%s' has %u faces but %u normal faces", o.name.c_str(), nf, nfn);
                return false;
            }
            normalCorners.resize(corners.size());
            for (uint32_t f = 0; f < nf; ++f) {
                uint32_t n = 0;
                if (!cc.U32(n, "normal face corner count")) return false;
                // Normal faces must have the same corner counts as the mesh faces, so that
                // normalCorners can run parallel to corners: entry i of both belongs to the same
                // face corner.
                if (n != polyStart[f + 1] - polyStart[f]) {
                    m_Err = Fmt("normal face %u of mesh '%s' has %u corners, the face %u", f, o.name.c_str(), n,
                                   polyStart[f + 1] - polyStart[f]);
                    return false;
                }
                for (uint32_t k = 0; k < n; ++k) {
                    uint32_t idx = 0;
                    if (!cc.U32(idx, "normal index")) return false;
                    if (idx >= nn) {
                        m_Err = Fmt("normal face %u of mesh '%s' uses normal %u of %u", f, o.name.c_str(), idx, nn);
                        return false;
                    }
                    normalCorners[polyStart[f] + k] = idx;
                }
            }
            if (!cc.End()) return false;
        } else if (Is(type, "MeshTextureCoords")) {
            haveUvs = true;
            uint32_t nt = 0;
            if (!cc.U32(nt, "texture coordinate count")) return false;
            if (nt != nv) {
                m_Err = Fmt("mesh '%s' has %u vertices but %u texture coordinates", o.name.c_str(), nv, nt);
                return false;
            }
            if (!cc.Room(nt, 2, "texture coordinates")) return false;
            mc.texcoords.resize(nt);
            for (pm::Vec2& t : mc.texcoords)
                if (!cc.Floats(&t.x, 2, "texture coordinate")) return false;
            if (!cc.End()) return false;
        } else if (Is(type, "MeshMaterialList")) {
            haveMaterials = true;
            uint32_t nm = 0, ni = 0;
            if (!cc.U32(nm, "material count") || !cc.U32(ni, "face index count") || !cc.Room(ni, 1, "face indices"))
                return false;
            // Fewer indices than faces are accepted: the triangulation below repeats the last one
            // for the remaining faces. More than one per face is an error.
            if (ni > nf) {
                m_Err = Fmt("mesh '%s' has %u faces but %u material indices", o.name.c_str(), nf, ni);
                return false;
            }
            faceAttr.resize(ni);
            for (uint32_t& a : faceAttr) {
                if (!cc.U32(a, "material index")) return false;
                if (a >= nm) {
                    m_Err = Fmt("mesh '%s' uses material %u of %u", o.name.c_str(), a, nm);
                    return false;
                }
            }
            if (!cc.End()) return false;
            for (const Child& mch : co.children) {
                const Object* mo = Resolve(mch);
                // A missing material fails the load, unlike a dangling reference in a frame,
                // because skipping it would shift the later materials against the indices that the
                // faces use.
                if (!mo) {
                    m_Err = Fmt("material '%s' of mesh '%s' is not in the file", mch.refName.c_str(),
                                   o.name.c_str());
                    return false;
                }
                if (!Is(mo->type, "Material")) continue;
                mc.materials.emplace_back();
                if (!BuildMaterial(*mo, mc.materials.back())) return false;
            }
            // The indices were checked against the announced count nm, so the list must really
            // have that length for them to stay in range.
            if (mc.materials.size() != nm) {
                m_Err = Fmt("mesh '%s' lists %u materials but holds %zu", o.name.c_str(), nm, mc.materials.size());
                return false;
            }
        } else if (Is(type, "XSkinMeshHeader")) {
            header.present = true;
            uint32_t v[3];
            for (uint32_t& x : v) {
                if (!cc.U32(x, "skin header value")) return false;
                if (x > 0xFFFF) {
                    m_Err = Fmt("mesh '%s' has a bad skin header", o.name.c_str());
                    return false;
                }
            }
            if (!cc.End()) return false;
            // Of the three header values, the last is kept, as the number of SkinWeights objects
            // to expect. The other two are checked for range and dropped.
            header.bones = v[2];
        } else if (Is(type, "SkinWeights")) {
            if (!header.present) {
                m_Err = Fmt("mesh '%s' has skin weights before its XSkinMeshHeader", o.name.c_str());
                return false;
            }
            // Stops at the first surplus bone, before its weights are read. Too few bones can be
            // noticed only after all children are read, which the check after this loop does.
            if (mc.skin.bones.size() >= header.bones) {
                m_Err = Fmt("mesh '%s' has more skin weights than the %u bones of its header", o.name.c_str(),
                               header.bones);
                return false;
            }
            SkinBone b;
            uint32_t nw = 0;
            // The object lists all vertex indices first and then all weights, so each entry takes
            // two values although they are not stored in pairs. The offset matrix follows.
            if (!cc.Str(b.name, "bone name") || !cc.U32(nw, "weight count") || !cc.Room(nw, 2, "weights") ||
                !Spend(nw))
                return false;
            b.vertices.resize(nw);
            b.weights.resize(nw);
            for (uint32_t& v : b.vertices) {
                if (!cc.U32(v, "weight vertex")) return false;
                if (v >= nv) {
                    m_Err = Fmt("bone '%s' of mesh '%s' weights vertex %u of %u", b.name.c_str(), o.name.c_str(),
                                   v, nv);
                    return false;
                }
            }
            for (float& w : b.weights)
                if (!cc.F32(w, "weight")) return false;
            float m[16];
            if (!cc.Floats(m, 16, "offset matrix") || !cc.End()) return false;
            b.offset = pm::Matrix(m);
            mc.skin.bones.push_back(std::move(b));
        } else if (Is(type, "DeclData")) {
            haveDecl = true;
            uint32_t ne = 0, nd = 0;
            if (!cc.U32(ne, "element count") || !cc.Room(ne, 4, "elements")) return false;
            uint64_t stride = 0;
            for (uint32_t k = 0; k < ne; ++k) {
                uint32_t v[4];
                for (uint32_t& x : v)
                    if (!cc.U32(x, "vertex element")) return false;
                // The four values are type, method, usage and usage index. The limits keep end
                // markers and unknown codes out, and they guarantee that the narrowing to bytes
                // below loses nothing.
                if (v[0] >= pm::DECLTYPE_UNUSED || v[1] > 6 || v[2] > pm::DECLUSAGE_SAMPLE || v[3] > 15) {
                    m_Err = Fmt("mesh '%s' declares a bad vertex element", o.name.c_str());
                    return false;
                }
                // Stream and offset stay 0 for now. The file gives no offsets: elements are packed
                // one after another, and their positions are summed from the type sizes later.
                pm::VertexElement e{0, 0, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                                    static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])};
                for (const pm::VertexElement& d : declElements) {
                    if (d.usage == e.usage && d.usageIndex == e.usageIndex) {
                        m_Err = Fmt("mesh '%s' declares a vertex element twice", o.name.c_str());
                        return false;
                    }
                }
                declElements.push_back(e);
                stride += pm::GetDeclTypeSize(e.type);
            }
            if (!cc.U32(nd, "data size") || !cc.Room(nd, 1, "data words")) return false;
            // The data must cover exactly nv vertices, which the copies further down rely on, as
            // they do not check bounds. A FLOAT3 normal and a FLOAT2 coordinate make a stride of
            // 20, so 100 vertices need 2,000 bytes or 500 words.
            if (static_cast<uint64_t>(nd) * 4 != stride * nv) {
                m_Err = Fmt("mesh '%s' has %u words of vertex data, %llu expected", o.name.c_str(), nd,
                               static_cast<unsigned long long>(stride * nv / 4));
                return false;
            }
            declData.resize(static_cast<size_t>(nd) * 4);
            for (uint32_t k = 0; k < nd; ++k) {
                uint32_t w = 0;
                if (!cc.U32(w, "data word")) return false;
                // Unpacks each word with its lowest byte first: 0x3F800000 becomes 00 00 80 3F,
                // which is 1.0f in the memory of a little-endian machine.
                for (int b = 0; b < 4; ++b) declData[4 * k + b] = static_cast<uint8_t>(w >> (8 * b));
            }
            if (!cc.End()) return false;
        } else if (Is(type, "MeshVertexColors")) {
            // Vertices the list leaves out stay white.
            haveColors = true;
            // An entry takes five values, the vertex index and four floats. If two entries name
            // the same vertex, the later one overwrites the earlier.
            colors.assign(nv, 0xFFFFFFFFu);
            uint32_t count = 0;
            if (!cc.U32(count, "colour count") || !cc.Room(count, 5, "vertex colours")) return false;
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t index = 0;
                float rgba[4];
                if (!cc.U32(index, "colour index") || !cc.Floats(rgba, 4, "vertex colour")) return false;
                if (index >= nv) {
                    m_Err = Fmt("vertex colour %u of mesh '%s' is for vertex %u of %u", k, o.name.c_str(), index, nv);
                    return false;
                }
                uint32_t c = 0;
                // Alpha is shifted in first and ends in the top byte, followed by red, green and
                // blue, so the word lies in little-endian memory as B G R A. Opaque red (1, 0, 0,
                // 1) gives 0xFFFF0000.
                for (int ch : {3, 0, 1, 2}) {
                    // Values outside 0 to 1 are clamped, and NaN or infinity becomes 0, since
                    // converting such a float to an integer is undefined. Adding 0.5 rounds: 0.5
                    // gives 128.
                    const float v = std::isfinite(rgba[ch]) ? std::clamp(rgba[ch], 0.0f, 1.0f) : 0.0f;
                    c = (c << 8) | uint32_t(v * 255.0f + 0.5f);
                }
                colors[index] = c;
            }
            if (!cc.End()) return false;
        } else if (Is(type, "FVFData")) {
            // Vertex data by flexible format codes: not read, said once by the caller.
            ++m_SkippedFvfData;
        } else if (!IsStandard(type)) {
            if (!UserDataOf(co, mc.userData)) return false;
        }
    }
    if (header.present && mc.skin.bones.size() != header.bones) {
        m_Err = Fmt("mesh '%s' has %zu skin weights for the %u bones of its header", o.name.c_str(),
                       mc.skin.bones.size(), header.bones);
        return false;
    }

    // Vertex data from the declaration: normals and the first texture
    // coordinates where the mesh has none of its own, the rest kept as it is.
    if (!declElements.empty()) {
        // The offsets describe the layout in the file, while extraStride below builds a second,
        // tighter layout for what is kept. With a FLOAT3 normal, a FLOAT2 coordinate and a colour
        // the file offsets are 0, 12 and 20 with stride 24; the extra data then holds just the
        // colour at offset 0 with stride 4.
        uint32_t stride = 0;
        std::vector<uint32_t> offsets;
        for (const pm::VertexElement& e : declElements) {
            offsets.push_back(stride);
            stride += pm::GetDeclTypeSize(e.type);
        }
        std::vector<size_t> keep;
        uint32_t extraStride = 0;
        for (size_t k = 0; k < declElements.size(); ++k) {
            pm::VertexElement e = declElements[k];
            bool normal0 = e.usage == pm::DECLUSAGE_NORMAL && e.usageIndex == 0;
            bool tex0 = e.usage == pm::DECLUSAGE_TEXCOORD && e.usageIndex == 0;
            // A position is always refused, as the mesh has its positions already. Normals and
            // first coordinates are refused only if the mesh has its own object for them.
            if (e.usage == pm::DECLUSAGE_POSITION || (normal0 && haveNormals) || (tex0 && haveUvs)) {
                m_Err = Fmt("vertex data of mesh '%s' repeats an element the mesh already has", o.name.c_str());
                return false;
            }
            if (normal0 && e.type == pm::DECLTYPE_FLOAT3) {
                mc.normals.resize(nv);
                for (uint32_t v = 0; v < nv; ++v)
                    std::memcpy(&mc.normals[v], &declData[static_cast<size_t>(v) * stride + offsets[k]], 12);
            } else if (tex0 && e.type == pm::DECLTYPE_FLOAT2) {
                mc.texcoords.resize(nv);
                for (uint32_t v = 0; v < nv; ++v)
                    std::memcpy(&mc.texcoords[v], &declData[static_cast<size_t>(v) * stride + offsets[k]], 8);
            } else {
                // A normal or first coordinate in another type than the plain float one also lands
                // here, unconverted. keep and extraElements grow together, so keep[j] names the
                // source element of extraElements[j].
                e.offset = static_cast<uint16_t>(extraStride);
                mc.extraElements.push_back(e);
                keep.push_back(k);
                extraStride += pm::GetDeclTypeSize(e.type);
            }
        }
        if (extraStride > 0) {
            mc.extraData.resize(static_cast<size_t>(nv) * extraStride);
            for (uint32_t v = 0; v < nv; ++v) {
                for (size_t j = 0; j < keep.size(); ++j) {
                    size_t k = keep[j];
                    std::memcpy(&mc.extraData[static_cast<size_t>(v) * extraStride + mc.extraElements[j].offset],
                                &declData[static_cast<size_t>(v) * stride + offsets[k]],
                                pm::GetDeclTypeSize(declElements[k].type));
                }
            }
        }
    }

    // Vertex colours go into the colour element unless the declaration brought one.
    bool declColour = false;
    for (const pm::VertexElement& e : mc.extraElements)
        declColour = declColour || (e.usage == pm::DECLUSAGE_COLOR && e.usageIndex == 0);
    // If the declaration has colour 0, that one stands and the MeshVertexColors list is dropped
    // without an error.
    if (haveColors && !declColour) {
        // The old stride must be taken before the new element is added, because ExtraStride
        // derives it from the elements. The data is interleaved per vertex, so widening it means
        // rebuilding the buffer: the old bytes of each vertex first, then its four colour bytes.
        const uint32_t oldStride = mc.ExtraStride();
        const uint32_t newStride = oldStride + 4;
        std::vector<uint8_t> data(static_cast<size_t>(nv) * newStride);
        for (uint32_t v = 0; v < nv; ++v) {
            if (oldStride)
                std::memcpy(&data[size_t(v) * newStride], &mc.extraData[size_t(v) * oldStride], oldStride);
            std::memcpy(&data[size_t(v) * newStride + oldStride], &colors[v], 4);
        }
        mc.extraElements.push_back({0, static_cast<uint16_t>(oldStride), pm::DECLTYPE_COLOR, pm::DECLMETHOD_DEFAULT,
                                    pm::DECLUSAGE_COLOR, 0});
        mc.extraData = std::move(data);
    }

    // Split vertices whose corners disagree on the normal; copies go to the end.
    std::vector<uint32_t> nextDup(nv, kNone);
    if (haveNormals) {
        // Vertices that no face uses keep this default normal.
        mc.normals.assign(nv, pm::Vec3());
        std::vector<uint8_t> assigned(nv, 0);
        uint32_t extraStride = mc.ExtraStride();
        for (size_t i = 0; i < corners.size(); ++i) {
            uint32_t v = corners[i];
            const pm::Vec3 n = fileNormals[normalCorners[i]];
            // The first corner to reach a vertex gives it its normal, so a vertex whose corners
            // agree is never copied. v is below nv here, since each corner is visited once and
            // rewritten only afterwards; assigned therefore need not grow with the copies.
            if (!assigned[v]) {
                assigned[v] = 1;
                mc.normals[v] = n;
                continue;
            }
            // Looks for a copy that already has this normal. With nv = 8, vertex 5 met with
            // normals A, B, A, C and no other splits yields corners 5, 8, 5, 9 and the chain 5, 8,
            // 9.
            uint32_t u = v, found = kNone;
            for (;;) {
                if (SameBits(mc.normals[u], n)) {
                    found = u;
                    break;
                }
                if (nextDup[u] == kNone) break;
                u = nextDup[u];
            }
            if (found == kNone) {
                found = static_cast<uint32_t>(mc.positions.size());
                const pm::Vec3 p = mc.positions[v];
                mc.positions.push_back(p);
                mc.normals.push_back(n);
                if (!mc.texcoords.empty()) {
                    const pm::Vec2 t = mc.texcoords[v];
                    mc.texcoords.push_back(t);
                }
                if (extraStride > 0) {
                    size_t old = mc.extraData.size();
                    mc.extraData.resize(old + extraStride);
                    // Both addresses are taken after the resize, which may have moved the buffer.
                    std::memcpy(&mc.extraData[old], &mc.extraData[static_cast<size_t>(v) * extraStride], extraStride);
                }
                nextDup.push_back(kNone);
                // When the search fails, u is the last vertex of the chain, so the new copy is
                // appended there and earlier links stay intact.
                nextDup[u] = found;
            }
            corners[i] = found;
        }
        // The copies carry the skin of their originals.
        for (SkinBone& b : mc.skin.bones) {
            // The length is fixed before the loop because the loop appends to the same lists. In
            // the example above a weight of 0.7 on vertex 5 adds entries of 0.7 for 8 and 9, and
            // these must not be expanded again.
            size_t n = b.vertices.size();
            for (size_t k = 0; k < n; ++k) {
                for (uint32_t u = nextDup[b.vertices[k]]; u != kNone; u = nextDup[u]) {
                    b.vertices.push_back(u);
                    b.weights.push_back(b.weights[k]);
                }
            }
        }
    }

    // Fan triangulation; every triangle keeps its polygon's material.
    for (uint32_t f = 0; f < nf; ++f) {
        uint32_t s = polyStart[f], n = polyStart[f + 1] - s;
        // Without a material list, attribute 0 is used. A short list is extended by its last
        // entry: indices 0 and 2 for five faces put face 0 in material 0 and the others in 2.
        uint32_t attr = faceAttr.empty() ? 0 : faceAttr[std::min<size_t>(f, faceAttr.size() - 1)];
        // A polygon of n corners gives n - 2 triangles that share its first corner: a quad a b c d
        // becomes a b c and a c d, in the same winding.
        for (uint32_t i = 1; i + 1 < n; ++i) {
            mc.indices.push_back(corners[s]);
            mc.indices.push_back(corners[s + i]);
            mc.indices.push_back(corners[s + i + 1]);
            mc.attributes.push_back(attr);
        }
    }

    // Comes last because it reads the final triangles and the weights extended to the copies.
    if (!mc.skin.Empty()) detail::SkinInfluences(mc, mc.skin.maxVertexInfluences, mc.skin.maxFaceInfluences);
    return true;
}

}  // namespace

namespace detail {

// Finds the largest number of weight entries on one vertex and the largest number of distinct
// bones on one triangle. It inverts the bone-to-vertex lists into one flat array, boneOf, where
// the bones of vertex v lie from start[v] up to start[v + 1]. Indices beyond the vertex count are
// ignored.
void SkinInfluences(const MeshContainer& mc, uint32_t& perVertex, uint32_t& perFace) {
    perVertex = perFace = 0;
    uint32_t total = mc.VertexCount();
    std::vector<uint32_t> start(static_cast<size_t>(total) + 1, 0);
    for (const SkinBone& b : mc.skin.bones)
        for (uint32_t v : b.vertices)
            if (v < total) ++start[v + 1];
    for (uint32_t v = 0; v < total; ++v) {
        // start[v + 1] still holds the plain count of v here; the next line turns it into a
        // running sum. Counts of 2, 0, 3 give starts of 0, 2, 2, 5.
        perVertex = std::max(perVertex, start[v + 1]);
        start[v + 1] += start[v];
    }
    std::vector<uint32_t> boneOf(start[total]);
    // A second copy of the starts serves as the write position per vertex, so that start itself
    // stays intact for the lookups below.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t bi = 0; bi < mc.skin.bones.size(); ++bi)
        for (uint32_t v : mc.skin.bones[bi].vertices)
            if (v < total) boneOf[fill[v]++] = bi;
    std::vector<uint32_t> faceBones;
    for (size_t t = 0; t + 2 < mc.indices.size(); t += 3) {
        faceBones.clear();
        for (int k = 0; k < 3; ++k) {
            uint32_t v = mc.indices[t + k];
            if (v < total) faceBones.insert(faceBones.end(), boneOf.begin() + start[v], boneOf.begin() + start[v + 1]);
        }
        // Bones shared by corners must count once, and unique removes only neighbouring
        // duplicates, hence the sort. Corners with bones {1, 2}, {2} and {2, 3} give 3.
        std::sort(faceBones.begin(), faceBones.end());
        uint32_t distinct = static_cast<uint32_t>(std::unique(faceBones.begin(), faceBones.end()) - faceBones.begin());
        perFace = std::max(perFace, distinct);
    }
}

}  // namespace detail

// Takes the furthest end of any element rather than a sum, so the order of the elements does not
// matter. Without elements it is 0, which BuildMesh uses as the sign that there is no extra data.
uint32_t MeshContainer::ExtraStride() const {
    uint32_t stride = 0;
    for (const pm::VertexElement& e : extraElements)
        stride = std::max(stride, static_cast<uint32_t>(e.offset) + pm::GetDeclTypeSize(e.type));
    return stride;
}

// All indices are checked before out is touched, so on false it keeps its old content and the
// caller can fall back to the 32-bit list. 65535 itself is still accepted.
bool MeshContainer::GetIndices16(std::vector<uint16_t>& out) const {
    for (uint32_t i : indices)
        if (i > 0xFFFF) return false;
    out.assign(indices.begin(), indices.end());
    return true;
}

// Counts f itself too, so the result is at least 1.
uint32_t CountFrames(const Frame& f) {
    uint32_t n = 1;
    for (const Frame& c : f.children) n += CountFrames(c);
    return n;
}

// A mesh that several frames refer to was built once per reference and is counted as often.
uint32_t CountMeshes(const Frame& f) {
    uint32_t n = static_cast<uint32_t>(f.meshes.size());
    for (const Frame& c : f.children) n += CountMeshes(c);
    return n;
}

// Searches depth first with the parent before its children, so the first match in that order wins
// if names repeat. The comparison respects case. The pointer leads into the given tree and holds
// only as long as that tree is not changed or destroyed.
const Frame* FindFrame(const Frame& f, std::string_view name) {
    if (f.name == name) return &f;
    for (const Frame& c : f.children)
        if (const Frame* r = FindFrame(c, name)) return r;
    return nullptr;
}

bool ReadHierarchy(const void* data, size_t size, Hierarchy& out, std::string& error,
                   const TemplateSet* userTemplates) {
    // The result and the error start empty, so nothing from an earlier load survives, and on any
    // failure the caller gets an empty hierarchy along with the message.
    out = Hierarchy();
    error.clear();
    if (!data && size > 0) {
        error = "no data";
        return false;
    }
    Document doc;
    if (!detail::ParseDocument(static_cast<const uint8_t*>(data), size, doc, error)) return false;
    // The builder keeps references to doc and error, so both must exist before it and outlive it.
    Builder b(doc, userTemplates, error);
    if (!b.Build(out)) {
        // Build may have filled part of the result before it failed; that part is thrown away.
        out = Hierarchy();
        return false;
    }
    out.skippedUserData = b.m_SkippedUserData;
    out.skippedFvfData = b.m_SkippedFvfData;
    return true;
}

}  // namespace pxf
