// The operating-system calls of scriptsvc: whole-file reads of settings
// files, identity stamps for the caches, streamed reads of data files and
// path resolution. One implementation per platform (posix/, win32/).
//
// Only regular files are read, and nothing here waits for another process:
// a file is opened without blocking (a FIFO without a writer, a device or a
// socket would otherwise hold the caller forever), its type is checked on
// the open file, and only then is it read.
#ifndef ROWPIPE_SCRIPTSVC_FILE_SYSTEM_H
#define ROWPIPE_SCRIPTSVC_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "native_path.h"

namespace scriptsvc {

// What identifies one version of a file: any edit, replacement or deletion
// changes at least one field (except a same-size rewrite within one tick of
// the file system's clock, which the cache guards against by age).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch
    std::int64_t changed_ns = 0;   // status change, since the epoch

    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// Why a file could not be read.
struct FileProblem {
    enum Kind { None, Missing, NotRegular, TooLarge, Unreadable };
    Kind kind = None;
    std::string system_text;  // Unreadable: the system's own words
    std::int64_t size = -1;   // TooLarge: the size, -1 when only known to exceed limit
    std::int64_t limit = 0;   // TooLarge: the limit

    // "missing", "not a regular file", "too large: N bytes, limit M" (or
    // "too large: more than M bytes, limit M"), "unreadable: <text>"; "" for
    // None.
    std::string text() const;
};

// The largest settings file read, in bytes. Real settings files hold a few
// kilobytes; a script with 100,000 parameters of long names still stays
// below this. Anything larger (a log, a data file named by mistake) is
// refused from its size, before a byte is read.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{16} << 20;

// The path with every separator turned into the platform's own (osglue's,
// native_path.h).
using osglue::native_path;

// Stamps the regular file at native; false when it is absent, not a regular
// file (a directory, say) or cannot be examined, with the reason in
// *problem when given. Opens nothing.
bool stamp_file(const std::string &native, FileStamp &stamp, FileProblem *problem = nullptr);

// Reads the whole regular file at native into text, and stamps the version
// read (taken from the open file, before reading). False when it cannot be
// opened, is not a regular file, a read fails, or it holds more than limit
// bytes: decided from its size before reading, and by reading no further
// than limit + 1 bytes when the size the system gives is smaller than the
// content (as for files of /proc). The reason goes to *problem when given.
// (file_system.cc: the same on every platform, over SequentialFile.)
bool read_whole_file(const std::string &native, std::vector<char> &text, FileStamp &stamp,
                     std::size_t limit = kSettingsFileLimit, FileProblem *problem = nullptr);

// The wall-clock time in nanoseconds since the epoch, on the clock that file
// times are taken from.
std::int64_t wall_clock_ns();

// Whether path (native form) is absolute.
bool is_absolute_path(std::string_view native);

// The absolute, normalised form of a native path: symbolic links resolved
// when the file exists (or at least its directory), otherwise made absolute
// against the working directory and cleaned of ".", ".." and repeated
// separators by text alone.
std::string absolute_path(const std::string &native);

// A file read front to back in blocks of the caller's choosing, or at
// offsets of the caller's choosing (read_at: several threads may read one
// file at once, each its own range).
class SequentialFile {
public:
    SequentialFile() = default;
    SequentialFile(const SequentialFile &) = delete;
    SequentialFile &operator=(const SequentialFile &) = delete;
    ~SequentialFile();

    // Opens the regular file at native without blocking, and stamps the
    // version opened when stamp is given; false when that fails, with the
    // reason in *problem when given.
    bool open(const std::string &native, FileStamp *stamp = nullptr, FileProblem *problem = nullptr);
    // Reads up to size bytes; returns the count (0 at the end) or -1 on error.
    std::ptrdiff_t read(char *buffer, std::size_t size);
    // Reads up to size bytes at offset, leaving the position of read()
    // alone on POSIX (pread) and moving it on Windows (ReadFile at an
    // offset); returns the count (0 at the end) or -1 on error.
    std::ptrdiff_t read_at(char *buffer, std::size_t size, std::uint64_t offset) const;

private:
    int fd_ = -1;
};

}  // namespace scriptsvc

#endif
