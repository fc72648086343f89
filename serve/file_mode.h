// Permission bits of a file, as the token file's check needs them. One
// implementation per platform (posix/file_mode.cc).
#ifndef ROWPIPE_SERVE_FILE_MODE_H
#define ROWPIPE_SERVE_FILE_MODE_H

#include <string>

namespace rowpipe_serve {

// Whether anyone but the file's owner may read or write the regular file at
// path, in others; false, with error set, when it cannot be looked at or is
// no regular file.
bool others_may_open(const std::string &path, bool &others, std::string &error);

}  // namespace rowpipe_serve

#endif
