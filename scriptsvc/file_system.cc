// The platform-independent part of the file layer.
#include "file_system.h"

#include <cstring>

#include "osglue.h"

namespace scriptsvc {

std::string FileProblem::text() const {
    switch (kind) {
        case None:
            return {};
        case Missing:
            return "missing";
        case NotRegular:
            return "not a regular file";
        case TooLarge:
            // A negative size means only that the limit was passed, so the limit is quoted in
            // place of a size.
            return size < 0 ? "too large: more than " + std::to_string(limit) + " bytes, limit " + std::to_string(limit)
                            : "too large: " + std::to_string(size) + " bytes, limit " + std::to_string(limit);
        case Unreadable:
            return "unreadable: " + system_text;
    }
    return {};
}

std::string native_path(std::string_view path) {
    const std::string text(path);  // terminated, as osglue takes C text
    // Room for the same length plus a terminator; when the conversion gives nothing, the path is
    // returned as it came.
    std::string out(text.size() + 1, '\0');
    if (os_native_path(text.c_str(), out.data(), out.size()) == nullptr) return text;
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool read_whole_file(const std::string &native, std::vector<char> &text, FileStamp &stamp, std::size_t limit,
                     FileProblem *problem) {
    FileProblem local;
    // Binding to a local when the caller wants no reason lets the later steps write one without a
    // test. The reset below drops a reason left from an earlier call.
    FileProblem &why = problem != nullptr ? *problem : local;
    why = FileProblem();
    SequentialFile file;
    if (!file.open(native, &stamp, &why)) return false;
    const auto too_large = [&](std::int64_t size) {
        why.kind = FileProblem::TooLarge;
        why.size = size;
        why.limit = static_cast<std::int64_t>(limit);
        text.clear();
        return false;
    };
    if (stamp.size < 0 || static_cast<std::uint64_t>(stamp.size) > limit) return too_large(stamp.size);
    text.clear();
    // The size is a first guess only: the file may grow while it is read, or
    // report no size at all. One byte past the limit tells the two apart.
    const std::size_t ceiling = limit + 1;
    // The extra byte lets the end of the file show without growing the buffer: a stamped size of
    // 10000 gives 10001 bytes, so after 10000 are read there is still room for the read that
    // returns 0.
    const std::size_t guess = static_cast<std::size_t>(stamp.size) + 1;
    text.resize(guess < 4096 ? (ceiling < 4096 ? ceiling : 4096) : guess);
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used >= ceiling) return too_large(-1);
            // Doubling is capped at the ceiling: with a limit of 10000 and no size reported, the
            // buffer goes from 4096 to 8192 to 10001.
            text.resize(text.size() > ceiling / 2 ? ceiling : text.size() * 2);
        }
        const std::ptrdiff_t n = file.read(text.data() + used, text.size() - used);
        if (n < 0) {
            text.clear();
            why.kind = FileProblem::Unreadable;
            why.system_text = "a read failed";
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) return too_large(-1);
    text.resize(used);
    return true;
}

}  // namespace scriptsvc
