// SPDX-License-Identifier: GPL-3.0-or-later
// Replay files: building, writing, reading and checking the file form of a replay record.
#include "online/replayfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "online/payload.h"
#include "online/protocol.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"

// Wraps the payload image in an eight-byte head of magic and version, and takes it apart again.
// writeReplayFile builds the bytes in memory before it touches the path, so a refused record
// leaves an existing file alone. readReplayFile limits the file's size, loads it and passes the
// bytes to parseReplayFile, which tests head, version and length before parseReplayPayload looks
// at the record.
bool buildReplayFile(const ReplayRecord& record, std::vector<uint8_t>* bytes) {
    bytes->clear();
    // buildReplayPayload does not look at the mode, while parseReplayPayload refuses a bad one;
    // without this test a file could be written that cannot be read back.
    if (record.mode < 0 || record.mode >= ModeCount) return false;
    std::vector<uint8_t> payload;
    if (!buildReplayPayload(record, &payload)) return false;
    bytes->reserve(ReplayFileHeadSize + payload.size());
    bytes->insert(bytes->end(), ReplayFileMagic, ReplayFileMagic + 4);
    // Low byte first: version 1 becomes the bytes 1, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<uint8_t>(ReplayFileVersion >> shift));
    bytes->insert(bytes->end(), payload.begin(), payload.end());
    return true;
}

ReplayRecord* parseReplayFile(const uint8_t* bytes, size_t size, std::string* error) {
    // The size test stands before the comparison, so the reads of bytes 0 to 7 here and below stay
    // inside the buffer.
    if (!bytes || size < ReplayFileHeadSize || std::memcmp(bytes, ReplayFileMagic, 4) != 0) {
        *error = "not a Marbolo replay file";
        return nullptr;
    }
    // Each byte is widened before its shift, so a top byte of 128 or more does not run into the
    // sign bit of an int.
    const uint32_t version = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                             static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
    if (version != ReplayFileVersion) {
        *error = "replay file version " + std::to_string(version) + " is not supported (this program reads version " +
                 std::to_string(ReplayFileVersion) + ")";
        return nullptr;
    }
    // The record image is held to the limits of a downloaded one.
    const size_t payloadSize = size - ReplayFileHeadSize;
    // These bounds are wider than a real record, which takes 40 bytes with no moves and 1040 with
    // 500; parseReplayPayload makes the closer checks.
    if (payloadSize < static_cast<size_t>(DownloadMinBytes) || payloadSize > static_cast<size_t>(DownloadMaxBytes)) {
        *error = "damaged replay file: its record of " + std::to_string(payloadSize) + " bytes is out of bounds";
        return nullptr;
    }
    ReplayRecord* record = nullptr;
    switch (parseReplayPayload(bytes + ReplayFileHeadSize, payloadSize, &record)) {
        case PayloadOk:
            return record;
        case PayloadBadTrailer:
            *error = "damaged replay file: the record's end mark is missing";
            return nullptr;
        case PayloadBadRecord:
            *error = "damaged replay file: the record's mode or moves are out of bounds";
            return nullptr;
        // Leaves the switch for the message after it.
        case PayloadNoMemory:
            break;
    }
    *error = "not enough memory to read the replay file";
    return nullptr;
}

ReplayRecord* readReplayFile(const std::string& path, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + " is not a file";
        return nullptr;
    }
    // Tested before loading, so that a huge file is not brought into memory; the limit is 8 +
    // 100000 bytes.
    if (st.st_size > static_cast<off_t>(ReplayFileHeadSize + DownloadMaxBytes)) {
        *error = "damaged replay file: " + path + " is too large for a replay";
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!platformReadFile(path, &bytes)) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The file may have grown since stat looked at it, so the loaded size is tested again.
    if (bytes.size() > ReplayFileHeadSize + DownloadMaxBytes) {
        *error = "damaged replay file: " + path + " is too large for a replay";
        return nullptr;
    }
    return parseReplayFile(bytes.data(), bytes.size(), error);
}

bool writeReplayFile(const std::string& path, const ReplayRecord& record, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!buildReplayFile(record, &bytes)) {
        *error = "the record breaks the replay limits and cannot be written";
        return false;
    }
    if (!platformWriteFileAtomic(path, bytes.data(), bytes.size())) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
