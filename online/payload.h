// SPDX-License-Identifier: GPL-3.0-or-later
// The replay record as it travels and is kept in files: header image, entries, padding, "VADO" trailer;
// scrambled twice for the exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReplayRecord;

constexpr char PayloadTrailer[5] = "VADO";
constexpr size_t PayloadTrailerSize = 4;

// 40 + 4 * ((entryCount + 1) / 2): header, entries padded to a whole word, trailer.
size_t replayPayloadSize(int32_t entryCount);

// The unscrambled payload of a record. False (payload emptied) when the record's entryCount lies outside
// 0..500 or its entries are missing.
bool buildReplayPayload(const ReplayRecord& record, std::vector<uint8_t>* payload);

// The exchange's two passes of the chained scramble: first key then second; undone second then first.
void scrambleReplayPayload(uint8_t* bytes, size_t size);
void unscrambleReplayPayload(uint8_t* bytes, size_t size);

enum PayloadVerdict {
    PayloadOk = 0,
    PayloadBadTrailer,   // the last whole 32-bit word is not "VADO"
    PayloadBadRecord,    // too short for a header, mode outside 0..2, entry count outside 0..500, or
                         // entries that would reach into the trailer
    PayloadNoMemory,
};

// Reads an unscrambled payload of size bytes into a new record (released with freeReplay). Nothing is
// read outside the size bytes; *record is set only on PayloadOk.
PayloadVerdict parseReplayPayload(const uint8_t* bytes, size_t size, ReplayRecord** record);
