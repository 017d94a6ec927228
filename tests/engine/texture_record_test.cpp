#include "engine/texture_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/vfs/vfs.h"
#include "tests/support/gl_suite.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_vfs.h"

namespace {

using qmtest::HasLine;

class TextureRecord : public qmtest::GlSuite<qmtest::TempVfsTest> {};

TEST_F(TextureRecord, RoundTripAndShortFiles) {
    ASSERT_TRUE(UseWriteFolder("", true));

    pg::Texture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 4, 2, 0, pg::FMT_A8R8G8B8, pg::POOL_MANAGED, &t), pg::kOk);
    pg::LockedRect lr;
    t->LockRect(0, &lr, nullptr, 0);
    for (int i = 0; i < 32; ++i) static_cast<uint32_t*>(lr.bits)[i] = 0xFF000000u | uint32_t(i);
    t->UnlockRect(0);
    vfs::File* f = vfs::OpenWrite("rec.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(gravik::SaveTexture(f, t));
    ASSERT_TRUE(vfs::Close(f));

    f = vfs::OpenRead("rec.bin");
    pg::Texture* back = gravik::ReadTexture(f, dev);
    vfs::Close(f);
    ASSERT_NE(back, nullptr);
    pg::SurfaceDesc d;
    back->GetLevelDesc(0, &d);
    EXPECT_EQ(d.width, 8u);
    EXPECT_EQ(back->GetLevelCount(), 2u);
    back->LockRect(0, &lr, nullptr, pg::LOCK_READONLY);
    EXPECT_EQ(static_cast<uint32_t*>(lr.bits)[31], 0xFF00001Fu);
    back->UnlockRect(0);
    back->Release();

    // A count beyond the file's end, a zero count, a file open for reading.
    std::string whole = dir.Read("rec.bin");
    dir.Write("short.bin", whole.substr(0, whole.size() - 1));
    dir.Write("zero.bin", std::string(4, '\0'));
    qmtest::LogCapture log;
    for (const char* name : {"short.bin", "zero.bin"}) {
        f = vfs::OpenRead(name);
        EXPECT_EQ(gravik::ReadTexture(f, dev), nullptr) << name;
        vfs::Close(f);
    }
    f = vfs::OpenRead("rec.bin");
    EXPECT_FALSE(gravik::SaveTexture(f, t));
    vfs::Close(f);
    EXPECT_TRUE(HasLine(log, "Terrain| Cant read texture (gravik::ReadTexture,31)"));
    EXPECT_TRUE(HasLine(log, "Terrain| Cant save texture buffer size.(PHYSFS_write fail at gravik::SaveTexture,60)"));
    t->Release();
}

}  // namespace
