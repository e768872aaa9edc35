// Pictures in RGB565 and the software blitters: one clipping rule, integer blending on packed pixels.
#include "gfx/image.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/assets.h"
#include "gfx/framebuffer.h"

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

const bool wideRowsAvailable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl");
bool wideRows = wideRowsAvailable;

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
    if (scale == 256)
        blockAlphaWideBy<false>(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
    else
        blockAlphaWideBy<true>(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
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

// ---- Row kernels: n pixels of src (and alpha) onto dst. ----

// Non-key pixels replace the destination.
void rowKeyed(uint16_t* dst, const uint16_t* src, int n) {
#ifdef MARBOLO_WIDE
    if (wideRows) return rowKeyedWide(dst, src, n);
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
    if (wideRows) return rowAlphaWide(dst, src, alpha, n, scale);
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
    if (wideRows) return rowConstWide<Keyed>(dst, src, n, a);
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
    if (wideRows) return blockAlphaWide(dst, dstPitch, src, alpha, srcPitch, n, h, scale);
#endif
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch, alpha += srcPitch) rowAlpha(dst, src, alpha, n, scale);
}

template <bool Keyed>
void blockConst(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, ptrdiff_t srcPitch, int n, int h, int a) {
#ifdef MARBOLO_WIDE
    if (wideRows) return blockConstWide<Keyed>(dst, dstPitch, src, srcPitch, n, h, a);
#endif
    for (int j = 0; j < h; ++j, dst += dstPitch, src += srcPitch) rowConst<Keyed>(dst, src, n, a);
}

void rowHalf(uint16_t* dst, const uint16_t* src, int n) {
#ifdef MARBOLO_WIDE
    if (wideRows) return rowHalfWide(dst, src, n);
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
    if (wideRows) return rowAdditiveWide(dst, src, n, k);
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

// ---- Clipping ----

// The drawable rectangle: the viewport, also kept inside the buffer (between a resize and the next
// viewport reset the viewport may still describe the old, larger buffer).
struct Clip {
    int left, top, right, bottom;
};

bool currentClip(Clip* c) {
    if (!frameBuffer.pixels) return false;
    c->left = viewport.left > 0 ? viewport.left : 0;
    c->top = viewport.top > 0 ? viewport.top : 0;
    c->right = viewport.right < frameBuffer.width ? viewport.right : frameBuffer.width;
    c->bottom = viewport.bottom < frameBuffer.height ? viewport.bottom : frameBuffer.height;
    return c->left < c->right && c->top < c->bottom;
}

// A clipped blit: w x h pixels from image (sx, sy) to buffer (x, y), all inside both.
struct Area {
    int x, y, w, h, sx, sy;
};

// The source clip shared by the rectangular blitters. 64-bit throughout, so no argument can overflow.
bool clipSource(int x, int y, int w, int h, int sx, int sy, const Image* image, Area* area) {
    Clip c;
    if (!image || !image->pixels || !currentClip(&c)) return false;
    int64_t X = int64_t(x) + viewport.originX, Y = int64_t(y) + viewport.originY;
    int64_t W = w, H = h, SX = sx, SY = sy;
    if (X >= c.right || Y >= c.bottom || X + W <= c.left || Y + H <= c.top) return false;
    if (SX < 0) {
        W += SX;
        SX = 0;
    }
    if (SY < 0) {
        H += SY;
        SY = 0;
    }
    if (SX >= image->width || SY >= image->height) return false;
    if (SX + W > image->width) W = image->width - SX;
    if (SY + H > image->height) H = image->height - SY;
    if (X < c.left) {
        int64_t d = c.left - X;
        W -= d;
        SX += d;
        X = c.left;
    }
    if (Y < c.top) {
        int64_t d = c.top - Y;
        H -= d;
        SY += d;
        Y = c.top;
    }
    if (X + W > c.right) W = c.right - X;
    if (Y + H > c.bottom) H = c.bottom - Y;
    if (W <= 0 || H <= 0) return false;
    *area = Area{int(X), int(Y), int(W), int(H), int(SX), int(SY)};
    return true;
}

inline uint16_t* bufferAt(int x, int y) { return frameBuffer.pixels + ptrdiff_t(y) * frameBuffer.width + x; }

inline const uint16_t* pixelAt(const Image* image, int x, int y) {
    return image->pixels + ptrdiff_t(y) * image->width + x;
}

inline const uint8_t* alphaAt(const Image* image, int x, int y) {
    return image->alpha + ptrdiff_t(y) * image->width + x;
}

// drawImage on an already clipped area.
void drawArea(const Area& a, const Image* image) {
    if (image->alpha) {
        blockAlpha(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), alphaAt(image, a.sx, a.sy),
                   image->width, a.w, a.h, 256);
        return;
    }
    for (int j = 0; j < a.h; ++j) rowKeyed(bufferAt(a.x, a.y + j), pixelAt(image, a.sx, a.sy + j), a.w);
}

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// ---- Images ----

Image* loadImage(int number) {
    AssetNode* node = openAsset(AssetTypeKart, number, AssetCompressed);
    if (!node) return nullptr;
    // The payload may come from a loose file: every size must fit the bytes that are really there.
    bool valid = node->data && node->size >= 8 && reinterpret_cast<uintptr_t>(node->data) % alignof(uint16_t) == 0;
    uint32_t w0 = valid ? readLe32(node->data) : 0;
    uint32_t h0 = valid ? readLe32(node->data + 4) : 0;
    bool hasAlpha = (w0 & 0x10000u) != 0;
    uint32_t width = w0 & 0xFFFFu;
    if ((w0 >> 17) != 0 || width == 0 || h0 == 0 || h0 > 0x7FFFFFFFu) valid = false;
    uint64_t count = uint64_t(width) * h0;
    if (valid && 8 + count * (hasAlpha ? 3 : 2) > node->size) valid = false;
    if (valid && std::endian::native != std::endian::little) {
        // Pixels are stored little-endian; turn them around in place once (only possible in our own copy).
        if (node->resourceHandle != 0) {
            valid = false;
        } else {
            uint8_t* p = node->data + 8;
            for (uint64_t i = 0; i < count; ++i, p += 2) {
                uint8_t t = p[0];
                p[0] = p[1];
                p[1] = t;
            }
        }
    }
    Image* image = valid ? static_cast<Image*>(std::malloc(sizeof(Image))) : nullptr;
    if (!image) {
        releaseAsset(node);
        return nullptr;
    }
    new (image) Image;
    image->width = int32_t(width);
    image->height = int32_t(h0);
    image->pixels = reinterpret_cast<uint16_t*>(node->data + 8);
    image->alpha = hasAlpha ? node->data + 8 + 2 * count : nullptr;
    image->node = node;
    return image;
}

void freeImage(Image* image) {
    if (!image) return;
    releaseAsset(image->node);
    std::free(image);
}

Image* createImage(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    constexpr size_t header = (sizeof(Image) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    uint64_t bytes = uint64_t(w) * uint64_t(h) * 2;
    if (bytes > (uint64_t(1) << 40)) return nullptr;
    uint8_t* memory = static_cast<uint8_t*>(std::malloc(header + size_t(bytes)));
    if (!memory) return nullptr;
    Image* image = new (memory) Image;
    image->width = w;
    image->height = h;
    image->pixels = reinterpret_cast<uint16_t*>(memory + header);
    return image;
}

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

// ---- Blitters ----

void drawImage(int x, int y, int w, int h, int sx, int sy, const Image* image) {
    Area a;
    if (clipSource(x, y, w, h, sx, sy, image, &a)) drawArea(a, image);
}

void drawFaded(int x, int y, int w, int h, int sx, int sy, const Image* image, int opacity) {
    if (opacity <= 0) return;
    Area a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    if (opacity >= 255) {
        drawArea(a, image);
        return;
    }
    if (image->alpha)
        blockAlpha(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), alphaAt(image, a.sx, a.sy),
                   image->width, a.w, a.h, opacity);
    else
        blockConst<true>(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), image->width, a.w, a.h,
                         opacity);
}

