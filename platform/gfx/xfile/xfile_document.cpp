/*
 * Turns the bytes of an X file into a flat list of data objects plus the templates the file
 * declares, and implements GUID parsing and the template set. ParseDocument checks the header,
 * inflates compressed bodies and runs a Parser over a Lexer. The Lexer brings the text and binary
 * encodings to one set of tokens, so a single recursive-descent parser serves both. Nested objects
 * are stored in the same list as their parents and linked by index. The first error stops the
 * parse, and its message travels back through the one error string that lexer and parser share.
 */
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

// The result is cut at 511 characters plus the terminator, so a message quoting a very long name
// from a file is shortened rather than overrunning the buffer.
std::string Fmt(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return buf;
}

namespace {

// Binary token numbers of the format.
enum BinToken : uint16_t {
    kTokName = 1,
    kTokString = 2,
    kTokInteger = 3,
    kTokGuid = 5,
    kTokIntList = 6,
    kTokFloatList = 7,
    kTokOBrace = 10,
    kTokCBrace = 11,
    kTokOParen = 12,
    kTokCParen = 13,
    kTokOBracket = 14,
    kTokCBracket = 15,
    kTokOAngle = 16,
    kTokCAngle = 17,
    kTokDot = 18,
    kTokComma = 19,
    kTokSemicolon = 20,
    kTokTemplate = 31,
    // From here to kTokArray the numbers must stay consecutive: NextBinary uses id - kTokWord as
    // an index into its keyword table.
    kTokWord = 40,
    kTokDword = 41,
    kTokFloat = 42,
    kTokDouble = 43,
    kTokChar = 44,
    kTokUchar = 45,
    kTokSword = 46,
    kTokSdword = 47,
    kTokVoid = 48,
    kTokLpstr = 49,
    kTokUnicode = 50,
    kTokCstring = 51,
    kTokArray = 52,
};

// Text input does not produce Int, IntList or FloatList: a number in text arrives as Name and the
// parser converts it. Binary type keywords arrive as Name as well, so templates are parsed by the
// same code in both encodings.
enum class Tok : uint8_t {
    End, Name, String, Int, IntList, FloatList, Guid,
    LBrace, RBrace, LBracket, RBracket, LParen, RParen, Comma, Semicolon, Dot,
};

// text and list are views, mostly into the lexer's input, so the input must outlive the token and
// whatever is to be kept must be copied. offset counts from the start of the body, not of the
// file: in an uncompressed file, the byte at file position 100 is reported as 84.
struct Token {
    Tok type = Tok::End;
    std::string_view text;  // Name, String
    uint32_t intValue = 0;
    const uint8_t* list = nullptr;
    uint32_t count = 0;
    Guid guid;
    size_t offset = 0;
};

// Digits, signs and the dot count as word characters so that "-1.5e+3" comes out as one word. The
// same rule lets names contain '-' and '.'.
bool IsWordChar(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.';
}

// Folds ASCII letters only and does not consult the locale, so keyword matching is the same on
// every machine.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// A text word that is a number becomes a value; anything else is a name.
bool ParseNumber(std::string_view w, Value& v) {
    // std::from_chars takes a leading minus but rejects a plus, so the plus is dropped first. A
    // lone "+" becomes empty and is not a number.
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    if (w.empty()) return false;
    const char* b = w.data();
    const char* e = b + w.size();
    // The spelling picks the kind: "12" is an Int, while "12." and "1e3" are Floats. The words
    // "inf" and "nan", which the floating-point from_chars would accept, hold none of these
    // characters, so they go to the integer branch, fail there and remain names.
    if (w.find_first_of(".eE") == std::string_view::npos) {
        int64_t i = 0;
        auto r = std::from_chars(b, e, i);
        // The whole word has to be consumed. "12ab" stops at 'a', so it is a name and not the
        // number 12. v is left untouched on failure.
        if (r.ec != std::errc() || r.ptr != e) return false;
        v.kind = Value::Int;
        v.i = i;
        return true;
    }
    double d = 0;
    auto r = std::from_chars(b, e, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e) return false;
    v.kind = Value::Float;
    v.f = d;
    return true;
}

// Hands out one token per Next() call and cannot step back, so parser functions that read one
// token too far pass it on in their Token variable. Reaching the end is a success that yields
// Tok::End, and further calls yield it again.
class Lexer {
public:
    Lexer(const uint8_t* p, size_t n, bool binary, bool doubles)
        : m_P(p), m_N(n), m_Binary(binary), m_Doubles(doubles) {}

