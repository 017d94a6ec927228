// A player who keeps "UserConfig.xml" and "Config.xml" as symbolic links into
// a synced or backed-up folder has them read, written whole and set aside
// where the links lead, and the links stay; a link that leads to no file is
// said in a line and taken as a missing file, and replaced by nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "game/quagmor.h"
#include "tests/engine/app_env.h"
#include "tests/support/stderr_capture.h"

namespace {

namespace fs = std::filesystem;
using qmtest::AppEnv;

const char* kProgress =
    "<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"20130604\" IsFirstLaunch=\"false\">"
    "<Levels CurrentLevel=\"morvaska\"><morvaska DayTime=\"7.5\"/></Levels></Default></UserConfig>\n";

ino_t Inode(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Read(const fs::path& path) {
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

bool HasTemporaryFile(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

// Each case links one of the two files, the other kept plain: a
// configuration that leads nowhere leaves the game without its log.
TEST(LinkedSaves, ThePlayersFilesAreReadWrittenAndSetAsideWhereTheirLinksLeadAndTheLinksStay) {
    enum class Leads { ToAFile, ToADamagedFile, ToNoFile, ToAFolder, IntoNoFolder, RoundInALoop };
    struct Case {
        const char* name;
        Leads leads;
        bool chained = false;  // through a second link, in the synced folder
    };
    const Case cases[] = {{"a file", Leads::ToAFile},
                          {"a file, through another link", Leads::ToAFile, true},
                          {"a damaged file", Leads::ToADamagedFile},
                          {"no file, in a folder that is there", Leads::ToNoFile},
                          {"a folder", Leads::ToAFolder},
                          {"a folder that is not there", Leads::IntoNoFolder},
                          {"round in a loop", Leads::RoundInALoop}};
    const std::string config = AppEnv::ConfigText("Width=\"1234\" RetailLog=\"true\"");
    for (const Case& c : cases) {
        for (const bool progress : {true, false}) {
            const std::string name = progress ? "UserConfig.xml" : "Config.xml";
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            AppEnv env;
            env.Seed("Config.xml", AppEnv::ConfigText("Width=\"777\" RetailLog=\"true\""));
            if (progress) env.Stored("Config.xml", config);
            const fs::path sync = env.Root() / "sync", gone = env.Root() / "gone", target = sync / name;
            fs::create_directories(sync);
            fs::create_directories(env.WriteDir());
            const std::string whole = progress ? kProgress : config, damaged = whole.substr(0, 60);
            // The player's link to the progress is relative, the one to the configuration whole.
            std::string link = progress ? "../../sync/UserConfig.xml" : target.string();
            if (c.leads == Leads::ToAFile) Write(target, whole);
            if (c.leads == Leads::ToADamagedFile) Write(target, damaged);
            if (c.leads == Leads::ToAFolder) fs::create_directories(target);
            if (c.leads == Leads::IntoNoFolder) link = (gone / name).string();
            if (c.chained) {
                link = (sync / (name + ".link")).string();
                fs::create_symlink(name, link);
            }
            if (c.leads == Leads::RoundInALoop) {
                link = name + ".loop";
                fs::create_symlink(name, env.WriteDir() / link);
            }
            fs::create_symlink(link, env.WriteDir() / name);
            const ino_t before = Inode(target);

            qmtest::LogCapture log;
            env.Start();
            {
                gravik::QUAGMOR game;
                ASSERT_TRUE(game.Start());
                const bool read = progress && c.leads == Leads::ToAFile;
                EXPECT_EQ(game.GetProgress().m_FirstLaunch, !read);
                if (read) {
                    EXPECT_EQ(game.GetProgress().m_Levels.size(), 1u);
                    for (auto& level : game.GetProgress().m_Levels) level.m_DayTime = 19.25f;
                }
                game.SaveUserConfig();
            }
            const bool configured = env.App()->GetConfig() != nullptr;
            const std::string width = env.App()->GetEngineConfig().child("System").attribute("Width").value();
            env.Stop();
            const std::string text = log.Text();
            const auto says = [&](const std::string& line) {
                EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
            };

            // The link stays as the player made it, and nothing is left beside it.
            EXPECT_TRUE(fs::is_symlink(env.WriteDir() / name));
            std::error_code ec;
            EXPECT_EQ(fs::read_symlink(env.WriteDir() / name, ec), link);
            if (c.chained) {
                EXPECT_EQ(fs::read_symlink(link, ec), name);
            }
            EXPECT_FALSE(HasTemporaryFile(env.WriteDir()));
            EXPECT_FALSE(HasTemporaryFile(sync));
            EXPECT_FALSE(env.StoredExists(name + ".bad"));
            EXPECT_EQ(configured, progress || c.leads <= Leads::ToNoFile);
            if (configured) {
                EXPECT_EQ(width, progress || c.leads == Leads::ToAFile ? "1234" : "777");
            }

            if (c.leads <= Leads::ToNoFile) {
                // Written whole where the link leads: a new file renamed over the old one.
                pugi::xml_document saved;
                EXPECT_TRUE(saved.load_file(target.c_str())) << text;
                const pugi::xml_node root = saved.child(progress ? "UserConfig" : "Config");
                const pugi::xml_node system = root.child("Quagmor").child("System");
                const pugi::xml_node level = root.child("Default").child("Levels").child("morvaska");
                EXPECT_TRUE(progress ? bool(root.child("Default")) : bool(system));
                EXPECT_STREQ(system.attribute("WorkingDirectory").value(), progress ? "" : env.RunDir().c_str());
                const bool read = progress && c.leads == Leads::ToAFile;
                EXPECT_STREQ(level.attribute("DayTime").value(), read ? "19.25" : "");
                EXPECT_TRUE(c.leads != Leads::ToAFile || Inode(target) != before) << "written over in place";
            } else {
                EXPECT_FALSE(fs::exists(gone));
                EXPECT_EQ(fs::is_directory(target), c.leads == Leads::ToAFolder);
            }
            const std::string seeded = "System| 'Config.xml' links to '" + target.string() +
                                       "', where no file is: the seed goes there";
            const std::string nowhere = ": taken as missing, and the link is left as it is, nothing saved through it";
            std::string said;  // how the log says where a link that leads to no file leads
            switch (c.leads) {
            case Leads::ToAFile: break;
            case Leads::ToADamagedFile:
                // Kept beside where the link led, named by its whole path.
                EXPECT_EQ(Read(sync / (name + ".bad")), damaged);
                says("XML| '" + name + "' does not parse, kept as '" + target.string() + ".bad'");
                if (progress) says("'" + target.string() + ".bad'.");  // the box names it so too
                else says(seeded);  // and the seed takes its place there
                break;
            case Leads::ToNoFile:
                if (progress) says("XML| 'UserConfig.xml' links to '" + target.string() +
                                   "', where no file is: taken as missing, and saved there");
                else says(seeded);
                break;
            case Leads::ToAFolder: said = "links to '" + target.string() + "', which is no file"; break;
            case Leads::IntoNoFolder:
                said = "links into a folder that is not there ('" + (gone / name).string() + "')";
                break;
            case Leads::RoundInALoop: said = "links round in a loop ('" + name + ".loop')"; break;
            }
            if (!said.empty()) {
                says("XML| '" + name + "' " + said + nowhere);
                EXPECT_EQ(qmtest::CountLines(log.Lines(), "XML| '" + name + "' links"), 1) << text;
                if (progress) says("XML| Cant save 'UserConfig.xml': it " + said + ", the link is left as it is");
                else says("Quagmor: Could not load config: 'Config.xml' " + said);
            }
            if (progress && c.leads != Leads::ToAFile && c.leads != Leads::ToADamagedFile)
                says("Info,Quagmor| User config not found, creating empty");
        }
    }
}

}  // namespace
