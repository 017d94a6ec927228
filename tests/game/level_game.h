// The game system started on the run folder's data, with a sound device that
// writes into a file: the demo level, the game's trucks and scripts, and a
// resource manager without a graphics device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "engine/files.h"
#include "engine/localisation.h"
#include "engine/resources.h"
#include "engine/xml_file.h"
#include "game/debris_handler.h"
#include "game/drive_logic.h"
#include "game/game_logic.h"
#include "game/impact_handler.h"
#include "game/quagmor.h"
#include "physics/physics_world.h"
#include "physics/physics_model.h"
#include "platform/vfs/vfs.h"
#include "render/material.h"
#include "terrain/terrain.h"
#include "tests/engine/app_env.h"
#include "tests/game/pass_intro.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/wave_output.h"
#include "vehicles/truck.h"
#include "vehicles/truck_addon.h"
#include "vehicles/truck_template.h"

namespace qmtest {

inline double g_FrameworkTime = 0;  ///< (s)

// OpenAL Soft reads its configuration once per process: the wave writer is
// chosen before any test of the suite opens a sound device.
inline const bool g_WaveOutputChosen = (WaveOutput::Get(), true);

class LevelGame : public ::testing::Test {
public:
    // The steps of the shared coupling (tests/support/hauler_coupling.h) that
    // every level game plays alike; a suite adds how it takes the hauler and
    // taps the trailer key.
    bool WaitStartLock() {
        Frames(int(gravik::DRIVE_LOGIC::kStartLockSeconds * 60) + 10);
        return Drive()->IsStartCountdownDone();
    }
    bool Towing() const { return Driven()->m_Trailer != nullptr; }

protected:
    static constexpr float kFrame = 1.0f / 60.0f;

    void SetUp() override {
        m_Env.Seed("Config.xml", AppEnv::ConfigText("RetailLog=\"true\""));
        m_Env.Start();
        gravik::g_UnscrambleDataFiles = true;
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true)) << "the run folder has no Media/";
        ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true)) << "the run folder has no Media.zip";
        m_Resources = new gravik::RESOURCES(nullptr);
    }
    void TearDown() override {
        Stop();
        gravik::TRUCK_TEMPLATE::ReleaseTemplates();
        delete m_Resources;
        gravik::MODEL_MATERIAL::ClearFileCache();
        gravik::g_UnscrambleDataFiles = false;
        // The languages are the process's: a test (or a player's file it
        // started from) that asked for one leaves none asked for, and none
        // loaded, to the next.
        gravik::SetLanguage("");
        gravik::ClearLanguageList();
    }
    // A user configuration the start reads, before StartGame.
    void StoreUserConfig(const std::string& text) { m_Env.Stored("UserConfig.xml", text); }
    // With mediaTypes the impact and debris types are read first, as the
    // device's creation reads them before the game starts.
    void StartGame(bool mediaTypes = false) {
        m_Game = std::make_unique<gravik::QUAGMOR>();
        // Frames as fast as they come: the limiter's clock sees each take
        // 20 ms, so no frame sleeps to keep the game to 60 a second.
        m_Game->SetFrameClock([this] { return m_LimiterNow += 20000; }, [] {}, 1'000'000);
        if (mediaTypes) {
            m_Media.reset(gravik::LoadXmlWithTemplates("media.xml", true));
            ASSERT_NE(m_Media, nullptr);
            gravik::QUAGMOR_IMPACT_HANDLER::GetInstance()->LoadImpactTypes(m_Media->child("MediaData"));
            gravik::QUAGMOR_DEBRIS_HANDLER::GetInstance()->LoadDebrisTypes(m_Media->child("MediaData"));
        }
        ASSERT_TRUE(m_Game->Start());
        ASSERT_NE(Logic(), nullptr);
    }
    // The stop of the game system: the progress and the player's file written.
    void Stop() {
        if (!m_Game) return;
        m_Game->SaveUserConfig();
        m_Game.reset();
        m_Media.reset();
    }
    // One frame move of the game, as the framework runs it, its time moving on.
    void Frame(float elapsed = kFrame) {
        g_FrameworkTime += elapsed;
        gravik::OnFrameMove(g_FrameworkTime, elapsed, nullptr);
    }
    // The framework's time as its loop would keep it over these frames.
    static double FrameworkTime() { return g_FrameworkTime; }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    void PassIntro() { qmtest::PassIntro([this] { Frame(); }); }
    // The first frame, which starts the level, and its intro passed.
    void EnterLevel() {
        Frame();
        PassIntro();
    }
    gravik::GAME_LOGIC* Logic() const { return gravik::GAME_LOGIC::GetInstance(); }
    gravik::DRIVE_LOGIC* Drive() const { return gravik::DRIVE_LOGIC::GetInstance(); }
    gravik::TERRAIN* Terrain() const { return Logic() ? Logic()->GetTerrain() : nullptr; }
    gravik::TRUCK* Driven() const { return Drive() ? Drive()->GetActiveTruck() : nullptr; }
    static pm::Vec3 Position(const gravik::TRUCK* t) {
        pm::Matrix m;
        t->GetWorldMatrix(&m, false);
        return {m._41, m._42, m._43};
    }
    int LogCount(const std::string& part) {
        const std::string& log = m_Env.App()->GetLogText();
        int n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    }

    AppEnv m_Env;
    gravik::RESOURCES* m_Resources = nullptr;
    std::unique_ptr<gravik::QUAGMOR> m_Game;
    std::unique_ptr<pugi::xml_document> m_Media;
    int64_t m_LimiterNow = 0;  // (µs) the frame limiter's clock
};

}  // namespace qmtest
