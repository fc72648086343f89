// Reading the records of a data file as values, by the row counter's rules
// (row_counter.h), so that the records read from row 1 to the end always
// number what the counter counts.
//
// A record is its fields in order: a field holds its bytes with the
// enclosing quotes removed and "" read as one quote. Following the
// counter's grammar, a closing quote that is followed by more bytes of the
// same field ends only the quoted part: the bytes after it are kept as
// they are, a quote among them included ("ab"cd reads as abcd, "ab"c"d as
// abc"d). A record that ends right after a delimiter has an empty last
// field; an unterminated quote takes everything to the end of the file
// into its field.
#ifndef ROWPIPE_SCRIPTSVC_RECORD_READER_H
#define ROWPIPE_SCRIPTSVC_RECORD_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "record_counts.h"
#include "record_index.h"
#include "row_counter.h"

namespace scriptsvc {

using Record = std::vector<std::string>;

// The most bytes of field text one read gives, each field counted with
// kFieldOverhead more and each record with kRecordOverhead: a row of a data
// file holds far less, and a file that does not (an unterminated quote near
// the start of a large file, millions of tiny rows asked for at once) must
// not take the process's memory. The overheads are what a parsed field and
// record cost besides their text: the parsed one here and its entry in the
// answer laid out from it (a field and a record entry are at most 16 bytes).
inline constexpr std::size_t kRecordsByteLimit = std::size_t{64} << 20;
inline constexpr std::size_t kFieldOverhead = sizeof(std::string) + 16;
inline constexpr std::size_t kRecordOverhead = sizeof(std::vector<std::string>) + 16;

// Parses records fed in pieces of any size, in order, from a place of the
// file where a record starts (the start of the file, whose byte-order mark
// it skips, or a mark of its record index) at or before record `first`
// (0-based over the file's records, the header included): passes over the
// records before it and keeps `want` records from there.
class RecordParser {
public:
    enum Stop { Running, Done, HoldsNul, TooLarge };

    // With keep_nul, a NUL byte is data like any other; otherwise a record
    // kept that holds one stops the parse (HoldsNul).
    RecordParser(char delimiter, RecordMark start, std::uint64_t first, std::uint64_t want,
                 std::size_t byte_limit = kRecordsByteLimit, RowKernel kernel = RowKernel::Best,
                 bool keep_nul = false) noexcept;

    // Takes the next bytes; Running while more are wanted. Once it answers
    // anything else, later bytes are ignored. May throw std::bad_alloc.
    Stop feed(std::string_view bytes);
    // The input ended: the last record, unterminated, counts.
    Stop finish();

    Stop stop() const noexcept { return stop_; }
    // The records kept, in order (at most want).
    std::vector<Record> &records() noexcept { return records_; }
    // Records finished so far, counted from the file's start.
    std::uint64_t records_seen() const noexcept { return state_.records; }
    // HoldsNul: the index of the record that holds a NUL byte (0-based
    // over the file's records).
    std::uint64_t nul_record() const noexcept { return nul_record_; }

private:
    std::size_t skip(const unsigned char *p, std::size_t n) noexcept;
    std::size_t collect(const unsigned char *p, std::size_t n);
    void end_field();
    void end_record();

    CsvState state_;
    char delimiter_;
    RowKernel kernel_;
    std::uint64_t first_;
    std::uint64_t want_;
    std::size_t byte_limit_;
    std::size_t bytes_ = 0;
    std::uint8_t bom_seen_ = 0;
    bool keep_nul_;
    bool started_;  // past the place of a byte-order mark
    Stop stop_ = Running;
    std::uint64_t nul_record_ = 0;
    Record current_;
    std::string field_;
    std::vector<Record> records_;
};

// Every record of text (a byte-order mark at its start skipped), NUL bytes
// kept as data. For tests and tools that hold the text already.
std::vector<Record> parse_records(std::string_view text, char delimiter, RowKernel kernel = RowKernel::Best);

// The buffer that reads go through, kept from one read to the next: a
// fresh one of this size would cost its page faults on every read, more
// than the read itself.
class ReadBlock {
public:
    static constexpr std::size_t kSize = std::size_t{64} << 10;
    // kSize bytes, page-aligned. May throw std::bad_alloc.
    char *get();

private:
    struct Release {
        void operator()(char *p) const noexcept;
    };
    std::unique_ptr<char, Release> data_;
};

// Rows of a data file as values, or why they cannot be given.
struct RowsRead {
    enum Problem {
        None,
        File,      // file_problem says why
        Changed,   // the file changed while it was read, again and again
        HoldsNul,  // row nul_row (0: the header) holds a NUL byte
        TooLarge,  // the rows asked for hold more than the byte limit
    };
    Problem problem = None;
    FileProblem file_problem;
    std::uint64_t nul_row = 0;
    std::uint64_t file_rows = 0;  // data rows of the whole file (header not counted)
    Record header;                // the header record's fields, when asked for and there
    std::vector<Record> rows;     // from the first row asked for: fewer when the file ends first

    // "" for None; else the texts of scriptsvc_records.h.
    std::string reason(std::uint64_t first_row, std::uint64_t count) const;
};

// Reads count rows from first_row (1-based, after the header record when
// header is set) of the data file at native (absolute, native form). The
// file is counted through counts, as every other use of it is, and the read
// starts at the nearest place the count knows; a file changed since it was
// counted is counted again, and one that changes while it is read is read
// again (three tries). first_row must be at least 1. Reads go through
// block. May throw std::bad_alloc.
RowsRead read_rows(RecordCounts &counts, ReadBlock &block, const std::string &native, char delimiter, bool header,
                   std::uint64_t first_row, std::uint64_t count, std::size_t byte_limit = kRecordsByteLimit);

}  // namespace scriptsvc

#endif
