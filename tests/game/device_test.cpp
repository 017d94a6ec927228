// The game system through the framework's real device events (SDL's offscreen
// driver, Mesa's GL) with the run folder's data: "media.xml" at device creation,
// the start, a device created again inside one run, and the stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "engine/gravik.h"
#include "game/debris_handler.h"
#include "game/impact_handler.h"
#include "game/quagmor.h"
#include "platform/app/app.h"
#include "platform/vfs/vfs.h"
#include "tests/engine/app_env.h"
#include "tests/support/offscreen_window.h"

namespace {

using gravik::QUAGMOR;

TEST(GameDevice, CreationLoadsTheMediaAndStartsAndACreationAgainRestartsFromTheSavedFile) {
    qmtest::UseOffscreenVideo();
    qmtest::AppEnv env;
    env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
    gravik::GRAVIK& app = env.Start();
    ASSERT_TRUE(vfs::Mount(QM_RUN_DIR "/Media", nullptr, true));
    auto* game = new QUAGMOR;

    papp::SetCallbackDeviceCreated(gravik::OnD3D9DeviceCreated);
    papp::SetCallbackDeviceReset(gravik::OnD3D9DeviceReset);
    papp::SetCallbackDeviceLost(gravik::OnD3D9DeviceLost);
    papp::SetCallbackDeviceDestroyed(gravik::OnD3D9DeviceDestroyed);
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 320, 240, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, 320, 240), papp::kOk);

    // The media tables are there for the systems that read them.
    pugi::xml_node impacts = gravik::GetMediaDataNode("ImpactTypes");
    ASSERT_TRUE(impacts) << app.GetLogText();
    EXPECT_STREQ(impacts.first_child().name(), "Metal");
    EXPECT_TRUE(gravik::GetMediaDataNode("DebrisTypes").child("Branches"));
    EXPECT_FALSE(gravik::GetMediaDataNode("Missing"));
    // The impact and debris types are read from them.
    gravik::QUAGMOR_IMPACT_HANDLER* impactTypes = gravik::QUAGMOR_IMPACT_HANDLER::GetInstance();
    ASSERT_NE(impactTypes, nullptr);
    ASSERT_EQ(impactTypes->m_Types.size(), 3u);
    ASSERT_NE(gravik::QUAGMOR_DEBRIS_HANDLER::GetInstance(), nullptr);
    EXPECT_EQ(gravik::QUAGMOR_DEBRIS_HANDLER::GetInstance()->m_Queue.m_Types.size(), 4u);
    EXPECT_EQ(game->GetPendingLevel(), "morvaska");
    ASSERT_NE(game->GetLuaVM(), nullptr);
    EXPECT_NE(app.GetLogText().find("Info,Quagmor| User config not found, creating empty\n"), std::string::npos);

    // The framework's device created anew: the stop, then the start again.
    game->ServeRequests();
    game->GetProgress().m_CurrentLevel = "morvaska";
    papp::BackBufferDesc desc = papp::GetBackBufferDesc();
    gravik::OnD3D9DeviceLost(nullptr);
    gravik::OnD3D9DeviceDestroyed(nullptr);
    EXPECT_FALSE(gravik::GetMediaDataNode());
    // The types' sound sets go with the device; the types and their indices stay.
    for (const gravik::IMPACT_TYPE& type : impactTypes->m_Types)
        EXPECT_TRUE(!type.m_SoundSets[0] && !type.m_SoundSets[1]) << type.m_Name;
    EXPECT_EQ(impactTypes->m_Types.size(), 3u);
    EXPECT_EQ(game->GetLuaVM(), nullptr);
    EXPECT_EQ(game->GetUserConfig(), nullptr);
    ASSERT_TRUE(env.StoredExists("UserConfig.xml"));
    ASSERT_EQ(gravik::OnD3D9DeviceCreated(desc, nullptr), 0);
    EXPECT_EQ(game->GetProgress().m_CurrentLevel, "morvaska");
    EXPECT_FALSE(game->GetProgress().m_FirstLaunch);
    EXPECT_EQ(game->GetPendingLevel(), "morvaska");  // pending again, as on the first start
    EXPECT_TRUE(gravik::GetMediaDataNode("ImpactTypes"));
    EXPECT_EQ(impactTypes->m_Types.size(), 3u) << "read again under their names";

    papp::Shutdown(0);
    EXPECT_FALSE(gravik::GetMediaDataNode());
    EXPECT_EQ(game->GetUserConfig(), nullptr);
    papp::SetCallbackDeviceCreated(nullptr);
    papp::SetCallbackDeviceReset(nullptr);
    papp::SetCallbackDeviceLost(nullptr);
    papp::SetCallbackDeviceDestroyed(nullptr);
    delete game;
    env.Stop();

    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file((env.WriteDir() / "UserConfig.xml").c_str()));
    pugi::xml_node node = saved.child("UserConfig").child("Default");
    EXPECT_STREQ(node.child("Levels").attribute("CurrentLevel").value(), "morvaska");
    EXPECT_STREQ(node.attribute("IsFirstLaunch").value(), "false");
    pugi::xml_document config;
    ASSERT_TRUE(config.load_file((env.WriteDir() / "Config.xml").c_str()));
    pugi::xml_node product = config.child("Config").child("Quagmor");
    EXPECT_TRUE(product.attribute("CameraEye"));
    EXPECT_TRUE(product.attribute("CameraDir"));
    EXPECT_STREQ(product.attribute("FOV").value(), "45");
}

}  // namespace
