/*
 * Checks game file code from both sides: what is written through the virtual file system is read
 * back straight from disk, and what is stored straight on disk is read through the file system.
 * Opening by name depends on the folders set up before, so a test mounts or sets its write folder
 * first.
 */
#include "tests/support/temp_vfs.h"

#include <filesystem>

#include "platform/vfs/vfs.h"
#include "tests/support/scramble_fixture.h"
#include "tests/support/stderr_capture.h"

namespace qmtest {

namespace {

std::filesystem::path Folder(const TempDir& dir, const std::string& folder) {
    // Appending an empty name would leave a trailing separator on the path.
    return folder.empty() ? dir.Path() : dir.Path() / folder;
}

}  // namespace

bool TempVfsTest::MountFolder(const std::string& folder) {
    std::filesystem::create_directories(Folder(dir, folder));
    return vfs::Mount(Folder(dir, folder).c_str(), nullptr, true);
}

bool TempVfsTest::UseWriteFolder(const std::string& folder, bool readable) {
    std::filesystem::create_directories(Folder(dir, folder));
    if (!vfs::SetWriteDir(Folder(dir, folder).c_str())) return false;
    // Kept only once the directory is accepted, as WriteThrough builds its disk path from it.
    m_WriteFolder = folder;
    return !readable || MountFolder(folder);
}

void TempVfsTest::WriteScrambled(const std::string& path, const std::string& plain) {
    dir.Write(path, Scrambled(plain));
}

std::string TempVfsTest::WriteThrough(const std::string& name, const std::function<bool(vfs::File*)>& write) {
    vfs::File* w = vfs::OpenWrite(name.c_str());
    EXPECT_TRUE(write(w));
    EXPECT_TRUE(vfs::Close(w));
    return dir.Read(m_WriteFolder.empty() ? name : m_WriteFolder + "/" + name);
}

bool TempVfsTest::ReadThrough(const std::string& name, const std::string& bytes,
                              const std::function<bool(vfs::File*)>& read, std::vector<std::string>* lines) {
    dir.Write(name, bytes);
    vfs::File* r = vfs::OpenRead(name.c_str());
    EXPECT_NE(r, nullptr);
    // Started after the open, so lines gets what read and the close log, not what the open logs.
    LogCapture log;
    bool ok = read(r);
    vfs::Close(r);
    if (lines) *lines = log.Lines();
    return ok;
}

}  // namespace qmtest
