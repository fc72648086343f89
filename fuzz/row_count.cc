// The data-file row counter: arbitrary bytes, delimiter and header choice.
// Every scanning kernel, any split of the input into pieces, the file reader
// with a small block size and the threaded count over ranges whose edges the
// input picks must all count the same records, and for the ordinary
// delimiters the count must equal a plain reference count. The record index
// too is the same in every mode, and each of its marks is a record start
// with its count; since a mark falls every 4,096 records, the index is
// checked on the input repeated to some 64 KiB.
//
// Input: byte 0 picks the delimiter, byte 1 the header flag and the piece
// size; the rest is the data file.
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "row_counter.h"
#include "row_counter_kernel.h"

namespace {

using scriptsvc::RowKernel;

// Records as the format describes them, one byte at a time, written apart
// from the service's code: line ends LF, CRLF and lone CR, as Python's csv
// module splits them, and records of no bytes dropped. Not for '"' as
// delimiter, which makes the grammar ambiguous; a CR or LF as delimiter is a
// line end.
std::uint64_t reference_records(std::string_view text, char delimiter) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::uint64_t records = 0;
    std::string record;  // bytes of the current record, line breaks inside quotes included
    bool in_quotes = false;
    bool field_start = true;
    bool quote_pending = false;  // a '"' inside quotes that may be the first of ""
    bool after_cr = false;       // the byte before ended a record with a CR
    auto finish = [&] {
        if (!record.empty()) ++records;
        record.clear();
    };
    for (const char c : text) {
        const bool cr_before = after_cr;
        after_cr = false;
        if (in_quotes) {
            if (quote_pending) {
                quote_pending = false;
                if (c == '"') {  // "" is a literal quote
                    record += c;
                    continue;
                }
                in_quotes = false;  // the quote closed the field; c is read outside it
            } else {
                record += c;
                if (c == '"') quote_pending = true;
                continue;
            }
        }
        if (c == '\n' || c == '\r') {
            if (c == '\n' && cr_before) continue;  // the LF of a CRLF
            finish();
            after_cr = c == '\r';
            field_start = true;
            continue;
        }
        record += c;
        if (c == '"' && field_start) {
            in_quotes = true;
            field_start = false;
        } else {
            field_start = c == delimiter;
        }
    }
    finish();
    return records;
}

bool same_marks(const scriptsvc::RecordIndex &a, const scriptsvc::RecordIndex &b) {
    if (a.marks.size() != b.marks.size()) return false;
    for (std::size_t i = 0; i < a.marks.size(); ++i)
        if (a.marks[i].offset != b.marks[i].offset || a.marks[i].records != b.marks[i].records) return false;
    return true;
}

// Each mark is a record start with its count: the reference scan, stopped
// there, is at a field start of an empty record with that many records.
bool marks_hold(std::string_view text, char delimiter, const scriptsvc::RecordIndex &index) {
    const std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    std::uint64_t last = 0;
    for (const scriptsvc::RecordMark &m : index.marks) {
        if (m.offset <= start || m.offset > text.size() || m.records % scriptsvc::kMarkStride != 0 || m.records <= last)
            return false;
        last = m.records;
        scriptsvc::CsvState state;
        scriptsvc::kernel::scan_bytes(reinterpret_cast<const unsigned char *>(text.data()) + start, m.offset - start,
                                      delimiter, state);
        if (state.mode != scriptsvc::CsvState::FieldStart || state.record != scriptsvc::CsvState::Empty ||
            state.records != m.records)
            return false;
    }
    return true;
}

// Ranges asked to start at places drawn from the input, on 2 to 16 threads.
scriptsvc::CountOptions ranged_options(const std::uint8_t *data, std::size_t size, std::size_t file_size) {
    scriptsvc::CountOptions options;
    options.threads = 2 + data[0] % 15;
    options.block_size = 64;
    for (std::size_t i = 0; i < 8 && i < size && file_size > 0; ++i)
        options.split_at.push_back((data[i] * 257u + data[size - 1 - i] * 7919u + i * 977u) % file_size);
    return options;
}

char pick_delimiter(std::uint8_t choice) {
    switch (choice % 8) {
        case 0:
            return ',';
        case 1:
            return '\t';
        case 2:
            return ';';
        case 3:
            return '|';
        default:
            return static_cast<char>(choice);  // any byte at all, '"' and line breaks included
    }
}

bool ordinary_delimiter(char d) { return d != '"'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const char delimiter = pick_delimiter(data[0]);
    const bool header = (data[1] & 1) != 0;
    const std::size_t piece = 1 + (data[1] >> 1);  // 1 to 128 bytes
    const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);

    const std::uint64_t scalar = scriptsvc::count_records(text, delimiter, RowKernel::Scalar);
    FUZZ_CHECK(scriptsvc::count_records(text, delimiter, RowKernel::Portable) == scalar);
    FUZZ_CHECK(scriptsvc::count_records(text, delimiter, RowKernel::Best) == scalar);
    if (scriptsvc::avx2_kernel_available())
        FUZZ_CHECK(scriptsvc::count_records(text, delimiter, RowKernel::Avx2) == scalar);
    if (ordinary_delimiter(delimiter)) FUZZ_CHECK(reference_records(text, delimiter) == scalar);

    // Streaming: the same count whatever the pieces.
    scriptsvc::RowCounter counter(delimiter);
    for (std::size_t at = 0; at < text.size(); at += piece) counter.feed(text.substr(at, piece));
    FUZZ_CHECK(counter.records() == scalar);

    // The file reader, with blocks small enough that every input spans several.
    const std::string path = fuzz::write_scratch_file("data.csv", text);
    scriptsvc::RecordIndex file_index;
    const auto from_file = scriptsvc::count_file_records(path, delimiter, 64, RowKernel::Best, &file_index);
    FUZZ_CHECK(from_file.has_value() && *from_file == scalar);

    // Threads over ranges: the same count, and the same (here mostly empty)
    // index as one pass.
    const auto threaded = scriptsvc::count_file(path, delimiter, ranged_options(data, size, text.size()));
    FUZZ_CHECK(threaded.has_value() && threaded->records == scalar);
    FUZZ_CHECK(same_marks(threaded->index, file_index));

    // The index, on the input repeated: the one-pass scan with the reference
    // kernel, the vector kernel over the file, and threads over ranges.
    if (!text.empty()) {
        std::string repeated;
        while (repeated.size() < (std::size_t{64} << 10)) repeated += text;
        scriptsvc::RecordIndex reference;
        scriptsvc::RowCounter scan(delimiter, RowKernel::Scalar, &reference);
        scan.feed(repeated);
        FUZZ_CHECK(marks_hold(repeated, delimiter, reference));
        const std::string big = fuzz::write_scratch_file("repeated.csv", repeated);
        const auto one_pass = scriptsvc::count_file(big, delimiter);
        FUZZ_CHECK(one_pass.has_value() && one_pass->records == scan.records());
        FUZZ_CHECK(same_marks(one_pass->index, reference));
        scriptsvc::CountOptions ranged = ranged_options(data, size, repeated.size());
        ranged.block_size = 4096;
        const auto ranges = scriptsvc::count_file(big, delimiter, ranged);
        FUZZ_CHECK(ranges.has_value() && ranges->records == scan.records());
        FUZZ_CHECK(same_marks(ranges->index, reference));
    }

    const int rows = scriptsvc::rows_from_records(scalar, header);
    const std::uint64_t expected = header && scalar > 0 ? scalar - 1 : scalar;
    FUZZ_CHECK(rows >= 0 && static_cast<std::uint64_t>(rows) == expected);
    return 0;
}
