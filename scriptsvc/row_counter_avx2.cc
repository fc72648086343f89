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

#define SCRIPTSVC_AVX2 __attribute__((always_inline, target("avx2,pclmul,popcnt")))

// Not marked always_inline: the generic steps that call these are not
// AVX2 functions themselves until they are inlined here, and then these are
// inlined too.
struct Avx2Bits {
    static inline __attribute__((target("popcnt"))) int popcount(std::uint64_t x) { return __builtin_popcountll(x); }
    // The prefix XOR as one carry-less multiply by all ones.
    static inline __attribute__((target("avx2,pclmul"))) std::uint64_t prefix_xor(std::uint64_t x) {
        const __m128i q = _mm_set_epi64x(0, static_cast<long long>(x));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(q, _mm_set1_epi8(-1), 0)));
    }
};

inline SCRIPTSVC_AVX2 std::uint64_t mask(__m256i lo, __m256i hi) {
    const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo));
    const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(hi));
    return static_cast<std::uint64_t>(l) | (static_cast<std::uint64_t>(h) << 32);
}

// All ones where a byte is LF or CR, in one lookup and one compare: the
// table holds LF at index 0x0A and CR at 0x0D, and at every other index a
// byte whose low half is not that index; bytes of 0x80 and up look up 0.
inline SCRIPTSVC_AVX2 __m256i line_ends(__m256i v, __m256i table) {
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
}

struct Kernel {
    __m256i quote, delim, table;

    // 1 when the last byte of the 32 is the delimiter.
    SCRIPTSVC_AVX2 std::uint64_t last_is_delimiter(__m256i v) const {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, delim))) >> 31;
    }

    SCRIPTSVC_AVX2 void quoted_chunk(__m256i lo, __m256i hi, __m256i qlo, __m256i qhi, std::uint64_t breaks,
                                     ChunkCarry &carry, std::uint64_t due, int &mark_bit) const {
        const std::uint64_t delimiters = mask(_mm256_cmpeq_epi8(lo, delim), _mm256_cmpeq_epi8(hi, delim));
        step_quoted_chunk<Avx2Bits>(mask(qlo, qhi), breaks, delimiters, carry, due, mark_bit);
    }

    // One chunk.
    SCRIPTSVC_AVX2 void chunk(const unsigned char *at, ChunkCarry &carry, std::uint64_t due, int &mark_bit) const {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
        const __m256i qlo = _mm256_cmpeq_epi8(lo, quote);
        const __m256i qhi = _mm256_cmpeq_epi8(hi, quote);
        const std::uint64_t breaks = mask(line_ends(lo, table), line_ends(hi, table));
        const __m256i quotes = _mm256_or_si256(qlo, qhi);
        if (_mm256_testz_si256(quotes, quotes)) {
            const auto d63 = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, delim))) >> 31;
            step_plain_chunk<Avx2Bits>(breaks, d63, carry, due, mark_bit);
        } else {
            quoted_chunk(lo, hi, qlo, qhi, breaks, carry, due, mark_bit);
        }
    }
};

}  // namespace

// Two chunks at a time: one test tells whether 128 bytes hold a quote, and
// in most files most hold none.
__attribute__((target("avx2,pclmul,popcnt"))) std::size_t scan_chunks_avx2(const unsigned char *p, std::size_t chunks,
                                                                           char delimiter, CsvState &state,
                                                                           std::uint64_t due,
                                                                           std::size_t &mark_end) noexcept {
    mark_end = 0;
    int mark_bit = -1;
    ChunkCarry carry = carry_from_state(state);
    const Kernel k{_mm256_set1_epi8('"'), _mm256_set1_epi8(delimiter),
                   _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, '\n', -1, -1, '\r', -1, -1, -1, -1, -1, -1,
                                    -1, -1, -1, -1, -1, -1, '\n', -1, -1, '\r', -1, -1)};
    std::size_t done = 0;
    while (done + 2 <= chunks) {
        const unsigned char *at = p + 64 * done;
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 64));
        const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 96));
        const __m256i q0 = _mm256_cmpeq_epi8(v0, k.quote);
        const __m256i q1 = _mm256_cmpeq_epi8(v1, k.quote);
        const __m256i q2 = _mm256_cmpeq_epi8(v2, k.quote);
        const __m256i q3 = _mm256_cmpeq_epi8(v3, k.quote);
        const __m256i e0 = line_ends(v0, k.table);
        const __m256i e1 = line_ends(v1, k.table);
        const __m256i e2 = line_ends(v2, k.table);
        const __m256i e3 = line_ends(v3, k.table);
        const __m256i quotes = _mm256_or_si256(_mm256_or_si256(q0, q1), _mm256_or_si256(q2, q3));
        const __m256i ends = _mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3));
        const __m256i either = _mm256_or_si256(quotes, ends);
        if (_mm256_testz_si256(either, either)) {
            // Neither quote nor line end (long records): nothing to count.
            carry.break1 = 0;
            carry.open_ok = k.last_is_delimiter(v3);
            done += 2;
            continue;
        }
        const std::uint64_t breaks0 = mask(e0, e1);
        const std::uint64_t breaks1 = mask(e2, e3);
        if (_mm256_testz_si256(quotes, quotes)) {
            // No quote: the delimiter matters only at the very end, before
            // a chunk that may start with a quote.
            step_plain_chunk<Avx2Bits>(breaks0, 0, carry, due, mark_bit);
            ++done;
            if (mark_bit >= 0) [[unlikely]]
                break;
            step_plain_chunk<Avx2Bits>(breaks1, k.last_is_delimiter(v3), carry, due, mark_bit);
            ++done;
            if (mark_bit >= 0) [[unlikely]]
                break;
            continue;
        }
        k.quoted_chunk(v0, v1, q0, q1, breaks0, carry, due, mark_bit);
        ++done;
        if (mark_bit >= 0) [[unlikely]]
            break;
        k.quoted_chunk(v2, v3, q2, q3, breaks1, carry, due, mark_bit);
        ++done;
        if (mark_bit >= 0) [[unlikely]]
            break;
    }
    if (done < chunks && mark_bit < 0) {
        k.chunk(p + 64 * done, carry, due, mark_bit);
        ++done;
    }
    if (mark_bit >= 0) mark_end = 64 * (done - 1) + static_cast<std::size_t>(mark_bit) + 1;
    state = state_from_carry(carry, p[64 * done - 1], delimiter);
    return done;
}

#undef SCRIPTSVC_AVX2

}  // namespace kernel
}  // namespace scriptsvc
