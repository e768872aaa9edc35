// SPDX-License-Identifier: GPL-3.0-or-later
// The blitters' row kernels (gfx/rows.cpp): n pixels of a source row, and of its coverage, onto a
// destination row, in the widest steps the processor allows. Nothing outside the n pixels is read or written.
#pragma once

#include <cstddef>
#include <cstdint>

// Non-key pixels replace the destination.
void rowKeyed(uint16_t* dst, const uint16_t* src, int n);
// Weight = alpha byte x scale / 256 (scale 256: the alpha byte itself).
void rowAlpha(uint16_t* dst, const uint16_t* src, const uint8_t* alpha, int n, int scale);
// h rows of rowAlpha; the alpha plane has the source's pitch.
void blockAlpha(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, const uint8_t* alpha, ptrdiff_t srcPitch, int n,
                int h, int scale);
// h rows, one weight for every pixel; Keyed skips colour-key pixels.
template <bool Keyed>
void blockConst(uint16_t* dst, ptrdiff_t dstPitch, const uint16_t* src, ptrdiff_t srcPitch, int n, int h, int a);
// 50 % blend, colour key skipped.
void rowHalf(uint16_t* dst, const uint16_t* src, int n);
// The source scaled by k / 32 added, channels saturating.
void rowAdditive(uint16_t* dst, const uint16_t* src, int n, int k);
void rowFill(uint16_t* dst, long n, uint16_t colour);
// Copies h rows of w pixels between two pitches.
void copyRows(uint16_t* dst, long dstPitch, const uint16_t* src, long srcPitch, int w, int h);
