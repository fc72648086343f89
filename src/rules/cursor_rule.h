// The cursor rule: what one block asked of a row cursor gives. Pure, so that
// the library and the command's dry-run examination apply the one rule.
// (The fuzz target's model in fuzz/cycle.cc restates it on purpose, as an
// independent check.)
#ifndef ROWPIPE_RULES_CURSOR_RULE_H
#define ROWPIPE_RULES_CURSOR_RULE_H

#include "is_pipe.h"

namespace rowpipe {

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
// moves the cursor to first_row + block_size when the block is handed out
// (see handed_out). A block of 0 rows is handed out and moves nothing.
BlockAnswer take_block(const BlockRequest &request);

constexpr bool handed_out(const BlockAnswer &answer) {
    return answer.outcome == BlockOutcome::kTaken || answer.outcome == BlockOutcome::kClipped;
}

}  // namespace rowpipe

#endif
