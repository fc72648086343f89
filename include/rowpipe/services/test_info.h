/* The records of a script's test information, as scriptsvc delivers them.
 *
 * A test-info list is a kvtab list of param_item records in the parameter
 * file's order. The records belong to the service and stay valid until their
 * list goes back through tsvc_free_test_info. The library reads the fields
 * named here and writes only block_size and only_existing_rows.
 *
 * These records are part of version 1 of the script-service interface:
 * services and controllers are built separately and exchange them as they
 * are, so their names, fields and layout do not change. Where pointers take
 * 4 bytes (the 32-bit targets) the offsets are fixed: param_item 0, 4, 8,
 * 24; param_descriptor 260, 360, 368, 372, 400, 1440. Elsewhere the fields
 * keep the same order. */
#ifndef ROWPIPE_TEST_INFO_H
#define ROWPIPE_TEST_INFO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PARAM_TYPE_SEQUENTIAL 0
#define PARAM_TYPE_RANDOM 1
#define PARAM_TYPE_UNIQUE 2

#define PARAM_SOURCE_FILE 0 /* rows of a data file */
#define PARAM_SOURCE_AUTO 1 /* generated "Auto" text */

#define PARAM_NAME_SIZE 100       /* name with its terminator */
#define PARAM_DATA_FILE_SIZE 1040 /* data file path with its terminator */

typedef struct param_descriptor {
    char reserved_0[260];
    char name[PARAM_NAME_SIZE]; /* 260 */
    int source_kind;            /* 360: PARAM_SOURCE_* */
    int reserved_364;
    int row_count; /* 368: below 0 means not given */
    int first_row; /* 372 */
    char reserved_376[24];
    char data_file[PARAM_DATA_FILE_SIZE]; /* 400 */
    int only_existing_rows;               /* 1440: 0 or 1 */
} param_descriptor;

typedef struct param_item {
    param_descriptor *descriptor; /* 0 */
    int block_size;               /* 4: rows one vuser takes */
    int fixed_allocation;         /* 8: rows per vuser; counts when 1 or more */
    int reserved_12[3];
    int param_type; /* 24: PARAM_TYPE_* */
} param_item;

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define TEST_INFO_STATIC_ASSERT static_assert
#else
#define TEST_INFO_STATIC_ASSERT _Static_assert
#endif

TEST_INFO_STATIC_ASSERT(sizeof(int) == 4, "int must be 32 bits");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 || defined(_WIN32) && !defined(_WIN64)
TEST_INFO_STATIC_ASSERT(offsetof(param_item, descriptor) == 0, "param_item.descriptor");
TEST_INFO_STATIC_ASSERT(offsetof(param_item, block_size) == 4, "param_item.block_size");
TEST_INFO_STATIC_ASSERT(offsetof(param_item, fixed_allocation) == 8, "param_item.fixed_allocation");
TEST_INFO_STATIC_ASSERT(offsetof(param_item, param_type) == 24, "param_item.param_type");
#endif
TEST_INFO_STATIC_ASSERT(offsetof(param_descriptor, name) == 260, "param_descriptor.name");
TEST_INFO_STATIC_ASSERT(offsetof(param_descriptor, source_kind) == 360, "param_descriptor.source_kind");
TEST_INFO_STATIC_ASSERT(offsetof(param_descriptor, row_count) == 368, "param_descriptor.row_count");
TEST_INFO_STATIC_ASSERT(offsetof(param_descriptor, first_row) == 372, "param_descriptor.first_row");
TEST_INFO_STATIC_ASSERT(offsetof(param_descriptor, data_file) == 400, "param_descriptor.data_file");
TEST_INFO_STATIC_ASSERT(offsetof(param_descriptor, only_existing_rows) == 1440, "param_descriptor.only_existing_rows");

#endif