    bool Next(Token& t, std::string& err) { return m_Binary ? NextBinary(t, err) : NextText(t, err); }
    bool Binary() const { return m_Binary; }

private:
    bool NextText(Token& t, std::string& err) {
        for (;;) {
            // 0x1A counts as blank, so a text that ends in that byte reaches Tok::End instead of
            // failing as an unexpected character.
            while (m_Pos < m_N && (m_P[m_Pos] == ' ' || m_P[m_Pos] == '\t' || m_P[m_Pos] == '\r' ||
                                   m_P[m_Pos] == '\n' || m_P[m_Pos] == 0x1A))
                ++m_Pos;
            if (m_Pos < m_N && (m_P[m_Pos] == '#' ||
                                (m_P[m_Pos] == '/' && m_Pos + 1 < m_N && m_P[m_Pos + 1] == '/'))) {
                while (m_Pos < m_N && m_P[m_Pos] != '\n') ++m_Pos;
                // Goes back to skipping blanks, since a comment may be followed by more blanks and
                // more comments.
                continue;
            }
            break;
        }
        t = Token();
        t.offset = m_Pos;
        if (m_Pos >= m_N) {
            t.type = Tok::End;
            return true;
        }
        uint8_t c = m_P[m_Pos];
        switch (c) {
        case '{': t.type = Tok::LBrace; ++m_Pos; return true;
        case '}': t.type = Tok::RBrace; ++m_Pos; return true;
        case '[': t.type = Tok::LBracket; ++m_Pos; return true;
        case ']': t.type = Tok::RBracket; ++m_Pos; return true;
        case '(': t.type = Tok::LParen; ++m_Pos; return true;
        case ')': t.type = Tok::RParen; ++m_Pos; return true;
        case ',': t.type = Tok::Comma; ++m_Pos; return true;
        case ';': t.type = Tok::Semicolon; ++m_Pos; return true;
        default: break;
        }
        // A dot before a digit starts a number such as ".5" and is left to the word branch below.
        // Otherwise it is a token of its own, so "[...]" yields three Dot tokens, which
        // ParseTemplate reads as the mark of an open template.
        if (c == '.' && !(m_Pos + 1 < m_N && m_P[m_Pos + 1] >= '0' && m_P[m_Pos + 1] <= '9')) {
            t.type = Tok::Dot;
            ++m_Pos;
            return true;
        }
        if (c == '"') {
            // There are no escape sequences: a backslash is an ordinary character, so file paths
            // come through as written. A string may also run over line ends.
            size_t start = ++m_Pos;
            while (m_Pos < m_N && m_P[m_Pos] != '"') ++m_Pos;
            if (m_Pos >= m_N) {
                err = Fmt("unterminated string at offset %zu", t.offset);
                return false;
            }
            t.type = Tok::String;
            t.text = std::string_view(reinterpret_cast<const char*>(m_P + start), m_Pos - start);
            ++m_Pos;
            return true;
        }
        if (c == '<') {
            // The 64-character limit keeps a stray '<' from scanning the rest of the file. It
            // leaves ample room for the 36 characters of a GUID and blanks around them.
            size_t start = ++m_Pos;
            while (m_Pos < m_N && m_P[m_Pos] != '>' && m_Pos - start < 64) ++m_Pos;
            if (m_Pos >= m_N || m_P[m_Pos] != '>' ||
                !Guid::Parse(std::string_view(reinterpret_cast<const char*>(m_P + start), m_Pos - start),
                             t.guid)) {
                err = Fmt("malformed GUID at offset %zu", t.offset);
                return false;
            }
            ++m_Pos;
            t.type = Tok::Guid;
            return true;
        }
        if (IsWordChar(c)) {
            size_t start = m_Pos;
            while (m_Pos < m_N && IsWordChar(m_P[m_Pos])) ++m_Pos;
            t.type = Tok::Name;
            t.text = std::string_view(reinterpret_cast<const char*>(m_P + start), m_Pos - start);
            return true;
        }
        err = Fmt("unexpected character 0x%02x at offset %zu", c, t.offset);
        return false;
    }

