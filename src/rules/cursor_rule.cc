#include "cursor_rule.h"

#include <cstdint>

namespace rowpipe {

BlockAnswer take_block(const BlockRequest &request) {
    const std::int64_t n = request.next_row;
    std::int64_t b = request.block_size;
    if (b < 0) return {BlockOutcome::kNegativeBlock, request.next_row, request.block_size};
    BlockOutcome outcome = BlockOutcome::kTaken;
    const std::int64_t end = std::int64_t{request.first_row} + request.row_count;  // one past the last row
    if (request.limit_to_rows && request.row_count >= 0 && n + b > end) {
        if (n >= end) return {BlockOutcome::kOutOfRows, request.next_row, request.block_size};
        b = end - n;
        outcome = BlockOutcome::kClipped;
    }
    // A cursor moved past the last row number could only saturate and hand
    // the same row to every later vuser.
    if (n + b - 1 > kLastRowNumber) return {BlockOutcome::kOutOfRows, request.next_row, request.block_size};
    return {outcome, request.next_row, static_cast<int>(b)};
}

}  // namespace rowpipe
