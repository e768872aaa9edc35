// SPDX-License-Identifier: GPL-3.0-or-later
// Layer check fixture: the header gfx/ reaches up to.
#pragma once
