// The scripts' string patterns on the real script machine, called from a
// loaded script inside a budgeted call as the game calls its scripts: what
// find, match, gmatch and gsub give for each kind of pattern item, the
// errors a malformed pattern raises, and their steps counted as instructions.
#include <gtest/gtest.h>
#include <lua5.1/lua.h>

#include <initializer_list>
#include <string>

#include "scripting/lua_vm.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using gravik::LUA_VM;
using qmtest::LogCapture;

// Check (code) keeps in "shown" the values the expression code gives,
// joined with '|' (tostring of each), or "error: " and the message.
constexpr const char* kChecker = R"(
function show(...)
    local t = {}
    for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end
    return table.concat(t, '|')
end
function count(s, p) return select(2, string.gsub(s, p, '')) end
function words(s, p)
    local t = {}
    for a, b in string.gmatch(s, p) do t[#t + 1] = b and (a .. ':' .. b) or a end
    return table.concat(t, ',')
end
function Check(code)
    local f, e = loadstring('return show(' .. code .. ')')
    if not f then shown = 'compile: ' .. e return end
    local ok, r = pcall(f)
    shown = ok and r or ('error: ' .. tostring(r))
end
)";

// Runs each expression inside Lua and brings the outcome back as text. Expect hands a case to
// Shown, which splits it and gives the pieces to ShownOne. That calls the script function Check,
// and Check leaves its answer in the global "shown". The detour through a global is needed because
// CallFunction takes a script's return values off the stack.
class ScriptPatterns : public qmtest::TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(MountFolder(""));
        ASSERT_TRUE(vm.OpenState());
        WriteScrambled("scripts/checker.lua", kChecker);
        // Holds back the line that a successful load writes to the log.
        LogCapture quiet;
        ASSERT_TRUE(vm.LoadScript("checker.lua"));
    }
    // Expressions apart by " ;; " each show all their values.
    std::string Shown(const std::string& code) {
        // Expressions are evaluated one by one because Lua cuts a call to its first value unless
        // it is last in an argument list: show(f(), g()) would lose the end position that f's find
        // returns. The 4 added to "to" is the length of " ;; ". After the last piece "to" is
        // code.size(), so "from" passes the end and the loop stops.
        std::string shown;
        for (size_t from = 0; from <= code.size();) {
            size_t to = code.find(" ;; ", from);
            if (to == std::string::npos) to = code.size();
            shown += (from ? "|" : "") + ShownOne(code.substr(from, to - from));
            from = to + 4;
        }
        return shown;
    }
    std::string ShownOne(const std::string& code) {
        if (!vm.SelectFunction("Check")) return "(not called)";
        // The argument goes on the stack after the function and before the call, and the 1 below
        // must match it. A zero byte in a subject travels as the escape \0 and becomes a byte when
        // Lua compiles the expression, so c_str() does not cut the code short.
        vm.PushString(code.c_str());
        if (!vm.CallFunction(1)) return "(failed)";
        lua_getglobal(vm.GetState(), "shown");
        size_t length = 0;
        // The length is asked for because a result may contain zero bytes. The text is copied
        // before the pop, since Lua may free the string once nothing refers to it.
        const char* text = lua_tolstring(vm.GetState(), -1, &length);
        std::string shown = text ? std::string(text, length) : "(none)";
        lua_pop(vm.GetState(), 1);
        return shown;
    }
    struct Case {
        const char* code;
        const char* expected;  // an "error: " case passes when the message holds the rest
    };
    // A mismatch does not end the loop, so one run reports all the failing cases. Error texts are
    // looked up inside the result, after the 7 characters of "error: ", because Lua puts the chunk
    // name and line number before the message.
    void Expect(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            const std::string got = Shown(c.code);
            const std::string expected = c.expected;
            if (expected.starts_with("error: "))
                EXPECT_NE(got.find(expected.substr(7)), std::string::npos) << c.code << " gave " << got;
            else
                EXPECT_EQ(got, expected) << c.code;
        }
    }

    LUA_VM vm;
};

