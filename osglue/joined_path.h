// Files that a settings file names, found beside it: one rule for the library
// and the script service, which must open the same files.
#ifndef ROWPIPE_JOINED_PATH_H
#define ROWPIPE_JOINED_PATH_H

#include <cstring>
#include <string>
#include <string_view>

#include "osglue.h"

namespace osglue {

// The directory part of path as os_get_dir_name gives it ("." when path has
// none). path is read as C text, so it ends at a NUL byte.
inline std::string directory_of(std::string_view path) {
    const std::string text(path);
    // The directory part is never longer than the path, and "." fits in two
    // bytes more, so the call cannot fail.
    std::string dir(text.size() + 2, '\0');
    if (!os_get_dir_name(text.c_str(), dir.data(), dir.size())) return ".";
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

// name, as a setting of file gives it, joined to file's directory. The
// separator is a backslash on every platform: the settings come from Windows
// controllers, and every reader of the result takes either separator.
inline std::string join_to_directory_of(std::string_view file, std::string_view name) {
    std::string path = directory_of(file);
    path.push_back('\\');
    path.append(name);
    return path;
}

}  // namespace osglue

#endif
