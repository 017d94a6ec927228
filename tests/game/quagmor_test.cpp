#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "engine/gravik.h"
#include "game/quagmor.h"
#include "tests/engine/app_env.h"

namespace {

using gravik::QUAGMOR;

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

}  // namespace
