#include "tests/support/vfs_session.h"

#include "platform/vfs/vfs.h"

namespace qmtest {

VfsSession::VfsSession() { m_Ok = vfs::Init(); }

VfsSession::~VfsSession() {
    if (m_Ok) vfs::Deinit();
}

}  // namespace qmtest
