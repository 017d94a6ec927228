// Frames and mesh containers back into an X file, text or binary, optionally
// MSZIP-compressed. Vertices are written as they are (no welding, no
// reordering) so a written hierarchy reads back identical.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/gfx/xfile/xfile_document.h"

namespace pxf {

using detail::Fmt;
using detail::Value;

namespace {

// Tokens of the binary form, each stored as two bytes, low byte first. Name, string and list
// tokens are followed by a 32-bit count and then that many bytes or 4-byte values; the integer
// token by one 32-bit value, the GUID token by 16 bytes.
enum : uint16_t {
    kTokName = 1, kTokString = 2, kTokInteger = 3, kTokGuid = 5, kTokIntList = 6, kTokFloatList = 7,
    kTokOBrace = 10, kTokCBrace = 11, kTokOBracket = 14, kTokCBracket = 15, kTokDot = 18, kTokComma = 19,
    kTokSemicolon = 20, kTokTemplate = 31, kTokWord = 40, kTokArray = 52,
};

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+' || c == '.';
}

// Lets Writer describe a file once for both forms: it makes the same calls in the same order, and
// the emitter decides what each one becomes. Values have no way to report failure, so names and
// strings must pass NameOk and StringOk beforehand, and Finish reports what was noticed on the
// way.
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void Begin(std::string_view type, std::string_view name) = 0;
    virtual void End() = 0;
    virtual void Int(uint32_t v) = 0;
    virtual void Float(float f) = 0;
    virtual void Double(double d) = 0;
    virtual void Str(std::string_view s) = 0;
    virtual void Sep(const char* text) = 0;  // punctuation of the text form
    virtual void TemplateDecl(const Template& t) = 0;
    virtual bool Finish(std::vector<uint8_t>& out, std::string& err) = 0;
    // Checks of names and strings the form cannot carry.
    virtual bool NameOk(std::string_view) const { return true; }
    virtual bool StringOk(std::string_view) const { return true; }
};

// Builds the whole text in m_S. Indentation is added late: a newline only sets m_LineStart, and
// the next value (through Lead) or brace puts the spaces in, so End can indent one level less than
// the values above it.
class TextEmitter : public Emitter {
public:
    // Indents without looking at m_LineStart, so the caller must have ended the line before
    // opening a nested object. Writer does this by closing its lists with a separator that holds a
    // newline.
    void Begin(std::string_view type, std::string_view name) override {
        Indent();
        m_S.append(type);
        if (!name.empty()) {
            m_S += ' ';
            m_S.append(name);
        }
        m_S += " {\n";
        ++m_Depth;
        m_LineStart = true;
    }
    void End() override {
        // Closes a line left open by the last separator, such as the ";;" after a matrix, so the
        // brace stands on its own line.
        if (!m_LineStart) m_S += '\n';
        --m_Depth;
        Indent();
        m_S += "}\n";
        m_LineStart = true;
    }
    void Int(uint32_t v) override {
        Lead();
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof(buf), v);
        // to_chars writes no terminating zero, so the digits are taken up to r.ptr. The largest
        // value has ten digits and fits the buffer.
        m_S.append(buf, r.ptr);
    }
    void Float(float f) override {
        Lead();
        // Only remembered here, as this method returns nothing; Finish then refuses the whole
        // text.
        if (!std::isfinite(f)) m_NonFinite = true;
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof(buf), f);
        AppendNumber(buf, r.ptr);
    }
    void Double(double d) override {
        Lead();
        if (!std::isfinite(d)) m_NonFinite = true;
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof(buf), d);
        AppendNumber(buf, r.ptr);
    }
    // Nothing is escaped, so a quote inside s would end the string early. Writer::Check turns such
    // strings away through StringOk before they get here.
    void Str(std::string_view s) override {
        Lead();
        m_S += '"';
        m_S.append(s);
        m_S += '"';
    }
    void Sep(const char* text) override {
        m_S += text;
        // Separators carry the line breaks too; the flag makes the next value start with its
        // indent.
        if (std::strchr(text, '\n')) m_LineStart = true;
    }
    void TemplateDecl(const Template& t) override {
        m_S += "template " + t.name + " {\n <" + t.guid.ToString() + ">\n";
        for (const TemplateMember& m : t.members) {
            m_S += m.dims.empty() ? " " : " array ";
            m_S += m.typeName + " " + m.name;
            // A dimension is either the name of another member or a fixed number. A member m of
            // type FLOAT with the fixed size 4 comes out as " array FLOAT m[4];".
            for (const TemplateMember::Dim& d : m.dims)
                m_S += "[" + (d.ref.empty() ? std::to_string(d.fixed) : d.ref) + "]";
            m_S += ";\n";
        }
        if (t.open) m_S += " [...]\n";
        else if (!t.restrictions.empty()) {
            m_S += " [";
            for (size_t k = 0; k < t.restrictions.size(); ++k) m_S += (k ? ", " : "") + t.restrictions[k];
            m_S += "]\n";
        }
        m_S += "}\n\n";
    }
    bool Finish(std::vector<uint8_t>& out, std::string& err) override {
        if (m_NonFinite) {
            err = "a value that is not a finite number cannot be written as text";
            return false;
        }
        out.insert(out.end(), m_S.begin(), m_S.end());
        return true;
    }
    // An empty name passes, as unnamed objects are allowed; Begin then leaves the name out.
    bool NameOk(std::string_view n) const override {
        for (char c : n)
            if (!IsWordChar(c)) return false;
        return true;
    }
    bool StringOk(std::string_view s) const override { return s.find('"') == std::string_view::npos; }

