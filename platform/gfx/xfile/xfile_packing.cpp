// Data objects to and from their templates' packed bytes, and the MSZIP
// blocks of compressed files.
#include "platform/gfx/xfile/xfile_document.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
namespace pxf::detail {

// ---------------------------------------------------------------- packing

namespace {

// Templates declared in the file shadow the user's set under the same name. Either source may be
// null: Unpacker passes no file list to MinSize. The result points into the caller's containers,
// so they must not change while it is in use.
const Template* LookupTemplate(std::string_view name, const std::vector<Template>* file, const TemplateSet* user) {
    if (file)
        for (const Template& t : *file)
            if (t.name == name) return &t;
    return user ? user->Find(name) : nullptr;
}

// Size in packed bytes. Strings and nested templates give 0, which Unpacker takes as its sign of a
// string member, having handled nested ones before it asks.
uint32_t PrimSize(TemplateMember::Kind k) {
    switch (k) {
    case TemplateMember::Word:
    case TemplateMember::Sword: return 2;
    case TemplateMember::Dword:
    case TemplateMember::Sdword:
    case TemplateMember::Float: return 4;
    case TemplateMember::Double: return 8;
    case TemplateMember::Char:
    case TemplateMember::Uchar: return 1;
    default: return 0;
    }
}

// 2^40 elements. MinSize clamps its results here, while ArrayCount fails above it.
constexpr uint64_t kSaturate = 1ull << 40;

// Fewest values (or bytes, with bytes set) one instance of a template takes:
// what lets array counts be checked against what is left before looping.
uint64_t MinSize(const Template& t, const std::vector<Template>* file, const TemplateSet* user, bool bytes,
                 int depth) {
    // Templates can contain themselves, so the recursion has to end somewhere. Returning 0 keeps
    // the result a lower bound.
    if (depth > kMaxDepth) return 0;
    uint64_t sum = 0;
    for (const TemplateMember& m : t.members) {
        uint64_t count = 1;
        for (const TemplateMember::Dim& d : m.dims) {
            // The length of an array sized by another member is unknown here, so it counts as
            // empty, and later fixed dimensions keep it at 0. A template of one Dword n and an
            // array of three-float elements sized by n therefore has a minimum of 1 value, or 4
            // bytes.
            if (!d.ref.empty()) count = 0;
            else count = std::min<uint64_t>(count * d.fixed, kSaturate);
        }
        // With bytes unset, each primitive or string element stands for one entry in
        // Object::values. With bytes set, PrimSize replaces this below, so three floats count as 3
        // or as 12.
        uint64_t each = 1;
        if (m.kind == TemplateMember::Nested) {
            const Template* n = LookupTemplate(m.typeName, file, user);
            each = n ? MinSize(*n, file, user, bytes, depth + 1) : 0;
        } else if (bytes) {
            each = PrimSize(m.kind);
        }
        sum = std::min<uint64_t>(sum + std::min<uint64_t>(count * each, kSaturate), kSaturate);
    }
    return sum;
}

// An integer member already read, kept so that a later array can name it as its size. The name is
// a view into the template's member, so the template must outlive it.
struct Scalar {
    std::string_view name;
    int64_t value;
};

bool IsIntKind(TemplateMember::Kind k) {
    return k == TemplateMember::Word || k == TemplateMember::Dword || k == TemplateMember::Char ||
           k == TemplateMember::Uchar || k == TemplateMember::Sword || k == TemplateMember::Sdword;
}

// Array size of a member from its dimensions and the scalars read before it.
bool ArrayCount(const TemplateMember& m, const std::vector<Scalar>& scalars, uint64_t& count, std::string& err) {
    // No dimensions leaves the count at 1, so single members and arrays share the same loops in
    // the callers. Dimensions multiply: a fixed 4 and a referenced member holding 3 give 12.
    count = 1;
    for (const TemplateMember::Dim& d : m.dims) {
        uint64_t n = d.fixed;
        if (!d.ref.empty()) {
            bool found = false;
            // The search runs on after a match, so if a name occurs twice the later scalar wins.
            for (const Scalar& s : scalars) {
                if (s.name == d.ref) {
                    // Signed members, and negative values that PackPrim accepts for unsigned ones,
                    // can reach this point. Cast to unsigned, a negative would become a huge
                    // count.
                    if (s.value < 0) {
                        err = Fmt("negative array size '%s' for member '%s'", d.ref.c_str(), m.name.c_str());
                        return false;
                    }
                    n = static_cast<uint64_t>(s.value);
                    found = true;
                }
            }
            if (!found) {
                err = Fmt("array size '%s' of member '%s' is not an earlier member", d.ref.c_str(),
                             m.name.c_str());
                return false;
            }
        }
        count *= n;
        if (count > kSaturate) {
            err = Fmt("array '%s' is too large", m.name.c_str());
            return false;
        }
    }
    return true;
}

// Walks a template and the object's flat value list side by side, appending each value's bytes to
// the output. One cursor, m_Pos, is shared by all nesting levels, so a nested template carries on
// where its parent stopped. It keeps references to its arguments, which must outlive it, and is
// meant for one top-level Pack call because the cursor is not reset.
class Packer {
public:
    Packer(const Object& obj, const std::vector<Template>* file, const TemplateSet* user, std::vector<uint8_t>& out,
           std::string& err)
        : m_Obj(obj), m_File(file), m_User(user), m_Out(out), m_Err(err) {}

