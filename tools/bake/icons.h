// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop icons: the red ball drawn afresh at every icon size of the hicolor theme.
#pragma once

#include <string>

// The icon sizes installed, in pixels.
extern const int iconSizes[7];

// Writes OUTDIR/<size>x<size>/apps/marbolo.png for every size; false when a file cannot be written.
bool writeIcons(const std::string& outDir);