// Every class and its complement over one subject of ten characters:
// a Z 9 space _ . tab zero f G.
TEST_F(ScriptPatterns, ClassesAndTheirComplementsPartitionTheCharacters) {
    // Each of these patterns matches a single character, so the number of gsub replacements is a
    // count of characters. For a class and its complement the two counts must add up to 10: "%a"
    // finds a, Z, f and G, "%A" the other 6. The "." row and the last row are no such pairs:
    // "[^A-Z%z]" leaves out Z, G and the zero, which gives 7.
    Expect({
        {R"~(count("aZ9 _.\t\0fG", "%a"), count("aZ9 _.\t\0fG", "%A"))~", "4|6"},
        {R"~(count("aZ9 _.\t\0fG", "%d"), count("aZ9 _.\t\0fG", "%D"))~", "1|9"},
        {R"~(count("aZ9 _.\t\0fG", "%l"), count("aZ9 _.\t\0fG", "%L"))~", "2|8"},
        {R"~(count("aZ9 _.\t\0fG", "%u"), count("aZ9 _.\t\0fG", "%U"))~", "2|8"},
        {R"~(count("aZ9 _.\t\0fG", "%s"), count("aZ9 _.\t\0fG", "%S"))~", "2|8"},
        {R"~(count("aZ9 _.\t\0fG", "%w"), count("aZ9 _.\t\0fG", "%W"))~", "5|5"},
        {R"~(count("aZ9 _.\t\0fG", "%x"), count("aZ9 _.\t\0fG", "%X"))~", "3|7"},
        {R"~(count("aZ9 _.\t\0fG", "%p"), count("aZ9 _.\t\0fG", "%P"))~", "2|8"},
        {R"~(count("aZ9 _.\t\0fG", "%c"), count("aZ9 _.\t\0fG", "%C"))~", "2|8"},
        {R"~(count("aZ9 _.\t\0fG", "%z"), count("aZ9 _.\t\0fG", "%Z"))~", "1|9"},
        {R"~(count("aZ9 _.\t\0fG", "."), count("aZ9 _.\t\0fG", "%."))~", "10|1"},
        {R"~(count("aZ9 _.\t\0fG", "[%a%d]"), count("aZ9 _.\t\0fG", "[^%a%d]"))~", "5|5"},
        {R"~(count("aZ9 _.\t\0fG", "[a-f]"), count("aZ9 _.\t\0fG", "[^A-Z%z]"))~", "2|7"},
    });
}

