// Counting the records of a delimited data file (RFC 4180 rules, with the
// line ends that Python's csv module and pandas accept):
//  - a record ends at a line end outside double quotes: LF, CRLF or a lone
//    CR (CRLF is one line end, so \r\r\n is two); a last record without a
//    line end counts; a CR or LF as delimiter is a line end all the same;
//    since empty records are not counted, a CRLF counts as a CR ending the
//    record and an LF ending an empty one;
//  - a double quote opens a quoted field only at the start of a field (start
//    of a record or right after the delimiter); inside it "" is a literal
//    quote and line ends are data; an unterminated quote runs to the end;
//  - a record of no bytes is an empty line and no record; a line of blanks
//    is one;
//  - a UTF-8 byte-order mark at the very start is skipped.
// Input is streamed: feed() takes pieces of any size, in order. The same
// pass can build the file's sparse record index (record_index.h).
#ifndef ROWPIPE_SCRIPTSVC_ROW_COUNTER_H
#define ROWPIPE_SCRIPTSVC_ROW_COUNTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "record_index.h"

namespace scriptsvc {

// The scanner's position in the grammar between two bytes.
struct CsvState {
    enum Mode : std::uint8_t { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    enum Record : std::uint8_t { Empty, Content };  // bytes since the last line end?
    Mode mode = FieldStart;
    Record record = Empty;
    std::uint64_t records = 0;  // finished non-empty records
};

// Which scanning code runs.
enum class RowKernel {
    Scalar,    // byte by byte: the reference
    Portable,  // 64-byte masks in plain C++
    Avx2,      // 64-byte masks with AVX2 and carry-less multiply
    Best,      // Avx2 when the processor has it, else Portable
};

// Whether the processor (and system) can run RowKernel::Avx2.
bool avx2_kernel_available() noexcept;

class RowCounter {
public:
    // kernel Avx2 on a processor without AVX2 runs Portable. With index,
    // the marks of the bytes fed are appended to index->marks (offsets
    // counted from the first byte fed): one where the finished-record count
    // reaches each multiple of stride, which is at least 32 (the records a
    // 64-byte chunk can end).
    explicit RowCounter(char delimiter, RowKernel kernel = RowKernel::Best, RecordIndex *index = nullptr,
                        std::uint64_t stride = kMarkStride) noexcept;

    // Resumes a scan at a place where the grammar is known, offset bytes
    // into the file: a record mark (FieldStart, Empty) or, just after a line
    // end, inside a quoted field (Quoted, Content). No byte-order mark is
    // looked for. With index, a mark is appended when the finished-record
    // count reaches due, and then every stride records (at least 32).
    RowCounter(char delimiter, RowKernel kernel, const CsvState &start, std::uint64_t offset, RecordIndex *index,
               std::uint64_t due, std::uint64_t stride) noexcept;

    // Throws std::bad_alloc only when a mark cannot be added to the index.
    void feed(std::string_view bytes);
    // Bytes that hold no double quote, fed while inside a quoted field:
    // they change nothing but the offset (the same as feed, without a scan).
    void skip_quoted(std::size_t bytes) noexcept { offset_ += bytes; }
    // Records counted over everything fed, the last unterminated one included.
    std::uint64_t records() const noexcept;
    // The scanner's state after everything fed (a byte-order mark still in
    // doubt not yet taken as data).
    const CsvState &state() const noexcept { return state_; }

private:
    void scan(const unsigned char *p, std::size_t n);
    void scan_scalar(const unsigned char *p, std::size_t n);
    void add_mark(std::size_t end);

    CsvState state_;
    char delimiter_;
    RowKernel kernel_;
    RecordIndex *index_;
    std::uint64_t stride_;       // records from one mark to the next
    std::uint64_t due_;          // finished-record count of the next mark
    std::uint64_t offset_ = 0;   // bytes fed before the next one scanned
    std::uint8_t bom_seen_ = 0;  // leading byte-order-mark bytes matched so far
    bool started_;               // past the place of a byte-order mark
};

// The default read block: large enough that system calls cost little,
// small enough to stay in the processor's cache between read and scan.
inline constexpr std::size_t kDefaultBlockSize = std::size_t{256} << 10;

// Records in text.
std::uint64_t count_records(std::string_view text, char delimiter, RowKernel kernel = RowKernel::Best) noexcept;

// Files smaller than this are counted on one thread whatever the options:
// starting threads and joining them costs more than they save there
// (measured in bench/run.sh).
inline constexpr std::uint64_t kDefaultSplitBytes = std::uint64_t{32} << 20;

// How a file is counted.
struct CountOptions {
    std::size_t block_size = kDefaultBlockSize;  // bytes per read, rounded up to 64
    RowKernel kernel = RowKernel::Best;
    // Threads over ranges of the file: at most this many, counting on the
    // caller's thread alone when 0 or 1. They are joined before count_file
    // returns.
    unsigned threads = 1;
    // The smallest file split into ranges for threads.
    std::uint64_t split_bytes = kDefaultSplitBytes;
    // Where ranges are asked to start (each moves on to just past the next
    // CR or LF); when empty, the file is cut into threads equal parts. Given,
    // the file is counted in these ranges whatever its size, on as many
    // threads as ranges but at most threads (one: on the caller's thread,
    // in order).
    std::vector<std::uint64_t> split_at;
};

// A file's records, its record index and the version of it counted (the
// stamp of the open file, taken before the first read).
struct FileCount {
    std::uint64_t records = 0;
    RecordIndex index;
    FileStamp stamp;
};

// Counts the file at native_path and builds its index in the same pass;
// nothing when it cannot be opened or read (or is shorter than the size it
// had when opened). Threads, when options ask for them, each read a range
// of the file; the index is the same in every mode. May throw
// std::bad_alloc.
std::optional<FileCount> count_file(const std::string &native_path, char delimiter, const CountOptions &options = {});

// Records in the file at native_path, read in blocks of block_size bytes
// (rounded up to 64), and its index in *index when given; nothing when it
// cannot be opened or read. May throw std::bad_alloc.
std::optional<std::uint64_t> count_file_records(const std::string &native_path, char delimiter,
                                                std::size_t block_size = kDefaultBlockSize,
                                                RowKernel kernel = RowKernel::Best, RecordIndex *index = nullptr);

// Data rows of a file of records: the header record, when there is one, is
// not a row. Clamped to the int range.
int rows_from_records(std::uint64_t records, bool header) noexcept;

}  // namespace scriptsvc

#endif
