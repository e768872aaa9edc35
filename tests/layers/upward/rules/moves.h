// SPDX-License-Identifier: GPL-3.0-or-later
// Layer check fixture: the rules reaching into gfx/, below them in the order but not theirs to include.
#pragma once
#include "gfx/image.h"
#include "rules/board.h"
