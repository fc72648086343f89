/*
 * Reads chosen records of a delimited file as field texts. read_rows takes the record count and
 * index from RecordCounts, opens the file, and has parse_file feed blocks to a RecordParser from
 * the nearest mark. The parser passes over records before the first wanted one with the counter's
 * scans, then collects fields byte by byte until it has enough, meets a NUL or exceeds the byte
 * limit. Rows are returned only if the file's stamp is the same at the count, at the open and
 * after the reading; otherwise the whole attempt is repeated.
 */
#include "record_reader.h"

#include <algorithm>
#include <memory>
#include <new>

#include "row_counter_kernel.h"

namespace scriptsvc {
namespace {

constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// What one byte does to a record being read.
enum class Event : std::uint8_t { Nothing, Data, FieldEnd, RecordEnd };

// One byte of the counter's grammar (kernel::scan_bytes), with what it
// means for the fields: the same transitions in the same order, so that a
// delimiter that is also a quote or a line-end byte is taken as there.
inline Event step(CsvState &s, unsigned char c, unsigned char d) noexcept {
    // Inside quotes a line end falls through and becomes data. In a CR LF pair the CR ends the
    // record and the LF finds an Empty one, so it yields Nothing; blank lines pass the same way
    // and are not records.
    if ((c == '\n' || c == '\r') && s.mode != CsvState::Quoted) {
        const bool ended = s.record == CsvState::Content;
        s.records += ended ? 1 : 0;
        s.record = CsvState::Empty;
        s.mode = CsvState::FieldStart;
        return ended ? Event::RecordEnd : Event::Nothing;
    }
    s.record = CsvState::Content;
    switch (s.mode) {
        case CsvState::FieldStart:
            if (c == '"') {
                s.mode = CsvState::Quoted;
                return Event::Nothing;
            }
            // A delimiter at a field's start ends an empty field, and the mode stays FieldStart
            // for the next.
            if (c == d) return Event::FieldEnd;
            s.mode = CsvState::Unquoted;
            return Event::Data;
        case CsvState::Unquoted:
            if (c != d) return Event::Data;
            s.mode = CsvState::FieldStart;
            return Event::FieldEnd;
        case CsvState::Quoted:
            if (c != '"') return Event::Data;
            s.mode = CsvState::QuoteInQuoted;
            return Event::Nothing;
        case CsvState::QuoteInQuoted:
            if (c == '"') {  // the second quote of "": one literal quote
                s.mode = CsvState::Quoted;
                return Event::Data;
            }
            if (c == d) {
                s.mode = CsvState::FieldStart;
                return Event::FieldEnd;
            }
            s.mode = CsvState::Unquoted;  // bytes after a closing quote are data
            return Event::Data;
    }
    return Event::Nothing;
}

}  // namespace

// The start mark must not lie past record first, since the parser cannot go back. A start other
// than offset 0 is past any byte-order mark, so the check for one is skipped. A want of 0 is Done
// before any byte is fed.
RecordParser::RecordParser(char delimiter, RecordMark start, std::uint64_t first, std::uint64_t want,
                           std::size_t byte_limit, RowKernel kernel, bool keep_nul) noexcept
    : delimiter_(delimiter),
      kernel_(kernel),
      first_(first),
      want_(want),
      byte_limit_(byte_limit),
      keep_nul_(keep_nul),
      started_(start.offset != 0) {
    state_.records = start.records;
    if (kernel_ == RowKernel::Best || kernel_ == RowKernel::Avx2)
        kernel_ = avx2_kernel_available() ? RowKernel::Avx2 : RowKernel::Portable;
    if (want_ == 0) stop_ = Done;
}

RecordParser::Stop RecordParser::feed(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t n = bytes.size();
    // The byte-order mark is matched a byte at a time, with bom_seen_ kept between calls, because
    // a block may end inside it.
    while (!started_ && n > 0 && stop_ == Running) {
        if (*p == kByteOrderMark[bom_seen_]) {
            ++p;
            --n;
            started_ = ++bom_seen_ == sizeof kByteOrderMark;
        } else {
            // Not a byte-order mark after all: what matched of it is data.
            started_ = true;
            // started_ is set first, so that this inner call goes straight to the main loop. For
            // EF BB followed by "a", the two matched bytes are replayed here and "a", not yet
            // consumed, is handled below.
            feed(std::string_view(reinterpret_cast<const char *>(kByteOrderMark), bom_seen_));
        }
    }
    while (n > 0 && stop_ == Running) {
        // Chosen again on each pass: skip stops just past the line end that finishes record first_
        // - 1, so collect begins at a record's start.
        const std::size_t used = state_.records < first_ ? skip(p, n) : collect(p, n);
        p += used;
        n -= used;
    }
    return stop_;
}

// Ends a last record that has no line end. Must be called at the end of the input, or that record
// is lost.
RecordParser::Stop RecordParser::finish() {
    if (!started_) {
        started_ = true;
        feed(std::string_view(reinterpret_cast<const char *>(kByteOrderMark), bom_seen_));
    }
    if (stop_ != Running) return stop_;
    if (state_.record == CsvState::Content) {
        // Read before the increment, while state_.records is still the 0-based number of the
        // unfinished record.
        const bool kept = state_.records >= first_;
        ++state_.records;
        state_.record = CsvState::Empty;
        if (kept) {
            end_field();
            end_record();
        }
    }
    // Done here may mean fewer records than wanted; read_rows compares the number to find out.
    if (stop_ == Running) stop_ = Done;
    return stop_;
}

// Passes over whole records until first_ are finished, and no further:
// the counter's own scans, which stop right past the line end that
// finishes a given record.
std::size_t RecordParser::skip(const unsigned char *p, std::size_t n) noexcept {
    std::size_t used = 0;
    if (kernel_ != RowKernel::Scalar && kernel::chunk_delimiter_ok(delimiter_) && n >= 64) {
        auto chunks_fn = kernel_ == RowKernel::Avx2 ? kernel::scan_chunks_avx2 : kernel::scan_chunks_portable;
        std::size_t mark_end = 0;
        // The block scan works on a copy, which is taken over only if the target line end was not
        // in these blocks.
        CsvState after = state_;
        const std::size_t done = chunks_fn(p, n / 64, delimiter_, after, first_, mark_end);
        if (mark_end > 0) {
            // Past a line end outside quotes: a field and a record start.
            state_ = CsvState{CsvState::FieldStart, CsvState::Empty, first_};
            return mark_end;
        }
        state_ = after;
        used = 64 * done;
    }
    // The byte scan takes what the blocks left over, such as the last 6 bytes of 70, or everything
    // when the block scan was not used.
    return used + kernel::scan_bytes(p + used, n - used, delimiter_, state_, first_);
}

std::size_t RecordParser::collect(const unsigned char *p, std::size_t n) {
    const unsigned char d = static_cast<unsigned char>(delimiter_);
    for (std::size_t i = 0; i < n; ++i) {
        switch (step(state_, p[i], d)) {
            case Event::Nothing:
                break;
            case Event::Data:
                if (p[i] == 0 && !keep_nul_) {
                    // The record is not finished yet, so the count of finished ones is its 0-based
                    // number.
                    nul_record_ = state_.records;
                    stop_ = HoldsNul;
                    return n;
                }
                // Checked before the byte is added, so that one huge field cannot grow past the
                // limit: with a limit of 10, 4 bytes charged and 6 in the field, the next byte
                // stops the parser.
                if (bytes_ + field_.size() >= byte_limit_) {
                    stop_ = TooLarge;
                    return n;
                }
                field_.push_back(static_cast<char>(p[i]));
                break;
            case Event::FieldEnd:
                end_field();
                if (stop_ != Running) return n;
                break;
            case Event::RecordEnd:
                end_field();
                end_record();
                if (stop_ != Running) return i + 1;
                break;
        }
    }
    return n;
}

void RecordParser::end_field() {
    // Each field is charged kFieldOverhead on top of its bytes, empty ones included.
    bytes_ += field_.size() + kFieldOverhead;
    if (bytes_ > byte_limit_) {
        stop_ = TooLarge;
        return;
    }
    current_.push_back(std::move(field_));
    // A moved-from string has no promised content, so it is cleared before the next field uses it.
    field_.clear();
}

void RecordParser::end_record() {
    // The end_field call just before may have hit the limit; the record then lacks a field and
    // must not be kept.
    if (stop_ != Running) return;
    bytes_ += kRecordOverhead;
    if (bytes_ > byte_limit_) {
        stop_ = TooLarge;
        return;
    }
    records_.push_back(std::move(current_));
    current_.clear();
    if (records_.size() == want_) stop_ = Done;
}

// Parses a whole text in memory: no record is skipped, the limits are the largest values, and a
// NUL is kept as data.
std::vector<Record> parse_records(std::string_view text, char delimiter, RowKernel kernel) {
    RecordParser parser(delimiter, RecordMark{}, 0, UINT64_MAX, SIZE_MAX, kernel, true);
    parser.feed(text);
    parser.finish();
    return std::move(parser.records());
}

namespace {

constexpr std::align_val_t kPage{4096};

}  // namespace

// Memory from the aligned operator new must be freed with the same alignment.
void ReadBlock::Release::operator()(char *p) const noexcept { ::operator delete(p, kPage); }

// Allocated at the first use and reused from then on, so each read overwrites the last one's
// bytes.
char *ReadBlock::get() {
    if (!data_) data_.reset(static_cast<char *>(::operator new(kSize, kPage)));
    return data_.get();
}

namespace {

FileProblem read_failed() {
    FileProblem why;
    why.kind = FileProblem::Unreadable;
    why.system_text = "a read failed";
    return why;
}

// Feeds the open file to parser from start, in blocks that grow from a
// page (a header, or rows near a mark) to the whole ReadBlock; false when
// the file cannot be read there.
bool parse_file(SequentialFile &file, RecordMark start, RecordParser &parser, ReadBlock &block) {
    char *data = block.get();
    std::size_t size = 4096;
    for (std::uint64_t at = start.offset;;) {
        const std::ptrdiff_t n = file.read_at(data, size, at);
        if (n < 0) return false;
        at += static_cast<std::uint64_t>(n);
        if (n == 0) {
            // Only the file's end calls finish: a parser that stopped earlier has all it needs or
            // has failed.
            parser.finish();
            return true;
        }
        if (parser.feed(std::string_view(data, static_cast<std::size_t>(n))) != RecordParser::Running) return true;
        size = std::min(size * 4, ReadBlock::kSize);
    }
}

}  // namespace

std::string RowsRead::reason(std::uint64_t first_row, std::uint64_t count) const {
    switch (problem) {
        case None:
            return {};
        case File:
            return file_problem.text();
        case Changed:
            return "changed while read";
        case HoldsNul:
            // Row numbers start at 1, which leaves 0 to stand for the header.
            return nul_row == 0 ? "the header holds a NUL byte"
                                : "row " + std::to_string(nul_row) + " holds a NUL byte";
        case TooLarge:
            // first_row 5 with a count of 3 reads "rows 5-7".
            return "rows " + std::to_string(first_row) + "-" + std::to_string(first_row + count - 1) +
                   " hold more than " + std::to_string(kRecordsByteLimit) + " bytes";
    }
    return {};
}

// Tries up to three times to get a count and rows of one version of the file. first_row must be at
// least 1, as it is lowered by one without a sign.
RowsRead read_rows(RecordCounts &counts, ReadBlock &block, const std::string &native, char delimiter, bool header,
                   std::uint64_t first_row, std::uint64_t count, std::size_t byte_limit) {
    const auto failed = [](RowsRead::Problem problem, const FileProblem &why = FileProblem()) {
        RowsRead out;
        out.problem = problem;
        out.file_problem = why;
        return out;
    };
    const std::uint64_t skipped = header ? 1 : 0;
    // With a header, row 2 is record 2, since the header is record 0; without one it is record 1.
    const std::uint64_t first = first_row - 1 + skipped;  // 0-based over the file's records
    for (int attempt = 0; attempt < 3; ++attempt) {
        const RecordCount known = counts.count(native, delimiter);
        if (!known.records) return failed(RowsRead::File, known.problem);
        FileProblem why;
        SequentialFile file;
        FileStamp opened;
        if (!file.open(native, &opened, &why)) return failed(RowsRead::File, why);
        if (opened != known.stamp) continue;  // changed since it was counted: counted again

        RowsRead out;
        const std::uint64_t records = *known.records;
        // The min keeps an empty file with a header at 0 rows instead of wrapping below zero.
        out.file_rows = records - std::min(records, skipped);
        bool whole = true;
        if (header && records > 0) {
            RecordParser parser(delimiter, RecordMark{}, 0, 1, byte_limit);
            if (!parse_file(file, RecordMark{}, parser, block)) return failed(RowsRead::File, read_failed());
            if (parser.stop() == RecordParser::HoldsNul) return failed(RowsRead::HoldsNul);
            if (parser.stop() == RecordParser::TooLarge) return failed(RowsRead::TooLarge);
            // No header record although the count found one means that the file changed, so the
            // attempt is repeated.
            whole = parser.records().size() == 1;
            if (whole) out.header = std::move(parser.records().front());
        }
        if (whole && first < records && count > 0) {
            // Cut to what the file has: 10 records, first 8 and count 5 give 2. The test above
            // keeps the subtraction from wrapping.
            const std::uint64_t want = std::min(count, records - first);
            const RecordMark start = known.index ? known.index->nearest_before(first) : RecordMark{};
            RecordParser parser(delimiter, start, first, want, byte_limit);
            if (!parse_file(file, start, parser, block)) return failed(RowsRead::File, read_failed());
            if (parser.stop() == RecordParser::HoldsNul) {
                RowsRead nul = failed(RowsRead::HoldsNul);
                // Back from record number to row number: with a header, record 2 is 2 - 1 + 1 =
                // row 2.
                nul.nul_row = parser.nul_record() - skipped + 1;
                return nul;
            }
            if (parser.stop() == RecordParser::TooLarge) return failed(RowsRead::TooLarge);
            whole = parser.records().size() == want;
            out.rows = std::move(parser.records());
        }
        // The records read belong to the version counted only if the file
        // held them all and is still that version.
        FileStamp after;
        if (whole && stamp_file(native, after) && after == opened) return out;
    }
    return failed(RowsRead::Changed);
}

}  // namespace scriptsvc
