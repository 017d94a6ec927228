#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/gravik.h"
#include "engine/localisation.h"
#include "engine/sound.h"
#include "game/quagmor.h"
#include "game/user_settings.h"
#include "input/input_manager.h"
#include "physics/physics_world.h"
#include "platform/app/app.h"
#include "platform/physics/physics.h"
#include "platform/vfs/vfs.h"
#include "render/flares.h"
#include "render/renderer.h"
#include "render/scene.h"
#include "tests/engine/app_env.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using gravik::QUAGMOR;
namespace vk = papp::vk;

class GameSystem : public ::testing::Test {
protected:
    void SetUp() override {
        m_Env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
        m_Env.Start();
    }
    qmtest::AppEnv m_Env;
};

TEST_F(GameSystem, ForwardsTheLogForItsLifetime) {
    gravik::GRAVIK& app = *m_Env.App();
    size_t before = app.m_LogListeners.size();
    {
        QUAGMOR game;
        EXPECT_EQ(QUAGMOR::GetInstance(), &game);
        ASSERT_EQ(app.m_LogListeners.size(), before + 1);
        EXPECT_EQ(app.m_LogListeners.back().m_Function, &gravik::ForwardLogToScript);
        EXPECT_EQ(app.m_LogListeners.back().m_Context, nullptr);
    }
    EXPECT_EQ(app.m_LogListeners.size(), before);
    EXPECT_EQ(QUAGMOR::GetInstance(), nullptr);
}

TEST_F(GameSystem, AMissingUserConfigIsCreatedEmptyAndWrittenOnlyAtTheStop) {
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    ASSERT_NE(game.GetUserConfig(), nullptr);
    EXPECT_NE(m_Env.App()->GetLogText().find("Info,Quagmor| User config not found, creating empty\n"), std::string::npos);
    EXPECT_EQ(game.GetPendingLevel(), "morvaska");
    EXPECT_FALSE(m_Env.StoredExists("UserConfig.xml"));
    game.GetUserConfig()->append_child("Progress").append_attribute("Level").set_value("morvaska");
    game.SaveUserConfig();
    EXPECT_EQ(game.GetUserConfig(), nullptr);
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
    EXPECT_STREQ(saved.child("Progress").attribute("Level").value(), "morvaska");

    // The next start reads it back.
    ASSERT_TRUE(game.Start());
    EXPECT_STREQ(game.GetUserConfig()->child("Progress").attribute("Level").value(), "morvaska");
}

TEST(GameCamera, StoredEyeWithDefaultDirectionAndTheAspectOfEachReset) {
    qmtest::AppEnv env;
    env.Seed("Config.xml", "<?xml version=\"1.0\"?>\n<Config Version=\"20130402\">\n\t<Quagmor CameraEye=\"(1; 2; 3)\">"
                           "<System RetailLog=\"true\" /></Quagmor>\n</Config>\n");
    env.Start();
    ASSERT_NE(gravik::PHYSICS_WORLD::GetInstance(), nullptr);  // the application object made the physics wrapper
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    gravik::CAMERA& camera = game.GetCamera();
    pm::Vec3 eye = camera.GetEye();
    EXPECT_NEAR(eye.x, 1.0f, 1e-5f);
    EXPECT_NEAR(eye.y, 2.0f, 1e-5f);
    EXPECT_NEAR(eye.z, 3.0f, 1e-5f);
    EXPECT_NEAR(camera.m_FieldOfView, 0.7853982f, 1e-6f);
    EXPECT_FLOAT_EQ(camera.m_Near, 0.1f);
    EXPECT_FLOAT_EQ(camera.m_Far, 512.0f);

    papp::BackBufferDesc desc;
    desc.Width = 800;
    desc.Height = 400;
    ASSERT_EQ(gravik::OnD3D9DeviceReset(desc, nullptr), 0);
    EXPECT_FLOAT_EQ(camera.m_Aspect, 2.0f);
    EXPECT_NEAR(camera.m_FieldOfView, 0.7853982f, 1e-6f);

    game.SaveUserConfig();
    pugi::xml_node product = env.App()->GetEngineConfig();
    EXPECT_STREQ(product.attribute("CameraEye").value(), "(1; 2; 3)");
    EXPECT_STREQ(product.attribute("CameraDir").value(), "(-0.58; -0.58; -0.58)");  // the default direction
    EXPECT_STREQ(product.attribute("FOV").value(), "45");
    env.Stop();
    EXPECT_EQ(gravik::PHYSICS_WORLD::GetInstance(), nullptr);
}