    bool Need(size_t n, const Token& t, std::string& err) {
        // m_Pos does not pass m_N, so this subtraction cannot wrap. The form m_Pos + n could, with
        // a huge length read from the file and a 32-bit size_t.
        if (m_N - m_Pos >= n) return true;
        err = Fmt("binary token at offset %zu runs past the end of the file", t.offset);
        return false;
    }

    bool NextBinary(Token& t, std::string& err) {
        t = Token();
        t.offset = m_Pos;
        if (m_Pos >= m_N) {
            t.type = Tok::End;
            return true;
        }
        if (!Need(2, t, err)) return false;
        uint16_t id = Le16(m_P + m_Pos);
        m_Pos += 2;
        switch (id) {
        case kTokName:
        case kTokString: {
            if (!Need(4, t, err)) return false;
            uint32_t n = Le32(m_P + m_Pos);
            m_Pos += 4;
            if (!Need(n, t, err)) return false;
            t.type = id == kTokName ? Tok::Name : Tok::String;
            t.text = std::string_view(reinterpret_cast<const char*>(m_P + m_Pos), n);
            m_Pos += n;
            // A string, unlike a name, is followed by a two-byte separator token that is consumed
            // here as part of it. "ab" with a semicolon takes ten bytes: 2 for the id, 4 for the
            // length, 2 characters and 2 for the terminator (20).
            if (id == kTokString) {
                if (!Need(2, t, err)) return false;
                uint16_t term = Le16(m_P + m_Pos);
                m_Pos += 2;
                if (term != kTokSemicolon && term != kTokComma) {
                    err = Fmt("string at offset %zu lacks its terminator", t.offset);
                    return false;
                }
            }
            return true;
        }
        case kTokInteger:
            if (!Need(4, t, err)) return false;
            t.type = Tok::Int;
            t.intValue = Le32(m_P + m_Pos);
            m_Pos += 4;
            return true;
        case kTokGuid: {
            if (!Need(16, t, err)) return false;
            const uint8_t* p = m_P + m_Pos;
            // The first three fields are little-endian numbers and the last eight bytes are taken
            // in order. Guid::Parse builds the same fields from text, so GUIDs from both encodings
            // compare equal.
            t.guid.data1 = Le32(p);
            t.guid.data2 = Le16(p + 4);
            t.guid.data3 = Le16(p + 6);
            std::memcpy(t.guid.data4, p + 8, 8);
            m_Pos += 16;
            t.type = Tok::Guid;
            return true;
        }
        case kTokIntList:
        case kTokFloatList: {
            if (!Need(4, t, err)) return false;
            uint32_t n = Le32(m_P + m_Pos);
            m_Pos += 4;
            // The header's float size affects float lists only; integers take four bytes either
            // way.
            size_t elem = (id == kTokFloatList && m_Doubles) ? 8 : 4;
            // Dividing the remaining bytes avoids the overflow that n * elem could have. With 100
            // bytes left and 8-byte elements, up to 12 values are accepted.
            if (n > (m_N - m_Pos) / elem) {
                err = Fmt("list of %u values at offset %zu runs past the end of the file", n, t.offset);
                return false;
            }
            t.type = id == kTokIntList ? Tok::IntList : Tok::FloatList;
            t.list = m_P + m_Pos;
            t.count = n;
            m_Pos += n * elem;
            return true;
        }
        case kTokOBrace: t.type = Tok::LBrace; return true;
        case kTokCBrace: t.type = Tok::RBrace; return true;
        case kTokOBracket: t.type = Tok::LBracket; return true;
        case kTokCBracket: t.type = Tok::RBracket; return true;
        case kTokOParen: t.type = Tok::LParen; return true;
        case kTokCParen: t.type = Tok::RParen; return true;
        case kTokDot: t.type = Tok::Dot; return true;
        case kTokComma: t.type = Tok::Comma; return true;
        case kTokSemicolon: t.type = Tok::Semicolon; return true;
        default: break;
        }
        // Listed in the order of the token numbers 40 to 52: id 41 gives index 1, "DWORD", and 52
        // gives index 12, "array". The spellings must be ones that ParseTemplate and KindFromName
        // recognise.
        static const char* const kKeywords[] = {"WORD", "DWORD", "FLOAT", "DOUBLE", "CHAR", "UCHAR", "SWORD",
                                                "SDWORD", "VOID", "STRING", "UNICODE", "CSTRING", "array"};
        if (id == kTokTemplate) {
            t.type = Tok::Name;
            t.text = "template";
            return true;
        }
        if (id >= kTokWord && id <= kTokArray) {
            t.type = Tok::Name;
            t.text = kKeywords[id - kTokWord];
            return true;
        }
        err = Fmt("unknown binary token %u at offset %zu", id, t.offset);
        return false;
    }

