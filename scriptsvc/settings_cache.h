// Parsed settings files kept by path, checked against the file system before
// each use so that no read is ever served from an outdated version.
//
// Freshness: a cached file is used without reading it only when the file's
// stamp (device, inode, size, modification and change times in nanoseconds)
// still equals the stamp of the version parsed, and that version was read
// when the file was already kYoungFileNs old. File times are coarse: a
// rewrite of the same size within one tick of the file system's clock keeps
// every field, so a file read while young is read again at its next use
// rather than trusted. A file read again is parsed again only when its bytes
// differ from the version cached.
//
// Call marks: between begin_call and the matching end_call each path is
// checked at most once; later reads in the mark get the version seen first
// (or the same absence). Outside a mark every read checks.
//
// Size: a file of more than file_limit bytes is unreadable, decided from its
// size before it is read (see read_whole_file).
//
// Memory: at most byte_limit bytes of parsed files (text, index, path and
// bookkeeping), least recently used out first, and beside them the one file
// read last whose parse alone is larger than byte_limit, so that reads of
// such a file do not parse it again each time.
#ifndef ROWPIPE_SCRIPTSVC_SETTINGS_CACHE_H
#define ROWPIPE_SCRIPTSVC_SETTINGS_CACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "file_system.h"
#include "ini_file.h"

namespace scriptsvc {

class SettingsCache {
public:
    static constexpr std::size_t kDefaultByteLimit = std::size_t{64} << 20;
    static constexpr std::int64_t kYoungFileNs = std::int64_t{3} * 1000000000;

    // young_ns: how old a file must be when read for its version to be
    // trusted later (tests shorten it).
    explicit SettingsCache(std::size_t byte_limit = kDefaultByteLimit, std::int64_t young_ns = kYoungFileNs,
                           std::size_t file_limit = kSettingsFileLimit);
    SettingsCache(const SettingsCache &) = delete;
    SettingsCache &operator=(const SettingsCache &) = delete;

    // The current version of the settings file at path ('\' read as '/'), or
    // nullptr when it cannot be read (absent, not a regular file, too large,
    // empty path), with the reason in *problem when given (Missing for an
    // empty path). The file stays valid until the next get() or clear().
    // May throw std::bad_alloc.
    const IniFile *get(std::string_view path, FileProblem *problem = nullptr);

    void begin_call() noexcept;
    void end_call() noexcept;

    // Forgets every file.
    void clear() noexcept;

    std::size_t bytes_used() const noexcept { return used_; }
    std::size_t entry_count() const noexcept { return entries_.size(); }
    // Files read from disk, and files parsed, since construction.
    std::uint64_t read_count() const noexcept { return reads_; }
    std::uint64_t parse_count() const noexcept { return parses_; }

private:
    struct Entry {
        const std::string *path = nullptr;  // the map's key
        std::string native;
        std::unique_ptr<IniFile> file;  // nullptr: found unreadable in the current mark
        FileProblem problem;            // why, when file is nullptr
        FileStamp stamp;
        bool trusted = false;  // read when the file was no longer young
        std::uint64_t checked_mark = 0;
        std::size_t bytes = 0;   // counted in used_ while listed
        bool listed = false;     // in the recency list
        Entry *newer = nullptr;  // recency list, most recent at head_
        Entry *older = nullptr;
    };
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Map = std::unordered_map<std::string, Entry, PathHash, std::equal_to<>>;

    Entry *find(std::string_view path) noexcept;
    const IniFile *unreadable(Entry *e, std::string_view path, const FileProblem &why, FileProblem *problem);
    void drop_oversize(const Entry &e) noexcept;
    Entry &add(std::string_view path, std::string native);
    void touch(Entry &e) noexcept;
    void list_newest(Entry &e, std::size_t bytes) noexcept;
    void unlist(Entry &e) noexcept;
    void erase(Entry &e) noexcept;
    void evict_beyond_limit(const Entry &keep) noexcept;

    Map entries_;
    Entry *last_ = nullptr;  // the entry found last: reads come in runs per file
    Entry *head_ = nullptr;  // most recently used
    Entry *tail_ = nullptr;  // least recently used
    std::size_t limit_;
    std::int64_t young_ns_;
    std::size_t used_ = 0;
    std::size_t file_limit_;
    Entry *oversize_ = nullptr;  // kept outside the list and outside used_
    std::uint64_t mark_ = 0;
    unsigned depth_ = 0;
    std::uint64_t reads_ = 0;
    std::uint64_t parses_ = 0;
};

// One call mark (begin_call .. end_call) for the scope of the object.
class CallMark {
public:
    explicit CallMark(SettingsCache &cache) : cache_(cache) { cache_.begin_call(); }
    ~CallMark() { cache_.end_call(); }
    CallMark(const CallMark &) = delete;
    CallMark &operator=(const CallMark &) = delete;

private:
    SettingsCache &cache_;
};

}  // namespace scriptsvc

#endif
