// Record counts of data files, kept per version of a file so that a file is
// counted once however many requests and descriptions need it.
//
// Key: the data file's path and the delimiter. A count is reused only while
// the file's stamp (device, inode, size, modification and change times)
// equals the stamp it was counted under, the stamp did not change while it
// was counted, and the file was already young_ns old when counting began:
// file times are coarse, so a rewrite of the same size right after a count
// could keep every field, and such a count is made again at the next use.
#ifndef ROWPIPE_SCRIPTSVC_RECORD_COUNTS_H
#define ROWPIPE_SCRIPTSVC_RECORD_COUNTS_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "file_system.h"
#include "record_index.h"

namespace scriptsvc {

// The records of one data file, or why it could not be counted.
struct RecordCount {
    std::optional<std::uint64_t> records;
    std::shared_ptr<const RecordIndex> index;  // set whenever records is
    FileStamp stamp;                           // the version counted, when records is there
    FileProblem problem;                       // kind None when records is there
};

class RecordCounts {
public:
    explicit RecordCounts(std::int64_t young_ns) noexcept : young_ns_(young_ns) {}
    RecordCounts(const RecordCounts &) = delete;
    RecordCounts &operator=(const RecordCounts &) = delete;

    // The records of the data file at native (absolute, native form) and
    // its record index, counted now or taken from an earlier count of the
    // same version (a changed file is counted again: an index is never
    // given for another version than it was built on). May throw
    // std::bad_alloc.
    RecordCount count(const std::string &native, char delimiter);

    // Threads a count may use (row_counter.h's CountOptions::threads): 1,
    // the caller's thread alone, unless the service's caller asks for more.
    void set_threads(unsigned threads) noexcept { threads_ = threads; }
    unsigned threads() const noexcept { return threads_; }

    // How old a file must be when counted for its count to be kept (tests
    // shorten it).
    void set_young_ns(std::int64_t young_ns) noexcept { young_ns_ = young_ns; }

    // Forgets every count.
    void clear() noexcept { counts_.clear(); }

    // Files read to count them, since construction.
    std::uint64_t files_counted() const noexcept { return files_counted_; }

private:
    struct Known {
        FileStamp stamp;
        std::uint64_t records = 0;
        std::shared_ptr<const RecordIndex> index;
    };
    std::map<std::pair<std::string, char>, Known> counts_;
    std::int64_t young_ns_;
    unsigned threads_ = 1;
    std::uint64_t files_counted_ = 0;
};

// Counts the data file at native, and indexes it, without keeping anything,
// on up to threads threads (files of kDefaultSplitBytes and more).
RecordCount count_data_file(const std::string &native, char delimiter, unsigned threads = 1);

// The threads the setting ROWPIPE_COUNT_THREADS asks for (value nullptr
// when it is not set), given the processor's hardware threads (0: not
// known): unset, empty, "0" or "1": 1; a number N: N, at most kMaxCountThreads;
// "auto": min(4, hardware threads). Anything else is 1: counting stays on the
// caller's thread unless it asked plainly for more.
unsigned count_threads_setting(const char *value, unsigned hardware_threads) noexcept;

inline constexpr unsigned kMaxCountThreads = 64;

}  // namespace scriptsvc

#endif
