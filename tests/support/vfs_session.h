// The virtual file system for one test: initialised on construction, shut down
// on destruction.
#pragma once

#include <string>

namespace qmtest {

class VfsSession {
public:
    VfsSession();
    ~VfsSession();
    VfsSession(const VfsSession&) = delete;
    VfsSession& operator=(const VfsSession&) = delete;

    bool ok() const { return m_Ok; }

private:
    bool m_Ok = false;
};

}  // namespace qmtest
