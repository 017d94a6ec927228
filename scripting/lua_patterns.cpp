#include "scripting/lua_patterns.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cctype>
#include <cstring>

#include "scripting/lua_sandbox.h"
#include "scripting/lua_vm.h"

// The Lua side raises errors with longjmp: nothing here holds an object with
// a destructor while a Lua function may be called or an error raised.

namespace gravik {

namespace {

constexpr int kMaxCaptures = 32;
constexpr ptrdiff_t kOpen = -1;      // a capture whose ')' is still to come
constexpr ptrdiff_t kPosition = -2;  // "()": the position, not a text
constexpr char kEscape = '%';
// Steps between two looks at whether the call's time is up.
constexpr long kClockSteps = 4096;

// Reasons a call is stopped for; they end up in the log line.
constexpr const char* kTooLong = "its string pattern was longer than 4096 characters";
constexpr const char* kTooDeep = "its string pattern nested deeper than 200 items";
static_assert(kMaxPatternLength == 4096 && kMaxPatternDepth == 200, "the reasons name the limits");

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

enum class FAULT { NONE, MALFORMED, STEPS, TIME, DEPTH };

struct CAPTURE {
    const char* start;
    ptrdiff_t length;  // or kOpen, kPosition
};

// One search of one subject with one pattern. Every function returns the end
// of what it matched, or null: for no match, or with fault set, which no
// caller retries past.
struct MATCHER {
    const LUA_VM* vm;
    const char* subject;
    const char* subjectEnd;
    const char* patternEnd;
    long stepLimit;
    long steps = 0;
    long nextClock = kClockSteps;
    int depth = 0;
    int level = 0;  // captures in use
    CAPTURE captures[kMaxCaptures];
    FAULT fault = FAULT::NONE;
    const char* message = nullptr;

    const char* Fail(FAULT kind, const char* text = nullptr) {
        if (fault == FAULT::NONE) {
            fault = kind;
            message = text;
        }
        return nullptr;
    }
    // Counts steps; false once the search must end (a fault, its steps or its time spent).
    bool Step(long count = 1) {
        steps += count;
        if (fault != FAULT::NONE) return false;
        if (steps > stepLimit) {
            Fail(FAULT::STEPS);
            return false;
        }
        if (steps >= nextClock) {
            nextClock = steps + kClockSteps;
            if (vm->PastDeadline()) {
                Fail(FAULT::TIME);
                return false;
            }
        }
        return true;
    }

    // Past the single character class at p: "x", "%x", "[set]", ".".
    const char* ClassEnd(const char* p) {
        const char c = *p++;
        if (c == kEscape) {
            if (p == patternEnd) return Fail(FAULT::MALFORMED, "malformed pattern (ends with '%')");
            return p + 1;
        }
        if (c != '[') return p;
        if (p < patternEnd && *p == '^') ++p;
        // The set's first character belongs to it even when it is ']'.
        do {
            if (p == patternEnd) return Fail(FAULT::MALFORMED, "malformed pattern (missing ']')");
            if (*p++ == kEscape && p < patternEnd) ++p;
        } while (p == patternEnd || *p != ']');
        return p + 1;
    }

    static bool InClass(unsigned char c, unsigned char cls) {
        bool in = false;
        switch (std::tolower(cls)) {
            case 'a': in = std::isalpha(c); break;
            case 'c': in = std::iscntrl(c); break;
            case 'd': in = std::isdigit(c); break;
            case 'l': in = std::islower(c); break;
            case 'p': in = std::ispunct(c); break;
            case 's': in = std::isspace(c); break;
            case 'u': in = std::isupper(c); break;
            case 'w': in = std::isalnum(c); break;
            case 'x': in = std::isxdigit(c); break;
            case 'z': in = c == 0; break;
            default: return c == cls;  // "%." and the like: the character itself
        }
        return std::isupper(cls) ? !in : in;
    }

    // open at '[', close at its ']'.
    static bool InSet(unsigned char c, const char* open, const char* close) {
        const char* p = open + 1;
        bool negated = false;
        if (*p == '^') {
            negated = true;
            ++p;
        }
        for (; p < close; ++p) {
            if (*p == kEscape) {
                ++p;
                if (InClass(c, Byte(*p))) return !negated;
            } else if (p + 2 < close && p[1] == '-') {
                if (Byte(p[0]) <= c && c <= Byte(p[2])) return !negated;
                p += 2;
            } else if (Byte(*p) == c) {
                return !negated;
            }
        }
        return negated;
    }

