// SPDX-License-Identifier: GPL-3.0-or-later
// The replay slots' records: a slot filled from the running record or with a record of its own, emptied.
#pragma once

#include "replay/replaylog.h"

// The fewest moves a replay must have to be kept in a slot.
constexpr int MinimumSavedEntries = 3;

// A record's nickname as text that surely ends within its 16 bytes (out holds NicknameSize bytes).
void boundedName(const char* name, char* out);
// Slot s takes the record (owned from now on; null empties it); the record it held is released.
void putInSlot(int s, ReplayRecord* record);
// Releases the record of slot s and leaves the slot empty.
void emptySlot(int s);
// Slot s takes a copy of the running record. The copy is made whole before the old record goes: false
// (the slot as it was) when it could not be made.
bool copyCurrentToSlot(int s);
