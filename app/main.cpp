// The entry point: one instance, the application object, the mounts, the
// framework's callbacks, the game system, the main loop and the shutdown.
#include <string>

#include "engine/gravik.h"
#include "engine/log.h"
#include "game/quagmor.h"
#include "game/warm_up_helpers.h"
#include "platform/app/app.h"
#include "platform/os/child_process.h"
#include "platform/os/heap.h"
#include "platform/os/instance_lock.h"
#include "platform/vfs/vfs.h"

int main(int argc, char** argv) {
    pos::SetUpHeap();
    papp::SetCommandLine(argc, argv);
    gravik::ReportOutOfMemoryAtTheEnd();

    pos::InstanceLock instance;
    std::string writeDirectory = gravik::GetUserWriteDirectory();
    const auto lock = instance.Acquire(pos::InstanceLockFolder(writeDirectory), "QuagmorWindowClass");
    if (lock == pos::InstanceLock::Outcome::HeldByAnother) {
        gravik::ShowMessageBox("Quagmor already running", "Quagmor", false);
        return 0;
    }
    // Without the lock a second game could run on the same folder, each
    // setting aside or writing over what the other reads.
    if (lock == pos::InstanceLock::Outcome::Failed) {
        const std::string text = "Cant take the lock that keeps a second Quagmor off\n'" + writeDirectory + "'\n(" +
                                 instance.Trouble() + "):\nthe game does not start";
        gravik::ShowMessageBox(text.c_str(), "Quagmor", true);
        return 1;
    }
    if (!instance.Trouble().empty())
        gravik::Log("System| Cant use the lock %s; '%s' keeps a second game off the folder instead",
                    instance.Trouble().c_str(), instance.Path().c_str());
    // No cylinder detail to raise: the physics layer's cylinders are exact shapes.

    auto* app = new gravik::GRAVIK();
    // A game killed while its helpers ran left their folders behind.
    gravik::RemoveStaleWarmUpFolders();

    // The game cannot draw or load anything without any of these.
    std::string missing;
    for (const char* name : {"Shaders.zip", "Media", "Media.zip"}) {
        if (!vfs::Mount(name, nullptr, false)) {
            const char* error = vfs::GetLastError();
            gravik::Log("System| PHYSFS_mount('%s') failed! Reason: %s.", name, error ? error : "");
            missing += std::string(missing.empty() ? "" : ", ") + "'" + name + "' (" + (error ? error : "") + ")";
        }
    }

    papp::SetCallbackDeviceAcceptable(gravik::IsD3D9DeviceAcceptable);
    papp::SetCallbackModifyDeviceSettings(gravik::ModifyDeviceSettings);
    papp::SetCallbackDeviceCreated(gravik::OnD3D9DeviceCreated);
    papp::SetCallbackDeviceReset(gravik::OnD3D9DeviceReset);
    papp::SetCallbackDeviceLost(gravik::OnD3D9DeviceLost);
    papp::SetCallbackDeviceDestroyed(gravik::OnD3D9DeviceDestroyed);
    papp::SetCallbackMsgProc(gravik::MsgProc);

    papp::SetHotkeyHandling(true, false, true);
    papp::SetCursorSettings(true, true);
    papp::SetAutoChangeAdapter(false);
    papp::SetShortcutKeySettings(true, true);

    // A first start shares its warm-up out to helpers: this program, hidden.
    gravik::AllowWarmUpHelpers(pos::OwnExecutable());
    auto* game = new gravik::QUAGMOR();

    if (!missing.empty()) {
        gravik::ShowFatalError(("Cant open the game's data: " + missing).c_str());
    } else if (app->Start()) {
        papp::SetCallbackFrameRender(gravik::OnFrameRender);
        papp::SetCallbackFrameMove(gravik::OnFrameMove);
        papp::MainLoop();
        if (papp::DeviceExists()) {
            app->OnDeviceLost();
            gravik::OnD3D9DeviceDestroyed(nullptr);
        }
    }
    gravik::DeleteLoadingScreen();

    papp::SetCallbackDeviceAcceptable(nullptr);
    papp::SetCallbackModifyDeviceSettings(nullptr);
    papp::SetCallbackDeviceCreated(nullptr);
    papp::SetCallbackDeviceReset(nullptr);
    papp::SetCallbackDeviceLost(nullptr);
    papp::SetCallbackDeviceDestroyed(nullptr);
    papp::SetCallbackMsgProc(nullptr);
    int exitCode = papp::GetExitCode();
    delete game;
    delete app;
    papp::Shutdown(exitCode);
    return exitCode;
}
