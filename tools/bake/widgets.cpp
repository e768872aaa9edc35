// SPDX-License-Identifier: GPL-3.0-or-later
// Interface pictures: the explosion frames, the message panel, the menu bars and the online icons.
#include <cmath>

#include "pictures.h"

namespace {

// Paints the interface pictures in code and returns each one as a new Canvas. The explosion runs a
// shader over eight separate cells: the frame number reaches it through ExplosionContext, picks
// that frame's radius, heat and opacity, and the resulting heat becomes a colour in fireRamp. The
// panel and the menu bar take 4 x 4 samples in each pixel and choose a colour by how deep the
// sample lies inside a rounded rectangle. The online picture is put together from small canvases
// copied to fixed places.
const float pi = 3.14159265f;

// Temperature ramp of the explosion: smoke, dark red, orange, yellow, white.
Colour fireRamp(float heat) {
    static const float stops[5] = {0.0f, 0.25f, 0.48f, 0.72f, 1.0f};
    static const int colours[5] = {0x5E5A58, 0x8A1C08, 0xFF6A10, 0xFFD040, 0xFFFFE8};
    heat = clamp01(heat);
    for (int i = 1; i < 5; i++)
        if (heat <= stops[i])
            return mixColour(rgb(colours[i - 1]), rgb(colours[i]), (heat - stops[i - 1]) / (stops[i] - stops[i - 1]));
    return rgb(colours[4]);
}

struct ExplosionContext {
    int frame;
};

Colour explosionShader(float px, float py, const void* context) {
    // The frame number indexes the eight-entry tables below without a check, so it must stay
    // within 0 to 7.
    int f = static_cast<const ExplosionContext*>(context)->frame;
    // Per frame: the fireball's radius, how hot it still is, how opaque, how much it has broken up.
    static const float radius[8] = {6.5f, 8.8f, 10.2f, 11.0f, 11.4f, 11.7f, 11.9f, 12.0f};
    // With core at 1 the heat in frame 0 is 1.35 * 1.2 = 1.62 before turbulence, which fireRamp
    // clamps to white. By frame 6 it is only 0.072, near the smoke end.
    static const float heatScale[8] = {1.35f, 1.15f, 0.95f, 0.72f, 0.45f, 0.22f, 0.06f, -0.05f};
    static const float opacity[8] = {1.0f, 1.0f, 1.0f, 0.97f, 0.88f, 0.7f, 0.5f, 0.3f};
    static const float breakup[8] = {0.0f, 0.0f, 0.05f, 0.15f, 0.3f, 0.45f, 0.58f, 0.7f};
    float dx = px - 12.0f, dy = py - 12.0f;
    float dist = std::sqrt(dx * dx + dy * dy);
    float angle = std::atan2(dy, dx);
    // The first noise term varies with direction and makes the rim lumpy, the second varies with
    // position. Both also move with the frame number, so the outline changes from frame to frame.
    float billow = 0.8f + 0.22f * valueNoise(angle * 1.9f + 5.0f, f * 0.6f, 91) +
                   0.1f * valueNoise(dx * 0.4f + 9, dy * 0.4f + f * 0.7f, 17);
    float d = dist / (radius[f] * billow);
    if (d > 1.0f) return Colour{0, 0, 0, 0};
    // 1 at the centre of the fireball and 0 at its uneven rim.
    float core = 1.0f - d;
    float turbulence = fractalNoise(px * 0.28f + f * 1.3f, py * 0.28f - f * 0.9f, 5, 3);
    float heat = heatScale[f] * (0.35f + 0.85f * std::sqrt(core)) + (turbulence - 0.5f) * 0.35f;
    Colour c = fireRamp(heat);
    // The threshold rises with the frame, so the fire opens into holes where turbulence is low.
    // The core term raises the value towards the centre, which therefore holds together longest.
    // The next line leaves this out for frames 0 and 1, keeping them solid.
    float puff = smoothStep(breakup[f] - 0.15f, breakup[f] + 0.15f, turbulence + core * 0.35f);
    c.a = clamp01(smoothStep(0.0f, 0.22f, core) * opacity[f] * (f < 2 ? 1.0f : puff));
    return c;
}

// Panel fill by row: a light body tinted blue near the top, a little darker near the bottom.
Colour panelFill(float y) {
    // The bands are thirds of the 75-row panel. Both blends meet the flat middle at 0xF0F3F8, so
    // no seam shows at rows 25 and 50.
    if (y < 25) return mixColour(rgb(0xD6E2F4), rgb(0xF0F3F8), smoothStep(3.0f, 25.0f, y));
    if (y < 50) return rgb(0xF0F3F8);
    return mixColour(rgb(0xF0F3F8), rgb(0xDCE3EE), smoothStep(50.0f, 72.0f, y));
}

}   // namespace

