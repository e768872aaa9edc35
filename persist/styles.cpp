// SPDX-License-Identifier: GPL-3.0-or-later
// The visual-aid settings, all 0 until the options or the save file change them.
#include "persist/styles.h"

VisualStyles visualStyles;