void drawHalfBlend(int x, int y, int w, int h, int sx, int sy, const Image* image) {
    Area a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    for (int j = 0; j < a.h; ++j) rowHalf(bufferAt(a.x, a.y + j), pixelAt(image, a.sx, a.sy + j), a.w);
}

void drawAdditive(int x, int y, int w, int h, int sx, int sy, const Image* image, int k) {
    if (k < 0) k = 0;
    if (k > 32) k = 32;
    Area a;
    if (k == 0 || !clipSource(x, y, w, h, sx, sy, image, &a)) return;
    for (int j = 0; j < a.h; ++j) rowAdditive(bufferAt(a.x, a.y + j), pixelAt(image, a.sx, a.sy + j), a.w, k);
}

void copyImage(int x, int y, int w, int h, int sx, int sy, const Image* image) {
    Area a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    copyRows(bufferAt(a.x, a.y), frameBuffer.width, pixelAt(image, a.sx, a.sy), image->width, a.w, a.h);
}

void exchangeImage(int x, int y, int w, int h, int sx, int sy, Image* image, int toBuffer) {
    if (toBuffer) {
        copyImage(x, y, w, h, sx, sy, image);
        return;
    }
    Area a;
    if (!clipSource(x, y, w, h, sx, sy, image, &a)) return;
    copyRows(image->pixels + ptrdiff_t(a.sy) * image->width + a.sx, image->width, bufferAt(a.x, a.y),
             frameBuffer.width, a.w, a.h);
}

