// SPDX-License-Identifier: GPL-3.0-or-later
// Floating-point RGBA canvas and the drawing primitives the baker paints its pictures with.
#include "paint.h"

#include <algorithm>
#include <cmath>

// Holds the pixel store and everything painted onto it. Each shape function packs its geometry and
// colour into a small struct, works out a bounding box and hands both to paintShader with a
// matching inside-or-outside test. paintShader samples that test at several points per pixel and
// passes the average to blendPixel, where compositing takes place. Glows are built from a blurred
// copy of the alpha channel laid under the original pixels. The noise and random functions depend
// only on their inputs or the caller's state, so results repeat from run to run.
Canvas makeCanvas(int width, int height, Colour fill) {
    Canvas canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.pixels.assign(static_cast<size_t>(width) * height, fill);
    return canvas;
}

Colour& pixelAt(Canvas& canvas, int x, int y) { return canvas.pixels[static_cast<size_t>(y) * canvas.width + x]; }

// Reads outside the canvas give transparent black, which lets the blur run past the left and right
// edges.
Colour pixelAt(const Canvas& canvas, int x, int y) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return Colour{0, 0, 0, 0};
    return canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
}

// Takes 0xRRGGBB, so 0xFF8000 gives 1, 0.502 and 0.
Colour rgb(int hex, float alpha) {
    return Colour{((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, alpha};
}

// t is not clamped, so values outside 0..1 extrapolate. Alpha is mixed along with the colour.
Colour mixColour(Colour a, Colour b, float t) {
    return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Colour scaleColour(Colour c, float k) { return Colour{c.r * k, c.g * k, c.b * k, c.a}; }

Colour hsv(float hue, float saturation, float value) {
    float h = hue - std::floor(hue);
    float f = h * 6.0f;
    int sector = static_cast<int>(f) % 6;
    float frac = f - std::floor(f);
    float p = value * (1 - saturation);
    float q = value * (1 - saturation * frac);
    float t = value * (1 - saturation * (1 - frac));
    switch (sector) {
        case 0:
            return Colour{value, t, p, 1};
        case 1:
            return Colour{q, value, p, 1};
        case 2:
            return Colour{p, value, t, 1};
        case 3:
            return Colour{p, q, value, 1};
        case 4:
            return Colour{t, p, value, 1};
        default:
            return Colour{value, p, q, 1};
    }
}

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The edges must differ, since their difference is the divisor. Passing the larger edge first
// gives a falling ramp. A quarter of the way along, the result is 0.15625, and the slope is zero
// at both ends.
float smoothStep(float edge0, float edge1, float x) {
    float t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// Pixels off the canvas are ignored, so callers may draw partly outside it.
void blendPixel(Canvas& canvas, int x, int y, Colour colour, float coverage) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
    float sa = clamp01(colour.a * coverage);
    if (sa <= 0) return;
    Colour& d = pixelAt(canvas, x, y);
    float outA = sa + d.a * (1 - sa);
    if (outA <= 0) {
        d = Colour{0, 0, 0, 0};
        return;
    }
    // The old pixel keeps only the share the new one leaves uncovered, and dividing by the
    // resulting alpha returns to straight colour. Half-covering red over opaque blue gives 0.5, 0,
    // 0.5 at alpha 1; over an empty pixel, red stays pure red at alpha 0.5.
    float dw = d.a * (1 - sa);
    d.r = (colour.r * sa + d.r * dw) / outA;
    d.g = (colour.g * sa + d.g * dw) / outA;
    d.b = (colour.b * sa + d.b * dw) / outA;
    d.a = outA;
}

void blendCanvas(Canvas& target, const Canvas& source, int x, int y) {
    for (int j = 0; j < source.height; j++)
        for (int i = 0; i < source.width; i++) blendPixel(target, x + i, y + j, pixelAt(source, i, j), 1.0f);
}

void copyCanvas(Canvas& target, const Canvas& source, int x, int y) {
    for (int j = 0; j < source.height; j++)
        for (int i = 0; i < source.width; i++) {
            int tx = x + i, ty = y + j;
            // The writable pixelAt does not check its range, so clipping has to happen here.
            if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) continue;
            pixelAt(target, tx, ty) = pixelAt(source, i, j);
        }
}

void paintShader(Canvas& canvas, int x0, int y0, int x1, int y1, Shader shader, const void* context, int samples) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, canvas.width);
    y1 = std::min(y1, canvas.height);
    float n2 = static_cast<float>(samples * samples);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            // Average premultiplied colour over the sub-samples, then composite once.
            float r = 0, g = 0, b = 0, a = 0;
            for (int sj = 0; sj < samples; sj++)
                for (int si = 0; si < samples; si++) {
                    float px = x + (si + 0.5f) / samples;
                    float py = y + (sj + 0.5f) / samples;
                    Colour c = shader(px, py, context);
                    float ca = clamp01(c.a);
                    r += c.r * ca;
                    g += c.g * ca;
                    b += c.b * ca;
                    a += ca;
                }
            if (a <= 0) continue;
            Colour avg{r / a, g / a, b / a, a / n2};
            blendPixel(canvas, x, y, avg, 1.0f);
        }
}