private:
    // Shortest form that reads back exactly, marked as a fraction ("1.0", not "1").
    void AppendNumber(const char* b, const char* e) {
        m_S.append(b, e);
        // An exponent also marks a fraction, so "100" becomes "100.0" while "1e+20" stays. The
        // letter n keeps "inf" and "nan" from getting a ".0".
        if (std::string_view(b, static_cast<size_t>(e - b)).find_first_of(".eEnN") == std::string_view::npos)
            m_S += ".0";
    }
    void Indent() { m_S.append(static_cast<size_t>(m_Depth), ' '); }

    // The 16-byte file header has no line break of its own; this first newline puts the text that
    // follows on a line of its own.
    std::string m_S = "\n";
    // Has to run before each value is appended. It indents the first value of a line and does
    // nothing for the rest.
    void Lead() {
        if (m_LineStart) {
            Indent();
            m_LineStart = false;
        }
    }

    int m_Depth = 0;
    bool m_LineStart = true;
    bool m_NonFinite = false;
};

// Packs runs of numbers of one kind into a single list token with a count. Numbers wait in m_Ints
// or m_Floats until a number of the other kind, a string, a brace or Finish forces them out, so at
// most one of the two holds anything at a time.
class BinaryEmitter : public Emitter {
public:
    void Begin(std::string_view type, std::string_view name) override {
        // Waiting numbers belong before the nested object, so they have to reach the stream ahead
        // of its name token.
        Flush();
        Name(type);
        if (!name.empty()) Name(name);
        Tok(kTokOBrace);
    }
    void End() override {
        Flush();
        Tok(kTokCBrace);
    }
    void Int(uint32_t v) override {
        // A change of kind ends the run and keeps the order of the values. Int 3, Int 5, Float 1
        // gives an integer list of two followed by a float list of one.
        if (!m_Floats.empty()) Flush();
        m_Ints.push_back(v);
    }
    void Float(float f) override {
        if (!m_Ints.empty()) Flush();
        // Kept as raw bits so List can write both kinds alike. Infinities and NaNs survive this,
        // which is why Finish has no check like the text form's.
        m_Floats.push_back(std::bit_cast<uint32_t>(f));
    }
    // 32-bit float files carry doubles as floats.
    void Double(double d) override { Float(static_cast<float>(d)); }
    void Str(std::string_view s) override {
        Flush();
        Tok(kTokString);
        U32(static_cast<uint32_t>(s.size()));
        m_B.insert(m_B.end(), s.begin(), s.end());
        Tok(kTokSemicolon);
    }
    void Sep(const char*) override {}
    // Does not flush waiting numbers first, so it must be called before any object is begun;
    // Writer::Write declares the templates ahead of the frames.
    void TemplateDecl(const Template& t) override {
        Tok(kTokTemplate);
        Name(t.name);
        Tok(kTokOBrace);
        Tok(kTokGuid);
        // The three leading GUID fields go out low byte first and the last eight bytes in stored
        // order, 16 bytes in total.
        U32(t.guid.data1);
        U16(t.guid.data2);
        U16(t.guid.data3);
        m_B.insert(m_B.end(), t.guid.data4, t.guid.data4 + 8);
        for (const TemplateMember& m : t.members) {
            // The order is array token, type, member name, then one bracketed size per dimension.
            // A nested type is written by name, a basic one as a single keyword token.
            if (!m.dims.empty()) Tok(kTokArray);
            if (m.kind == TemplateMember::Nested) Name(m.typeName);
            else Tok(KindToken(m.kind));
            Name(m.name);
            for (const TemplateMember::Dim& d : m.dims) {
                Tok(kTokOBracket);
                if (d.ref.empty()) {
                    Tok(kTokInteger);
                    U32(d.fixed);
                } else {
                    Name(d.ref);
                }
                Tok(kTokCBracket);
            }
            Tok(kTokSemicolon);
        }
        if (t.open || !t.restrictions.empty()) {
            Tok(kTokOBracket);
            if (t.open) {
                Tok(kTokDot);
                Tok(kTokDot);
                Tok(kTokDot);
            }
            for (size_t k = 0; k < t.restrictions.size(); ++k) {
                if (k) Tok(kTokComma);
                Name(t.restrictions[k]);
            }
            Tok(kTokCBracket);
        }
        Tok(kTokCBrace);
    }
    bool Finish(std::vector<uint8_t>& out, std::string&) override {
        Flush();
        out.insert(out.end(), m_B.begin(), m_B.end());
        return true;
    }

private:
    // Nested members do not get here, since TemplateDecl writes their type by name. A kind without
    // a case of its own falls to 49.
    static uint16_t KindToken(TemplateMember::Kind k) {
        switch (k) {
        case TemplateMember::Word: return 40;
        case TemplateMember::Dword: return 41;
        case TemplateMember::Float: return 42;
        case TemplateMember::Double: return 43;
        case TemplateMember::Char: return 44;
        case TemplateMember::Uchar: return 45;
        case TemplateMember::Sword: return 46;
        case TemplateMember::Sdword: return 47;
        default: return 49;
        }
    }
    // The order of the two calls does not matter, because Int and Float keep one of the lists
    // empty.
    void Flush() {
        List(kTokIntList, m_Ints);
        List(kTokFloatList, m_Floats);
    }
    void List(uint16_t token, std::vector<uint32_t>& values) {
        // An empty list leaves no token behind, so Flush can be called at any point.
        if (values.empty()) return;
        Tok(token);
        U32(static_cast<uint32_t>(values.size()));
        // On a little-endian machine the values already lie in memory as the file wants them and
        // are copied in one go; elsewhere U32 swaps them one by one.
        if constexpr (std::endian::native == std::endian::little) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(values.data());
            m_B.insert(m_B.end(), p, p + values.size() * 4);
        } else {
            for (uint32_t v : values) U32(v);
        }
        values.clear();
    }
    void Tok(uint16_t t) { U16(t); }
    void U16(uint16_t v) {
        m_B.push_back(static_cast<uint8_t>(v));
        m_B.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        m_B.insert(m_B.end(), b, b + 4);
    }
    void Name(std::string_view s) {
        Tok(kTokName);
        U32(static_cast<uint32_t>(s.size()));
        m_B.insert(m_B.end(), s.begin(), s.end());
    }

    std::vector<uint8_t> m_B;
    std::vector<uint32_t> m_Ints;
    std::vector<uint32_t> m_Floats;
};

