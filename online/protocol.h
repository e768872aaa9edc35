// SPDX-License-Identifier: GPL-3.0-or-later
// Values shared by the game and its server: check-value constants, scramble keys, download parameters,
// the directory page and the reply words, with the small computations both sides make from them.
#pragma once

#include <cstdint>

// ---- Check values of the score request and the replay upload ----
constexpr uint32_t CheckWeight1 = 40503;        // times the nickname's length
constexpr uint32_t CheckWeight2 = 2654435761;   // times the (Standard / uploaded) score
constexpr uint32_t CheckWeight3 = 2246822519;   // times the Advanced best
constexpr uint32_t CheckWeight4 = 3266489917;   // times the Extended best
constexpr uint32_t CheckAddend = 374761393;
constexpr uint32_t CheckMask = 0x0FFFFFFF;   // keeps 28 bits
constexpr uint32_t CheckSetBit = 0x10000000;

// ---- Replay exchange ----
constexpr uint8_t ExchangeKey1 = 0xA7;   // first scramble pass
constexpr uint8_t ExchangeKey2 = 0x3D;   // second scramble pass
constexpr uint32_t DownloadQ1 = 7331;
constexpr uint32_t DownloadQ2 = 94906265;
constexpr uint32_t DownloadQ3 = 1013;
constexpr uint32_t DownloadQ4 = 48611;
constexpr uint32_t DownloadQ5 = 11323;
constexpr uint32_t DownloadQ6 = 977;
constexpr uint32_t DownloadBound = 30000;   // r is drawn below this

constexpr int32_t DownloadMinBytes = 31;   // byte counts outside these are refused
constexpr int32_t DownloadMaxBytes = 100000;

// ---- Addresses and reply words ----
constexpr const char* DirectoryPath = "/games/data/zovezaruv.htm";
constexpr const char* ReplyOk = "MarboloOK";
constexpr const char* ReplyEnd = "MarboloEND";
// The reason line after "MarboloNO" when the nickname is claimed by another owner code.
constexpr const char* NicknameTakenReason = "nickname belongs to another owner";
// The last line of an upload's reply: the replay now proves the player's world table row, or the row
// already holds an equal or better verified game.
constexpr const char* WorldBestKept = "world best kept";
constexpr const char* WorldBestStands = "world best stands";
constexpr int ServerBaseSize = 100;   // a base URL holds at most 99 characters

// Number of characters of a NUL-terminated nickname, at most 15 counted.
constexpr uint32_t nicknameLength(const char* name) {
    uint32_t n = 0;
    while (name && n < 15 && name[n] != 0) ++n;
    return n;
}

// The final reduction of every check value: masked, one bit set, sent as a signed decimal.
constexpr int32_t reduceCheck(uint32_t v) { return static_cast<int32_t>((v & CheckMask) | CheckSetBit); }

// The score request's check value b (32-bit arithmetic that wraps).
constexpr int32_t scoreCheckValue(const char* name, int32_t bestStandard, int32_t bestAdvanced, int32_t bestExtended,
                                  uint32_t owner) {
    uint32_t s = CheckWeight1 * nicknameLength(name) + CheckWeight2 * static_cast<uint32_t>(bestStandard) +
                 CheckWeight3 * static_cast<uint32_t>(bestAdvanced) +
                 CheckWeight4 * static_cast<uint32_t>(bestExtended);
    return reduceCheck(((s ^ owner) + CheckAddend) ^ owner);
}

// The upload's check value e.
constexpr int32_t uploadCheckValue(int32_t score, const char* name, int32_t mode, uint32_t owner) {
    uint32_t s = CheckWeight2 * static_cast<uint32_t>(score) + CheckWeight1 * nicknameLength(name);
    return reduceCheck(((s ^ owner) + static_cast<uint32_t>(mode) + CheckAddend) ^ owner);
}

// The download request's check value c for replay id and the random draw r.
constexpr int32_t downloadCheckValue(int32_t id, int32_t r) {
    uint32_t u = static_cast<uint32_t>(id);
    return static_cast<int32_t>((((u + DownloadQ1) ^ u ^ DownloadQ2) + DownloadQ3) ^ static_cast<uint32_t>(r));
}

// The byte count B a download's number N stands for: (((N - q4) XOR q5) - q6) / 2, truncated.
constexpr int32_t decodeByteCount(int32_t n) {
    int32_t v = static_cast<int32_t>(((static_cast<uint32_t>(n) - DownloadQ4) ^ DownloadQ5) - DownloadQ6);
    return v / 2;
}

// The number N the server sends for a payload of B bytes (decodeByteCount(encodeByteCount(B)) == B).
constexpr int32_t encodeByteCount(int32_t bytes) {
    return static_cast<int32_t>(((2u * static_cast<uint32_t>(bytes) + DownloadQ6) ^ DownloadQ5) + DownloadQ4);
}

static_assert(decodeByteCount(encodeByteCount(48)) == 48);
static_assert(decodeByteCount(encodeByteCount(1040)) == 1040);
