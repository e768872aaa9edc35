// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing replays through the replay server: the upload request, and the list and download replies with
// every count and record checked before it is used.
#include "online/exchange.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "app/assets.h"
#include "online/fetch.h"
#include "online/nickname.h"
#include "online/payload.h"
#include "online/protocol.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"

namespace {

constexpr int ReplyWordSize = 16;   // reply words are read with at most 15 characters

bool readWordIs(const char* expected) {
    char word[ReplyWordSize];
    readToken(word, ReplyWordSize);
    return std::strcmp(word, expected) == 0;
}

}   // namespace

bool sendUpload(const ReplayRecord& record) {
    if (record.nickname[0] == 0 || !isUrlSafeName(record.nickname)) return false;
    std::vector<uint8_t> payload;
    if (!buildReplayPayload(record, &payload)) return false;
    scrambleReplayPayload(payload.data(), payload.size());

    char prefix[128];
    std::snprintf(prefix, sizeof prefix, "?z=1&a=%d&b=%s&c=%d&d=%d&e=%d&f=", record.score, record.nickname,
                  static_cast<int32_t>(record.ownerCode), record.mode,
                  uploadCheckValue(record.score, record.nickname, record.mode, record.ownerCode));
    const size_t prefixLength = std::strlen(prefix);
    char* request = new (std::nothrow) char[prefixLength + 2 * payload.size() + 1];
    if (!request) {
        notifyLowMemory();
        return false;
    }
    std::memcpy(request, prefix, prefixLength);
    encodeLetters(payload.data(), static_cast<int>(payload.size()), request + prefixLength);
    const bool fetched = fetchQuery(ReplayBase, request);
    delete[] request;
    return fetched;
}

// Joins the remaining words with single spaces and cuts the text to size - 1 characters; size must
// be at least 1. With size 6, "Nick taken" becomes "Nick ". Reading goes on after the text is
// full, so the reply is still consumed to its end.
void readReplyRest(char* text, int size) {
    int used = 0;
    text[0] = 0;
    char word[64];
    while (readToken(word, sizeof word) > 0) {
        for (const char* c = used > 0 ? " " : ""; *c && used < size - 1; ++c) text[used++] = *c;
        for (const char* c = word; *c && used < size - 1; ++c) text[used++] = *c;
        text[used] = 0;
    }
}

bool reasonIsNicknameTaken(const char* rest) {
    const size_t n = std::strlen(NicknameTakenReason);
    // The reason must end at a word boundary, so a longer word that merely begins the same way
    // does not match. rest[n] is looked at only after n characters have matched.
    return std::strncmp(rest, NicknameTakenReason, n) == 0 && (rest[n] == 0 || rest[n] == ' ');
}

BestUpload sendBestGame(ReplayRecord* record) {
    // The row is the player's: the game goes under the nickname in use now.
    copyNickname(record->nickname, nickname);
    if (!isUrlSafeName(record->nickname) || record->nickname[0] == 0) return BestUploadRefused;
    if (!sendUpload(*record)) return BestUploadStopped;
    char word[ReplyWordSize], rest[160];
    readToken(word, ReplyWordSize);
    readReplyRest(rest, sizeof rest);
    closeReply();
    const size_t length = std::strlen(rest);
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return length >= n && std::strcmp(rest + length - n, tail) == 0;
    };
    if (endsWith(WorldBestKept) || endsWith(WorldBestStands)) return BestUploadProven;
    if (reasonIsNicknameTaken(rest)) return BestUploadNicknameTaken;
    return BestUploadRefused;
}

OnlineReply readOnlineList(OnlineRow** rows, int32_t* count) {
    *rows = nullptr;
    *count = 0;
    if (!readWordIs(ReplyOk)) {
        closeReply();
        return OnlineReplyServerError;
    }
    const int32_t m = readNumber();
    if (m == 0) {
        closeReply();
        return OnlineReplyEmpty;
    }
    // The count comes from the server: it is bounded before anything is allocated for it.
    if (m < 0 || m > OnlineListMaxRows) {
        closeReply();
        return OnlineReplyServerError;
    }
    OnlineRow* read = new (std::nothrow) OnlineRow[m];
    if (!read) {
        closeReply();
        return OnlineReplyNoMemory;
    }
    for (int32_t i = 0; i < m; ++i) {
        read[i].score = readNumber();
        readToken(read[i].name, sizeof read[i].name);
        read[i].mode = readNumber();
        read[i].id = readNumber();
        // The id is a row number that is handed back as id + 1 (0 meaning nothing chosen), so it must be at
        // least 0 and below the largest number.
        if (read[i].mode < 0 || read[i].mode >= ModeCount || read[i].id < 0 || read[i].id == INT32_MAX) {
            closeReply();
            delete[] read;
            return OnlineReplyCorrupt;
        }
    }
    if (!readWordIs(ReplyEnd)) {
        closeReply();
        delete[] read;
        return OnlineReplyServerError;
    }
    closeReply();
    *rows = read;
    *count = m;
    return OnlineReplyRead;
}

void buildDownloadRequest(int32_t id, char request[DownloadRequestSize]) {
    const int32_t r = auxRandom(static_cast<int32_t>(DownloadBound));
    std::snprintf(request, DownloadRequestSize, "?z=3&a=%d&b=%d&c=%d", id ^ r, r, downloadCheckValue(id, r));
}

OnlineReply readDownloadedReplay(ReplayRecord** record) {
    *record = nullptr;
    if (!readWordIs(ReplyOk)) {
        closeReply();
        return OnlineReplyServerError;
    }
    const int32_t bytes = decodeByteCount(readNumber());
    if (bytes < DownloadMinBytes || bytes > DownloadMaxBytes) {
        closeReply();
        return OnlineReplyServerError;
    }
    const size_t room = (static_cast<size_t>(bytes) + 3) / 4 * 4;
    uint8_t* payload = new (std::nothrow) uint8_t[room];
    if (!payload) {
        closeReply();
        return OnlineReplyNoMemory;
    }
    std::memset(payload, 0, room);
    readLetters(payload, bytes);
    if (!readWordIs(ReplyEnd)) {
        delete[] payload;
        closeReply();
        return OnlineReplyServerError;
    }
    closeReply();
    unscrambleReplayPayload(payload, static_cast<size_t>(bytes));

    ReplayRecord* parsed = nullptr;
    const PayloadVerdict verdict = parseReplayPayload(payload, static_cast<size_t>(bytes), &parsed);
    delete[] payload;
    if (verdict == PayloadNoMemory) return OnlineReplyNoMemory;
    if (verdict != PayloadOk) return OnlineReplyCorrupt;
    // A replay is shown and kept only when the rules accept every move and reach the recorded score.
    if (verifyReplay(*parsed) != ReplayValid) {
        freeReplay(parsed);
        return OnlineReplyCorrupt;
    }
    *record = parsed;
    return OnlineReplyRead;
}
