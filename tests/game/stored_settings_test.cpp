// The settings and the language in the player's file, whole or set aside: the
// game runs with what it takes of them, each refused value as if missing, and
// every save writes what it runs with, never what it refused; the box about a
// set-aside file speaks the player's language.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "game/quagmor.h"
#include "game/user_progress.h"
#include "game/user_settings.h"
#include "platform/vfs/vfs.h"
#include "render/particle_class.h"
#include "render/renderer.h"
#include "tests/engine/app_env.h"
#include "tests/support/stderr_capture.h"

namespace {

using gravik::USER_SETTINGS;

// The game in a write folder of its own, with the shipped languages.
class StoredSettings : public ::testing::Test {
protected:
    // The quality levels and render flags are globals that outlive a test, so they are copied here
    // before the environment starts and the stored files change them. The order within the two
    // lists is the contract with TearDown, which puts them back by index: a value added here needs
    // its line there at the same place.
    void SetUp() override {
        m_Saved = {gravik::g_LodDistanceLevel, gravik::g_GrassDensityLevel, gravik::g_WaterQuality,
                   gravik::g_ParticlesQuality};
        m_Flags = {gravik::g_ShadowMapsEnabled, gravik::g_NoVFetch, gravik::g_VertexTextureFetch};
        m_Env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
        m_Env.Start();
        // The languages come from the shipped media, so the mount has to stand before
        // LoadLanguages. Without a current language the tests could not tell a kept "en" from none
        // at all, hence the check that closes the setup.
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true));
        gravik::SetLanguage("en");
        gravik::LoadLanguages();
        ASSERT_NE(gravik::GetCurrentLanguage(), nullptr);
    }
    // Undoes what SetUp and the games of the test left in globals. A case may end with "de" in
    // force, and the next test of this process must not inherit it or the list of languages.
    void TearDown() override {
        gravik::SetLanguage("en");
        gravik::ClearLanguageList();
        gravik::g_LodDistanceLevel = m_Saved[0];
        gravik::g_GrassDensityLevel = m_Saved[1];
        gravik::g_WaterQuality = m_Saved[2];
        gravik::g_ParticlesQuality = m_Saved[3];
        gravik::g_ShadowMapsEnabled = m_Flags[0];
        gravik::g_NoVFetch = m_Flags[1];
        gravik::g_VertexTextureFetch = m_Flags[2];
    }
    // Reads the player's file as it lies in the write folder at the moment of the call: before a
    // save that is still the text the test stored, so it is called after SaveUserConfig.
    std::string Written() { return m_Env.ReadStored("UserConfig.xml"); }

    qmtest::AppEnv m_Env;
    std::vector<int> m_Saved;
    std::vector<bool> m_Flags;
};

// The attributes of an element, in order; a long value by its start and length.
std::vector<std::pair<std::string, std::string>> Attributes(const pugi::xml_node& element) {
    // A vector of pairs, not a map, so that a comparison also catches a changed order or a doubled
    // attribute.
    std::vector<std::pair<std::string, std::string>> list;
    for (const pugi::xml_attribute& a : element.attributes()) {
        std::string value = a.value();
        // Keeps a failure readable: 5 MB of sevens becomes 32 sevens and "... (5242880 bytes)".
        // Two long values that share their start and length therefore compare equal here.
        if (value.size() > 64) value = value.substr(0, 32) + "... (" + std::to_string(value.size()) + " bytes)";
        list.emplace_back(a.name(), value);
    }
    return list;
}