// Walks the hierarchy twice: first to collect and declare the templates its user data needs, then
// to write frames, meshes and data. A method that returns false has put the reason in m_Err and
// may leave objects open in the emitter, so the output must then be dropped.
class Writer {
public:
    Writer(Emitter& e, const TemplateSet* set, std::string& err) : m_E(e), m_Set(set), m_Err(err) {}

    bool Write(const Hierarchy& h) {
        std::vector<const Template*> used;
        // This pass also proves that each piece of user data has a template, which WriteUserData
        // relies on without checking again.
        if (!CollectTemplates(h.root, used)) return false;
        for (const UserData& u : h.userData)
            if (!UseTemplate(u, used)) return false;
        for (const Template* t : used) m_E.TemplateDecl(*t);
        if (!WriteFrame(h.root)) return false;
        for (const UserData& u : h.userData)
            if (!WriteUserData(u)) return false;
        return true;
    }

private:
    bool CheckName(std::string_view n) {
        if (m_E.NameOk(n)) return true;
        // A string_view need not end in a zero, so the length is passed along with the pointer.
        m_Err = Fmt("name '%.*s' cannot be written in this form", static_cast<int>(n.size()), n.data());
        return false;
    }
    bool CheckString(std::string_view s) {
        if (m_E.StringOk(s)) return true;
        m_Err = Fmt("text '%.*s' cannot be written in this form", static_cast<int>(s.size()), s.data());
        return false;
    }

