// Win32 implementation of scriptsvc's operating-system calls. Paths come in
// the ANSI code page; files are opened through the wide calls in their
// "\\?\" form, so that a path is not held to the 260 characters of the ANSI
// calls but to the same 4,095 bytes as on POSIX.
#include "file_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <string>
#include <utility>

namespace scriptsvc {
namespace {

// The longest path opened, in bytes without the terminator: PATH_MAX less
// one, as on POSIX, so that both platforms open the same files.
constexpr std::size_t kLongestPath = 4095;

// FILETIME counts 100 ns steps since 1601-01-01; stamps count ns since 1970.
constexpr std::int64_t kEpochDifference100ns = 116444736000000000;

std::int64_t unix_ns(std::int64_t filetime_100ns) { return (filetime_100ns - kEpochDifference100ns) * 100; }

std::int64_t unix_ns(const FILETIME &time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return unix_ns(static_cast<std::int64_t>(value.QuadPart));
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    if (needed <= 0 || ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, out.data(), needed) != needed) return {};
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    if (needed <= 0 ||
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), needed, nullptr, nullptr) != needed)
        return {};
    return out;
}

// The text of a wide Win32 call that answers the length it needs when the
// buffer is short, or the empty text when the call fails.
template <typename Call>
std::wstring sized_text(Call call) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = call(out.data(), static_cast<DWORD>(out.size()));
        if (length == 0) return {};
        if (length < out.size()) {
            out.resize(length);
            return out;
        }
        out.resize(length);
    }
}

// The absolute form of native: ".", ".." and repeated separators gone, all
// separators '\'. Empty when the path is too long or cannot be made absolute.
std::wstring full_path(const std::string &native) {
    if (native.size() > kLongestPath) return {};
    const std::wstring wide = widen(native);
    if (wide.empty()) return {};
    const std::wstring full = sized_text(
        [&](wchar_t *buffer, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr); });
    std::wstring out;
    out.reserve(full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        // The leading "\\" of a network path stays.
        if (i >= 2 && is_separator(full[i]) && is_separator(out.back())) continue;
        out += is_separator(full[i]) ? L'\\' : full[i];
    }
    return out;
}

constexpr std::wstring_view kLocalPrefix = L"\\\\?\\", kNetworkPrefix = L"\\\\?\\UNC\\";

// What the wide calls open at any length: the absolute path after "\\?\".
std::wstring openable(const std::string &native) {
    std::wstring full = full_path(native);
    if (full.empty() || full.starts_with(kLocalPrefix) || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return std::wstring(kNetworkPrefix) + full.substr(2);
    return std::wstring(kLocalPrefix) + full;
}

// The path as a person writes it: without the "\\?\" of the wide calls.
std::wstring without_prefix(std::wstring path) {
    if (path.starts_with(kNetworkPrefix)) return L"\\\\" + path.substr(kNetworkPrefix.size());
    if (path.starts_with(kLocalPrefix)) path.erase(0, kLocalPrefix.size());
    return path;
}

// An open file handle, closed on every way out (a std::bad_alloc included).
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        if (is_open()) ::CloseHandle(handle_);
    }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

// Opens for reading without keeping anyone else from writing, renaming or
// deleting the file meanwhile: settings and data files are edited while a
// load test runs.
Handle open_for_reading(const std::string &native, DWORD flags) {
    const std::wstring path = openable(native);
    if (path.empty()) return Handle(INVALID_HANDLE_VALUE);
    return Handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr));
}

// The system's words for an error code, without the line end it ends with.
std::string error_text(DWORD error) {
    char *buffer = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

void set_problem(FileProblem *problem, FileProblem::Kind kind, DWORD error = 0) {
    if (problem == nullptr) return;
    *problem = FileProblem();
    problem->kind = kind;
    if (kind == FileProblem::Unreadable) problem->system_text = error_text(error);
}

// Why the file at native did not open: a folder opens only with backup
// semantics, so its access error means that it is no regular file.
void set_open_problem(FileProblem *problem, const std::string &native, DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_BAD_NETPATH) {
        set_problem(problem, FileProblem::Missing);
        return;
    }
    const std::wstring path = openable(native);
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        set_problem(problem, FileProblem::NotRegular);
        return;
    }
    set_problem(problem, FileProblem::Unreadable, error);
}

// Stamps the open file; false when it is not a regular disk file (a pipe,
// a console, a device, a folder), decided before anything is read.
bool stamp_of(HANDLE file, FileStamp &stamp, FileProblem *problem) {
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        set_problem(problem, FileProblem::NotRegular);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info)) {
        set_problem(problem, FileProblem::Unreadable, ::GetLastError());
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        set_problem(problem, FileProblem::NotRegular);
        return false;
    }
    FileStamp s;
    s.device = info.dwVolumeSerialNumber;
    s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    s.modified_ns = unix_ns(info.ftLastWriteTime);
    // The change time also moves on a rename or a change of attributes.
    FILE_BASIC_INFO basic;
    s.changed_ns = ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
                       ? unix_ns(static_cast<std::int64_t>(basic.ChangeTime.QuadPart))
                       : s.modified_ns;
    stamp = s;
    return true;
}