    const uint8_t* m_P;
    size_t m_N;
    size_t m_Pos = 0;
    bool m_Binary;
    bool m_Doubles;
};

// Several spellings share a kind, for example BYTE and UCHAR. On false k is left alone, and
// ParseTemplate then treats the word as the name of a nested template.
bool KindFromName(std::string_view n, TemplateMember::Kind& k) {
    struct Entry { const char* name; TemplateMember::Kind kind; };
    static const Entry kEntries[] = {
        {"WORD", TemplateMember::Word},     {"DWORD", TemplateMember::Dword},   {"FLOAT", TemplateMember::Float},
        {"DOUBLE", TemplateMember::Double}, {"CHAR", TemplateMember::Char},     {"UCHAR", TemplateMember::Uchar},
        {"BYTE", TemplateMember::Uchar},    {"SWORD", TemplateMember::Sword},   {"SDWORD", TemplateMember::Sdword},
        {"STRING", TemplateMember::String}, {"LPSTR", TemplateMember::String},  {"CSTRING", TemplateMember::String},
        {"UNICODE", TemplateMember::String},
    };
    for (const Entry& e : kEntries) {
        if (EqualNoCase(n, e.name)) {
            k = e.kind;
            return true;
        }
    }
    return false;
}

const char* TokName(Tok t) {
    switch (t) {
    case Tok::End: return "end of file";
    case Tok::Name: return "name";
    case Tok::String: return "string";
    case Tok::Int: return "integer";
    case Tok::IntList: return "integer list";
    case Tok::FloatList: return "float list";
    case Tok::Guid: return "GUID";
    case Tok::LBrace: return "'{'";
    case Tok::RBrace: return "'}'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::Comma: return "','";
    case Tok::Semicolon: return "';'";
    case Tok::Dot: return "'.'";
    }
    return "token";
}

// Works on references, so the lexer, document and error string must outlive it. For binary input
// m_Doubles has to be set before ParseFile, to the same value the Lexer was given.
class Parser {
public:
    Parser(Lexer& lex, Document& doc, std::string& err) : m_Lex(lex), m_Doc(doc), m_Err(err) {}

