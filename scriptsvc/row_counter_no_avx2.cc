// Processors without an AVX2 kernel: the portable kernel stands in.
#include "row_counter_kernel.h"

namespace scriptsvc {

bool avx2_kernel_available() noexcept { return false; }

namespace kernel {

std::size_t scan_chunks_avx2(const unsigned char *p, std::size_t chunks, char delimiter, CsvState &state,
                             std::uint64_t due, std::size_t &mark_end) noexcept {
    return scan_chunks_portable(p, chunks, delimiter, state, due, mark_end);
}

}  // namespace kernel
}  // namespace scriptsvc