    bool Pack(const Template& t, int depth) {
        if (depth > kMaxDepth) {
            m_Err = Fmt("template '%s' nests too deeply", t.name.c_str());
            return false;
        }
        // Fresh for every template instance: an array size can refer to an earlier member of the
        // same instance, not to one in the enclosing template.
        std::vector<Scalar> scalars;
        for (const TemplateMember& m : t.members) {
            uint64_t count = 1;
            if (!ArrayCount(m, scalars, count, m_Err)) return false;
            // Taken again for each member because the cursor has moved. The checks below keep
            // m_Pos within the value list, so the subtraction cannot wrap.
            size_t left = m_Obj.values.size() - m_Pos;
            if (m.kind == TemplateMember::Nested) {
                const Template* n = LookupTemplate(m.typeName, m_File, m_User);
                if (!n) {
                    m_Err = Fmt("template '%s' used by '%s' is not declared", m.typeName.c_str(), t.name.c_str());
                    return false;
                }
                uint64_t each = MinSize(*n, m_File, m_User, false, depth + 1);
                // An element that may take no values would make the length check below pass for
                // any count, leaving a number from the file to decide how long the loop runs.
                if (count > 0 && each == 0) {
                    m_Err = Fmt("array of empty '%s' elements in '%s'", n->name.c_str(), t.name.c_str());
                    return false;
                }
                // Rejects impossible counts before looping: 1000 elements of at least 3 values
                // need 3000 left. It is a lower bound, so elements with variable arrays are
                // checked again inside the recursive call.
                if (count * each > left) return TooFew(t, m);
                for (uint64_t k = 0; k < count; ++k)
                    if (!Pack(*n, depth + 1)) return false;
                continue;
            }
            if (m.kind == TemplateMember::String) {
                m_Err = Fmt("string member '%s' of '%s' cannot be packed", m.name.c_str(), t.name.c_str());
                return false;
            }
            if (count > left) return TooFew(t, m);
            for (uint64_t k = 0; k < count; ++k) {
                const Value& v = m_Obj.values[m_Pos++];
                if (!PackPrim(m, v)) return false;
                // PackPrim has to succeed first: for integer members it refuses other kinds, so
                // v.i is the active union member here. Array elements are not recorded, as a size
                // must come from a single value.
                if (m.dims.empty() && IsIntKind(m.kind)) scalars.push_back({m.name, v.i});
            }
        }
        return true;
    }

    size_t Used() const { return m_Pos; }

private:
    // Returns false so that callers can report the error and leave in one statement.
    bool TooFew(const Template& t, const TemplateMember& m) {
        m_Err = Fmt("'%s' ends before its member '%s' of template '%s'", m_Obj.type.c_str(), m.name.c_str(),
                       t.name.c_str());
        return false;
    }

