// The record reader: arbitrary bytes and delimiter. Read from the start, the
// records number what the counter counts (every kernel); read from any place
// a record starts, in pieces of any size, a range is the same records as in
// the whole; read from a file through the count cache and its record
// index, rows are the records after the header.
//
// Input: byte 0 picks the delimiter, byte 1 the piece size and the range;
// the rest is the data file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "record_reader.h"
#include "row_counter.h"
#include "row_counter_kernel.h"

namespace {

using scriptsvc::Record;
using scriptsvc::RecordMark;
using scriptsvc::RecordParser;
using scriptsvc::RowKernel;

char pick_delimiter(std::uint8_t choice) {
    switch (choice % 4) {
        case 0:
            return ',';
        case 1:
            return '\t';
        default:
            return static_cast<char>(choice);  // any byte at all, '"' and line breaks included
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const char delimiter = pick_delimiter(data[0]);
    const std::size_t piece = 1 + (data[1] & 0x3F);
    const std::string_view text(reinterpret_cast<const char *>(data) + 2, size - 2);

    const std::vector<Record> whole = scriptsvc::parse_records(text, delimiter, RowKernel::Scalar);
    FUZZ_CHECK(whole.size() == scriptsvc::count_records(text, delimiter, RowKernel::Scalar));
    FUZZ_CHECK(scriptsvc::parse_records(text, delimiter, RowKernel::Portable) == whole);
    FUZZ_CHECK(scriptsvc::parse_records(text, delimiter, RowKernel::Best) == whole);
    for (const Record &r : whole) FUZZ_CHECK(!r.empty());

    // Every place a record starts, as the scalar scan finds them.
    std::vector<RecordMark> starts{RecordMark{}};
    const std::size_t bom = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    scriptsvc::CsvState state;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = bom; i < text.size(); ++i) {
        const std::uint64_t before = state.records;
        scriptsvc::kernel::scan_bytes(p + i, 1, delimiter, state);
        if (state.records != before) starts.push_back(RecordMark{i + 1, state.records});
    }
    if (whole.empty()) return 0;

    const std::uint64_t first = (data[1] >> 6) * whole.size() / 4;
    const std::uint64_t want = 1 + data[1] % 5;
    const auto end = whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(whole.size(), first + want));
    const std::vector<Record> expected(whole.begin() + static_cast<std::ptrdiff_t>(first), end);
    for (const RecordMark &from : {starts.front(), starts[first / 2], starts[first]}) {
        RecordParser parser(delimiter, from, first, want);
        for (std::size_t at = from.offset; at < text.size() && parser.stop() == RecordParser::Running; at += piece)
            parser.feed(text.substr(at, piece));
        parser.finish();
        FUZZ_CHECK(parser.stop() == RecordParser::Done || parser.stop() == RecordParser::HoldsNul);
        if (parser.stop() == RecordParser::Done) FUZZ_CHECK(parser.records() == expected);
    }

    scriptsvc::RecordCounts counts(0);
    scriptsvc::ReadBlock block;
    const std::string path = fuzz::write_scratch_file("data.csv", text);
    const scriptsvc::RowsRead read = scriptsvc::read_rows(counts, block, path, delimiter, true, first + 1, want);
    if (read.problem == scriptsvc::RowsRead::None) {
        FUZZ_CHECK(read.file_rows == whole.size() - 1);
        FUZZ_CHECK(read.header == whole.front());
        const auto from = whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(whole.size(), first + 1));
        const auto to =
            whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(whole.size(), first + 1 + want));
        FUZZ_CHECK(read.rows == std::vector<Record>(from, to));
    } else {
        FUZZ_CHECK(read.problem == scriptsvc::RowsRead::HoldsNul);
    }
    return 0;
}
