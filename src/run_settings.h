// Run-time settings: the settings lookups of a request through the script
// service, and the planner's reader over it.
#ifndef ROWPIPE_RUN_SETTINGS_H
#define ROWPIPE_RUN_SETTINGS_H

#include <string>

#include "planner.h"

namespace rowpipe {

using planner::ceiling_quotient;
using planner::read_number;
using planner::weighted_mean;

// The settings as the script service reads them (tsvc_get_usr_param).
struct ServiceSettings final : planner::SettingsReader {
    int read(const char *path, const char *section, const char *key, const char *default_value, char *buffer,
             int size) const override;
};
inline constexpr ServiceSettings kServiceSettings{};

// Reads a setting whole, however long: grows the buffer while the reader
// fills it. Returns the reader's last result; value receives the text.
int read_setting_whole(const char *path, const char *section, const char *key, const char *default_value,
                       std::string &value);

// Marks one library call that reads settings, so that the service checks
// each settings file once per call (one settings version per call).
class SettingsCall {
public:
    SettingsCall();
    ~SettingsCall();
    SettingsCall(const SettingsCall &) = delete;
    SettingsCall &operator=(const SettingsCall &) = delete;
};

// The parameter file of a script: its "General" / "ParameterFile" value
// joined to the script's directory (joined_path.h).
std::string parameter_file_path(const char *script_file);

// Returns nonzero unless the parameter's "GenerateNewVal" is exactly "Once".
int param_not_once(const char *param_file, const char *name);

// The run-logic file: the config file's "General" / "DefaultRunLogic" value
// joined to the config file's directory, in run_logic_path (empty when not
// found). Returns the reader's result; above 0 means found.
int get_run_logic_path(const char *config_file, std::string &run_logic_path);

// Reads key of the parameter's section as a number into *value when the
// reader answers anything but 0. Returns 1 when the key was found, else 0.
int get_param_int(const char *param_file, const char *name, int *value, const char *key);

// Reads key of the parameter's section into value (size bytes; emptied
// first). Returns 1 when found, else 0; 0 without touching value for a NULL
// argument.
int get_param_text(const char *param_file, const char *name, char *value, int size, const char *key);

// Iterations a vuser runs in duration, from the config file's "Iterations"
// pacing or from a run-logic file's "RunLogicRunRoot" pacing, into
// *iterations (planner::estimate_iterations).
int estimate_iterations_from_settings(const char *config_file, int *iterations, int duration);
int estimate_iterations_from_run_logic(const char *run_logic_file, int *iterations, int duration);

}  // namespace rowpipe

#endif