    // Templates of the user data, each after the templates it nests.
    bool AddWithNested(const Template& t, std::vector<const Template*>& used, int depth) {
        // Templates are compared by address, which holds as long as the set hands out the same
        // object for the same template. It keeps a shared template from being declared twice.
        for (const Template* u : used)
            if (u == &t) return true;
        // A template enters the list only after its members have been visited, so one that nests
        // itself, directly or through others, is not found in the list. This limit is what ends
        // that recursion.
        if (depth > detail::kMaxDepth) {
            m_Err = Fmt("template '%s' nests too deeply", t.name.c_str());
            return false;
        }
        for (const TemplateMember& m : t.members) {
            if (m.kind != TemplateMember::Nested) continue;
            // m_Set is not null here, as UseTemplate found the outer template in it.
            const Template* n = m_Set->Find(m.typeName);
            if (!n) {
                m_Err = Fmt("template '%s' used by '%s' is not declared", m.typeName.c_str(), t.name.c_str());
                return false;
            }
            if (!AddWithNested(*n, used, depth + 1)) return false;
        }
        // Added after the loop so that nested ones come first: if A nests B, the list reads B, A.
        used.push_back(&t);
        return true;
    }
    bool UseTemplate(const UserData& u, std::vector<const Template*>& used) {
        // Without a template set, any user data makes the write fail here, while a hierarchy that
        // has none can still be written.
        const Template* t = m_Set ? m_Set->Find(u.type) : nullptr;
        if (!t) {
            m_Err = Fmt("no template for user data of type %s", u.type.ToString().c_str());
            return false;
        }
        return AddWithNested(*t, used, 0);
    }
    // Has to visit the same places as WriteFrame and WriteMesh. User data written from somewhere
    // this walk misses would have no declared template in the file.
    bool CollectTemplates(const Frame& f, std::vector<const Template*>& used) {
        for (const UserData& u : f.userData)
            if (!UseTemplate(u, used)) return false;
        for (const MeshContainer& mc : f.meshes)
            for (const UserData& u : mc.userData)
                if (!UseTemplate(u, used)) return false;
        for (const Frame& c : f.children)
            if (!CollectTemplates(c, used)) return false;
        return true;
    }