namespace {

// Shared by the filled and the stroked circle; the fill does not read width.
struct CircleShape {
    float cx, cy, radius, width;
    Colour colour;
};

// Compares squared distances, which avoids a square root for each sample.
Colour circleFill(float x, float y, const void* context) {
    const CircleShape& s = *static_cast<const CircleShape*>(context);
    float dx = x - s.cx, dy = y - s.cy;
    Colour c = s.colour;
    if (dx * dx + dy * dy > s.radius * s.radius) c.a = 0;
    return c;
}

// The ring straddles the radius, so radius 10 with width 2 covers distances 9 to 11.
Colour circleRing(float x, float y, const void* context) {
    const CircleShape& s = *static_cast<const CircleShape*>(context);
    float d = std::sqrt((x - s.cx) * (x - s.cx) + (y - s.cy) * (y - s.cy));
    Colour c = s.colour;
    if (std::fabs(d - s.radius) > s.width * 0.5f) c.a = 0;
    return c;
}

struct RoundRectShape {
    float x, y, w, h, radius, width;
    Colour colour;
};

Colour roundRectFill(float px, float py, const void* context) {
    const RoundRectShape& s = *static_cast<const RoundRectShape*>(context);
    Colour c = s.colour;
    if (roundRectDistance(px, py, s.x, s.y, s.w, s.h, s.radius) > 0) c.a = 0;
    return c;
}

// Unlike the circle's ring, this one lies wholly inside the outline, from the edge inwards by
// width, so the rectangle's own box is enough to hold it.
Colour roundRectRing(float px, float py, const void* context) {
    const RoundRectShape& s = *static_cast<const RoundRectShape*>(context);
    Colour c = s.colour;
    float d = roundRectDistance(px, py, s.x, s.y, s.w, s.h, s.radius);
    if (d > 0 || d < -s.width) c.a = 0;
    return c;
}

struct PolygonShape {
    const float* points;
    int count;
    Colour colour;
};

// Even-odd test: a ray towards larger x flips the state at each edge it crosses. The winding
// direction does not matter, and areas a self-crossing outline covers twice stay empty. Starting j
// at the last point closes the shape.
Colour polygonFill(float px, float py, const void* context) {
    const PolygonShape& s = *static_cast<const PolygonShape*>(context);
    bool inside = false;
    for (int i = 0, j = s.count - 1; i < s.count; j = i++) {
        float xi = s.points[2 * i], yi = s.points[2 * i + 1];
        float xj = s.points[2 * j], yj = s.points[2 * j + 1];
        // Comparing strictly on both ends counts a shared vertex once and skips horizontal edges,
        // so the division by yj - yi never meets zero.
        if (((yi > py) != (yj > py)) && (px < (xj - xi) * (py - yi) / (yj - yi) + xi)) inside = !inside;
    }
    Colour c = s.colour;
    if (!inside) c.a = 0;
    return c;
}

struct LineShape {
    float x0, y0, x1, y1, width;
    Colour colour;
};

// Measures the distance to the nearest point on the segment. Clamping t to the ends gives round
// caps, and a zero-length line becomes a dot as wide as the line.
Colour lineFill(float px, float py, const void* context) {
    const LineShape& s = *static_cast<const LineShape*>(context);
    float vx = s.x1 - s.x0, vy = s.y1 - s.y0;
    float len2 = vx * vx + vy * vy;
    float t = len2 > 0 ? ((px - s.x0) * vx + (py - s.y0) * vy) / len2 : 0;
    t = clamp01(t);
    float dx = px - (s.x0 + t * vx), dy = py - (s.y0 + t * vy);
    Colour c = s.colour;
    if (dx * dx + dy * dy > s.width * s.width * 0.25f) c.a = 0;
    return c;
}

}   // namespace

