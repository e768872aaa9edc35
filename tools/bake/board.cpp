// SPDX-License-Identifier: GPL-3.0-or-later
// Board pictures: the six tile styles, the path marks, the cursor frames and the selection markers.
#include <cmath>

#include "pictures.h"

namespace {

// Adds a one-pixel bevel (light top-left edge, dark bottom-right edge) to a cell.
Colour bevel(Colour c, int x, int y, int cell, float light, float dark) {
    if (x == 0 || y == 0) return mixColour(c, Colour{1, 1, 1, 1}, light);
    if (x == cell - 1 || y == cell - 1) return mixColour(c, Colour{0, 0, 0, 1}, dark);
    return c;
}

Colour tileColour(int style, int x, int y, int cell) {
    float u = (x + 0.5f) / cell, v = (y + 0.5f) / cell;
    float cu = u - 0.5f, cv = v - 0.5f;
    float centre = 1.0f - (cu * cu + cv * cv) * 0.6f;
    switch (style) {
        case 0: {
            // Slate: cool blue-grey cells with a soft bevel and a faint dome.
            Colour c = scaleColour(rgb(0x43506A), 0.92f + 0.1f * centre);
            float grain = fractalNoise(u * 5, v * 5, 11, 2);
            c = scaleColour(c, 0.96f + grain * 0.06f);
            return bevel(c, x, y, cell, 0.22f, 0.45f);
        }
        case 1: {
            // Walnut: warm wood with grain running across the cell.
            float grain = fractalNoise(u * 1.5f, v * 9.0f + u * 2.0f, 23, 3);
            float rings = 0.5f + 0.5f * std::sin((v * 6.0f + grain * 5.0f) * 3.14159f);
            Colour c = mixColour(rgb(0x5A3A24), rgb(0x6E4A2E), rings * 0.7f + grain * 0.3f);
            return bevel(c, x, y, cell, 0.2f, 0.45f);
        }
        case 2: {
            // Midnight: deep navy with a thin lighter grid line.
            Colour c = mixColour(rgb(0x1E2C4E), rgb(0x26375E), centre);
            if (x == 0 || y == 0) c = rgb(0x3A5183);
            return c;
        }
        case 3: {
            // Felt: card-table green with fine fibres and a darker seam.
            float fibre = hashNoise(x, y, 31) * 0.5f + fractalNoise(u * 8, v * 8, 37, 2) * 0.5f;
            Colour c = mixColour(rgb(0x22533A), rgb(0x2C6646), fibre);
            c = scaleColour(c, 0.9f + 0.12f * centre);
            if (x == cell - 1 || y == cell - 1) c = rgb(0x173A28);
            return c;
        }
        case 4: {
            // Marble: grey stone with soft veins, bevelled.
            float n = fractalNoise(u * 3 + 7, v * 3 + 2, 41, 4);
            float vein = std::fabs(std::sin((u * 2.0f + v * 3.0f + n * 4.0f) * 3.14159f));
            Colour c = mixColour(rgb(0x545A66), rgb(0x6A707C), n);
            c = mixColour(rgb(0x7C8390), c, smoothStep(0.0f, 0.18f, vein));
            return bevel(c, x, y, cell, 0.25f, 0.5f);
        }
        default: {
            // Plum: sunken rounded cups in dark purple.
            float d = std::fmax(std::fabs(cu), std::fabs(cv));
            Colour c = rgb(0x3C2C52);
            if (d < 0.38f) {
                float t = (cv + 0.5f);
                c = mixColour(rgb(0x2C1F3F), rgb(0x4A3866), t);
            } else if (d < 0.43f) {
                c = cv > -cu ? rgb(0x574373) : rgb(0x24193A);
            }
            return c;
        }
    }
}

const int pathHex[4] = {0xFFE030, 0x30E8FF, 0x50FF50, 0xFFFFFF};

const int selectionHex[4] = {0xFFFFFF, 0xFFE040, 0x40E8FF, 0x60FF70};

}   // namespace

Canvas drawTileSheet(int cell) {
    Canvas sheet = makeCanvas(cell, cell * 6);
    for (int style = 0; style < 6; style++)
        for (int y = 0; y < cell; y++)
            for (int x = 0; x < cell; x++) pixelAt(sheet, x, style * cell + y) = tileColour(style, x, y, cell);
    return sheet;
}

Canvas drawPathSheet(int cell) {
    // Drawn half-blended over the tiles: a rounded plate with a bright rim and a lit dot in its
    // middle, so the cells of the path read as a trail of stepping stones.
    Canvas sheet = makeCanvas(cell, cell * 4);
    float inset = cell > 20 ? 3.0f : 2.0f;
    float radius = cell * 0.24f;
    float dot = cell * 0.16f;
    for (int style = 0; style < 4; style++) {
        Colour base = rgb(pathHex[style]);
        for (int y = 0; y < cell; y++)
            for (int x = 0; x < cell; x++) {
                float px = x + 0.5f, py = y + 0.5f;
                float d = roundRectDistance(px, py, inset, inset, cell - 2 * inset, cell - 2 * inset, radius);
                if (d > 0) continue;
                float cx = px - cell * 0.5f, cy = py - cell * 0.5f;
                float r = std::sqrt(cx * cx + cy * cy);
                Colour c = scaleColour(base, 0.55f);
                if (d > -1.0f) c = base;
                if (r < dot) c = mixColour(base, Colour{1, 1, 1, 1}, 0.5f * (1 - r / dot));
                pixelAt(sheet, x, style * cell + y) = c;
            }
    }
    return sheet;
}

