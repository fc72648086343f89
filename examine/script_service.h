// The script service that the loaded library uses, reached through the
// library's own dependency: its describe call, which tells what the service
// made of a script's files, and its setting reader. The library itself is
// still driven through its twelve exports only.
#ifndef ROWPIPE_EXAMINE_SCRIPT_SERVICE_H
#define ROWPIPE_EXAMINE_SCRIPT_SERVICE_H

#include <optional>
#include <string_view>
#include <unordered_map>
#include <string>
#include <vector>

#include "library.h"
#include "planner.h"
#include "scriptsvc_describe.h"
#include "scriptsvc_records.h"

namespace rowpipe_examine {

struct SettingLine {
    std::string section;
    std::string key;
    std::string value;
};

// One settings file as the service read it.
struct FileFacts {
    std::string path;
    bool named = false;
    bool readable = false;
    std::string reason;  // why not readable
    std::vector<SettingLine> settings;
};

// One "parameter:" section. Numbers as the describe call gives them.
struct ParamFacts {
    std::string name;
    std::string section;
    bool delivered = false;
    int type = 0;
    int source = 0;
    std::string data_file;
    bool data_file_read = false;
    int row_count = -1;
    bool row_count_given = false;
    int file_rows = -1;
    int first_row = 1;
    int fixed_allocation = 0;
    std::string reason;
    std::string reason_file;
    std::string reason_key;
    std::string reason_value;
    int delimiter = ',';  // how the data file's records are read
    bool header = true;

    bool unique() const;
    bool from_file() const;
};

struct ScriptFacts {
    FileFacts script;
    FileFacts parameter;
    FileFacts config;
    FileFacts run_logic;
    std::vector<ParamFacts> params;

    // Sections the library may write a fragment for: an upper bound of the
    // unique parameters that a request serves.
    std::size_t sections() const { return params.size(); }

    // The parameter file's last line with this section and key, both
    // matched without regard to ASCII case as the setting reader matches
    // them; nothing when there is none.
    const SettingLine *parameter_setting(std::string_view section, std::string_view key) const;

    // Builds the index that parameter_setting uses.
    void index_parameter_settings();

private:
    std::unordered_map<std::string, std::size_t> parameter_index_;
};

// Also the planner's settings reader: the plan it explains is read as the
// library reads it, through the same service.
class ScriptService final : public rowpipe::planner::SettingsReader {
public:
    // Finds the service's two calls beside the library. On failure returns
    // nothing and says why in error.
    static std::optional<ScriptService> find(const Library &library, std::string &error);

    // What the service makes of script and config now. Nothing, with error
    // set, when the call fails (memory).
    std::optional<ScriptFacts> describe(const std::string &script, const std::string &config, std::string &error) const;

    // One setting as the library reads it: the value when the reader found
    // one (its result above 0), else nothing.
    std::optional<std::string> setting(const std::string &path, const std::string &section,
                                       const std::string &key) const;

    // Records of a data file as the service reads them (scriptsvc_records.h):
    // count rows from first_row on, and the header's fields when header is
    // set. Nothing, with error set, when the service has no record reader or
    // the call fails; a file it cannot read gives a sample with its reason.
    struct Sample {
        std::vector<std::string> header;
        std::vector<std::vector<std::string>> rows;
        std::string reason;  // "" when read
    };
    std::optional<Sample> read_records(const std::string &data_file, int delimiter, bool header, int first_row,
                                       int count, std::string &error) const;

    int read(const char *path, const char *section, const char *key, const char *default_value, char *buffer,
             int size) const override;

private:
    decltype(&tsvc_describe_script) describe_ = nullptr;
    decltype(&tsvc_free_description) free_ = nullptr;
    decltype(&tsvc_get_usr_param) get_usr_param_ = nullptr;
    // Optional: a service without them still describes scripts.
    decltype(&tsvc_read_records) read_records_ = nullptr;
    decltype(&tsvc_free_records) free_records_ = nullptr;
};

}  // namespace rowpipe_examine

#endif
