// Building a script's test-info list (see include/rowpipe/services/scriptsvc.h for the
// results, include/rowpipe/services/scriptsvc_describe.h for the reasons and
// docs/file-formats.md for the keys).
#ifndef ROWPIPE_SCRIPTSVC_TEST_INFO_LOADER_H
#define ROWPIPE_SCRIPTSVC_TEST_INFO_LOADER_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini_file.h"
#include "kvtab.h"
#include "record_counts.h"
#include "settings_cache.h"

namespace scriptsvc {

// One parameter section as read: what is delivered for it, or why it is
// left out, or why its data file was not read. Reason texts are those of
// include/rowpipe/services/scriptsvc_describe.h.
struct ParameterReport {
    std::string name;     // after "parameter:", as written
    std::string section;  // the whole section name
    bool delivered = false;
    int type = 0;           // PARAM_TYPE_*
    int source = 0;         // PARAM_SOURCE_*
    std::string data_file;  // absolute native path; "" none (always for Auto)
    bool data_file_read = false;
    int row_count = -1;  // rows usable from first_row on; -1 not known
    bool row_count_given = false;
    int file_rows = -1;  // rows of the whole data file when counted
    int first_row = 1;
    int fixed_allocation = 0;
    char delimiter = ',';  // of the data file's fields, as read (also where unused)
    bool header = true;    // the data file's first record names the columns
    std::string reason, reason_file, reason_key, reason_value;
};

// Every parameter section of an already parsed parameter file found at
// parameter_file_path (whose directory anchors relative data file paths),
// in file order, left-out ones included. Data files are counted only for
// delivered File parameters without RowCount; each path and delimiter at
// most once per call, and through shared (when not nullptr) so that an
// unchanged file is not counted again in later calls. Returns 0,
// TSVC_WARNING_1 (a data file not read) or TSVC_WARNING_2 (a section left
// out; wins over TSVC_WARNING_1). May throw std::bad_alloc.
int read_parameters(const IniFile &parameter_file, std::string_view parameter_file_path, RecordCounts *shared,
                    std::vector<ParameterReport> &out);

// The list of the delivered parameters of read_parameters, with its result;
// on TSVC_ERR_NO_MEMORY *list is NULL. May throw std::bad_alloc (no list is
// leaked then).
int build_test_info(const IniFile &parameter_file, std::string_view parameter_file_path, ll_list **list,
                    RecordCounts *shared = nullptr);

// The whole request: the script file, its "General" / "ParameterFile", the
// parameter file (both read through cache, in one call mark) and the data
// files. Returns 0, TSVC_WARNING_1, TSVC_WARNING_2 or a TSVC_ERR_* code; on
// a failure *list is NULL. list must not be NULL. May throw std::bad_alloc
// (no list is leaked then).
int load_test_info(SettingsCache &cache, RecordCounts *shared, const char *script_file, ll_list **list);

// Releases a list of build_test_info or load_test_info with its records.
void free_test_info(ll_list *list) noexcept;

// A whole decimal number as this service's keys take it: blanks and tabs
// around it, an optional sign, one digit or more and nothing else. Clamped
// to the range of long long, which no valid setting comes near. Nothing
// when the text is no such number.
std::optional<long long> read_whole_number(std::string_view text) noexcept;

}  // namespace scriptsvc

#endif
