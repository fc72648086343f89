/*
 * Counts a data file's records and reuses the result while the file's stamp stays the same.
 * RecordCounts::count stamps the file, looks for a count under the same path and delimiter, and
 * otherwise calls count_data_file and stamps again before it stores anything. A count that may not
 * be stored is still returned. The thread setting is parsed here as well.
 */
#include "record_counts.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "row_counter.h"

namespace scriptsvc {

unsigned count_threads_setting(const char *value, unsigned hardware_threads) noexcept {
    if (value == nullptr) return 1;
    const std::string_view text(value);
    if (text == "auto") return std::clamp(hardware_threads, 1u, 4u);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 1;
    unsigned n = 0;
    // Capped at 65 after each digit, so that a long number cannot overflow: "999" goes 9, 65, 65
    // and is then clamped to 64.
    for (const char c : text) n = std::min(n * 10 + static_cast<unsigned>(c - '0'), kMaxCountThreads + 1);
    return std::clamp(n, 1u, kMaxCountThreads);
}

RecordCount count_data_file(const std::string &native, char delimiter, unsigned threads) {
    RecordCount out;
    CountOptions options;
    options.threads = threads;
    if (std::optional<FileCount> counted = count_file(native, delimiter, options)) {
        out.records = counted->records;
        out.stamp = counted->stamp;
        out.index = std::make_shared<const RecordIndex>(std::move(counted->index));
        return out;
    }
    // Why the count failed: asked again, without opening anything. A file
    // that looks readable now failed while it was read.
    FileStamp ignored;
    if (stamp_file(native, ignored, &out.problem)) {
        out.problem = FileProblem();
        out.problem.kind = FileProblem::Unreadable;
        out.problem.system_text = "a read failed";
    }
    return out;
}

RecordCount RecordCounts::count(const std::string &native, char delimiter) {
    RecordCount out;
    const auto key = std::make_pair(native, delimiter);
    FileStamp before;
    if (!stamp_file(native, before, &out.problem)) {
        counts_.erase(key);
        return out;
    }
    if (const auto known = counts_.find(key); known != counts_.end()) {
        if (known->second.stamp == before) {
            out.records = known->second.records;
            out.index = known->second.index;
            out.stamp = known->second.stamp;
            return out;
        }
        counts_.erase(known);
    }
    // Taken before the count, so that the time spent counting does not add to the file's age.
    const std::int64_t start = wall_clock_ns();
    out = count_data_file(native, delimiter, threads_);
    ++files_counted_;
    FileStamp after;
    // The later of the two times decides the age, as either shows a recent change.
    if (out.records && stamp_file(native, after) && after == before &&
        start - std::max(before.modified_ns, before.changed_ns) >= young_ns_)
        counts_[key] = Known{before, *out.records, out.index};
    return out;
}

}  // namespace scriptsvc
