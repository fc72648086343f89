/* scriptsvc's description of a script: every file it reads for the script,
 * every parameter section with what the test-info list delivers for it, and
 * why a section is left out or a data file not read. For tools that explain
 * a run before it starts (the rowpipe command, the Python binding); the
 * library itself never calls it.
 *
 * Conventions:
 *  (1) The conventions of scriptsvc.h hold: single-byte, zero-terminated
 *      texts; results 0 or a negative TSVC_* code; one caller at a time.
 *  (2) Every text of a description is non-NULL ("" when there is none) and
 *      lives until tsvc_free_description. Texts are as the files hold them
 *      and may hold any byte but NUL (a name holding NUL appears cut at it):
 *      escape them before printing.
 *  (3) A description reads the files as they are at the call, through the
 *      same settings cache as tsvc_get_usr_param and inside one call mark
 *      (tsvc_begin_call), so it sees one version of each file.
 *  (4) Paths are in the platform's native form, as the service opened them.
 *
 * File reasons (tsvc_file_description.reason), exactly:
 *   ""                                      readable
 *   "not named"                             no file is named (named 0)
 *   "missing"                               no such file or folder
 *   "not a regular file"                    a folder, FIFO, socket, device
 *   "too large: N bytes, limit M"           larger than the settings file
 *                                           limit (M is 16777216), decided
 *                                           from its size before reading
 *   "too large: more than M bytes, limit M" the same, found while reading a
 *                                           file whose size the system does
 *                                           not report
 *   "unreadable: <system error text>"       any other failure, in the
 *                                           system's words (for a failed
 *                                           read: "unreadable: a read failed")
 *
 * Parameter reasons (tsvc_param_description.reason), exactly; N is a key:
 *   Left out (delivered 0; reason_file the parameter file):
 *   "the name is empty"                              reason_key ""
 *   "the name is 100 bytes or longer"                reason_key ""
 *   "the name holds a double quote"                  reason_key ""
 *   "the name holds a control character"             reason_key "" (a byte
 *                                                    below 0x20, or 0x7F)
 *   "Type is not Sequential, Random or Unique"       reason_key "Type"
 *   "Source is not File or Auto"                     reason_key "Source"
 *   "N is not a number"                              N FirstRow, RowCount or
 *                                                    RowsPerVuser
 *   "FirstRow is below 1"
 *   "RowCount is below 0", "RowsPerVuser is below 0"
 *   "N is above 2147483647"
 *   "Delimiter is not one character or tab"         reason_key "Delimiter"
 *   "Header is not yes, no, true, false, on, off, 1 or 0"
 *                                                    reason_key "Header"
 *   "the data file's full path is 1040 bytes or longer"
 *                                                    reason_key "DataFile"
 *   Delivered without a row count (row_count -1; the list's TSVC_WARNING_1):
 *   "neither DataFile nor RowCount is given"         reason_file the
 *                                                    parameter file,
 *                                                    reason_key "DataFile",
 *                                                    reason_value ""
 *   "the data file is " + a file reason above        reason_file the data
 *     (e.g. "the data file is missing")              file, reason_key
 *                                                    "DataFile", reason_value
 *                                                    the DataFile value
 *   reason_value holds the value as the settings reader returns it.
 */
#ifndef ROWPIPE_SCRIPTSVC_DESCRIBE_H
#define ROWPIPE_SCRIPTSVC_DESCRIBE_H

#include <stddef.h>

#include "scriptsvc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsvc_setting { /* one key line of a settings file, in file order */
    const char *section;      /* as written; "" for a line before the first section header (never read) */
    const char *key;          /* as written */
    const char *value;        /* as the reader returns it (for a repeated key, the value of this line) */
} tsvc_setting;

