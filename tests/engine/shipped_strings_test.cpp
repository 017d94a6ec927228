// The string tables the game ships, read from the run folder by the game's own
// loader: every language holds every key the game asks for (literal keys in the
// code, the scripts and the data, and the name of every drivable truck class) and
// every key any other language has, with the same format fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/localisation.h"
#include "engine/utils.h"
#include "gui/gui_text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace {

namespace fs = std::filesystem;
using namespace gravik;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Quoted literals "<table>_<name>" in the game's code, scripts and data files.
std::set<std::string> KeysTheGameAsksFor(const std::set<std::string>& tables) {
    static const std::set<std::string> kSkipped = {"tests", "bench", "tools"};
    static const std::set<std::string> kTexts = {".cpp", ".h", ".lua", ".xml"};
    static const std::regex kLiteral(R"re(["']([A-Za-z0-9]+)_([A-Za-z0-9_]+)["'])re");
    const fs::path root = QM_SOURCE_DIR, build = fs::weakly_canonical(QM_BINARY_DIR);
    std::set<std::string> keys;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (name.front() == '.' || (it.depth() == 0 && kSkipped.count(name)) ||
                fs::weakly_canonical(it->path()) == build)
                it.disable_recursion_pending();
            continue;
        }
        if (!kTexts.count(it->path().extension().string())) continue;
        const std::string text = ReadText(it->path());
        for (std::sregex_iterator m(text.begin(), text.end(), kLiteral), end; m != end; ++m)
            if (tables.count((*m)[1].str())) keys.insert((*m)[1].str() + "_" + (*m)[2].str());
    }
    return keys;
}

// The truck status display names the trucks one can drive: every class with a gearbox.
std::set<std::string> DrivableTruckNames() {
    std::set<std::string> keys;
    for (const auto& entry : fs::directory_iterator(fs::path(QM_SOURCE_DIR) / "media/classes/trucks")) {
        pugi::xml_document doc;
        if (entry.path().extension() != ".xml" || !doc.load_file(entry.path().c_str())) continue;
        if (doc.document_element().child("VehicleConstraint")) keys.insert("trucks_" + entry.path().stem().string());
    }
    return keys;
}

// The garage titles and describes each addon by its class's name.
std::set<std::string> AddonKeys() {
    std::set<std::string> keys;
    for (const auto& entry : fs::directory_iterator(fs::path(QM_SOURCE_DIR) / "media/classes/addons")) {
        if (entry.path().extension() != ".xml") continue;
        keys.insert("addons_" + entry.path().stem().string());
        keys.insert("addons_" + entry.path().stem().string() + "_description");
    }
    return keys;
}

// The printf fields of a text in order ("%d:%02d" gives "d", "02d").
std::vector<std::wstring> FormatFields(const std::wstring& text) {
    static const std::wregex kField(LR"(%([-+ #0-9.]*[a-zA-Z%]))");
    std::vector<std::wstring> fields;
    for (std::wsregex_iterator m(text.begin(), text.end(), kField), end; m != end; ++m) fields.push_back((*m)[1].str());
    return fields;
}

std::string Join(const std::set<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) text += (text.empty() ? "" : ", ") + key;
    return text;
}

class ShippedStrings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.MountRunFolder(dir.Path() / "write"));
        qmtest::LogCapture log;
        SetLanguage("en");
        LoadLanguages();
        EXPECT_EQ(log.Text(), "");  // no bad file, duplicated key or missing folder
        std::vector<LANGUAGE_TITLE> titles;
        GetLanguageList(titles);
        for (const LANGUAGE_TITLE& title : titles) {
            SetLanguage(title.m_Folder.c_str());
            ASSERT_EQ(GetCurrentLanguage()->m_Folder, title.m_Folder);
            languages[title.m_Folder] = GetCurrentLanguage()->m_Strings;
            std::vector<std::pair<std::string, std::string>> files;
            ListFiles(files, "strings/" + title.m_Folder + "/");
            for (const auto& file : files) tables.insert(file.first);
        }
    }
    void TearDown() override {
        SetLanguage("en");
        ClearLanguageList();
        GUI_TEXT::SetTextLookup(nullptr);
    }

    qmtest::VfsSession session;
    qmtest::TempDir dir;
    std::map<std::string, STRING_TABLE> languages;
    std::set<std::string> tables;  // the file titles, which prefix the keys
};

}  // namespace

TEST_F(ShippedStrings, EveryLanguageHoldsEveryKeyTheGameUses) {
    ASSERT_TRUE(languages.count("en") && languages.count("de"));
    ASSERT_EQ(tables, (std::set<std::string>{"addons", "game", "globals", "trucks", "ui"}));
    std::set<std::string> wanted = KeysTheGameAsksFor(tables);
    // The scan finds the lookups of every kind: a dialog, the key names, the
    // panels; the trucks' names and the addons' texts are looked up by class, below.
    for (const char* key : {"ui_settings", "globals_left_shift", "ui_status_rescue_prompt"})
        EXPECT_TRUE(wanted.count(key)) << key;
    const std::set<std::string> trucks = DrivableTruckNames();
    EXPECT_EQ(trucks, (std::set<std::string>{"trucks_hauler", "trucks_scout"}));
    wanted.insert(trucks.begin(), trucks.end());
    const std::set<std::string> addons = AddonKeys();
    EXPECT_EQ(addons.size(), 14u);
    wanted.insert(addons.begin(), addons.end());
    for (const auto& [folder, strings] : languages)
        for (const auto& entry : strings) wanted.insert(entry.first);

    for (const auto& [folder, strings] : languages) {
        std::set<std::string> missing;
        for (const std::string& key : wanted)
            if (!strings.count(key)) missing.insert(key);
        EXPECT_TRUE(missing.empty()) << "'" << folder << "' lacks " << Join(missing);
    }
}

TEST_F(ShippedStrings, TranslationsKeepTheFormatFieldsOfTheEnglishText) {
    const STRING_TABLE& english = languages["en"];
    for (const auto& [folder, strings] : languages)
        for (const auto& [key, text] : strings)
            if (english.count(key)) {
                EXPECT_EQ(FormatFields(text), FormatFields(english.at(key))) << folder << " " << key;
            }
}
