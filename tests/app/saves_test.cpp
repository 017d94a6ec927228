// What the real game keeps between runs, under a private X server: where
// the scout stood, the progress and the camera, configurations and player's
// files it cannot take, and a save killed half-way.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <regex>
#include <string>
#include <vector>

#include "terrain/level_objects.h"
#include "terrain/partition.h"
#include "terrain/qmg_file.h"
#include "tests/app/game_fixture.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace {

using namespace qmtest::e2e;
using qmtest::Game;

// The run goes into the demo level with the scout at the first start locator;
// closed, it ends with code 0 and the player's file holds where the scout stood.
TEST_F(Game, TheRunEntersTheDemoLevelAndStoresTheScoutsPlaceAtExit) {
    CopyRunData();
    auto game = Launch("level", {"-quitafterframe:100000", "-width:320", "-height:240"});
    // The scout placed, and a few frames on it.
    ASSERT_TRUE(WaitFrames(*game, 10)) << Err("level") << Log();
    ASSERT_NE(Log().find("Info,Quagmor| Level morvaska started"), std::string::npos) << Log();
    game->Signal(SIGTERM);
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("level");
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node node = user.child("UserConfig").child("Default");
    EXPECT_STREQ(node.child("Levels").attribute("CurrentLevel").value(), "morvaska");
    EXPECT_STREQ(node.child("Trucks").attribute("ActiveTruck").value(), "first");
    EXPECT_STREQ(node.child("Trucks").child("first").attribute("Tpl").value(), "scout");
    // The scout where the level's first start locator put it, on the ground.
    float start[2] = {0, 0};
    {
        qmtest::VfsSession vfs;
        ASSERT_TRUE(vfs.MountRunFolder(m_Dir.Path() / "level-read"));
        gravik::QMG_FILE qmg;
        gravik::TERRAIN_PARTITION partition;
        ASSERT_TRUE(gravik::LoadQMGFile(qmg, partition, nullptr, "levels/morvaska.qmg"));
        std::vector<gravik::GLOBAL_LOCATOR_DATA*> locators;
        partition.CollectLocators(locators);
        auto found = std::find_if(locators.begin(), locators.end(),
                                  [](const gravik::GLOBAL_LOCATOR_DATA* l) { return l->szId == "start_first"; });
        ASSERT_NE(found, locators.end());
        float direction[2];
        (*found)->GetDirection(direction, start);
    }
    pugi::xml_node first;
    for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
        if (std::string(p.attribute("Name").value()) == "first") first = p;
    ASSERT_TRUE(first) << ReadFile(WriteDir() / "UserConfig.xml");
    float x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(first.attribute("Org").value(), "(%f; %f; %f)", &x, &y, &z), 3);
    EXPECT_NEAR(x, start[0], 2.0f);
    EXPECT_NEAR(z, start[1], 2.0f);
    EXPECT_TRUE(std::isfinite(y));
    EXPECT_NE(Log().find("Info,Terrain| User data morvaska"), std::string::npos) << Log();
    EXPECT_TRUE(fs::exists(WriteDir() / "Data_Default" / "morvaska.qmud"));
}

// The player's file and the camera, as the game leaves them at exit.
TEST_F(Game, WritesTheProgressAndTheCameraAtExitAndReadsThemAtTheNextStart) {
    CopyRunData();
    // Each run writes its own log: only the first one finds no file.
    for (const char* name : {"first", "second"}) {
        auto game = Launch(name, {"-quitafterframe:10", "-width:320", "-height:240"});
        int code = game->Wait();
        EXPECT_EQ(code, 0) << Err(name);
        const std::string log = Log();
        EXPECT_EQ(log.find("Info,Quagmor| User config not found, creating empty\n") != std::string::npos,
                  std::string(name) == "first")
            << log;
        EXPECT_EQ(log.find("Quagmor| Cant save user config"), std::string::npos) << log;
    }
    pugi::xml_document user;
    ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node node = user.child("UserConfig").child("Default");
    EXPECT_EQ(node.attribute("Version").as_int(), 20130604);
    EXPECT_STREQ(node.attribute("IsFirstLaunch").value(), "false");
    EXPECT_TRUE(node.child("Levels"));
    EXPECT_TRUE(node.child("Trucks"));

    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    pugi::xml_node product = config.child("Config").child("Quagmor");
    // The drive camera as the run left it: behind the scout, looking along a unit direction.
    float org[3] = {}, eye[3] = {}, dir[3] = {};
    pugi::xml_node first;
    for (pugi::xml_node p : node.child("Levels").child("morvaska").children("TruckPosition"))
        if (std::string(p.attribute("Name").value()) == "first") first = p;
    ASSERT_EQ(std::sscanf(first.attribute("Org").value(), "(%f; %f; %f)", &org[0], &org[1], &org[2]), 3);
    ASSERT_EQ(std::sscanf(product.attribute("CameraEye").value(), "(%f; %f; %f)", &eye[0], &eye[1], &eye[2]), 3);
    ASSERT_EQ(std::sscanf(product.attribute("CameraDir").value(), "(%f; %f; %f)", &dir[0], &dir[1], &dir[2]), 3);
    EXPECT_LT(std::hypot(eye[0] - org[0], eye[1] - org[1], eye[2] - org[2]), 20.0f);
    EXPECT_NEAR(std::hypot(dir[0], dir[1], dir[2]), 1.0f, 0.02f);
    EXPECT_STREQ(product.attribute("FOV").value(), "45");
}