    bool ParseFile() {
        Token t;
        for (;;) {
            if (!m_Lex.Next(t, m_Err)) return false;
            if (t.type == Tok::End) return true;
            if (t.type != Tok::Name) return Unexpected(t, "at top level");
            if (EqualNoCase(t.text, "template")) {
                if (!ParseTemplate(m_Doc.templates)) return false;
                continue;
            }
            uint32_t index = 0;
            // The type is passed as a view into the lexer's input and not into t, so it stays
            // valid while further tokens are read. Just the outermost objects enter topLevel;
            // nested ones are reached through their parent's children.
            if (!ParseObject(t.text, 0, index)) return false;
            m_Doc.topLevel.push_back(index);
        }
    }

    bool ParseTemplatesOnly(std::vector<Template>& out) {
        Token t;
        for (;;) {
            if (!m_Lex.Next(t, m_Err)) return false;
            if (t.type == Tok::End) return true;
            if (t.type != Tok::Name || !EqualNoCase(t.text, "template"))
                return Unexpected(t, "where a template was expected");
            if (!ParseTemplate(out)) return false;
        }
    }

private:
    bool Unexpected(const Token& t, const char* where) {
        m_Err = Fmt("unexpected %s at offset %zu %s", TokName(t.type), t.offset, where);
        return false;
    }

    bool Expect(Token& t, Tok type, const char* where) {
        if (!m_Lex.Next(t, m_Err)) return false;
        if (t.type != type) return Unexpected(t, where);
        return true;
    }

    // Starts after the word "template" and reads up to the closing brace. As an example, "array
    // FLOAT m[4][4];" becomes a Float member named m with the two fixed dimensions 4 and 4.
    bool ParseTemplate(std::vector<Template>& out) {
        Template tpl;
        Token t;
        if (!Expect(t, Tok::Name, "after 'template'")) return false;
        tpl.name = std::string(t.text);
        if (!Expect(t, Tok::LBrace, "after a template name")) return false;
        if (!Expect(t, Tok::Guid, "where a template GUID was expected")) return false;
        tpl.guid = t.guid;
        for (;;) {
            if (!m_Lex.Next(t, m_Err)) return false;
            if (t.type == Tok::RBrace) break;
            if (t.type == Tok::Semicolon) continue;
            if (t.type == Tok::LBracket) {
                // Dots mark the template as open and names are collected as restrictions. GUIDs
                // after the names are accepted but not kept.
                for (;;) {
                    if (!m_Lex.Next(t, m_Err)) return false;
                    if (t.type == Tok::RBracket) break;
                    if (t.type == Tok::Dot) tpl.open = true;
                    else if (t.type == Tok::Name) tpl.restrictions.emplace_back(t.text);
                    else if (t.type != Tok::Comma && t.type != Tok::Guid)
                        return Unexpected(t, "in a template restriction");
                }
                continue;
            }
            if (t.type != Tok::Name) return Unexpected(t, "in a template");
            TemplateMember m;
            bool array = EqualNoCase(t.text, "array");
            if (array && !Expect(t, Tok::Name, "after 'array'")) return false;
            m.typeName = std::string(t.text);
            if (!KindFromName(t.text, m.kind)) m.kind = TemplateMember::Nested;
            if (!m_Lex.Next(t, m_Err)) return false;
            // The member name is optional, so the token after the type may already be the
            // semicolon.
            if (t.type == Tok::Name) {
                m.name = std::string(t.text);
                if (!m_Lex.Next(t, m_Err)) return false;
            }
            while (array && t.type == Tok::LBracket) {
                TemplateMember::Dim dim;
                if (!m_Lex.Next(t, m_Err)) return false;
                Value v;
                // A fixed size is an Int token in binary but a numeric word in text, so both are
                // handled. A word that is not a number, as in "array DWORD idx[nCount]", names the
                // member that holds the count.
                if (t.type == Tok::Int) {
                    dim.fixed = t.intValue;
                } else if (t.type == Tok::Name && ParseNumber(t.text, v)) {
                    if (v.kind != Value::Int || v.i < 0 || v.i > 0xFFFFFFFFll)
                        return Unexpected(t, "as an array size");
                    dim.fixed = static_cast<uint32_t>(v.i);
                } else if (t.type == Tok::Name) {
                    dim.ref = std::string(t.text);
                } else {
                    return Unexpected(t, "as an array size");
                }
                m.dims.push_back(std::move(dim));
                if (!Expect(t, Tok::RBracket, "after an array size")) return false;
                if (!m_Lex.Next(t, m_Err)) return false;
            }
            if (array && m.dims.empty()) return Unexpected(t, "where an array size was expected");
            if (t.type != Tok::Semicolon) return Unexpected(t, "after a template member");
            tpl.members.push_back(std::move(m));
        }
        // Tested only after the whole declaration has been read, so that the lexer stands behind a
        // duplicate just as it does behind a new one.
        for (const Template& existing : out)
            if (existing.name == tpl.name) return true;  // the first declaration stands
        out.push_back(std::move(tpl));
        return true;
    }

