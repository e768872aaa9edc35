// SPDX-License-Identifier: GPL-3.0-or-later
// The contact sheet: every picture on a checkerboard, plus mock game scenes built from them.
#include "preview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "pictures.h"
#include "text.h"

namespace {

// Builds one tall canvas and writes it as a PNG, so that a person can judge the baked pictures by
// eye. writePreview stacks its sections downwards with a running y: first each picture doubled on
// a checkerboard, then board scenes, a menu scene at two scales, and the title screen. The scenes
// look pictures up by catalogue number through find and use the result without a null test, so the
// list must hold the numbers they name. Scenes are composed on small canvases of their own at
// actual size and enlarged only when copied to the sheet.
const Canvas* find(const std::vector<BakedPicture>& pictures, int number) {
    for (const BakedPicture& p : pictures)
        if (p.number == number) return &p.decoded;
    return nullptr;
}

// The squares are 8 pixels wide and follow canvas coordinates, not the corner of the area, so the
// pattern lines up between neighbouring pictures. Pixel (8, 0) gives 1 + 0, odd, so dark; (8, 8)
// gives 1 + 1, even, so light.
void checkerboard(Canvas& canvas, int x, int y, int w, int h) {
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            bool dark = (((x + i) / 8) + ((y + j) / 8)) & 1;
            blendPixel(canvas, x + i, y + j, dark ? rgb(0x909090) : rgb(0xC8C8C8), 1.0f);
        }
}

// Draws the source area scaled up by an integer factor, composited with its coverage.
void blit(Canvas& target, const Canvas& source, int sx, int sy, int w, int h, int dx, int dy, int scale = 1,
          float opacity = 1.0f) {
    for (int j = 0; j < h * scale; j++)
        for (int i = 0; i < w * scale; i++) {
            // Integer division repeats source pixels without smoothing: at scale 2, target columns
            // 0 and 1 both read source column 0.
            Colour c = pixelAt(source, sx + i / scale, sy + j / scale);
            blendPixel(target, dx + i, dy + j, c, opacity);
        }
}

// The game's 50 % blend of keyed pictures (path marks).
void halfBlend(Canvas& target, const Canvas& source, int sx, int sy, int w, int h, int dx, int dy, int scale) {
    for (int j = 0; j < h * scale; j++)
        for (int i = 0; i < w * scale; i++) {
            Colour s = pixelAt(source, sx + i / scale, sy + j / scale);
            // Keyed pictures are either there or not, so coverage only decides whether the pixel
            // takes part and does not weight the mix.
            if (s.a < 0.5f) continue;
            int x = dx + i, y = dy + j;
            // This writes through pixelAt directly instead of blendPixel, so it has to clip to the
            // target itself.
            if (x < 0 || y < 0 || x >= target.width || y >= target.height) continue;
            Colour& d = pixelAt(target, x, y);
            d = Colour{(s.r + d.r) * 0.5f, (s.g + d.g) * 0.5f, (s.b + d.b) * 0.5f, 1};
        }
}

// Fills w x h source-sized pixels by repeating the tw x th tile at (tx, ty). The last tile is cut
// where the area ends: 420 pixels of a 24-pixel tile give 17 whole tiles and 12 columns of
// another. A zero or negative w or h draws nothing.
void tiled(Canvas& target, const Canvas& source, int tx, int ty, int tw, int th, int dx, int dy, int w, int h,
           int scale) {
    for (int j = 0; j < h * scale; j++)
        for (int i = 0; i < w * scale; i++) {
            Colour c = pixelAt(source, tx + (i / scale) % tw, ty + (j / scale) % th);
            blendPixel(target, dx + i, dy + j, c, 1.0f);
        }
}

// Nine-slice drawing: the picture is cut into thirds, the corners are copied once, and the edges
// and centre are tiled to fill the rest. The 108 x 75 panel has 36 x 25 slices, so at 176 x 165
// its centre covers 104 x 115. Keep w and h at least two slices large, or the corners overlap.
void panel(Canvas& target, const Canvas& picture, int x, int y, int w, int h, int scale) {
    int cw = picture.width / 3, ch = picture.height / 3;
    Canvas area = makeCanvas(w, h);
    tiled(area, picture, cw, ch, cw, ch, cw, ch, w - 2 * cw, h - 2 * ch, 1);
    tiled(area, picture, cw, 0, cw, ch, cw, 0, w - 2 * cw, ch, 1);
    tiled(area, picture, cw, 2 * ch, cw, ch, cw, h - ch, w - 2 * cw, ch, 1);
    tiled(area, picture, 0, ch, cw, ch, 0, ch, cw, h - 2 * ch, 1);
    tiled(area, picture, 2 * cw, ch, cw, ch, w - cw, ch, cw, h - 2 * ch, 1);
    blit(area, picture, 0, 0, cw, ch, 0, 0);
    blit(area, picture, 2 * cw, 0, cw, ch, w - cw, 0);
    blit(area, picture, 0, 2 * ch, cw, ch, 0, h - ch);
    blit(area, picture, 2 * cw, 2 * ch, cw, ch, w - cw, h - ch);
    // The finished panel is enlarged as a whole, so the slice arithmetic above stays in unscaled
    // pixels.
    blit(target, area, 0, 0, w, h, x, y, scale);
}