TEST_F(ScriptPatterns, FindMatchAndGmatchGiveWhatTheScriptsExpect) {
    // An empty match ends one before its start: a start of 10 in "abc" is clamped to 4, so find
    // gives 4 and 3. "%f[%z]" gives 3 and 2 on "ab" because the end of the subject counts as a
    // zero character. With a start argument '^' ties the match to that start, hence 2 and 2 for
    // "^a" from 2. Captures are numbered by their opening bracket, so "a(b(c))" gives bc before c.
    // "x*" matches emptily at the four places of "abc", which words joins with three commas.
    Expect({
        // Plain text, the start argument (negative from the end, clamped) and
        // plain searches.
        {R"~(string.find("hello world", "o w"))~", "5|7"},
        {R"~(string.find("hello", "xyz"))~", "nil"},
        {R"~(string.find("a.b+c", ".", 1, true) ;; string.find("a.b+c", "+", 1, true))~", "2|2|4|4"},
        {R"~(string.find("abc", "c", -1) ;; string.find("abc", "b", -1))~", "3|3|nil"},
        {R"~(string.find("abc", "a", -10) ;; string.find("abc", "", 10) ;; string.find("abc", "", 10, true))~",
         "1|1|4|3|4|3"},
        {R"~(string.find("k1=v1;k2=v2", "(%w+)=(%w+)", 6))~", "7|11|k2|v2"},
        {R"~(string.match("abc", ".", -1) ;; string.match("Hello World", "%u%l+", 2))~", "c|World"},
        // Items and quantifiers.
        {R"~(string.match("key = value", "(%w+)%s*=%s*(%w+)"))~", "key|value"},
        {R"~(string.match("  trim me  ", "^%s*(.-)%s*$"))~", "trim me"},
        {R"~(string.match("2024-05-17", "(%d+)-(%d+)-(%d+)"))~", "2024|05|17"},
        {R"~(string.match("aaab", "a*") ;; string.match("baaa", "a*") ;; string.match("aaab", "a-b"))~", "aaa||aaab"},
        {R"~(string.match("<a><b>", "<.->") ;; string.match("<a><b>", "<.*>"))~", "<a>|<a><b>"},
        {R"~(string.match("aab", "a+b") ;; string.find("b", "a+b") ;; string.match("x", "a-"))~", "aab|nil|"},
        {R"~(string.match("color colour", "colou?r", 2) ;; string.match("-12", "^[+-]?%d+$"))~", "colour|-12"},
        {R"~(string.match("0x1F", "%x+", 3) ;; string.match("zz1F", "%X+") ;; string.match("f(a)", "%p"))~", "1F|zz|("},
        // Sets: a leading ']', a trailing '-', classes and ranges inside.
        {R"~(string.match("]]x", "[]]+") ;; string.match("abc]", "[^]]+") ;; string.match("a-b", "[a-]+"))~",
         "]]|abc|a-"},
        {R"~(string.match("a_b c", "[%w_]+") ;; string.match("b-9", "[%d-]+") ;; string.match("hi7", "[^%d]+"))~",
         "a_b|-9|hi"},
        // Anchors, and '^' and '$' where they are themselves.
        {R"~(string.find("abc", "^b") ;; string.find("abc", "^a"))~", "nil|1|1"},
        {R"~(string.find("abc", "c$") ;; string.find("abc", "b$"))~", "3|3|nil"},
        {R"~(string.find("a$b", "$b") ;; string.find("a^b", "a^"))~", "2|3|1|2"},
        {R"~(string.find("aaa", "^a", 2) ;; string.find("", "^$") ;; string.find("x", "^$"))~", "2|2|1|0|nil"},
        // Captures, positions, back references, balances and frontiers.
        {R"~(string.find("hello", "(l)(l)") ;; string.match("hello", "()ll()"))~", "3|4|l|l|3|5"},
        {R"~(string.match("abc", "a(b(c))") ;; string.match("abc", "(a)()(c)"))~", "bc|c|nil"},
        {R"~(string.match("abc", "(a)()(b)"))~", "a|2|b"},
        {R"~(string.match("say 'hi' now", "(['\"])(.-)%1") ;; string.match("abcabc", "(abc)%1"))~", "'|hi|abc"},
        {R"~(string.match("x(a(b)c)y", "%b()") ;; string.match("[[x]]", "%b[]") ;; string.match("(a", "%b()"))~",
         "(a(b)c)|[[x]]|nil"},
        {R"~(string.find("THE (quick) fox", "%f[%a]%a+", 5) ;; string.find("hello", "%f[%l]"))~", "6|10|1|0"},
        {R"~(string.find("ab", "%f[%z]"))~", "3|2"},
        // gmatch: every match, captures in order, empty matches once per place,
        // '^' as itself.
        {R"~(words("one two  three", "%a+"), words("a=1, b=2", "(%w+)=(%w+)"))~", "one,two,three|a:1,b:2"},
        {R"~(words("abc", "x*"), words("^a^a", "^a"), words("aaa", "^a"), words("aXbX", "()X"))~", ",,,|^a,^a||2,4"},
        // The string's own methods, and numbers as subjects.
        {R"~(("Truck_07"):match("^(%a+)_(%d+)$"))~", "Truck|07"},
        {R"~(string.find(12345, "3") ;; (" x "):find("%S"))~", "3|3|2|2"},
    });
}

TEST_F(ScriptPatterns, GsubReplacesByTextCaptureTableAndFunction) {
    // The number after the text counts matches, even where the text stays: a function returning
    // false, or a table without the key, keeps the match and still adds one. An empty pattern
    // matches before each of the five letters of "hello" and at its end, so 6. "%w*" takes all of
    // "abc" and then the empty end, so 2. "%1" without captures means the whole match.
    Expect({
        {R"~(string.gsub("hello world", "o", "0"))~", "hell0 w0rld|2"},
        {R"~(string.gsub("hello world", "(%w+)", "<%1>"))~", "<hello> <world>|2"},
        {R"~(string.gsub("hello world", "%w+", "%0 %0", 1))~", "hello hello world|1"},
        {R"~(string.gsub("hello", "l+", "%1") ;; string.gsub("abc", "b", "%%") ;; string.gsub("abc", "b", "%x"))~",
         "hello|1|a%c|1|axc|1"},
        {R"~(string.gsub("hello", "", "-"))~", "-h-e-l-l-o-|6"},
        {R"~(string.gsub("abc", "%w*", "-"))~", "--|2"},
        {R"~(string.gsub("abc", "()", "%1"))~", "1a2b3c4|4"},
        {R"~(string.gsub("aaa", "^a", "x") ;; string.gsub("abc", "^b", "x"))~", "xaa|1|abc|0"},
        {R"~(string.gsub("a.b.c", "%.", "/", 0) ;; string.gsub("a.b.c", "%.", "/", 1))~", "a.b.c|0|a/b.c|1"},
        {R"~(string.gsub("$name is $age", "%$(%w+)", {name = "Ivo", age = 40}))~", "Ivo is 40|2"},
        {R"~(string.gsub("$name $x", "%$(%w+)", {name = "Ivo"}))~", "Ivo $x|2"},
        {R"~(string.gsub("1 2 3", "%d", function(d) return d * 2 end))~", "2 4 6|3"},
        {R"~(string.gsub("a b", "%w", function() return false end))~", "a b|2"},
        {R"~(string.gsub("k=v", "(%w)=(%w)", function(k, v) return v .. "=" .. k end))~", "v=k|1"},
        {R"~(string.gsub(12345, "3", 9))~", "12945|1"},
        // A replacement function's errors and its own patterns work as anywhere
        // else.
        {R"~(select(2, pcall(string.gsub, "abc", "%w", function() error("no fuel") end)):match("no fuel$"))~",
         "no fuel"},
        {R"~(string.gsub("ab cd", "%w+", function(w) return (w:gsub(".", "%0%0")) end))~", "aabb ccdd|2"},
    });
}

TEST_F(ScriptPatterns, AMalformedPatternIsAnErrorTheScriptCanCatch) {
    // Lua checks a pattern while matching it, so the subjects let the match get as far as the
    // faulty item: "(a)%2" must first match an "a". In "[a%]" the bracket is escaped and does not
    // close the set. Thirty-three captures are one more than Lua's limit of 32.
    Expect({
        {R"~(string.find("a", "%"))~", "error: malformed pattern (ends with '%')"},
        {R"~(string.find("a", "[a") ;; string.find("a", "[a%]"))~", "error: malformed pattern (missing ']')"},
        {R"~(string.find("a", "(a"))~", "error: unfinished capture"},
        {R"~(string.match("a", "a)"))~", "error: invalid pattern capture"},
        {R"~(string.find("a", "%1"))~", "error: invalid capture index"},
        {R"~(string.find("aa", "(a)%2"))~", "error: invalid capture index"},
        {R"~(string.find("a", "%fa"))~", "error: missing '[' after '%f' in pattern"},
        {R"~(string.find("a", "%b("))~", "error: missing arguments to '%b'"},
        {R"~(string.find("a", ("()"):rep(33)))~", "error: too many captures"},
        {R"~(string.gsub("x", "x", "%2"))~", "error: invalid capture index"},
        {R"~(string.gsub("x", "x", true))~", "error: string/function/table expected"},
        {R"~(string.gsub("x", "x", function() return {} end))~", "error: invalid replacement value (a table)"},
        {R"~(string.gmatch("x"))~", "error: bad argument #2 to 'gmatch'"},
    });
    // None of them stopped the checker.
    EXPECT_EQ(Shown(R"(string.find("ok", "k"))"), "2|2");
}

// One step per place a search starts from: a search for a digit through
// 100,000 letters takes 100,001, and the call's loop shares the budget.
TEST_F(ScriptPatterns, PatternStepsCountAgainstTheCallsInstructions) {
    // "searched" is written after a search returns, so it holds the number of finished searches
    // when the call is stopped in the middle of one.
    WriteScrambled("scripts/search.lua",
                   "letters = ('a'):rep(100000) "
                   "function Search() for i = 1, 20 do string.find(letters, "
                   "'%d') searched = i end end");
    {
        LogCapture quiet;
        ASSERT_TRUE(vm.LoadScript("search.lua"));
    }
    // Nine searches take 9 x 100,001 = 900,009 steps. The 99,991 left are fewer than the tenth
    // needs, so the call must stop inside that search.
    vm.SetCallBudget(1'000'000, LUA_VM::kCallMemory);
    vm.SetCallTime(1'000'000'000, 1'000'000'000);  // the count decides, however fast the machine is
    LogCapture log;
    ASSERT_TRUE(vm.SelectFunction("Search"));
    EXPECT_FALSE(vm.CallFunction(0));
    // This goes through Check, so it also shows that the stop holds for Search alone and other
    // script functions still run.
    EXPECT_EQ(Shown("searched"), "9") << "nine searches of 100,001 steps fit in a budget of 1,000,000";
    // The short call of Check just before must not lower the peak. The bound is not an exact value
    // because the loop's own instructions come on top of the searches.
    EXPECT_GE(vm.GetPeakCallInstructions(), 900'009);
    EXPECT_TRUE(qmtest::HasLine(log.Lines(),
                                "Lua| Script search.lua: Search stopped, it ran past its budget of "
                                "instructions; it is not called again for this game"))
        << log.Text();
}

}  // namespace