void fillRect(int x, int y, int w, int h, uint16_t colour) {
    Clip c;
    if (w <= 0 || h <= 0 || !currentClip(&c)) return;
    int64_t X = int64_t(x) + viewport.originX, Y = int64_t(y) + viewport.originY;
    int64_t X2 = X + w, Y2 = Y + h;
    if (X >= c.right || Y >= c.bottom || X2 <= c.left || Y2 <= c.top) return;
    if (X < c.left) X = c.left;
    if (Y < c.top) Y = c.top;
    if (X2 > c.right) X2 = c.right;
    if (Y2 > c.bottom) Y2 = c.bottom;
    int n = int(X2 - X);
    if (X == 0 && n == frameBuffer.width) {
        // Whole rows: one run over the block.
        rowFill(bufferAt(0, int(Y)), long((Y2 - Y) * n), colour);
        return;
    }
    for (int64_t row = Y; row < Y2; ++row) rowFill(bufferAt(int(X), int(row)), n, colour);
}

void drawTiled(int x, int y, int w, int h, int tx, int ty, int tw, int th, const Image* image, int phaseX,
               int phaseY) {
    Clip c;
    if (!image || !image->pixels || !currentClip(&c)) return;
    // The tile must lie inside the image; anything else would read outside it.
    if (tx < 0 || ty < 0 || tw <= 0 || th <= 0 || tw > image->width - tx || th > image->height - ty) return;
    int64_t X = int64_t(x) + viewport.originX, Y = int64_t(y) + viewport.originY;
    int64_t W = w, H = h, PX = phaseX, PY = phaseY;
    if (X < c.left) {
        PX += c.left - X;
        W -= c.left - X;
        X = c.left;
    }
    if (Y < c.top) {
        PY += c.top - Y;
        H -= c.top - Y;
        Y = c.top;
    }
    if (X + W > c.right) W = c.right - X;
    if (Y + H > c.bottom) H = c.bottom - Y;
    if (W <= 0 || H <= 0) return;
    PX %= tw;
    if (PX < 0) PX += tw;
    PY %= th;
    if (PY < 0) PY += th;
    int r = ty + int(PY);
    for (int64_t j = 0; j < H; ++j) {
        uint16_t* dst = bufferAt(int(X), int(Y + j));
        // The row in runs: from the phase column to the tile's right edge, then whole tile widths.
        int c0 = tx + int(PX);
        int left = int(W);
        while (left > 0) {
            int run = tx + tw - c0;
            if (run > left) run = left;
            const uint16_t* src = pixelAt(image, c0, r);
            if (image->alpha)
                rowAlpha(dst, src, alphaAt(image, c0, r), run, 256);
            else
                std::memcpy(dst, src, size_t(run) * 2);
            dst += run;
            left -= run;
            c0 = tx;
        }
        if (++r == ty + th) r = ty;
    }
}

