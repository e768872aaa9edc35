// SPDX-License-Identifier: GPL-3.0-or-later
// The blitters' row kernels: 8 pixels per step on every processor, 16 with AVX2, whole rows with
// AVX-512, chosen once at run time; every path gives the same pixels.
#include "gfx/rows.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gfx/image.h"

namespace {

// Eight pixels at a time through the compiler's portable vector types (SSE2 on x86-64, NEON on ARM);
// every kernel also has a plain scalar loop for the row tails and for other compilers.
#if defined(__GNUC__)
#define MARBOLO_VECTOR 1
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef int16_t I16x8 __attribute__((vector_size(16)));
typedef uint8_t U8x8 __attribute__((vector_size(8)));

inline U16x8 load8(const uint16_t* p) {
    U16x8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store8(uint16_t* p, U16x8 v) { std::memcpy(p, &v, sizeof v); }

inline U16x8 loadAlpha8(const uint8_t* p) {
    U8x8 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, U16x8);
}

inline bool alpha8Zero(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v == 0;
}

// blend565 on eight lanes. All three channel deltas fit 16 bits: red (S - D) x a x 8 is taken modulo
// 2^16, which is all the final masked sum needs; green and blue are divided by 8 and 256 toward zero.
inline U16x8 blend8(U16x8 d, U16x8 s, U16x8 a) {
    U16x8 tr = (((s >> 11) - (d >> 11)) * a) << 3;
    I16x8 xg = (I16x8)((((s >> 5) & 63) - ((d >> 5) & 63)) * a);
    I16x8 tg = (xg + ((xg >> 15) & 7)) >> 3;
    I16x8 xb = (I16x8)(((s & 31) - (d & 31)) * a);
    I16x8 tb = (xb + ((xb >> 15) & 255)) >> 8;
    return ((d + tr) & 0xF800) | ((d + (U16x8)tg) & 0x07E0) | ((d + (U16x8)tb) & 0x001F);
}

// Lanes where s is the colour key keep d.
inline U16x8 keyed8(U16x8 d, U16x8 s, U16x8 r) {
    U16x8 isKey = (U16x8)(s == colourKey);
    return (d & isKey) | (r & ~isKey);
}
#endif

// Processors with AVX-512 (byte and word lanes) take whole rows of up to 32 pixels per step: masked loads
// and stores cover the row's end, so no pixel goes through the scalar tail. Chosen once at run time;
// the arithmetic is the same as blend8 and the scalar kernels, lane for lane.
#if defined(__GNUC__) && defined(__x86_64__)
#define MARBOLO_WIDE 1
#define MARBOLO_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
typedef uint16_t U16x32 __attribute__((vector_size(64)));
typedef int16_t I16x32 __attribute__((vector_size(64)));

const bool wideRowsAvailable =
    __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");

MARBOLO_WIDE_TARGET inline U16x32 blend32(U16x32 d, U16x32 s, U16x32 a) {
    U16x32 tr = (((s >> 11) - (d >> 11)) * a) << 3;
    I16x32 xg = (I16x32)((((s >> 5) & 63) - ((d >> 5) & 63)) * a);
    I16x32 tg = (xg + ((xg >> 15) & 7)) >> 3;
    I16x32 xb = (I16x32)(((s & 31) - (d & 31)) * a);
    I16x32 tb = (xb + ((xb >> 15) & 255)) >> 8;
    return ((d + tr) & 0xF800) | ((d + (U16x32)tg) & 0x07E0) | ((d + (U16x32)tb) & 0x001F);
}

// The lanes of pixels i .. min(i + 32, n) - 1.
MARBOLO_WIDE_TARGET inline __mmask32 laneMask(int i, int n) {
    int left = n - i;
    return left >= 32 ? 0xFFFFFFFFu : (1u << left) - 1u;
}

MARBOLO_WIDE_TARGET inline U16x32 load32(__mmask32 m, const uint16_t* p) {
    return (U16x32)_mm512_maskz_loadu_epi16(m, p);
}

MARBOLO_WIDE_TARGET inline void store32(__mmask32 m, uint16_t* p, U16x32 v) {
    _mm512_mask_storeu_epi16(p, m, (__m512i)v);
}

// h rows of n pixels with alpha (weight = alpha byte x scale / 256); the source pitch serves the alpha
// plane too.
template <bool Scaled>
MARBOLO_WIDE_TARGET void blockAlphaWideBy(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, const uint8_t* alpha,
                                          ptrdiff_t srcPitch, int n, int h, int scale) {
    const U16x32 sc = U16x32{} + static_cast<uint16_t>(scale);
    if (n <= 32) {
        // Rows of one step (every ball and cursor picture): the lane mask is the same for all of them.
        const __mmask32 m = laneMask(0, n);
        for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch, alpha += srcPitch) {
            __m256i a8 = _mm256_maskz_loadu_epi8(m, alpha);
            if (_mm256_testz_si256(a8, a8)) continue;
            U16x32 a = (U16x32)_mm512_cvtepu8_epi16(a8);
            if (Scaled) a = (a * sc) >> 8;
            store32(m, dst, blend32(load32(m, dst), load32(m, src), a));
        }
        return;
    }
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch, alpha += srcPitch) {
        for (int i = 0; i < n; i += 32) {
            __mmask32 m = laneMask(i, n);
            __m256i a8 = _mm256_maskz_loadu_epi8(m, alpha + i);
            if (_mm256_testz_si256(a8, a8)) continue;
            U16x32 a = (U16x32)_mm512_cvtepu8_epi16(a8);
            if (Scaled) a = (a * sc) >> 8;
            store32(m, dst + i, blend32(load32(m, dst + i), load32(m, src + i), a));
        }
    }
}

