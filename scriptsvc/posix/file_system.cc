// POSIX implementation of scriptsvc's operating-system calls.
#include "file_system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scriptsvc {
namespace {

FileStamp stamp_of(const struct stat &st) {
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

int open_regular(const std::string &native, struct stat &st) {
    int fd;
    do {
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::ptrdiff_t read_some(int fd, char *buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Cleans an absolute path of ".", ".." and repeated separators.
std::string lexically_normal(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

bool resolve(const std::string &path, std::string &out) {
    struct Free {
        void operator()(char *p) const noexcept { std::free(p); }
    };
    const std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return false;
    out = resolved.get();  // may throw; resolved is freed all the same
    return true;
}

}  // namespace

bool stamp_file(const std::string &native, FileStamp &stamp) {
    struct stat st;
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp = stamp_of(st);
    return true;
}

std::int64_t wall_clock_ns() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool is_absolute_path(std::string_view native) { return !native.empty() && native.front() == '/'; }

std::string absolute_path(const std::string &native) {
    std::string out;
    if (resolve(native, out)) return out;
    std::string full = native;
    if (!is_absolute_path(full)) {
        std::vector<char> cwd(PATH_MAX);
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) return lexically_normal("/" + full);
            cwd.resize(cwd.size() * 2);
        }
        full = std::string(cwd.data()) + "/" + full;
    }
    full = lexically_normal(full);
    // The file is absent: resolve the longest part of its path that exists,
    // so that the same missing file named through a link still gives one path.
    for (std::size_t slash = full.rfind('/'); slash != 0 && slash != std::string::npos;
         slash = full.rfind('/', slash - 1)) {
        std::string dir;
        if (resolve(full.substr(0, slash), dir)) return (dir == "/" ? std::string() : dir) + full.substr(slash);
    }
    return full;
}

SequentialFile::~SequentialFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool SequentialFile::open(const std::string &native, FileStamp *stamp) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    struct stat st;
    fd_ = open_regular(native, st);
    if (fd_ < 0) return false;
    if (stamp) *stamp = stamp_of(st);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

std::ptrdiff_t SequentialFile::read(char *buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    return read_some(fd_, buffer, size);
}

}  // namespace scriptsvc
