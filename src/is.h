// Row cursors and range fragments.
//
// One row cursor exists per cursor key (first row, scope and data file path,
// joined without separators); the fragment loop takes the next block of rows
// from the cursor of every unique parameter of a test-info list and appends a
// range fragment for it to the caller's output.
#ifndef ROWPIPE_IS_H
#define ROWPIPE_IS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kvtab.h"
#include "test_info.h"

namespace rowpipe {

struct row_cursor {
    param_descriptor *descriptor;  // not owned; governs every parameter sharing the key
    int next_row;                  // where the next block starts
    char auto_text[20];            // text of "Auto" fragments
    int reserved;                  // keeps the record at 32 bytes on 32-bit targets
};

// The caller's output buffer and how much of it is written. The buffer is
// kept terminated after every append.
struct output_text {
    char *data;
    std::size_t length;

    void clear();
    void append(std::string_view text);
};

// The unique items of a test-info list, in list order. An item's type never
// changes once delivered, so the subset is taken once per cached list and a
// request walks only the items it acts on, however long the list.
using unique_items = std::vector<param_item *>;
unique_items collect_unique_items(ll_list *list);

// Copies first into out, then appends second. Returns 1.
int join_key(std::string_view first, std::string_view second, std::string &out);

// Writes the cursor key: first_row in decimal, then scope, then data_file.
// The key grows as needed, so two different keys are never cut to one.
// Returns 1.
int make_cursor_key(std::string_view scope, std::string_view data_file, int first_row, std::string &key);

// The rule of one kind-0 block, shared by the in-process cursors and the
// cursor stores (whose server-side copy is checked against this one): from
// next row n, a cursor of first row `first` and row count `rows` (negative:
// not known) hands out block b. IS_PIPE_BAD_ARGUMENT for a negative block;
// with the row limit, IS_PIPE_OUT_OF_ROWS when no row is left, else the
// block clipped to the rows left; IS_PIPE_OUT_OF_ROWS for a block that would
// pass the numbering end (row kLastRow). Nothing moves unless the answer is
// IS_PIPE_OK; then the cursor's next row is start + block.
inline constexpr int kLastRow = 2147483646;
struct BlockTake {
    int code;
    int start;
    int block;
};
BlockTake take_block(int n, int first, int rows, int b, bool limit_to_rows);

// Appends the kind-0 fragment ` "-name" start-last` for block rows from start.
void append_row_fragment(output_text &output, std::string_view name, int start, int block);

// Empties output and names the parameter that ran out of rows.
void report_out_of_rows(output_text &output, const param_descriptor &descriptor);

// Opens cursor_table with flags stored in init_flags.
// IS_PIPE_ALREADY_OPEN when open (nothing changes), IS_PIPE_OPEN_FAILED when
// no table comes back (init_flags keeps the new flags), else IS_PIPE_OK.
int open_cursor_table(int flags);

// Closes cursor_table, releasing every cursor. IS_PIPE_NOT_OPEN when not open.
int close_cursor_table();

// Rewinds every cursor to its descriptor's first row. IS_PIPE_OK always.
int reset_all_cursors();

// Value callback and destructor of cursor_table. Absent cursors are skipped.
void SVC_CALL reset_row_cursor(void *cursor);
void SVC_CALL free_row_cursor(void *cursor);

// Creates a cursor for item at its descriptor's first row.
// IS_PIPE_BAD_ARGUMENT without item, descriptor or place; IS_PIPE_NO_MEMORY.
int new_row_cursor(const param_item *item, row_cursor **cursor);

// Finds or creates the cursor of item under scope, building the key in
// key_buffer (reused across calls to avoid allocations).
// IS_PIPE_BAD_ARGUMENT without item or descriptor; IS_PIPE_NO_MEMORY when a
// cursor cannot be made or stored (nothing is kept then).
int get_row_cursor(std::string_view scope, const param_item *item, std::string &key_buffer, row_cursor **cursor);

// Takes one block from cursor for item and appends its fragment to output.
// IS_PIPE_OK; IS_PIPE_BAD_ARGUMENT for a missing argument or an unknown
// source kind (nothing appended); IS_PIPE_OUT_OF_ROWS with the row limit
// when no row is left (output emptied, exhausted_param_name set).
int append_range_fragment(row_cursor *cursor, param_item *item, output_text &output);

// Appends one fragment per unique item of list, in list order. Goes on past a
// failing item; answers IS_PIPE_OK or the code of the last item that failed.
// IS_PIPE_BAD_ARGUMENT for a missing list, scope or output.
int append_range_fragments(const char *scope, const unique_items *items, char *output);
int append_range_fragments(const char *scope, ll_list *list, char *output);

}  // namespace rowpipe

#endif