    // The optional name and then the optional GUID that open a data object or
    // a reference; t is left on the token after them.
    bool NameAndGuid(Token& t, std::string& name, bool& hasGuid, Guid& guid) {
        if (!m_Lex.Next(t, m_Err)) return false;
        if (t.type == Tok::Name) {
            name = std::string(t.text);
            if (!m_Lex.Next(t, m_Err)) return false;
        }
        if (t.type == Tok::Guid) {
            hasGuid = true;
            guid = t.guid;
            if (!m_Lex.Next(t, m_Err)) return false;
        }
        return true;
    }

    bool ParseObject(std::string_view type, int depth, uint32_t& index) {
        // Each nesting level adds stack frames through ParseObject and ParseBody, so the limit
        // turns an extremely nested file into an error message instead of a stack overflow.
        if (depth >= kMaxDepth) {
            m_Err = Fmt("data objects nested deeper than %d", kMaxDepth);
            return false;
        }
        Object obj;
        obj.type = std::string(type);
        Token t;
        if (!NameAndGuid(t, obj.name, obj.hasGuid, obj.guid)) return false;
        if (t.type != Tok::LBrace) return Unexpected(t, "after a data object's type");
        // The slot is taken before the body is parsed, so a parent has a lower index than the
        // objects nested in it.
        index = static_cast<uint32_t>(m_Doc.objects.size());
        m_Doc.objects.push_back(std::move(obj));
        return ParseBody(index, depth);
    }

