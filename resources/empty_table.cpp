// SPDX-License-Identifier: GPL-3.0-or-later
// An empty resource table, used until the baked pictures and sounds are generated.
#include "resources/resources.h"

const ResourceEntry resourceTable[1] = {{0, 0, nullptr, nullptr, 0}};
const int resourceCount = 0;
