// The virtual file system over a scratch folder, for fuzz targets whose reader
// takes its input from a file: the folder is mounted and is the write
// directory, and each input is stored under the name the reader opens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/files.h"
#include "engine/log.h"
#include "platform/vfs/vfs.h"

namespace qmfuzz {

inline const std::string& ScratchFolder() {
    // Never freed: the clean-up at exit still needs it.
    static const std::string* folder = [] {
        char pattern[] = "/tmp/qmfuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();
        auto* f = new std::string(made);
        // The log would keep every line until the configuration decides it.
        gravik::DecideLogSwitch(nullptr);
        if (!vfs::Init() || !vfs::Mount(f->c_str(), nullptr, true) || !vfs::SetWriteDir(f->c_str())) abort();
        // The folder goes when the run ends, also after a finding.
        atexit([] {
            vfs::Deinit();
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return f;
    }();
    return *folder;
}

#ifdef QM_RUN_DIR
// The scratch folder first, so that an input's files stand in for the shipped
// ones, then the game's data behind it, read as the game reads it.
inline void MountGameData() {
    ScratchFolder();
    gravik::g_UnscrambleDataFiles = true;
    if (!vfs::Mount(QM_RUN_DIR "/Media", nullptr, true) || !vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true))
        abort();  // the run folder is built with the target
}
#endif

// Stores bytes as name (folders made as needed) in the scratch folder.
inline void StoreFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::filesystem::path path = std::filesystem::path(ScratchFolder()) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace qmfuzz