    bool ParseBody(uint32_t index, int depth) {
        Token t;
        // Contents gather in locals because parsing a nested object appends to m_Doc.objects,
        // which may move its elements. A reference to this object held across that call would
        // dangle, so the object is looked up by index at the closing brace.
        std::vector<Value> values;
        std::vector<std::string> strings;
        std::vector<Child> children;
        for (;;) {
            if (!m_Lex.Next(t, m_Err)) return false;
            switch (t.type) {
            case Tok::RBrace: {
                Object& o = m_Doc.objects[index];
                o.values = std::move(values);
                o.strings = std::move(strings);
                o.children = std::move(children);
                return true;
            }
            // Separators carry no information here: "1;2;3;" and "1,2,3" give the same three
            // values. Which value belongs to which member has to be worked out later from their
            // order.
            case Tok::Comma:
            case Tok::Semicolon:
                continue;
            case Tok::String: {
                Value v;
                v.kind = Value::String;
                // The value holds the string's position in the strings list, which keeps strings
                // in sequence with the numbers around them.
                v.str = static_cast<uint32_t>(strings.size());
                strings.emplace_back(t.text);
                values.push_back(v);
                continue;
            }
            case Tok::Int: {
                Value v;
                // intValue is unsigned, so a binary integer with all bits set becomes 4294967295,
                // whereas "-1" in a text file becomes -1.
                v.i = t.intValue;
                values.push_back(v);
                continue;
            }
            case Tok::IntList: {
                values.reserve(values.size() + t.count);
                for (uint32_t k = 0; k < t.count; ++k) {
                    Value v;
                    v.i = Le32(t.list + 4 * k);
                    values.push_back(v);
                }
                continue;
            }
            case Tok::FloatList: {
                values.reserve(values.size() + t.count);
                for (uint32_t k = 0; k < t.count; ++k) {
                    Value v;
                    v.kind = Value::Float;
                    // The stride must match the element size the lexer used to measure the list.
                    // Values are copied out bytewise because a list can start at an unaligned
                    // address. In the 4-byte case the bits 0x3F800000 become 1.0.
                    if (m_Doc.binary && m_Doubles) {
                        double d;
                        std::memcpy(&d, t.list + 8 * k, 8);
                        v.f = d;
                    } else {
                        v.f = std::bit_cast<float>(Le32(t.list + 4 * k));
                    }
                    values.push_back(v);
                }
                continue;
            }
            case Tok::Name: {
                Value v;
                // Numbers are looked for in text only. Binary has tokens of its own for them, so a
                // binary name made of digits is still taken as an object type.
                if (!m_Lex.Binary() && ParseNumber(t.text, v)) {
                    values.push_back(v);
                    continue;
                }
                Child c;
                if (!ParseObject(t.text, depth + 1, c.object)) return false;
                children.push_back(std::move(c));
                continue;
            }
            // A brace with no type in front of it is a reference to another object by name, GUID
            // or both, such as "{ Body }". It is only recorded here, not resolved, and empty
            // braces are an error.
            case Tok::LBrace: {
                Child c;
                c.isRef = true;
                if (!NameAndGuid(t, c.refName, c.refHasGuid, c.refGuid)) return false;
                if (t.type != Tok::RBrace || (c.refName.empty() && !c.refHasGuid))
                    return Unexpected(t, "in a reference");
                children.push_back(std::move(c));
                continue;
            }
            default:
                return Unexpected(t, Fmt("inside '%s'", m_Doc.objects[index].type.c_str()).c_str());
            }
        }
    }

public:
    bool m_Doubles = false;

private:
    Lexer& m_Lex;
    Document& m_Doc;
    std::string& m_Err;
};

}  // namespace

// The 16-byte header is four fields of four characters: "xof ", version, format and float size.
// doc is cleared first and again when parsing fails, so a false return leaves it empty and not
// half filled.
bool ParseDocument(const uint8_t* data, size_t size, Document& doc, std::string& error) {
    doc = Document();
    if (size < 16 || std::memcmp(data, "xof ", 4) != 0) {
        error = "not an X file (no \"xof \" header)";
        return false;
    }
    // The major version must be 03, while the minor may be any two digits, so "0302" and "0303"
    // both pass.
    if (data[4] != '0' || data[5] != '3' || data[6] < '0' || data[6] > '9' || data[7] < '0' || data[7] > '9') {
        error = "unsupported X file version";
        return false;
    }
    std::string_view fmt(reinterpret_cast<const char*>(data + 8), 4);
    std::string_view fsz(reinterpret_cast<const char*>(data + 12), 4);
    bool doubles;
    if (fsz == "0032") doubles = false;
    else if (fsz == "0064") doubles = true;
    else {
        error = "unsupported float size in the X file header";
        return false;
    }
    bool binary, compressed;
    if (fmt == "txt ") binary = false, compressed = false;
    else if (fmt == "bin ") binary = true, compressed = false;
    else if (fmt == "tzip") binary = false, compressed = true;
    else if (fmt == "bzip") binary = true, compressed = true;
    else {
        error = "unsupported X file format in the header";
        return false;
    }
    // Declared at this level because body, and through it the lexer's token views, point into this
    // buffer until ParseFile returns.
    std::vector<uint8_t> inflated;
    const uint8_t* body = data + 16;
    size_t bodySize = size - 16;
    if (compressed) {
        if (bodySize < 4) {
            error = "compressed X file without its size";
            return false;
        }
        uint32_t total = Le32(body);
        // The stored size includes the 16 header bytes, so 1016 means 1000 bytes of body. This
        // check keeps total - 16 from wrapping to a huge number.
        if (total < 16) {
            error = "compressed X file with a bad size";
            return false;
        }
        if (!MszipDecompress(body + 4, bodySize - 4, total - 16, inflated, error)) return false;
        body = inflated.data();
        bodySize = inflated.size();
    }
    // Set before parsing, since ParseBody reads it to choose the width of list elements.
    doc.binary = binary;
    Lexer lex(body, bodySize, binary, doubles);
    Parser parser(lex, doc, error);
    parser.m_Doubles = doubles;
    if (!parser.ParseFile()) {
        doc = Document();
        return false;
    }
    return true;
}

