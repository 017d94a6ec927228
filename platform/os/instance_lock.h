// One running copy per user: a lock file held for the life of the process
// stands in for the search for a window of our class.
#pragma once

#include <string>

namespace pos {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes "<folder>/<name>.lock" (the folder is created when missing).
    // False when another process holds it; true when taken, and also when the
    // lock file cannot be made at all (then nothing is enforced).
    bool Acquire(const std::string& folder, const std::string& name);
    void Release();
    bool Held() const { return m_Fd >= 0; }
    const std::string& Path() const { return m_Path; }

private:
    int m_Fd = -1;
    std::string m_Path;
};

// Where the lock of a given write directory lives: that folder when it can be
// created, else $XDG_RUNTIME_DIR, else the temporary folder.
std::string InstanceLockFolder(const std::string& writeDirectory);

}  // namespace pos
