// The data-file row counter: arbitrary bytes, delimiter and header choice.
// Every scanning kernel, any split of the input into pieces, and the file
// reader with a small block size must all count the same records, and for
// the ordinary delimiters the count must equal a plain reference count.
//
// Input: byte 0 picks the delimiter, byte 1 the header flag and the piece
// size; the rest is the data file.
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "row_counter.h"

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
    const auto from_file = scriptsvc::count_file_records(path, delimiter, 64);
    FUZZ_CHECK(from_file.has_value() && *from_file == scalar);

    const int rows = scriptsvc::rows_from_records(scalar, header);
    const std::uint64_t expected = header && scalar > 0 ? scalar - 1 : scalar;
    FUZZ_CHECK(rows >= 0 && static_cast<std::uint64_t>(rows) == expected);
    return 0;
}