// A camera stored at no place, far off or looking nowhere starts where a
// first start puts it, logged, and is saved from there.
TEST(GameCamera, ADamagedStoredCameraTakesTheStartsAndSavesSoundNumbers) {
    const char* cases[] = {"CameraEye=\"(nan; 2; 3)\"", "CameraEye=\"(1; 2; 1e30)\"",
                           "CameraEye=\"(1; 2; 3)\" CameraDir=\"(0; 0; 0)\"",
                           "CameraEye=\"(1; 2; 3)\" CameraDir=\"(inf; 0; 1)\""};
    for (const char* attributes : cases) {
        qmtest::AppEnv env;
        env.Seed("Config.xml", std::string("<?xml version=\"1.0\"?>\n<Config Version=\"20130402\">\n\t<Quagmor ") +
                                   attributes + "><System RetailLog=\"true\" /></Quagmor>\n</Config>\n");
        env.Start();
        qmtest::LogCapture log;
        {
            QUAGMOR game;
            ASSERT_TRUE(game.Start());
            const pm::Vec3 eye = game.GetCamera().GetEye();
            EXPECT_EQ(eye, pm::Vec3(8, 8, 8)) << attributes;
            game.SaveUserConfig();
        }
        EXPECT_EQ(qmtest::CountLines(log.Lines(), "Quagmor| Damaged camera in the configuration, taking the start's"), 1)
            << attributes;
        pugi::xml_node product = env.App()->GetEngineConfig();
        EXPECT_STREQ(product.attribute("CameraEye").value(), "(8; 8; 8)") << attributes;
        EXPECT_STREQ(product.attribute("CameraDir").value(), "(-0.58; -0.58; -0.58)") << attributes;
        env.Stop();
    }
}

TEST_F(GameSystem, RequestsExcludeEachOtherAndAreServedOnce) {
    QUAGMOR game;
    game.RequestLevel("morvaska");
    game.RequestMainMenu();
    EXPECT_TRUE(game.IsReturnToMenuRequested());
    EXPECT_TRUE(game.GetPendingLevel().empty());
    game.RequestLevel("other");
    EXPECT_FALSE(game.IsReturnToMenuRequested());
    EXPECT_EQ(game.GetPendingLevel(), "other");
    game.ServeRequests();
    EXPECT_FALSE(game.IsReturnToMenuRequested());
    EXPECT_TRUE(game.GetPendingLevel().empty());
}

TEST_F(GameSystem, PauseCountsUsers) {
    QUAGMOR game;
    EXPECT_FALSE(game.IsPaused());
    game.SetPaused(true);
    game.SetPaused(true);
    game.SetPaused(false);
    EXPECT_TRUE(game.IsPaused());
    game.SetPaused(false);
    EXPECT_FALSE(game.IsPaused());
    game.SetPaused(false);  // never below zero
    EXPECT_EQ(game.GetPauseCount(), 0u);
}

using Steps = std::vector<std::pair<std::string, float>>;

// What a frame move fed each step, the limiter's sleeps left out.
Steps RunFrame(QUAGMOR& game, float elapsed) {
    Steps steps;
    game.m_FrameMoveProbe = [&](const char* step, float dt) {
        if (std::string(step) != "sleep") steps.emplace_back(step, dt);
    };
    gravik::OnFrameMove(0.0, elapsed, nullptr);
    game.m_FrameMoveProbe = nullptr;
    return steps;
}

TEST_F(GameSystem, TheFrameTimeIsClampedForAllButTheSound) {
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    game.ServeRequests();  // the pending "morvaska" of the start
    const float sixtieth = 0.016666668f;
    struct Case {
        float elapsed, fed;
    };
    for (const Case& c : {Case{0.2f, 0.05f}, Case{0.001f, sixtieth}, Case{0.03f, 0.03f}}) {
        const double sceneTime = game.GetFirstScene()->m_Time;
        const double physicsTime = gravik::PHYSICS_WORLD::GetInstance()->GetWorld()->GetCurrentTime();
        EXPECT_EQ(RunFrame(game, c.elapsed), (Steps{{"physics", c.fed}, {"first scene", c.fed}, {"input", c.fed},
                                                    {"game logic", c.fed}, {"second scene", c.fed},
                                                    {"sound", c.elapsed}}))
            << c.elapsed;
        EXPECT_NEAR(game.GetFirstScene()->m_Time - sceneTime, c.fed, 1e-6) << c.elapsed;
        // The world steps in whole 1/60 s steps up to the frame's time.
        EXPECT_NEAR(gravik::PHYSICS_WORLD::GetInstance()->GetWorld()->GetCurrentTime() - physicsTime, c.fed, sixtieth + 1e-4)
            << c.elapsed;
    }
    game.SaveUserConfig();
}

