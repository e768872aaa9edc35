// SPDX-License-Identifier: GPL-3.0-or-later
// Layer check fixture: ui/ including downward, which is allowed.
#pragma once
#include "gfx/draws.h"
#include "app/frame.h"