    static bool SingleMatch(unsigned char c, const char* p, const char* end) {
        switch (*p) {
            case '.': return true;
            case kEscape: return InClass(c, Byte(p[1]));
            case '[': return InSet(c, p, end - 1);
            default: return Byte(*p) == c;
        }
    }

    // A set is read a character at a time: a long one costs steps of its own.
    bool MatchesAt(const char* s, const char* p, const char* end) {
        if (*p == '[' && !Step((end - p) / kBytesPerStep)) return false;
        return s < subjectEnd && SingleMatch(Byte(*s), p, end);
    }

    const char* Match(const char* s, const char* p) {
        if (depth >= kMaxPatternDepth) return Fail(FAULT::DEPTH);
        ++depth;
        const char* end = MatchHere(s, p);
        --depth;
        return end;
    }

    // Items without a choice are matched in this loop; only a choice (a
    // quantifier, an optional item, a capture to undo) goes one level deeper.
    const char* MatchHere(const char* s, const char* p) {
        for (;;) {
            if (!Step()) return nullptr;
            if (p == patternEnd) return s;
            switch (*p) {
                case '(':
                    if (p + 1 < patternEnd && p[1] == ')') return OpenCapture(s, p + 2, kPosition);
                    return OpenCapture(s, p + 1, kOpen);
                case ')': return CloseCapture(s, p + 1);
                case '$':
                    if (p + 1 == patternEnd) return s == subjectEnd ? s : nullptr;
                    break;  // elsewhere a '$' is itself
                case kEscape:
                    if (p + 1 == patternEnd) break;  // ClassEnd reports it
                    if (p[1] == 'b') {
                        s = MatchBalance(s, p + 2);
                        if (!s) return nullptr;
                        p += 4;
                        continue;
                    }
                    if (p[1] == 'f') {
                        p += 2;
                        if (p == patternEnd || *p != '[')
                            return Fail(FAULT::MALFORMED, "missing '[' after '%f' in pattern");
                        const char* end = ClassEnd(p);
                        if (!end) return nullptr;
                        if (!Step(2 * (end - p) / kBytesPerStep)) return nullptr;
                        const unsigned char before = s == subject ? 0 : Byte(s[-1]);
                        const unsigned char here = s == subjectEnd ? 0 : Byte(*s);
                        if (InSet(before, p, end - 1) || !InSet(here, p, end - 1)) return nullptr;
                        p = end;
                        continue;
                    }
                    if (std::isdigit(Byte(p[1]))) {
                        s = MatchCapture(s, p[1]);
                        if (!s) return nullptr;
                        p += 2;
                        continue;
                    }
                    break;
                default: break;
            }
            const char* end = ClassEnd(p);
            if (!end) return nullptr;
            const bool here = MatchesAt(s, p, end);
            switch (end < patternEnd ? *end : '\0') {
                case '?':
                    if (here) {
                        const char* matched = Match(s + 1, end + 1);
                        if (matched || fault != FAULT::NONE) return matched;
                    }
                    p = end + 1;
                    continue;
                case '*': return Longest(s, p, end);
                case '+': return here ? Longest(s + 1, p, end) : nullptr;
                case '-': return Shortest(s, p, end);
                default:
                    if (!here) return nullptr;
                    ++s;
                    p = end;
                    continue;
            }
        }
    }

    // As many repeats of the class as the subject holds, then fewer until the
    // rest matches.
    const char* Longest(const char* s, const char* p, const char* end) {
        ptrdiff_t count = 0;
        while (MatchesAt(s + count, p, end)) {
            if (!Step()) return nullptr;
            ++count;
        }
        for (; count >= 0; --count) {
            const char* matched = Match(s + count, end + 1);
            if (matched || fault != FAULT::NONE) return matched;
        }
        return nullptr;
    }

    // As few repeats as let the rest match.
    const char* Shortest(const char* s, const char* p, const char* end) {
        for (;;) {
            const char* matched = Match(s, end + 1);
            if (matched || fault != FAULT::NONE) return matched;
            if (!MatchesAt(s, p, end)) return nullptr;
            ++s;
        }
    }

