// A virtual file system over a temporary folder for the XML and localisation suites.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/files.h"
#include "tests/support/temp_vfs.h"

namespace qmtest {

// The temporary folder itself is the data folder; files are unscrambled.
class VfsTest : public TempVfsTest {
protected:
    void SetUp() override {
        TempVfsTest::SetUp();
        ASSERT_TRUE(MountFolder(""));
        gravik::g_UnscrambleDataFiles = true;
    }

    TempDir& m_Dir = dir;  // the name these suites know the folder by
};

}  // namespace qmtest
