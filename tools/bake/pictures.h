// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures the baker draws: one function per picture of the catalogue (full-colour canvases).
#pragma once

#include <cstdint>

#include "paint.h"

// The eight plain ball colours in kind order (white, yellow, orange, red, green, cyan, blue, black).
Colour plainBallColour(int index);

// Ball sheets: 20 kinds stacked, one cell per kind, with alpha (pictures 32, 33, 34).
Canvas drawBallSheet(int cell);
// Board tiles: six opaque styles stacked (pictures 18, 20, 22).
Canvas drawTileSheet(int cell);
// Path marks: four plain colours stacked; transparent pixels become the colour key (19, 21, 23).
Canvas drawPathSheet(int cell);
// Cursor: four 28 x 28 frames stacked, with alpha (16).
Canvas drawCursorSheet();
// Selection markers: four 24 x 24 frames stacked; transparent pixels become the colour key (17).
Canvas drawSelectionSheet();
// Explosion: eight 24 x 24 frames side by side, with alpha (48).
Canvas drawExplosionStrip();
// Nine-slice message panel, 108 x 75 with alpha (80).
Canvas drawPanelPicture();
// Nine-slice menu bars, 30 x 24 with alpha: normal (81) and highlighted (82).
Canvas drawMenuBar(bool highlighted);
// Online screens' light segment and scroll arrows, 28 x 28 with alpha (2).
Canvas drawOnlinePicture();
// Title pictures: background 240 x 240 opaque (96), logo 94 x 66 with alpha (97), ball sheet
// 96 x 72 with alpha (98).
Canvas drawTitleBackground();
Canvas drawTitleLogo();
Canvas drawTitleBalls();
// Fonts: small 144 x 78 grid of 9 x 13 cells (7); large 500 x 21 strip of 37 glyphs (8).
Canvas drawSmallFont();
Canvas drawLargeFont();

// Column where large-font glyph i starts (A..Z, 0..9, !, end).
extern const int16_t largeGlyphOffsets[38];

// A shaded glossy sphere in a cell-sized canvas area (used by the title and the logo too).
void paintBall(Canvas& canvas, int kind, float cx, float cy, float radius);