void fillCircle(Canvas& canvas, float cx, float cy, float radius, Colour colour) {
    CircleShape s{cx, cy, radius, 0, colour};
    paintShader(canvas, static_cast<int>(std::floor(cx - radius - 1)), static_cast<int>(std::floor(cy - radius - 1)),
                static_cast<int>(std::ceil(cx + radius + 1)), static_cast<int>(std::ceil(cy + radius + 1)), circleFill,
                &s);
}

void strokeCircle(Canvas& canvas, float cx, float cy, float radius, float width, Colour colour) {
    CircleShape s{cx, cy, radius, width, colour};
    // Only half the width lies outside the radius, so this box is generous rather than tight.
    float r = radius + width;
    paintShader(canvas, static_cast<int>(std::floor(cx - r - 1)), static_cast<int>(std::floor(cy - r - 1)),
                static_cast<int>(std::ceil(cx + r + 1)), static_cast<int>(std::ceil(cy + r + 1)), circleRing, &s);
}

// Measures from an inner rectangle shrunk by the radius, then subtracts the radius; the radius
// should not exceed half the shorter side. For a 10x10 box at the origin with radius 2, the point
// (10, 5) gives qx = 2 and a distance of 0, and the centre gives -5.
float roundRectDistance(float px, float py, float x, float y, float w, float h, float radius) {
    float hw = w * 0.5f, hh = h * 0.5f;
    float qx = std::fabs(px - (x + hw)) - (hw - radius);
    float qy = std::fabs(py - (y + hh)) - (hh - radius);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}

void fillRoundRect(Canvas& canvas, float x, float y, float w, float h, float radius, Colour colour) {
    RoundRectShape s{x, y, w, h, radius, 0, colour};
    paintShader(canvas, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                static_cast<int>(std::ceil(x + w)), static_cast<int>(std::ceil(y + h)), roundRectFill, &s);
}

void strokeRoundRect(Canvas& canvas, float x, float y, float w, float h, float radius, float width, Colour colour) {
    RoundRectShape s{x, y, w, h, radius, width, colour};
    paintShader(canvas, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                static_cast<int>(std::ceil(x + w)), static_cast<int>(std::ceil(y + h)), roundRectRing, &s);
}

// Points are x, y pairs and count is the number of pairs, at least one because the first seeds the
// bounds. The array is borrowed, not copied.
void fillPolygon(Canvas& canvas, const float* points, int count, Colour colour) {
    float minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
    for (int i = 1; i < count; i++) {
        minX = std::min(minX, points[2 * i]);
        maxX = std::max(maxX, points[2 * i]);
        minY = std::min(minY, points[2 * i + 1]);
        maxY = std::max(maxY, points[2 * i + 1]);
    }
    PolygonShape s{points, count, colour};
    paintShader(canvas, static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)),
                static_cast<int>(std::ceil(maxX)) + 1, static_cast<int>(std::ceil(maxY)) + 1, polygonFill, &s);
}

void drawLine(Canvas& canvas, float x0, float y0, float x1, float y1, float width, Colour colour) {
    LineShape s{x0, y0, x1, y1, width, colour};
    float m = width + 1;
    paintShader(canvas, static_cast<int>(std::floor(std::min(x0, x1) - m)),
                static_cast<int>(std::floor(std::min(y0, y1) - m)), static_cast<int>(std::ceil(std::max(x0, x1) + m)),
                static_cast<int>(std::ceil(std::max(y0, y1) + m)), lineFill, &s);
}

