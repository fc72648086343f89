/*
 * Hands out parsed settings files by path and reads a file again only when its stamp no longer
 * vouches for the copy held. A get looks for an entry, then compares file stamps, then compares
 * bytes, and parses only when all three fail to settle it. Between begin_call and end_call an
 * entry already checked is reused without a look at the disk. Parsed files belong to the cache: a
 * later get may free one by reparsing or evicting it, so callers must not hold the pointer across
 * calls.
 */
#include "settings_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace scriptsvc {
namespace {

// Map node, strings and list links: a rough but fixed price per entry.
constexpr std::size_t kEntryOverhead = 128;

// A null file, the form a remembered failure takes, is charged only for its strings and the fixed
// overhead.
std::size_t entry_bytes(const std::string &path, const std::string &native, const IniFile *file) {
    return kEntryOverhead + path.capacity() + native.capacity() + (file ? sizeof(IniFile) + file->memory_bytes() : 0);
}

}  // namespace

SettingsCache::SettingsCache(std::size_t byte_limit, std::int64_t young_ns, std::size_t file_limit)
    : limit_(byte_limit), young_ns_(young_ns), file_limit_(file_limit) {}

const IniFile *SettingsCache::get(std::string_view path, FileProblem *problem) {
    if (problem != nullptr) *problem = FileProblem();
    if (path.empty()) {
        if (problem != nullptr) problem->kind = FileProblem::Missing;
        return nullptr;
    }
    Entry *e = find(path);
    if (e != nullptr && depth_ > 0 && e->checked_mark == mark_) {
        touch(*e);
        if (!e->file && problem != nullptr) *problem = e->problem;
        return e->file.get();
    }

    std::string fresh_native;
    const std::string &native = e != nullptr ? e->native : (fresh_native = native_path(path));
    FileStamp stamp;
    FileProblem why;
    if (!stamp_file(native, stamp, &why)) return unreadable(e, path, why, problem);
    // A size equal to the limit passes; a negative one would become huge in the cast and be
    // refused.
    if (static_cast<std::uint64_t>(stamp.size) > file_limit_) {
        // Refused from its size alone: nothing is read.
        why.kind = FileProblem::TooLarge;
        why.size = stamp.size;
        why.limit = static_cast<std::int64_t>(file_limit_);
        return unreadable(e, path, why, problem);
    }
    // An equal stamp is enough only for a trusted entry; a remembered failure has no file and so
    // is always tried again here.
    if (e != nullptr && e->file && e->trusted && e->stamp == stamp) {
        e->checked_mark = mark_;
        touch(*e);
        return e->file.get();
    }

    // Taken before the read: any write that the read may have missed
    // happens after it and so leaves a later time on the file.
    const std::int64_t read_start = wall_clock_ns();
    std::vector<char> text;
    if (!read_whole_file(native, text, stamp, file_limit_, &why)) return unreadable(e, path, why, problem);
    ++reads_;
    // A file changed shortly before the read could change again under the same stamp. With
    // young_ns_ 100 and read_start 1000, a newest time of 950 gives 50, untrusted, so the next
    // check reads again; 900 gives 100, trusted.
    const bool trusted = read_start - std::max(stamp.modified_ns, stamp.changed_ns) >= young_ns_;
    if (e != nullptr && e->file && e->file->text() == std::string_view(text.data(), text.size())) {
        // The same bytes (a young file, or one touched): the parse stands.
        e->stamp = stamp;
        e->trusted = trusted;
        e->checked_mark = mark_;
        touch(*e);
        return e->file.get();
    }
    auto file = std::make_unique<IniFile>(IniFile::parse(std::move(text)));
    ++parses_;

    if (e == nullptr) e = &add(path, std::move(fresh_native));
    // Both must precede the new file: unlist takes the old bytes off used_, and drop_oversize
    // keeps the erase below from hitting this very entry.
    unlist(*e);
    drop_oversize(*e);
    const std::size_t bytes = entry_bytes(*e->path, e->native, file.get());
    e->file = std::move(file);
    e->problem = FileProblem();
    e->stamp = stamp;
    e->trusted = trusted;
    e->checked_mark = mark_;
    if (bytes > limit_) {
        // Too large for the list, but kept: parsing it again at every read
        // would cost far more than holding it.
        if (oversize_ != nullptr) erase(*oversize_);
        oversize_ = e;
        return e->file.get();
    }
    list_newest(*e, bytes);
    evict_beyond_limit(*e);
    return e->file.get();
}