// How often the cap binds in play: once a minute of play has passed, the
// log tells the frames that took longer than 50 ms of the clock, and the CPU
// time a frame took. Paused frames (the intro, the menu) do not count.
TEST_F(GameSystem, AMinuteOfPlayLogsTheFramesOverTheCap) {
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    game.ServeRequests();
    int64_t now = 0;  // microseconds: the limiter never sleeps for real
    game.SetFrameClock([&] { return now; }, [&] { now += 1000; }, 1'000'000);
    qmtest::LogCapture log;
    struct Case {
        int frames;
        float elapsed;
        bool paused;
    };
    // 30 s at 0.03 s, 0.05 s (the cap itself: not over), 10 s of pause,
    // then 29.95 s at 0.5 s with a worst of 0.55 s to end the minute.
    // The paused frames burn 20 ms of CPU each, the next minute's 3 ms.
    auto burn = [](double ms) {
        const std::clock_t until = std::clock() + std::clock_t(ms * CLOCKS_PER_SEC / 1000.0);
        while (std::clock() < until) {
        }
    };
    const Case cases[] = {{1000, 0.03f, false}, {1, 0.05f, false}, {100, 0.1f, true}, {59, 0.5f, false}, {1, 0.55f, false}};
    for (const Case& c : cases) {
        if (c.paused) game.SetPaused(true);
        for (int i = 0; i < c.frames; ++i) {
            now += int64_t(c.elapsed * 1e6f);
            gravik::OnFrameMove(0.0, c.elapsed, nullptr);
            if (c.paused) burn(20.0);
        }
        if (c.paused) game.SetPaused(false);
    }
    // The next minute starts afresh; memory the game keeps over it shows as
    // heap in use (made in a paused frame, whose CPU time counts nowhere).
    game.SetPaused(true);
    std::vector<char> kept(size_t(64) << 20, 1);
    gravik::OnFrameMove(0.0, 0.5f, nullptr);
    game.SetPaused(false);
    for (int i = 0; i < 120; ++i) {
        gravik::OnFrameMove(0.0, 0.5f, nullptr);
        burn(3.0);
    }
    const std::vector<std::string>& lines = log.Lines();
    EXPECT_EQ(qmtest::CountLines(lines, "Info,Quagmor| Frames over the 50 ms cap: 60 of 1061 in the last 60 s (worst 550 ms)"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "Info,Quagmor| Frames over the 50 ms cap: 120 of 120 in the last 60 s (worst 500 ms)"), 1);
    EXPECT_EQ(qmtest::CountLines(lines, "Frames over the"), 2);
    std::vector<double> cpu;
    for (const std::string& line : lines)
        if (size_t at = line.find("CPU time of all threads: "); at != std::string::npos)
            cpu.push_back(std::atof(line.c_str() + at + 25));
    ASSERT_EQ(cpu.size(), 2u);
    EXPECT_LT(cpu[0], 0.5);  // 1.9 with the paused frames' burn
    EXPECT_GE(cpu[1], 2.9);
    EXPECT_LT(cpu[1], 3.5);
    // With each minute the process's memory, never above its own peak.
    EXPECT_EQ(qmtest::CountLines(lines, "Info,Quagmor| Memory: "), 2);
    std::vector<double> heapUsed;
    for (const std::string& line : lines) {
        double now = 0, peak = 0, used = 0, spare = 0;
        if (size_t at = line.find("Memory: "); at != std::string::npos &&
                                                 std::sscanf(line.c_str() + at,
                                                             "Memory: %lf MiB resident, %lf MiB at most; heap %lf MiB in "
                                                             "use, %lf MiB free",
                                                             &now, &peak, &used, &spare) == 4) {
            EXPECT_GT(now, 1.0) << line;
            EXPECT_LE(now, peak) << line;
            EXPECT_GE(spare, 0.0) << line;
            heapUsed.push_back(used);
        }
    }
    ASSERT_EQ(heapUsed.size(), 2u);
    EXPECT_GT(heapUsed[0], 1.0);
    EXPECT_GE(heapUsed[1] - heapUsed[0], 63.0) << "the 64 MiB kept over the second minute";
    EXPECT_EQ(kept[kept.size() / 2], 1);
    game.SaveUserConfig();
}

