// SPDX-License-Identifier: GPL-3.0-or-later
// Title pictures: the background, the "Marbolo" logo and the growing-ball sprite sheet.
#include <cmath>

#include "pictures.h"
#include "text.h"

namespace {

const float pi = 3.14159265f;

// The title screen fills the whole screen with RGB565 0x0339 before drawing the background, so
// the background fades to exactly that colour at its borders and merges with it on wider screens.
Colour screenBlue() { return Colour{0.0f, 25.0f / 63.0f, 25.0f / 31.0f, 1}; }

}   // namespace

Canvas drawTitleBackground() {
    const int size = 240;
    Canvas art = makeCanvas(size, size, Colour{0, 0, 0, 0});
    // Soft sun rays from a point above the middle.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float dx = x + 0.5f - 120.0f, dy = y + 0.5f - 70.0f;
            float angle = std::atan2(dy, dx);
            float dist = std::sqrt(dx * dx + dy * dy);
            float ray = 0.5f + 0.5f * std::cos(angle * 12.0f);
            ray = std::pow(ray, 3.0f) * clamp01(dist / 30.0f) * std::exp(-dist / 150.0f);
            float glow = std::exp(-dist * dist / (2 * 70.0f * 70.0f));
            Colour light{0.55f, 0.8f, 1.0f, clamp01(ray * 0.22f + glow * 0.35f)};
            pixelAt(art, x, y) = light;
        }
    // Floating bokeh balls in the game's colours.
    BakeRandom random{20260};
    for (int i = 0; i < 26; i++) {
        float cx = 10 + randomUnit(random) * 220, cy = 10 + randomUnit(random) * 220;
        float r = 4 + randomUnit(random) * 14;
        Colour c = plainBallColour(1 + static_cast<int>(randomUnit(random) * 6));
        c.a = 0.10f + randomUnit(random) * 0.12f;
        fillCircle(art, cx, cy, r, c);
        strokeCircle(art, cx, cy, r - 0.6f, 1.2f, Colour{1, 1, 1, c.a * 0.8f});
    }
    // A receding board of cells at the bottom, like a table top in perspective (supersampled).
    const float horizon = 150.0f;
    for (int y = static_cast<int>(horizon); y < size; y++)
        for (int x = 0; x < size; x++) {
            float checker = 0, grid = 0;
            const int n = 4;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    float sx = x + (i + 0.5f) / n, sy = y + (j + 0.5f) / n;
                    float depth = (sy - horizon) / 90.0f;
                    float z = 1.0f / (depth + 0.03f);
                    float u = (sx - 120.0f) * z * 0.022f, v = z * 0.35f;
                    float fu = u - std::floor(u), fv = v - std::floor(v);
                    checker += ((static_cast<int>(std::floor(u)) + static_cast<int>(std::floor(v))) & 1) ? 1.0f : 0.0f;
                    grid += (fu < 0.06f || fu > 0.94f || fv < 0.06f || fv > 0.94f) ? 1.0f : 0.0f;
                }
            checker /= n * n;
            grid /= n * n;
            float depth = (y + 0.5f - horizon) / 90.0f;
            float fade = smoothStep(0.0f, 0.5f, depth);
            blendPixel(art, x, y, Colour{0.0f, 0.12f, 0.35f, 1}, (0.18f + checker * 0.12f) * fade);
            blendPixel(art, x, y, Colour{0.55f, 0.85f, 1.0f, 1}, grid * 0.3f * fade);
        }
    // Merge with the screen colour: the picture's content fades out towards its borders.
    Canvas background = makeCanvas(size, size, screenBlue());
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float edge = std::fmin(std::fmin(x + 0.5f, size - x - 0.5f), std::fmin(y + 0.5f, size - y - 0.5f));
            float fade = smoothStep(0.0f, 56.0f, edge);
            blendPixel(background, x, y, pixelAt(art, x, y), fade);
        }
    return background;
}

Canvas drawTitleLogo() {
    Canvas logo = makeCanvas(94, 66);
    // Five balls in an arc above the word.
    for (int i = 0; i < 5; i++) {
        static const int kinds[5] = {4, 2, 5, 6, 7};
        float cx = 15.0f + i * 16.0f;
        float cy = 12.0f - std::sin((i / 4.0f) * pi) * 5.0f + 3.0f;
        paintBall(logo, kinds[i], cx, cy, 7.2f);
    }
    drawFittedText(logo, fontSansCondensedBold, "Marbolo", 3, 25, 88, 34, rgb(0xFFFFFF), rgb(0xFFC83C), rgb(0x0E1A3A),
                   2.0f, true);
    addGlow(logo, 1.6f, rgb(0x000818), 0.55f, 1, 2);
    return logo;
}

Canvas drawTitleBalls() {
    Canvas sheet = makeCanvas(96, 72);
    static const int kinds[3] = {4, 5, 7};
    static const float radii[4] = {11.2f, 8.5f, 5.8f, 3.2f};
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 4; column++) {
            Canvas cell = makeCanvas(24, 24);
            paintBall(cell, kinds[row], 12.0f, 12.0f, radii[column]);
            copyCanvas(sheet, cell, column * 24, row * 24);
        }
    return sheet;
}
