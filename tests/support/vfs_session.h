// The virtual file system for one test: initialised on construction, shut down
// on destruction.
#pragma once

#include <filesystem>
#include <string>

namespace qmtest {

class VfsSession {
public:
    VfsSession();
    ~VfsSession();
    VfsSession(const VfsSession&) = delete;
    VfsSession& operator=(const VfsSession&) = delete;

    bool ok() const { return m_Ok; }
    // The game's own data as the game sees it: the run folder's effects, media
    // and demo data, writing under writeDir (made when missing).
    bool MountRunFolder(const std::filesystem::path& writeDir);

private:
    bool m_Ok = false;
};

}  // namespace qmtest