const int16_t* glyphOffsets() { return largeGlyphOffsets; }

// Maps a character to its place in the strip: A to Z are 0 to 25, digits 26 to 35 and '!' 36, so
// '7' gives 33. The font has capitals only, hence the folding of lower case. A space also gives
// -1, and callers treat it separately.
int largeIndex(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + c - '0';
    if (c == '!') return 36;
    return -1;
}

// Returns the width at scale 1. It must keep the same rules as largeText (12 for a space, nothing
// for unknown characters), or centred text drifts.
int measureLarge(const char* text) {
    int w = 0;
    for (; *text; text++) {
        int i = largeIndex(*text);
        if (*text == ' ') w += 12;
        else if (i >= 0) w += glyphOffsets()[i + 1] - glyphOffsets()[i];
    }
    return w;
}

void largeText(Canvas& target, const Canvas& font, const char* text, int x, int y, int scale, float opacity = 1) {
    for (; *text; text++) {
        int i = largeIndex(*text);
        if (*text == ' ') x += 12 * scale;
        if (i < 0) continue;
        // A glyph ends where the next one starts. The closing entry of the offset table makes i +
        // 1 valid for the last glyph too.
        int w = glyphOffsets()[i + 1] - glyphOffsets()[i];
        blit(target, font, glyphOffsets()[i], 0, w, 19, x, y, scale, opacity);
        x += w * scale;
    }
}

void smallText(Canvas& target, const Canvas& font, const char* text, int x, int y, int scale) {
    for (; *text; text++) {
        int c = static_cast<unsigned char>(*text);
        // Characters outside the grid are dropped and do not move the pen.
        if (c < 32 || c > 127) continue;
        // The grid has 16 cells per row and starts at code 32. 'A' is 65: column 1, row (65 - 32)
        // / 16 = 2, so its cell starts at (9, 26).
        blit(target, font, (c & 15) * 9, ((c - 32) / 16) * 13, 9, 13, x, y, scale);
        x += 9 * scale;
    }
}

void label(Canvas& target, const char* text, int x, int y) {
    // Digits and short words: about 7 pixels per character at this height.
    float w = 7.0f * static_cast<float>(std::strlen(text));
    drawFittedText(target, fontSansBold, text, static_cast<float>(x), static_cast<float>(y), w, 10, rgb(0xFFFFFF),
                   rgb(0xFFFFFF), Colour{}, 0, false);
}

// A small board: tiles of one style with balls, the path preview, the selection and the cursor.
void boardScene(Canvas& target, const std::vector<BakedPicture>& pictures, int cell, int tileStyle, int x, int y,
                int scale, int cursorStyle, int pathStyle, int selectStyle) {
    int ballSheet = cell == 24 ? 32 : (cell == 20 ? 33 : 34);
    int tileSheet = cell == 24 ? 18 : (cell == 20 ? 20 : 22);
    int pathSheet = tileSheet + 1;
    const Canvas* balls = find(pictures, ballSheet);
    const Canvas* tiles = find(pictures, tileSheet);
    const Canvas* paths = find(pictures, pathSheet);
    const Canvas* cursor = find(pictures, 16);
    const Canvas* select = find(pictures, 17);
    Canvas board = makeCanvas(cell * 10 + 8, cell * 4 + 8, rgb(0x000000));
    tiled(board, *tiles, 0, tileStyle * cell, cell, cell, 4, 4, cell * 10, cell * 4, 1);
    // Row 0 and 1: all twenty kinds; row 2: a path from a selected ball; row 3: cursor.
    for (int k = 0; k < 20; k++) blit(board, *balls, 0, k * cell, cell, cell, 4 + (k % 10) * cell, 4 + (k / 10) * cell);
    blit(board, *select, 0, selectStyle * 24, cell, cell, 4, 4 + 2 * cell, 1, 124 / 256.0f);
    for (int i = 0; i < 6; i++)
        halfBlend(board, *paths, 0, pathStyle * cell, cell, cell, 4 + i * cell, 4 + 2 * cell, 1);
    blit(board, *balls, 0, 3 * cell, cell, cell, 4, 4 + 2 * cell);
    blit(board, *balls, 0, 7 * cell, cell, cell, 4 + 8 * cell, 4 + 2 * cell);
    blit(board, *cursor, 0, cursorStyle * 28, 28, 28, 4 + 8 * cell - (28 - cell) / 2, 4 + 2 * cell - (28 - cell) / 2);
    blit(board, *balls, 0, 4 * cell, cell, cell, 4 + 2 * cell, 4 + 3 * cell);
    blit(board, *cursor, 0, ((cursorStyle + 1) & 3) * 28, 28, 28, 4 + 4 * cell - (28 - cell) / 2,
         4 + 3 * cell - (28 - cell) / 2);
    blit(board, *cursor, 0, ((cursorStyle + 2) & 3) * 28, 28, 28, 4 + 6 * cell - (28 - cell) / 2,
         4 + 3 * cell - (28 - cell) / 2);
    blit(target, board, 0, 0, board.width, board.height, x, y, scale);
}

}   // namespace

