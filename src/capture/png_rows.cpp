/*
 * Computes PNG's none, sub and up filters, and their costs, straight from 32-bit Qt pixels.
 * costs() weighs all three filters at once: on GCC x86-64 it uses SSE2 four pixels at a time, then
 * costs_tail for the leftover pixels; other builds use costs_tail for the whole row. filter()
 * writes the type byte, then the filtered bytes already reordered to R G B (A); it uses an SSSE3
 * shuffle when the processor has it, else filter_tail byte by byte. Both paths subtract byte by
 * byte with wraparound, so they give the same bytes.
 */
#include "capture/png_rows.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define LUMORA_PNG_ROWS_X86
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace lumora::png::rows {
namespace {

// a - b in each byte on its own (no borrow between bytes).
inline quint32 sub_bytes(quint32 a, quint32 b)
{
    // Setting each top bit of a and clearing those of b keeps borrows inside each byte; the XOR
    // then restores the true top bits. Example: a 0x01, b 0x02 in the low byte gives 0x8080807F ^
    // 0x80808080 = 0x000000FF, which is 1 - 2 modulo 256.
    return ((a | 0x80808080u) - (b & 0x7f7f7f7fu)) ^ ((a ^ ~b) & 0x80808080u);
}

inline unsigned magnitudes(quint32 bytes)
{
    unsigned sum = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Each byte is read as signed, so 0xFF counts 1 and 0x80 counts 128.
        const auto value = static_cast<signed char>(static_cast<unsigned char>(bytes >> shift));
        sum += static_cast<unsigned>(value < 0 ? -value : value);
    }
    return sum;
}

inline quint32 reference(int type, const quint32* row, const quint32* prev, int x)
{
    // Sub uses the left pixel and up uses the pixel above, each zero past the edge; any other type
    // subtracts zero, which copies the row unchanged.
    if (type == 1)
        return x > 0 ? row[x - 1] : 0;
    if (type == 2)
        return prev ? prev[x] : 0;
    return 0;
}

// Pixels [from, width) one at a time.
void filter_tail(int type, const quint32* row, const quint32* prev, int from, int width, bool alpha,
                 unsigned char* dst)
{
    for (int x = from; x < width; ++x) {
        // The word is 0xAARRGGBB, so the next lines write R, G and B, and A only when alpha is
        // set.
        const quint32 d = sub_bytes(row[x], reference(type, row, prev, x));
        *dst++ = static_cast<unsigned char>(d >> 16);
        *dst++ = static_cast<unsigned char>(d >> 8);
        *dst++ = static_cast<unsigned char>(d);
        if (alpha)
            *dst++ = static_cast<unsigned char>(d >> 24);
    }
}

void costs_tail(const quint32* row, const quint32* prev, int from, int width, bool alpha, Costs& costs)
{
    // Without alpha, the pad byte is masked out so it never adds to a cost.
    const quint32 mask = alpha ? 0xffffffffu : 0x00ffffffu;
    for (int x = from; x < width; ++x) {
        costs.none += magnitudes(row[x] & mask);
        costs.sub += magnitudes(sub_bytes(row[x], x > 0 ? row[x - 1] : 0) & mask);
        costs.up += magnitudes(sub_bytes(row[x], prev ? prev[x] : 0) & mask);
    }
}

#ifdef LUMORA_PNG_ROWS_X86

// Four pixels at a time. The magnitude of a byte taken as signed is the smaller of it and its negation.
template <bool NONE> Costs costs_sse2(const quint32* row, const quint32* prev, int width, bool alpha)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = _mm_set1_epi32(alpha ? -1 : 0x00ffffff);
    __m128i none = zero, sub = zero, up = zero;
    auto add = [&](__m128i& sum, __m128i bytes) {
        bytes = _mm_and_si128(bytes, mask);
        // min(b, -b) taken unsigned is b's signed magnitude: 0xFF gives 1 and 0x80 gives 128, the
        // same as magnitudes().
        bytes = _mm_min_epu8(bytes, _mm_sub_epi8(zero, bytes));
        // The sum of absolute differences against zero adds each 8-byte half into its own 64-bit
        // lane.
        sum = _mm_add_epi64(sum, _mm_sad_epu8(bytes, zero));
    };
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i left =
            x > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1)) : _mm_slli_si128(cur, 4);
        const __m128i above = prev ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x)) : zero;
        if (NONE)
            add(none, cur);
        add(sub, _mm_sub_epi8(cur, left));
        add(up, _mm_sub_epi8(cur, above));
    }
    auto total = [](__m128i sum) {
        return static_cast<unsigned long>(_mm_cvtsi128_si64(sum) +
                                          _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
    };
    Costs costs{total(none), total(sub), total(up)};
    // The tail adds the width % 4 pixels left over; with NONE false it still sums none, so the
    // next lines reset that to 0.
    costs_tail(row, prev, x, width, alpha, costs);
    if (!NONE)
        costs.none = 0;
    return costs;
}

template <int TYPE>
__attribute__((target("ssse3"))) void filter_ssse3(const quint32* row, const quint32* prev, int width,
                                                   bool alpha, unsigned char* dst)
{
    // Memory holds B G R A, so indices 2 1 0 (3) give R G B (A); the -1 entries zero the last four
    // bytes.
    const __m128i order = alpha ? _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                                : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // Without alpha each store writes 16 bytes but advances only 12; the next store or the row's
    // slack covers the extra four.
    const int step = alpha ? 16 : 12;
    int x = 0;
    for (; x + 4 <= width; x += 4, dst += step) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        __m128i d = cur;
        if (TYPE == 1)
            d = _mm_sub_epi8(cur, x > 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1))
                                        : _mm_slli_si128(cur, 4));
        else if (TYPE == 2 && prev)
            d = _mm_sub_epi8(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(d, order));
    }
    filter_tail(TYPE, row, prev, x, width, alpha, dst);
}

bool has_ssse3()
{
    // The processor is checked once, and the static keeps the answer.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

#endif

} // namespace

bool supported()
{
    // The loads and shifts assume pixel bytes lie in memory as B G R A, which holds only on
    // little-endian hosts.
    return Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
}

Costs costs(const quint32* row, const quint32* prev, int width, bool alpha, bool none)
{
#ifdef LUMORA_PNG_ROWS_X86
    return none ? costs_sse2<true>(row, prev, width, alpha) : costs_sse2<false>(row, prev, width, alpha);
#else
    Costs costs;
    costs_tail(row, prev, 0, width, alpha, costs);
    return costs;
#endif
}

void filter(int type, const quint32* row, const quint32* prev, int width, bool alpha, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(type);
#ifdef LUMORA_PNG_ROWS_X86
    if (has_ssse3()) {
        if (type == 1)
            filter_ssse3<1>(row, prev, width, alpha, out + 1);
        else if (type == 2)
            filter_ssse3<2>(row, prev, width, alpha, out + 1);
        else
            filter_ssse3<0>(row, prev, width, alpha, out + 1);
        return;
    }
#endif
    // This path runs on non-x86 builds and on processors without SSSE3.
    filter_tail(type, row, prev, 0, width, alpha, out + 1);
}

} // namespace lumora::png::rows
