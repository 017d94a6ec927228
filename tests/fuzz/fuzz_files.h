// For fuzz targets whose reader takes a file of the virtual file system: one
// temporary folder per process, mounted for reading (and made the write
// directory when asked), into which each input is written before it is read.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/log.h"
#include "platform/vfs/vfs.h"

namespace qmfuzz {

// The folder made on the first call, with the given subfolder inside.
inline const std::string& Folder(const char* subfolder, bool writeDir) {
    static const std::string folder = [&] {
        char name[] = "/tmp/qm_fuzz.XXXXXX";
        std::string made = mkdtemp(name) ? name : "/tmp";
        mkdir((made + "/" + subfolder).c_str(), 0700);
        gravik::DecideLogSwitch(nullptr);  // the messages are formatted, not printed
        vfs::Init();
        if (writeDir) vfs::SetWriteDir(made.c_str());
        vfs::Mount(made.c_str(), nullptr, true);
        return made;
    }();
    return folder;
}

// Stores the input as <folder>/<name>.
inline void WriteInput(const std::string& folder, const char* name, const uint8_t* data, size_t size) {
    std::ofstream f(folder + "/" + name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace qmfuzz
