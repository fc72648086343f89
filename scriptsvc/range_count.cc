#include "range_count.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace scriptsvc {
namespace {

CsvState state_of(CsvState::Mode mode, CsvState::Record record, std::uint64_t records) {
    CsvState s;
    s.mode = mode;
    s.record = record;
    s.records = records;
    return s;
}

// The two states possible just past a line end.
CsvState at_record_start(std::uint64_t records = 0) { return state_of(CsvState::FieldStart, CsvState::Empty, records); }
CsvState in_quoted_field() { return state_of(CsvState::Quoted, CsvState::Content, 0); }

bool same_place_in_grammar(const CsvState &a, const CsvState &b) { return a.mode == b.mode && a.record == b.record; }

// Reads exactly size bytes at offset; false on an error or an early end.
bool read_exactly(const SequentialFile &file, char *buffer, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const std::ptrdiff_t n = file.read_at(buffer, size, offset);
        if (n <= 0) return false;
        buffer += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// One range scanned from one start state. Counts are the range's own: the
// finished records from its start.
struct Scan {
    CsvState end;
    std::vector<RecordMark> starts;  // a record start every kSubStride records
};

struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    Scan outside;  // started at a record start (range 0: the start of the file)
    Scan quoted;   // started inside a quoted field (not for range 0)
    // When the two scans agreed at converged_at, quoted.starts holds only
    // its starts before, and the rest are outside's shifted by delta.
    bool converged = false;
    std::uint64_t converged_at = 0;
    std::uint64_t delta = 0;  // quoted's count less outside's (modulo 2^64)
    bool ok = false;
    std::vector<RecordMark> marks;  // of the index, in this range
};

// Runs work(i) for every i below items on up to threads threads, the
// caller's one of them; all are joined before it returns. The first
// exception of any is thrown here. Threads that cannot be started leave
// their share to the others.
template <typename Work>
void run_on_threads(std::size_t items, unsigned threads, const Work &work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto worker = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < items;) work(i);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            next.store(items, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> started;
    const std::size_t extra = std::min<std::size_t>(items, threads == 0 ? 1 : threads) - 1;
    try {
        started.reserve(extra);
        for (std::size_t t = 0; t < extra; ++t) started.emplace_back(worker);
    } catch (const std::system_error &) {
        // Fewer threads: the ones started and this one do it all.
    } catch (const std::bad_alloc &) {
    }
    worker();
    for (std::thread &t : started) t.join();
    if (failure) std::rethrow_exception(failure);
}

void scan_range(const SequentialFile &file, char delimiter, const CountOptions &options, std::size_t block_size,
                Range &r) {
    const PageBlock block(block_size);
    RecordIndex outside_starts;
    RecordIndex quoted_starts;
    const bool first = r.begin == 0;
    RowCounter outside = first ? RowCounter(delimiter, options.kernel, &outside_starts, kSubStride)
                               : RowCounter(delimiter, options.kernel, at_record_start(), r.begin, &outside_starts,
                                            kSubStride, kSubStride);
    std::optional<RowCounter> quoted;
    if (!first)
        quoted.emplace(delimiter, options.kernel, in_quoted_field(), r.begin, &quoted_starts, kSubStride, kSubStride);
    r.converged = first;
    for (std::uint64_t at = r.begin; at < r.end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, r.end - at));
        if (!read_exactly(file, block.get(), n, at)) return;
        const std::string_view bytes(block.get(), n);
        outside.feed(bytes);
        if (!r.converged) {
            // Inside quotes, bytes without a quote change nothing: most
            // ranges that start outside quotes are seen so, without a scan.
            if (quoted->state().mode == CsvState::Quoted && std::memchr(bytes.data(), '"', n) == nullptr)
                quoted->skip_quoted(n);
            else
                quoted->feed(bytes);
        }
        at += n;
        if (!r.converged && same_place_in_grammar(outside.state(), quoted->state())) {
            r.converged = true;
            r.converged_at = at;
            r.delta = quoted->state().records - outside.state().records;
        }
    }
    r.outside.end = outside.state();
    r.outside.starts = std::move(outside_starts.marks);
    if (!first) {
        if (r.converged) {
            r.quoted.end = outside.state();
            r.quoted.end.records += r.delta;
        } else {
            r.quoted.end = quoted->state();
        }
        r.quoted.starts = std::move(quoted_starts.marks);
    }
    r.ok = true;
}

// The record starts of the scan taken for a range, with its own counts.
std::vector<RecordMark> starts_taken(const Range &r, bool quoted) {
    if (!quoted) return r.outside.starts;
    std::vector<RecordMark> starts = r.quoted.starts;
    if (r.converged)
        for (const RecordMark &m : r.outside.starts)
            if (m.offset >= r.converged_at && (starts.empty() || m.offset > starts.back().offset))
                starts.push_back(RecordMark{m.offset, m.records + r.delta});
    return starts;
}