    bool PackPrim(const TemplateMember& m, const Value& v) {
        if (v.kind == Value::String) {
            m_Err = Fmt("string where member '%s' of '%s' expects a number", m.name.c_str(), m_Obj.type.c_str());
            return false;
        }
        if (m.kind == TemplateMember::Float || m.kind == TemplateMember::Double) {
            // Whole numbers are accepted for floating members, so a value written as 1 packs like
            // 1.0. The reverse is refused below, even when the fraction is zero.
            double d = v.kind == Value::Float ? v.f : static_cast<double>(v.i);
            if (m.kind == TemplateMember::Float) {
                float f = static_cast<float>(d);
                Append(&f, 4);
            } else {
                Append(&d, 8);
            }
            return true;
        }
        if (v.kind != Value::Int) {
            m_Err = Fmt("fraction where member '%s' of '%s' expects an integer", m.name.c_str(),
                           m_Obj.type.c_str());
            return false;
        }
        uint32_t size = PrimSize(m.kind);
        // The range joins the signed and unsigned ones of that width, whichever the member
        // declares. Two bytes take -32768 to 65535, so both -1 and 65535 pack as FF FF, and 65536
        // fails.
        int64_t lo = -(int64_t(1) << (size * 8 - 1));
        int64_t hi = (int64_t(1) << (size * 8)) - 1;
        if (v.i < lo || v.i > hi) {
            m_Err = Fmt("value %lld does not fit member '%s' of '%s'", static_cast<long long>(v.i), m.name.c_str(),
                           m_Obj.type.c_str());
            return false;
        }
        uint64_t bits = static_cast<uint64_t>(v.i);
        uint8_t b[4];
        // Lowest byte first, matching Le16 and Le32 on the way back: 40000 (hex 9C40) in a Word
        // gives 40 9C. Four bytes are enough for b, since the integer kinds go no wider.
        for (uint32_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(bits >> (8 * k));
        Append(b, size);
        return true;
    }

    void Append(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_Out.insert(m_Out.end(), b, b + n);
    }

    const Object& m_Obj;
    const std::vector<Template>* m_File;
    const TemplateSet* m_User;
    std::vector<uint8_t>& m_Out;
    std::string& m_Err;
    size_t m_Pos = 0;
};

// The mirror of Packer: the cursor runs over bytes, and typed values are appended to a flat list.
// Templates come from the TemplateSet alone, and lengths are checked in bytes rather than values.
class Unpacker {
public:
    Unpacker(const std::vector<uint8_t>& bytes, const TemplateSet& set, std::vector<Value>& out, std::string& err)
        : m_Bytes(bytes), m_Set(set), m_Out(out), m_Err(err) {}

