// The Windows file layer: absolute paths, one text per file, long paths,
// stamps on the Unix clock, and files read without holding others back.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "file_system.h"
#include "refused_file_check.h"
#include "temp_dir.h"

namespace scriptsvc {
namespace {

using test_support::TempDir;

TEST(Win32Paths, WhichAreAbsolute) {
    const struct {
        const char *path;
        bool absolute;
    } cases[] = {
        {"C:\\data\\rows.csv", true}, {"c:/data", true},   {"Z:\\", true},        {"\\\\server\\share\\rows.csv", true},
        {"\\rooted", true},           {"/rooted", true},   {"C:relative", false}, {"data\\rows.csv", false},
        {"rows.csv", false},          {"1:\\data", false}, {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(is_absolute_path(c.path), c.absolute) << c.path;
}

TEST(Win32Paths, OneFileGivesOneText) {
    TempDir dir;
    dir.write("Data/Rows.csv", "h\n1\n");
    const std::string base = native_path(dir.path());
    const std::string expected = absolute_path(base + "\\Data\\Rows.csv");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.find('/'), std::string::npos) << expected;
    EXPECT_NE(expected.rfind("\\\\?\\", 0), 0u) << expected << ": the long-path prefix stays inside";
    EXPECT_TRUE(is_absolute_path(expected)) << expected;
    EXPECT_EQ(expected.substr(expected.size() - 14), "\\Data\\Rows.csv");

    // Other spellings of the same file: case, separators, dots, doubled
    // separators. A missing file keeps its own name in its folder's spelling.
    const std::string spellings[] = {
        native_path(dir.path() + "/data/rows.CSV"),
        base + "\\DATA\\.\\..\\Data\\\\Rows.csv",
    };
    for (const std::string &s : spellings) EXPECT_EQ(absolute_path(s), expected) << s;
    const std::string folder = expected.substr(0, expected.size() - 9);
    EXPECT_EQ(absolute_path(base + "\\data\\Not-Yet.csv"), folder + "\\Not-Yet.csv");
}

TEST(Win32Files, PathsPastTheAnsiLimitAreRead) {
    TempDir dir;
    const std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c') + ".ini";
    const std::string path = native_path(dir.write(deep, "[s]\nk=v\n"));
    ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));

    FileStamp stamp;
    EXPECT_TRUE(stamp_file(path, stamp));
    std::vector<char> text;
    ASSERT_TRUE(read_whole_file(path, text, stamp));
    EXPECT_EQ(std::string(text.begin(), text.end()), "[s]\nk=v\n");
    EXPECT_EQ(stamp.size, 8);
    EXPECT_EQ(absolute_path(path).size(), absolute_path(native_path(dir.path())).size() + 1 + deep.size());
}

TEST(Win32Files, StampsCountFromTheUnixEpoch) {
    TempDir dir;
    const std::string path = native_path(dir.write("a.ini", "x"));
    FileStamp stamp;
    ASSERT_TRUE(stamp_file(path, stamp));
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(stamp.modified_ns / 1000000000), static_cast<double>(now), 120.0);
    EXPECT_NEAR(static_cast<double>(stamp.changed_ns / 1000000000), static_cast<double>(now), 120.0);
    EXPECT_NEAR(static_cast<double>(wall_clock_ns() / 1000000000), static_cast<double>(now), 2.0);

    // Two files are told apart by their index on the volume.
    FileStamp other;
    ASSERT_TRUE(stamp_file(native_path(dir.write("b.ini", "x")), other));
    EXPECT_EQ(other.device, stamp.device);
    EXPECT_NE(other.inode, stamp.inode);
    EXPECT_FALSE(stamp_file(native_path(dir.path()), other)) << "a folder is no regular file";
}

TEST(Win32Files, AFileBeingReadCanBeWrittenAndDeleted) {
    TempDir dir;
    const std::string path = native_path(dir.write("rows.csv", "h\n1\n2\n"));
    SequentialFile file;
    ASSERT_TRUE(file.open(path));
    char block[2];
    EXPECT_EQ(file.read(block, sizeof block), 2);

    // A person editing the data file while a run reads it.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_TRUE(DeleteFileA(path.c_str())) << "error " << GetLastError();
}

// A device, a pipe with a server but no writing client, and a folder are
// refused as no regular file, before anything is read: a read of the pipe
// would wait for its server forever. A pipe without a server is missing.
TEST(Win32Files, OnlyRegularFilesAreRead) {
    TempDir dir;
    const std::string pipe_name = "\\\\.\\pipe\\scriptsvc-test-" + std::to_string(GetCurrentProcessId());
    // One listening instance for each of the two opens below.
    HANDLE servers[2];
    for (HANDLE &server : servers) {
        server = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 4096, 4096, 0,
                                  nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    }
    for (const std::string &path : {std::string("NUL"), pipe_name, native_path(dir.path())}) {
        SCOPED_TRACE(path);
        expect_refused_as_not_regular(path);
    }
    for (HANDLE server : servers) CloseHandle(server);
    FileProblem why;
    SequentialFile file;
    EXPECT_FALSE(file.open(pipe_name, nullptr, &why));
    EXPECT_EQ(why.text(), "missing");
}

}  // namespace
}  // namespace scriptsvc