MARBOLO_WIDE_TARGET void blockAlphaWide(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, const uint8_t* alpha,
                                        ptrdiff_t srcPitch, int n, int h, int scale) {
    if (scale == 256) blockAlphaWideBy<false>(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
    else blockAlphaWideBy<true>(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
}

MARBOLO_WIDE_TARGET void rowAlphaWide(uint16_t* dst, const uint16_t* src, const uint8_t* alpha, int n, int scale) {
    blockAlphaWide(dst, 0, src, alpha, 0, n, 1, scale);
}

template <bool Keyed>
MARBOLO_WIDE_TARGET void blockConstWide(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, ptrdiff_t srcPitch,
                                        int n, int h, int weight) {
    const U16x32 a = U16x32{} + static_cast<uint16_t>(weight);
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch) {
        for (int i = 0; i < n; i += 32) {
            __mmask32 m = laneMask(i, n);
            U16x32 s = load32(m, src + i);
            if (Keyed) m &= _mm512_cmpneq_epi16_mask((__m512i)s, _mm512_set1_epi16(static_cast<short>(colourKey)));
            store32(m, dst + i, blend32(load32(m, dst + i), s, a));
        }
    }
}

template <bool Keyed>
MARBOLO_WIDE_TARGET void rowConstWide(uint16_t* dst, const uint16_t* src, int n, int weight) {
    blockConstWide<Keyed>(dst, 0, src, 0, n, 1, weight);
}

MARBOLO_WIDE_TARGET void rowKeyedWide(uint16_t* dst, const uint16_t* src, int n) {
    for (int i = 0; i < n; i += 32) {
        __mmask32 m = laneMask(i, n);
        __m512i s = _mm512_maskz_loadu_epi16(m, src + i);
        m &= _mm512_cmpneq_epi16_mask(s, _mm512_set1_epi16(static_cast<short>(colourKey)));
        _mm512_mask_storeu_epi16(dst + i, m, s);
    }
}

MARBOLO_WIDE_TARGET void rowHalfWide(uint16_t* dst, const uint16_t* src, int n) {
    for (int i = 0; i < n; i += 32) {
        __mmask32 m = laneMask(i, n);
        U16x32 s = load32(m, src + i);
        m &= _mm512_cmpneq_epi16_mask((__m512i)s, _mm512_set1_epi16(static_cast<short>(colourKey)));
        U16x32 d = load32(m, dst + i);
        store32(m, dst + i, ((s & 0xF7DE) >> 1) + ((d & 0xF7DE) >> 1));
    }
}

MARBOLO_WIDE_TARGET void rowAdditiveWide(uint16_t* dst, const uint16_t* src, int n, int k) {
    const U16x32 kv = U16x32{} + static_cast<uint16_t>(k);
    const U16x32 max5 = U16x32{} + 31, max6 = U16x32{} + 63;
    for (int i = 0; i < n; i += 32) {
        __mmask32 m = laneMask(i, n);
        U16x32 d = load32(m, dst + i), s = load32(m, src + i);
        U16x32 r = (d >> 11) + (((s >> 11) * kv) >> 5);
        U16x32 g = ((d >> 5) & 63) + ((((s >> 5) & 63) * kv) >> 5);
        U16x32 b = (d & 31) + (((s & 31) * kv) >> 5);
        r = (U16x32)_mm512_min_epu16((__m512i)r, (__m512i)max5);
        g = (U16x32)_mm512_min_epu16((__m512i)g, (__m512i)max6);
        b = (U16x32)_mm512_min_epu16((__m512i)b, (__m512i)max5);
        store32(m, dst + i, (r << 11) | (g << 5) | b);
    }
}
#endif

// Processors with AVX2 (and without AVX-512) take 16 pixels per step. A row of n >= 16 pixels is worked
// as in the 8-pixel kernels: its last 16 pixels first, from the destination as it was, then 16-pixel
// steps from the left, then those last 16 stored over the steps they overlap. Rows of fewer pixels go
// to the 8-pixel kernels. The arithmetic is blend8's, lane for lane.
#if defined(__GNUC__) && defined(__x86_64__)
#define MARBOLO_AVX2 1
#define MARBOLO_AVX2_TARGET __attribute__((target("avx2")))
#define MARBOLO_AVX2_INLINE __attribute__((target("avx2"), always_inline))
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef int16_t I16x16 __attribute__((vector_size(32)));

const bool sixteenRowsAvailable = __builtin_cpu_supports("avx2");

MARBOLO_AVX2_INLINE inline U16x16 load16(const uint16_t* p) {
    U16x16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

MARBOLO_AVX2_INLINE inline void store16(uint16_t* p, U16x16 v) { std::memcpy(p, &v, sizeof v); }

MARBOLO_AVX2_INLINE inline U16x16 splat16(int v) { return U16x16{} + static_cast<uint16_t>(v); }

MARBOLO_AVX2_INLINE inline U16x16 loadAlpha16(const uint8_t* p) {
    return (U16x16)_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

MARBOLO_AVX2_INLINE inline bool alpha16Zero(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_testz_si128(v, v);
}

MARBOLO_AVX2_INLINE inline U16x16 blend16(U16x16 d, U16x16 s, U16x16 a) {
    U16x16 tr = (((s >> 11) - (d >> 11)) * a) << 3;
    I16x16 xg = (I16x16)((((s >> 5) & 63) - ((d >> 5) & 63)) * a);
    I16x16 tg = (xg + ((xg >> 15) & 7)) >> 3;
    I16x16 xb = (I16x16)(((s & 31) - (d & 31)) * a);
    I16x16 tb = (xb + ((xb >> 15) & 255)) >> 8;
    return ((d + tr) & 0xF800) | ((d + (U16x16)tg) & 0x07E0) | ((d + (U16x16)tb) & 0x001F);
}

MARBOLO_AVX2_INLINE inline U16x16 keyed16(U16x16 d, U16x16 s, U16x16 r) {
    U16x16 isKey = (U16x16)(s == colourKey);
    return (d & isKey) | (r & ~isKey);
}

// The per-kernel steps: the 16 pixels from index i on, given the destination's and the source's; skip(i)
// says a step may be left out (its pixels stay as they are).
struct AlphaStep16 {
    const uint8_t* alpha;
    U16x16 scale;
    bool scaled;
    MARBOLO_AVX2_INLINE U16x16 operator()(U16x16 d, U16x16 s, int i) const {
        U16x16 a = loadAlpha16(alpha + i);
        if (scaled) a = (a * scale) >> 8;
        return blend16(d, s, a);
    }
    MARBOLO_AVX2_INLINE bool skip(int i) const { return alpha16Zero(alpha + i); }
};

struct ConstStep16 {
    U16x16 weight;
    bool keyed;
    MARBOLO_AVX2_INLINE U16x16 operator()(U16x16 d, U16x16 s, int) const {
        U16x16 r = blend16(d, s, weight);
        return keyed ? keyed16(d, s, r) : r;
    }
    MARBOLO_AVX2_INLINE bool skip(int) const { return false; }
};

struct KeyedStep16 {
    MARBOLO_AVX2_INLINE U16x16 operator()(U16x16 d, U16x16 s, int) const { return keyed16(d, s, s); }
    MARBOLO_AVX2_INLINE bool skip(int) const { return false; }
};

// Halved before the sum, as in rowHalf.
struct HalfStep16 {
    MARBOLO_AVX2_INLINE U16x16 operator()(U16x16 d, U16x16 s, int) const {
        return keyed16(d, s, ((s & 0xF7DE) >> 1) + ((d & 0xF7DE) >> 1));
    }
    MARBOLO_AVX2_INLINE bool skip(int) const { return false; }
};

struct AdditiveStep16 {
    U16x16 k;
    MARBOLO_AVX2_INLINE U16x16 operator()(U16x16 d, U16x16 s, int) const {
        U16x16 r = (d >> 11) + (((s >> 11) * k) >> 5);
        U16x16 g = ((d >> 5) & 63) + ((((s >> 5) & 63) * k) >> 5);
        U16x16 b = (d & 31) + (((s & 31) * k) >> 5);
        r = (U16x16)_mm256_min_epu16((__m256i)r, _mm256_set1_epi16(31));
        g = (U16x16)_mm256_min_epu16((__m256i)g, _mm256_set1_epi16(63));
        b = (U16x16)_mm256_min_epu16((__m256i)b, _mm256_set1_epi16(31));
        return (r << 11) | (g << 5) | b;
    }
    MARBOLO_AVX2_INLINE bool skip(int) const { return false; }
};

// One row of n >= 16 pixels.
template <class Step>
MARBOLO_AVX2_INLINE inline void row16(uint16_t* dst, const uint16_t* src, int n, const Step& step) {
    const int t = n - 16;
    const bool tail = n % 16 != 0;
    U16x16 last{};
    if (tail) last = step(load16(dst + t), load16(src + t), t);
    for (int i = 0; i + 16 <= n; i += 16) {
        if (step.skip(i)) continue;
        store16(dst + i, step(load16(dst + i), load16(src + i), i));
    }
    if (tail) store16(dst + t, last);
}

template <bool Scaled>
MARBOLO_AVX2_TARGET void blockAlpha16By(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, const uint8_t* alpha,
                                        ptrdiff_t srcPitch, int n, int h, int scale) {
    if (n <= 32) {
        // Rows of 16 to 32 pixels (every ball and cursor picture): the first 16 and the last 16, both from
        // the destination as it was, the last stored over the first where they overlap.
        const int t = n - 16;
        for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch, alpha += srcPitch) {
            if (alpha16Zero(alpha) && alpha16Zero(alpha + t)) continue;
            const AlphaStep16 step{alpha, splat16(scale), Scaled};
            const U16x16 first = step(load16(dst), load16(src), 0);
            const U16x16 last = step(load16(dst + t), load16(src + t), t);
            store16(dst, first);
            store16(dst + t, last);
        }
        return;
    }
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch, alpha += srcPitch)
        row16(dst, src, n, AlphaStep16{alpha, splat16(scale), Scaled});
}

MARBOLO_AVX2_TARGET void blockAlpha16(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, const uint8_t* alpha,
                                      ptrdiff_t srcPitch, int n, int h, int scale) {
    if (scale == 256) blockAlpha16By<false>(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
    else blockAlpha16By<true>(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
}

template <bool Keyed>
MARBOLO_AVX2_TARGET void blockConst16(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, ptrdiff_t srcPitch, int n,
                                      int h, int weight) {
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch)
        row16(dst, src, n, ConstStep16{splat16(weight), Keyed});
}

MARBOLO_AVX2_TARGET void rowKeyed16(uint16_t* dst, const uint16_t* src, int n) { row16(dst, src, n, KeyedStep16{}); }

MARBOLO_AVX2_TARGET void rowHalf16(uint16_t* dst, const uint16_t* src, int n) { row16(dst, src, n, HalfStep16{}); }

MARBOLO_AVX2_TARGET void rowAdditive16(uint16_t* dst, const uint16_t* src, int n, int k) {
    row16(dst, src, n, AdditiveStep16{splat16(k)});
}
#endif

// The widest path the processor has.
int bestRowPath() {
#if defined(MARBOLO_WIDE)
    if (wideRowsAvailable) return BlitRowsWhole;
    if (sixteenRowsAvailable) return BlitRowsSixteen;
#endif
    return BlitRowsEight;
}

int rowPath = bestRowPath();

inline uint16_t halfBlend(uint16_t d, uint16_t s) {
    return static_cast<uint16_t>(((s & 0xF7DEu) + (d & 0xF7DEu)) >> 1);
}

inline uint16_t addScaled(uint16_t d, uint16_t s, int k) {
    unsigned r = (d >> 11) + (((s >> 11) * k) >> 5);
    unsigned g = ((d >> 5) & 63) + ((((s >> 5) & 63) * k) >> 5);
    unsigned b = (d & 31) + (((s & 31) * k) >> 5);
    if (r > 31) r = 31;
    if (g > 63) g = 63;
    if (b > 31) b = 31;
    return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

}   // namespace

// Non-key pixels replace the destination.
void rowKeyed(uint16_t* dst, const uint16_t* src, int n) {
#ifdef MARBOLO_WIDE
    if (rowPath == BlitRowsWhole) return rowKeyedWide(dst, src, n);
    if (rowPath == BlitRowsSixteen && n >= 16) return rowKeyed16(dst, src, n);
#endif
    int i = 0;
#ifdef MARBOLO_VECTOR
    if (n >= 8) {
        // The last eight pixels are worked out first, from the destination as it was, and stored last
        // over the steps before: where they overlap, both give the same pixels. No scalar tail.
        U16x8 last{};
        if (n % 8 != 0) last = keyed8(load8(dst + n - 8), load8(src + n - 8), load8(src + n - 8));
        for (; i + 8 <= n; i += 8) {
            U16x8 s = load8(src + i);
            store8(dst + i, keyed8(load8(dst + i), s, s));
        }
        if (n % 8 != 0) store8(dst + n - 8, last);
        return;
    }
#endif
    for (; i < n; ++i)
        if (src[i] != colourKey) dst[i] = src[i];
}

// Weight = alpha byte x scale / 256 (scale 256: the alpha byte itself).
void rowAlpha(uint16_t* dst, const uint16_t* src, const uint8_t* alpha, int n, int scale) {
#ifdef MARBOLO_WIDE
    if (rowPath == BlitRowsWhole) return rowAlphaWide(dst, src, alpha, n, scale);
    if (rowPath == BlitRowsSixteen && n >= 16) return blockAlpha16(dst, 0, src, alpha, 0, n, 1, scale);
#endif
    int i = 0;
#ifdef MARBOLO_VECTOR
    if (n >= 8) {
        // The last eight pixels first, from the destination as it was, stored last (as in rowKeyed).
        const int t = n - 8;
        if (scale == 256) {
            U16x8 last{};
            if (n % 8 != 0) last = blend8(load8(dst + t), load8(src + t), loadAlpha8(alpha + t));
            for (; i + 8 <= n; i += 8) {
                if (alpha8Zero(alpha + i)) continue;
                store8(dst + i, blend8(load8(dst + i), load8(src + i), loadAlpha8(alpha + i)));
            }
            if (n % 8 != 0) store8(dst + t, last);
        } else {
            U16x8 sc = U16x8{} + static_cast<uint16_t>(scale);
            U16x8 last{};
            if (n % 8 != 0) last = blend8(load8(dst + t), load8(src + t), (loadAlpha8(alpha + t) * sc) >> 8);
            for (; i + 8 <= n; i += 8) {
                if (alpha8Zero(alpha + i)) continue;
                U16x8 a = (loadAlpha8(alpha + i) * sc) >> 8;
                store8(dst + i, blend8(load8(dst + i), load8(src + i), a));
            }
            if (n % 8 != 0) store8(dst + t, last);
        }
        return;
    }
#endif
    for (; i < n; ++i)
        if (alpha[i]) dst[i] = blend565(dst[i], src[i], alpha[i] * scale >> 8);
}

// One weight for every pixel; Keyed skips colour-key pixels.
template <bool Keyed>
void rowConst(uint16_t* dst, const uint16_t* src, int n, int a) {
#ifdef MARBOLO_WIDE
    if (rowPath == BlitRowsWhole) return rowConstWide<Keyed>(dst, src, n, a);
#endif
    int i = 0;
#ifdef MARBOLO_VECTOR
    if (n >= 8) {
        // The last eight pixels first, from the destination as it was, stored last (as in rowKeyed).
        const U16x8 av = U16x8{} + static_cast<uint16_t>(a);
        auto step = [av](U16x8 d, U16x8 s) {
            U16x8 r = blend8(d, s, av);
            return Keyed ? keyed8(d, s, r) : r;
        };
        U16x8 last{};
        if (n % 8 != 0) last = step(load8(dst + n - 8), load8(src + n - 8));
        for (; i + 8 <= n; i += 8) store8(dst + i, step(load8(dst + i), load8(src + i)));
        if (n % 8 != 0) store8(dst + n - 8, last);
        return;
    }
#endif
    for (; i < n; ++i)
        if (!Keyed || src[i] != colourKey) dst[i] = blend565(dst[i], src[i], a);
}

// h rows of rowAlpha / rowConst; the alpha plane has the source's pitch.
void blockAlpha(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, const uint8_t* alpha, ptrdiff_t srcPitch, int n,
                int h, int scale) {
#ifdef MARBOLO_WIDE
    if (rowPath == BlitRowsWhole) return blockAlphaWide(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
    if (rowPath == BlitRowsSixteen && n >= 16) return blockAlpha16(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
#endif
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch, alpha += srcPitch)
        rowAlpha(dst, src, alpha, n, scale);
}

template <bool Keyed>
void blockConst(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, ptrdiff_t srcPitch, int n, int h, int a) {
#ifdef MARBOLO_WIDE
    if (rowPath == BlitRowsWhole) return blockConstWide<Keyed>(dst, dstPitch, src, srcPitch, n, h, a);
    if (rowPath == BlitRowsSixteen && n >= 16) return blockConst16<Keyed>(dst, dstPitch, src, srcPitch, n, h, a);
#endif
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch) rowConst<Keyed>(dst, src, n, a);
}

void rowHalf(uint16_t* dst, const uint16_t* src, int n) {
#ifdef MARBOLO_WIDE
    if (rowPath == BlitRowsWhole) return rowHalfWide(dst, src, n);
    if (rowPath == BlitRowsSixteen && n >= 16) return rowHalf16(dst, src, n);
#endif
    int i = 0;
#ifdef MARBOLO_VECTOR
    if (n >= 8) {
        // Halved before the sum: both halves are even, so this equals the sum halved without its carry
        // out of 16 bits. The last eight pixels first, stored last (as in rowKeyed).
        auto step = [](U16x8 d, U16x8 s) { return keyed8(d, s, ((s & 0xF7DE) >> 1) + ((d & 0xF7DE) >> 1)); };
        U16x8 last{};
        if (n % 8 != 0) last = step(load8(dst + n - 8), load8(src + n - 8));
        for (; i + 8 <= n; i += 8) store8(dst + i, step(load8(dst + i), load8(src + i)));
        if (n % 8 != 0) store8(dst + n - 8, last);
        return;
    }
#endif
    for (; i < n; ++i)
        if (src[i] != colourKey) dst[i] = halfBlend(dst[i], src[i]);
}

void rowAdditive(uint16_t* dst, const uint16_t* src, int n, int k) {
#ifdef MARBOLO_WIDE
    if (rowPath == BlitRowsWhole) return rowAdditiveWide(dst, src, n, k);
    if (rowPath == BlitRowsSixteen && n >= 16) return rowAdditive16(dst, src, n, k);
#endif
    int i = 0;
#ifdef MARBOLO_VECTOR
    if (n >= 8) {
        const U16x8 kv = U16x8{} + static_cast<uint16_t>(k);
        auto step = [kv](U16x8 d, U16x8 s) {
            U16x8 r = (d >> 11) + (((s >> 11) * kv) >> 5);
            U16x8 g = ((d >> 5) & 63) + ((((s >> 5) & 63) * kv) >> 5);
            U16x8 b = (d & 31) + (((s & 31) * kv) >> 5);
            r = r > 31 ? U16x8{} + 31 : r;
            g = g > 63 ? U16x8{} + 63 : g;
            b = b > 31 ? U16x8{} + 31 : b;
            return (r << 11) | (g << 5) | b;
        };
        // The last eight pixels first, from the destination as it was, stored last (as in rowKeyed).
        U16x8 last{};
        if (n % 8 != 0) last = step(load8(dst + n - 8), load8(src + n - 8));
        for (; i + 8 <= n; i += 8) store8(dst + i, step(load8(dst + i), load8(src + i)));
        if (n % 8 != 0) store8(dst + n - 8, last);
        return;
    }
#endif
    for (; i < n; ++i) dst[i] = addScaled(dst[i], src[i], k);
}

void rowFill(uint16_t* dst, long n, uint16_t colour) {
    long i = 0;
#ifdef MARBOLO_VECTOR
    if (n >= 8) {
        // Unaligned stores; long runs switch to aligned stores of 32 pixels per step. The last 8 pixels
        // are stored once more, overlapping, instead of a scalar tail.
        U16x8 c = U16x8{} + colour;
        if (n >= 64) {
            store8(dst, c);
            if constexpr (sizeof(wchar_t) == 4) {
                // Pairs of pixels as 32-bit words: the C library's wide fill uses the widest stores
                // the processor has.
                i = long(reinterpret_cast<uintptr_t>(dst) % 4 / 2);
                uint32_t pair = uint32_t(colour) * 0x10001u;
                wchar_t wide;
                std::memcpy(&wide, &pair, sizeof wide);
                std::wmemset(reinterpret_cast<wchar_t*>(dst + i), wide, size_t(n - i) / 2);
                i += long(size_t(n - i) / 2 * 2);
            } else {
                i = long((16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16 / 2);
                for (; i + 32 <= n; i += 32) {
                    uint16_t* p = static_cast<uint16_t*>(__builtin_assume_aligned(dst + i, 16));
                    store8(p, c);
                    store8(p + 8, c);
                    store8(p + 16, c);
                    store8(p + 24, c);
                }
            }
        }
        for (; i + 8 <= n; i += 8) store8(dst + i, c);
        store8(dst + n - 8, c);
        return;
    }
#endif
    for (; i < n; ++i) dst[i] = colour;
}

// Copies h rows of w pixels between two pitches, as one block when both are w pixels wide.
void copyRows(uint16_t* dst, long dstPitch, const uint16_t* src, long srcPitch, int w, int h) {
    if (dstPitch == w && srcPitch == w) {
        std::memcpy(dst, src, size_t(w) * size_t(h) * 2);
        return;
    }
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch) std::memcpy(dst, src, size_t(w) * 2);
}

template void blockConst<false>(uint16_t*, ptrdiff_t, const uint16_t*, ptrdiff_t, int, int, int);
template void blockConst<true>(uint16_t*, ptrdiff_t, const uint16_t*, ptrdiff_t, int, int, int);

uint16_t blend565(uint16_t d, uint16_t s, int a) {
    int32_t D = d, S = s;
    int32_t tr = ((S & 0xF800) - (D & 0xF800)) * a;
    int32_t tg = ((S & 0x07E0) - (D & 0x07E0)) * a;
    int32_t tb = ((S & 0x001F) - (D & 0x001F)) * a;
    if (tr < 0) tr += 255;
    if (tg < 0) tg += 255;
    if (tb < 0) tb += 255;
    return static_cast<uint16_t>(((D + (tr >> 8)) & 0xF800) | ((D + (tg >> 8)) & 0x07E0) | ((D + (tb >> 8)) & 0x001F));
}

int useBlitRowPath(int wanted) {
    const int best = bestRowPath();
    rowPath = wanted < BlitRowsEight ? BlitRowsEight : wanted > best ? best : wanted;
#if defined(MARBOLO_WIDE)
    // A processor with whole rows but (unusually) without AVX2 skips the 16-pixel path.
    if (rowPath == BlitRowsSixteen && !sixteenRowsAvailable) rowPath = BlitRowsEight;
#endif
    return rowPath;
}

bool useWideBlitRows(bool wanted) {
    useBlitRowPath(wanted ? bestRowPath() : BlitRowsEight);
    return rowPath == BlitRowsWhole;
}