TEST_F(GameSystem, PausedTheWorldAndScenesStandButTheSoundRuns) {
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    game.ServeRequests();
    game.SetPaused(true);
    const double sceneTime = game.GetFirstScene()->m_Time;
    const double secondTime = game.GetSecondScene()->m_Time;
    const double physicsTime = gravik::PHYSICS_WORLD::GetInstance()->GetWorld()->GetCurrentTime();
    // The input manager and the game logic still run: the menus that pause the game are worked with them.
    EXPECT_EQ(RunFrame(game, 0.02f), (Steps{{"input", 0.02f}, {"game logic", 0.02f}, {"sound", 0.02f}}));
    EXPECT_EQ(game.GetFirstScene()->m_Time, sceneTime);
    EXPECT_EQ(game.GetSecondScene()->m_Time, secondTime);
    EXPECT_EQ(gravik::PHYSICS_WORLD::GetInstance()->GetWorld()->GetCurrentTime(), physicsTime);
    game.SetPaused(false);
    EXPECT_EQ(RunFrame(game, 0.02f).size(), 6u);
    game.SaveUserConfig();
}

TEST_F(GameSystem, RequestsAreServedFirstInTheFrameMoveAndOnlyOnce) {
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    // The start leaves the first level pending.
    Steps steps = RunFrame(game, 0.02f);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().first, "start level");
    EXPECT_EQ(RunFrame(game, 0.02f).front().first, "physics");

    game.RequestLevel("alpine");
    game.RequestMainMenu();  // replaces the level: the two never wait together
    steps = RunFrame(game, 0.02f);
    EXPECT_EQ(steps.front().first, "return to menu");
    EXPECT_EQ(steps[1].first, "physics");
    game.RequestMainMenu();
    game.RequestLevel("alpine");
    steps = RunFrame(game, 0.02f);
    EXPECT_EQ(steps.front().first, "start level");
    EXPECT_EQ(steps[1].first, "physics");
    game.SaveUserConfig();
}

TEST_F(GameSystem, TheLimiterHoldsEachFrameToASixtiethInMillisecondSleeps) {
    QUAGMOR game;
    int64_t now = 1'000'000;  // microseconds
    int sleeps = 0;
    game.SetFrameClock([&] { return now; },
                       [&] {
                           ++sleeps;
                           now += 1000;
                       },
                       1'000'000);
    struct Case {
        int64_t work;  // before the limiter
        int sleeps;
    };
    // 1 ms sleeps while more than 1 ms of the 16.667 ms remains.
    const Case cases[] = {{5000, 11}, {0, 16}, {15700, 0}, {20000, 0}, {15600, 1}};
    for (const Case& c : cases) {
        sleeps = 0;
        const int64_t start = now;
        now += c.work;
        game.LimitFrame();
        EXPECT_EQ(sleeps, c.sleeps) << c.work;
        EXPECT_GE(now - start, std::max<int64_t>(c.work, 15667)) << c.work;
    }
}

TEST(Screenshot, NamedByDateAndTimeAndNeverReplacingAnEarlierShot) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    const std::string stamp = gravik::MakeScreenshotStamp(when);
    EXPECT_EQ(stamp, "123126_235958");
    qmtest::TempDir dir;
    EXPECT_EQ(gravik::FreeScreenshotStamp(dir.Str(), stamp), "123126_235958");
    dir.Write("shot123126_235958.png", "first");
    EXPECT_EQ(gravik::FreeScreenshotStamp(dir.Str(), stamp), "123126_235958_2");
    dir.Write("shot123126_235958_2.png", "second");
    EXPECT_EQ(gravik::FreeScreenshotStamp(dir.Str(), stamp), "123126_235958_3");
}

