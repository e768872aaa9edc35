// SPDX-License-Identifier: GPL-3.0-or-later
// The contact sheet: every picture on a checkerboard, plus mock game scenes built from them.
#pragma once

#include <string>
#include <vector>

#include "paint.h"

struct BakedPicture {
    int number;
    Canvas decoded;   // the picture as the game will see it (RGB565, alpha or key as coverage)
};

bool writePreview(const std::string& path, const std::vector<BakedPicture>& pictures);
