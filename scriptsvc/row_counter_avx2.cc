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

struct Half {
    __m256i quote, breaks, delimiter;  // byte compares: all ones where equal
};

inline __attribute__((always_inline, target("avx2"))) Half compare(const unsigned char *at, __m256i quote, __m256i lf,
                                                                   __m256i cr, __m256i delim) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    return Half{_mm256_cmpeq_epi8(v, quote), _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr)),
                _mm256_cmpeq_epi8(v, delim)};
}

inline __attribute__((always_inline, target("avx2"))) std::uint64_t mask(__m256i lo, __m256i hi) {
    const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo));
    const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(hi));
    return static_cast<std::uint64_t>(l) | (static_cast<std::uint64_t>(h) << 32);
}

// The prefix XOR as one carry-less multiply by all ones.
struct ClmulPrefixXor {
    __attribute__((target("avx2,pclmul"))) std::uint64_t operator()(std::uint64_t x) const {
        const __m128i q = _mm_set_epi64x(0, static_cast<long long>(x));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(q, _mm_set1_epi8(-1), 0)));
    }
};

// One chunk of two compared halves.
inline __attribute__((always_inline, target("avx2,pclmul,popcnt"))) void step(const Half &lo, const Half &hi,
                                                                              ChunkCarry &carry, std::uint64_t due,
                                                                              int &mark_bit) {
    const std::uint64_t breaks = mask(lo.breaks, hi.breaks);
    if (_mm256_testz_si256(_mm256_or_si256(lo.quote, hi.quote), _mm256_set1_epi8(-1))) {
        const auto d63 = static_cast<std::uint32_t>(_mm256_movemask_epi8(hi.delimiter)) >> 31;
        step_plain_chunk(breaks, d63, carry, due, mark_bit);
    } else {
        step_quoted_chunk(mask(lo.quote, hi.quote), breaks, mask(lo.delimiter, hi.delimiter), carry, due, mark_bit,
                          ClmulPrefixXor());
    }
}

}  // namespace

// Two chunks at a time: one test tells whether 128 bytes hold a quote, and
// most hold none.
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
    std::size_t done = 0;
    while (done < chunks) {
        const unsigned char *at = p + 64 * done;
        const Half a = compare(at, quote, lf, cr, delim);
        const Half b = compare(at + 32, quote, lf, cr, delim);
        if (done + 2 > chunks) {
            step(a, b, carry, due, mark_bit);
            ++done;
            break;
        }
        const Half c = compare(at + 64, quote, lf, cr, delim);
        const Half d = compare(at + 96, quote, lf, cr, delim);
        const __m256i quotes = _mm256_or_si256(_mm256_or_si256(a.quote, b.quote), _mm256_or_si256(c.quote, d.quote));
        if (_mm256_testz_si256(quotes, quotes)) {
            const auto b63 = static_cast<std::uint32_t>(_mm256_movemask_epi8(b.delimiter)) >> 31;
            step_plain_chunk(mask(a.breaks, b.breaks), b63, carry, due, mark_bit);
        } else {
            step(a, b, carry, due, mark_bit);
        }
        ++done;
        if (mark_bit >= 0) [[unlikely]]
            break;
        if (_mm256_testz_si256(quotes, quotes)) {
            const auto d63 = static_cast<std::uint32_t>(_mm256_movemask_epi8(d.delimiter)) >> 31;
            step_plain_chunk(mask(c.breaks, d.breaks), d63, carry, due, mark_bit);
        } else {
            step(c, d, carry, due, mark_bit);
        }
        ++done;
        if (mark_bit >= 0) [[unlikely]]
            break;
    }
    if (mark_bit >= 0) mark_end = 64 * (done - 1) + static_cast<std::size_t>(mark_bit) + 1;
    state = state_from_carry(carry, p[64 * done - 1], delimiter);
    return done;
}

}  // namespace kernel
}  // namespace scriptsvc
