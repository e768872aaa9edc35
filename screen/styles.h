// SPDX-License-Identifier: GPL-3.0-or-later
// The visual-aid settings under their old name: the record lives with the save file (persist/styles.h).
#pragma once

#include "persist/styles.h"