// Blurs along rows and then along columns, which equals a full two-dimensional Gaussian at far
// lower cost. Sigma must be above zero because it divides the exponent. The kernel reaches three
// sigmas each way, so sigma 2 uses 13 weights.
std::vector<float> blurredAlpha(const Canvas& canvas, float sigma) {
    int w = canvas.width, h = canvas.height;
    int radius = static_cast<int>(std::ceil(sigma * 3));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; i++) {
        kernel[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[i + radius];
    }
    // Weights summing to 1 keep the inside of a large solid area at its original alpha.
    for (float& k : kernel) k /= sum;
    std::vector<float> tmp(static_cast<size_t>(w) * h), out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float a = 0;
            for (int i = -radius; i <= radius; i++) a += kernel[i + radius] * pixelAt(canvas, x + i, y).a;
            tmp[static_cast<size_t>(y) * w + x] = a;
        }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float a = 0;
            for (int i = -radius; i <= radius; i++) {
                int yy = y + i;
                // tmp is a plain array, so the column pass needs its own edge test. Skipped rows
                // count as transparent, matching the row pass, so alpha fades near the borders.
                if (yy < 0 || yy >= h) continue;
                a += kernel[i + radius] * tmp[static_cast<size_t>(yy) * w + x];
            }
            out[static_cast<size_t>(y) * w + x] = a;
        }
    return out;
}

// The glow keeps the canvas's size, so anything spreading past its edge is cut off; leave a margin
// when drawing.
void addGlow(Canvas& canvas, float sigma, Colour colour, float strength, int dx, int dy) {
    std::vector<float> glow = blurredAlpha(canvas, sigma);
    Canvas result = makeCanvas(canvas.width, canvas.height);
    for (int y = 0; y < canvas.height; y++)
        for (int x = 0; x < canvas.width; x++) {
            // Reading from x - dx moves the glow by +dx, to the right and down for positive
            // offsets.
            int sx = x - dx, sy = y - dy;
            float g = 0;
            if (sx >= 0 && sy >= 0 && sx < canvas.width && sy < canvas.height)
                g = glow[static_cast<size_t>(sy) * canvas.width + sx];
            Colour c = colour;
            // Strength above 1 widens the solid core, since the clamp comes before the colour's
            // own alpha, which stays the upper limit.
            c.a = clamp01(g * strength) * colour.a;
            pixelAt(result, x, y) = c;
        }
    // The original goes over the finished glow, so it must stay untouched until this point; only
    // then is it replaced.
    blendCanvas(result, canvas, 0, 0);
    canvas = result;
}

// Unsigned arithmetic wraps by definition, so negative coordinates hash consistently too. Keeping
// 24 bits lets a float hold the value exactly and keeps the result below 1.
float hashNoise(int x, int y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^ static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / static_cast<float>(0x1000000);
}

// Blends the hashes of the four surrounding lattice points. Using floor rather than truncation
// puts -0.25 in cell -1 at fraction 0.75, so the pattern continues smoothly across zero.
float valueNoise(float x, float y, uint32_t seed) {
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    float fx = x - ix, fy = y - iy;
    // Eased weights flatten out at lattice points, hiding the creases plain linear blending would
    // show.
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float a = hashNoise(ix, iy, seed), b = hashNoise(ix + 1, iy, seed);
    float c = hashNoise(ix, iy + 1, seed), d = hashNoise(ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Each octave doubles the frequency and halves the weight. Dividing by the total keeps the range
// at 0..1: three octaves weigh 0.5 + 0.25 + 0.125 = 0.875. At least one octave is required.
float fractalNoise(float x, float y, uint32_t seed, int octaves) {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; i++) {
        sum += valueNoise(x, y, seed + i * 101) * amplitude;
        total += amplitude;
        x *= 2;
        y *= 2;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// The state advances by a linear congruential step, and only the returned copy is scrambled. Equal
// starting states therefore give equal sequences, and zero is a usable start.
uint32_t nextRandom(BakeRandom& random) {
    random.state = random.state * 1664525u + 1013904223u;
    uint32_t x = random.state;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return x;
}

float randomUnit(BakeRandom& random) { return (nextRandom(random) >> 8) / static_cast<float>(1 << 24); }
