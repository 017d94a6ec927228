/*
 * Ties the virtual file system's lifetime to an object, shutting it down only if it started.
 */
#include "tests/support/vfs_session.h"

#include "platform/vfs/vfs.h"

namespace qmtest {

VfsSession::VfsSession() { m_Ok = vfs::Init(); }

bool VfsSession::MountRunFolder(const std::filesystem::path& writeDir) {
    std::error_code ec;
    std::filesystem::create_directories(writeDir, ec);
    // Stops at the first step that fails; the steps before it are not undone here.
    return m_Ok && vfs::SetWriteDir(writeDir.c_str()) && vfs::Mount(QM_RUN_DIR "/Shaders.zip", nullptr, true) &&
           vfs::Mount(QM_RUN_DIR "/Media", nullptr, true) && vfs::Mount(QM_RUN_DIR "/Media.zip", nullptr, true);
}

VfsSession::~VfsSession() {
    if (m_Ok) vfs::Deinit();
}

}  // namespace qmtest
