// The application object's device events over the real framework and
// graphics device (SDL's offscreen driver, Mesa's GL).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/gravik.h"
#include "engine/resources.h"
#include "platform/app/app.h"
#include "tests/engine/app_env.h"
#include "tests/support/offscreen_window.h"

namespace {

// Filled by the owner's callbacks in call order. Only a reset adds to devices, so that list is
// shorter than events, which also holds the losses.
struct Seen {
    std::vector<std::string> events;
    std::vector<gravik::DEVICE*> devices;
};

// Nothing in the test calls this object or registers it by hand, so the events reach it through
// its base class. It keeps a reference to the record, which therefore has to outlive it.
class Owner : public gravik::VIDEOMEMORY_OBJECT {
public:
    explicit Owner(Seen& seen) : m_Seen(seen) {}
    int32_t OnResetDevice(gravik::DEVICE* device, const papp::BackBufferDesc& desc) override {
        m_Seen.events.push_back("reset " + std::to_string(desc.Width) + "x" + std::to_string(desc.Height));
        m_Seen.devices.push_back(device);
        return 0;
    }
    void OnLostDevice() override { m_Seen.events.push_back("lost"); }
    Seen& m_Seen;
};

TEST(DeviceCycle, OwnersGetTheDeviceAndTheNewSizeThroughAFullScreenToggle) {
    qmtest::UseOffscreenVideo();
    qmtest::AppEnv env;
    env.Seed("Config.xml", qmtest::AppEnv::ConfigText("RetailLog=\"true\""));
    gravik::GRAVIK& app = env.Start();
    Seen seen;
    // Declared after the record so that it is destroyed first, and created before the device so
    // that it sees the first reset.
    Owner owner(seen);

    papp::SetCallbackDeviceCreated([](const papp::BackBufferDesc& desc, void*) {
        return gravik::GRAVIK::GetInstance()->OnDeviceCreated(desc);
    });
    papp::SetCallbackDeviceReset(gravik::OnD3D9DeviceReset);
    papp::SetCallbackDeviceLost(gravik::OnD3D9DeviceLost);
    papp::SetCallbackDeviceDestroyed([](void*) { gravik::GRAVIK::GetInstance()->OnDeviceDestroyed(); });
    ASSERT_EQ(papp::CreateWindow(L"TestWindowClass", L"Test", 0, 0, 320, 288, false), papp::kOk);
    ASSERT_EQ(papp::CreateDevice(0, true, 320, 288), papp::kOk);
    ASSERT_NE(gravik::GetDevice(), nullptr);
    EXPECT_NE(gravik::RESOURCES::GetInstance(), nullptr);
    ASSERT_EQ(papp::ToggleFullScreen(), papp::kOk);
    // The full-screen size depends on the display, so it is read here, while the device still
    // exists, and the expected text is built from it.
    papp::BackBufferDesc full = papp::GetBackBufferDesc();
    papp::Shutdown(0);

    // Creation gives the first reset, the toggle a loss followed by a reset, and shutdown the last
    // loss.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"reset 320x288", "lost",
                                                     "reset " + std::to_string(full.Width) + "x" + std::to_string(full.Height),
                                                     "lost"}));
    ASSERT_EQ(seen.devices.size(), 2u);
    EXPECT_NE(seen.devices[0], nullptr);
    // The toggle resets the existing device rather than making a new one, so both resets carry the
    // same pointer.
    EXPECT_EQ(seen.devices[0], seen.devices[1]);
    EXPECT_EQ(gravik::GetDevice(), nullptr);
    EXPECT_EQ(gravik::RESOURCES::GetInstance(), nullptr);
    std::string log = app.GetLogText();
    EXPECT_NE(log.find("Info,System| D3D9Device reset (320 x 288, hDeviceWindow = "), std::string::npos);
    EXPECT_NE(log.find("Info,System| D3D9Device destroyed.\n"), std::string::npos);
    // The callbacks are held outside this test's objects, so they are cleared to keep a later test
    // from being called through them.
    papp::SetCallbackDeviceLost(nullptr);
    papp::SetCallbackDeviceCreated(nullptr);
    papp::SetCallbackDeviceReset(nullptr);
    papp::SetCallbackDeviceDestroyed(nullptr);
}

}  // namespace
