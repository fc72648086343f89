// The POSIX file layer: what is not a regular file is refused without
// waiting for anyone, files whose size the system does not report are read
// only up to the limit.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_system.h"
#include "refused_file_check.h"
#include "scriptsvc.h"
#include "scriptsvc_describe.h"
#include "temp_dir.h"

namespace scriptsvc {
namespace {

using test_support::TempDir;

// Runs body on a thread of its own and ends the whole program if it has not
// returned within a minute: a read that blocks must fail this test, not
// hang the suite.
template <typename Body>
void without_hanging(const char *what, Body body) {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    std::thread worker([&] {
        body();
        const std::lock_guard<std::mutex> lock(m);
        done = true;
        done_cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    if (!done_cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
        std::fprintf(stderr, "%s: still blocked after 60 s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    worker.join();
}

// A FIFO with no writer, a socket, /dev/zero, /dev/null and a directory, as
// data file and as settings file: each is refused as not a regular file,
// and nothing waits.
TEST(PosixFiles, OnlyRegularFilesAreReadAndNothingBlocks) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string socket_path = dir.file("sock");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);

    for (const std::string &path :
         {fifo, socket_path, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
        SCOPED_TRACE(path);
        without_hanging(path.c_str(), [&] {
            expect_refused_as_not_regular(path);

            // As a settings file: no value.
            char out[8];
            EXPECT_EQ(tsvc_get_usr_param(path.c_str(), "General", "ParameterFile", "dflt", out, sizeof out), 0);
            EXPECT_STREQ(out, "dflt");

            // As a data file: delivered without a row count, and described.
            dir.write("parameters.ini", "[parameter:p]\nType=Unique\nDataFile=" + path + "\n");
            const std::string script = dir.write("script.ini", "[General]\nParameterFile=parameters.ini\n");
            ll_list *list = nullptr;
            EXPECT_EQ(tsvc_get_test_info(script.c_str(), "c", &list), TSVC_WARNING_1);
            ASSERT_NE(list, nullptr);
            const auto *item = static_cast<const param_item *>(ll_get_first_item(list));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->descriptor->row_count, -1);
            tsvc_free_test_info(list);
            tsvc_script_description *d = nullptr;
            ASSERT_EQ(tsvc_describe_script(script.c_str(), path.c_str(), &d), 0);
            ASSERT_EQ(d->param_count, 1u);
            EXPECT_STREQ(d->params[0].reason, "the data file is not a regular file");
            EXPECT_STREQ(d->config.reason, "not a regular file");
            tsvc_free_description(d);
        });
    }
    ::close(sock);
}

// Files of /proc report a size of 0: reading stops one byte past the limit.
TEST(PosixFiles, ReadingStopsAtTheLimitWhereTheSizeIsUnknown) {
    const std::string path = "/proc/self/status";
    FileStamp stamp;
    if (!stamp_file(path, stamp) || stamp.size != 0) GTEST_SKIP() << path << " is not a sizeless file here";
    std::vector<char> text;
    FileProblem why;
    ASSERT_TRUE(read_whole_file(path, text, stamp, kSettingsFileLimit, &why)) << why.text();
    ASSERT_GT(text.size(), 20u);
    EXPECT_FALSE(read_whole_file(path, text, stamp, 20, &why));
    EXPECT_EQ(why.text(), "too large: more than 20 bytes, limit 20");
    EXPECT_TRUE(text.empty());
}

TEST(PosixFiles, ReasonsNameTheSystemError) {
    TempDir dir;
    const std::string loop = dir.file("loop");
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    FileProblem why;
    FileStamp stamp;
    EXPECT_FALSE(stamp_file(loop, stamp, &why));
    EXPECT_EQ(why.text(), std::string("unreadable: ") + std::strerror(ELOOP));
    EXPECT_FALSE(stamp_file(dir.file("none/x.csv"), stamp, &why));
    EXPECT_EQ(why.text(), "missing");
    const std::string file = dir.write("f.csv", "x\n");
    EXPECT_FALSE(stamp_file(file + "/x", stamp, &why)) << "a file where a folder should be";
    EXPECT_EQ(why.text(), "missing");
}

}  // namespace
}  // namespace scriptsvc
