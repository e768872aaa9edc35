// SPDX-License-Identifier: GPL-3.0-or-later
// The shared pictures every box and menu is drawn on; loaded by the game screen at start-up (may be null).
#pragma once

struct Image;

// Picture 80, the nine-slice panel behind every box.
extern Image* panelPicture;
// Pictures 81 (bar) and 82 (highlighted bar) of the menus.
extern Image* menuBarPicture;
extern Image* menuBarSelectedPicture;