    bool WriteUserData(const UserData& u) {
        const Template* t = m_Set->Find(u.type);
        std::vector<Value> values;
        // Unpacking and the name check come before Begin, so a failure adds nothing of this object
        // to the output.
        if (!detail::UnpackBytes(u.bytes, *t, *m_Set, values, m_Err)) return false;
        if (!CheckName(u.name)) return false;
        m_E.Begin(t->name, u.name);
        size_t k = 0;
        for (const Value& v : values) {
            if (v.kind == Value::Float) m_E.Double(v.f);
            else m_E.Int(static_cast<uint32_t>(v.i));
            // Each value ends with ";", and the text breaks the line after each sixteenth one.
            m_E.Sep(++k % 16 == 0 ? ";\n" : ";");
        }
        m_E.End();
        return true;
    }

    void Matrix(const pm::Matrix& m) {
        for (int k = 0; k < 16; ++k) {
            // Relies on the sixteen elements lying one after another in memory from _11 on.
            m_E.Float((&m._11)[k]);
            m_E.Sep(k < 15 ? "," : ";;");
        }
    }

    // The order is transform, meshes, child frames, user data. Children are written inside the
    // braces of their parent, so the nesting in the file is the hierarchy itself.
    bool WriteFrame(const Frame& f) {
        if (!CheckName(f.name)) return false;
        m_E.Begin("Frame", f.name);
        m_E.Begin("FrameTransformMatrix", "");
        Matrix(f.transform);
        m_E.End();
        for (const MeshContainer& mc : f.meshes)
            if (!WriteMesh(mc)) return false;
        for (const Frame& c : f.children)
            if (!WriteFrame(c)) return false;
        for (const UserData& u : f.userData)
            if (!WriteUserData(u)) return false;
        m_E.End();
        return true;
    }

    // The components of a list of vectors; null for an empty one (a mesh may have no vertices).
    template <class V>
    static const float* FloatsOf(const std::vector<V>& list) {
        // Vectors reads on from this address across the whole list, so V must consist of just its
        // floats, with x first and no padding.
        return list.empty() ? nullptr : &list.front().x;
    }

    // Writes n groups of floats. Two vectors of three give "1.0;2.0;3.0;," and, on the next line,
    // "4.0;5.0;6.0;;": a ";" closes each component, a "," parts the vectors and a second ";" ends
    // the list. With n at 0 the pointer is not touched, so it may be null.
    void Vectors(const float* v, size_t n, int group) {
        for (size_t i = 0; i < n; ++i) {
            for (int k = 0; k < group; ++k) {
                m_E.Float(v[i * group + k]);
                m_E.Sep(";");
            }
            m_E.Sep(i + 1 < n ? ",\n" : ";\n");
        }
    }

    // Writes the count, then each triangle with its own corner count: one triangle reads "1;" and
    // then "3;0,1,2;;". Indices beyond a multiple of three would be dropped, but Check has refused
    // such meshes.
    void Faces(const std::vector<uint32_t>& indices) {
        size_t nf = indices.size() / 3;
        m_E.Int(static_cast<uint32_t>(nf));
        m_E.Sep(";\n");
        for (size_t f = 0; f < nf; ++f) {
            m_E.Int(3);
            m_E.Sep(";");
            for (int k = 0; k < 3; ++k) {
                m_E.Int(indices[f * 3 + k]);
                m_E.Sep(k < 2 ? "," : ";");
            }
            m_E.Sep(f + 1 < nf ? ",\n" : ";\n");
        }
    }

