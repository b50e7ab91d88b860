/*
 * Checks the platform file helpers against real files in a temporary folder. It covers making
 * folder chains, replacing a file by rename, truncating and shared-append opens, copying over a
 * file, canonical paths and the running program's own path. Failing calls must return an error
 * carrying a system code and leave the files they touch as they were. Windows-only tests cover
 * canonical path form and letter case, and check that an open append handle still lets the file be
 * renamed.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace brindle::platform {
namespace {

namespace fs = std::filesystem;

TEST(PlatformFs, CreateDirectoriesMakesTheWholeChainAndAcceptsWhatExists) {
    test::TempDir dir;
    auto deep = dir / "a" / "b" / "c";
    ASSERT_TRUE(platform::create_directories(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(platform::create_directories(deep)) << "an existing folder is fine";
    EXPECT_TRUE(platform::create_directories(dir / "a" / "b" / "")) << "a trailing separator is fine";
}

TEST(PlatformFs, CreateDirectoriesBehindAFileFailsWithTheSystemError) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    // The file itself, one level below it and two levels below it all fail, since no folder can be
    // made where a file stands or inside it.
    for (const auto& target : {dir / "file", dir / "file" / "logs", dir / "file" / "a" / "b"}) {
        auto r = platform::create_directories(target);
        ASSERT_FALSE(r) << path_to_utf8(target);
        EXPECT_TRUE(r.error().code().has_value());
        EXPECT_FALSE(r.error().message().empty());
    }
    // The failed calls leave the blocking file as it was.
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

TEST(PlatformFs, ReplaceFileRenamesOverTheDestination) {
    test::TempDir dir;
    {
        auto f = File::create_truncate(dir / "new.tmp");
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write_all("new"));
        ASSERT_TRUE(f->sync());
    }
    test::write_file(dir / "target", "old and longer");
    // After the rename the target holds only the new, shorter content and the temporary name is
    // gone.
    ASSERT_TRUE(replace_file(dir / "new.tmp", dir / "target"));
    EXPECT_EQ(test::read_file(dir / "target"), "new");
    EXPECT_FALSE(fs::exists(dir / "new.tmp"));
    // A missing source makes replace_file fail.
    EXPECT_FALSE(replace_file(dir / "missing", dir / "target"));
}

TEST(PlatformFs, CreateTruncateEmptiesAnExistingFile) {
    test::TempDir dir;
    test::write_file(dir / "f", "previous content");
    {
        auto f = File::create_truncate(dir / "f");
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write_all("x"));
    }
    EXPECT_EQ(test::read_file(dir / "f"), "x");
}

// Each handle writes at the current end of the file rather than at its own position, so writes
// from two handles land in the order they were called.
TEST(PlatformFs, SharedAppendAddsAtTheEndForEveryHandle) {
    test::TempDir dir;
    auto path = dir / "log";
    test::write_file(path, "0\n");
    auto a = File::open_shared_append(path);
    auto b = File::open_shared_append(path);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->write_all("a1\n"));
    ASSERT_TRUE(b->write_all("b1\n"));
    ASSERT_TRUE(a->write_all("a2\n"));
    // Others may read the file while it is open.
    EXPECT_EQ(test::read_file(path), "0\na1\nb1\na2\n");
    a->close();
    EXPECT_FALSE(a->is_open());
    // Moving a File transfers the open handle: the source then reports closed, and the new object
    // keeps appending at the end.
    File moved = std::move(*b);
    EXPECT_FALSE(b->is_open());
    ASSERT_TRUE(moved.write_all("b2\n"));
    EXPECT_EQ(test::read_file(path), "0\na1\nb1\na2\nb2\n");
}

TEST(PlatformFs, CopyFileReplaceOverwritesAndReportsAMissingSource) {
    test::TempDir dir;
    test::write_file(dir / "src", "fresh");
    test::write_file(dir / "dst", "stale content");
    ASSERT_TRUE(copy_file_replace(dir / "src", dir / "dst"));
    EXPECT_EQ(test::read_file(dir / "dst"), "fresh");
    auto r = copy_file_replace(dir / "missing", dir / "dst");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().code().has_value());
    // The failed copy left the earlier destination content unchanged.
    EXPECT_EQ(test::read_file(dir / "dst"), "fresh");
}

TEST(PlatformFs, CanonicalPathResolvesToTheSameAbsoluteFile) {
    test::TempDir dir;
    test::write_file(dir / "sub" / "file.txt", "x");
    auto direct = canonical_path(dir / "sub" / "file.txt");
    // The ".." and "." elements resolve to the same path as the direct route.
    auto roundabout = canonical_path(dir / "sub" / ".." / "sub" / "." / "file.txt");
    ASSERT_TRUE(direct && roundabout);
    EXPECT_TRUE(direct->is_absolute());
    EXPECT_EQ(*direct, *roundabout);
    EXPECT_EQ(direct->filename(), "file.txt");
    auto missing = canonical_path(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().code().has_value());
}

TEST(PlatformFs, CurrentExePathIsThisTestProgram) {
    auto self = current_exe_path();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*self));
    // The test binary's file name starts with brindle_tests, so the path found is this program's
    // own.
    EXPECT_TRUE(path_to_utf8(self->filename()).starts_with("brindle_tests"));
}

#ifdef _WIN32
TEST(PlatformFs, CanonicalPathIsThePlainFormWithTheFileSystemsLetterCase) {
    test::TempDir dir;
    test::write_file(dir / "plain", "x");
    auto plain = canonical_path(dir / "plain");
    ASSERT_TRUE(plain);
    // A short path comes back with no long-path prefix, as a drive letter followed by a colon and
    // a backslash.
    EXPECT_FALSE(plain->native().starts_with(LR"(\\?\)")) << path_to_utf8(*plain);
    EXPECT_EQ(plain->native().substr(1, 2), L":\\");
    // Letter case is the file system's, whatever the caller wrote.
    auto upper = canonical_path(dir / "PLAIN");
    ASSERT_TRUE(upper);
    // Asking for PLAIN returns the name as it is stored on disk.
    EXPECT_EQ(upper->filename(), "plain");
    // Paths beyond MAX_PATH (kept in the long-path form) are not checked here: Wine cannot
    // report the final name of such a file.
}

TEST(PlatformFs, SharedAppendLetsOthersRenameOrDeleteTheFile) {
    test::TempDir dir;
    auto f = File::open_shared_append(dir / "log");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all("x"));
    // The rename succeeds while the append handle is still open, which shows the handle shares
    // delete access.
    EXPECT_TRUE(MoveFileExW((dir / "log").c_str(), (dir / "log.old").c_str(), 0));
}
#endif

} // namespace
} // namespace brindle::platform
