// The sparse record index of a data file: places where a reader can resume
// the scan without reading the file from its start. Every counting mode
// (scalar, vector kernels, threaded, any block size) builds the same index
// in its counting pass.
//
// A reader that starts at offset 0 (the mark that nearest_before gives when
// no mark is before the record) must itself skip a UTF-8 byte-order mark at
// the start of the file first; every other mark lies past it.
#ifndef ROWPIPE_SCRIPTSVC_RECORD_INDEX_H
#define ROWPIPE_SCRIPTSVC_RECORD_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scriptsvc {

// A place in a data file where the grammar is known: just past a line-end
// byte (LF or CR) outside quotes, where the scanner is at FieldStart with
// an Empty record. Resuming the scalar scan there with records = mark.records
// gives the same result as scanning from the start.
struct RecordMark {
    std::uint64_t offset = 0;   // byte offset in the file
    std::uint64_t records = 0;  // non-empty records finished before offset (a header record included)
};

inline constexpr std::uint64_t kMarkStride = 4096;

// Ascending by offset and by records; about one mark per kMarkStride records
// (the first line end at which the finished-record count reaches a multiple
// of kMarkStride). Empty for a file of fewer records.
struct RecordIndex {
    std::vector<RecordMark> marks;
    // The last mark with records <= record (records counted from 0), or a mark at offset 0, records 0 when none.
    RecordMark nearest_before(std::uint64_t record) const noexcept;
    std::size_t memory_bytes() const noexcept;
};

}  // namespace scriptsvc

#endif
