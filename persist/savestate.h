// SPDX-License-Identifier: GPL-3.0-or-later
// The save file "sstate.dat": settings, scores, the running game and the replays, scrambled, between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Format constants (the replay exchange reuses ScrambleAddend and chainScramble) ----

constexpr const char* SaveFileName = "sstate.dat";
constexpr const char* SaveBadFileName = "sstate.dat.bad";   // where a file that failed to load is kept
constexpr uint8_t SaveKeyByte = 0x5A;                       // first chain value of the save file's scramble
constexpr uint8_t ScrambleAddend = 0x3B;   // added to every chained byte (all scrambles of the program)
constexpr int32_t SaveVersion = 110;
constexpr size_t SaveFillerSize = 77;     // meaningless bytes in front (written as zeros)
constexpr size_t SaveReservedSize = 80;   // reserved block after the version
constexpr size_t SaveTrailerSize = 4;
constexpr char SaveTrailer[SaveTrailerSize + 1] = "VADI";
constexpr size_t SaveFixedSize = 385;      // filler up to the first replay block
constexpr size_t SaveBlockHeadSize = 44;   // presence flag, 36-byte header image, 4 spare bytes
constexpr size_t SaveMinSize = 81;         // files of 80 bytes or fewer are refused at once
constexpr size_t SaveEmptySize = SaveFixedSize + SaveBlockHeadSize + 9 * 4 + SaveTrailerSize;          // 469
constexpr size_t SaveMaxSize = SaveFixedSize + 10 * (SaveBlockHeadSize + 2 * 500) + SaveTrailerSize;   // 10,829

// A cursor over a byte area. Writing appends at position; reading takes from position while bytes remain.
// When writing, remaining is the room left: a put that does not fit writes nothing and sets overflow.
struct SaveBuffer {
    uint8_t* position = nullptr;
    size_t remaining = 0;
    bool overflow = false;
};

// Appends n bytes from source, or n zero bytes when source is null.
void putBytes(SaveBuffer& buffer, const void* source, size_t n);
// Appends the 4 bytes of value, least significant first.
void putInt(SaveBuffer& buffer, int32_t value);
// Takes min(n, remaining) bytes into target (skipped when target is null); the rest of target is untouched.
void getBytes(SaveBuffer& buffer, void* target, size_t n);
// Takes min(4, remaining) bytes, least significant first, into a value that starts at 0.
int32_t getInt(SaveBuffer& buffer);

// The chained byte scramble, in place: k = key; each byte b becomes k = ((b ^ k) + addend) & 255.
void chainScramble(uint8_t* bytes, size_t length, uint8_t key);
// Its inverse: each stored byte c becomes ((c - addend) & 255) ^ p, p being the stored byte before it.
void chainUnscramble(uint8_t* bytes, size_t length, uint8_t key);

// Builds the whole file image (unscrambled) into area of the given room; returns its length, 0 when
// it does not fit.
size_t buildSaveImage(uint8_t* area, size_t room);
// The length the file image of the present state has.
size_t saveImageSize();

// Writes "sstate.dat" in the data folder (through a temporary file renamed over the old one). True only
// when the whole file was written and has replaced the old one; on false the old file is untouched and,
// the first time in a run, the player is told through a notice (saveProblemText).
bool saveState();
// The same, skipped (true) when the file would be the one this run last wrote.
bool saveStateIfChanged();
// The notice about a failed save: the folder, the system's reason, the step of the write that failed
// (a step name of platformWriteFileAtomic; "" when the data did not fit) and what it means for the player.
std::string saveProblemText(const std::string& folder, const char* step, int reason);
// Forgets that the notice was shown (a fresh program start in the tests).
void resetSaveNotice();
// Reads "sstate.dat" and applies it; true when a saved state was applied. On false no field has changed;
// a file that exists but was refused is kept as "sstate.dat.bad" (the two refused before it as
// "sstate.dat.bad.1" and "sstate.dat.bad.2").
bool loadState();
// Checks and applies an unscrambled file image; false (nothing changed) when it is refused.
bool applySaveImage(const uint8_t* bytes, size_t size);
