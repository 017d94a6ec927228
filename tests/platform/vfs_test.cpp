/*
 * Runs the virtual file system against real folders in a temporary directory. The fixture puts two
 * folders on the search path, one file in each, and sets a third as the write directory; the tests
 * then open, read, write and close through vfs and compare the results with the files on disk.
 * Failures are checked by return value first and then by GetLastError, whose text is gone once
 * read, so each check has to follow its failing call directly. The shutdown test at the end runs
 * without the fixture, since it calls Init and Deinit itself.
 */
#include "platform/vfs/vfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/vfs_session.h"

namespace {

class VfsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.ok());
        // Drops any error left from before, so that a later check can only see one raised by the
        // test itself.
        vfs::GetLastError();
        dir.Write("data/a.txt", "alpha");
        dir.Write("more/b.txt", "bravo");
        // The folder has to exist before SetWriteDir, which refuses a missing one.
        std::filesystem::create_directories(dir.Path() / "write");
        data = (dir.Path() / "data").string();
        more = (dir.Path() / "more").string();
        write = (dir.Path() / "write").string();
        ASSERT_TRUE(vfs::Mount(data.c_str(), nullptr, true));
        ASSERT_TRUE(vfs::Mount(more.c_str(), nullptr, true));
        ASSERT_TRUE(vfs::SetWriteDir(write.c_str()));
    }

    // Reads a whole file through the search path. The "<missing>" result keeps a file that did not
    // open apart from one that is empty.
    std::string ReadAll(const char* name) {
        vfs::File* f = vfs::OpenRead(name);
        if (!f) return "<missing>";
        std::string s(static_cast<size_t>(vfs::Length(f)), '\0');
        vfs::Read(f, s.data(), s.size());
        vfs::Close(f);
        return s;
    }

    // Declared before session and so destroyed after it: the folders outlive the session that has
    // them mounted.
    qmtest::TempDir dir;
    qmtest::VfsSession session;
    std::string data, more, write;
};

