/*
 * Looks up two C functions of the script service at run time and turns the records they deliver
 * into JSON. The lookup in find sets both function pointers or returns nothing, so read calls them
 * without testing them. The records stay in the reader's own memory while read copies each field
 * out, and they are given back on every way out.
 */
#include "record_values.h"

#include <climits>
#include <cstring>
#include <memory>

namespace rowpipe_serve {
namespace {

// Copies the address bytewise because C++ does not promise a cast from void * to a function
// pointer; the static_assert stops the build where the sizes differ. A missing symbol leaves slot
// as it was.
template <typename F>
bool resolve(const rowpipe_examine::Library &library, F &slot, const char *name) {
    void *address = library.dependency_symbol("scriptsvc", name);
    if (address == nullptr) return false;
    static_assert(sizeof slot == sizeof address);
    std::memcpy(&slot, &address, sizeof slot);
    return true;
}

std::string field_text(const tsvc_field &field) { return std::string(field.text, field.size); }

}  // namespace

std::optional<RecordValues> RecordValues::find(const rowpipe_examine::Library &library, std::string &error) {
    RecordValues values;
    if (!resolve(library, values.read_, "tsvc_read_records") || !resolve(library, values.free_, "tsvc_free_records")) {
        error = "the script service that " + library.path().string() +
                " uses has no record reader (tsvc_read_records); a script service of this version is needed";
        return std::nullopt;
    }
    return values;
}

std::optional<Json> RecordValues::read(const std::string &data_file, int delimiter, bool header, long long first,
                                       long long last, std::string &error) const {
    // A range with nothing to ask for is an empty array, not an error. With first at least 1, last
    // - first + 1 cannot overflow; rows 5 to 7 give 3.
    if (first < 1 || first > INT_MAX || last < first) return Json::array();
    long long count = std::min<long long>(last - first + 1, INT_MAX);
    tsvc_records *raw = nullptr;
    int code =
        read_(data_file.c_str(), delimiter, header ? 1 : 0, static_cast<int>(first), static_cast<int>(count), &raw);
    // Owned before the code is tested, so a result that came with an error is freed too, after its
    // reason is copied. A null raw is not passed to free_.
    std::unique_ptr<tsvc_records, decltype(free_)> records(raw, free_);
    if (code != 0 || raw == nullptr) {
        error = "cannot read the rows of " + data_file + ": " +
                (raw != nullptr && raw->reason[0] != '\0' ? std::string(raw->reason)
                                                          : "the record reader's code " + std::to_string(code));
        return std::nullopt;
    }
    Json rows = Json::array();
    for (std::size_t r = 0; r < raw->record_count; ++r) {
        const tsvc_record &record = raw->records[r];
        if (header) {
            Json row = Json::object();
            for (std::size_t f = 0; f < record.field_count; ++f) {
                // A field beyond the header's names is named by its position.
                std::string name =
                    f < raw->header.field_count ? field_text(raw->header.fields[f]) : std::to_string(f + 1);
                row[name] = field_text(record.fields[f]);
            }
            rows.push_back(std::move(row));
        } else {
            Json row = Json::array();
            for (std::size_t f = 0; f < record.field_count; ++f) row.push_back(field_text(record.fields[f]));
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

}  // namespace rowpipe_serve