Canvas drawExplosionStrip() {
    Canvas strip = makeCanvas(192, 24);
    for (int f = 0; f < 8; f++) {
        Canvas frame = makeCanvas(24, 24);
        ExplosionContext context{f};
        paintShader(frame, 0, 0, 24, 24, explosionShader, &context, 4);
        if (f <= 3) {
            // Sparks flying out of the blast.
            BakeRandom random{static_cast<uint32_t>(1234)};
            for (int i = 0; i < 7; i++) {
                float a = randomUnit(random) * 2 * pi;
                float speed = 0.7f + randomUnit(random) * 0.5f;
                float r0 = (3.0f + f * 3.2f) * speed, r1 = r0 + 2.5f + f * 0.5f;
                if (r1 > 11.5f) r1 = 11.5f;
                if (r0 >= r1) continue;
                drawLine(frame, 12 + std::cos(a) * r0, 12 + std::sin(a) * r0, 12 + std::cos(a) * r1,
                         12 + std::sin(a) * r1, 1.1f, rgb(f < 2 ? 0xFFF6C0 : 0xFFB040, 1.0f - f * 0.2f));
            }
        }
        if (f <= 2) addGlow(frame, 1.6f, rgb(0xFFC040), 0.6f - f * 0.15f);
        copyCanvas(strip, frame, f * 24, 0);
    }
    return strip;
}

Canvas drawPanelPicture() {
    const int w = 108, h = 75;
    Canvas panel = makeCanvas(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float px = x + 0.5f, py = y + 0.5f;
            // Sample the rounded outline finely for smooth corners.
            float r = 0, g = 0, b = 0, a = 0;
            const int n = 4;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    float sx = x + (i + 0.5f) / n, sy = y + (j + 0.5f) / n;
                    float d = roundRectDistance(sx, sy, 0, 0, static_cast<float>(w), static_cast<float>(h), 9.0f);
                    if (d > 0) continue;
                    Colour c;
                    if (d > -2.5f) c = rgb(0x1C2C4C);        // dark frame
                    else if (d > -3.5f) c = rgb(0x8EA8D8);   // light inner line
                    else if (d > -4.5f) c = rgb(0xC4D2EA);
                    else c = panelFill(sy);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    a += 1;
                }
            (void)px;
            (void)py;
            if (a > 0) pixelAt(panel, x, y) = Colour{r / a, g / a, b / a, a / (n * n)};
        }
    return panel;
}

Canvas drawMenuBar(bool highlighted) {
    const int w = 30, h = 24;
    Canvas bar = makeCanvas(w, h);
    Colour top = highlighted ? rgb(0xFFD868) : rgb(0x4C6EB0);
    Colour bottom = highlighted ? rgb(0xE0740E) : rgb(0x1C2E60);
    Colour border = highlighted ? rgb(0x6A2E00) : rgb(0x0A1430);
    float opacity = highlighted ? 1.0f : 0.94f;
    const int n = 4;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    float sx = x + (i + 0.5f) / n, sy = y + (j + 0.5f) / n;
                    float d = roundRectDistance(sx, sy, 0, 0, static_cast<float>(w), static_cast<float>(h), 7.0f);
                    if (d > 0) continue;
                    Colour c;
                    if (d > -1.1f) {
                        c = border;
                    } else {
                        float t = (sy - 1.0f) / (h - 2.0f);
                        c = mixColour(top, bottom, t);
                        // Glassy sheen over the upper half, a lit line just inside the top.
                        if (sy < h * 0.5f)
                            c = mixColour(c, Colour{1, 1, 1, 1}, 0.18f * (1.0f - sy / (h * 0.5f)) + 0.05f);
                        if (d > -2.1f && sy < h * 0.5f) c = mixColour(c, Colour{1, 1, 1, 1}, 0.35f);
                    }
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    a += 1;
                }
            if (a > 0) pixelAt(bar, x, y) = Colour{r / a, g / a, b / a, a / (n * n) * opacity};
        }
    return bar;
}

Canvas drawOnlinePicture() {
    Canvas picture = makeCanvas(28, 28);
    // Light segment (10 x 20 at (1, 1)): a glowing capsule.
    Canvas segment = makeCanvas(10, 20);
    fillRoundRect(segment, 2.0f, 2.0f, 6.0f, 16.0f, 3.0f, rgb(0x60C8FF));
    fillRoundRect(segment, 3.0f, 3.0f, 3.0f, 13.0f, 1.5f, rgb(0xE8F8FF));
    addGlow(segment, 1.0f, rgb(0x2090FF), 0.7f);
    copyCanvas(picture, segment, 1, 1);
    // Scroll arrows (10 x 9 at (16, 1) up and (16, 12) down).
    for (int down = 0; down < 2; down++) {
        // The down arrow is the up arrow mirrored in the 9-pixel height: y becomes 9 - y, so the
        // tip at 0.5 moves to 8.5. The smaller triangle drawn second leaves the dark one showing
        // as an outline.
        Canvas arrow = makeCanvas(10, 9);
        float up[6] = {5.0f, 0.5f, 9.5f, 8.0f, 0.5f, 8.0f};
        float dn[6] = {5.0f, 8.5f, 9.5f, 1.0f, 0.5f, 1.0f};
        fillPolygon(arrow, down ? dn : up, 3, rgb(0x1C2C4C));
        float iu[6] = {5.0f, 2.6f, 7.6f, 7.0f, 2.4f, 7.0f};
        float id[6] = {5.0f, 6.4f, 7.6f, 2.0f, 2.4f, 2.0f};
        fillPolygon(arrow, down ? id : iu, 3, rgb(0x4A7AD0));
        copyCanvas(picture, arrow, 16, down ? 12 : 1);
    }
    return picture;
}