// A Config.xml the game cannot take (of another root, or a folder in its
// place) left every start without its log and without a sound file: it is
// kept aside, the seed takes its place, the run logs as ever, and the next
// start finds the file written back.
TEST_F(Game, AConfigurationTheGameCannotTakeIsKeptAsideAndTheRunLogs) {
    CopyRunData();
    // The seed older than the stored file: it does not simply replace it.
    fs::last_write_time(Run() / "user" / "Config.xml", fs::file_time_type::clock::now() - std::chrono::hours(1));
    struct Case {
        const char* name;
        bool folder;
        const char* line;
    } cases[] = {{"other-root", false, "System| 'Config.xml' has the root 'Other', not 'Config', kept as 'Config.xml.bad'"},
                 {"folder", true, "XML| 'Config.xml' is empty or unreadable, kept as 'Config.xml.bad'"}};
    const std::string otherRoot = "<?xml version=\"1.0\"?>\n<Other Version=\"20130402\" />\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(WriteDir());
        fs::create_directories(WriteDir());
        if (c.folder) fs::create_directories(WriteDir() / "Config.xml" / "inside");
        else std::ofstream(WriteDir() / "Config.xml", std::ios::binary) << otherRoot;
        auto game = Launch(c.name, {"-quitafterframe:10", "-width:320", "-height:240"});
        EXPECT_EQ(game->Wait(), 0) << Err(c.name);
        const std::string log = Log();
        EXPECT_NE(log.find(std::string("> ") + c.line + "\n"), std::string::npos) << log.substr(0, 3000);
        EXPECT_NE(log.find("> Info,System| Gravik config loaded.\n"), std::string::npos);
        EXPECT_NE(log.find("> Info,System| Gravik config saved to "), std::string::npos);
        EXPECT_EQ(Err(c.name).find("Could not load config"), std::string::npos) << Err(c.name);
        if (c.folder) EXPECT_TRUE(fs::is_directory(WriteDir() / "Config.xml.bad" / "inside"));
        else EXPECT_EQ(ReadFile(WriteDir() / "Config.xml.bad"), otherRoot);
        pugi::xml_document config;
        ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
        EXPECT_EQ(config.child("Config").attribute("Version").as_int(), 20130402);
        EXPECT_STREQ(config.child("Config").child("Quagmor").child("System").attribute("RetailLog").value(), "true");
    }
    auto again = Launch("again", {"-quitafterframe:10", "-width:320", "-height:240"});
    EXPECT_EQ(again->Wait(), 0) << Err("again");
    EXPECT_NE(Log().find("> Info,System| Gravik config loaded.\n"), std::string::npos) << Log().substr(0, 3000);
    EXPECT_EQ(Log().find("kept as"), std::string::npos) << Log().substr(0, 3000);
    EXPECT_FALSE(fs::exists(WriteDir() / "Config.xml.bad2"));
}

// A German player's file of another version: the language, the settings and
// the keys come over into the fresh file, and the player is told, once, where
// the old file is.
TEST_F(Game, APlayersFileTheGameCannotTakeKeepsTheLanguageSettingsAndKeysAndSaysWhereItIs) {
    CopyRunData();
    fs::create_directories(WriteDir());
    const std::string stored =
        "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130402\" IsFirstLaunch=\"false\" "
        "CurrentLanguage=\"de\">\n\t\t<Settings WaterQuality=\"0\" LODDistance=\"0\" />\n"
        "\t\t<Controls GamePadPort=\"0\">\n\t\t\t<Key Control=\"ui_brake\" First=\"74\" Second=\"40\" />\n"
        "\t\t</Controls>\n\t</Default>\n</UserConfig>\n";
    std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary) << stored;
    // In the player's language, the one taken over.
    const std::string said = "Quagmor: Dein gespeicherter Fortschritt und deine Einstellungen ließen sich nicht "
                             "lesen:\n'UserConfig.xml' hat die Version 20130402 statt 20130604.\nDie alte Datei "
                             "bleibt erhalten als\n'" +
                             (WriteDir() / "UserConfig.xml.bad").string() +
                             "'.\nDaraus übernommen: Sprache, Einstellungen und Tastenbelegung.\nDer Fortschritt "
                             "beginnt von vorn.\n";
    for (const char* name : {"damaged", "next"}) {
        SCOPED_TRACE(name);
        auto game = Launch(name, {"-quitafterframe:10", "-width:320", "-height:240"});
        EXPECT_EQ(game->Wait(), 0) << Err(name);
        const bool first = std::string(name) == "damaged";
        EXPECT_EQ(Err(name).find(said) != std::string::npos, first) << Err(name);
        EXPECT_EQ(ReadFile(WriteDir() / "UserConfig.xml.bad"), stored);
        EXPECT_FALSE(fs::exists(WriteDir() / "UserConfig.xml.bad2"));
        // The game took the language: it writes back the one it uses.
        pugi::xml_document user;
        ASSERT_TRUE(user.load_file((WriteDir() / "UserConfig.xml").c_str()));
        const pugi::xml_node node = user.child("UserConfig").child("Default");
        EXPECT_EQ(node.attribute("Version").as_int(), 20130604);
        EXPECT_STREQ(node.attribute("CurrentLanguage").value(), "de");
        EXPECT_STREQ(node.child("Settings").attribute("LODDistance").value(), "0");
        const pugi::xml_node brake = node.child("Controls").find_child_by_attribute("Key", "Control", "ui_brake");
        EXPECT_STREQ(brake.attribute("First").value(), "74");
    }
}

