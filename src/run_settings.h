// Run-time settings: number reading, the settings lookups of a request, and
// the iteration estimates from a duration and the pacing.
#ifndef ROWPIPE_IS_PIPE_SETTINGS_H
#define ROWPIPE_IS_PIPE_SETTINGS_H

#include <cstdint>
#include <string>

#include "saturating.h"

namespace rowpipe {

// Reads decimal text: leading white space, an optional sign, digits up to
// the first other character; no digits reads 0; beyond the 32-bit range the
// value saturates.
int read_number(const char *text);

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
// *iterations. Returns IS_PIPE_OK, or IS_PIPE_NO_PACING (nothing written)
// when the pacing gives no pace.
int estimate_iterations_from_settings(const char *config_file, int *iterations, int duration);
int estimate_iterations_from_run_logic(const char *run_logic_file, int *iterations, int duration);

// (d + p - 1) / p computed wide; p must not be 0.
constexpr int ceiling_quotient(int d, int p) { return sat_div(std::int64_t{d} + p - 1, p); }
// (min * 2) / 3 + max / 3 with max raised to 3 first.
constexpr int weighted_mean(int min, int max) {
    if (max < 3) max = 3;
    return saturate(std::int64_t{min} * 2 / 3 + max / 3);
}

}  // namespace rowpipe

#endif
