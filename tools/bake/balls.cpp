// SPDX-License-Identifier: GPL-3.0-or-later
// The ball sheets: glossy shaded spheres for the plain colours, mixed balls and the special balls.
#include <cmath>
#include <cstdio>

#include "pictures.h"
#include "text.h"

namespace {

const float pi = 3.14159265f;

const int plainHex[8] = {0xF2F2F0, 0xFFD81C, 0xFF8412, 0xE0242A, 0x2FB83A, 0x2ED6E6, 0x2F57E8, 0x2A2A33};

struct Vec3 {
    float x, y, z;
};

Vec3 normalise(Vec3 v) {
    float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vec3{v.x / len, v.y / len, v.z / len};
}

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Lighting of a glossy ball: key light from the upper left, a coloured bounce from the lower
// right, a sharp specular spot and a darkened rim.
Colour shadeSphere(Colour base, Vec3 n, float gloss, float shine) {
    const Vec3 light = normalise(Vec3{-0.5f, -0.62f, 0.62f});
    const Vec3 bounceDir = normalise(Vec3{0.55f, 0.7f, 0.25f});
    const Vec3 half = normalise(Vec3{light.x, light.y, light.z + 1.0f});
    float diffuse = std::fmax(0.0f, dot(n, light));
    float bounce = std::pow(std::fmax(0.0f, dot(n, bounceDir)), 2.0f);
    float specular = std::pow(std::fmax(0.0f, dot(n, half)), gloss);
    float broad = std::pow(std::fmax(0.0f, dot(n, half)), 6.0f);
    float rim = 0.72f + 0.28f * n.z;
    float k = (0.36f + 0.74f * diffuse) * rim;
    Colour c{base.r * k, base.g * k, base.b * k, 1};
    c.r += (base.r * 0.5f + 0.12f) * bounce * 0.35f;
    c.g += (base.g * 0.5f + 0.12f) * bounce * 0.35f;
    c.b += (base.b * 0.5f + 0.14f) * bounce * 0.35f;
    float s = specular * shine + broad * 0.12f * shine;
    c.r = clamp01(c.r + s);
    c.g = clamp01(c.g + s);
    c.b = clamp01(c.b + s);
    return c;
}

struct BallContext {
    int kind;
    float cx, cy, r;
};

// A small engraved shape per plain colour, so colours can be told apart without colour vision:
// dot, triangle, square, diamond, plus, ring, cross, star. (x, y) relative to the ball's centre in
// radii; the mark sits a little below the middle, away from the highlight.
bool inColourMark(int colour, float x, float y) {
    float u = x / 0.34f, v = (y - 0.12f) / 0.34f;
    float au = std::fabs(u), av = std::fabs(v);
    switch (colour) {
        case 0:
            return u * u + v * v < 0.3f;
        case 1:
            return v < 0.6f && v > -0.85f + 0.0f && au < (v + 0.85f) * 0.62f;
        case 2:
            return au < 0.62f && av < 0.62f;
        case 3:
            return au + av < 0.85f;
        case 4:
            return (au < 0.24f && av < 0.85f) || (av < 0.24f && au < 0.85f);
        case 5:
            return u * u + v * v < 0.72f && u * u + v * v > 0.22f;
        case 6:
            return (std::fabs(u - v) < 0.34f || std::fabs(u + v) < 0.34f) && au < 0.7f && av < 0.7f;
        default: {
            float angle = std::atan2(v, u), d = std::sqrt(u * u + v * v);
            float star = 0.45f + 0.45f * std::pow(std::fabs(std::cos(angle * 2.5f + 1.5708f * 0.0f)), 3.0f);
            return d < star;
        }
    }
}

Colour ringColour(float nx) {
    int index = static_cast<int>(std::floor((nx + 1.0f) * 0.5f * 8.0f));
    if (index < 0) index = 0;
    if (index > 7) index = 7;
    return plainBallColour(index);
}

// Paint bucket: a metal pail seen slightly from above, full of bright paint, with a handle and
// a drip down its front.
Colour bucketShader(float px, float py, const BallContext& b) {
    float x = (px - b.cx) / b.r, y = (py - b.cy) / b.r;
    const float topY = -0.28f, bottomY = 0.86f, topHalf = 0.8f, bottomHalf = 0.6f, ellipseH = 0.24f;
    // Paint surface (ellipse at the top opening).
    float ex = x / topHalf, ey = (y - topY) / ellipseH;
    bool inOpening = ex * ex + ey * ey <= 1.0f;
    // Body between the top and the bottom ellipse.
    float t = (y - topY) / (bottomY - topY);
    float halfW = topHalf + (bottomHalf - topHalf) * t;
    float by = (y - bottomY) / (ellipseH * 0.75f);
    float bx = x / bottomHalf;
    bool inBody = (y >= topY && y <= bottomY && std::fabs(x) <= halfW) || (bx * bx + by * by <= 1.0f && y >= bottomY);
    // Handle: an arc above the opening.
    float hx = x / 0.78f, hy = (y - topY + 0.02f) / 0.78f;
    float hd = std::sqrt(hx * hx + hy * hy);
    bool inHandle = y < topY && std::fabs(hd - 1.0f) < 0.085f;
    // Drip of paint down the front.
    bool inDrip = std::fabs(x + 0.22f) < 0.11f && y > topY && y < topY + 0.55f + 0.05f;
    float dripEnd = (x + 0.22f) / 0.14f, dripEndY = (y - (topY + 0.58f)) / 0.14f;
    if (dripEnd * dripEnd + dripEndY * dripEndY <= 1.0f) inDrip = true;
    Colour paint = hsv(0.83f + 0.12f * x, 0.85f, 1.0f);
    if (inOpening) {
        // Swirled rainbow paint; the far rim shows as a thin band of metal.
        float rimD = ex * ex + ey * ey;
        if (rimD > 0.78f && ey < 0) return Colour{0.55f, 0.6f, 0.66f, 1};
        float angle = std::atan2(ey, ex) / (2 * pi) + 0.35f * std::sqrt(rimD);
        Colour c = hsv(angle, 0.75f, 1.0f);
        float gloss = std::pow(clamp01(1.0f - ((ex + 0.35f) * (ex + 0.35f) + (ey + 0.2f) * (ey + 0.2f)) * 3.0f), 2.0f);
        return mixColour(c, Colour{1, 1, 1, 1}, gloss * 0.7f);
    }
    if (inDrip && inBody) return scaleColour(paint, 0.9f + 0.1f * (1 - t));
    if (inBody) {
        // Cylindrical shading of brushed metal with two ridges.
        float u = x / halfW;
        float shade = 0.55f + 0.45f * std::cos((u + 0.35f) * 1.4f);
        float highlight = std::pow(std::fmax(0.0f, 1.0f - std::fabs(u + 0.45f) * 4.0f), 2.0f);
        Colour metal{0.52f * shade + highlight * 0.45f, 0.58f * shade + highlight * 0.45f,
                     0.68f * shade + highlight * 0.45f, 1};
        if (std::fabs(y - 0.1f) < 0.05f || std::fabs(y - 0.62f) < 0.05f) metal = scaleColour(metal, 0.72f);
        return metal;
    }
    if (inHandle) return Colour{0.35f, 0.37f, 0.42f, 1};
    return Colour{0, 0, 0, 0};
}

Colour ballShader(float px, float py, const void* context) {
    const BallContext& b = *static_cast<const BallContext*>(context);
    int kind = b.kind;
    if (kind == 17) return bucketShader(px, py, b);
    float cx = b.cx, cy = b.cy, r = b.r;
    if (kind == 13 || kind == 14) {
        // Bomb and grenade bodies are smaller and sit lower, leaving room for fuse or lever.
        r = b.r * 0.8f;
        cy = b.cy + b.r * 0.17f;
    }
    float dx = (px - cx) / r, dy = (py - cy) / r;
    float d2 = dx * dx + dy * dy;
    if (kind == 15) {
        // Rock: an irregular outline from angular noise.
        float angle = std::atan2(dy, dx);
        float wobble = 0.86f + 0.1f * valueNoise(angle * 1.6f + 10.0f, 3.0f, 77) + 0.05f * std::cos(angle * 3 + 1);
        float d = std::sqrt(d2) / wobble;
        if (d > 1.0f) return Colour{0, 0, 0, 0};
        float nz = std::sqrt(std::fmax(0.0f, 1.0f - d * d)) * 0.8f + 0.2f;
        float gx = (valueNoise(dx * 4 + 0.1f, dy * 4, 5) - valueNoise(dx * 4 - 0.1f, dy * 4, 5)) * 4.0f;
        float gy = (valueNoise(dx * 4, dy * 4 + 0.1f, 5) - valueNoise(dx * 4, dy * 4 - 0.1f, 5)) * 4.0f;
        Vec3 n = normalise(Vec3{dx / wobble * 0.9f + gx * 0.35f, dy / wobble * 0.9f + gy * 0.35f, nz});
        float speckle = fractalNoise(dx * 6 + 3, dy * 6 + 3, 19, 3);
        Colour base = mixColour(rgb(0x6E6A66), rgb(0xA8A29A), speckle);
        if (hashNoise(static_cast<int>(dx * 9 + 20), static_cast<int>(dy * 9 + 20), 3) > 0.86f)
            base = scaleColour(base, 0.8f);
        return shadeSphere(base, n, 12.0f, 0.25f);
    }
    if (d2 > 1.0f) return Colour{0, 0, 0, 0};
    float nz = std::sqrt(1.0f - d2);
    Vec3 n{dx, dy, nz};
    Colour base;
    float gloss = 48.0f, shine = 0.95f;
    if (kind >= 1 && kind <= 8) {
        base = plainBallColour(kind - 1);
        if (inColourMark(kind - 1, dx, dy))
            base = kind == 8 ? rgb(0x50505C) : scaleColour(base, kind == 1 ? 0.8f : 0.74f);
    } else if (kind >= 9 && kind <= 12) {
        static const int pairs[4][2] = {{2, 3}, {1, 4}, {5, 6}, {7, 0}};
        Colour a = plainBallColour(pairs[kind - 9][0]), c = plainBallColour(pairs[kind - 9][1]);
        float split = dx + dy;   // the seam runs from the upper right to the lower left
        base = split < 0 ? a : c;
        if (std::fabs(split) < 0.07f) base = mixColour(base, Colour{0.1f, 0.1f, 0.12f, 1}, 0.6f);
    } else if (kind == 13) {
        base = rgb(0x26262E);
        // A band of all eight colours around the bomb's middle.
        float band = dy - 0.08f + 0.18f * dx * dx;
        if (std::fabs(band) < 0.2f)
            base = scaleColour(ringColour(dx / std::sqrt(std::fmax(0.05f, 1 - dy * dy))), 0.95f);
        else if (std::fabs(band) < 0.27f) base = rgb(0x9098A8);
    } else if (kind == 14) {
        // Grenade: olive body with a grid of grooves.
        base = rgb(0x5F7A32);
        float gu = dx / std::fmax(0.3f, nz * 0.6f + 0.4f) * 1.6f;
        float gv = dy * 2.2f;
        float fu = gu - std::floor(gu), fv = gv - std::floor(gv);
        if (fu < 0.16f || fv < 0.16f) base = rgb(0x34451A);
        gloss = 20.0f;
        shine = 0.5f;
    } else if (kind == 16) {
        float angle = std::atan2(dy, dx) / (2 * pi);
        base = hsv(angle + 0.25f * std::sqrt(d2), 0.8f, 1.0f);
    } else if (kind >= 18 && kind <= 20) {
        base = dy - dx * 0.0f < 0 ? plainBallColour(3) : plainBallColour(4);
        if (std::fabs(dy) < 0.06f) base = mixColour(base, Colour{0.1f, 0.1f, 0.1f, 1}, 0.5f);
    } else {
        base = rgb(0x808080);
    }
    return shadeSphere(base, n, gloss, shine);
}

void paintBomb(Canvas& canvas, float cx, float cy, float r) {
    // A metal collar on top of the body, a dark curved fuse and a bright spark at its end.
    float bodyTop = cy + r * 0.17f - r * 0.8f;
    float collarW = r * 0.42f, collarH = std::fmax(2.0f, r * 0.24f);
    fillRoundRect(canvas, cx - collarW * 0.5f, bodyTop - collarH * 0.45f, collarW, collarH, r * 0.06f, rgb(0x7A808C));
    fillRoundRect(canvas, cx - collarW * 0.5f, bodyTop - collarH * 0.45f, collarW, collarH * 0.4f, r * 0.05f,
                  rgb(0xB8BEC8));
    float x0 = cx, y0 = bodyTop - collarH * 0.4f;
    float x1 = cx + r * 0.12f, y1 = bodyTop - r * 0.42f;
    float x2 = cx + r * 0.55f, y2 = bodyTop - r * 0.3f;
    float width = std::fmax(1.3f, r * 0.14f);
    for (int i = 0; i <= 16; i++) {
        float t = i / 16.0f, u = 1 - t;
        float x = u * u * x0 + 2 * u * t * x1 + t * t * x2, y = u * u * y0 + 2 * u * t * y1 + t * t * y2;
        fillCircle(canvas, x, y, width * 0.5f, rgb(0x4A3C30));
    }
    fillCircle(canvas, x2, y2, r * 0.34f, rgb(0xFF9A20, 0.35f));
    fillCircle(canvas, x2, y2, r * 0.22f, rgb(0xFFC040, 0.8f));
    fillCircle(canvas, x2, y2, std::fmax(0.9f, r * 0.12f), rgb(0xFFFFE0));
}

void paintGrenadeTop(Canvas& canvas, float cx, float cy, float r) {
    float bodyTop = cy + r * 0.17f - r * 0.8f;
    // Pin ring on the left, a grey fuse head and the lever along the right side.
    strokeCircle(canvas, cx - r * 0.38f, bodyTop - r * 0.22f, r * 0.22f, std::fmax(1.1f, r * 0.1f), rgb(0xE0E4EA));
    fillRoundRect(canvas, cx - r * 0.28f, bodyTop - r * 0.3f, r * 0.56f, r * 0.42f, r * 0.1f, rgb(0x7E8590));
    fillRoundRect(canvas, cx - r * 0.28f, bodyTop - r * 0.3f, r * 0.56f, r * 0.14f, r * 0.06f, rgb(0xC8CED6));
    float lever[8] = {cx + r * 0.12f, bodyTop - r * 0.32f, cx + r * 0.5f,  bodyTop - r * 0.24f,
                      cx + r * 0.74f, bodyTop + r * 0.7f,  cx + r * 0.56f, bodyTop + r * 0.12f};
    fillPolygon(canvas, lever, 4, rgb(0xA8AEB8));
}

void paintMultiplierLabel(Canvas& canvas, int kind, float cx, float cy, float r) {
    char label[4] = {'x', static_cast<char>('0' + (kind - 17) * 3), 0, 0};
    float w = r * 1.45f, h = r * 0.95f;
    drawFittedText(canvas, fontSansBold, label, cx - w * 0.5f, cy - h * 0.5f + r * 0.02f, w, h, rgb(0xFFFFFF),
                   rgb(0xFFF0B0), rgb(0x101010, 0.85f), r > 9 ? 1.2f : 1.0f, false);
}

}   // namespace

