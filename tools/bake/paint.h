// SPDX-License-Identifier: GPL-3.0-or-later
// Floating-point RGBA canvas and the drawing primitives the baker paints its pictures with.
#pragma once

#include <cstdint>
#include <vector>

struct Colour {
    float r = 0, g = 0, b = 0, a = 1;
};

// Straight (not premultiplied) RGBA pixels, 0..1 per channel, row-major, top row first.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;
};

Canvas makeCanvas(int width, int height, Colour fill = {0, 0, 0, 0});
Colour& pixelAt(Canvas& canvas, int x, int y);
Colour pixelAt(const Canvas& canvas, int x, int y);

// Colour helpers.
Colour rgb(int hex, float alpha = 1.0f);
Colour mixColour(Colour a, Colour b, float t);
Colour scaleColour(Colour c, float k);
Colour hsv(float hue, float saturation, float value);
float clamp01(float v);
float smoothStep(float edge0, float edge1, float x);

// Composites colour over the pixel with the given coverage (0..1), straight alpha "over".
void blendPixel(Canvas& canvas, int x, int y, Colour colour, float coverage);
// Composites a whole canvas over another at (x, y).
void blendCanvas(Canvas& target, const Canvas& source, int x, int y);
// Copies a canvas into another at (x, y), replacing pixels.
void copyCanvas(Canvas& target, const Canvas& source, int x, int y);

// A shader gives the colour (with alpha as coverage) at a point in canvas coordinates, or
// alpha 0 outside the shape. paintShader samples it n x n times per pixel inside the box and
// composites the average over the canvas.
typedef Colour (*Shader)(float x, float y, const void* context);
void paintShader(Canvas& canvas, int x0, int y0, int x1, int y1, Shader shader, const void* context, int samples = 4);

// Coverage-based shapes (antialiased by supersampling).
void fillCircle(Canvas& canvas, float cx, float cy, float radius, Colour colour);
void strokeCircle(Canvas& canvas, float cx, float cy, float radius, float width, Colour colour);
void fillRoundRect(Canvas& canvas, float x, float y, float w, float h, float radius, Colour colour);
void strokeRoundRect(Canvas& canvas, float x, float y, float w, float h, float radius, float width, Colour colour);
void fillPolygon(Canvas& canvas, const float* points, int count, Colour colour);
void drawLine(Canvas& canvas, float x0, float y0, float x1, float y1, float width, Colour colour);

// Signed distance to a rounded rectangle (negative inside).
float roundRectDistance(float px, float py, float x, float y, float w, float h, float radius);

// Separable Gaussian blur of the alpha channel only (used for glows and shadows).
std::vector<float> blurredAlpha(const Canvas& canvas, float sigma);
// A soft shadow or glow: the blurred alpha of source in the given colour, composited under the
// source's own pixels (result replaces source).
void addGlow(Canvas& canvas, float sigma, Colour colour, float strength, int dx = 0, int dy = 0);

// Deterministic hashed value noise, 0..1.
float hashNoise(int x, int y, uint32_t seed);
float valueNoise(float x, float y, uint32_t seed);
float fractalNoise(float x, float y, uint32_t seed, int octaves);

// A small deterministic random generator for the baker's own use.
struct BakeRandom {
    uint32_t state;
};
uint32_t nextRandom(BakeRandom& random);
float randomUnit(BakeRandom& random);