    bool Unpack(const Template& t, int depth) {
        if (depth > kMaxDepth) {
            m_Err = Fmt("template '%s' nests too deeply", t.name.c_str());
            return false;
        }
        std::vector<Scalar> scalars;
        for (const TemplateMember& m : t.members) {
            uint64_t count = 1;
            if (!ArrayCount(m, scalars, count, m_Err)) return false;
            size_t left = m_Bytes.size() - m_Pos;
            if (m.kind == TemplateMember::Nested) {
                const Template* n = m_Set.Find(m.typeName);
                if (!n) {
                    m_Err = Fmt("template '%s' used by '%s' is not declared", m.typeName.c_str(), t.name.c_str());
                    return false;
                }
                // Asks for the minimum in bytes, because left counts bytes here. The zero check
                // that follows keeps an unbounded count out of the loop, as in Packer.
                uint64_t each = MinSize(*n, nullptr, &m_Set, true, depth + 1);
                if (count > 0 && each == 0) {
                    m_Err = Fmt("array of empty '%s' elements in '%s'", n->name.c_str(), t.name.c_str());
                    return false;
                }
                if (count * each > left) return TooShort(t);
                for (uint64_t k = 0; k < count; ++k)
                    if (!Unpack(*n, depth + 1)) return false;
                continue;
            }
            uint32_t size = PrimSize(m.kind);
            if (size == 0) {
                m_Err = Fmt("string member '%s' of '%s' cannot be written", m.name.c_str(), t.name.c_str());
                return false;
            }
            if (count * size > left) return TooShort(t);
            for (uint64_t k = 0; k < count; ++k) {
                const uint8_t* p = m_Bytes.data() + m_Pos;
                m_Pos += size;
                Value v;
                switch (m.kind) {
                case TemplateMember::Float: {
                    float f;
                    // Packed fields have no padding, so p may be unaligned for a float. Copying
                    // the bytes avoids a misaligned read.
                    std::memcpy(&f, p, 4);
                    v.kind = Value::Float;
                    v.f = f;
                    break;
                }
                case TemplateMember::Double:
                    v.kind = Value::Float;
                    std::memcpy(&v.f, p, 8);
                    break;
                case TemplateMember::Word: v.i = Le16(p); break;
                // The casts restore the sign that Le16 and Le32 drop: FF FF reads as -1 for a
                // Sword but as 65535 for a Word.
                case TemplateMember::Sword: v.i = static_cast<int16_t>(Le16(p)); break;
                case TemplateMember::Dword: v.i = Le32(p); break;
                case TemplateMember::Sdword: v.i = static_cast<int32_t>(Le32(p)); break;
                case TemplateMember::Char: v.i = static_cast<int8_t>(p[0]); break;
                // Uchar is what remains: nested and string members have left the loop body before
                // this switch.
                default: v.i = p[0]; break;
                }
                m_Out.push_back(v);
                if (m.dims.empty() && IsIntKind(m.kind)) scalars.push_back({m.name, v.i});
            }
        }
        return true;
    }

    size_t Used() const { return m_Pos; }

private:
    bool TooShort(const Template& t) {
        m_Err = Fmt("%zu bytes are too few for template '%s'", m_Bytes.size(), t.name.c_str());
        return false;
    }

