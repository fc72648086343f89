/*
 * Looks at the mode bits with one stat call, which follows symbolic links; others is set only on
 * success.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "../file_mode.h"

namespace rowpipe_serve {

bool others_may_open(const std::string &path, bool &others, std::string &error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "the token file " + path + " is not a regular file";
        return false;
    }
    // Execute bits count too: 0600 gives false, 0640 and 0610 give true.
    others = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    return true;
}

}  // namespace rowpipe_serve