// Appends to out, where a template whose name is already present is skipped. Templates read before
// an error stay in out, so callers wanting all or nothing should pass a fresh vector, as
// TemplateSet::AddText does.
bool ParseTemplateText(std::string_view text, std::vector<Template>& out, std::string& error) {
    if (text.size() >= 16 && text.substr(0, 4) == "xof ") {
        if (text.substr(8, 4) != "txt ") {
            error = "template text must be in the text format";
            return false;
        }
        text.remove_prefix(16);
    }
    Lexer lex(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, false);
    Document unused;
    Parser parser(lex, unused, error);
    return parser.ParseTemplatesOnly(out);
}

}  // namespace pxf::detail

namespace pxf {

bool Guid::operator==(const Guid& o) const {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

// Blanks inside the brackets are tolerated, but the rest must be exactly 36 characters with dashes
// at 8, 13, 18 and 23. out is written only on success.
bool Guid::Parse(std::string_view text, Guid& out) {
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        char c = text[i];
        int h;
        if (c >= '0' && c <= '9') h = c - '0';
        else if (c >= 'a' && c <= 'f') h = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') h = c - 'A' + 10;
        else return false;
        // Two digits make a byte, the high half first: 'e' stores 0xE0, then '8' completes it to
        // 0xE8. The first digit assigns the whole byte, so the uninitialised array is not read
        // before it is set.
        if (n % 2 == 0) bytes[n / 2] = static_cast<uint8_t>(h << 4);
        else bytes[n / 2] = static_cast<uint8_t>(bytes[n / 2] | h);
        ++n;
    }
    Guid g;
    // Text digits run from the most significant down, so "06e82330" becomes 0x06E82330 whatever
    // the machine's byte order.
    g.data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.data4, bytes + 8, 8);
    out = g;
    return true;
}

std::string Guid::ToString() const {
    return detail::Fmt("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1, data2, data3, data4[0], data4[1],
                          data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
}

bool TemplateSet::AddText(std::string_view text, std::string& error) {
    // Parsing into a local list first means that a text with an error adds nothing to the set.
    std::vector<Template> parsed;
    if (!detail::ParseTemplateText(text, parsed, error)) return false;
    for (Template& t : parsed) Add(t);
    return true;
}

// A later template replaces an earlier one of the same name, the reverse of ParseTemplate, where
// the first stands. Appending may move the stored templates, so pointers obtained from Find should
// not be kept across a call to Add.
void TemplateSet::Add(const Template& t) {
    for (Template& existing : m_Templates) {
        if (existing.name == t.name) {
            existing = t;
            return;
        }
    }
    m_Templates.push_back(t);
}

// Names are compared with case here, although the keywords in X text are not.
const Template* TemplateSet::Find(std::string_view name) const {
    for (const Template& t : m_Templates)
        if (t.name == name) return &t;
    return nullptr;
}

// Add does not check for equal GUIDs under different names; if two templates share one, the one
// added first is returned.
const Template* TemplateSet::Find(const Guid& guid) const {
    for (const Template& t : m_Templates)
        if (t.guid == guid) return &t;
    return nullptr;
}

}  // namespace pxf
