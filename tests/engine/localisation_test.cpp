#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/localisation.h"
#include "gui/gui_text.h"
#include "tests/engine/xml_vfs.h"
#include "tests/support/stderr_capture.h"

using namespace gravik;

namespace {

// UTF-16 little-endian bytes, with a byte-order mark when asked.
std::string Utf16(const std::u16string& text, bool bom = true) {
    std::string bytes;
    auto put = [&](char16_t c) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    };
    if (bom) put(0xFEFF);
    for (char16_t c : text) put(c);
    return bytes;
}

class LocalisationTest : public qmtest::VfsTest {
protected:
    void TearDown() override {
        ClearLanguageList();
        SetLanguage("");
        ClearLanguageList();
        GUI_TEXT::SetTextLookup(nullptr);
        VfsTest::TearDown();
    }
    STRING_TABLE LoadTable(const std::u16string& text, bool bom, bool prefix = true) {
        WriteScrambled("strings/en/ui.txt", Utf16(text, bom));
        STRING_TABLE table;
        EXPECT_TRUE(LoadStringsFile("strings/en/ui.txt", table, prefix));
        return table;
    }
    void WriteLanguages() {
        WriteScrambled("strings/languages.txt",
                       Utf16(u"/en English\r\n/de Deutsch\r\n/fr English\r\n/xx Nowhere\r\n"));
        WriteScrambled("strings/en/ui.txt", Utf16(u"/title Hello\r\n/ready Ready\r\n"));
        WriteScrambled("strings/en/menu.txt", Utf16(u"/quit Quit", false));
        WriteScrambled("strings/en/notes/readme.txt", Utf16(u"/x inside a subfolder"));
        WriteScrambled("strings/de/ui.txt", Utf16(u"/title Hallo\r\n/ready Fertig\r\n"));
        WriteScrambled("strings/fr/ui.txt", Utf16(u"/title Bonjour"));
    }
};

}  // namespace

TEST_F(LocalisationTest, EntriesBecomePrefixedTrimmedKeys) {
    for (bool bom : {true, false}) {
        STRING_TABLE table = LoadTable(u"/title Hello\r\n/sub   World  ", bom);
        EXPECT_EQ(table, (STRING_TABLE{{"ui_title", L"Hello"}, {"ui_sub", L"World"}})) << bom;
    }
}