    // Runs before anything of the mesh is written. WriteMesh indexes the lists without further
    // tests, so a rule loosened here needs a matching guard there.
    bool Check(const MeshContainer& mc) {
        const char* n = mc.name.c_str();
        size_t nv = mc.positions.size();
        if (nv > 0xFFFFFFFFu || mc.indices.size() % 3 != 0) {
            m_Err = Fmt("mesh '%s' has a bad vertex or index count", n);
            return false;
        }
        for (uint32_t i : mc.indices) {
            if (i >= nv) {
                m_Err = Fmt("mesh '%s' uses vertex %u of %zu", n, i, nv);
                return false;
            }
        }
        // Either list may be missing altogether, but a partial one cannot work: the normals are
        // written with the mesh's own face indices, so each vertex needs one.
        if ((!mc.normals.empty() && mc.normals.size() != nv) || (!mc.texcoords.empty() && mc.texcoords.size() != nv)) {
            m_Err = Fmt("mesh '%s' has normals or texture coordinates for some vertices only", n);
            return false;
        }
        // No attributes at all is fine; WriteMesh then gives each face material 0.
        if (!mc.attributes.empty() && mc.attributes.size() != mc.FaceCount()) {
            m_Err = Fmt("mesh '%s' has %zu attributes for %u faces", n, mc.attributes.size(), mc.FaceCount());
            return false;
        }
        for (uint32_t a : mc.attributes) {
            // With two materials, 0 and 1 pass and 2 fails. Attribute 0 is also accepted when
            // there are no materials, because no material list is written then.
            if (a >= mc.materials.size() && !(a == 0 && mc.materials.empty())) {
                m_Err = Fmt("mesh '%s' uses material %u of %zu", n, a, mc.materials.size());
                return false;
            }
        }
        // An extra element must not repeat what has a block of its own: positions at all times,
        // the first normals and texture coordinates when their lists are filled.
        for (const pm::VertexElement& e : mc.extraElements) {
            bool normal0 = e.usage == pm::DECLUSAGE_NORMAL && e.usageIndex == 0;
            bool tex0 = e.usage == pm::DECLUSAGE_TEXCOORD && e.usageIndex == 0;
            if (e.type >= pm::DECLTYPE_UNUSED || e.usage == pm::DECLUSAGE_POSITION || (normal0 && !mc.normals.empty()) ||
                (tex0 && !mc.texcoords.empty())) {
                m_Err = Fmt("mesh '%s' has a vertex element that cannot be written", n);
                return false;
            }
        }
        // The DeclData loop addresses bytes by vertex, stride and element offset, so the size has
        // to match exactly.
        if (mc.extraData.size() != nv * mc.ExtraStride()) {
            m_Err = Fmt("mesh '%s' has %zu bytes of vertex data, %zu expected", n, mc.extraData.size(),
                           nv * mc.ExtraStride());
            return false;
        }
        // The skin header holds the bone count as a 16-bit quantity.
        if (mc.skin.bones.size() > 0xFFFF) {
            m_Err = Fmt("mesh '%s' has too many bones", n);
            return false;
        }
        for (const SkinBone& b : mc.skin.bones) {
            if (b.weights.size() != b.vertices.size()) {
                m_Err = Fmt("bone '%s' of mesh '%s' has %zu weights for %zu vertices", b.name.c_str(), n,
                               b.weights.size(), b.vertices.size());
                return false;
            }
            for (uint32_t v : b.vertices) {
                if (v >= nv) {
                    m_Err = Fmt("bone '%s' of mesh '%s' weights vertex %u of %zu", b.name.c_str(), n, v, nv);
                    return false;
                }
            }
            // Bone names are written as quoted strings, so they may hold spaces and other
            // characters that mesh, material and frame names may not in text.
            if (!CheckString(b.name)) return false;
        }
        for (const Material& m : mc.materials)
            if (!CheckName(m.name) || !CheckString(m.textureFilename)) return false;
        return CheckName(mc.name);
    }