Colour plainBallColour(int index) { return rgb(plainHex[index & 7]); }

void paintBall(Canvas& canvas, int kind, float cx, float cy, float radius) {
    BallContext context{kind, cx, cy, radius};
    int x0 = static_cast<int>(std::floor(cx - radius - 2)), y0 = static_cast<int>(std::floor(cy - radius - 2));
    int x1 = static_cast<int>(std::ceil(cx + radius + 2)), y1 = static_cast<int>(std::ceil(cy + radius + 2));
    paintShader(canvas, x0, y0, x1, y1, ballShader, &context, 5);
    if (kind == 14) paintGrenadeTop(canvas, cx, cy, radius);
    if (kind == 13) paintBomb(canvas, cx, cy, radius);
    if (kind >= 18 && kind <= 20) paintMultiplierLabel(canvas, kind, cx, cy, radius);
}

Canvas drawBallSheet(int cell) {
    Canvas sheet = makeCanvas(cell, cell * 20);
    for (int kind = 1; kind <= 20; kind++) {
        Canvas ball = makeCanvas(cell, cell);
        float radius = cell * 0.45f;
        float centre = cell * 0.5f;
        paintBall(ball, kind, centre, centre, radius);
        // A soft contact shadow below and to the right lifts the ball off the board.
        addGlow(ball, cell / 14.0f, Colour{0, 0, 0, 1}, 0.45f, 1, 1);
        copyCanvas(sheet, ball, 0, (kind - 1) * cell);
    }
    return sheet;
}
