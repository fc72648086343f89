/* scriptsvc's record reader: rows of a data file as values, read by the
 * same rules that count them (docs/file-formats.md, "Data files"), for tools
 * that hand a vuser its rows' values rather than their numbers (the Python
 * binding). The library itself never calls it.
 *
 * Conventions:
 *  (1) The conventions of scriptsvc.h hold: results 0 or a negative TSVC_*
 *      code; one caller at a time. The call works whether or not the
 *      service is started.
 *  (2) Every text of a result is non-NULL, zero-terminated and lives until
 *      tsvc_free_records. A field holds its bytes as the file holds them,
 *      the enclosing quotes removed and "" read as one quote: any byte but
 *      NUL, with its length in size. A row (or header) holding a NUL byte
 *      fails the call: a field is never cut at one.
 *  (3) Rows count from 1 after the header record (with header set), as the
 *      library's row numbers do; the header is record 1 of the file.
 *  (4) While the service is started, the data file is counted once per
 *      version through the same counts as tsvc_get_test_info and
 *      tsvc_describe_script (see there); otherwise the reader keeps counts
 *      of its own, by the same rule, until tsvc_close. A read starts at the
 *      nearest place the count recorded before the first row asked for, so
 *      rows deep in a large file cost what rows near its start do.
 *  (5) The rows given belong to one version of the file: a file that
 *      changes between its count and the read, or while it is read, is
 *      counted and read again, up to three times in all.
 *  (6) Sizes: at most 64 MiB (67,108,864 bytes) per call of field text
 *      and of what the fields and records cost beside it (about 50 bytes a
 *      field and 40 a record on 64-bit targets), so that millions of tiny
 *      rows cannot take the memory either; a record may hold any number of
 *      fields and a field any length below that.
 *  (7) data_file is a path in either separator form (as scriptsvc.h's (1)),
 *      made absolute against the working directory when relative.
 */
#ifndef ROWPIPE_SCRIPTSVC_RECORDS_H
#define ROWPIPE_SCRIPTSVC_RECORDS_H

#include <stddef.h>

#include "scriptsvc.h"

/* The data file cannot be read as asked; tsvc_records.reason says why. */
#define TSVC_ERR_DATA_FILE (-81005)

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsvc_field {
    const char *text; /* size bytes and a terminating NUL */
    size_t size;
} tsvc_field;

typedef struct tsvc_record {
    size_t field_count;       /* 1 or more for a record that is there */
    const tsvc_field *fields; /* NULL when field_count is 0 */
} tsvc_record;

typedef struct tsvc_records {
    tsvc_record header;           /* the header record's fields with header set; field_count 0 without
                                     header, for a file of no records, and on TSVC_ERR_DATA_FILE */
    unsigned long long file_rows; /* rows the whole file holds (the header not counted); 0 on
                                     TSVC_ERR_DATA_FILE */
    size_t record_count;          /* rows given: count, or fewer when the file ends first (0 when
                                     first_row is past its last row); 0 on TSVC_ERR_DATA_FILE */
    const tsvc_record *records;   /* record_count rows from first_row on; NULL when record_count is 0 */
    const char *reason;           /* "" on 0; on TSVC_ERR_DATA_FILE, exactly one of:
                                       "missing", "not a regular file", "unreadable: <system error text>"
                                         (the file reasons of scriptsvc_describe.h)
                                       "changed while read"  (three tries, see (5))
                                       "row N holds a NUL byte", "the header holds a NUL byte"
                                       "rows F-L hold more than 67108864 bytes" (see (6); L = F + count - 1) */
} tsvc_records;

/* Reads count rows from first_row on of data_file, whose fields are
 * separated by the byte delimiter (1 to 255; a negative char value stands
 * for its byte) and whose first record names the columns when header is
 * not 0.
 * Returns:
 *   0                  *out set: the header's fields and the rows there are
 *   TSVC_ERR_DATA_FILE *out set with no header and no rows, and the reason
 *   TSVC_ERR_ARGUMENT  data_file or out NULL, delimiter 0 or outside -128 to
 *                      255, first_row below 1, count below 0; *out (when out
 *                      is not NULL) set to NULL
 *   TSVC_ERR_NO_MEMORY *out NULL
 * Release *out with tsvc_free_records. */
SCRIPTSVC_API int SVC_CALL tsvc_read_records(const char *data_file, int delimiter, int header, int first_row, int count,
                                             tsvc_records **out);

/* Releases a result of tsvc_read_records. NULL is ignored. */
SCRIPTSVC_API void SVC_CALL tsvc_free_records(tsvc_records *records);

#ifdef __cplusplus
}
#endif

#endif