    // "%bxy" with p at x.
    const char* MatchBalance(const char* s, const char* p) {
        if (patternEnd - p < 2) return Fail(FAULT::MALFORMED, "malformed pattern (missing arguments to '%b')");
        if (s >= subjectEnd || *s != p[0]) return nullptr;
        int open = 1;
        for (const char* c = s + 1; c < subjectEnd; ++c) {
            if (!Step()) return nullptr;
            if (*c == p[1]) {
                if (--open == 0) return c + 1;
            } else if (*c == p[0]) {
                ++open;
            }
        }
        return nullptr;
    }

    const char* OpenCapture(const char* s, const char* p, ptrdiff_t what) {
        if (level >= kMaxCaptures) return Fail(FAULT::MALFORMED, "too many captures");
        captures[level] = {s, what};
        ++level;
        const char* matched = Match(s, p);
        if (!matched) --level;
        return matched;
    }

    const char* CloseCapture(const char* s, const char* p) {
        int open = level - 1;
        while (open >= 0 && captures[open].length != kOpen) --open;
        if (open < 0) return Fail(FAULT::MALFORMED, "invalid pattern capture");
        captures[open].length = s - captures[open].start;
        const char* matched = Match(s, p);
        if (!matched) captures[open].length = kOpen;
        return matched;
    }