// Finds the marks of the index in range r, whose first record has the
// number base and which was scanned from its quoted state when quoted.
void mark_range(const SequentialFile &file, char delimiter, const CountOptions &options, std::size_t block_size,
                Range &r, std::uint64_t base, bool quoted) {
    const Scan &scan = quoted ? r.quoted : r.outside;
    const std::uint64_t finished = scan.end.records;
    const std::uint64_t first = base / kMarkStride + 1;
    if (first * kMarkStride > base + finished) {
        r.ok = true;
        return;
    }
    const std::vector<RecordMark> starts = starts_taken(r, quoted);
    std::unique_ptr<PageBlock> block;  // made for the first mark that needs a scan
    for (std::uint64_t k = first; k * kMarkStride <= base + finished; ++k) {
        const std::uint64_t target = k * kMarkStride - base;  // in the range's own count
        const auto after = std::upper_bound(starts.begin(), starts.end(), target,
                                            [](std::uint64_t t, const RecordMark &m) { return t < m.records; });
        if (after != starts.begin() && (after - 1)->records == target) {
            r.marks.push_back(RecordMark{(after - 1)->offset, k * kMarkStride});
            continue;
        }
        // Scan forward from the nearest start before, up to the next one.
        const std::uint64_t from = after == starts.begin() ? r.begin : (after - 1)->offset;
        const std::uint64_t from_records = after == starts.begin() ? 0 : (after - 1)->records;
        const std::uint64_t until = after == starts.end() ? r.end : after->offset;
        RecordIndex found;
        const CsvState start = after != starts.begin() ? at_record_start(from_records)
                               : quoted                ? in_quoted_field()
                                                       : at_record_start();
        // Range 0 before its first start holds fewer than kSubStride records,
        // and every mark there is one of its starts: it is never scanned
        // again, so no byte-order mark is looked for here.
        RowCounter counter(delimiter, options.kernel, start, from, &found, target, kMarkStride);
        if (!block) block = std::make_unique<PageBlock>(block_size);
        for (std::uint64_t at = from; at < until && found.marks.empty();) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, until - at));
            if (!read_exactly(file, block->get(), n, at)) return;
            counter.feed(std::string_view(block->get(), n));
            at += n;
        }
        if (found.marks.empty()) return;  // the file changed under the count
        r.marks.push_back(RecordMark{found.marks.front().offset, k * kMarkStride});
    }
    r.ok = true;
}

}  // namespace

std::vector<std::uint64_t> range_starts(const SequentialFile &file, std::uint64_t size, const CountOptions &options) {
    std::vector<std::uint64_t> nominal = options.split_at;
    if (nominal.empty())
        for (unsigned i = 1; i < options.threads; ++i) nominal.push_back(size / options.threads * i);
    std::sort(nominal.begin(), nominal.end());
    std::vector<std::uint64_t> starts = {0};
    constexpr std::size_t kLook = 64 << 10;
    std::unique_ptr<char[]> look(new char[kLook]);
    for (std::uint64_t at : nominal) {
        if (at < starts.back() || at >= size) continue;
        // The first CR or LF at or after at.
        std::optional<std::uint64_t> line_end;
        while (!line_end && at < size) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kLook, size - at));
            if (!read_exactly(file, look.get(), n, at)) return {};
            for (std::size_t i = 0; i < n; ++i)
                if (look[i] == '\n' || look[i] == '\r') {
                    line_end = at + i;
                    break;
                }
            at += n;
        }
        if (!line_end) break;
        if (*line_end + 1 > starts.back() && *line_end + 1 < size) starts.push_back(*line_end + 1);
    }
    return starts;
}

bool count_in_ranges(const SequentialFile &file, std::uint64_t size, const std::vector<std::uint64_t> &starts,
                     char delimiter, const CountOptions &options, FileCount &out) {
    const std::size_t block_size = options.block_size < 64 ? 64 : (options.block_size + 63) / 64 * 64;
    std::vector<Range> ranges(starts.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        ranges[i].begin = starts[i];
        ranges[i].end = i + 1 < starts.size() ? starts[i + 1] : size;
    }
    run_on_threads(ranges.size(), options.threads,
                   [&](std::size_t i) { scan_range(file, delimiter, options, block_size, ranges[i]); });
    for (const Range &r : ranges)
        if (!r.ok) return false;

    // Chained in order: a range that ends inside quotes hands the next one
    // its quoted scan.
    std::vector<std::uint64_t> bases(ranges.size());
    std::vector<bool> quoted(ranges.size(), false);
    std::uint64_t records = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        quoted[i] =
            i > 0 && (quoted[i - 1] ? ranges[i - 1].quoted : ranges[i - 1].outside).end.mode == CsvState::Quoted;
        bases[i] = records;
        records += (quoted[i] ? ranges[i].quoted : ranges[i].outside).end.records;
        ranges[i].ok = false;
    }
    const CsvState &last = quoted.back() ? ranges.back().quoted.end : ranges.back().outside.end;
    out.records = records + (last.record == CsvState::Content ? 1 : 0);

    run_on_threads(ranges.size(), options.threads, [&](std::size_t i) {
        mark_range(file, delimiter, options, block_size, ranges[i], bases[i], quoted[i]);
        // The range's own starts are done with.
        std::vector<RecordMark>().swap(ranges[i].outside.starts);
        std::vector<RecordMark>().swap(ranges[i].quoted.starts);
    });
    std::size_t marks = 0;
    for (const Range &r : ranges) {
        if (!r.ok) return false;
        marks += r.marks.size();
    }
    out.index.marks.clear();
    out.index.marks.reserve(marks);
    for (const Range &r : ranges) out.index.marks.insert(out.index.marks.end(), r.marks.begin(), r.marks.end());
    return true;
}

}  // namespace scriptsvc