    bool WriteMesh(const MeshContainer& mc) {
        if (!Check(mc)) return false;
        uint32_t nv = mc.VertexCount();
        m_E.Begin("Mesh", mc.name);
        m_E.Int(nv);
        m_E.Sep(";\n");
        Vectors(FloatsOf(mc.positions), nv, 3);
        Faces(mc.indices);
        if (!mc.normals.empty()) {
            m_E.Begin("MeshNormals", "");
            m_E.Int(nv);
            m_E.Sep(";\n");
            Vectors(FloatsOf(mc.normals), nv, 3);
            // There is one normal per vertex, so the faces of the normals are the same index
            // triples as those of the mesh.
            Faces(mc.indices);
            m_E.End();
        }
        if (!mc.texcoords.empty()) {
            m_E.Begin("MeshTextureCoords", "");
            m_E.Int(nv);
            m_E.Sep(";\n");
            Vectors(FloatsOf(mc.texcoords), nv, 2);
            m_E.End();
        }
        // Material count, face count, one material index per face, then the materials themselves
        // as nested objects in index order.
        if (!mc.materials.empty()) {
            m_E.Begin("MeshMaterialList", "");
            uint32_t nf = mc.FaceCount();
            m_E.Int(static_cast<uint32_t>(mc.materials.size()));
            m_E.Sep(";\n");
            m_E.Int(nf);
            m_E.Sep(";\n");
            for (uint32_t f = 0; f < nf; ++f) {
                m_E.Int(mc.attributes.empty() ? 0 : mc.attributes[f]);
                m_E.Sep(f + 1 < nf ? ",\n" : ";\n");
            }
            for (const Material& m : mc.materials) {
                m_E.Begin("Material", m.name);
                const float v[11] = {m.diffuse.r,  m.diffuse.g,  m.diffuse.b,  m.diffuse.a,  m.power,     m.specular.r,
                                     m.specular.g, m.specular.b, m.emissive.r, m.emissive.g, m.emissive.b};
                // One separator per value: after diffuse.a, specular.b and emissive.b a second ";"
                // closes the colour, while the power stands alone with a single one.
                static const char* const kSep[11] = {";", ";", ";", ";;\n", ";\n", ";", ";", ";;\n", ";", ";", ";;\n"};
                for (int k = 0; k < 11; ++k) {
                    m_E.Float(v[k]);
                    m_E.Sep(kSep[k]);
                }
                if (!m.textureFilename.empty()) {
                    m_E.Begin("TextureFilename", "");
                    m_E.Str(m.textureFilename);
                    m_E.Sep(";");
                    m_E.End();
                }
                m_E.End();
            }
            m_E.End();
        }
        if (!mc.skin.Empty()) {
            uint32_t perVertex = 0, perFace = 0;
            detail::SkinInfluences(mc, perVertex, perFace);
            m_E.Begin("XSkinMeshHeader", "");
            // The influence counts are capped at 65535 to fit the header's 16-bit fields; Check
            // has already limited the bones.
            for (uint32_t v : {std::min<uint32_t>(perVertex, 0xFFFF), std::min<uint32_t>(perFace, 0xFFFF),
                               static_cast<uint32_t>(mc.skin.bones.size())}) {
                m_E.Int(v);
                m_E.Sep(";\n");
            }
            m_E.End();
            // Each bone has its own object: name, count, vertex indices, weights, offset matrix.
            // The count is written once and serves both lists, which Check made equally long. A
            // bone without vertices goes from the count 0 straight to its matrix.
            for (const SkinBone& b : mc.skin.bones) {
                m_E.Begin("SkinWeights", "");
                m_E.Str(b.name);
                m_E.Sep(";\n");
                m_E.Int(static_cast<uint32_t>(b.vertices.size()));
                m_E.Sep(";\n");
                for (size_t k = 0; k < b.vertices.size(); ++k) {
                    m_E.Int(b.vertices[k]);
                    m_E.Sep(k + 1 < b.vertices.size() ? ",\n" : ";\n");
                }
                for (size_t k = 0; k < b.weights.size(); ++k) {
                    m_E.Float(b.weights[k]);
                    m_E.Sep(k + 1 < b.weights.size() ? ",\n" : ";\n");
                }
                Matrix(b.offset);
                m_E.End();
            }
        }
        if (!mc.extraElements.empty()) {
            m_E.Begin("DeclData", "");
            m_E.Int(static_cast<uint32_t>(mc.extraElements.size()));
            m_E.Sep(";\n");
            uint32_t packed = 0;
            for (size_t k = 0; k < mc.extraElements.size(); ++k) {
                const pm::VertexElement& e = mc.extraElements[k];
                // The offset of the element is not written, which is why the data below has to be
                // packed without gaps.
                for (uint32_t v : {uint32_t(e.type), uint32_t(e.method), uint32_t(e.usage), uint32_t(e.usageIndex)}) {
                    m_E.Int(v);
                    m_E.Sep(";");
                }
                m_E.Sep(k + 1 < mc.extraElements.size() ? ",\n" : ";\n");
                packed += pm::GetDeclTypeSize(e.type);
            }
            // Elements back to back in declaration order, whatever their offsets.
            uint32_t stride = mc.ExtraStride();
            // Bytes per vertex times vertices, counted in 32-bit words: elements of 12 and 4 bytes
            // over 10 vertices make 40 words. The product is taken in 64 bits so that it cannot
            // wrap before the division.
            uint64_t words = static_cast<uint64_t>(packed) * nv / 4;
            m_E.Int(static_cast<uint32_t>(words));
            m_E.Sep(";\n");
            uint64_t written = 0;
            for (uint32_t v = 0; v < nv; ++v) {
                for (const pm::VertexElement& e : mc.extraElements) {
                    // Reads at the element's own offset within the source stride, so padding
                    // between elements is skipped.
                    const uint8_t* p = &mc.extraData[static_cast<size_t>(v) * stride + e.offset];
                    for (uint32_t b = 0; b < pm::GetDeclTypeSize(e.type); b += 4) {
                        // Put together byte by byte, low byte first, so the words are the same on
                        // any machine and p needs no alignment. The step of four relies on element
                        // sizes being multiples of four.
                        uint32_t w = static_cast<uint32_t>(p[b]) | (static_cast<uint32_t>(p[b + 1]) << 8) |
                                     (static_cast<uint32_t>(p[b + 2]) << 16) | (static_cast<uint32_t>(p[b + 3]) << 24);
                        m_E.Int(w);
                        ++written;
                        // Eight words to a line. With 10 words the line breaks after the 8th, and
                        // the 10th gets the closing ";".
                        m_E.Sep(written < words ? (written % 8 == 0 ? ",\n" : ",") : ";\n");
                    }
                }
            }
            m_E.End();
        }
        for (const UserData& u : mc.userData)
            if (!WriteUserData(u)) return false;
        m_E.End();
        return true;
    }

