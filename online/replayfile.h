// SPDX-License-Identifier: GPL-3.0-or-later
// Replay files: a recorded game kept or shared as a file, with every read checked like a download.
//
// Layout (little-endian): 4 bytes "MRPF", a 32-bit version (1), then the record image as the replay
// exchange builds it, unscrambled: the 36-byte header, the 16-bit moves, padding to a whole word, "VADO".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ReplayRecord;

constexpr char ReplayFileMagic[5] = "MRPF";
constexpr uint32_t ReplayFileVersion = 1;
constexpr size_t ReplayFileHeadSize = 8;   // magic and version

// The file's bytes for a record; false when the record breaks the replay limits (0..500 moves, mode 0..2).
bool buildReplayFile(const ReplayRecord& record, std::vector<uint8_t>* bytes);
// A new record (released with freeReplay) from a file's bytes; null with a one-line reason when the
// bytes are not a replay file of this version or the record in them is damaged or out of bounds.
ReplayRecord* parseReplayFile(const uint8_t* bytes, size_t size, std::string* error);
// Reads and parses the file at path (nothing larger than the largest replay file is read).
ReplayRecord* readReplayFile(const std::string& path, std::string* error);
// Writes the record's file at path (atomically); false with a one-line reason.
bool writeReplayFile(const std::string& path, const ReplayRecord& record, std::string* error);
