/*
 * Brings up the file system, a headless device and the game's resources, each step needing the
 * ones before it, and takes them down in reverse. A failed Open cleans up nothing itself: the
 * destructor runs after it too and copes with a device or resources never made.
 */
#include "bench/support/bench_device.h"

#include <filesystem>

#include "engine/files.h"
#include "engine/gravik.h"
#include "engine/resources.h"
#include "platform/gfx/device.h"
#include "platform/vfs/vfs.h"
#include "render/device_utils.h"
#include "render/material.h"

namespace qmbench {

bool BenchDevice::Open(const char* name, uint32_t width, uint32_t height) {
    tmp = (std::filesystem::temp_directory_path() / name).string();
    std::filesystem::create_directories(tmp);
    // The scratch folder is both written to and mounted, so a file saved there can be read back.
    if (!vfs::Init() || !vfs::SetWriteDir(tmp.c_str()) || !vfs::Mount(tmp.c_str(), nullptr, true)) return false;
    for (const char* archive : {"/Shaders.zip", "/Media", "/Media.zip"})
        if (!vfs::Mount((std::string(QM_RUN_DIR) + archive).c_str(), nullptr, true)) return false;
    gravik::g_UnscrambleDataFiles = true;
    gravik::g_DefaultMaterialEffectName = "Quagmor/Default";
    // Measured as players run it: llvmpipe on its own threads.
    if (!ctx.Create(width, height, true, pg::HeadlessContext::Rasteriser::DriverThreads) ||
        pg::Failed(pg::CreateDevice(ctx.Params(), &dev)))
        return false;
    gravik::CreateVertexDeclarations(dev);
    resources = new gravik::RESOURCES(dev);
    return true;
}

BenchDevice::~BenchDevice() {
    delete resources;
    gravik::ReleaseVertexDeclarations();
    if (dev) {
        dev->UseProgram(0);
        dev->Release();
    }
    vfs::Deinit();
    if (!tmp.empty()) {
        // With an error code, a folder that cannot be removed does not throw out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(tmp, ec);
    }
}

}  // namespace qmbench