bool writePreview(const std::string& path, const std::vector<BakedPicture>& pictures) {
    const int sheetWidth = 1400;
    Canvas sheet = makeCanvas(sheetWidth, 6000, rgb(0x303440));
    // Every picture at twice its size over a checkerboard, in shelves.
    int x = 10, y = 10, shelf = 0;
    for (const BakedPicture& p : pictures) {
        int w = p.decoded.width * 2, h = p.decoded.height * 2;
        if (x + w > sheetWidth - 10) {
            x = 10;
            y += shelf + 24;
            shelf = 0;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%d", p.number);
        label(sheet, text, x, y);
        checkerboard(sheet, x, y + 14, w, h);
        blit(sheet, p.decoded, 0, 0, p.decoded.width, p.decoded.height, x, y + 14, 2);
        x += w + 12;
        shelf = std::max(shelf, h + 14);
    }
    y += shelf + 24;
    // Board scenes: every tile style at every cell size.
    const int cells[3] = {24, 20, 17};
    int sceneX = 10;
    for (int style = 0; style < 6; style++) {
        int rowHeight = 0;
        sceneX = 10;
        for (int c = 0; c < 3; c++) {
            int cell = cells[c];
            int scale = cell == 24 ? 2 : 2;
            boardScene(sheet, pictures, cell, style, sceneX, y, scale, style & 3, style & 3, style & 3);
            sceneX += (cell * 10 + 8) * scale + 10;
            rowHeight = std::max(rowHeight, (cell * 4 + 8) * scale);
        }
        y += rowHeight + 10;
    }
    // A menu over the board at actual size and doubled: panel, bars, title text, banner.
    const Canvas* font8 = find(pictures, 8);
    const Canvas* font7 = find(pictures, 7);
    for (int scale = 1; scale <= 2; scale++) {
        Canvas scene = makeCanvas(420, 200, rgb(0x000000));
        tiled(scene, *find(pictures, 18), 0, 0, 24, 24, 0, 0, 420, 200, 1);
        for (int k = 0; k < 8; k++)
            blit(scene, *find(pictures, 32), 0, k * 24, 24, 24, 200 + (k % 4) * 24, 20 + (k / 4) * 24);
        panel(scene, *find(pictures, 80), 10, 10, 176, 165, 1);
        smallText(scene, *font7, "OPTIONS->Visuals 0123", 25, 14, 1);
        const char* items[4] = {"new game", "options", "highscores", "replay"};
        for (int i = 0; i < 4; i++) {
            panel(scene, *find(pictures, i == 1 ? 82 : 81), 24, 30 + 26 * i, 150, 24, 1);
            int w = measureLarge(items[i]);
            largeText(scene, *font8, items[i], 24 + (150 - w) / 2, 34 + 26 * i, 1, i == 1 ? 1.0f : 0.5f);
        }
        drawFittedText(scene, fontSansBold, "Black system text on the panel", 22, 140, 150, 10, rgb(0), rgb(0),
                       Colour{}, 0, false);
        const char* banner = "awesome!!";
        int bw = measureLarge(banner) + 8;
        panel(scene, *find(pictures, 81), 300 - bw / 2, 100, bw, 24, 1);
        largeText(scene, *font8, banner, 300 - bw / 2 + 4, 104, 1);
        largeText(scene, *font8, "1234567890", 220, 150, 1);
        smallText(scene, *font7, "The quick brown fox 42", 200, 176, 1);
        for (int f = 0; f < 8; f++) blit(scene, *find(pictures, 48), f * 24, 0, 24, 24, 190 + f * 27, 70);
        blit(sheet, scene, 0, 0, scene.width, scene.height, scale == 1 ? 10 : 440, y, scale);
    }
    y += 400 + 10;
    // The title screen's first moments: background, logo and the growing balls.
    Canvas title = makeCanvas(320, 240, Colour{0.0f, 25.0f / 63.0f, 25.0f / 31.0f, 1});
    blit(title, *find(pictures, 96), 0, 0, 240, 240, 40, 0);
    blit(title, *find(pictures, 97), 0, 0, 94, 66, 40 + 70, 60);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 3; r++)
            blit(title, *find(pictures, 98), c * 24, r * 24, 24, 24, 40 + 20 + c * 50, 150 + r * 8 - c * 4);
    blit(sheet, title, 0, 0, 320, 240, 10, y, 2);
    y += 480 + 10;
    sheet.height = y;
    sheet.pixels.resize(static_cast<size_t>(sheet.width) * sheet.height);
    return writePng(path, sheet);
}
