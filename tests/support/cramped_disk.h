// A small file system all but full, as a player's nearly full disk: a tmpfs
// mounted on a folder and filled until a few KiB are left, unmounted again
// at the end. Mounting takes a privilege (root, as in CI); where it is
// refused, Mounted() is false and Why() says so, for the test to skip.
#pragma once

#include <filesystem>
#include <string>

namespace qmtest {

class CrampedDisk {
public:
    // The folder is made; `leave` bytes stay free (whole pages).
    CrampedDisk(const std::filesystem::path& at, unsigned long long leave);
    ~CrampedDisk();
    CrampedDisk(const CrampedDisk&) = delete;
    CrampedDisk& operator=(const CrampedDisk&) = delete;

    bool Mounted() const { return m_Mounted; }
    const std::string& Why() const { return m_Why; }
    // The bytes free to the user now, as statvfs counts them.
    unsigned long long FreeBytes() const;

private:
    std::filesystem::path m_At;
    bool m_Mounted = false;
    std::string m_Why;
};

}  // namespace qmtest