    // "%1".."%9": the same text as that capture again.
    const char* MatchCapture(const char* s, char digit) {
        const int index = digit - '1';
        if (index < 0 || index >= level || captures[index].length == kOpen)
            return Fail(FAULT::MALFORMED, "invalid capture index");
        const ptrdiff_t length = captures[index].length;
        if (length == kPosition) return nullptr;  // a position is no text to repeat
        if (!Step(1 + length / kBytesPerStep)) return nullptr;
        if (subjectEnd - s >= length && std::memcmp(captures[index].start, s, size_t(length)) == 0) return s + length;
        return nullptr;
    }
};

LUA_VM* MachineOf(lua_State* state, int upvalue) {
    return static_cast<LUA_VM*>(lua_touserdata(state, lua_upvalueindex(upvalue)));
}

void Begin(MATCHER& m, LUA_VM* vm, const char* subject, size_t subjectLength, const char* patternEnd) {
    m.vm = vm;
    m.subject = subject;
    m.subjectEnd = subject + subjectLength;
    m.patternEnd = patternEnd;
    m.stepLimit = vm->GetStepsLeft();
    m.steps = 0;
    m.nextClock = kClockSteps;
    m.depth = 0;
    m.level = 0;
}

// Counts what the search took; a fault, or the call's budget or time
// running out, raises (and does not return).
void Settle(lua_State* state, LUA_VM* vm, MATCHER& m) {
    vm->SpendSteps(m.steps);
    switch (m.fault) {
        case FAULT::NONE: vm->ChargeSteps(state, 0); return;
        case FAULT::STEPS: vm->StopCall(state, kInstructionsSpent); return;
        case FAULT::TIME: vm->StopCall(state, kTimeSpent); return;
        case FAULT::DEPTH: vm->StopCall(state, kTooDeep); return;
        case FAULT::MALFORMED: luaL_error(state, "%s", m.message); return;
    }
}

void CheckLength(lua_State* state, LUA_VM* vm, size_t patternLength) {
    if (patternLength > kMaxPatternLength) vm->StopCall(state, kTooLong);
}

// Where a search starts: 1 is the first character, -1 the last; clamped to the
// subject.
size_t StartOf(lua_Integer init, size_t length) {
    if (init < 0) init += lua_Integer(length) + 1;
    if (init < 1) return 0;
    return size_t(init) - 1 > length ? length : size_t(init) - 1;
}

void PushCapture(lua_State* state, const MATCHER& m, int index, const char* s, const char* e) {
    if (index >= m.level) {
        if (index != 0) luaL_error(state, "invalid capture index");
        lua_pushlstring(state, s, size_t(e - s));  // no captures: the whole match
        return;
    }
    const CAPTURE& c = m.captures[index];
    if (c.length == kOpen) luaL_error(state, "unfinished capture");
    if (c.length == kPosition)
        lua_pushinteger(state, c.start - m.subject + 1);
    else
        lua_pushlstring(state, c.start, size_t(c.length));
}

// The captures, or the whole match (s..e) when there are none and s is given.
int PushCaptures(lua_State* state, const MATCHER& m, const char* s, const char* e) {
    const int count = m.level == 0 && s ? 1 : m.level;
    luaL_checkstack(state, count, "too many captures");
    for (int i = 0; i < count; ++i) PushCapture(state, m, i, s, e);
    return count;
}

bool HasSpecials(const char* p, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (std::strchr("^$*+?.([%-", p[i]) && p[i] != '\0') return true;
    return false;
}

// The first place of needle in the subject from start, counting its steps.
const char* PlainFind(MATCHER& m, const char* start, const char* needle, size_t length) {
    if (length == 0) return start;
    if (size_t(m.subjectEnd - start) < length) return nullptr;
    const char* last = m.subjectEnd - length;
    for (const char* at = start; at <= last; ++at) {
        // The scan for the first byte is work too: a long text costs its length.
        const char* found = static_cast<const char*>(std::memchr(at, needle[0], size_t(last - at) + 1));
        if (!m.Step(((found ? found : last + 1) - at) / kBytesPerStep)) return nullptr;
        if (!found) return nullptr;
        at = found;
        if (!m.Step(1 + long(length) / kBytesPerStep)) return nullptr;
        if (std::memcmp(at + 1, needle + 1, length - 1) == 0) return at;
    }
    return nullptr;
}

int FindOrMatch(lua_State* state, bool find) {
    LUA_VM* vm = MachineOf(state, 1);
    size_t length = 0, patternLength = 0;
    const char* subject = luaL_checklstring(state, 1, &length);
    const char* pattern = luaL_checklstring(state, 2, &patternLength);
    const size_t start = StartOf(luaL_optinteger(state, 3, 1), length);
    const char* patternEnd = pattern + patternLength;
    MATCHER m;
    Begin(m, vm, subject, length, patternEnd);
    if (find && (lua_toboolean(state, 4) || !HasSpecials(pattern, patternLength))) {
        const char* at = PlainFind(m, subject + start, pattern, patternLength);
        Settle(state, vm, m);
        if (!at) {
            lua_pushnil(state);
            return 1;
        }
        lua_pushinteger(state, at - subject + 1);
        lua_pushinteger(state, lua_Integer(at - subject) + lua_Integer(patternLength));
        return 2;
    }
    CheckLength(state, vm, patternLength);
    const bool anchored = patternLength > 0 && *pattern == '^';
    if (anchored) ++pattern;
    const char* s = subject + start;
    for (;;) {
        m.level = 0;
        const char* end = m.Match(s, pattern);
        if (end) {
            Settle(state, vm, m);
            if (!find) return PushCaptures(state, m, s, end);
            lua_pushinteger(state, s - subject + 1);
            lua_pushinteger(state, end - subject);
            return 2 + PushCaptures(state, m, nullptr, nullptr);
        }
        if (m.fault != FAULT::NONE || anchored || s == m.subjectEnd) break;
        ++s;
    }
    Settle(state, vm, m);
    lua_pushnil(state);
    return 1;
}

int Find(lua_State* state) { return FindOrMatch(state, true); }
int MatchFirst(lua_State* state) { return FindOrMatch(state, false); }

// The iterator of gmatch: upvalues subject, pattern, next start (from 0),
// machine. A '^' is no anchor here, as in Lua 5.1: it is matched as itself.
int NextMatch(lua_State* state) {
    LUA_VM* vm = MachineOf(state, 4);
    size_t length = 0, patternLength = 0;
    const char* subject = lua_tolstring(state, lua_upvalueindex(1), &length);
    const char* pattern = lua_tolstring(state, lua_upvalueindex(2), &patternLength);
    CheckLength(state, vm, patternLength);
    MATCHER m;
    Begin(m, vm, subject, length, pattern + patternLength);
    for (lua_Integer at = lua_tointeger(state, lua_upvalueindex(3)); at <= lua_Integer(length); ++at) {
        m.level = 0;
        const char* s = subject + at;
        const char* end = m.Match(s, pattern);
        if (end) {
            Settle(state, vm, m);
            // An empty match moves on by one, or it would be found again.
            lua_pushinteger(state, (end - subject) + (end == s ? 1 : 0));
            lua_replace(state, lua_upvalueindex(3));
            return PushCaptures(state, m, s, end);
        }
        if (m.fault != FAULT::NONE) break;
    }
    Settle(state, vm, m);
    return 0;
}

int GMatch(lua_State* state) {
    luaL_checkstring(state, 1);
    luaL_checkstring(state, 2);
    lua_settop(state, 2);
    lua_pushinteger(state, 0);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_pushcclosure(state, NextMatch, 4);
    return 1;
}

// Appends what replaces the match s..e: the replacement (argument 3) as a
// text with "%0".."%9", a table's value or a function's result; false or nil
// keeps the match.
void AddReplacement(lua_State* state, luaL_Buffer* out, const MATCHER& m, const char* s, const char* e) {
    const int kind = lua_type(state, 3);
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        size_t length = 0;
        const char* text = lua_tolstring(state, 3, &length);
        for (size_t i = 0; i < length; ++i) {
            if (text[i] != kEscape) {
                luaL_addchar(out, text[i]);
                continue;
            }
            const char c = text[++i];  // a '%' at the end reads the text's closing zero
            if (!std::isdigit(Byte(c))) {
                luaL_addchar(out, c);
            } else if (c == '0') {
                luaL_addlstring(out, s, size_t(e - s));
            } else {
                PushCapture(state, m, c - '1', s, e);
                luaL_addvalue(out);
            }
        }
        return;
    }
    if (kind == LUA_TFUNCTION) {
        lua_pushvalue(state, 3);
        const int count = PushCaptures(state, m, s, e);
        lua_call(state, count, 1);
    } else {
        PushCapture(state, m, 0, s, e);
        lua_gettable(state, 3);
    }
    if (!lua_toboolean(state, -1)) {
        lua_pop(state, 1);
        luaL_addlstring(out, s, size_t(e - s));
    } else if (!lua_isstring(state, -1)) {
        luaL_error(state, "invalid replacement value (a %s)", luaL_typename(state, -1));
    } else {
        luaL_addvalue(out);
    }
}

int GSub(lua_State* state) {
    LUA_VM* vm = MachineOf(state, 1);
    size_t length = 0, patternLength = 0;
    const char* subject = luaL_checklstring(state, 1, &length);
    const char* pattern = luaL_checklstring(state, 2, &patternLength);
    const int kind = lua_type(state, 3);
    const lua_Integer most = luaL_optinteger(state, 4, lua_Integer(length) + 1);
    luaL_argcheck(state, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                  "string/function/table expected");
    CheckLength(state, vm, patternLength);
    const char* patternEnd = pattern + patternLength;
    const bool anchored = patternLength > 0 && *pattern == '^';
    if (anchored) ++pattern;
    luaL_Buffer out;
    luaL_buffinit(state, &out);
    MATCHER m;
    size_t at = 0;
    lua_Integer count = 0;
    while (count < most) {
        // A replacement function may have spent budget since the last search.
        Begin(m, vm, subject, length, patternEnd);
        const char* s = subject + at;
        const char* end = m.Match(s, pattern);
        Settle(state, vm, m);
        if (end) {
            ++count;
            AddReplacement(state, &out, m, s, end);
        }
        if (end && end > s)
            at = size_t(end - subject);
        else if (at < length)
            luaL_addchar(&out, subject[at++]);
        else
            break;
        if (anchored) break;
    }
    luaL_addlstring(&out, subject + at, length - at);
    luaL_pushresult(&out);
    lua_pushinteger(state, count);
    return 2;
}

}  // namespace

void OpenPatternFunctions(lua_State* state, LUA_VM* vm) {
    if (!lua_checkstack(state, 3)) return;
    lua_getglobal(state, "string");
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        return;
    }
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {{"find", Find}, {"match", MatchFirst}, {"gmatch", GMatch}, {"gfind", GMatch}, {"gsub", GSub}};
    for (const auto& f : functions) {
        // The old name only where this build of the library still has it.
        lua_getfield(state, -1, f.name);
        const bool present = !lua_isnil(state, -1);
        lua_pop(state, 1);
        if (!present && std::strcmp(f.name, "gfind") == 0) continue;
        lua_pushlightuserdata(state, vm);
        lua_pushcclosure(state, f.function, 1);
        lua_setfield(state, -2, f.name);
    }
    lua_pop(state, 1);
}

}  // namespace gravik
