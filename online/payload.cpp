// SPDX-License-Identifier: GPL-3.0-or-later
// The replay payload: built from a record, scrambled for the exchange, and read back with every limit checked.
#include "online/payload.h"

#include <cstring>
#include <new>

#include "online/protocol.h"
#include "persist/savestate.h"
#include "replay/replaylog.h"
#include "rules/board.h"

// Turns a replay record into a flat byte image and back. buildReplayPayload sizes the image with
// this function, then lays down the header, the moves low byte first, and the trailer;
// parseReplayPayload checks trailer, header and move count in that order before it allocates.
// Scrambling is a separate step done in place, so a downloaded image must be unscrambled before it
// is parsed. Three moves take 40 + 4 * 2 = 48 bytes.
size_t replayPayloadSize(int32_t entryCount) {
    if (entryCount < 0) entryCount = 0;
    return 40 + 4 * ((static_cast<size_t>(entryCount) + 1) / 2);
}

bool buildReplayPayload(const ReplayRecord& record, std::vector<uint8_t>* payload) {
    payload->clear();
    // A refused count never reaches the size computation, and the payload is already empty by
    // then.
    if (record.entryCount < 0 || record.entryCount > ReplayCapacity) return false;
    if (record.entryCount > 0 && !record.entries) return false;
    // The zero fill supplies the two padding bytes after an odd number of moves.
    payload->assign(replayPayloadSize(record.entryCount), 0);
    uint8_t* p = payload->data();
    writeReplayHeader(record, p);
    for (int32_t i = 0; i < record.entryCount; ++i) {
        p[ReplayHeaderSize + 2 * i] = static_cast<uint8_t>(record.entries[i] & 0xFF);
        p[ReplayHeaderSize + 2 * i + 1] = static_cast<uint8_t>(record.entries[i] >> 8);
    }
    std::memcpy(p + payload->size() - PayloadTrailerSize, PayloadTrailer, PayloadTrailerSize);
    return true;
}

void scrambleReplayPayload(uint8_t* bytes, size_t size) {
    chainScramble(bytes, size, ExchangeKey1);
    chainScramble(bytes, size, ExchangeKey2);
}

void unscrambleReplayPayload(uint8_t* bytes, size_t size) {
    chainUnscramble(bytes, size, ExchangeKey2);
    chainUnscramble(bytes, size, ExchangeKey1);
}

PayloadVerdict parseReplayPayload(const uint8_t* bytes, size_t size, ReplayRecord** record) {
    if (!bytes || size < PayloadTrailerSize) return PayloadBadTrailer;
    // Bytes past the last whole word are ignored: for size 50 the trailer is looked for at 4 * 12
    // - 4 = 44.
    const size_t trailerAt = 4 * (size / 4) - PayloadTrailerSize;
    if (std::memcmp(bytes + trailerAt, PayloadTrailer, PayloadTrailerSize) != 0) return PayloadBadTrailer;
    // readReplayHeader is given no size, so room for the header must be proven first.
    if (trailerAt < static_cast<size_t>(ReplayHeaderSize)) return PayloadBadRecord;

    ReplayRecord header;
    if (!readReplayHeader(bytes, &header)) return PayloadBadRecord;   // entry count outside 0..500
    if (header.mode < 0 || header.mode >= ModeCount) return PayloadBadRecord;
    // Three moves end at 36 + 6 = 42, which fits before a trailer at 44.
    if (ReplayHeaderSize + 2 * static_cast<size_t>(header.entryCount) > trailerAt) return PayloadBadRecord;

    ReplayRecord* made = new (std::nothrow) ReplayRecord;
    if (!made) return PayloadNoMemory;
    *made = header;
    made->entries = new (std::nothrow) MoveEntry[header.entryCount > 0 ? header.entryCount : 1];
    if (!made->entries) {
        delete made;
        return PayloadNoMemory;
    }
    for (int32_t i = 0; i < header.entryCount; ++i) {
        const uint8_t* e = bytes + ReplayHeaderSize + 2 * i;
        made->entries[i] = static_cast<MoveEntry>(e[0] | (e[1] << 8));
    }
    *record = made;
    return PayloadOk;
}
