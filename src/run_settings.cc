// Run-time settings: the settings lookups of a request through the script
// service.
#include "run_settings.h"

#include <cstring>
#include <limits>
#include <vector>

#include "joined_path.h"
#include "scriptsvc.h"
#include "sizes.h"

namespace rowpipe {

// Answers the settings questions of a request, with each lookup ending in tsvc_get_usr_param.
// Number and pacing rules stay in the planner, which is handed kServiceSettings and calls back
// through this method. File paths are instead read whole and joined to the directory of the file
// that names them.
int ServiceSettings::read(const char *path, const char *section, const char *key, const char *default_value,
                          char *buffer, int size) const {
    return tsvc_get_usr_param(path, section, key, default_value, buffer, size);
}

int read_setting_whole(const char *path, const char *section, const char *key, const char *default_value,
                       std::string &value) {
    std::vector<char> buffer(kPathSize);
    for (;;) {
        // The buffer keeps its old text when it grows, so it is emptied before every pass.
        buffer[0] = '\0';
        const int size = static_cast<int>(buffer.size());
        const int result = tsvc_get_usr_param(path, section, key, default_value, buffer.data(), size);
        // A value that fills the buffer may have been cut: read it again wider.
        if (result < size - 1 || buffer.size() > std::size_t{std::numeric_limits<int>::max()} / 2) {
            value.assign(buffer.data());
            return result;
        }
        // Sizes go 260, 520, 1040; a result of 259 on the first pass already reads again, as an
        // exact fit looks like a cut. The size check above keeps the doubled size within int.
        buffer.resize(buffer.size() * 2);
    }
}

SettingsCall::SettingsCall() { tsvc_begin_call(); }
SettingsCall::~SettingsCall() { tsvc_end_call(); }

std::string parameter_file_path(const char *script_file) {
    std::string value;
    // The result is not checked: without the key, the default text is joined.
    read_setting_whole(script_file, "General", "ParameterFile", "", value);
    return osglue::join_to_directory_of(script_file, value);
}

int param_not_once(const char *param_file, const char *name) {
    return planner::param_not_once(kServiceSettings, param_file, name);
}

int get_run_logic_path(const char *config_file, std::string &run_logic_path) {
    // Cleared before the lookup, so config_file must not point into run_logic_path.
    run_logic_path.clear();
    std::string value;
    const int result = read_setting_whole(config_file, "General", "DefaultRunLogic", "", value);
    if (result > 0) run_logic_path = osglue::join_to_directory_of(config_file, value);
    return result;
}

int get_param_int(const char *param_file, const char *name, int *value, const char *key) {
    return planner::get_param_int(kServiceSettings, param_file, name, value, key);
}

int get_param_text(const char *param_file, const char *name, char *value, int size, const char *key) {
    if (!param_file || !name || !value || !key) return 0;
    if (size >= 1) value[0] = '\0';
    // The temporary section string lives until the full expression ends, so its c_str() stays
    // valid throughout the call.
    return tsvc_get_usr_param(param_file, planner::section_of(name).c_str(), key, "", value, size) > 0 ? 1 : 0;
}

int estimate_iterations_from_settings(const char *config_file, int *iterations, int duration) {
    return planner::estimate_iterations(kServiceSettings, config_file, false, iterations, duration);
}

// Differs from the settings variant only in the flag; on IS_PIPE_NO_PACING *iterations keeps its
// earlier value.
int estimate_iterations_from_run_logic(const char *run_logic_file, int *iterations, int duration) {
    return planner::estimate_iterations(kServiceSettings, run_logic_file, true, iterations, duration);
}

}  // namespace rowpipe
