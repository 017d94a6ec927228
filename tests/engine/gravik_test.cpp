#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/gravik.h"
#include "platform/vfs/vfs.h"
#include "tests/engine/app_env.h"
#include "tests/support/stderr_capture.h"

namespace {

namespace fs = std::filesystem;
using qmtest::AppEnv;

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

pugi::xml_node SystemOf(pugi::xml_document& doc) { return doc.child("Config").child("Quagmor").child("System"); }

// A window no screen holds would end the start: a damaged size or adapter is
// the default, logged, and a sound one is taken as it stands.
TEST(GravikStartUp, ADamagedWindowSizeOrAdapterIsTheDefaultAndLogged) {
    struct Case {
        const char* attributes;
        int width, height, adapter;
        int logged;
    };
    const Case cases[] = {
        {"Width=\"1024\" Height=\"768\" Adapter=\"1\"", 1024, 768, 1, 0},
        {"Width=\"99999999999\" Height=\"-600\"", 800, 600, 0, 2},
        {"Width=\"100000\" Height=\"wide\" Adapter=\"-1\"", 800, 600, 0, 3},
        {"Width=\"16384\" Height=\"1\" Adapter=\"64\"", 16384, 1, 0, 1},
        // Read whole: "1e3" is no width 1, blanks around a number are harmless.
        {"Width=\"1e3\" Height=\"768px\" Adapter=\"0x1\"", 800, 600, 0, 3},
        {"Width=\" 1024 \" Height=\"768\" Adapter=\" 1\"", 1024, 768, 1, 0},
    };
    for (const Case& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string((std::string("<Quagmor><System ") + c.attributes + "/></Quagmor>").c_str()));
        qmtest::LogCapture log;
        const gravik::CONFIG_WINDOW w = gravik::ReadConfigWindow(doc.child("Quagmor"));
        EXPECT_EQ(w.width, c.width) << c.attributes;
        EXPECT_EQ(w.height, c.height) << c.attributes;
        EXPECT_EQ(w.adapter, c.adapter) << c.attributes;
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "System| Damaged System/"), c.logged) << c.attributes;
    }
}

TEST(GravikStartUp, SeedsAMissingConfigurationAndWritesItBackAtShutdown) {
    AppEnv env;
    env.Seed("Config.xml", AppEnv::ConfigText("Width=\"1280\" Height=\"720\" RetailLog=\"true\"", "7"));
    gravik::GRAVIK& app = env.Start();
    ASSERT_NE(app.GetConfig(), nullptr);
    EXPECT_STREQ(app.GetEngineConfig().name(), "Quagmor");
    EXPECT_EQ(app.GetWriteDirectory(), env.WriteDir().string());
    env.Stop();

    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file((env.WriteDir() / "Config.xml").c_str()));
    EXPECT_EQ(saved.child("Config").attribute("Version").as_int(), 20130402);
    pugi::xml_node system = SystemOf(saved);
    EXPECT_STREQ(system.attribute("WorkingDirectory").value(), env.RunDir().c_str());
    // No back buffer this run (0 x 0): the stored size stays.
    EXPECT_STREQ(system.attribute("Width").value(), "1280");
    EXPECT_STREQ(system.attribute("Height").value(), "720");
    EXPECT_STREQ(system.attribute("Windowed").value(), "true");
    EXPECT_STREQ(system.attribute("Adapter").value(), "0");
    EXPECT_FALSE(fs::exists(env.WriteDir() / "Config.xml.tmp"));
    std::string log = env.ReadStored("Log.txt");
    EXPECT_NE(log.find("> Info,System| Gravik config saved to " + (env.WriteDir() / "Config.xml").string() + "."),
              std::string::npos);
}

