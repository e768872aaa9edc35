// SPDX-License-Identifier: GPL-3.0-or-later
// Layer check fixture: gfx/ reaching up into ui/.
#pragma once
#include "platform/platform.h"
#include "ui/menu.h"
