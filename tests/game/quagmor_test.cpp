#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>

#include "engine/gravik.h"
#include "game/quagmor.h"
#include "physics/havok.h"
#include "platform/app/app.h"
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

TEST(GameCamera, StoredEyeWithDefaultDirectionAndTheAspectOfEachReset) {
    qmtest::AppEnv env;
    env.Seed("Config.xml", "<?xml version=\"1.0\"?>\n<Config Version=\"20130402\">\n\t<Quagmor CameraEye=\"(1; 2; 3)\">"
                           "<System RetailLog=\"true\" /></Quagmor>\n</Config>\n");
    env.Start();
    ASSERT_NE(gravik::HAVOK::GetInstance(), nullptr);  // the application object made the physics wrapper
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
    EXPECT_EQ(gravik::HAVOK::GetInstance(), nullptr);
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
