/*
 * Turns a script file's settings into a linked list of zero-filled C records, one for each
 * parameter section that can be delivered. The script file names the parameter file, whose
 * sections first become reports and then, where delivered, records. A report with a reason is
 * either left out or delivered with its row count unknown, and the warning code follows from that
 * difference. The size checks made while reading are what let the later copies into fixed-size
 * fields go without checks of their own, so records must be built from delivered reports.
 */
#include "test_info_loader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

#include "file_system.h"
#include "joined_path.h"
#include "osglue.h"
#include "row_counter.h"
#include "scriptsvc.h"

namespace scriptsvc {
namespace {

using osglue::directory_of;
using osglue::join_to_directory_of;

extern "C" {
// The list code calls this back for each record, hence the C linkage and calling convention. The
// descriptor goes first because its pointer lives in the item. Both blocks come from calloc in
// make_item, so they need free, not delete.
static void SVC_CALL free_param_item(void *item) {
    auto *p = static_cast<param_item *>(item);
    std::free(p->descriptor);
    std::free(p);
}
}

// Lets a half-built list and its records go on an early return or an exception.
struct ListCloser {
    void operator()(ll_list *list) const noexcept { free_test_info(list); }
};
using ListHolder = std::unique_ptr<ll_list, ListCloser>;

constexpr std::string_view kSectionPrefix = "parameter:";

// Counts of one call, by path and delimiter: parameters for the columns of
// one table share its file, and one call sees one version of it.
using CallCounts = std::map<std::pair<std::string, char>, RecordCount>;

// Reads one parameter section into r. False, with r's reason set, when the
// section is left out.
class SectionReader {
public:
    // Keeps references and views, so the file, both texts and the report must outlive the reader.
    SectionReader(const IniFile &file, std::string_view section, std::string_view parameter_file, ParameterReport &r)
        : file_(file), section_(section), parameter_file_(parameter_file), r_(r) {}

    // An absent key and an empty value look the same here, which is why both keep the defaults.
    std::string_view text(std::string_view key) const { return file_.find(section_, key).value_or(std::string_view()); }

    // Returns false in every case so that a caller can return the call itself. The texts are
    // copied because the views may point into the parsed file, which the report can outlive.
    bool leave_out(std::string reason, std::string_view key = {}, std::string_view value = {}) {
        r_.reason = std::move(reason);
        r_.reason_file = std::string(parameter_file_);
        r_.reason_key = std::string(key);
        r_.reason_value = std::string(value);
        return false;
    }

    // A word of choices (any case); an empty value keeps out's default.
    bool choice(std::string_view key, std::initializer_list<std::pair<std::string_view, int>> choices, int &out,
                std::string_view reason) {
        const std::string_view value = text(key);
        if (value.empty()) return true;
        for (const auto &[word, code] : choices) {
            if (equal_nocase(value, word)) {
                out = code;
                return true;
            }
        }
        return leave_out(std::string(reason), key, value);
    }

