// The real game, run headless under a private X server: its frames and the
// order of its start-up and shutdown, a second instance, a lock that cannot be
// had, too little address space, a write directory that cannot be written, a
// start that fails, and its scripts loaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/app/game_fixture.h"
#include "tests/app/keysyms.h"
#include "tests/app/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qmtest::e2e;
using qmtest::Game;

TEST_F(Game, RunsItsFramesAndShutsDownInOrder) {
    CopyRunData();
    auto game = Launch("game", {"-quitafterframe:20", "-width:640", "-height:480"});
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("game");

    ASSERT_TRUE(fs::is_directory(WriteDir()));
    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((WriteDir() / "Config.xml").c_str()));
    EXPECT_EQ(config.child("Config").attribute("Version").as_int(), 20130402);
    pugi::xml_node system = config.child("Config").child("Quagmor").child("System");
    EXPECT_STREQ(system.attribute("WorkingDirectory").value(), Run().c_str());
    EXPECT_STREQ(system.attribute("Width").value(), "640");
    EXPECT_STREQ(system.attribute("Height").value(), "480");
    EXPECT_STREQ(system.attribute("Windowed").value(), "true");

    // The start-up and shutdown lines, in this order.
    std::string log = Log();
    size_t at = 0;
    for (const char* line :
         {"> Info,System| Gravik config loaded.\n", "> Info,System| Working directory '", "> Info,System| Gravik class created...\n",
          "> Info,System| Gravik starting...\n", "> Info,System| Hardware PCF supported.\n",
          "> Info,System| D3D9Device created ", "(640 x 480, hDeviceWindow = ",
          "> Info,System| D3D9Device reset (640 x 480, hDeviceWindow = ", "> Info,System| D3D9Device lost.\n",
          "> Info,System| D3D9Device destroyed.\n", "> Info,System| Elapsed time: ",
          "> Info,System| Gravik config saved to "}) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found;
    }
    EXPECT_TRUE(fs::exists(WriteDir() / "UserConfig.xml"));
}

TEST_F(Game, ASecondInstanceEndsAtOnceWhileTheFirstRuns) {
    CopyRunData();
    auto first = Launch("first", {"-quitafterframe:100000"});
    ASSERT_TRUE(WaitGame(*first, [&] { return Started(); })) << Err("first");
    ASSERT_TRUE(first->Running()) << Err("first");

    auto second = Launch("second", {"-quitafterframe:5"});
    int code = second->Wait();
    EXPECT_EQ(code, 0);
    std::string err = Err("second");
    EXPECT_NE(err.find("Quagmor already running"), std::string::npos) << err;
    EXPECT_EQ(err.find("Gravik starting"), std::string::npos) << err;

    // The first one closes normally on a termination request.
    first->Signal(SIGTERM);
    code = first->Wait();
    EXPECT_EQ(code, 0) << Err("first");
    EXPECT_NE(Log().find("> Info,System| Gravik config saved to "), std::string::npos);
}

