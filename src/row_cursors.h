// Row cursors and range fragments.
//
// One row cursor exists per cursor key (first row, scope and data file
// path); the fragment loop takes the next block of rows from the cursor of
// every unique parameter of a request and appends a range fragment for it to
// the caller's output.
//
// The loop runs in three steps for the unique items of a request:
//   (a) find_cursors: each item's cursor, found or created under its key (the
//       descriptor that created a cursor governs it for every later item);
//   (b) take_blocks: one block per row item, by the rule take_block, and the
//       cursor moved on; this is the one step a shared cursor store replaces;
//   (c) append_fragment: each item's fragment written from its answer.
// This unit knows nothing of the library frame: its state comes in a
// CursorContext.
#ifndef ROWPIPE_ROW_CURSORS_H
#define ROWPIPE_ROW_CURSORS_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cursor_rule.h"
#include "is_pipe.h"
#include "kvtab.h"
#include "sizes.h"
#include "test_info.h"
#include "unique_items.h"

namespace rowpipe {

// Name and layout as in version 1, 32 bytes on 32-bit targets (the hardening
// layout test holds them): a run's memory is one such record per cursor key.
struct row_cursor {
    param_descriptor *descriptor;  // not owned; governs every parameter sharing the key
    int next_row;                  // where the next block starts
    char auto_text[20];            // text of "Auto" fragments
    int reserved;                  // keeps the record at 32 bytes on 32-bit targets
};

// What the cursor unit keeps from one request to the next: the cursor table,
// the flags of opening (only IS_PIPE_FLAG_LIMIT_TO_ROWS is read) and the name
// of the parameter that last ran out of rows.
struct CursorContext {
    ht_table *cursor_table = nullptr;
    int init_flags = 1;
    char exhausted_param_name[kPathSize] = {};

    bool limit_to_rows() const { return (init_flags & IS_PIPE_FLAG_LIMIT_TO_ROWS) != 0; }
};

// The caller's output buffer and how much of it is written. The buffer is
// kept terminated after every append.
struct OutputText {
    char *data;
    std::size_t length;

    void clear();
    void append(std::string_view text);
};

// A fixed-size text field of a record, which need not be terminated.
inline std::string_view bounded(const char *text, std::size_t size) { return {text, strnlen(text, size)}; }

// Stores flags in context.init_flags and opens its cursor table.
// Returns IS_PIPE_ALREADY_OPEN when open (nothing changes), IS_PIPE_OPEN_FAILED
// when no table comes back (init_flags keeps the new flags), else IS_PIPE_OK.
int open_cursor_table(CursorContext &context, int flags);

// Closes the cursor table, releasing every cursor.
// Returns IS_PIPE_NOT_OPEN when not open, else IS_PIPE_OK.
int close_cursor_table(CursorContext &context);

// Rewinds every cursor to its descriptor's first row (nothing without a
// table). Returns IS_PIPE_OK always.
int reset_all_cursors(CursorContext &context);

// Value callback and destructor of the cursor table. Absent cursors are skipped.
void SVC_CALL reset_row_cursor(void *cursor);
void SVC_CALL free_row_cursor(void *cursor);

// Finds or creates the cursor of item under scope, building the key in
// key_buffer (reused across calls to avoid allocations). The key holds the
// descriptor's first row, the scope and the data file so that two items
// share a cursor exactly when all three are equal.
// Returns IS_PIPE_BAD_ARGUMENT without item or descriptor; IS_PIPE_NO_MEMORY
// when a cursor cannot be made or stored (nothing is kept then); else
// IS_PIPE_OK.
int get_row_cursor(CursorContext &context, std::string_view scope, const param_item *item, std::string &key_buffer,
                   row_cursor **cursor);

// The request of item's block from cursor, whose descriptor governs.
BlockRequest block_request(const CursorContext &context, const row_cursor &cursor, const param_item &item);

// One unique item of a request on its way to a fragment.
struct PendingBlock {
    param_item *item;
    row_cursor *cursor;  // null when step (a) failed
    int code;            // of step (a): IS_PIPE_OK, or the item's failure
    BlockAnswer answer;  // of step (b), for items whose cursor gives rows
};

// Whether step (b) takes a block for this item: its cursor was found and
// gives rows of a data file.
bool takes_rows(const PendingBlock &pending);

// Step (a) for every item, in order. Throws std::bad_alloc when memory runs
// out for the list itself.
std::vector<PendingBlock> find_cursors(CursorContext &context, std::string_view scope, const UniqueItems &items);

// Step (b) from the cursors of this process: take_block for every item that
// takes_rows, in order, each cursor moved on by what it handed out.
void take_blocks(const CursorContext &context, std::vector<PendingBlock> &pending);

// Step (c): appends the fragment of one item to output from its cursor and
// answer, wherever the answer came from. An answer handed out is written as
// ` "-NAME" FIRST-LAST` and a clipped block size is written back into the
// item. Returns IS_PIPE_OK; the item's code of step (a);
// IS_PIPE_BAD_ARGUMENT for an unknown source kind or a negative block
// (nothing appended); IS_PIPE_OUT_OF_ROWS for a refused block (output
// emptied, context.exhausted_param_name set to the item's name).
int append_fragment(CursorContext &context, const PendingBlock &pending, OutputText &output);

// Appends one fragment per unique item, in order, by steps (a) to (c). Goes
// on past a failing item.
// Returns IS_PIPE_OK or the code of the last item that failed;
// IS_PIPE_BAD_ARGUMENT for a missing list, scope or output (nothing appended).
int append_range_fragments(CursorContext &context, const char *scope, const UniqueItems *items, char *output);

}  // namespace rowpipe

#endif