TEST_F(GameSystem, CreatesItsSystemsAndRemovesThemAgain) {
    {
        QUAGMOR game;
        EXPECT_NE(gravik::SOUND_SYSTEM::GetInstance(), nullptr);
        EXPECT_NE(gravik::FLARE_SYSTEM::GetInstance(), nullptr);
        EXPECT_NE(gravik::RENDERER::GetInstance(), nullptr);
        // The collision layers are set: trucks meet the terrain, rays do not meet trucks.
        pk::GroupFilter* filter = gravik::PHYSICS_WORLD::GetInstance()->GetFilter();
        EXPECT_TRUE(filter->IsCollisionEnabled(2, 1));
        EXPECT_FALSE(filter->IsCollisionEnabled(8, 2));
    }
    EXPECT_EQ(gravik::SOUND_SYSTEM::GetInstance(), nullptr);
    EXPECT_EQ(gravik::FLARE_SYSTEM::GetInstance(), nullptr);
    EXPECT_EQ(gravik::RENDERER::GetInstance(), nullptr);
}

const char* kStoredProgress =
    "<?xml version=\"1.0\"?>\n<UserConfig><Default Version=\"20130604\" IsFirstLaunch=\"false\">"
    "<Levels CurrentLevel=\"morvaska\"><morvaska DayTime=\"7.5\"><TruckPosition Org=\"(1; 2; 3)\" Name=\"first\"/>"
    "</morvaska></Levels><Trucks ActiveTruck=\"first\"><first Tpl=\"truck_a\"/></Trucks>"
    "<Settings Keep=\"me\"/></Default></UserConfig>\n";