// Where no lock can keep a second game off the write folder (a folder in the
// lock file's place, no runtime folder for another), the start is refused,
// saying why, before anything is written there.
TEST_F(Game, ALockThatCannotBeHadAnywhereRefusesTheStartSayingWhy) {
    fs::create_directories(WriteDir() / "QuagmorWindowClass.lock");
    const fs::path missing = Run() / "no-runtime-folder";
    auto game = Launch("nolock", {"-quitafterframe:5"}, {"XDG_RUNTIME_DIR=" + missing.string()});
    EXPECT_EQ(game->Wait(), 1);
    const std::string err = Err("nolock");
    EXPECT_NE(err.find("Quagmor: Cant take the lock that keeps a second Quagmor off\n'" + WriteDir().string() +
                       "'\n('" + (WriteDir() / "QuagmorWindowClass.lock").string() + "': Is a directory, and '" +
                       missing.string() + "/QuagmorWindowClass-"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(".lock': No such file or directory):\nthe game does not start\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Gravik starting"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(WriteDir() / "Log.txt"));
}

// Under an address-space limit of 512 MiB the game cannot play: it says so
// at its start, and ends; when it is the game that runs out (not a library
// that cannot say why), the log and standard error say that too, with exit
// code 1.
TEST_F(Game, TooLittleAddressSpaceIsSaidAtTheStartAndTheRunEndsSayingWhy) {
    CopyRunData();
    auto game = Launch("small", {"-quitafterframe:100", "-width:480", "-height:360"}, {}, 512 * 1024);
    int code = game->Wait();
    const std::string log = Log(), err = Err("small");
    const std::smatch limit = [&] {
        std::smatch m;
        std::regex_search(log, m, std::regex(R"(System\| The address space is limited to 512 MiB \(ulimit -v\), below )"
                                             R"(the (\d+) MiB the game may need: it may run out of memory\.)"));
        return m;
    }();
    ASSERT_FALSE(limit.empty()) << log.substr(0, 2000);
    EXPECT_GT(std::stoi(limit[1].str()), 1434) << "more than a first start on two cores reserves";
    const size_t said = size_t(limit.position(0));
    EXPECT_LT(said, log.find("Info,System| Gravik starting...")) << "said before the window and the drawing start";
    EXPECT_NE(code, 0) << "the game played on 512 MiB: " << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    const char* ranOut = "System| Quagmor ran out of memory and has to close.";
    if (log.find(ranOut) != std::string::npos) {
        EXPECT_EQ(code, 1);
        EXPECT_NE(err.find("Quagmor: Quagmor ran out of memory and has to close."), std::string::npos) << err;
    }
    std::printf("under 512 MiB the game ended with exit code %d%s\n", code,
                log.find(ranOut) != std::string::npos ? ", out of memory" : "");
}

TEST_F(Game, AWriteDirectoryThatCannotBeWrittenIsSaidAtTheStartAndTheRunPlaysOn) {
    CopyRunData();
    // A returning player's folder, on a file system mounted read-only.
    fs::create_directories(WriteDir());
    if (!CanMountReadOnly()) GTEST_SKIP() << "no user namespace may mount a folder read-only here";
    fs::copy_file(Run() / "user" / "Config.xml", WriteDir() / "Config.xml");
    std::ofstream(WriteDir() / "UserConfig.xml")
        << "<?xml version=\"1.0\"?>\n<UserConfig>\n\t<Default Version=\"20130604\" IsFirstLaunch=\"false\" "
           "CurrentLanguage=\"de\"/>\n</UserConfig>\n";
    auto game = Launch("readonly", {"-quitafterframe:30", "-width:480", "-height:360"}, {}, 0, true);
    EXPECT_EQ(game->Wait(), 0) << Err("readonly");
    // No Log.txt can be written: the lines went to the terminal.
    const std::string out = Out("readonly") + Err("readonly");
    const std::string said = "System| Cant write to '" + WriteDir().string() +
                             "' (Read-only file system): the settings, the progress and the screenshots of this run "
                             "are not saved";
    const size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out.substr(0, 3000);
    EXPECT_LT(at, out.find("Info,System| Gravik starting...")) << "said before the window opens";
    // The box the player sees goes to standard error where none may open.
    // Its lines break where the text does, so a long folder stays on the screen.
    EXPECT_NE(Err("readonly").find("Quagmor: Cant write to\n'" + WriteDir().string() + "'\n(Read-only file system):\n"),
              std::string::npos)
        << Err("readonly");
    EXPECT_NE(out.find("Info,System| Elapsed time: "), std::string::npos) << "the run did not reach its end";
    EXPECT_FALSE(fs::exists(WriteDir() / "Log.txt"));
    // Its lock cannot be made there: another keeps a second game off the folder.
    EXPECT_NE(out.find("System| Cant use the lock '" + (WriteDir() / "QuagmorWindowClass.lock").string() +
                       "': Read-only file system; '"),
              std::string::npos)
        << out.substr(0, 3000);
}

// A start that cannot go on says why: the game's message, then the library's
// reason, in its box (standard error with -noerrormsgboxes, as "caption: text")
// and in Log.txt. A sound device that cannot be opened only leaves the game
// silent: its reason goes to the log, and no box is shown for it.
TEST_F(Game, AFailedStartSaysTheLibrarysReason) {
    CopyRunData();
    struct Case {
        const char* name;
        std::vector<std::string> env;
        int exitCode;
        const char* category;
        const char* said;    // the game's message and the library's name, as the line has them
        const char* reason;  // a part of the library's reason that follows
        bool boxed;
    };
    const Case cases[] = {
        {"novideo", {"DISPLAY=", "SDL_VIDEODRIVER=nonexistent"}, 2, "System| ",
         "Could not initialise the video system. SDL: ", "nonexistent", true},
        {"nowindow", {"DISPLAY=", "SDL_VIDEODRIVER=dummy"}, 1, "System| ", "Could not create the window. SDL: ",
         "dummy", true},
        {"nocontext", {"MESA_GL_VERSION_OVERRIDE=3.3"}, 6, "System| ",
         "Could not create an OpenGL 4.5 core context. SDL: ", "GL context", true},
        {"nosound", {"DISPLAY=", "SDL_VIDEODRIVER=nonexistent", "ALSOFT_DRIVERS=nonexistent"}, 2, "Sound| ",
         "Could not create XAudio2 engine (88960001). OpenAL: ", "", false},
    };
    // The rest of the line from where part starts; empty when it is not there.
    auto lineOf = [](const std::string& text, const std::string& part) {
        const size_t at = text.find(part);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = Launch(c.name, {"-quitafterframe:5", "-width:320", "-height:240"}, c.env);
        EXPECT_EQ(game->Wait(), c.exitCode) << Err(c.name);
        const std::string log = Log(), err = Err(c.name);
        const std::string said = std::string(c.category) + c.said;
        for (const std::string& line : {lineOf(log, "> " + said), lineOf(err, said)}) {
            if (line.empty()) {
                ADD_FAILURE() << "no line " << said << "\n" << log << "\n" << err;
                continue;
            }
            const std::string reason = line.substr(said.size() + (line[0] == '>' ? 2 : 0));
            EXPECT_GT(reason.size(), 1u) << line;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << line;
        }
        const std::string box = lineOf(err, std::string(": ") + c.said);
        EXPECT_EQ(!box.empty(), c.boxed) << err;
        if (c.boxed) {
            EXPECT_NE(box.find(c.reason), std::string::npos) << box;
            // Logged first: a box that is never closed leaves the log saying why.
            EXPECT_LT(err.find(said), err.find(": " + std::string(c.said))) << err;
        }
    }
}

// The run folder's scripts load at start, each with its load time.
TEST_F(Game, StartsWithItsScriptsLoaded) {
    CopyRunData();
    auto game = Launch("scripts", {"-quitafterframe:10", "-width:320", "-height:240"});
    int code = game->Wait();
    EXPECT_EQ(code, 0) << Err("scripts");
    std::string log = Log();
    size_t at = log.find("> Info,Quagmor| Init LUA\n");
    ASSERT_NE(at, std::string::npos) << log;
    for (const char* name : {"common.lua", "quagmor_common.lua", "process_truck.lua", "mud_effects.lua",
                             "water_effects.lua", "events.lua", "game_logic.lua"}) {
        size_t found = log.find(std::string("> Info,Lua| Script ") + name + " compiled (", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << name << "\n" << log;
        at = found;
    }
    // Nothing went wrong on the script side.
    EXPECT_EQ(log.find("> Lua| "), std::string::npos) << log;
    EXPECT_NE(log.find("> Info,Lua| Closing state\n"), std::string::npos);
}

}  // namespace
