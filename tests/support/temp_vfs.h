// The virtual file system over a temporary folder for one test: folders of it
// mounted for reading, one as the write directory, and data files written the
// way the game ships them (scrambled) or plain.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace vfs {
struct File;
}

namespace qmtest {

class TempVfsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.ok()); }

    // Adds dir/<folder> ("" for the folder itself) to the search path, making it
    // when missing.
    bool MountFolder(const std::string& folder);
    // Makes dir/<folder> the write directory; readable also mounts it, for data
    // the game reads back (caches).
    bool UseWriteFolder(const std::string& folder, bool readable = false);

    void WriteScrambled(const std::string& path, const std::string& plain);
    void WritePlain(const std::string& path, const std::string& bytes) { dir.Write(path, bytes); }

    // Runs write on name opened in the write folder; gives the bytes it stored.
    std::string WriteThrough(const std::string& name, const std::function<bool(vfs::File*)>& write);
    // Stores bytes as dir/name and runs read on it opened through the file
    // system; the lines logged meanwhile go to lines.
    bool ReadThrough(const std::string& name, const std::string& bytes, const std::function<bool(vfs::File*)>& read,
                     std::vector<std::string>* lines = nullptr);

    TempDir dir;
    VfsSession session;

private:
    std::string m_WriteFolder;
};

}  // namespace qmtest
