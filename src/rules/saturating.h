// 32-bit arithmetic done wide, then saturated to the 32-bit range, so that
// extreme settings give the nearest representable value instead of wrapping.
#ifndef ROWPIPE_SATURATING_H
#define ROWPIPE_SATURATING_H

#include <cstdint>
#include <limits>

namespace rowpipe {

constexpr int saturate(std::int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
constexpr int sat_mul(int a, int b) { return saturate(std::int64_t{a} * b); }
// Truncating division; b must not be 0.
constexpr int sat_div(std::int64_t a, std::int64_t b) { return saturate(a / b); }

}  // namespace rowpipe

#endif
