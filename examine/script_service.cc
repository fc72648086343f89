/*
 * Reaches the script service through the loaded library and copies its answers into strings and
 * vectors of our own. ScriptService::find must come first, as it fills the function pointers that
 * the other calls go through; they point into loaded code, so the library has to stay loaded while
 * a ScriptService is used. describe and read_records copy what the service allocated and then hand
 * it back to the service's own free call. read gives the planner the same setting reader that
 * setting uses.
 */
#include "script_service.h"

#include <cctype>
#include <cstring>

namespace rowpipe_examine {
namespace {

// Building a std::string from a null pointer is undefined, so each text from the service passes
// through here and null becomes "".
std::string text(const char *s) { return s != nullptr ? std::string(s) : std::string(); }

FileFacts file_facts(const tsvc_file_description &d) {
    FileFacts f;
    f.path = text(d.path);
    f.named = d.named != 0;
    f.readable = d.readable != 0;
    f.reason = text(d.reason);
    // The lines keep the service's order, which index_parameter_settings needs to let the last
    // duplicate win.
    if (d.settings != nullptr)
        for (std::size_t i = 0; i < d.setting_count; ++i)
            f.settings.push_back({text(d.settings[i].section), text(d.settings[i].key), text(d.settings[i].value)});
    return f;
}

ParamFacts param_facts(const tsvc_param_description &d, const tsvc_data_format &format) {
    ParamFacts p;
    p.name = text(d.name);
    p.section = text(d.section);
    p.delivered = d.delivered != 0;
    p.type = d.param_type;
    p.source = d.source_kind;
    p.data_file = text(d.data_file);
    p.data_file_read = d.data_file_read != 0;
    p.row_count = d.row_count;
    p.row_count_given = d.row_count_given != 0;
    p.file_rows = d.file_rows;
    p.first_row = d.first_row;
    p.fixed_allocation = d.fixed_allocation;
    p.reason = text(d.reason);
    p.reason_file = text(d.reason_file);
    p.reason_key = text(d.reason_key);
    p.reason_value = text(d.reason_value);
    p.delimiter = format.delimiter;
    p.header = format.header != 0;
    return p;
}

template <typename F>
bool resolve(const Library &library, F &slot, const char *name) {
    void *address = library.dependency_symbol("scriptsvc", name);
    if (address == nullptr) return false;
    static_assert(sizeof slot == sizeof address);
    // The loader gives a void pointer while slot is a function pointer; copying the bytes avoids a
    // cast between the two kinds, and the assertion above makes sure the sizes agree. On failure
    // slot is left untouched.
    std::memcpy(&slot, &address, sizeof slot);
    return true;
}

std::string index_key(std::string_view section, std::string_view key) {
    std::string k;
    k.reserve(section.size() + key.size() + 1);
    // Lower-casing both parts makes the lookup ignore case. The cast to unsigned char is needed
    // because std::tolower is undefined for negative values, which a plain char may hold.
    for (char c : section) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The separator keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise both become
    // "abc".
    k += '\n';
    for (char c : key) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

}  // namespace

void ScriptFacts::index_parameter_settings() {
    // Assignment lets a later line replace an earlier one: the same key at positions 0 and 4 ends
    // up as 4. Positions rather than pointers are stored, so the index survives a move of the
    // facts. Build it again after any change to parameter.settings.
    parameter_index_.clear();
    for (std::size_t i = 0; i < parameter.settings.size(); ++i)
        parameter_index_[index_key(parameter.settings[i].section, parameter.settings[i].key)] = i;
}

const SettingLine *ScriptFacts::parameter_setting(std::string_view section, std::string_view key) const {
    auto it = parameter_index_.find(index_key(section, key));
    // The pointer leads into parameter.settings and is good only as long as that vector is neither
    // changed nor destroyed.
    return it == parameter_index_.end() ? nullptr : &parameter.settings[it->second];
}

bool ParamFacts::unique() const { return type == PARAM_TYPE_UNIQUE; }
bool ParamFacts::from_file() const { return source == PARAM_SOURCE_FILE; }

std::optional<ScriptService> ScriptService::find(const Library &library, std::string &error) {
    ScriptService service;
    if (!resolve(library, service.describe_, "tsvc_describe_script") ||
        !resolve(library, service.free_, "tsvc_free_description") ||
        !resolve(library, service.get_usr_param_, "tsvc_get_usr_param")) {
        error = "the script service that " + library.path().string() +
                " uses has no describe call (tsvc_describe_script); a script service of this version is needed";
        return std::nullopt;
    }
    // The reader is usable only together with its free call, so if either is absent both are
    // cleared, and read_records needs to test just one pointer.
    if (!resolve(library, service.read_records_, "tsvc_read_records") ||
        !resolve(library, service.free_records_, "tsvc_free_records")) {
        service.read_records_ = nullptr;
        service.free_records_ = nullptr;
    }
    return service;
}

std::optional<ScriptFacts> ScriptService::describe(const std::string &script, const std::string &config,
                                                   std::string &error) const {
    tsvc_script_description *d = nullptr;
    const int code = describe_(script.c_str(), config.c_str(), &d);
    if (code != 0 || d == nullptr) {
        error = "the script service could not describe " + script + " (its code " + std::to_string(code) + ")";
        return std::nullopt;
    }
    ScriptFacts facts;
    facts.script = file_facts(d->script);
    facts.parameter = file_facts(d->parameter);
    facts.config = file_facts(d->config);
    facts.run_logic = file_facts(d->run_logic);
    // params and formats are parallel arrays: entry i of each describes the same parameter.
    if (d->params != nullptr)
        for (std::size_t i = 0; i < d->param_count; ++i)
            facts.params.push_back(param_facts(d->params[i], d->formats[i]));
    // Everything needed has been copied by now; d must not be used after this.
    free_(d);
    facts.index_parameter_settings();
    return facts;
}

std::optional<std::string> ScriptService::setting(const std::string &path, const std::string &section,
                                                  const std::string &key) const {
    // Room as the library gives its reads.
    char value[260] = {};
    if (get_usr_param_(path.c_str(), section.c_str(), key.c_str(), "", value, sizeof value) <= 0) return std::nullopt;
    // Forces an end even if the reader filled all 260 bytes, so at most 259 characters come back.
    value[sizeof value - 1] = '\0';
    return std::string(value);
}

std::optional<ScriptService::Sample> ScriptService::read_records(const std::string &data_file, int delimiter,
                                                                 bool header, int first_row, int count,
                                                                 std::string &error) const {
    if (read_records_ == nullptr) {
        error = "the script service has no record reader (tsvc_read_records)";
        return std::nullopt;
    }
    tsvc_records *r = nullptr;
    const int code = read_records_(data_file.c_str(), delimiter, header ? 1 : 0, first_row, count, &r);
    // TSVC_ERR_DATA_FILE is let through when records came with it: the caller then gets a sample
    // whose reason tells why the file could not be read.
    if (r == nullptr || (code != 0 && code != TSVC_ERR_DATA_FILE)) {
        free_records_(r);
        error =
            "the script service could not read records of " + data_file + " (its code " + std::to_string(code) + ")";
        return std::nullopt;
    }
    auto fields = [](const tsvc_record &record) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < record.field_count; ++i)
            out.emplace_back(record.fields[i].text, record.fields[i].size);
        return out;
    };
    Sample sample;
    sample.header = fields(r->header);
    for (std::size_t i = 0; i < r->record_count; ++i) sample.rows.push_back(fields(r->records[i]));
    sample.reason = code == 0 ? std::string() : text(r->reason);
    // An empty reason tells the caller that the file was read, so a failure without a text needs a
    // word of its own.
    if (code != 0 && sample.reason.empty()) sample.reason = "unreadable";
    free_records_(r);
    return sample;
}

int ScriptService::read(const char *path, const char *section, const char *key, const char *default_value, char *buffer,
                        int size) const {
    return get_usr_param_(path, section, key, default_value, buffer, size);
}

}  // namespace rowpipe_examine