    const std::vector<uint8_t>& m_Bytes;
    const TemplateSet& m_Set;
    std::vector<Value>& m_Out;
    std::string& m_Err;
    size_t m_Pos = 0;
};

}  // namespace

bool IsPackable(const Template& t, const std::vector<Template>& fileTemplates, const TemplateSet* userTemplates) {
    // Each template once: nesting may repeat or even loop.
    std::vector<const Template*> seen{&t}, stack{&t};
    while (!stack.empty()) {
        const Template* current = stack.back();
        stack.pop_back();
        for (const TemplateMember& m : current->members) {
            if (m.kind == TemplateMember::String) return false;
            if (m.kind != TemplateMember::Nested) continue;
            const Template* n = LookupTemplate(m.typeName, &fileTemplates, userTemplates);
            if (!n) return false;
            if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
            seen.push_back(n);
            stack.push_back(n);
        }
    }
    return true;
}

bool PackValues(const Object& obj, const Template& t, const std::vector<Template>& fileTemplates,
                const TemplateSet* userTemplates, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    Packer p(obj, &fileTemplates, userTemplates, out, error);
    if (!p.Pack(t, 0)) return false;
    // The template must use up the values exactly. Leftovers are an error even though every member
    // was filled, and out then still holds the packed bytes.
    if (p.Used() != obj.values.size()) {
        error = Fmt("'%s' holds %zu values beyond its template", obj.type.c_str(), obj.values.size() - p.Used());
        return false;
    }
    return true;
}

bool UnpackBytes(const std::vector<uint8_t>& bytes, const Template& t, const TemplateSet& set,
                 std::vector<Value>& out, std::string& error) {
    out.clear();
    Unpacker u(bytes, set, out, error);
    if (!u.Unpack(t, 0)) return false;
    if (u.Used() != bytes.size()) {
        error = Fmt("%zu bytes beyond the end of template '%s'", bytes.size() - u.Used(), t.name.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- MSZIP

namespace {
constexpr size_t kMszipBlock = 32768;
}

bool MszipCompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
    z_stream s{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or checksum,
    // since the block format brings its own framing.
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "deflate cannot start";
        return false;
    }
    // Every block stands alone, which any reader of the form accepts.
    size_t pos = 0;
    // With this much room, one deflate call with Z_FINISH can complete a whole block, so no output
    // loop is needed.
    const size_t bound = deflateBound(&s, static_cast<uLong>(kMszipBlock));
    while (pos < size) {
        size_t raw = std::min(kMszipBlock, size - pos);
        size_t at = out.size();
        // Blocks are appended after whatever out already holds. Space is reserved for the six-byte
        // head and the worst case, then trimmed once the real size is known.
        out.resize(at + 6 + bound);
        s.next_in = const_cast<Bytef*>(data + pos);
        s.avail_in = static_cast<uInt>(raw);
        s.next_out = out.data() + at + 6;
        s.avail_out = static_cast<uInt>(bound);
        int r = deflate(&s, Z_FINISH);
        // Read before deflateReset, which sets the total back to zero; that reset also makes it a
        // per-block figure.
        size_t comp = s.total_out;
        if (r != Z_STREAM_END || comp + 2 > 0xFFFF || deflateReset(&s) != Z_OK) {
            deflateEnd(&s);
            error = "deflate failed";
            return false;
        }
        // Two little-endian 16-bit sizes and the signature. The second size includes the two
        // signature bytes, hence comp + 2 here and in the limit check above. An input of 70000
        // bytes gives blocks with raw sizes 32768, 32768 and 4464.
        const uint8_t head[6] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
                                 static_cast<uint8_t>(comp + 2), static_cast<uint8_t>((comp + 2) >> 8), 'C', 'K'};
        std::memcpy(out.data() + at, head, 6);
        out.resize(at + 6 + comp);
        pos += raw;
    }
    deflateEnd(&s);
    return true;
}

bool MszipDecompress(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out,
                     std::string& error) {
    out.clear();
    // Each block needs at least seven bytes and gives at most 32 KiB.
    if (expected > (size / 7 + 1) * kMszipBlock) {
        error = Fmt("compressed X file claims %zu bytes, more than its %zu bytes can hold", expected, size);
        return false;
    }
    size_t pos = 0;
    while (out.size() < expected) {
        if (size - pos < 4) {
            error = "compressed X file ends inside a block header";
            return false;
        }
        size_t raw = Le16(data + pos);
        size_t comp = Le16(data + pos + 2);
        pos += 4;
        // The order matters: the size tests come first so that the signature bytes are known to
        // lie inside the input. A comp below 3 leaves no deflate data after the signature, and the
        // limit on raw makes the output end at exactly expected bytes.
        if (raw == 0 || raw > kMszipBlock || raw > expected - out.size() || comp < 3 || comp > size - pos ||
            data[pos] != 'C' || data[pos + 1] != 'K') {
            error = Fmt("bad compressed block at offset %zu", pos + 16);
            return false;
        }
        z_stream s{};
        if (inflateInit2(&s, -15) != Z_OK) {
            error = "inflate cannot start";
            return false;
        }
        // A block may refer back into the block before it.
        if (!out.empty()) {
            size_t dict = std::min(out.size(), kMszipBlock);
            // Raw inflate takes a dictionary straight after initialisation. zlib copies it into
            // its own window, so the resize below may move the buffer.
            inflateSetDictionary(&s, out.data() + out.size() - dict, static_cast<uInt>(dict));
        }
        size_t old = out.size();
        out.resize(old + raw);
        s.next_in = const_cast<Bytef*>(data + pos + 2);
        s.avail_in = static_cast<uInt>(comp - 2);
        s.next_out = out.data() + old;
        s.avail_out = static_cast<uInt>(raw);
        int r = inflate(&s, Z_FINISH);
        // Success means the block filled all raw bytes it declared. Z_BUF_ERROR is tolerated below
        // because inflate can report it when the output is full before the end of the stream has
        // been read.
        bool full = s.avail_out == 0;
        inflateEnd(&s);
        if (!full || (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR)) {
            error = Fmt("compressed block at offset %zu does not inflate", pos + 16);
            out.clear();
            return false;
        }
        // Moves by the declared size, not by what inflate consumed, so unused bytes in a block are
        // skipped. Input after the last needed block is not looked at.
        pos += comp;
    }
    return true;
}

}  // namespace pxf::detail
