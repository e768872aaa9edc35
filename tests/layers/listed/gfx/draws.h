// SPDX-License-Identifier: GPL-3.0-or-later
// Layer check fixture: gfx/ reaching up into ui/, with the include listed as one to tolerate.
#pragma once
#include "ui/menu.h"