Canvas drawCursorSheet() {
    Canvas sheet = makeCanvas(28, 112);
    for (int style = 0; style < 4; style++) {
        Canvas frame = makeCanvas(28, 28);
        Colour outline = rgb(0x101828, 0.9f);
        if (style == 0) {
            // White corner brackets.
            const float arm = 8.5f, t = 2.4f, lo = 2.0f, hi = 26.0f;
            for (int pass = 0; pass < 2; pass++) {
                float grow = pass == 0 ? 1.0f : 0.0f;
                Colour c = pass == 0 ? outline : rgb(0xFFFFFF);
                for (int corner = 0; corner < 4; corner++) {
                    float sx = (corner & 1) ? -1.0f : 1.0f, sy = (corner & 2) ? -1.0f : 1.0f;
                    float ox = (corner & 1) ? hi : lo, oy = (corner & 2) ? hi : lo;
                    float ax = sx > 0 ? ox - grow : ox - arm - grow, ay = sy > 0 ? oy - grow : oy - t - grow;
                    fillRoundRect(frame, ax, ay, arm + 2 * grow, t + 2 * grow, 1.0f, c);
                    float bx = sx > 0 ? ox - grow : ox - t - grow, by = sy > 0 ? oy - grow : oy - arm - grow;
                    fillRoundRect(frame, bx, by, t + 2 * grow, arm + 2 * grow, 1.0f, c);
                }
            }
            addGlow(frame, 1.2f, rgb(0xFFFFFF), 0.5f);
        } else if (style == 1) {
            // Golden rounded frame.
            strokeRoundRect(frame, 1.0f, 1.0f, 26.0f, 26.0f, 7.0f, 4.2f, outline);
            strokeRoundRect(frame, 2.0f, 2.0f, 24.0f, 24.0f, 6.0f, 2.2f, rgb(0xFFC830));
            strokeRoundRect(frame, 2.0f, 2.0f, 24.0f, 24.0f, 6.0f, 1.0f, rgb(0xFFF2B0));
            addGlow(frame, 1.3f, rgb(0xFFB000), 0.45f);
        } else if (style == 2) {
            // Four cyan arrowheads pointing at the cell from each side.
            for (int pass = 0; pass < 2; pass++) {
                float g = pass == 0 ? 1.1f : 0.0f;
                Colour c = pass == 0 ? outline : rgb(0x50F0FF);
                float tips[4][6] = {{14, 6.5f, 9.5f, 1.0f, 18.5f, 1.0f},
                                    {14, 21.5f, 9.5f, 27.0f, 18.5f, 27.0f},
                                    {6.5f, 14, 1.0f, 9.5f, 1.0f, 18.5f},
                                    {21.5f, 14, 27.0f, 9.5f, 27.0f, 18.5f}};
                for (int i = 0; i < 4; i++) {
                    float p[6];
                    float mx = (tips[i][0] + tips[i][2] + tips[i][4]) / 3,
                          my = (tips[i][1] + tips[i][3] + tips[i][5]) / 3;
                    for (int k = 0; k < 3; k++) {
                        float vx = tips[i][2 * k] - mx, vy = tips[i][2 * k + 1] - my;
                        float len = std::sqrt(vx * vx + vy * vy);
                        p[2 * k] = tips[i][2 * k] + vx / len * g * 1.6f;
                        p[2 * k + 1] = tips[i][2 * k + 1] + vy / len * g * 1.6f;
                    }
                    fillPolygon(frame, p, 3, c);
                }
            }
            strokeRoundRect(frame, 3.0f, 3.0f, 22.0f, 22.0f, 4.0f, 1.0f, rgb(0x50F0FF, 0.55f));
            addGlow(frame, 1.2f, rgb(0x00D0FF), 0.4f);
        } else {
            // Green ring with four ticks, like a sight.
            strokeCircle(frame, 14, 14, 11.6f, 4.0f, outline);
            strokeCircle(frame, 14, 14, 11.6f, 2.0f, rgb(0x70FF80));
            for (int i = 0; i < 4; i++) {
                float ax = (i == 0) ? 1.0f : (i == 1 ? 27.0f : 14.0f);
                float ay = (i == 2) ? 1.0f : (i == 3 ? 27.0f : 14.0f);
                float bx = (i == 0) ? 6.0f : (i == 1 ? 22.0f : 14.0f);
                float by = (i == 2) ? 6.0f : (i == 3 ? 22.0f : 14.0f);
                drawLine(frame, ax, ay, bx, by, 3.6f, outline);
                drawLine(frame, ax, ay, bx, by, 1.8f, rgb(0xD0FFD0));
            }
            addGlow(frame, 1.2f, rgb(0x30FF50), 0.4f);
        }
        copyCanvas(sheet, frame, 0, style * 28);
    }
    return sheet;
}

Canvas drawSelectionSheet() {
    // Plain-colour hatching: the pattern looks the same whichever top-left part of the frame a
    // smaller cell uses. Gaps are transparent (colour key).
    Canvas sheet = makeCanvas(24, 96);
    for (int style = 0; style < 4; style++) {
        Colour base = rgb(selectionHex[style]);
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 24; x++) {
                bool on;
                switch (style) {
                    case 0:
                        on = ((x + y) & 3) != 3;
                        break;   // diagonal stripes
                    case 1:
                        on = ((x - y) & 3) != 3;
                        break;   // the other diagonal
                    case 2:
                        on = (y & 1) == 0 || (x % 4) == 0;
                        break;   // fine lattice
                    default:
                        on = !((x & 1) && (y & 1));
                        break;   // dotted mesh
                }
                if (on) pixelAt(sheet, x, style * 24 + y) = base;
            }
    }
    return sheet;
}
