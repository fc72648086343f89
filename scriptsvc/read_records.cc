// tsvc_read_records: rows of a data file as values. No exception crosses
// the C interface.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "file_system.h"
#include "record_reader.h"
#include "scriptsvc_records.h"
#include "service.h"

namespace scriptsvc {
namespace {

// What a result owns besides its top record. Filled once, then never
// resized, so that the pointers handed out stay put.
struct RecordsStorage {
    // Holds the NUL as well as the bytes of each field, so an empty field still takes one byte and
    // has its own address.
    std::vector<char> text;  // every field with its terminator, one after another
    std::vector<tsvc_field> fields;
    std::vector<tsvc_record> records;
    std::string reason;
};

// Handed out as a pointer to its first member, which a standard-layout
// record may be converted back from.
struct RecordsHolder {
    tsvc_records records;
    // Owned through a plain pointer; tsvc_free_records deletes it.
    RecordsStorage *storage;
};
static_assert(std::is_standard_layout_v<RecordsHolder>);

// Measures first and copies second, so that no vector grows while pointers into it are taken. A
// header of "id" and "name" with one row of "2" and "" needs 3 + 5 + 2 + 1 = 11 bytes and 4
// fields.
void lay_out(const RowsRead &read, tsvc_records &out, RecordsStorage &s) {
    std::size_t bytes = 0, fields = read.header.size();
    for (const std::string &f : read.header) bytes += f.size() + 1;
    for (const Record &r : read.rows) {
        fields += r.size();
        for (const std::string &f : r) bytes += f.size() + 1;
    }
    s.text.resize(bytes);
    s.fields.reserve(fields);
    s.records.reserve(read.rows.size());
    std::size_t at = 0;
    const auto keep = [&](const Record &r) {
        // The record points at the slot its first field is about to take. That slot exists already
        // because lay_out reserved room for the fields of the header and all rows; a reallocation
        // here would leave earlier records dangling.
        tsvc_record kept{r.size(), r.empty() ? nullptr : s.fields.data() + s.fields.size()};
        for (const std::string &f : r) {
            char *place = s.text.data() + at;
            f.copy(place, f.size());
            place[f.size()] = '\0';
            s.fields.push_back(tsvc_field{place, f.size()});
            at += f.size() + 1;
        }
        return kept;
    };
    out.header = keep(read.header);
    for (const Record &r : read.rows) s.records.push_back(keep(r));
    out.record_count = s.records.size();
    out.records = s.records.empty() ? nullptr : s.records.data();
    out.file_rows = read.file_rows;
}

}  // namespace
}  // namespace scriptsvc

extern "C" {

SCRIPTSVC_API int SVC_CALL tsvc_read_records(const char *data_file, int delimiter, int header, int first_row, int count,
                                             tsvc_records **out) {
    // Cleared before the arguments are checked, so that a refused call leaves NULL behind too.
    if (out != nullptr) *out = nullptr;
    // The range takes a delimiter as a signed char or as a byte: -89 and 167 both become the byte
    // 0xA7 in the cast below.
    if (data_file == nullptr || out == nullptr || delimiter == 0 || delimiter < -128 || delimiter > 255 ||
        first_row < 1 || count < 0)
        return TSVC_ERR_ARGUMENT;
    try {
        scriptsvc::Service *s = scriptsvc::service();
        if (s == nullptr) return TSVC_ERR_NO_MEMORY;
        scriptsvc::RecordCounts *counts = scriptsvc::kept_counts();
        if (counts == nullptr) counts = &s->reader_counts;
        const std::string native = scriptsvc::absolute_path(scriptsvc::native_path(data_file));
        const scriptsvc::RowsRead read =
            scriptsvc::read_rows(*counts, s->reader_block, native, static_cast<char>(delimiter), header != 0,
                                 static_cast<std::uint64_t>(first_row), static_cast<std::uint64_t>(count));
        auto storage = std::make_unique<scriptsvc::RecordsStorage>();
        auto holder = std::make_unique<scriptsvc::RecordsHolder>();
        holder->records = tsvc_records{};
        storage->reason = read.reason(static_cast<std::uint64_t>(first_row), static_cast<std::uint64_t>(count));
        // After a problem the top record stays zeroed, with no header and no rows, and only the
        // reason is filled in.
        if (read.problem == scriptsvc::RowsRead::None) scriptsvc::lay_out(read, holder->records, *storage);
        holder->records.reason = storage->reason.c_str();
        // Both owners let go only here, after the last step that can throw; an exception before
        // this frees everything and leaves *out NULL.
        holder->storage = storage.release();
        *out = &holder.release()->records;
        return read.problem == scriptsvc::RowsRead::None ? 0 : TSVC_ERR_DATA_FILE;
    } catch (...) {
        return TSVC_ERR_NO_MEMORY;  // allocations are the only throw
    }
}

SCRIPTSVC_API void SVC_CALL tsvc_free_records(tsvc_records *records) {
    if (records == nullptr) return;
    auto *holder = reinterpret_cast<scriptsvc::RecordsHolder *>(records);
    // The storage goes first, since its pointer is kept in the holder.
    delete holder->storage;
    delete holder;
}

}  // extern "C"