    Emitter& m_E;
    // May be null when the caller gives no templates.
    const TemplateSet* m_Set;
    std::string& m_Err;
};

}  // namespace

// Writes the body into a buffer of its own first and puts the header in front only once that has
// worked. On failure out is empty and error holds the reason.
bool WriteHierarchy(const Hierarchy& h, const WriteOptions& options, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    error.clear();
    TextEmitter text;
    BinaryEmitter binary;
    Emitter& e = options.format == Format::Text ? static_cast<Emitter&>(text) : static_cast<Emitter&>(binary);
    Writer w(e, options.templates, error);
    std::vector<uint8_t> body;
    if (!w.Write(h) || !e.Finish(body, error)) return false;
    const char* kind = options.format == Format::Text ? (options.compressed ? "tzip" : "txt ")
                                                      : (options.compressed ? "bzip" : "bin ");
    // The header must be exactly 16 bytes, 8 + 4 + 4, hence the blanks that pad "txt " and "bin "
    // to four characters.
    std::string header = std::string("xof 0303") + kind + "0032";
    out.assign(header.begin(), header.end());
    if (!options.compressed) {
        out.insert(out.end(), body.begin(), body.end());
        return true;
    }
    if (body.size() > 0xFFFFFFFFull - 16) {
        error = "the file is too large to compress";
        return false;
    }
    // The size stored ahead of the compressed data is that of the unpacked file, header included,
    // low byte first: a body of 100 bytes gives 116.
    uint32_t total = static_cast<uint32_t>(body.size() + 16);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(total >> (8 * k)));
    if (!detail::MszipCompress(body.data(), body.size(), out, error)) {
        // The header and size are already in out, so they are removed again to leave nothing half
        // written.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace pxf