// A player's file large enough that saving it takes a while: the positions
// spread over levels of 4000 each, inside what the game reads of one list.
std::string LargeUserConfig(int positions) {
    constexpr int kPerLevel = 4000;
    std::string text = "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\">\n"
                       "\t\t<Levels CurrentLevel=\"morvaska\">\n";
    for (int level = 0; level * kPerLevel < positions; ++level) {
        const std::string name = "ridgeway" + std::to_string(level);
        text += "\t\t\t<" + name + " DayTime=\"9.5\" DayDuration=\"960\">\n";
        for (int i = level * kPerLevel; i < std::min(positions, (level + 1) * kPerLevel); ++i)
            text += "\t\t\t\t<TruckPosition Org=\"(" + std::to_string(i % 400) +
                    ".125; 2.5; -3.75)\" Up=\"(0.0954519; 0.981339; 0.166924)\" Name=\"truck" + std::to_string(i) +
                    "\" />\n";
        text += "\t\t\t</" + name + ">\n";
    }
    text += "\t\t</Levels>\n\t</Default>\n</UserConfig>\n";
    return text;
}

int CountPositions(const fs::path& path) {
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) return -1;
    int n = 0;
    for (pugi::xml_node level : doc.child("UserConfig").child("Default").child("Levels").children()) {
        if (std::string_view(level.name()).rfind("ridgeway", 0) != 0) continue;  // not the level played
        for (pugi::xml_node p : level.children("TruckPosition")) {
            (void)p;
            ++n;
        }
    }
    return n;
}

// Killed while it writes the player's file, the game leaves the previous file
// whole, and the next start reads it.
TEST_F(Game, KilledDuringTheSaveTheNextStartStillReadsACompleteFile) {
    CopyRunData();
    constexpr int kPositions = 40000;
    fs::create_directories(WriteDir());
    // Told of every file made in the write directory, the test kills the game as
    // soon as the temporary file of the save appears. On a busy machine the save
    // can still finish before the signal lands: then the run is tried again.
    bool cutShort = false;
    for (int attempt = 0; attempt < 5 && !cutShort; ++attempt) {
        std::ofstream(WriteDir() / "UserConfig.xml", std::ios::binary | std::ios::trunc)
            << LargeUserConfig(kPositions);
        ASSERT_EQ(CountPositions(WriteDir() / "UserConfig.xml"), kPositions);
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, WriteDir().c_str(), IN_CREATE), 0);
        auto game = Launch("killed", {"-quitafterframe:5", "-width:320", "-height:240"});
        bool killed = false;
        alignas(inotify_event) char buffer[4096];
        while (!killed) {
            pollfd fd{watch, POLLIN, 0};
            // Until the save begins, or the game ends without one.
            if (const int ready = poll(&fd, 1, 100); ready <= 0) {
                if (ready < 0 || !game->Running()) break;
                continue;
            }
            ssize_t n = read(watch, buffer, sizeof(buffer));
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && std::string(event->name).rfind("UserConfig.xml.tmp", 0) == 0) {
                    game->Signal(SIGKILL);
                    killed = true;
                    break;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        close(watch);
        ASSERT_TRUE(killed) << "the save never began\n" << Err("killed");
        int code = game->Wait();
        EXPECT_EQ(code, -1);  // ended by the signal

        // The save was cut short: its temporary file is there, the file itself untouched.
        for (const auto& entry : fs::directory_iterator(WriteDir()))
            if (entry.path().filename().string().rfind("UserConfig.xml.tmp", 0) == 0) cutShort = true;
    }
    ASSERT_TRUE(cutShort) << "every save finished before the signal";
    EXPECT_EQ(CountPositions(WriteDir() / "UserConfig.xml"), kPositions);

    int code = -2;
    auto next = Launch("next", {"-quitafterframe:5", "-width:320", "-height:240"});
    code = next->Wait();
    EXPECT_EQ(code, 0) << Err("next");
    const std::string log = Log();
    EXPECT_EQ(log.find("User config not found"), std::string::npos) << log;
    EXPECT_EQ(log.find("'UserConfig.xml' does not parse"), std::string::npos) << log;
    EXPECT_EQ(CountPositions(WriteDir() / "UserConfig.xml"), kPositions);
}

}  // namespace
