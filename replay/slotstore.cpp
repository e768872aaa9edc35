// SPDX-License-Identifier: GPL-3.0-or-later
// The replay slots' records: a slot filled from the running record or with a record of its own, emptied.
#include "replay/slotstore.h"

void boundedName(const char* name, char* out) {
    int i = 0;
    for (; i < NicknameSize - 1 && name[i] != 0; ++i) out[i] = name[i];
    out[i] = 0;
}

void putInSlot(int s, ReplayRecord* record) {
    ReplayRecord*& slot = replayLog.slots[s];
    freeReplay(slot);
    slot = record;
}

void emptySlot(int s) { putInSlot(s, nullptr); }

bool copyCurrentToSlot(int s) {
    ReplayRecord* made = copyReplay(&replayLog.current);
    if (!made) return false;
    putInSlot(s, made);
    return true;
}