void drawTrail(int x, int y, int w, int h, int sx, int sy, const Image* image, int fromX, int fromY, int opacity,
               int maxSteps) {
    if (!image || !image->pixels) return;
    // Source area and step count are checked, so a bad call cannot read outside the image or divide by 0.
    if (sx < 0 || sy < 0 || w <= 0 || h <= 0 || w > image->width - sx || h > image->height - sy || maxSteps < 1)
        return;
    if (x == fromX && y == fromY) drawFaded(x, y, w, h, sx, sy, image, opacity);
    if (opacity < 1) return;
    if (opacity > 256) opacity = 256;
    Clip c;
    if (!currentClip(&c)) return;
    int64_t nx = int64_t(x) + viewport.originX, ny = int64_t(y) + viewport.originY;
    int64_t fx = int64_t(fromX) + viewport.originX, fy = int64_t(fromY) + viewport.originY;
    int64_t ax = nx > fx ? nx - fx : fx - nx, ay = ny > fy ? ny - fy : fy - ny;
    int64_t n = (ax > ay ? ax : ay) + 1;
    if (n > maxSteps) n = maxSteps;
    // 8.8 fixed point; C++ division truncates toward zero as required.
    int64_t stepX = (fx - nx) * 256 / n, stepY = (fy - ny) * 256 / n;
    int64_t b = int64_t(opacity) * 256, stepB = b / n;
    int64_t px = nx * 256, py = ny * 256;
    for (int64_t copy = 0; copy <= n; ++copy, px += stepX, py += stepY, b -= stepB) {
        int level = int(b / 256);
        if (level < 20) return;
        int64_t X = px / 256, Y = py / 256;
        if (X >= c.right || Y >= c.bottom || X + w <= c.left || Y + h <= c.top) continue;
        int64_t col0 = X > c.left ? X : c.left, col1 = X + w < c.right ? X + w : c.right;
        int64_t row0 = Y > c.top ? Y : c.top, row1 = Y + h < c.bottom ? Y + h : c.bottom;
        int count = int(col1 - col0);
        int rows = int(row1 - row0);
        int srcX = sx + int(col0 - X), srcY = sy + int(row0 - Y);
        uint16_t* dst = bufferAt(int(col0), int(row0));
        if (image->alpha)
            blockAlpha(dst, frameBuffer.width, pixelAt(image, srcX, srcY), alphaAt(image, srcX, srcY), image->width,
                       count, rows, level);
        else
            blockConst<false>(dst, frameBuffer.width, pixelAt(image, srcX, srcY), image->width, count, rows, level);
    }
}

void drawPanel(int x, int y, int w, int h, const Image* image) {
    if (!image) return;
    int cw = image->width / 3, ch = image->height / 3;
    pushViewport(x, y, w, h);
    drawImage(0, 0, cw, ch, 0, 0, image);
    drawTiled(cw, 0, w - 2 * cw, ch, cw, 0, cw, ch, image, 0, 0);
    drawImage(w - cw, 0, cw, ch, 2 * cw, 0, image);
    drawTiled(0, ch, cw, h - 2 * ch, 0, ch, cw, ch, image, 0, 0);
    drawTiled(cw, ch, w - 2 * cw, h - 2 * ch, cw, ch, cw, ch, image, 0, 0);
    drawTiled(w - cw, ch, cw, h - 2 * ch, 2 * cw, ch, cw, ch, image, 0, 0);
    drawImage(0, h - ch, cw, ch, 0, 2 * ch, image);
    drawTiled(cw, h - ch, w - 2 * cw, ch, cw, 2 * ch, cw, ch, image, 0, 0);
    drawImage(w - cw, h - ch, cw, ch, 2 * cw, 2 * ch, image);
    popViewport();
}

bool useWideBlitRows(bool wanted) {
#if defined(MARBOLO_WIDE)
    wideRows = wanted && wideRowsAvailable;
    return wideRows;
#else
    (void)wanted;
    return false;
#endif
}
