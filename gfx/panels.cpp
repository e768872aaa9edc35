// SPDX-License-Identifier: GPL-3.0-or-later
// The shared panel and menu-bar pictures: held here so that every layer drawing a box can reach them.
#include "gfx/panels.h"

Image* panelPicture = nullptr;
Image* menuBarPicture = nullptr;
Image* menuBarSelectedPicture = nullptr;
