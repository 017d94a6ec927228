// One running copy per write folder: a lock file held for the life of the
// process stands in for the search for a window of our class.
#pragma once

#include <string>

namespace pos {

class InstanceLock {
public:
    enum class Outcome { Taken, HeldByAnother, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes "<folder>/<name>.lock" (the folder is created when missing). When
    // that file cannot be had at all (a folder in its place, a folder that
    // cannot be written), takes "<name>-<key>.lock" in $XDG_RUNTIME_DIR (else
    // the temporary folder) instead, keyed by the folder, so that every game on
    // the folder still meets at one lock. Failed when neither can be had:
    // nothing would then keep a second game off the folder.
    Outcome Acquire(const std::string& folder, const std::string& name);
    void Release();
    bool Held() const { return m_Fd >= 0; }
    // The lock taken, or held by another; the last one tried when it failed.
    const std::string& Path() const { return m_Path; }
    // Why the folder's own lock could not be had ("'<path>': <reason>", and
    // the other's when that failed too); empty when it could.
    const std::string& Trouble() const { return m_Trouble; }

private:
    Outcome Take(const std::string& path, int& error);

    int m_Fd = -1;
    std::string m_Path;
    std::string m_Trouble;
};

// Where the lock of a given write directory lives: that folder when it can be
// created, else $XDG_RUNTIME_DIR, else the temporary folder.
std::string InstanceLockFolder(const std::string& writeDirectory);

}  // namespace pos