TEST_F(GameSystem, StartReadsTheProgressAndTheStopWritesItBackAndClearsIt) {
    m_Env.Stored("UserConfig.xml", kStoredProgress);
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    const gravik::USER_PROGRESS& progress = game.GetProgress();
    EXPECT_FALSE(progress.m_FirstLaunch);
    EXPECT_EQ(progress.m_CurrentLevel, "morvaska");
    ASSERT_EQ(progress.m_Levels.size(), 1u);
    ASSERT_EQ(progress.m_Levels[0].m_TruckPositions.size(), 1u);
    EXPECT_EQ(progress.m_Trucks.size(), 1u);
    EXPECT_EQ(m_Env.App()->GetLogText().find("User config not found"), std::string::npos);

    game.GetProgress().m_Levels[0].m_DayTime = 19.25f;
    game.SaveUserConfig();
    EXPECT_TRUE(game.GetProgress().m_Levels.empty());
    EXPECT_EQ(game.GetLuaVM(), nullptr);
    EXPECT_EQ(game.GetFirstScene(), nullptr);
    EXPECT_EQ(game.GetSecondScene(), nullptr);

    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node node = saved.child("UserConfig").child("Default");
    EXPECT_STREQ(node.child("Levels").child("morvaska").attribute("DayTime").value(), "19.25");
    // The settings are written as the game runs with them, and only they.
    EXPECT_STREQ(node.child("Settings").attribute("LODDistance").value(),
                 std::to_string(gravik::g_LodDistanceLevel).c_str());
    EXPECT_FALSE(node.child("Settings").attribute("Keep"));
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(m_Env.WriteDir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // A device re-creation starts again: the progress comes back and the first level is pending again.
    ASSERT_TRUE(game.Start());
    EXPECT_FLOAT_EQ(game.GetProgress().m_Levels.at(0).m_DayTime, 19.25f);
    EXPECT_EQ(game.GetPendingLevel(), "morvaska");
    game.SaveUserConfig();
}

// A player's file the game cannot take goes aside, never over an earlier one;
// what the player chose that still reads whole there (the language, the
// settings, the keys) comes into the fresh file, each checked as usual, and
// the player is told once where the old file is.
TEST_F(GameSystem, AnUnreadableUserConfigIsKeptAsideAndWhatStillReadsIsTakenOver) {
    // The player's language, a level of detail and the brake on J.
    const std::string player = "<Settings LODDistance=\"0\"/><Controls><Key Control=\"ui_brake\" First=\"74\"/></Controls>";
    const std::string german = " CurrentLanguage=\"de\"";
    struct Case {
        std::string stored, line;
        const char* takenOver;  // as the log and the box say it; null: nothing
        const char* language;   // the one asked for after the start
        int lod;                // the level of detail in use
        uint8_t brake, menu;    // the keys in use
    } cases[] = {
        // Cut short in a key's code: the element it breaks off in is left out ("8" of "80" is no key).
        {"<UserConfig><Default Version=\"20130604\"" + german + ">" + player.substr(0, player.size() - 11) +
             "<Key Control=\"ui_menu\" First=\"8",
         "XML| 'UserConfig.xml' does not parse, kept as 'UserConfig.xml.bad2'\n", "language, settings and keys", "de",
         0, 'J', vk::Escape},
        // Cut short in the settings: they are left out, the language before them stays.
        {"<UserConfig><Default Version=\"20130604\"" + german + "><Settings GrassDensity=\"1\" LODDistance=\"0",
         "XML| 'UserConfig.xml' does not parse, kept as 'UserConfig.xml.bad2'\n", "language", "de", 1, 'S',
         vk::Escape},
        // Cut short in the language: nothing of it is whole.
        {"<UserConfig><Default Version=\"20130604\" CurrentLanguage=\"d",
         "XML| 'UserConfig.xml' does not parse, kept as 'UserConfig.xml.bad2'\n", nullptr, "en", 1, 'S', vk::Escape},
        // Damaged in the middle: what came before stands, the damaged settings go.
        {"<UserConfig><Default Version=\"20130604\"" + german +
             "><Controls><Key Control=\"ui_brake\" First=\"74\"/></Controls><Settings LODDistance=\"0\" & /></Default>"
             "</UserConfig>",
         "XML| 'UserConfig.xml' does not parse, kept as 'UserConfig.xml.bad2'\n", "language and keys", "de", 1, 'J',
         vk::Escape},
        {"", "XML| 'UserConfig.xml' is empty or unreadable, kept as 'UserConfig.xml.bad2'\n", nullptr, "en", 1, 'S',
         vk::Escape},
        // Parsed, and still no file the game can take: its progress would be written over.
        {"<UserConfig><Default Version=\"nan\"" + german + "><Levels CurrentLevel=\"morvaska\"/>" + player +
             "</Default></UserConfig>",
         "Quagmor| 'UserConfig.xml' has a damaged Version 'nan', kept as 'UserConfig.xml.bad2'\n",
         "language, settings and keys", "de", 0, 'J', vk::Escape},
        {"<UserConfig><Default Version=\"20130604abc\">" + player + "</Default></UserConfig>",
         "Quagmor| 'UserConfig.xml' has a damaged Version '20130604abc', kept as 'UserConfig.xml.bad2'\n",
         "settings and keys", "en", 0, 'J', vk::Escape},
        {"<UserConfig><Default Version=\"20991231\"" + german + "/></UserConfig>",
         "Quagmor| 'UserConfig.xml' is of version 20991231, not 20130604, kept as 'UserConfig.xml.bad2'\n",
         "language", "de", 1, 'S', vk::Escape},
        // Taken over, each value is checked as the game's own file's: 9 is past the
        // levels of detail, 300 no key code.
        {"<UserConfig><Default Version=\"20130402\"" + german +
             "><Settings LODDistance=\"9\"/><Controls><Key Control=\"ui_brake\" First=\"300\"/>"
             "<Key Control=\"ui_menu\" First=\"80\"/></Controls></Default></UserConfig>",
         "Quagmor| 'UserConfig.xml' is of version 20130402, not 20130604, kept as 'UserConfig.xml.bad2'\n",
         "language, settings and keys", "de", 2, 'S', 'P'},
        {"<UserConfig><Default IsFirstLaunch=\"false\"" + german + ">" + player + "</Default></UserConfig>",
         "Quagmor| 'UserConfig.xml' has no Version, kept as 'UserConfig.xml.bad2'\n", "language, settings and keys",
         "de", 0, 'J', vk::Escape},
        // No player's file at all: nothing is taken from it.
        {"<UserConfig><Other Version=\"20130604\"" + german + ">" + player + "</Other></UserConfig>",
         "Quagmor| 'UserConfig.xml' holds no 'Default', kept as 'UserConfig.xml.bad2'\n", nullptr, "en", 1, 'S',
         vk::Escape},
        {"<Config><Default Version=\"20130604\"" + german + ">" + player + "</Default></Config>",
         "Quagmor| 'UserConfig.xml' has the root 'Config', not 'UserConfig', kept as 'UserConfig.xml.bad2'\n",
         nullptr, "en", 1, 'S', vk::Escape},
    };
    // The box's texts come from the game's languages.
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true));
    gravik::SetLanguage("en");
    gravik::LoadLanguages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::filesystem::remove(m_Env.WriteDir() / "UserConfig.xml.bad2");
        gravik::SetLanguage("en");
        gravik::g_LodDistanceLevel = 1;
        const size_t before = m_Env.App()->GetLogText().size();
        m_Env.Stored("UserConfig.xml", c.stored);
        m_Env.Stored("UserConfig.xml.bad", "an earlier one");
        QUAGMOR game;
        qmtest::LogCapture box;
        ASSERT_TRUE(game.Start());
        const std::string log = m_Env.App()->GetLogText().substr(before);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("Info,Quagmor| User config unreadable, creating empty\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("User config not found"), std::string::npos) << log;
        const std::string taken = c.takenOver ? c.takenOver : "nothing";
        EXPECT_NE(log.find("Quagmor| Taken over from 'UserConfig.xml.bad2': " + taken + "\n"), std::string::npos)
            << log;
        EXPECT_EQ(m_Env.ReadStored("UserConfig.xml.bad"), "an earlier one");
        EXPECT_EQ(m_Env.ReadStored("UserConfig.xml.bad2"), c.stored);
        EXPECT_FALSE(m_Env.StoredExists("UserConfig.xml"));

        EXPECT_EQ(gravik::GetRequestedLanguage(), c.language);
        EXPECT_EQ(gravik::g_LodDistanceLevel, c.lod);
        const auto& keys = gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable();
        EXPECT_EQ(keys[gravik::ACTION_BRAKE].first, c.brake);
        EXPECT_EQ(keys[gravik::ACTION_MENU].first, c.menu);
        // The box (standard error, where none may open) says where the old file is.
        const std::string said =
            "Quagmor: Your saved progress and settings could not be read:\n'UserConfig.xml' " +
            c.line.substr(c.line.find("' ") + 2, c.line.find(", kept as") - c.line.find("' ") - 2) +
            ".\nThe old file is kept as\n'" + (m_Env.WriteDir() / "UserConfig.xml.bad2").string() + "'.\n" +
            (c.takenOver ? "Taken over from it: " + taken + ".\nThe progress starts anew.\n"
                         : std::string("Nothing of it could be taken over; the game starts as on its first run.\n"));
        EXPECT_EQ(qmtest::CountLines(box.Lines(), "Quagmor: "), 1) << box.Text();
        // A German player's box says it in German (StoredSettings has its every word).
        const std::string keptAt = (m_Env.WriteDir() / "UserConfig.xml.bad2").string();
        if (std::string(c.language) == "de")
            EXPECT_NE(box.Text().find("'" + keptAt + "'.\nDaraus übernommen: "), std::string::npos) << box.Text();
        else
            EXPECT_NE(box.Text().find(said), std::string::npos) << box.Text();

        game.SaveUserConfig();
        pugi::xml_document saved;
        EXPECT_TRUE(saved.load_file((m_Env.WriteDir() / "UserConfig.xml").c_str()));
        EXPECT_EQ(m_Env.ReadStored("UserConfig.xml.bad2"), c.stored);
        // The next start takes the fresh file as it is: nothing goes aside, nothing is said.
        qmtest::LogCapture next;
        ASSERT_TRUE(game.Start());
        EXPECT_EQ(next.Text().find("Quagmor: "), std::string::npos) << next.Text();
        EXPECT_EQ(next.Text().find("kept as"), std::string::npos) << next.Text();
        EXPECT_EQ(gravik::GetRequestedLanguage(), c.language);
        EXPECT_EQ(gravik::g_LodDistanceLevel, c.lod);
        EXPECT_EQ(gravik::GAME_INPUT_MANAGER::GetInstance()->GetKeyTable()[gravik::ACTION_BRAKE].first, c.brake);
        game.SaveUserConfig();
    }
    gravik::SetLanguage("en");
    gravik::ClearLanguageList();
}

TEST_F(GameSystem, ASaveThatCannotBeStoredIsReportedAndLeavesNothingBehind) {
    QUAGMOR game;
    ASSERT_TRUE(game.Start());
    // A folder come in the file's place during the run: it cannot be replaced.
    std::filesystem::create_directories(m_Env.WriteDir() / "UserConfig.xml" / "inside");
    game.SaveUserConfig();
    EXPECT_NE(m_Env.App()->GetLogText().find("Quagmor| Cant save user config\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(m_Env.WriteDir() / "UserConfig.xml" / "inside"));
    for (const auto& entry : std::filesystem::directory_iterator(m_Env.WriteDir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
