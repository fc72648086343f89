// Building a script's test-info list (see services/scriptsvc.h for the
// results and docs/file-formats.md for the keys).
#ifndef ROWPIPE_SCRIPTSVC_TEST_INFO_LOADER_H
#define ROWPIPE_SCRIPTSVC_TEST_INFO_LOADER_H

#include <string_view>

#include "ini_file.h"
#include "kvtab.h"
#include "settings_cache.h"

namespace scriptsvc {

// The whole request: the script file, its "General" / "ParameterFile", the
// parameter file (both read through cache, in one call mark) and the data
// files. Returns 0, TSVC_WARNING_1, TSVC_WARNING_2 or a TSVC_ERR_* code; on
// a failure *list is NULL. list must not be NULL. May throw std::bad_alloc
// (no list is leaked then).
int load_test_info(SettingsCache &cache, const char *script_file, ll_list **list);

// The list of an already parsed parameter file found at parameter_file_path
// (whose directory anchors relative data file paths). Data files are read
// from disk only when a parameter names one and gives no row count.
int build_test_info(const IniFile &parameter_file, std::string_view parameter_file_path, ll_list **list);

// Releases a list of either call with its records.
void free_test_info(ll_list *list) noexcept;

// A number as settings hold it: leading white space skipped, an optional
// sign, then decimal digits up to the first other character; no digits
// read as 0; clamped to the int range.
int parse_setting_number(std::string_view text) noexcept;

}  // namespace scriptsvc

#endif
