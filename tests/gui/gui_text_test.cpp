/*
 * Checks that keyed texts follow the installed lookup when resolved again, that literals keep
 * their wording, and how the language listener list reorders on removal. The lookup is shared by
 * the texts, so the fixture resets it around each test, along with the recorded keys and the
 * prefix. RecordingLookup notes each key asked for, which lets a test see which texts ResolveAll
 * visited and in what order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/gui_text.h"

using namespace gravik;

namespace {

std::vector<std::string> g_Asked;
std::wstring g_Answer;

// Answers with g_Answer followed by the key, so changing the prefix acts as a language switch:
// "de:" and "ui_ok" give "de:ui_ok". The buffer is static, so the returned pointer holds only
// until the next call.
const wchar_t* RecordingLookup(const char* key) {
    g_Asked.push_back(key);
    static std::wstring text;
    text = g_Answer + std::wstring(key, key + std::char_traits<char>::length(key));
    return text.c_str();
}

const wchar_t* NullLookup(const char*) { return nullptr; }

class GuiTextTest : public testing::Test {
protected:
    void SetUp() override {
        g_Asked.clear();
        g_Answer = L"";
        GUI_TEXT::SetTextLookup(nullptr);
    }
    void TearDown() override { GUI_TEXT::SetTextLookup(nullptr); }
};

// Maps a null text to a visible marker, since a wstring cannot be built from a null pointer.
std::wstring Text(const GUI_TEXT& t) { return t.GetText() ? t.GetText() : L"<null>"; }

}  // namespace

TEST_F(GuiTextTest, LiteralAndKeyedTexts) {
    const int before = GUI_TEXT::GetRegisteredCount();
    {
        GUI_TEXT literal(L"Quit");
        GUI_TEXT empty(L"");
        GUI_TEXT keyed("ui_menu");  // no lookup installed yet: no text
        EXPECT_EQ(GUI_TEXT::GetRegisteredCount(), before + 3);
        EXPECT_EQ(Text(literal), L"Quit");
        EXPECT_EQ(Text(empty), L"<null>");
        EXPECT_EQ(Text(keyed), L"<null>");

        GUI_TEXT::SetTextLookup(&RecordingLookup);
        GUI_TEXT::ResolveAll();
        EXPECT_EQ(Text(keyed), L"ui_menu");
        EXPECT_EQ(Text(literal), L"Quit");
        GUI_TEXT::SetTextLookup(&NullLookup);
        keyed.Resolve();
        EXPECT_EQ(Text(keyed), L"<null>");
    }
    EXPECT_EQ(GUI_TEXT::GetRegisteredCount(), before);
}

TEST_F(GuiTextTest, RemovalKeepsRegistrationOrder) {
    GUI_TEXT::SetTextLookup(&RecordingLookup);
    std::vector<std::unique_ptr<GUI_TEXT>> texts;
    static const char* const kKeys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9",
                                        "k10", "k11", "k12", "k13", "k14", "k15", "k16", "k17", "k18", "k19"};
    for (const char* key : kKeys) texts.push_back(std::make_unique<GUI_TEXT>(key));  // past the first 16 slots
    texts.erase(texts.begin() + 1);
    // The first erase has shifted the vector, so index 16 now holds k17, not k16.
    texts.erase(texts.begin() + 16);
    // Drops keys recorded while the texts were made, so only ResolveAll's order is compared.
    g_Asked.clear();
    g_Answer = L"new ";
    GUI_TEXT::ResolveAll();
    std::vector<std::string> expected = {"k0", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9",
                                         "k10", "k11", "k12", "k13", "k14", "k15", "k16", "k18", "k19"};
    EXPECT_EQ(g_Asked, expected);
    EXPECT_EQ(Text(*texts[0]), L"new k0");
}

TEST_F(GuiTextTest, AssignmentAndCopiesFollowSwitches) {
    GUI_TEXT::SetTextLookup(&RecordingLookup);
    GUI_TEXT keyed("ui_ok");
    GUI_TEXT target(L"literal");
    target = keyed;
    EXPECT_EQ(Text(target), L"ui_ok");
    GUI_TEXT copy(keyed);
    g_Answer = L"de:";
    GUI_TEXT::ResolveAll();
    EXPECT_EQ(Text(target), L"de:ui_ok");
    EXPECT_EQ(Text(copy), L"de:ui_ok");

    // The old key must go with the old text, or the next ResolveAll would turn this into
    // "fr:ui_ok".
    target = GUI_TEXT(L"plain");
    EXPECT_EQ(target.GetKey(), nullptr);
    g_Answer = L"fr:";
    GUI_TEXT::ResolveAll();
    EXPECT_EQ(Text(target), L"plain");
}

TEST_F(GuiTextTest, SelfAssignmentKeepsTheTextAndCopiesOwnTheirs) {
    GUI_TEXT literal(L"Winch");
    GUI_TEXT& same = literal;
    literal = same;
    EXPECT_EQ(Text(literal), L"Winch");
    const int before = GUI_TEXT::GetRegisteredCount();
    {
        GUI_TEXT copy(literal);
        EXPECT_EQ(GUI_TEXT::GetRegisteredCount(), before + 1);
        EXPECT_NE(copy.GetText(), literal.GetText());  // its own buffer
    }
    EXPECT_EQ(GUI_TEXT::GetRegisteredCount(), before);
    EXPECT_EQ(Text(literal), L"Winch");  // untouched by the copy going away
}

TEST(LanguageListeners, RemovalMovesTheLastIntoPlace) {
    std::vector<int> calls;
    auto a = [](void* c) { static_cast<std::vector<int>*>(c)->push_back(1); };
    auto b = [](void* c) { static_cast<std::vector<int>*>(c)->push_back(2); };
    auto c = [](void* c) { static_cast<std::vector<int>*>(c)->push_back(3); };
    AddLanguageListener(a, &calls);
    AddLanguageListener(b, &calls);
    AddLanguageListener(c, &calls);
    EXPECT_EQ(LastLanguageListener().callback, static_cast<LANGUAGE_LISTENER_CALLBACK>(c));
    RemoveLanguageListener(a, &calls);
    RemoveLanguageListener(b, nullptr);  // not a registered pair: nothing changes
    NotifyLanguageListeners();
    // Removing a from a, b, c put c in the first slot, so the calls run c, b.
    EXPECT_EQ(calls, (std::vector<int>{3, 2}));
    EXPECT_EQ(LastLanguageListener().callback, static_cast<LANGUAGE_LISTENER_CALLBACK>(b));
    // The list outlives this test, so both pairs must go before calls does; a later notification
    // would otherwise write through a dangling pointer.
    RemoveLanguageListener(b, &calls);
    RemoveLanguageListener(c, &calls);
    EXPECT_EQ(LastLanguageListener().callback, nullptr);
}