TEST_F(VfsTest, RemovalWithCheckRefusesWhileAFileFromTheEntryIsOpen) {
    vfs::File* f = vfs::OpenRead("a.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(vfs::RemoveFromSearchPath(data.c_str(), true));
    EXPECT_STREQ(vfs::GetLastError(), "Files still open");
    // The refused removal must change nothing: the handle is still open and delivers all five
    // bytes.
    EXPECT_TRUE(vfs::IsOpen(f));
    char buf[5];
    EXPECT_EQ(vfs::Read(f, buf, 5), 5);
    EXPECT_TRUE(vfs::Close(f));
    // The same call succeeds once the only open file is closed.
    EXPECT_TRUE(vfs::RemoveFromSearchPath(data.c_str(), true));
    EXPECT_FALSE(vfs::Exists("a.txt"));
}

TEST_F(VfsTest, RemovalWithoutCheckClosesThatEntrysHandlesOnly) {
    vfs::File* fromData = vfs::OpenRead("a.txt");
    vfs::File* fromMore = vfs::OpenRead("b.txt");
    ASSERT_NE(fromData, nullptr);
    ASSERT_NE(fromMore, nullptr);

    EXPECT_TRUE(vfs::RemoveFromSearchPath(data.c_str(), false));
    EXPECT_FALSE(vfs::Exists("a.txt"));

    // The handle stays allocated for its owner but no longer reaches the library.
    EXPECT_FALSE(vfs::IsOpen(fromData));
    char buf[8];
    EXPECT_EQ(vfs::Read(fromData, buf, 1), -1);
    EXPECT_STREQ(vfs::GetLastError(), "Not a file handle");
    EXPECT_EQ(vfs::Length(fromData), -1);
    // Close still succeeds on a cut-off handle, so the owner closes it as usual whether or not its
    // entry is gone.
    EXPECT_TRUE(vfs::Close(fromData));

    // The second file came from the other folder, so its handle has to keep working.
    EXPECT_TRUE(vfs::IsOpen(fromMore));
    EXPECT_EQ(vfs::Read(fromMore, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "bravo");
    EXPECT_TRUE(vfs::Close(fromMore));
}

TEST_F(VfsTest, RemovalFailuresUseTheGamesErrorTexts) {
    EXPECT_FALSE(vfs::RemoveFromSearchPath(nullptr, true));
    EXPECT_STREQ(vfs::GetLastError(), "Invalid argument");
    EXPECT_FALSE(vfs::RemoveFromSearchPath((dir.Path() / "nowhere").c_str(), false));
    EXPECT_STREQ(vfs::GetLastError(), "No such entry in search path");
    // The error is cleared by reading it.
    EXPECT_EQ(vfs::GetLastError(), nullptr);
}

TEST_F(VfsTest, WriteDirSwitchDoesNotWaitForOpenFiles) {
    // Left open across the switch, with three bytes already written.
    vfs::File* old = vfs::OpenWrite("log.txt");
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(vfs::Write(old, "old", 3), 3);

    std::filesystem::create_directories(dir.Path() / "write2");
    std::string write2 = (dir.Path() / "write2").string();
    EXPECT_TRUE(vfs::SetWriteDir(write2.c_str()));
    EXPECT_EQ(vfs::GetWriteDir(), write2);

    vfs::File* fresh = vfs::OpenWrite("log.txt");
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(vfs::Write(fresh, "new", 3), 3);
    EXPECT_TRUE(vfs::Close(fresh));
    // The file opened before the switch still goes to the old folder.
    ASSERT_EQ(vfs::Write(old, "er", 2), 2);
    EXPECT_TRUE(vfs::Close(old));
    EXPECT_EQ(dir.Read("write/log.txt"), "older");
    EXPECT_EQ(dir.Read("write2/log.txt"), "new");
}

TEST_F(VfsTest, WriteDirSwitchResults) {
    // Null is accepted and leaves no write directory set.
    EXPECT_TRUE(vfs::SetWriteDir(nullptr));
    EXPECT_EQ(vfs::GetWriteDir(), "");
    // Sets a directory again, so that the failing call after it has one to release.
    EXPECT_TRUE(vfs::SetWriteDir(write.c_str()));
    EXPECT_FALSE(vfs::SetWriteDir((dir.Path() / "missing").c_str()));
    EXPECT_EQ(vfs::GetWriteDir(), "");  // the old one was released all the same
    EXPECT_EQ(vfs::OpenWrite("x.txt"), nullptr);
    EXPECT_STREQ(vfs::GetLastError(), "Write directory is not set");
}

TEST_F(VfsTest, WrittenFileAppearsWholeOnlyWhenClosed) {
    dir.Write("write/config.xml", "good");
    vfs::File* f = vfs::OpenWrite("config.xml");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(vfs::Write(f, "partial", 7), 7);
    EXPECT_EQ(dir.Read("write/config.xml"), "good");
    // Length and Tell already count the seven bytes written, although the file on disk still has
    // the old content.
    EXPECT_EQ(vfs::Length(f), 7);
    EXPECT_EQ(vfs::Tell(f), 7);
    EXPECT_TRUE(vfs::Close(f));
    EXPECT_EQ(dir.Read("write/config.xml"), "partial");
    // No temporary left behind.
    int files = 0;
    // Adds one for each regular file; config.xml alone gives 1, and a leftover temporary would
    // make it 2.
    for (auto& e : std::filesystem::directory_iterator(dir.Path() / "write")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // Appending keeps what is there: "partial" and "+" give "partial+".
    vfs::File* a = vfs::OpenAppend("config.xml");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(vfs::Write(a, "+", 1), 1);
    EXPECT_TRUE(vfs::Close(a));
    EXPECT_EQ(dir.Read("write/config.xml"), "partial+");
}

TEST_F(VfsTest, AFileThatCannotBeStoredLeavesNothingBehind) {
    // The name is taken by a folder: the content cannot replace it.
    std::filesystem::create_directories(dir.Path() / "write/taken");
    vfs::File* f = vfs::OpenWrite("taken");
    ASSERT_NE(f, nullptr);
    // Writing succeeds although the name is taken; the failure only shows at Close, so a caller
    // has to check what Close returns.
    EXPECT_EQ(vfs::Write(f, "data", 4), 4);
    EXPECT_FALSE(vfs::Close(f));
    EXPECT_STREQ(vfs::GetLastError(), "I/O error");
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path() / "write")) ++entries;
    // The one entry is the folder itself, still in place, with no temporary beside it.
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "write/taken"));
}