typedef struct tsvc_file_description {
    const char *path;   /* the path the service opened (native form); "" when none */
    int named;          /* 1 when this file is named at all */
    int readable;       /* 1 when read and parsed */
    const char *reason; /* why not readable, "" when readable (the file reasons above) */
    size_t setting_count;
    const tsvc_setting *settings; /* every key line of the file, in order; NULL when count 0 */
} tsvc_file_description;

typedef struct tsvc_param_description {
    const char *name;      /* the part after "parameter:" as written (may be unsafe text) */
    const char *section;   /* the whole section name as written */
    int delivered;         /* 1 in the test-info list; 0 left out */
    int param_type;        /* PARAM_TYPE_*, as delivered (or as far as read) */
    int source_kind;       /* PARAM_SOURCE_* */
    const char *data_file; /* resolved path, "" none (always "" for Auto) */
    int data_file_read;    /* 1 the data file was counted */
    int row_count;         /* as delivered: rows usable from first_row on; -1 not known */
    int row_count_given;   /* 1 from RowCount, 0 counted (or unknown) */
    int file_rows;         /* rows the whole data file holds when counted, else -1 */
    int first_row;
    int fixed_allocation; /* RowsPerVuser as delivered (0 none) */
    /* Why the section was left out, or why its data file was not read; all "" otherwise. */
    const char *reason;       /* the parameter reasons above */
    const char *reason_file;  /* the file behind it (parameter file, or the data file) */
    const char *reason_key;   /* the key, "" when it is the file itself or the name */
    const char *reason_value; /* the value as written, "" when none */
} tsvc_param_description;

/* How a parameter's data file is read (Delimiter and Header, or their
   defaults), for readers of its rows (scriptsvc_records.h); as far as read
   for a section left out. */
typedef struct tsvc_data_format {
    int delimiter; /* the field delimiter, a byte 1 to 255 (',' by default, 9 for "tab") */
    int header;    /* 1 when the first record names the columns, 0 when it is a row */
} tsvc_data_format;

typedef struct tsvc_script_description {
    tsvc_file_description script;    /* the script file */
    tsvc_file_description parameter; /* the parameter file it names ("General"/"ParameterFile"), joined to the
                                        script file's directory with a backslash */
    tsvc_file_description config;    /* the config file */
    tsvc_file_description run_logic; /* named by the config's "General"/"DefaultRunLogic", joined to the config
                                        file's directory with a backslash, as the library does */
    size_t param_count;
    const tsvc_param_description *params; /* every "parameter:" section, in file order; NULL when count 0 */
    int test_info_result;                 /* what tsvc_get_test_info answers for this script now: 0,
                                             TSVC_WARNING_1, TSVC_WARNING_2 or TSVC_ERR_SCRIPT_FILE /
                                             TSVC_ERR_PARAMETER_FILE */
    /* After every earlier field, so that programs built against a header
       without it keep their layout (params keeps its stride): formats[i]
       is how params[i]'s data file is read; NULL when param_count is 0. */
    const tsvc_data_format *formats;
} tsvc_script_description;

/* Describes script_file with config_file. Works whether or not the service
 * is started; while it is started, data files it counted for a test-info
 * list (or counts now) are counted once per version of the file (same path,
 * delimiter, identity, size and times; a file changed within 3 seconds
 * before it was counted is counted again at its next use, as file times are
 * too coarse to tell two versions apart so soon), until tsvc_close.
 * Returns 0 with *out set (release with tsvc_free_description),
 * TSVC_ERR_ARGUMENT for a NULL argument (*out, when out is not NULL, set to
 * NULL), TSVC_ERR_NO_MEMORY (*out NULL). An unreadable script or config
 * file is NOT an error: it is described. */
SCRIPTSVC_API int SVC_CALL tsvc_describe_script(const char *script_file, const char *config_file,
                                                tsvc_script_description **out);

/* Releases a description of tsvc_describe_script. NULL is ignored. */
SCRIPTSVC_API void SVC_CALL tsvc_free_description(tsvc_script_description *description);

#ifdef __cplusplus
}
#endif

#endif
