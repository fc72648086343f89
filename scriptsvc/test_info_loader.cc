#include "test_info_loader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "file_system.h"
#include "osglue.h"
#include "row_counter.h"
#include "scriptsvc.h"

namespace scriptsvc {
namespace {

extern "C" {
static void SVC_CALL free_param_item(void *item) {
    auto *p = static_cast<param_item *>(item);
    std::free(p->descriptor);
    std::free(p);
}
}

struct ListCloser {
    void operator()(ll_list *list) const noexcept { free_test_info(list); }
};
using ListHolder = std::unique_ptr<ll_list, ListCloser>;

// Ends the call mark that it started.
class CallMark {
public:
    explicit CallMark(SettingsCache &cache) : cache_(cache) { cache_.begin_call(); }
    ~CallMark() { cache_.end_call(); }
    CallMark(const CallMark &) = delete;
    CallMark &operator=(const CallMark &) = delete;

private:
    SettingsCache &cache_;
};

constexpr std::string_view kSectionPrefix = "parameter:";

std::string directory_of(std::string_view path) {
    std::string text(path);
    std::string out(text.size() + 2, '\0');
    if (os_get_dir_name(text.c_str(), out.data(), out.size()) == nullptr) return ".";
    out.resize(std::strlen(out.c_str()));
    return out;
}

enum class Outcome { Added, AddedWithoutRows, LeftOut };

// The parameter's fields, as read from its section.
struct Parameter {
    int type = PARAM_TYPE_SEQUENTIAL;
    int source = PARAM_SOURCE_FILE;
    std::string data_file;
    int first_row = 1;
    int row_count = -1;
    int fixed_allocation = 0;
};

bool read_choice(std::string_view value, std::initializer_list<std::pair<std::string_view, int>> choices, int &out) {
    if (value.empty()) return true;  // the caller's default stands
    for (const auto &[word, code] : choices) {
        if (equal_nocase(value, word)) {
            out = code;
            return true;
        }
    }
    return false;
}

// Records of the data files counted in one request, by path and delimiter:
// parameters for the columns of one table share its file.
using RecordCounts = std::map<std::pair<std::string, char>, std::optional<std::uint64_t>>;

// Reads one parameter section; LeftOut when it cannot be delivered.
Outcome read_parameter(const IniFile &file, std::string_view section, const std::string &parameter_dir,
                       RecordCounts &counts, Parameter &p) {
    auto text = [&](std::string_view key) { return file.find(section, key).value_or(std::string_view()); };

    if (!read_choice(
            text("Type"),
            {{"Sequential", PARAM_TYPE_SEQUENTIAL}, {"Random", PARAM_TYPE_RANDOM}, {"Unique", PARAM_TYPE_UNIQUE}},
            p.type))
        return Outcome::LeftOut;
    if (!read_choice(text("Source"), {{"File", PARAM_SOURCE_FILE}, {"Auto", PARAM_SOURCE_AUTO}}, p.source))
        return Outcome::LeftOut;

    const std::string_view data_file = text("DataFile");
    if (!data_file.empty()) {
        std::string native = native_path(data_file);
        if (!is_absolute_path(native)) native = native_path(parameter_dir) + "/" + native;
        p.data_file = absolute_path(native);
        if (p.data_file.size() >= PARAM_DATA_FILE_SIZE) return Outcome::LeftOut;
    }

    if (std::string_view v = text("FirstRow"); !v.empty()) p.first_row = parse_setting_number(v);
    if (std::string_view v = text("RowsPerVuser"); !v.empty()) p.fixed_allocation = parse_setting_number(v);

    if (std::string_view v = text("RowCount"); !v.empty()) {
        p.row_count = parse_setting_number(v);
        return Outcome::Added;
    }
    if (p.source == PARAM_SOURCE_AUTO) return Outcome::Added;
    if (p.data_file.empty()) return Outcome::AddedWithoutRows;

    char delimiter = ',';
    if (std::string_view v = text("Delimiter"); !v.empty()) delimiter = equal_nocase(v, "tab") ? '\t' : v.front();
    const bool header = !equal_nocase(text("Header"), "no");
    auto [known, added] = counts.try_emplace({p.data_file, delimiter});
    if (added) known->second = count_file_records(p.data_file, delimiter);
    const std::optional<std::uint64_t> &records = known->second;
    if (!records) return Outcome::AddedWithoutRows;
    p.row_count = rows_from_records(*records, header);
    return Outcome::Added;
}

// A zeroed record pair holding p; nullptr when memory is short.
param_item *make_item(std::string_view name, const Parameter &p) {
    auto *item = static_cast<param_item *>(std::calloc(1, sizeof(param_item)));
    auto *d = static_cast<param_descriptor *>(std::calloc(1, sizeof(param_descriptor)));
    if (item == nullptr || d == nullptr) {
        std::free(item);
        std::free(d);
        return nullptr;
    }
    std::memcpy(d->name, name.data(), name.size());
    d->source_kind = p.source;
    d->row_count = p.row_count;
    d->first_row = p.first_row;
    std::memcpy(d->data_file, p.data_file.data(), p.data_file.size());
    item->descriptor = d;
    item->block_size = 1;
    item->fixed_allocation = p.fixed_allocation;
    item->param_type = p.type;
    return item;
}

}  // namespace

int parse_setting_number(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;  // clamped below
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void free_test_info(ll_list *list) noexcept { ll_destroy(list, free_param_item); }

int build_test_info(const IniFile &parameter_file, std::string_view parameter_file_path, ll_list **list) {
    *list = nullptr;
    ListHolder out(ll_create());
    if (!out) return TSVC_ERR_NO_MEMORY;
    const std::string parameter_dir = directory_of(parameter_file_path);
    RecordCounts counts;
    bool left_out = false;
    bool rows_unknown = false;
    for (std::size_t i = 0; i < parameter_file.section_count(); ++i) {
        const std::string_view section = parameter_file.section_name(i);
        if (section.size() < kSectionPrefix.size() ||
            !equal_nocase(section.substr(0, kSectionPrefix.size()), kSectionPrefix))
            continue;
        const std::string_view name = section.substr(kSectionPrefix.size());
        Parameter p;
        // A NUL byte would cut the name in its C-text field, making it the
        // name of another section.
        const bool unfit_name = name.size() >= PARAM_NAME_SIZE || name.find('\0') != std::string_view::npos;
        const Outcome outcome =
            unfit_name ? Outcome::LeftOut : read_parameter(parameter_file, section, parameter_dir, counts, p);
        if (outcome == Outcome::LeftOut) {
            left_out = true;
            continue;
        }
        rows_unknown |= outcome == Outcome::AddedWithoutRows;
        param_item *item = make_item(name, p);
        if (item == nullptr) return TSVC_ERR_NO_MEMORY;
        if (ll_append(out.get(), item) != 0) {
            free_param_item(item);
            return TSVC_ERR_NO_MEMORY;
        }
    }
    *list = out.release();
    return left_out ? TSVC_WARNING_2 : (rows_unknown ? TSVC_WARNING_1 : 0);
}

int load_test_info(SettingsCache &cache, const char *script_file, ll_list **list) {
    *list = nullptr;
    if (script_file == nullptr) return TSVC_ERR_ARGUMENT;
    CallMark mark(cache);
    const IniFile *script = cache.get(script_file);
    if (script == nullptr) return TSVC_ERR_SCRIPT_FILE;
    const std::string_view named = script->find("General", "ParameterFile").value_or(std::string_view());
    if (named.empty()) {
        ll_list *empty = ll_create();
        if (empty == nullptr) return TSVC_ERR_NO_MEMORY;
        *list = empty;
        return 0;
    }
    // Joined exactly as the library joins it, so that both read one file.
    const std::string parameter_path = directory_of(script_file) + '\\' + std::string(named);
    const IniFile *parameters = cache.get(parameter_path);
    if (parameters == nullptr) return TSVC_ERR_PARAMETER_FILE;
    return build_test_info(*parameters, parameter_path, list);
}

}  // namespace scriptsvc