TEST_F(VfsTest, WriteNamesStayInsideTheWriteDirectory) {
    // Covers parent steps at the start and in the middle, a "." part, a backslash, a colon, and
    // names with no part at all. "a/../../escape.txt" goes down one folder and up two, which ends
    // outside.
    for (const char* name : {"../escape.txt", "a/../../escape.txt", "./x.txt", "a\\b.txt", "c:x.txt", "", "/"}) {
        EXPECT_EQ(vfs::OpenWrite(name), nullptr) << name;
        EXPECT_STREQ(vfs::GetLastError(), "Insecure filename") << name;
    }
    // The write directory lies directly in the temporary folder, so one step up would have put the
    // file here.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "escape.txt"));
    // Leading and doubled slashes are tolerated: this names nested/ok.txt inside the write
    // directory. OpenWrite does not create the folder, so MakeDir has to come first.
    vfs::File* f = vfs::OpenWrite("//nested//ok.txt");
    EXPECT_EQ(f, nullptr);  // the folder does not exist
    ASSERT_TRUE(vfs::MakeDir("nested"));
    f = vfs::OpenWrite("//nested//ok.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(vfs::Close(f));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "write/nested/ok.txt"));
}

// A handle works in one direction only. The wrong call returns -1, and the error names the
// direction the handle was opened in.
TEST_F(VfsTest, HandlesRefuseTheWrongDirection) {
    vfs::File* r = vfs::OpenRead("a.txt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vfs::Write(r, "x", 1), -1);
    EXPECT_STREQ(vfs::GetLastError(), "File already open for reading");
    EXPECT_TRUE(vfs::Close(r));

    vfs::File* w = vfs::OpenWrite("w.bin");
    ASSERT_NE(w, nullptr);
    char c;
    EXPECT_EQ(vfs::Read(w, &c, 1), -1);
    EXPECT_STREQ(vfs::GetLastError(), "File already open for writing");
    EXPECT_TRUE(vfs::Close(w));
}

TEST_F(VfsTest, ReadsFollowTheSearchPathAndTheWriteDirectory) {
    EXPECT_EQ(ReadAll("a.txt"), "alpha");
    EXPECT_EQ(vfs::OpenRead("missing.txt"), nullptr);
    EXPECT_STREQ(vfs::GetLastError(), "File not found");
    // Puts the write folder on the search path too, so that a file just saved can be read back by
    // name.
    ASSERT_TRUE(vfs::Mount(write.c_str(), nullptr, true));
    vfs::File* w = vfs::OpenWrite("saved.bin");
    ASSERT_NE(w, nullptr);
    vfs::Write(w, "123", 3);
    vfs::Close(w);
    EXPECT_EQ(ReadAll("saved.bin"), "123");

    // "alpha" has five bytes: reading two leaves three, and seeking to 5 leaves none. Eof is true
    // right after the seek, with no read past the end needed first.
    vfs::File* r = vfs::OpenRead("a.txt");
    char buf[2];
    EXPECT_EQ(vfs::BytesLeft(r), 5);
    vfs::Read(r, buf, 2);
    EXPECT_EQ(vfs::BytesLeft(r), 3);
    EXPECT_TRUE(vfs::Seek(r, 5));
    EXPECT_EQ(vfs::BytesLeft(r), 0);
    EXPECT_TRUE(vfs::Eof(r));
    vfs::Close(r);
}

TEST(VfsShutdown, OpenReadHandlesAreInvalidatedNotLeftDangling) {
    qmtest::TempDir dir;
    dir.Write("a.txt", "alpha");
    ASSERT_TRUE(vfs::Init());
    ASSERT_TRUE(vfs::Mount(dir.Str().c_str(), nullptr, true));
    vfs::File* f = vfs::OpenRead("a.txt");
    ASSERT_NE(f, nullptr);
    // Shutting down succeeds with a read handle still open; the handle then acts like one whose
    // entry was removed: not open, reads give -1, and Close still works.
    EXPECT_TRUE(vfs::Deinit());
    EXPECT_FALSE(vfs::IsOpen(f));
    char c;
    EXPECT_EQ(vfs::Read(f, &c, 1), -1);
    EXPECT_TRUE(vfs::Close(f));
}

}  // namespace
