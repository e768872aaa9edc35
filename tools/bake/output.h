// SPDX-License-Identifier: GPL-3.0-or-later
// File formats the baker writes: picture payloads (RGB565 + alpha), WAVE files and preview PNGs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "paint.h"

const uint16_t colourKey = 0xF81F;

// The unpacked picture payload: LE u32 width | hasAlpha << 16, LE u32 height, RGB565 LE pixels,
// then the alpha plane when hasAlpha. Without alpha, pixels under half coverage become the
// colour key and no opaque pixel is left equal to it. dither: ordered dithering for large
// smooth gradients.
std::vector<uint8_t> encodePicture(const Canvas& canvas, bool hasAlpha, bool dither);
// Back from a payload to a canvas (key and alpha as coverage), for previews.
Canvas decodePicture(const std::vector<uint8_t>& payload);

// RIFF WAVE, PCM, mono, 16-bit.
std::vector<uint8_t> encodeWave(const std::vector<int16_t>& samples, int sampleRate);

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes a PNG of the canvas: opaque RGB (alpha ignored), or RGBA with withAlpha.
bool writePng(const std::string& path, const Canvas& canvas, bool withAlpha = false);
