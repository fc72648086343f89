/*
 * Finds the mark from which a scan for a record can resume.
 */
#include "record_index.h"

#include <algorithm>

namespace scriptsvc {

RecordMark RecordIndex::nearest_before(std::uint64_t record) const noexcept {
    const auto after = std::upper_bound(marks.begin(), marks.end(), record,
                                        [](std::uint64_t r, const RecordMark &m) { return r < m.records; });
    // With marks at 4096 and 8192 records, record 8191 gets the first and 8192 the second.
    return after == marks.begin() ? RecordMark{} : *(after - 1);
}

std::size_t RecordIndex::memory_bytes() const noexcept { return sizeof *this + marks.capacity() * sizeof(RecordMark); }

}  // namespace scriptsvc