// A configuration cut short (a crash, a full disk) would come back as half of
// itself at every start, an empty one or a folder in its place would never be
// read nor replaced, and one of another root would never be taken: each start
// would run without the log, whose switch it holds. Each is kept aside and the
// seed takes its place, the log on.
TEST(GravikStartUp, AConfigurationTheGameCannotTakeIsKeptAsideAndReseeded) {
    struct Case {
        const char* name;
        std::string stored;  // empty with folder: a folder in the file's place
        bool folder;
        const char* line;  // as the log says it
    };
    const std::string otherRoot = "<?xml version=\"1.0\"?>\n<Other Version=\"20130402\" />\n";
    const Case cases[] = {
        {"cut short", AppEnv::ConfigText("Width=\"999\" RetailLog=\"true\"").substr(0, 60), false,
         "XML| 'Config.xml' does not parse, kept as 'Config.xml.bad2'"},
        {"empty", "", false, "XML| 'Config.xml' is empty or unreadable, kept as 'Config.xml.bad2'"},
        {"a folder", "", true, "XML| 'Config.xml' is empty or unreadable, kept as 'Config.xml.bad2'"},
        {"another root", otherRoot, false,
         "System| 'Config.xml' has the root 'Other', not 'Config', kept as 'Config.xml.bad2'"},
        {"a configuration of the player's file", "<UserConfig><Default Version=\"20130604\"/></UserConfig>", false,
         "System| 'Config.xml' has the root 'UserConfig', not 'Config', kept as 'Config.xml.bad2'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppEnv env;
        env.Seed("Config.xml", AppEnv::ConfigText("Width=\"1280\" RetailLog=\"true\""));
        if (c.folder) env.Stored("Config.xml/inside", "x");
        else env.Stored("Config.xml", c.stored);
        env.Stored("Config.xml.bad", "an earlier one");
        qmtest::LogCapture messages;
        gravik::GRAVIK& app = env.Start();
        ASSERT_NE(app.GetConfig(), nullptr);
        EXPECT_STREQ(app.GetEngineConfig().child("System").attribute("Width").value(), "1280");
        env.Stop();

        EXPECT_EQ(env.ReadStored("Config.xml.bad"), "an earlier one");
        ASSERT_TRUE(env.StoredExists("Config.xml.bad2"));
        if (c.folder) EXPECT_EQ(env.ReadStored("Config.xml.bad2/inside"), "x");
        else EXPECT_EQ(env.ReadStored("Config.xml.bad2"), c.stored);
        // The log is on (the seed's RetailLog) and says where the file went.
        const std::string log = env.ReadStored("Log.txt");
        EXPECT_NE(log.find(std::string("> ") + c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Could not load config"), std::string::npos);
        EXPECT_EQ(messages.Text().find("Could not load config"), std::string::npos);
        // The next start reads the configuration written back, and sets nothing aside.
        pugi::xml_document saved;
        ASSERT_TRUE(saved.load_file((env.WriteDir() / "Config.xml").c_str()));
        EXPECT_STREQ(SystemOf(saved).attribute("Width").value(), "1280");
        EXPECT_EQ(saved.child("Config").attribute("Version").as_int(), 20130402);
        qmtest::LogCapture again;
        env.Start();
        env.Stop();
        EXPECT_FALSE(env.StoredExists("Config.xml.bad3"));
        EXPECT_EQ(again.Text().find("kept as"), std::string::npos) << again.Text();
    }
}

// Saves and screenshots killed mid-way leave "<name>.tmp<pid>-<n>" files (and
// screenshots of earlier versions "<shot>.png.tmp"); a start removes those of
// games no longer running, and only those, and keeps the last run's log.
TEST(GravikStartUp, AStartRemovesUnfinishedSavesOfGoneRunsAndKeepsTheLastLog) {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), live = std::to_string(getpid());

    AppEnv env;
    env.Seed("Config.xml", AppEnv::ConfigText("RetailLog=\"true\""));
    const std::string removed[] = {"UserConfig.xml.tmp" + dead + "-0", "Config.xml.tmp" + dead + "-17",
                                   "Data_Default/morvaska.qmud.tmp" + dead + "-3",
                                   "Shots/shot_2026-12-15_10-47-08.png.tmp" + dead + "-5",
                                   "Shots/shot_2026-12-14_21-03-55.png.tmp"};
    const std::string kept[] = {"UserConfig.xml.tmp" + live + "-2",  // a save under way
                                "notes.tmp", "notes.tmp" + dead, "notes.tmp" + dead + "-", "notes.tmp-" + dead + "-1",
                                "notes.tmp" + dead + "-1.txt", "UserConfig.xml.bad",
                                "Shots/shot_2026-12-15_10-47-09.png", "Shots/shot.png.tmp" + live + "-6"};
    for (const std::string& name : removed) env.Stored(name, "half a save");
    for (const std::string& name : kept) env.Stored(name, "mine");
    env.Stored("Log.txt", "the last run\n");
    env.Start();
    env.Stop();

    for (const std::string& name : removed) EXPECT_FALSE(env.StoredExists(name)) << name;
    for (const std::string& name : kept) EXPECT_EQ(env.ReadStored(name), "mine") << name;
    EXPECT_EQ(env.ReadStored("Log.old.txt"), "the last run\n");
    const std::string log = env.ReadStored("Log.txt");
    EXPECT_NE(log.find("> Info,System| Removed 5 unfinished save files from '" + env.WriteDir().string() + "'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("the last run"), std::string::npos);
}

TEST(GravikStartUp, AChangedWorkingDirectoryReseedsTheConfiguration) {
    struct Case {
        const char* name;
        bool sameFolder, upperCase, reseeded;
    };
    const Case cases[] = {{"same folder", true, false, false},
                          {"same folder in other letter case", true, true, false},
                          {"other folder", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppEnv env;
        env.Seed("Config.xml", AppEnv::ConfigText("Width=\"111\" RetailLog=\"true\""));
        std::string dir = c.sameFolder ? env.RunDir().string() : "/somewhere/else";
        if (c.upperCase) dir = Upper(dir);
        env.Stored("Config.xml", AppEnv::ConfigText("Width=\"222\" RetailLog=\"true\" WorkingDirectory=\"" + dir + "\""));
        gravik::GRAVIK& app = env.Start();
        ASSERT_NE(app.GetConfig(), nullptr);
        EXPECT_STREQ(SystemOf(*app.GetConfig()).attribute("Width").value(), c.reseeded ? "111" : "222");
        EXPECT_EQ(app.GetLogText().find("Info,System| Working directory changed, deleting user cache config") !=
                      std::string::npos,
                  c.reseeded);
        EXPECT_NE(app.GetLogText().find("Info,System| Working directory '" + env.RunDir().string() + "'"),
                  std::string::npos);
    }
}

TEST(GravikStartUp, OnlyTheCurrentVersionKeepsTheStoredCaches) {
    struct Case {
        const char* name;
        const char* config;  // stored configuration; null: none at all
        bool kept;
    };
    const std::string current = AppEnv::ConfigText("RetailLog=\"true\"", "20130402");
    const std::string older = AppEnv::ConfigText("RetailLog=\"true\"", "20130401");
    const std::string noVersion = AppEnv::ConfigText("RetailLog=\"true\"", "");
    const Case cases[] = {{"current version", current.c_str(), true},
                          {"other version", older.c_str(), false},
                          {"no version", noVersion.c_str(), false},
                          {"no configuration", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppEnv env;
        if (c.config) env.Stored("Config.xml", c.config);
        for (const char* cache : {"ShaderCache.sdc", "MeshCache.mhc"}) {
            env.Seed(cache, "seed");
            env.Stored(cache, "stored and newer");
        }
        qmtest::LogCapture log;
        env.Start();
        env.Stop();
        std::string err = log.Text();
        for (const char* cache : {"ShaderCache.sdc", "MeshCache.mhc"})
            EXPECT_EQ(env.ReadStored(cache), c.kept ? "stored and newer" : "seed") << cache;
        if (!c.config) {
            EXPECT_NE(err.find("Could not load config"), std::string::npos);
            EXPECT_FALSE(env.StoredExists("Config.xml"));  // nothing saved without a configuration
        }
    }
}

// Without a seed to take its place the start goes on without a configuration,
// saying so; the file is aside all the same, so the next start is no different.
TEST(GravikStartUp, AConfigurationOfAnotherRootWithoutASeedIsKeptAsideWithAMessage) {
    AppEnv env;
    env.Stored("Config.xml", "<?xml version=\"1.0\"?>\n<Other Version=\"20130402\" />\n");
    qmtest::LogCapture log;
    gravik::GRAVIK& app = env.Start();
    std::string err = log.Text();
    EXPECT_EQ(app.GetConfig(), nullptr);
    EXPECT_FALSE(app.GetEngineConfig());
    EXPECT_NE(err.find("Could not load config"), std::string::npos);
    env.Stop();
    EXPECT_FALSE(env.StoredExists("Config.xml"));
    EXPECT_EQ(env.ReadStored("Config.xml.bad"), "<?xml version=\"1.0\"?>\n<Other Version=\"20130402\" />\n");
}

TEST(GravikStartUp, TheTextureCacheIsDeletedOnlyInsideARealWriteDirectory) {
    {
        AppEnv env;
        env.Stored("TexturesCache/a.dds", "x");
        env.Stored("Keep.txt", "y");
        env.Start();
        EXPECT_FALSE(fs::exists(env.WriteDir() / "TexturesCache"));
        EXPECT_TRUE(env.StoredExists("Keep.txt"));
    }
    {
        // The data folder is a file: no write directory can be made.
        AppEnv env;
        fs::remove_all(env.Root() / "data");
        std::ofstream(env.Root() / "data") << "not a folder";
        fs::create_directories(env.RunDir() / "TexturesCache");
        fs::create_directories(env.RunDir() / "user" / "TexturesCache");
        qmtest::LogCapture log;
        EXPECT_TRUE(env.Start().GetWriteDirectory().empty());
        env.Stop();
        std::string err = log.Text();
        EXPECT_NE(err.find("System| PHYSFS_setWriteDir('"), std::string::npos);
        EXPECT_TRUE(fs::exists(env.RunDir() / "TexturesCache"));
        EXPECT_TRUE(fs::exists(env.RunDir() / "user" / "TexturesCache"));
    }
}

TEST(GravikStartUp, AFailedSaveLeavesTheStoredConfigurationWhole) {
    AppEnv env;
    const std::string stored = AppEnv::ConfigText("Width=\"640\" RetailLog=\"true\"");
    env.Stored("Config.xml", stored);
    env.Start();
    // The file layer loses its write directory (unmounted under the game, say):
    // no file can be made there, not even the temporary one.
    ASSERT_TRUE(vfs::SetWriteDir(nullptr));
    qmtest::LogCapture log;
    env.Stop();
    EXPECT_EQ(env.ReadStored("Config.xml"), stored);
    EXPECT_NE(log.Text().find("Info,System| Cant save gravik config to " + (env.WriteDir() / "Config.xml").string() + "."),
              std::string::npos);
    for (const auto& entry : fs::directory_iterator(env.WriteDir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
