// Counting a file in ranges, on threads when asked (row_counter.h's
// count_file decides when).
//
// A range starts just past a CR or LF byte. There the scanner can be in only
// two states: at a record start outside quotes (FieldStart, Empty), or
// inside a quoted field (Quoted, Content). Each range is scanned from both,
// block by block, until the two agree at a block's end; from there one scan
// serves both, its counts shifted by the difference. The ranges are then
// chained in order: the end state of one picks the start state of the next.
//
// The record index needs global record counts, which a range learns only
// when the ranges before it are chained. So each range keeps a denser list
// of record starts counted from its own start; once the counts are known,
// each mark of the index is found from the nearest of them by scanning
// forward a few records (kSubStride at most).
#ifndef ROWPIPE_SCRIPTSVC_RANGE_COUNT_H
#define ROWPIPE_SCRIPTSVC_RANGE_COUNT_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "file_system.h"
#include "row_counter.h"

namespace scriptsvc {

// A page-aligned block buffer: the kernel copies into a buffer at an odd
// offset several times slower (measured: 16 bytes past a page boundary, 4x).
class PageBlock {
public:
    explicit PageBlock(std::size_t size) : p_(static_cast<char *>(::operator new(size, kPage))) {}
    PageBlock(const PageBlock &) = delete;
    PageBlock &operator=(const PageBlock &) = delete;
    ~PageBlock() { ::operator delete(p_, kPage); }
    char *get() const noexcept { return p_; }

private:
    static constexpr std::align_val_t kPage{4096};
    char *p_;
};

// Record starts kept per range: one per kSubStride records.
inline constexpr std::uint64_t kSubStride = 256;

// Where the ranges of a file of size bytes start, the first at 0: the
// nominal places (options.split_at, or size / threads steps), each moved on
// to just past the next CR or LF; places that land on or past the next one,
// or at the end, are dropped. Empty when a read fails.
std::vector<std::uint64_t> range_starts(const SequentialFile &file, std::uint64_t size, const CountOptions &options);

// Counts the file of size bytes in the ranges that begin at starts (starts[0]
// is 0) on up to options.threads threads, into out (records and index);
// false when a read fails or the file ends early. May throw std::bad_alloc.
bool count_in_ranges(const SequentialFile &file, std::uint64_t size, const std::vector<std::uint64_t> &starts,
                     char delimiter, const CountOptions &options, FileCount &out);

}  // namespace scriptsvc

#endif
