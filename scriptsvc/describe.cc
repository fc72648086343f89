// tsvc_describe_script: the files and parameter sections of a script as
// the service reads them. No exception crosses the C interface.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "file_system.h"
#include "joined_path.h"
#include "scriptsvc_describe.h"
#include "service.h"
#include "test_info_loader.h"

namespace scriptsvc {
namespace {

// What a description owns besides its top record.
struct Storage {
    std::deque<std::string> texts;  // a deque never moves its elements
    // One list for each file: 0 script, 1 parameter file, 2 config, 3 run logic. They are separate
    // because a record keeps a pointer into its list, which more settings added to the same vector
    // could move.
    std::vector<tsvc_setting> settings[4];
    std::vector<tsvc_param_description> params;
    std::vector<tsvc_data_format> formats;  // one per params entry

    // The text is copied and stays put until the Storage goes. In a vector it could move, as a
    // short string may live inside the std::string object itself. A C reader sees it end at the
    // first NUL byte.
    const char *keep(std::string_view text) { return texts.emplace_back(text).c_str(); }
};

// Handed out as a pointer to its first member, which a standard-layout
// record may be converted back from.
struct Holder {
    // Has to stay the first member: tsvc_free_description turns its address back into the
    // Holder's.
    tsvc_script_description description;
    Storage *storage;
};
static_assert(std::is_standard_layout_v<Holder>);

// Programs built against the installed header index params by its stride:
// a new field of a parameter goes into a record of its own (as formats did).
static_assert(offsetof(tsvc_param_description, reason_value) + sizeof(const char *) == sizeof(tsvc_param_description),
              "tsvc_param_description keeps its layout");

// Fills the C records from the files and the parameter reports, copying their text into the
// Storage. It holds references only, so cache and storage must outlive it.
class Describer {
public:
    Describer(SettingsCache &cache, Storage &storage) : cache_(cache), storage_(storage) {}

    // Describes the settings file at path into out (settings into list);
    // the file, or nullptr. Valid until the next read.
    const IniFile *file(std::string_view path, std::vector<tsvc_setting> &list, tsvc_file_description &out) {
        out.path = storage_.keep(path.empty() ? std::string() : native_path(path));
        out.named = path.empty() ? 0 : 1;
        out.setting_count = 0;
        out.settings = nullptr;
        if (path.empty()) {
            out.readable = 0;
            out.reason = storage_.keep("not named");
            return nullptr;
        }
        FileProblem why;
        const IniFile *file = cache_.get(path, &why);
        out.readable = file != nullptr ? 1 : 0;
        out.reason = storage_.keep(why.text());
        if (file == nullptr) return nullptr;
        // The settings are copied because the next read may invalidate the file, while the
        // description lives until its caller frees it.
        for (const IniFile::Setting &s : file->settings())
            list.push_back({storage_.keep(s.section), storage_.keep(s.key), storage_.keep(s.value)});
        // Taken after the loop, when the vector has stopped growing. The count is that of the
        // whole list, so a list may serve one file only.
        out.setting_count = list.size();
        out.settings = list.empty() ? nullptr : list.data();
        return file;
    }

    // A missing file, section or key reads as empty, so callers cannot tell them apart from an
    // empty value. The result is a copy, good after the next read.
    std::string value(const IniFile *file, std::string_view section, std::string_view key) const {
        if (file == nullptr) return {};
        return std::string(file->find(section, key).value_or(std::string_view()));
    }