// A C runtime descriptor owning the open regular file, or -1. Opening does
// not wait: CreateFileW on a busy pipe fails at once rather than waiting,
// and the type is checked on the handle before any read.
int open_regular(const std::string &native, FileStamp &stamp, FileProblem *problem) {
    Handle file = open_for_reading(native, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file.is_open()) {
        set_open_problem(problem, native, ::GetLastError());
        return -1;
    }
    if (!stamp_of(file.get(), stamp, problem)) return -1;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        set_problem(problem, FileProblem::Unreadable, ERROR_TOO_MANY_OPEN_FILES);
        return -1;
    }
    file.release();  // the descriptor owns it now
    return fd;
}

// ReadFile on the descriptor's handle: the file position is the system's
// own 64-bit one, so files past 4 GiB read on as any other.
std::ptrdiff_t read_some(int fd, char *buffer, std::size_t size) {
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) return -1;
    const DWORD count = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
    DWORD read = 0;
    if (!::ReadFile(file, buffer, count, &read, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(read);
}

// The final path of an existing file or folder: links followed and every
// name spelled as on disk, so that one file always gives one text.
bool resolve(const std::string &native, std::wstring &out) {
    // Folders open only with backup semantics.
    const Handle file = open_for_reading(native, FILE_FLAG_BACKUP_SEMANTICS);
    if (!file.is_open()) return false;
    std::wstring final_path = sized_text([&](wchar_t *buffer, DWORD size) {
        return ::GetFinalPathNameByHandleW(file.get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (final_path.empty()) return false;
    out = without_prefix(std::move(final_path));
    return true;
}

}  // namespace

bool stamp_file(const std::string &native, FileStamp &stamp, FileProblem *problem) {
    const Handle file = open_for_reading(native, 0);
    if (!file.is_open()) {
        set_open_problem(problem, native, ::GetLastError());
        return false;
    }
    return stamp_of(file.get(), stamp, problem);
}

std::int64_t wall_clock_ns() {
    // The coarse system time is the one that file times are written from; a
    // finer clock could run ahead of a write's time within one tick.
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return unix_ns(now);
}

bool is_absolute_path(std::string_view native) {
    // "C:\..." and "\\server\share\..."; a path rooted on the current drive
    // ("\dir") is taken as absolute too, since no folder may be put before it.
    if (!native.empty() && (native.front() == '\\' || native.front() == '/')) return true;
    const bool drive = native.size() >= 3 && native[1] == ':' && (native[2] == '\\' || native[2] == '/');
    return drive && ((native[0] >= 'A' && native[0] <= 'Z') || (native[0] >= 'a' && native[0] <= 'z'));
}

std::string absolute_path(const std::string &native) {
    std::wstring out;
    if (resolve(native, out)) return narrow(out);
    const std::wstring full = full_path(native);
    if (full.empty()) return native;
    // The file is absent: resolve its folder, so that the same missing file
    // named through a link or in another case still gives one path.
    const std::size_t separator = full.rfind(L'\\');
    if (separator != std::wstring::npos && separator + 1 < full.size()) {
        std::wstring dir;
        if (resolve(narrow(full.substr(0, separator + 1)), dir)) {
            if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
            return narrow(dir + full.substr(separator + 1));
        }
    }
    return narrow(full);
}

SequentialFile::~SequentialFile() {
    if (fd_ >= 0) ::_close(fd_);
}

bool SequentialFile::open(const std::string &native, FileStamp *stamp, FileProblem *problem) {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
    FileStamp opened;
    fd_ = open_regular(native, opened, problem);
    if (fd_ < 0) return false;
    if (stamp) *stamp = opened;
    return true;
}

std::ptrdiff_t SequentialFile::read(char *buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    return read_some(fd_, buffer, size);
}

std::ptrdiff_t SequentialFile::read_at(char *buffer, std::size_t size, std::uint64_t offset) const {
    if (fd_ < 0) return -1;
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
    if (file == INVALID_HANDLE_VALUE) return -1;
    // The offset of a synchronous read goes in an OVERLAPPED: the call waits
    // for the bytes all the same, and calls from several threads each read
    // their own place.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD count = size > INT_MAX ? INT_MAX : static_cast<DWORD>(size);
    DWORD read = 0;
    if (!::ReadFile(file, buffer, count, &read, &at)) return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<std::ptrdiff_t>(read);
}

}  // namespace scriptsvc
