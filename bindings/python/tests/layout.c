/* Prints, as JSON, the C side of what the Python binding declares with
 * ctypes: the header's constants and result codes, and the size and field
 * offsets of the describe call's and the record reader's records.
 * test_layout.py compares them. */
#include <stddef.h>
#include <stdio.h>

#include "is_pipe.h"
#include "scriptsvc_describe.h"
#include "scriptsvc_records.h"

#define FIELD(type, field) printf("%s\"%s\": %zu", first++ ? ", " : "", #field, offsetof(type, field))

static void begin_record(const char *name, size_t size, int *first_record) {
    printf("%s\"%s\": {\"size\": %zu, \"fields\": {", (*first_record)++ ? ",\n  " : "", name, size);
}

int main(void) {
    int first_record = 0;
    int first;

    printf(
        "{\"constants\": {\"IS_PIPE_ERROR_TEXT_SIZE\": %d, \"IS_PIPE_PARAM_NAME_SIZE\": %d, "
        "\"IS_PIPE_FLAG_LIMIT_TO_ROWS\": %d, \"IS_PIPE_FRAGMENT_MAX\": %d, "
        "\"IS_PIPE_OUTPUT_SIZE(10000)\": %zu},\n",
        IS_PIPE_ERROR_TEXT_SIZE, IS_PIPE_PARAM_NAME_SIZE, IS_PIPE_FLAG_LIMIT_TO_ROWS, IS_PIPE_FRAGMENT_MAX,
        (size_t)IS_PIPE_OUTPUT_SIZE((size_t)10000));
    printf(
        " \"codes\": {\"IS_PIPE_OK\": %d, \"IS_PIPE_NO_RUN_LOGIC\": %d, \"IS_PIPE_OPEN_FAILED\": %d, "
        "\"IS_PIPE_NO_MEMORY\": %d, \"IS_PIPE_BAD_ARGUMENT\": %d, \"IS_PIPE_OUT_OF_ROWS\": %d, "
        "\"IS_PIPE_NOT_OPEN\": %d, \"IS_PIPE_SERVICE_WARNING_1\": %d, \"IS_PIPE_SERVICE_WARNING_2\": %d, "
        "\"IS_PIPE_TEST_INFO_FAILED\": %d, \"IS_PIPE_ALREADY_OPEN\": %d, \"IS_PIPE_SERVICE_FAILED\": %d, "
        "\"IS_PIPE_NO_PACING\": %d},\n",
        IS_PIPE_OK, IS_PIPE_NO_RUN_LOGIC, IS_PIPE_OPEN_FAILED, IS_PIPE_NO_MEMORY, IS_PIPE_BAD_ARGUMENT,
        IS_PIPE_OUT_OF_ROWS, IS_PIPE_NOT_OPEN, IS_PIPE_SERVICE_WARNING_1, IS_PIPE_SERVICE_WARNING_2,
        IS_PIPE_TEST_INFO_FAILED, IS_PIPE_ALREADY_OPEN, IS_PIPE_SERVICE_FAILED, IS_PIPE_NO_PACING);
    printf(" \"scriptsvc_codes\": {\"TSVC_ERR_DATA_FILE\": %d},\n", TSVC_ERR_DATA_FILE);
    printf(" \"param_types\": {\"PARAM_TYPE_UNIQUE\": %d, \"PARAM_SOURCE_FILE\": %d, \"PARAM_SOURCE_AUTO\": %d},\n",
           PARAM_TYPE_UNIQUE, PARAM_SOURCE_FILE, PARAM_SOURCE_AUTO);
    printf(" \"records\": {");

    begin_record("tsvc_setting", sizeof(tsvc_setting), &first_record);
    first = 0;
    FIELD(tsvc_setting, section);
    FIELD(tsvc_setting, key);
    FIELD(tsvc_setting, value);
    printf("}}");

    begin_record("tsvc_file_description", sizeof(tsvc_file_description), &first_record);
    first = 0;
    FIELD(tsvc_file_description, path);
    FIELD(tsvc_file_description, named);
    FIELD(tsvc_file_description, readable);
    FIELD(tsvc_file_description, reason);
    FIELD(tsvc_file_description, setting_count);
    FIELD(tsvc_file_description, settings);
    printf("}}");

    begin_record("tsvc_param_description", sizeof(tsvc_param_description), &first_record);
    first = 0;
    FIELD(tsvc_param_description, name);
    FIELD(tsvc_param_description, section);
    FIELD(tsvc_param_description, delivered);
    FIELD(tsvc_param_description, param_type);
    FIELD(tsvc_param_description, source_kind);
    FIELD(tsvc_param_description, data_file);
    FIELD(tsvc_param_description, data_file_read);
    FIELD(tsvc_param_description, row_count);
    FIELD(tsvc_param_description, row_count_given);
    FIELD(tsvc_param_description, file_rows);
    FIELD(tsvc_param_description, first_row);
    FIELD(tsvc_param_description, fixed_allocation);
    FIELD(tsvc_param_description, reason);
    FIELD(tsvc_param_description, reason_file);
    FIELD(tsvc_param_description, reason_key);
    FIELD(tsvc_param_description, reason_value);
    printf("}}");

    begin_record("tsvc_data_format", sizeof(tsvc_data_format), &first_record);
    first = 0;
    FIELD(tsvc_data_format, delimiter);
    FIELD(tsvc_data_format, header);
    printf("}}");

    begin_record("tsvc_script_description", sizeof(tsvc_script_description), &first_record);
    first = 0;
    FIELD(tsvc_script_description, script);
    FIELD(tsvc_script_description, parameter);
    FIELD(tsvc_script_description, config);
    FIELD(tsvc_script_description, run_logic);
    FIELD(tsvc_script_description, param_count);
    FIELD(tsvc_script_description, params);
    FIELD(tsvc_script_description, test_info_result);
    FIELD(tsvc_script_description, formats);
    printf("}}");

    begin_record("tsvc_field", sizeof(tsvc_field), &first_record);
    first = 0;
    FIELD(tsvc_field, text);
    FIELD(tsvc_field, size);
    printf("}}");

    begin_record("tsvc_record", sizeof(tsvc_record), &first_record);
    first = 0;
    FIELD(tsvc_record, field_count);
    FIELD(tsvc_record, fields);
    printf("}}");

    begin_record("tsvc_records", sizeof(tsvc_records), &first_record);
    first = 0;
    FIELD(tsvc_records, header);
    FIELD(tsvc_records, file_rows);
    FIELD(tsvc_records, record_count);
    FIELD(tsvc_records, records);
    FIELD(tsvc_records, reason);
    printf("}}");

    printf("}}\n");
    return 0;
}