    void parameter(const ParameterReport &r) {
        tsvc_param_description d{};
        d.name = storage_.keep(r.name);
        d.section = storage_.keep(r.section);
        d.delivered = r.delivered ? 1 : 0;
        d.param_type = r.type;
        d.source_kind = r.source;
        d.data_file = storage_.keep(r.data_file);
        d.data_file_read = r.data_file_read ? 1 : 0;
        d.row_count = r.row_count;
        d.row_count_given = r.row_count_given ? 1 : 0;
        d.file_rows = r.file_rows;
        d.first_row = r.first_row;
        d.fixed_allocation = r.fixed_allocation;
        d.reason = storage_.keep(r.reason);
        d.reason_file = storage_.keep(r.reason_file);
        d.reason_key = storage_.keep(r.reason_key);
        d.reason_value = storage_.keep(r.reason_value);
        storage_.params.push_back(d);
        // Pushed together with the parameter, so formats[i] belongs to params[i]. The cast keeps a
        // delimiter such as 0xE9 at 233; where char is signed it would turn negative.
        storage_.formats.push_back({static_cast<unsigned char>(r.delimiter), r.header ? 1 : 0});
    }

private:
    SettingsCache &cache_;
    Storage &storage_;
};

void describe(SettingsCache &cache, RecordCounts *counts, const char *script_file, const char *config_file,
              tsvc_script_description &d, Storage &storage) {
    CallMark mark(cache);
    Describer describer(cache, storage);

    const IniFile *script = describer.file(script_file, storage.settings[0], d.script);
    const std::string named = describer.value(script, "General", "ParameterFile");
    const std::string parameter_path = named.empty() ? std::string() : osglue::join_to_directory_of(script_file, named);
    // Used up by read_parameters before the config file is read, since that read may invalidate
    // it. From here on script is only compared with null; its one value was copied above.
    const IniFile *parameters = describer.file(parameter_path, storage.settings[1], d.parameter);
    std::vector<ParameterReport> reports;
    if (script == nullptr)
        d.test_info_result = TSVC_ERR_SCRIPT_FILE;
    else if (named.empty())
        d.test_info_result = 0;
    else if (parameters == nullptr)
        d.test_info_result = TSVC_ERR_PARAMETER_FILE;
    else
        d.test_info_result = read_parameters(*parameters, parameter_path, counts, reports);
    for (const ParameterReport &r : reports) describer.parameter(r);
    // The pointers are taken once the last parameter is in, as growth may move both vectors.
    d.param_count = storage.params.size();
    d.params = storage.params.empty() ? nullptr : storage.params.data();
    d.formats = storage.formats.empty() ? nullptr : storage.formats.data();

    const IniFile *config = describer.file(config_file, storage.settings[2], d.config);
    const std::string run_logic = describer.value(config, "General", "DefaultRunLogic");
    describer.file(run_logic.empty() ? std::string() : osglue::join_to_directory_of(config_file, run_logic),
                   storage.settings[3], d.run_logic);
}

}  // namespace
}  // namespace scriptsvc

extern "C" {

SCRIPTSVC_API int SVC_CALL tsvc_describe_script(const char *script_file, const char *config_file,
                                                tsvc_script_description **out) {
    // Cleared before the arguments are checked, so a caller that passed a valid out finds null
    // after any failure.
    if (out != nullptr) *out = nullptr;
    if (script_file == nullptr || config_file == nullptr || out == nullptr) return TSVC_ERR_ARGUMENT;
    try {
        scriptsvc::Service *s = scriptsvc::service();
        if (s == nullptr) return TSVC_ERR_NO_MEMORY;
        // Both objects stay owned here until describe has returned, so an exception on the way
        // frees them.
        auto storage = std::make_unique<scriptsvc::Storage>();
        auto holder = std::make_unique<scriptsvc::Holder>();
        scriptsvc::describe(s->cache, scriptsvc::kept_counts(), script_file, config_file, holder->description,
                            *storage);
        // Nothing from here on can throw: the holder takes over the storage, and the caller takes
        // over the holder.
        holder->storage = storage.release();
        *out = &holder.release()->description;
        return 0;
    } catch (...) {
        return TSVC_ERR_NO_MEMORY;  // allocations are the only throw
    }
}

SCRIPTSVC_API void SVC_CALL tsvc_free_description(tsvc_script_description *description) {
    if (description == nullptr) return;
    auto *holder = reinterpret_cast<scriptsvc::Holder *>(description);
    delete holder->storage;
    delete holder;
}

}  // extern "C"