TEST_F(LocalisationTest, EntryRules) {
    struct Case {
        std::u16string text;
        bool bom;
        bool prefix;
        STRING_TABLE expected;
    } cases[] = {
        // A line not starting with "/" continues the previous entry, line breaks included.
        {u"/a first\r\nsecond / line\r\n/b x", true, true, {{"ui_a", L"first\r\nsecond / line"}, {"ui_b", L"x"}}},
        // Keys end at a tab, a line break or a space; carriage returns alone separate entries.
        {u"/a\tone\r/b\ntwo\n/c  three", true, true, {{"ui_a", L"one"}, {"ui_b", L"two"}, {"ui_c", L"three"}}},
        // Text before the first entry goes under the bare title, or the empty key.
        {u"  intro  \n/a x", true, true, {{"ui", L"intro"}, {"ui_a", L"x"}}},
        {u"intro\n/a x", true, false, {{"", L"intro"}, {"a", L"x"}}},
        // Empty texts are not stored; a key running into the end of the file has none.
        {u"/empty \t\r\n/b x\n/lonely", true, true, {{"ui_b", L"x"}}},
        // Without a byte-order mark the second character may still start an entry.
        {u"x/a y", false, true, {{"ui", L"x"}, {"ui_a", L"y"}}},
        {u"xx/a y", false, true, {{"ui", L"xx/a y"}}},
        // Surrogate pairs become one character; key characters are stored as UTF-8.
        {u"/truck \xD83D\xDE9A \x00E9\n/k\x00E9y v", true, true, {{"ui_truck", L"\U0001F69A \x00E9"}, {"ui_k\xC3\xA9y", L"v"}}},
        // Texts are never formats.
        {u"/fmt %s%n%d", true, true, {{"ui_fmt", L"%s%n%d"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadTable(c.text, c.bom, c.prefix), c.expected);
}

TEST_F(LocalisationTest, FirstEntryOfAKeyWins) {
    qmtest::LogCapture log;
    STRING_TABLE table = LoadTable(u"/a one\n/a two\n/a\n", true);
    EXPECT_EQ(log.Text(), "System| Duplicated string 'ui_a'\n");
    EXPECT_EQ(table, (STRING_TABLE{{"ui_a", L"one"}}));
}

TEST_F(LocalisationTest, FileFailures) {
    std::string odd = Utf16(u"/a xy", true) + "Z";
    WriteScrambled("strings/en/odd.txt", odd);
    WriteScrambled("strings/en/empty.txt", "");
    WriteScrambled("strings/en/UI.TXT", Utf16(u"/upper yes"));
    STRING_TABLE table;
    qmtest::LogCapture log;
    EXPECT_TRUE(LoadStringsFile("strings/en/odd.txt", table, true));
    EXPECT_FALSE(LoadStringsFile("strings/en/empty.txt", table, true));
    EXPECT_FALSE(LoadStringsFile("strings/en/none.txt", table, true));
    EXPECT_FALSE(LoadStringsFile("strings/en/ui.dat", table, true));
    EXPECT_FALSE(LoadStringsFile("strings/en/ui", table, true));
    EXPECT_TRUE(LoadStringsFile("strings/en/UI.TXT", table, true));
    EXPECT_EQ(log.Text(),
              "System| Incorrect file length 13, must be divisible by 2\n"
              "String| Cant get file size of 'strings/en/empty.txt'\n"
              "String| Cant open file 'strings/en/none.txt'\n"
              "System| Unrecognized strings file extension '.dat'\n"
              "System| Unrecognized strings file extension ''\n");
    EXPECT_EQ(table, (STRING_TABLE{{"odd_a", L"xy"}, {"UI_upper", L"yes"}}));
}

TEST_F(LocalisationTest, LanguagesLoadFromFoldersInNameOrder) {
    WriteLanguages();
    EXPECT_EQ(GetString("ui_title"), std::wstring());  // nothing loaded: no log line either
    SetLanguage("en");
    EXPECT_EQ(GetCurrentLanguage(), nullptr);
    EXPECT_EQ(GetRequestedLanguage(), "en");

    qmtest::LogCapture loading;
    LoadLanguages();
    EXPECT_EQ(loading.Text(),
              "System| Cant load language 'English' : duplicated title\n"
              "System| Cant load language 'Nowhere' : no folder 'strings/xx'\n");
    std::vector<LANGUAGE_TITLE> list;
    GetLanguageList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_Folder, "de");
    EXPECT_EQ(list[0].m_Title, L"Deutsch");
    EXPECT_EQ(list[1].m_Folder, "en");
    ASSERT_NE(GetCurrentLanguage(), nullptr);
    EXPECT_EQ(GetCurrentLanguage()->m_Folder, "en");
    EXPECT_EQ(GetCurrentLanguage()->m_Strings,
              (STRING_TABLE{{"ui_title", L"Hello"}, {"ui_ready", L"Ready"}, {"menu_quit", L"Quit"}}));
    EXPECT_EQ(std::wstring(GetString("menu_quit")), L"Quit");


    ClearCurrentLanguage();
    EXPECT_EQ(std::wstring(GetString("menu_quit")), L"");
    ClearLanguageList();
    EXPECT_EQ(GetCurrentLanguage(), nullptr);
    EXPECT_EQ(GetRequestedLanguage(), "en");
    {
        qmtest::LogCapture quiet;
        LoadLanguages();  // a new device: the requested language comes back
    }
    EXPECT_EQ(std::wstring(GetString("ui_title")), L"Hello");
}

TEST_F(LocalisationTest, MissingLanguageListLeavesNoLanguages) {
    qmtest::LogCapture log;
    LoadLanguages();
    EXPECT_EQ(log.Text(), "String| Cant open file 'strings/languages.txt'\n");
    std::vector<LANGUAGE_TITLE> list;
    GetLanguageList(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(LocalisationTest, SwitchingResolvesGuiTextsAndCallsListeners) {
    WriteLanguages();
    SetLanguage("en");
    {
        qmtest::LogCapture quiet;
        LoadLanguages();
    }

    int calls = 0;
    auto listener = [](void* context) { ++*static_cast<int*>(context); };
    AddLanguageListener(listener, &calls);
    GUI_TEXT title("ui_title");
    GUI_TEXT literal(L"Fixed");
    EXPECT_EQ(std::wstring(title.GetText()), L"Hello");

    SetLanguage("de");
    EXPECT_EQ(std::wstring(title.GetText()), L"Hallo");
    EXPECT_EQ(std::wstring(literal.GetText()), L"Fixed");
    EXPECT_EQ(calls, 1);

    SetLanguage("de");  // no change: nothing is resolved again
    EXPECT_EQ(calls, 1);

    // An unknown name keeps the language but counts as a change.
    SetLanguage("zz");
    EXPECT_EQ(GetCurrentLanguage()->m_Folder, "de");
    EXPECT_EQ(std::wstring(title.GetText()), L"Hallo");
    EXPECT_EQ(calls, 2);

    SetLanguage("en");
    EXPECT_EQ(std::wstring(title.GetText()), L"Hello");
    EXPECT_EQ(calls, 3);
    RemoveLanguageListener(listener, &calls);
}

// A panel asks for its texts every frame: a key the language lacks shows as itself
// and is logged once for that language, not once a frame.
TEST_F(LocalisationTest, AMissingKeyShowsItselfAndIsLoggedOncePerLanguage) {
    WriteLanguages();
    SetLanguage("en");
    {
        qmtest::LogCapture quiet;
        LoadLanguages();
    }
    qmtest::LogCapture log;
    const char* keys[3] = {"ui_%s%n", "ui_status_gear", "ui_title"};
    std::wstring shown[3];
    for (int frame = 0; frame < 100; ++frame)
        for (int i = 0; i < 3; ++i) shown[i] = GetString(keys[i]);
    EXPECT_EQ(shown[0], L"ui_%s%n");
    EXPECT_EQ(shown[1], L"ui_status_gear");
    EXPECT_EQ(shown[2], L"Hello");
    const wchar_t* held = GetString("ui_status_gear");
    SetLanguage("de");
    EXPECT_EQ(std::wstring(GetString("ui_status_gear")), L"ui_status_gear");
    SetLanguage("en");
    EXPECT_EQ(GetString("ui_status_gear"), held);  // the text a dialog holds stays valid
    EXPECT_EQ(log.Text(),
              "System| String 'ui_%s%n' not found\n"
              "System| String 'ui_status_gear' not found\n"
              "System| String 'ui_status_gear' not found\n");

    // A new device loads the languages again: a key still missing is reported again, once.
    {
        qmtest::LogCapture quiet;
        LoadLanguages();
    }
    qmtest::LogCapture reloaded;
    GetString("ui_status_gear");
    GetString("ui_status_gear");
    EXPECT_EQ(reloaded.Text(), "System| String 'ui_status_gear' not found\n");
}