void SettingsCache::drop_oversize(const Entry &e) noexcept {
    if (oversize_ == &e) oversize_ = nullptr;
}

// last_ spares the map lookup when the same path is asked for repeatedly; erase and clear must
// reset it.
SettingsCache::Entry *SettingsCache::find(std::string_view path) noexcept {
    if (last_ != nullptr && *last_->path == path) return last_;
    auto at = entries_.find(path);
    if (at == entries_.end()) return nullptr;
    return last_ = &at->second;
}

// Inside a call the failure is stored under the current mark, so later gets in that call return
// the same problem without retrying.
const IniFile *SettingsCache::unreadable(Entry *e, std::string_view path, const FileProblem &why,
                                         FileProblem *problem) {
    if (problem != nullptr) *problem = why;
    if (depth_ == 0) {
        // Outside a mark an absence is never reused, so there is nothing to keep.
        if (e != nullptr) erase(*e);
        return nullptr;
    }
    if (e == nullptr) e = &add(path, native_path(path));
    unlist(*e);
    drop_oversize(*e);
    e->file.reset();
    e->problem = why;
    e->trusted = false;
    e->checked_mark = mark_;
    list_newest(*e, entry_bytes(*e->path, e->native, nullptr));
    evict_beyond_limit(*e);
    return nullptr;
}

// The entry points at its own map key, so keys and entries must stay at fixed addresses while they
// are held.
SettingsCache::Entry &SettingsCache::add(std::string_view path, std::string native) {
    auto at = entries_.try_emplace(std::string(path)).first;
    Entry &e = at->second;
    e.path = &at->first;
    e.native = std::move(native);
    return e;
}

// Only the outermost call moves the mark, which makes all earlier checks stale at once; nested
// calls share its checks.
void SettingsCache::begin_call() noexcept {
    if (depth_++ == 0) ++mark_;
}

void SettingsCache::end_call() noexcept {
    if (depth_ > 0) --depth_;
}

void SettingsCache::clear() noexcept {
    entries_.clear();
    last_ = head_ = tail_ = nullptr;
    oversize_ = nullptr;
    used_ = 0;
}

// The size is saved first because unlist zeroes it.
void SettingsCache::touch(Entry &e) noexcept {
    if (head_ == &e || !e.listed) return;  // the oversize file stays outside the list
    const std::size_t bytes = e.bytes;
    unlist(e);
    list_newest(e, bytes);
}

void SettingsCache::list_newest(Entry &e, std::size_t bytes) noexcept {
    e.newer = nullptr;
    e.older = head_;
    (head_ ? head_->newer : tail_) = &e;
    head_ = &e;
    e.listed = true;
    e.bytes = bytes;
    used_ += bytes;
}

void SettingsCache::unlist(Entry &e) noexcept {
    if (!e.listed) return;
    (e.newer ? e.newer->older : head_) = e.older;
    (e.older ? e.older->newer : tail_) = e.newer;
    e.newer = e.older = nullptr;
    e.listed = false;
    used_ -= e.bytes;
    e.bytes = 0;
}

void SettingsCache::erase(Entry &e) noexcept {
    unlist(e);
    drop_oversize(e);
    if (last_ == &e) last_ = nullptr;
    entries_.erase(entries_.find(*e.path));
}

// Drops from the oldest end: with limit 100 and used_ 110, erasing a tail of 30 leaves 80 and
// stops. The entry about to be returned is never dropped, even if used_ stays above the limit.
void SettingsCache::evict_beyond_limit(const Entry &keep) noexcept {
    while (used_ > limit_ && tail_ != nullptr && tail_ != &keep) erase(*tail_);
}

}  // namespace scriptsvc
