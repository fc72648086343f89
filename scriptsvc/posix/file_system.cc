// POSIX implementation of scriptsvc's operating-system calls.
#include "file_system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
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

// Off-size builds (a 32-bit target without large-file offsets) would fail
// to open, or misreport, files of 2 GiB and more.
static_assert(sizeof(off_t) >= 8, "scriptsvc needs 64-bit file offsets (_FILE_OFFSET_BITS=64)");

void set_problem(FileProblem *problem, int error) {
    if (problem == nullptr) return;
    *problem = FileProblem();
    if (error == ENOENT || error == ENOTDIR) {
        problem->kind = FileProblem::Missing;
    } else {
        problem->kind = FileProblem::Unreadable;
        problem->system_text = std::strerror(error);
    }
}

void set_not_regular(FileProblem *problem) {
    if (problem == nullptr) return;
    *problem = FileProblem();
    problem->kind = FileProblem::NotRegular;
}

int open_regular(const std::string &native, struct stat &st, FileProblem *problem) {
    // O_NONBLOCK: opening a FIFO without a writer, or some devices, would
    // otherwise wait. O_NOCTTY: a terminal named by mistake does not become
    // the process's own.
    int fd;
    do {
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all (ENXIO): say what it is rather
        // than why open refused it.
        struct stat named;
        if (error != ENOENT && error != ENOTDIR && ::stat(native.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
            set_not_regular(problem);
        else
            set_problem(problem, error);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        set_problem(problem, errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        set_not_regular(problem);
        ::close(fd);
        return -1;
    }
    // A regular file never blocks; the flag goes only so that nothing else
    // about the descriptor differs from an ordinary open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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

bool stamp_file(const std::string &native, FileStamp &stamp, FileProblem *problem) {
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        set_problem(problem, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        set_not_regular(problem);
        return false;
    }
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

bool SequentialFile::open(const std::string &native, FileStamp *stamp, FileProblem *problem) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    struct stat st;
    fd_ = open_regular(native, st, problem);
    if (fd_ < 0) return false;
    if (stamp) *stamp = stamp_of(st);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

std::ptrdiff_t SequentialFile::read(char *buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    return read_some(fd_, buffer, size);
}

std::ptrdiff_t SequentialFile::read_at(char *buffer, std::size_t size, std::uint64_t offset) const {
    if (fd_ < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return -1;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace scriptsvc
