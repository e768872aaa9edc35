// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop icons: the red ball of the ball sheets painted at each size, written as RGBA PNGs.
#include "icons.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "output.h"
#include "pictures.h"

const int iconSizes[7] = {16, 24, 32, 48, 64, 128, 256};

namespace {

constexpr int RedBallKind = 4;

// The ball fills the icon with a small margin for its soft shadow, as on the board.
Canvas drawIcon(int size) {
    Canvas icon = makeCanvas(size, size);
    const float radius = size * 0.44f;
    const float centre = size * 0.48f;
    paintBall(icon, RedBallKind, centre, centre, radius);
    addGlow(icon, size / 24.0f, Colour{0, 0, 0, 1}, 0.4f, size >= 48 ? size / 48 : 1, size >= 48 ? size / 48 : 1);
    return icon;
}

}   // namespace

bool writeIcons(const std::string& outDir) {
    for (int size : iconSizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        std::string folder = outDir + "/" + name;
        mkdir(outDir.c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        folder += "/apps";
        mkdir(folder.c_str(), 0755);
        if (!writePng(folder + "/marbolo.png", drawIcon(size), true)) return false;
    }
    return true;
}
