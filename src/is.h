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

#include "is_pipe.h"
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

// Writes the cursor key: first_row in decimal, ':', the scope's length in
// decimal, ':', the scope, then data_file. The two numbers end at the
// separators and the length says where the scope ends, so two keys are
// equal exactly when first row, scope and data file all are. The key grows
// as needed, so two different keys are never cut to one. Returns 1.
int make_cursor_key(std::string_view scope, std::string_view data_file, int first_row, std::string &key);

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

// The last row number a block may reach. Its successor is the highest
// next_row a cursor can hold, so row numbers never saturate into repeats.
inline constexpr int kLastRowNumber = IS_PIPE_LAST_ROW;

// One block asked of a cursor: where it stands, the planned block size, and
// the first row and row count of the descriptor that governs it.
struct BlockRequest {
    int next_row;
    int block_size;
    int first_row;
    int row_count;  // negative: the data file's length is not given
    bool limit_to_rows;
};

enum class BlockOutcome {
    kTaken,          // block_size rows from first_row on
    kClipped,        // as kTaken, cut to the rows left under the row limit
    kNegativeBlock,  // refused: a block below 0 rows
    kOutOfRows,      // refused: no row left, or the block would end past kLastRowNumber
};

struct BlockAnswer {
    BlockOutcome outcome;
    int first_row;   // the block's first row (the cursor's next_row)
    int block_size;  // rows handed out; meaningful for kTaken and kClipped
};

// The cursor rule for one block of rows of a data file. Pure: the caller
// moves the cursor to first_row + block_size when the block is handed out.
// A block of 0 rows is handed out and leaves the cursor where it is.
BlockAnswer take_block(const BlockRequest &request);

// Takes one block from cursor for item and appends its fragment to output.
// IS_PIPE_OK; IS_PIPE_BAD_ARGUMENT for a missing argument, an unknown
// source kind or a negative block size (nothing appended, cursor unmoved);
// IS_PIPE_OUT_OF_ROWS when take_block refuses the block (output emptied,
// exhausted_param_name set, cursor unmoved).
int append_range_fragment(row_cursor *cursor, param_item *item, output_text &output);

// Hands out the block that answer grants from cursor to item, the one place
// where kind-0 fragments are written, for the in-process rule and for a
// cursor store alike: a refusal appends nothing (an out-of-rows empties the
// output and names the parameter in exhausted_param_name); a clipped block
// is written back into the item's block size; the cursor moves to the end
// of the block. Answers the item's result code.
int hand_out_block(const BlockAnswer &answer, row_cursor *cursor, param_item *item, output_text &output);

// Appends one fragment per unique item of list, in list order. Goes on past a
// failing item; answers IS_PIPE_OK or the code of the last item that failed.
// IS_PIPE_BAD_ARGUMENT for a missing list, scope or output.
int append_range_fragments(const char *scope, const unique_items *items, char *output);
int append_range_fragments(const char *scope, ll_list *list, char *output);

}  // namespace rowpipe

#endif
