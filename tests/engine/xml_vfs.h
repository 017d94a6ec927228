// A virtual file system over a temporary folder for the XML and localisation suites.
#pragma once

#include <gtest/gtest.h>
#include <physfs.h>

#include <cstdint>
#include <string>

#include "engine/files.h"
#include "engine/scramble.h"
#include "tests/support/temp_dir.h"

namespace qmtest {

class VfsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PHYSFS_init(nullptr));
        ASSERT_TRUE(PHYSFS_mount(m_Dir.Str().c_str(), nullptr, 1));
        gravik::g_UnscrambleDataFiles = true;
    }
    void TearDown() override { PHYSFS_deinit(); }

    // A file as the data folder holds it: scrambled.
    void WriteScrambled(const std::string& path, std::string bytes) {
        gravik::ScrambleBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
        m_Dir.Write(path, bytes);
    }
    void WritePlain(const std::string& path, const std::string& bytes) { m_Dir.Write(path, bytes); }

    void CaptureLog() { testing::internal::CaptureStderr(); }
    std::string TakeLog() { return testing::internal::GetCapturedStderr(); }

    TempDir m_Dir;
};

}  // namespace qmtest
