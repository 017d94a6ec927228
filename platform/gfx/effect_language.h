// Inside of the effect layer: the text side of our effect language, apart
// from what it makes of it. Comments, #include expansion (bounded in depth
// and in the size it grows to), #if/#ifdef evaluation with #define and #undef
// counted in source order, and the small lexer the technique and sampler
// blocks are read with. Nothing here throws past its callers on any text.
#pragma once

#include <cctype>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/effect.h"

namespace pg::fxlang {

constexpr int kMaxIncludeDepth = 16;
// Includes may repeat, so depth alone does not bound the text they make.
constexpr size_t kMaxExpandedBytes = 16u << 20;

// Comments become spaces (new lines kept) so block parsing sees only code.
std::string BlankComments(const std::string& s);

// Replaces #include lines by the files the handler serves, with #line
// markers; false with a message in errors when they nest or grow too far.
bool ExpandIncludes(const std::string& src, IncludeHandler* include, int depth, int& sourceCount,
                    std::string* out, std::string* errors);

// Spaces over [from, to), new lines kept.
void Blank(std::string& s, size_t from, size_t to);

// Words (letters, digits, '_', '.', '-') and single characters, spaces skipped.
struct Lexer {
    const std::string& s;
    size_t i = 0;
    explicit Lexer(const std::string& str, size_t at = 0) : s(str), i(at) {}
    void Skip() {
        while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    std::string Next() {
        Skip();
        if (i >= s.size()) return "";
        size_t b = i;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (isalnum(c) || c == '_' || c == '.' || c == '-') {
            while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '.' || s[i] == '-')) ++i;
        } else {
            ++i;
        }
        return s.substr(b, i - b);
    }
};

// Reads "Key = Value;" pairs up to the closing brace; value tokens joined.
bool ReadAssignments(Lexer& lx, std::vector<std::pair<std::string, std::string>>* out, std::string* errors);

// A #define or #undef of an active line, at the offset of that line.
struct MacroChange {
    size_t at;
    std::string name, value;
    bool undef;
};

// The macros as a forward scan of the text finds them: each counts from
// its own line on, as the compiler sees it.
class MacrosInOrder {
public:
    MacrosInOrder(std::map<std::string, std::string> start, std::vector<MacroChange> changes)
        : m_macros(std::move(start)), m_changes(std::move(changes)) {}
    const std::map<std::string, std::string>& At(size_t offset) {
        for (; m_next < m_changes.size() && m_changes[m_next].at < offset; ++m_next) {
            const MacroChange& c = m_changes[m_next];
            if (c.undef)
                m_macros.erase(c.name);
            else
                m_macros[c.name] = c.value;
        }
        return m_macros;
    }

private:
    std::map<std::string, std::string> m_macros;
    std::vector<MacroChange> m_changes;
    size_t m_next = 0;
};

// Blanks the lines of inactive conditional branches, evaluated in order from
// the macros given, which end as the text leaves them; changes (if given)
// receives each #define and #undef on the way, so blocks and declarations
// see one variant.
std::string ActiveText(const std::string& body, std::map<std::string, std::string>* macros,
                       std::vector<MacroChange>* changes);

// Walks the identifiers that stand outside every { } block, skipping
// preprocessor lines; after Next, i is one past the word.
struct TopLevelWords {
    const std::string& s;
    size_t i = 0;
    int depth = 0;

    bool Next(size_t* begin, std::string* word) {
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (c == '#') {
                while (i < s.size() && s[i] != '\n') ++i;
                continue;
            }
            if (c == '{') { ++depth; continue; }
            if (c == '}') { --depth; continue; }
            if (depth != 0 || !(isalpha(static_cast<unsigned char>(c)) || c == '_')) continue;
            if (i > 0 && (isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_')) continue;
            *begin = i;
            while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            *word = s.substr(*begin, i - *begin);
            return true;
        }
        return false;
    }
};

}  // namespace pg::fxlang
