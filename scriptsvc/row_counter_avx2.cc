// The AVX2 kernel of the row counter (x86-64 builds). Only the functions
// marked with a target attribute use AVX2, so the rest of the library runs
// on any x86-64 processor; avx2_kernel_available() decides at run time.
//
// The processor is asked with cpuid itself, not __builtin_cpu_supports: that
// builtin links in the compiler's feature table, which fills itself from a
// constructor at load time, and nothing of ours runs at load.
#include <cpuid.h>
#include <immintrin.h>

#include <atomic>

#include "row_counter_kernel.h"

namespace scriptsvc {
namespace {

enum Avx2Answer : int { kNotAsked, kAbsent, kPresent };

// Decided on first use. Threads that ask at once all find the same answer.
constinit std::atomic<int> avx2_answer{kNotAsked};

bool processor_runs_avx2_kernel() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const unsigned needed = bit_OSXSAVE | bit_AVX | bit_PCLMUL | bit_POPCNT;
    if ((c & needed) != needed) return false;
    // The system must save the upper halves of the vector registers on a
    // context switch: XCR0 holds the XMM (bit 1) and YMM (bit 2) states.
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX2) != 0;
}

}  // namespace

bool avx2_kernel_available() noexcept {
    int answer = avx2_answer.load(std::memory_order_relaxed);
    if (answer == kNotAsked) {
        answer = processor_runs_avx2_kernel() ? kPresent : kAbsent;
        avx2_answer.store(answer, std::memory_order_relaxed);
    }
    return answer == kPresent;
}

namespace kernel {
namespace {

// Bit i set where byte i of the 64 bytes lo:hi equals the byte of c.
inline __attribute__((always_inline, target("avx2"))) std::uint64_t mask(__m256i lo, __m256i hi, __m256i c) {
    const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, c)));
    const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, c)));
    return static_cast<std::uint64_t>(l) | (static_cast<std::uint64_t>(h) << 32);
}

}  // namespace

__attribute__((target("avx2,pclmul,popcnt"))) std::size_t scan_chunks_avx2(const unsigned char *p, std::size_t chunks,
                                                                           char delimiter, CsvState &state,
                                                                           std::uint64_t due,
                                                                           std::size_t &mark_end) noexcept {
    mark_end = 0;
    int mark_bit = -1;
    ChunkCarry carry = carry_from_state(state);
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i delim = _mm256_set1_epi8(delimiter);
    const __m128i all_ones = _mm_set1_epi8(-1);
    std::size_t done = 0;
    for (; done < chunks; ++done) {
        const unsigned char *at = p + 64 * done;
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
        ChunkMasks m{mask(lo, hi, quote), mask(lo, hi, lf), mask(lo, hi, cr), 0};
        if (m.quote) {
            m.delimiter = mask(lo, hi, delim);
            const __m128i q = _mm_set_epi64x(0, static_cast<long long>(m.quote));
            const auto prefix = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(q, all_ones, 0)));
            if (!step_chunk(m, prefix, carry, due, mark_bit)) break;
        } else {
            m.delimiter = delimiter_at_end(at, static_cast<unsigned char>(delimiter));
            step_chunk(m, 0, carry, due, mark_bit);
        }
        if (mark_bit >= 0) [[unlikely]] {
            mark_end = 64 * done + static_cast<std::size_t>(mark_bit) + 1;
            ++done;
            break;
        }
    }
    if (done > 0) state = state_from_carry(carry, p[64 * done - 1], delimiter);
    return done;
}

}  // namespace kernel
}  // namespace scriptsvc