// Runs each case twice, from a file of the accepted version and from one of another version that
// gets set aside; the settings and language in force must come out the same both ways. Each round
// goes through start, save and second start with one game object.
TEST_F(StoredSettings, TheGameRunsWithWhatItTakesAndEverySaveWritesThatAlone) {
    // 5 << 20 is 5242880 characters. They are all digits, so the value looks like a number and is
    // merely far too long.
    const std::string huge(size_t(5) << 20, '7');
    struct Case {
        const char* name;
        std::string settings;  // the stored element's attributes
        std::string language;  // the stored CurrentLanguage, none when empty
        // A plain function pointer, so the lambdas in the table can't capture anything. One that
        // changes nothing says that every value of the case is refused.
        void (*taken)(USER_SETTINGS&);  // the values in force, over those of a start without the element
        const char* spoken;             // the language in force
        // A printf pattern with exactly one %s, filled with the File's `said`, since the wording
        // differs between a whole file and one set aside.
        const char* line;               // said about the language; none when null
    };
    const Case cases[] = {
        {"not finite", "SoundLevel=\"nan\" Brightness=\"1e400\" LODDistance=\"-inf\" Constrast=\"inf\"", "",
         [](USER_SETTINGS&) {}, "en", nullptr},
        {"5 MB", "SoundLevel=\"" + huge + "\" GrassDensity=\"1\" Junk=\"" + huge + "\"", "",
         [](USER_SETTINGS& s) { s.m_GrassDensity = 1; }, "en", nullptr},
        {"kept", "SoundLevel=\"0.8\" LODDistance=\"0\" FXAA=\"false\" Constrast=\"1.25\"", "de",
         [](USER_SETTINGS& s) {
             s.m_SoundLevel = 0.8f;
             s.m_LodDistance = 0;
             s.m_FXAA = false;
             s.m_Contrast = 1.25f;
         },
         "de", nullptr},
        {"past the range", "LODDistance=\"9\" Brightness=\"-2\"", "",
         [](USER_SETTINGS& s) {
             // A finite number outside the range is not refused but pulled to the nearest limit: 9
             // becomes 2 and -2 becomes -0.3. Compare the first case, where values that are not
             // finite leave the setting as it was.
             s.m_LodDistance = 2;
             s.m_Brightness = -0.3f;
         },
         "en", nullptr},
        {"unknown language", "WaterQuality=\"0\"", "xx", [](USER_SETTINGS& s) { s.m_WaterQuality = 0; }, "en",
         "Unknown language 'xx' in the %s, keeping 'en'"},
        {"5 MB language", "", huge, [](USER_SETTINGS&) {}, "en",
         "Unknown language '77777777777777777777777777777777' in the %s, keeping 'en'"},
    };
    struct File {
        const char* version;
        bool whole;        // or set aside, of another version
        const char* said;  // where the line says the language was
    };
    for (const File& file : {File{"20130604", true, "user file"}, File{"20130402", false, "set-aside user file"}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (file.whole ? ", whole" : ", set aside"));
            // A kept file from the previous round would otherwise satisfy, or break, the check
            // below on whether this start set the file aside.
            std::filesystem::remove(m_Env.WriteDir() / "UserConfig.xml.bad");
            // The "kept" case leaves "de" in force. Cases with no language stored, or a refused
            // one, expect to stay with "en", so each round begins from it.
            gravik::SetLanguage("en");
            // An empty language leaves the attribute out altogether instead of storing it empty,
            // so these cases test a missing language.
            m_Env.Stored("UserConfig.xml", std::string("<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"") +
                                               file.version + "\" IsFirstLaunch=\"false\"" +
                                               (c.language.empty() ? "" : " CurrentLanguage=\"" + c.language + "\"") +
                                               "><Settings " + c.settings + "/></Default></UserConfig>\n");
            gravik::QUAGMOR game;
            // Read before Start, then changed by the case: the expectation is the values in force
            // now plus what the file may alter. Read after Start it would already hold the result
            // and the comparison would prove nothing.
            USER_SETTINGS taken = USER_SETTINGS::ReadCurrent();
            c.taken(taken);
            qmtest::LogCapture log;
            ASSERT_TRUE(game.Start());
            EXPECT_EQ(m_Env.StoredExists("UserConfig.xml.bad"), !file.whole);
            const USER_SETTINGS inForce = USER_SETTINGS::ReadCurrent();
            EXPECT_FALSE(gravik::SettingsDiffer(inForce, taken));
            EXPECT_FLOAT_EQ(inForce.m_SoundLevel, taken.m_SoundLevel);
            EXPECT_EQ(inForce.m_LodDistance, taken.m_LodDistance);
            ASSERT_NE(gravik::GetCurrentLanguage(), nullptr);
            EXPECT_EQ(gravik::GetCurrentLanguage()->m_Folder, c.spoken);
            if (c.line) {
                char line[256];
                std::snprintf(line, sizeof line, c.line, file.said);
                // For 'xx' in a whole file the line looked for is "Quagmor| Unknown language 'xx'
                // in the user file, keeping 'en'". The 5 MB name is expected cut to 32 characters,
                // which also lets the line fit the buffer.
                EXPECT_EQ(qmtest::CountLines(log.Lines(), std::string("Quagmor| ") + line), 1)
                    << log.Text().substr(0, 2000);
            }
            // Counts the complaint in any wording: a case without a line must have none, and one
            // with a line must not get a second, different one.
            EXPECT_EQ(qmtest::CountLines(log.Lines(), "Unknown language"), c.line ? 1 : 0);

            game.SaveUserConfig();
            const std::string written = Written();
            // Guards against a refused 5 MB value being carried through into the saved file.
            EXPECT_LT(written.size(), 4096u);
            pugi::xml_document saved;
            ASSERT_TRUE(saved.load_string(written.c_str()));
            const pugi::xml_node node = saved.child("UserConfig").child("Default");
            EXPECT_STREQ(node.attribute("CurrentLanguage").value(), c.spoken);
            // Exactly the values in force, and nothing else.
            pugi::xml_document wanted;
            // The reference is made by the game's own writer from the values in force, so names,
            // number format and order match without being spelled out here. An attribute carried
            // over from the stored file, such as Junk, shows up as a difference.
            USER_SETTINGS::Write(wanted.append_child("Settings"), inForce);
            EXPECT_EQ(Attributes(node.child("Settings")), Attributes(wanted.child("Settings")));
            EXPECT_FALSE(node.child("Settings").next_sibling("Settings"));

            // The next start runs with the same, and says nothing of them.
            qmtest::LogCapture next;
            // This start reads the file just saved. The separate capture holds only its lines, so
            // the complaints of the first start don't count against it.
            ASSERT_TRUE(game.Start());
            EXPECT_FALSE(gravik::SettingsDiffer(USER_SETTINGS::ReadCurrent(), taken));
            EXPECT_EQ(gravik::GetCurrentLanguage()->m_Folder, c.spoken);
            EXPECT_EQ(next.Text().find("UserConfig.xml"), std::string::npos) << next.Text().substr(0, 2000);
            EXPECT_EQ(next.Text().find("Unknown language"), std::string::npos) << next.Text().substr(0, 2000);
            game.SaveUserConfig();
        }
    }
}

