#include "tests/support/temp_vfs.h"

#include <filesystem>

#include "platform/vfs/vfs.h"
#include "tests/support/scramble_fixture.h"

namespace qmtest {

namespace {

std::filesystem::path Folder(const TempDir& dir, const std::string& folder) {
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
    return !readable || MountFolder(folder);
}

void TempVfsTest::WriteScrambled(const std::string& path, const std::string& plain) {
    dir.Write(path, Scrambled(plain));
}

}  // namespace qmtest
