// The values of the rows a take handed out, read by the script service's
// record reader (tsvc_read_records), which reads a data file by the very
// rules that count it. Reached beside the loaded library, as the describe
// call is; the library itself never reads values.
#ifndef ROWPIPE_SERVE_RECORD_VALUES_H
#define ROWPIPE_SERVE_RECORD_VALUES_H

#include <optional>
#include <string>

#include "library.h"
#include "request_body.h"
#include "scriptsvc_records.h"

namespace rowpipe_serve {

class RecordValues {
public:
    // The reader of the script service that library uses; nothing, with
    // error set, when that service has none.
    static std::optional<RecordValues> find(const rowpipe_examine::Library &library, std::string &error);

    // Rows first to last of data_file as a JSON array: objects keyed by the
    // header's names when the file has a header, arrays of fields
    // otherwise; rows past the end of the file are left out. Nothing, with
    // error set to the reader's reason, when the file cannot be read. One
    // caller at a time (the script service's rule).
    std::optional<Json> read(const std::string &data_file, int delimiter, bool header, long long first, long long last,
                             std::string &error) const;

private:
    decltype(&tsvc_read_records) read_ = nullptr;
    decltype(&tsvc_free_records) free_ = nullptr;
};

}  // namespace rowpipe_serve

#endif