// The box about a set-aside file, in the language taken over from it; with
// none taken over, in the one the game speaks.
TEST_F(StoredSettings, TheBoxAboutASetAsideFileSpeaksThePlayersLanguage) {
    // One setting and one key binding, enough for the box to name both as taken over. The case
    // with the broken-off file has its own Settings element cut inside a value, and there only the
    // language is expected to survive.
    const std::string player =
        "<Settings LODDistance=\"0\"/><Controls><Key Control=\"ui_brake\" First=\"74\"/></Controls>";
    struct Case {
        std::string stored;
        const char* said;  // after "Quagmor: ", the kept file's place for %s
    } cases[] = {
        {"<UserConfig><Default Version=\"20130402\" CurrentLanguage=\"de\">" + player + "</Default></UserConfig>",
         "Dein gespeicherter Fortschritt und deine Einstellungen ließen sich nicht lesen:\n'UserConfig.xml' hat die "
         "Version 20130402 statt 20130604.\nDie alte Datei bleibt erhalten als\n'%s'.\nDaraus übernommen: Sprache, "
         "Einstellungen und Tastenbelegung.\nDer Fortschritt beginnt von vorn.\n"},
        {"<UserConfig><Default Version=\"20130604\" CurrentLanguage=\"de\"><Settings LODDistance=\"0",
         "Dein gespeicherter Fortschritt und deine Einstellungen ließen sich nicht lesen:\n'UserConfig.xml' ist "
         "fehlerhaft aufgebaut.\nDie alte Datei bleibt erhalten als\n'%s'.\nDaraus übernommen: Sprache.\nDer "
         "Fortschritt beginnt von vorn.\n"},
        {"<UserConfig><Default Version=\"nan\" CurrentLanguage=\"de\"/></UserConfig>",
         "Dein gespeicherter Fortschritt und deine Einstellungen ließen sich nicht lesen:\n'UserConfig.xml' hat eine "
         "beschädigte Version 'nan'.\nDie alte Datei bleibt erhalten als\n'%s'.\nDaraus übernommen: Sprache.\nDer "
         "Fortschritt beginnt von vorn.\n"},
        {"<UserConfig><Default CurrentLanguage=\"de\">" + player + "</Default></UserConfig>",
         "Dein gespeicherter Fortschritt und deine Einstellungen ließen sich nicht lesen:\n'UserConfig.xml' hat keine "
         "Version.\nDie alte Datei bleibt erhalten als\n'%s'.\nDaraus übernommen: Sprache, Einstellungen und "
         "Tastenbelegung.\nDer Fortschritt beginnt von vorn.\n"},
        // An English player's, as before.
        {"<UserConfig><Default Version=\"20130402\" CurrentLanguage=\"en\">" + player + "</Default></UserConfig>",
         "Your saved progress and settings could not be read:\n'UserConfig.xml' is of version 20130402, not "
         "20130604.\nThe old file is kept as\n'%s'.\nTaken over from it: language, settings and keys.\nThe progress "
         "starts anew.\n"},
        // No player's file: nothing says whose language it is.
        {"<Config><Default Version=\"20130604\" CurrentLanguage=\"de\">" + player + "</Default></Config>",
         "Your saved progress and settings could not be read:\n'UserConfig.xml' has the root 'Config', not "
         "'UserConfig'.\nThe old file is kept as\n'%s'.\nNothing of it could be taken over; the game starts as on its "
         "first run.\n"},
    };
    const std::string keptAt = (m_Env.WriteDir() / "UserConfig.xml.bad").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Both files go, so that the kept file and the path named in the box come from this case
        // alone.
        std::filesystem::remove(m_Env.WriteDir() / "UserConfig.xml");
        std::filesystem::remove(m_Env.WriteDir() / "UserConfig.xml.bad");
        // Most cases before the last two end in German. The last one stores "de" under a foreign
        // root and expects English text, which would prove nothing if "de" were still in force.
        gravik::SetLanguage("en");
        m_Env.Stored("UserConfig.xml", c.stored);
        gravik::QUAGMOR game;
        qmtest::LogCapture box;
        ASSERT_TRUE(game.Start());
        std::string said = std::string("Quagmor: ") + c.said;
        // Replaces the two characters of the first %s with the path. Each `said` needs that
        // marker: without it find returns npos and replace throws std::out_of_range.
        said.replace(said.find("%s"), 2, keptAt);
        // The box's text runs over several lines but only its first bears this prefix, so one such
        // line means one box. The wording is then looked for in the whole text, as no single line
        // holds it.
        EXPECT_EQ(qmtest::CountLines(box.Lines(), "Quagmor: "), 1) << box.Text();
        EXPECT_NE(box.Text().find(said), std::string::npos) << box.Text();
        game.SaveUserConfig();
    }
}

}  // namespace