    // A whole number of at least lowest; an empty value keeps out's default.
    bool number(std::string_view key, int lowest, int &out, bool *given = nullptr) {
        const std::string_view value = text(key);
        if (value.empty()) return true;
        // The range is tested on the long long, before the cast: 3000000000 is a number but would
        // not survive the cast to int, so it is refused by name.
        const std::optional<long long> n = read_whole_number(value);
        const std::string name(key);
        if (!n) return leave_out(name + " is not a number", key, value);
        if (*n < lowest) return leave_out(name + " is below " + std::to_string(lowest), key, value);
        if (*n > INT_MAX) return leave_out(name + " is above 2147483647", key, value);
        out = static_cast<int>(*n);
        // Set after every check has passed. It tells an explicit RowCount=0 from a missing one.
        if (given != nullptr) *given = true;
        return true;
    }

private:
    const IniFile &file_;
    std::string_view section_;
    std::string_view parameter_file_;
    ParameterReport &r_;
};

// Why a name cannot be delivered, or "" when it can: it is copied into a
// 100-byte C-text field and then written into command lines between double
// quotes.
const char *name_fault(std::string_view name) {
    if (name.empty()) return "the name is empty";
    // The field also needs its closing zero byte, so 99 bytes is the longest name that fits.
    if (name.size() >= PARAM_NAME_SIZE) return "the name is 100 bytes or longer";
    for (const char c : name) {
        if (c == '"') return "the name holds a double quote";
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters, refusing names in UTF-8.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the name holds a control character";
    }
    return "";
}

// Reads the section into r; false when it is left out. Counts the data file
// when it needs to.
bool read_parameter(const IniFile &file, std::string_view section, std::string_view parameter_file,
                    const std::string &parameter_dir, RecordCounts *shared, CallCounts &counts, ParameterReport &r) {
    // Values are stored as their keys pass, so a left-out report holds what was read before the
    // failing key and defaults after it.
    SectionReader in(file, section, parameter_file, r);
    if (const char *fault = name_fault(r.name); *fault != '\0') return in.leave_out(fault);
    if (!in.choice(
            "Type",
            {{"Sequential", PARAM_TYPE_SEQUENTIAL}, {"Random", PARAM_TYPE_RANDOM}, {"Unique", PARAM_TYPE_UNIQUE}},
            r.type, "Type is not Sequential, Random or Unique"))
        return false;
    if (!in.choice("Source", {{"File", PARAM_SOURCE_FILE}, {"Auto", PARAM_SOURCE_AUTO}}, r.source,
                   "Source is not File or Auto"))
        return false;
    if (!in.number("FirstRow", 1, r.first_row)) return false;
    if (!in.number("RowCount", 0, r.row_count, &r.row_count_given)) return false;
    if (!in.number("RowsPerVuser", 0, r.fixed_allocation)) return false;
    char delimiter = ',';
    // The size is in bytes, so a single character that takes two or more bytes in UTF-8 is
    // refused.
    if (const std::string_view v = in.text("Delimiter"); !v.empty()) {
        if (equal_nocase(v, "tab"))
            delimiter = '\t';
        else if (v.size() == 1)
            delimiter = v.front();
        else
            return in.leave_out("Delimiter is not one character or tab", "Delimiter", v);
    }
    int header = 1;
    if (!in.choice("Header",
                   {{"yes", 1}, {"no", 0}, {"true", 1}, {"false", 0}, {"on", 1}, {"off", 0}, {"1", 1}, {"0", 0}},
                   header, "Header is not yes, no, true, false, on, off, 1 or 0"))
        return false;
    // Reached before the return for Auto, so a bad Delimiter or Header leaves out a section of
    // generated values too.
    r.delimiter = delimiter;
    r.header = header != 0;

    // Generated values have no data file: a DataFile of theirs would make
    // them share a cursor with the file's own parameters.
    if (r.source == PARAM_SOURCE_AUTO) return true;
    const std::string_view data_file = in.text("DataFile");
    if (!data_file.empty()) {
        std::string native = native_path(data_file);
        // A relative path is taken from the parameter file's directory, not from the process's
        // working directory.
        if (!is_absolute_path(native)) native = native_path(parameter_dir) + "/" + native;
        r.data_file = absolute_path(native);
        if (r.data_file.size() >= PARAM_DATA_FILE_SIZE) {
            // Cleared so that the report does not carry a path too long for the record's field.
            r.data_file.clear();
            return in.leave_out("the data file's full path is 1040 bytes or longer", "DataFile", data_file);
        }
    }
    // With RowCount given the data file is not opened here, so a missing one gives no warning. The
    // path is already stored and is still delivered.
    if (r.row_count_given) return true;
    if (r.data_file.empty()) {
        // Filled in by hand rather than through leave_out because the section is still delivered,
        // with row_count left at -1.
        r.reason = "neither DataFile nor RowCount is given";
        r.reason_file = std::string(parameter_file);
        r.reason_key = "DataFile";
        return true;
    }

    // A failed count is kept as well, so a file that cannot be read is tried once per call, not
    // once per parameter.
    auto [known, added] = counts.try_emplace({r.data_file, delimiter});
    if (added)
        known->second =
            shared != nullptr ? shared->count(r.data_file, delimiter) : count_data_file(r.data_file, delimiter);
    const RecordCount &count = known->second;
    if (!count.records) {
        r.reason = "the data file is " + count.problem.text();
        r.reason_file = r.data_file;
        r.reason_key = "DataFile";
        r.reason_value = std::string(data_file);
        return true;
    }
    r.data_file_read = true;
    r.file_rows = rows_from_records(*count.records, header != 0);
    // The rows this parameter may use: those from its first row on.
    const long long usable = static_cast<long long>(r.file_rows) - (r.first_row - 1);
    // With 10 rows, FirstRow=4 leaves 10 - 3 = 7 and FirstRow=12 gives -1, stored as 0. FirstRow
    // is at least 1, so the result cannot exceed file_rows and fits an int.
    r.row_count = usable < 0 ? 0 : static_cast<int>(usable);
    return true;
}

// A zeroed record pair holding r; nullptr when memory is short.
param_item *make_item(const ParameterReport &r) {
    auto *item = static_cast<param_item *>(std::calloc(1, sizeof(param_item)));
    auto *d = static_cast<param_descriptor *>(std::calloc(1, sizeof(param_descriptor)));
    // One test serves both allocations, since free accepts the null pointer of the one that
    // failed.
    if (item == nullptr || d == nullptr) {
        std::free(item);
        std::free(d);
        return nullptr;
    }
    // No closing zero is copied: calloc has already put it there, and the length checks in
    // name_fault and read_parameter leave room for it.
    std::memcpy(d->name, r.name.data(), r.name.size());
    d->source_kind = r.source;
    d->row_count = r.row_count;
    d->first_row = r.first_row;
    std::memcpy(d->data_file, r.data_file.data(), r.data_file.size());
    item->descriptor = d;
    item->block_size = 1;
    item->fixed_allocation = r.fixed_allocation;
    item->param_type = r.type;
    return item;
}

}  // namespace

std::optional<long long> read_whole_number(std::string_view text) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        // One sign is taken, so "+-5" and "- 5" fail at the digit check below.
        text.remove_prefix(1);
    }
    // Catches blank text and also a sign with nothing after it.
    if (text.empty()) return std::nullopt;
    // Below this bound value * 10 + 9 still fits a long long. Once it is reached further digits
    // are checked but not added: thirty nines give 999999999999999999, which callers still refuse
    // as above INT_MAX.
    constexpr long long kCeiling = LLONG_MAX / 10 - 9;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value < kCeiling) value = value * 10 + (c - '0');  // beyond: stays far past any limit
    }
    return negative ? -value : value;
}

