// SPDX-License-Identifier: GPL-3.0-or-later
// Layer check fixture: ui/ including downward, which is allowed.
#pragma once
#include "app/frame.h"
#include "gfx/draws.h"
