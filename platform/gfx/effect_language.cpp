/*
 * Reduces an effect's text to the one variant its macros select, and reads the assignments inside
 * its blocks. Includes have to be expanded before offsets are taken, because that lengthens the
 * text. ActiveText then walks the lines once with a stack of open conditionals and a macro map
 * that its #if evaluator reads, and blanks inactive lines in place. Blanking keeps the length and
 * the new lines, so an offset found in the result also fits the text it was made from.
 */
#include "platform/gfx/effect_language.h"

#include <algorithm>
#include <cstring>

namespace pg::fxlang {

namespace {

// Evaluates #if expressions with the macros known so far (unknown names are 0).
struct CondExpr {
    const std::string& s;
    const std::map<std::string, std::string>& macros;
    // Counts nested macro values, not brackets; Primary stops expanding past 16, so a macro
    // defined as itself ends as 0.
    int depth;
    size_t i = 0;
    void Skip() {
        while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    bool Eat(const char* op) {
        Skip();
        size_t n = strlen(op);
        // compare throws when i is past the end, so each step keeps i at or below s.size(). Near
        // the end it compares the shorter rest, which then does not match.
        if (s.compare(i, n, op) != 0) return false;
        // "<" must not eat the start of "<=", "&" of "&&" is matched whole above.
        if (n == 1 && i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == s[i]) && (op[0] == '<' || op[0] == '>' || op[0] == '!'))
            return false;
        i += n;
        return true;
    }
    std::string Ident() {
        Skip();
        size_t b = i;
        while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
        return s.substr(b, i - b);
    }
    long Primary() {
        Skip();
        if (Eat("(")) {
            long v = Or();
            Eat(")");
            return v;
        }
        if (Eat("!")) return !Primary();
        if (Eat("-")) return Wrap(0, Primary(), -1);
        if (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) {
            char* end = nullptr;
            // Base 0 heeds the prefix: 0x10 reads as 16 and 010 as 8. Suffix letters are skipped
            // afterwards, so 300u is 300.
            long v = strtol(s.c_str() + i, &end, 0);
            i = size_t(end - s.c_str());
            while (i < s.size() && (s[i] == 'u' || s[i] == 'U' || s[i] == 'l' || s[i] == 'L')) ++i;
            return v;
        }
        std::string id = Ident();
        if (id.empty()) {
            // A stray character counts as 0; the end of the line stays the end.
            if (i < s.size()) ++i;
            return 0;
        }
        if (id == "defined") {
            // Has to come before the macro lookup: the name after defined is tested for presence,
            // not expanded. Both defined X and defined(X) are read.
            bool paren = Eat("(");
            std::string name = Ident();
            if (paren) Eat(")");
            return macros.count(name) ? 1 : 0;
        }
        auto it = macros.find(id);
        if (it == macros.end() || depth > 16) return 0;
        // The value is evaluated as an expression of its own, so with N defined as 1 + 2 the test
        // N == 3 holds.
        CondExpr inner{it->second, macros, depth + 1};
        return inner.Or();
    }
    // Shader authors' arithmetic wraps like the GPU compiler's would, never traps.
    static long Wrap(long a, long b, int sign) {
        unsigned long ua = static_cast<unsigned long>(a), ub = static_cast<unsigned long>(b);
        return static_cast<long>(sign > 0 ? ua + ub : ua - ub);
    }
    long Add() {
        long v = Primary();
        for (;;) {
            if (Eat("+")) v = Wrap(v, Primary(), 1);
            else if (Eat("-")) v = Wrap(v, Primary(), -1);
            else return v;
        }
    }
    long Rel() {
        // Each level reads its operands from the next tighter one, from Or down to Primary, and
        // folds from the left: 3 > 2 > 1 becomes 1 > 1, which is 0.
        long v = Add();
        for (;;) {
            if (Eat("<=")) v = v <= Add();
            else if (Eat(">=")) v = v >= Add();
            else if (Eat("<")) v = v < Add();
            else if (Eat(">")) v = v > Add();
            else return v;
        }
    }
    long Eq() {
        long v = Rel();
        for (;;) {
            if (Eat("==")) v = v == Rel();
            else if (Eat("!=")) v = v != Rel();
            else return v;
        }
    }
    long And() {
        // The new operand is evaluated before v is looked at, here and in Or: with v && Eq() a
        // false v would skip the call and leave the operand unread in the text.
        long v = Eq();
        while (Eat("&&")) v = Eq() && v;
        return v;
    }
    long Or() {
        long v = And();
        while (Eat("||")) v = And() || v;
        return v;
    }
};

}  // namespace

// Comments become spaces (new lines kept) so block parsing sees only code.
std::string BlankComments(const std::string& s) {
    std::string o = s;
    for (size_t i = 0; i + 1 < o.size(); ++i) {
        if (o[i] == '/' && o[i + 1] == '/') {
            while (i < o.size() && o[i] != '\n') o[i++] = ' ';
        } else if (o[i] == '/' && o[i + 1] == '*') {
            size_t j = i;
            for (; j < o.size() && !(o[j] == '*' && j + 1 < o.size() && o[j + 1] == '/'); ++j)
                if (o[j] != '\n') o[j] = ' ';
            for (size_t k = j; k < std::min(o.size(), j + 2); ++k) o[k] = ' ';
            i = j + 1;
        }
    }
    return o;
}

bool ExpandIncludes(const std::string& src, IncludeHandler* include, int depth, int& sourceCount,
                    std::string* out, std::string* errors) {
    size_t pos = 0;
    int line = 1;
    // On entry the newest number is this text's own: called with a count of 1, it is source 0. It
    // has to be read now, because nested includes raise the shared counter.
    int me = sourceCount - 1;
    while (pos < src.size()) {
        size_t end = src.find('\n', pos);
        if (end == std::string::npos) end = src.size();
        std::string l = src.substr(pos, end - pos);
        size_t p = l.find_first_not_of(" \t");
        bool handled = false;
        if (p != std::string::npos && l.compare(p, 8, "#include") == 0) {
            size_t a = l.find('"', p + 8), b = a == std::string::npos ? a : l.find('"', a + 1);
            if (a == std::string::npos || b == std::string::npos) {
                if (errors) *errors += "malformed #include: " + l + "\n";
                return false;
            }
            std::string name = l.substr(a + 1, b - a - 1);
            std::string text;
            handled = true;
            if (depth >= kMaxIncludeDepth) {
                if (errors) *errors += "#include nested too deeply: " + name + "\n";
                return false;
            }
            if (!include || !include->Open(name.c_str(), &text)) {
                // Left to the GLSL preprocessor: only an active branch fails.
                *out += "#error cannot open include file \"" + name + "\"\n";
            } else if (out->size() + text.size() > kMaxExpandedBytes) {
                // out collects the text of all levels, so this bounds the total: a file that
                // includes itself twice could otherwise double at each of the 16 levels.
                if (errors)
                    *errors += "#include " + name + ": the effect grows past " + std::to_string(kMaxExpandedBytes) +
                               " bytes with its includes\n";
                return false;
            } else {
                // Taken before the recursion, whose own number is then sourceCount - 1, this same
                // id. The #line after it returns to this text's numbering at the line below the
                // include.
                int id = sourceCount++;
                *out += "#line 1 " + std::to_string(id) + "\n";
                if (!ExpandIncludes(BlankComments(text), include, depth + 1, sourceCount, out, errors)) return false;
                *out += "\n#line " + std::to_string(line + 1) + " " + std::to_string(me) + "\n";
            }
        }
        if (!handled) *out += l + "\n";
        pos = end + 1;
        ++line;
    }
    return true;
}

void Blank(std::string& s, size_t from, size_t to) {
    for (size_t k = from; k < to && k < s.size(); ++k)
        if (s[k] != '\n') s[k] = ' ';
}

// Reads "Key = Value;" pairs up to the closing brace; value tokens joined.
bool ReadAssignments(Lexer& lx, std::vector<std::pair<std::string, std::string>>* out, std::string* errors) {
    // The lexer stands after the opening brace on entry and after the closing one on success.
    // errors must not be null here, unlike in ExpandIncludes.
    for (;;) {
        std::string key = lx.Next();
        if (key == "}") return true;
        if (key.empty()) {
            *errors += "unexpected end of effect in a block\n";
            return false;
        }
        std::string eq = lx.Next();
        if (eq != "=") {
            *errors += "expected '=' after " + key + "\n";
            return false;
        }
        std::vector<std::string> tokens;
        for (std::string t = lx.Next(); t != ";"; t = lx.Next()) {
            if (t.empty() || t == "}") {
                *errors += "expected ';' after " + key + "\n";
                return false;
            }
            tokens.push_back(t);
        }
        std::string value;
        // "compile vs_3_0 Entry()" names its entry before the brackets.
        auto paren = std::find(tokens.begin(), tokens.end(), "(");
        // compile vs_3_0 Main() arrives as compile, vs_3_0, Main, ( and ), and gives Main. With no
        // bracket, or one that comes first, the tokens are joined with nothing between them.
        if (paren != tokens.begin() && paren != tokens.end())
            value = *(paren - 1);
        else
            for (auto& t : tokens) value += t;
        out->emplace_back(key, value);
    }
}

// Blanks the lines of inactive conditional branches, evaluated in order from
// the macros given, which end as the text leaves them; changes (if given)
// receives each #define and #undef on the way, so blocks and declarations
// see one variant.
std::string ActiveText(const std::string& body, std::map<std::string, std::string>* macros,
                       std::vector<MacroChange>* changes) {
    std::string out = body;
    // parent: the text around the whole conditional is active; active: this branch is; taken: some
    // branch has held, so later ones stay off. In #if 0, #elif 1, #else, active goes 0, 1, 0.
    struct Level {
        bool parent, active, taken;
    };
    std::vector<Level> stack;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos) end = body.size();
        bool active = stack.empty() || stack.back().active;
        std::string line = body.substr(pos, end - pos);
        size_t h = line.find_first_not_of(" \t");
        if (h != std::string::npos && line[h] == '#') {
            Lexer lx(line, h + 1);
            std::string d = lx.Next();
            std::string rest = line.substr(lx.i);
            CondExpr e{rest, *macros, 0};
            if (d == "ifdef" || d == "ifndef") {
                std::string name = Lexer(line, lx.i).Next();
                bool c = macros->count(name) != 0;
                if (d == "ifndef") c = !c;
                // Pushed in inactive text too, so that the matching #endif closes this level and
                // not an outer one.
                stack.push_back({active, active && c, c});
            } else if (d == "if") {
                bool c = e.Or() != 0;
                stack.push_back({active, active && c, c});
            } else if (d == "elif" && !stack.empty()) {
                Level& l = stack.back();
                bool c = !l.taken && e.Or() != 0;
                l.active = l.parent && c;
                l.taken = l.taken || c;
            } else if (d == "else" && !stack.empty()) {
                Level& l = stack.back();
                l.active = l.parent && !l.taken;
                l.taken = true;
            } else if (d == "endif" && !stack.empty()) {
                stack.pop_back();
            } else if (d == "define" && active) {
                Lexer nl(line, lx.i);
                std::string name = nl.Next();
                size_t afterName = nl.i;
                std::string value = afterName < line.size() ? line.substr(afterName) : "";
                size_t f = value.find_first_not_of(" \t");
                value = f == std::string::npos ? "" : value.substr(f);
                while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
                if (!name.empty()) {
                    // A bare #define FOG counts as 1, so that #if FOG holds; so does a value that
                    // begins with a bracket, as a macro with parameters leaves it.
                    value = value.empty() || value[0] == '(' ? "1" : value;
                    (*macros)[name] = value;
                    if (changes) changes->push_back({pos, name, value, false});
                }
            } else if (d == "undef" && active) {
                std::string name = Lexer(line, lx.i).Next();
                macros->erase(name);
                if (changes) changes->push_back({pos, name, "", true});
            }
        } else if (!active) {
            // Directive lines stay even in inactive branches; TopLevelWords skips them.
            Blank(out, pos, end);
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace pg::fxlang
