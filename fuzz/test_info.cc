// The test-info loader: an arbitrary parameter file, and the data files it
// may name, turned into a list of records and freed. The list must be
// well-formed whatever the files hold: every record with a descriptor, its
// texts terminated inside their fields, its kinds among the known ones.
//
// Input: the parameter file, then up to four data files (data0.csv ...
// data3.csv), each after a separator (0x1E). The script file names the
// parameter file.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ini_file.h"
#include "kvtab.h"
#include "row_counter.h"
#include "scriptsvc.h"
#include "test_info.h"

namespace {

constexpr std::size_t kMaxDataFiles = 4;

bool terminated(const char *field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A number of a delivered parameter: the whole value (blanks and tabs
// around it) is an optional sign and digits, within the int range. Any
// other value would have left the parameter out.
int reference_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        negative = text.front() == '-', text.remove_prefix(1);
    FUZZ_CHECK(!text.empty());
    long long value = 0;
    for (const char c : text) {
        FUZZ_CHECK(c >= '0' && c <= '9');
        if (value <= 2147483648LL) value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    FUZZ_CHECK(value >= -2147483648LL && value <= 2147483647LL);
    return static_cast<int>(value);
}

// The value of key in section, when the key is there with a value.
std::optional<std::string_view> setting(const scriptsvc::IniFile &file, const std::string &section,
                                        std::string_view key) {
    auto value = file.find(section, key);
    if (value) value = value->substr(0, value->find('\0'));
    if (value && value->empty()) return std::nullopt;
    return value;
}

bool has_empty(const scriptsvc::IniFile &file, const std::string &section, std::string_view key) {
    const auto value = file.find(section, key);
    return value && value->substr(0, value->find('\0')).empty();
}

// What the parameter's section says of its record, checked where the
// settings leave no room for doubt.
void check_against_settings(const param_item *item, const scriptsvc::IniFile &parameters,
                            const std::vector<std::string_view> &parts) {
    const param_descriptor *d = item->descriptor;
    const std::string section = std::string("parameter:") + d->name;
    if (!parameters.find(section, "Type")) return;  // a name the section does not give back as is
    for (const char *key : {"FirstRow", "RowCount", "RowsPerVuser", "Source", "DataFile"})
        if (has_empty(parameters, section, key)) return;

    const auto first_row = setting(parameters, section, "FirstRow");
    FUZZ_CHECK(d->first_row == (first_row ? reference_number(*first_row) : 1));
    FUZZ_CHECK(d->first_row >= 1);
    const auto fixed = setting(parameters, section, "RowsPerVuser");
    FUZZ_CHECK(item->fixed_allocation == (fixed ? reference_number(*fixed) : 0));
    FUZZ_CHECK(item->fixed_allocation >= 0);
    const auto source = setting(parameters, section, "Source");
    const bool automatic = source && equal_nocase(*source, "Auto");
    if (automatic) FUZZ_CHECK(d->data_file[0] == '\0');  // generated values share no data file's cursor

    if (const auto row_count = setting(parameters, section, "RowCount")) {
        FUZZ_CHECK(d->row_count == reference_number(*row_count));
        FUZZ_CHECK(d->row_count >= 0);
        return;
    }
    if (automatic) {
        FUZZ_CHECK(d->row_count == -1);
        return;
    }
    // A data file of ours, named as it is on disk.
    const auto data_file = setting(parameters, section, "DataFile");
    if (!data_file) {
        FUZZ_CHECK(d->row_count == -1);
        return;
    }
    std::size_t index = kMaxDataFiles;
    for (std::size_t i = 0; i < kMaxDataFiles; ++i)
        if (*data_file == "data" + std::to_string(i) + ".csv") index = i;
    if (index == kMaxDataFiles) return;
    if (index + 1 >= parts.size()) {
        FUZZ_CHECK(d->row_count == -1);  // named, but not there
        return;
    }
    char delimiter = ',';
    if (const auto v = setting(parameters, section, "Delimiter")) {
        FUZZ_CHECK(v->size() == 1 || equal_nocase(*v, "tab"));
        delimiter = equal_nocase(*v, "tab") ? '\t' : v->front();
    }
    const auto header_value = setting(parameters, section, "Header");
    bool header = true;
    if (header_value) {
        bool known = false;
        for (const char *word : {"no", "false", "off", "0"})
            if (equal_nocase(*header_value, word)) header = false, known = true;
        for (const char *word : {"yes", "true", "on", "1"})
            if (equal_nocase(*header_value, word)) known = true;
        FUZZ_CHECK(known);
    }
    const std::uint64_t records = scriptsvc::count_records(parts[index + 1], delimiter, scriptsvc::RowKernel::Scalar);
    // The rows from the first row on.
    const long long usable = static_cast<long long>(scriptsvc::rows_from_records(records, header)) - (d->first_row - 1);
    FUZZ_CHECK(d->row_count == (usable < 0 ? 0 : usable));
}

void check_item(const param_item *item) {
    FUZZ_CHECK(item != nullptr);
    FUZZ_CHECK(item->descriptor != nullptr);
    FUZZ_CHECK(item->block_size == 1);
    FUZZ_CHECK(item->param_type == PARAM_TYPE_SEQUENTIAL || item->param_type == PARAM_TYPE_RANDOM ||
               item->param_type == PARAM_TYPE_UNIQUE);
    const param_descriptor *d = item->descriptor;
    FUZZ_CHECK(terminated(d->name, sizeof d->name));
    // Names go into command lines between double quotes.
    FUZZ_CHECK(d->name[0] != '\0');
    for (const char *c = d->name; *c != '\0'; ++c)
        FUZZ_CHECK(*c != '"' && static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F);
    FUZZ_CHECK(terminated(d->data_file, sizeof d->data_file));
    FUZZ_CHECK(d->source_kind == PARAM_SOURCE_FILE || d->source_kind == PARAM_SOURCE_AUTO);
    FUZZ_CHECK(d->only_existing_rows == 0 || d->only_existing_rows == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::string_view> parts = fuzz::split_parts(data, size, kMaxDataFiles + 1);
    const std::string script = fuzz::write_scratch_file("script.ini", "[General]\nParameterFile=parameters.ini\n");
    fuzz::write_scratch_file("parameters.ini", parts[0]);
    for (std::size_t i = 0; i < kMaxDataFiles; ++i) {
        const std::string name = "data" + std::to_string(i) + ".csv";
        if (i + 1 < parts.size())
            fuzz::write_scratch_file(name, parts[i + 1]);
        else
            fuzz::remove_scratch_file(name);  // a named data file may be missing
    }

    FUZZ_CHECK(tsvc_init(0) == 0);
    ll_list *list = reinterpret_cast<ll_list *>(&list);  // a value the call must replace
    const int result = tsvc_get_test_info(script.c_str(), "config.ini", &list);
    if (result == 0 || result == TSVC_WARNING_1 || result == TSVC_WARNING_2) {
        FUZZ_CHECK(list != nullptr);
        const scriptsvc::IniFile parameters = scriptsvc::IniFile::parse(parts[0]);
        std::vector<std::string> names;
        for (void *item = ll_get_first_item(list); item != nullptr; item = ll_get_next_item(list)) {
            const auto *record = static_cast<const param_item *>(item);
            check_item(record);
            // The library finds a parameter's settings by its name: two
            // records of one name could not both be configured.
            for (const std::string &name : names) FUZZ_CHECK(!equal_nocase(name, record->descriptor->name));
            names.emplace_back(record->descriptor->name);
            check_against_settings(record, parameters, parts);
        }
        const std::size_t walked = names.size();
        FUZZ_CHECK(walked == ll_count(list));
        FUZZ_CHECK(tsvc_free_test_info(list) == 0);
    } else {
        // Only the failures the header names, and then no list.
        FUZZ_CHECK(result == TSVC_ERR_PARAMETER_FILE || result == TSVC_ERR_NO_MEMORY);
        FUZZ_CHECK(list == nullptr);
    }
    FUZZ_CHECK(tsvc_close() == 0);
    return 0;
}
