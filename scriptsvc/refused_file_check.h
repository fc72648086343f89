// The check that both platforms' file-layer tests make of every path that is
// not a regular file (a device, a pipe, a folder, ...): it is refused as
// such, by the sequential reader and by the whole-file reader alike.
#ifndef ROWPIPE_SCRIPTSVC_REFUSED_FILE_CHECK_H
#define ROWPIPE_SCRIPTSVC_REFUSED_FILE_CHECK_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_system.h"

namespace scriptsvc {

inline void expect_refused_as_not_regular(const std::string &path) {
    FileProblem why;
    SequentialFile file;
    EXPECT_FALSE(file.open(path, nullptr, &why));
    EXPECT_EQ(why.text(), "not a regular file");
    std::vector<char> text;
    FileStamp stamp;
    EXPECT_FALSE(read_whole_file(path, text, stamp, kSettingsFileLimit, &why));
    EXPECT_EQ(why.text(), "not a regular file");
}

}  // namespace scriptsvc

#endif