void free_test_info(ll_list *list) noexcept { ll_destroy(list, free_param_item); }

int read_parameters(const IniFile &parameter_file, std::string_view parameter_file_path, RecordCounts *shared,
                    std::vector<ParameterReport> &out) {
    const std::string parameter_dir = directory_of(parameter_file_path);
    const std::string parameter_native = native_path(parameter_file_path);  // as reasons name it
    // Lives for one call, so a later call asks for the counts again and can see a changed data
    // file.
    CallCounts counts;
    bool left_out = false;
    bool rows_unknown = false;
    for (std::size_t i = 0; i < parameter_file.section_count(); ++i) {
        const std::string_view section = parameter_file.section_name(i);
        // Sections of other kinds are skipped without a report. "[PARAMETER:City]" gives the name
        // City, while "[parameter:]" gives an empty name and is reported as left out.
        if (section.size() < kSectionPrefix.size() ||
            !equal_nocase(section.substr(0, kSectionPrefix.size()), kSectionPrefix))
            continue;
        // Added before it is read so that left-out sections are reported too. Reports are appended
        // to what out already holds, and the reference is good until the next one is added.
        ParameterReport &r = out.emplace_back();
        r.section = std::string(section);
        r.name = std::string(section.substr(kSectionPrefix.size()));
        r.delivered = read_parameter(parameter_file, section, parameter_native, parameter_dir, shared, counts, r);
        left_out |= !r.delivered;
        // A delivered section with a reason is one whose rows could not be determined.
        rows_unknown |= r.delivered && !r.reason.empty();
    }
    return left_out ? TSVC_WARNING_2 : (rows_unknown ? TSVC_WARNING_1 : 0);
}

int build_test_info(const IniFile &parameter_file, std::string_view parameter_file_path, ll_list **list,
                    RecordCounts *shared) {
    *list = nullptr;
    std::vector<ParameterReport> reports;
    const int result = read_parameters(parameter_file, parameter_file_path, shared, reports);
    ListHolder out(ll_create());
    if (!out) return TSVC_ERR_NO_MEMORY;
    for (const ParameterReport &r : reports) {
        if (!r.delivered) continue;
        param_item *item = make_item(r);
        if (item == nullptr) return TSVC_ERR_NO_MEMORY;
        if (ll_append(out.get(), item) != 0) {
            // The list does not own the item until the append succeeds, so it is freed here; the
            // holder frees the ones before it.
            free_param_item(item);
            return TSVC_ERR_NO_MEMORY;
        }
    }
    *list = out.release();
    return result;
}

int load_test_info(SettingsCache &cache, RecordCounts *shared, const char *script_file, ll_list **list) {
    *list = nullptr;
    if (script_file == nullptr) return TSVC_ERR_ARGUMENT;
    // Must come before the first get and last until the list is built, so that both files are read
    // under the same mark.
    CallMark mark(cache);
    const IniFile *script = cache.get(script_file);
    if (script == nullptr) return TSVC_ERR_SCRIPT_FILE;
    const std::string_view named = script->find("General", "ParameterFile").value_or(std::string_view());
    // A script that names no parameter file is a success with an empty list, not an error.
    if (named.empty()) {
        ll_list *empty = ll_create();
        if (empty == nullptr) return TSVC_ERR_NO_MEMORY;
        *list = empty;
        return 0;
    }
    // Built before the next get, which may invalidate script and the text named points to. From
    // there on just the copied path is used.
    const std::string parameter_path = join_to_directory_of(script_file, named);
    const IniFile *parameters = cache.get(parameter_path);
    if (parameters == nullptr) return TSVC_ERR_PARAMETER_FILE;
    return build_test_info(*parameters, parameter_path, list, shared);
}

}  // namespace scriptsvc
