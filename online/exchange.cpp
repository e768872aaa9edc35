// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing replays through the replay server: the upload, the online list screen and the download,
// with every count and record of a reply checked before it is used.
#include "online/exchange.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/fetch.h"
#include "online/payload.h"
#include "online/protocol.h"
#include "replay/replaylog.h"
#include "replay/verify.h"
#include "rules/board.h"
#include "screen/view.h"
#include "ui/message.h"
#include "ui/text.h"

OnlineListView onlineListView;

namespace {

constexpr int ReplyWordSize = 16;   // reply words are read with at most 15 characters
constexpr int ListPanelWidth = 176;
constexpr int ListWidth = 160;
constexpr int ModeIconKinds[ModeCount] = {1, 11, 15};

// Names travel in the query string as they are: only letters and digits may go there.
bool isUrlSafeName(const char* name) {
    for (int i = 0; i < NicknameSize && name[i] != 0; ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

bool readWordIs(const char* expected) {
    char word[ReplyWordSize];
    readToken(word, ReplyWordSize);
    return compareText(word, expected) == 0;
}

void serverError() { showMessage("Server Error", u"OK", nullptr); }
void corruptData() { showMessage("Corrupt data", u"OK", nullptr); }

int clampTo(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

void drawListRow(const OnlineRow& row, bool chosen) {
    const Image* strip = gamePictures.onlineLight;
    if (chosen && strip) drawTrail(0, 0, 10, 20, 1, 1, strip, 100, 0, 256, 100);
    const int cs = boardLayout.cellSize;
    if (gamePictures.balls && row.mode >= 0 && row.mode < ModeCount)
        drawImage(2, (OnlineRowHeight - cs) / 2, cs, cs, 0, (ModeIconKinds[row.mode] - 1) * cs, gamePictures.balls);
    drawSmallText(30, 5, row.name);
    drawSmallNumber(150, 5, row.score);
}

void drawOnlineList(const OnlineRow* rows, int count, int chosen, int scroll, int maxScroll) {
    const int t = frameBuffer.height - 40;
    const int x0 = (frameBuffer.width - ListWidth) / 2;
    drawGameFrame();
    if (panelPicture) drawPanel(x0 - 8, 0, ListPanelWidth, t + 40, panelPicture);
    pushViewport(x0, 20, ListWidth, t);
    const Image* arrows = gamePictures.onlineLight;
    if (arrows && scroll > 0) drawImage(150, 0, 10, 9, 16, 1, arrows);
    if (arrows && scroll < maxScroll) drawImage(150, t - 10, 10, 9, 16, 12, arrows);
    viewport.originY -= scroll;
    for (int i = 0; i < count; ++i) {
        if (pushViewport(0, OnlineRowHeight * i, ListWidth, OnlineRowHeight)) drawListRow(rows[i], i == chosen);
        popViewport();
    }
    popViewport();
}

}   // namespace

namespace {

// Sends the record's upload request; true when a reply is ready to read.
bool sendUpload(const ReplayRecord& record) {
    if (record.nickname[0] == 0 || !isUrlSafeName(record.nickname)) return false;
    std::vector<uint8_t> payload;
    if (!buildReplayPayload(record, &payload)) return false;
    scrambleReplayPayload(payload.data(), payload.size());

    char prefix[128];
    formatText(prefix, "?z=1&a=%d&b=%s&c=%d&d=%d&e=%d&f=", record.score, record.nickname,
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

void copyName(char* target, const char* source) {
    int i = 0;
    for (; i < NicknameSize - 1 && source[i] != 0; ++i) target[i] = source[i];
    for (; i < NicknameSize; ++i) target[i] = 0;
}

}   // namespace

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
    return std::strncmp(rest, NicknameTakenReason, n) == 0 && (rest[n] == 0 || rest[n] == ' ');
}

void uploadReplay(ReplayRecord* record) {
    if (!record) return;
    // A record made before the player had a nickname is uploaded, and kept from now on, under it.
    if (record->nickname[0] == 0) copyName(record->nickname, nickname);
    if (!sendUpload(*record)) return;
    char word[ReplyWordSize], rest[160];
    readToken(word, ReplyWordSize);
    readReplyRest(rest, sizeof rest);
    closeReply();
    if (compareText(word, ReplyOk) == 0) {
        showMessage("Upload successful!", u"OK", nullptr);
    } else if (reasonIsNicknameTaken(rest)) {
        char text[160];
        formatText(text, "The nickname %s belongs to another player, so this replay cannot be uploaded.",
                   record->nickname);
        showMessage(text, u"OK", nullptr);
    } else {
        showMessage("Your replay could not fit the Top50, so it cannot be uploaded.", u"OK", nullptr);
    }
}

BestUpload sendBestGame(ReplayRecord* record) {
    // The row is the player's: the game goes under the nickname in use now.
    copyName(record->nickname, nickname);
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

int runOnlineList(const OnlineRow* rows, int count) {
    if (!rows || count < 1) return -1;
    const int t = frameBuffer.height - 40;
    int maxScroll = OnlineRowHeight * count - t;
    if (maxScroll < 0) maxScroll = 0;

    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(u"View", u"Cancel");
    clearInput();
    int chosenRow = 0;
    int scroll = 0;
    bool redraw = true;
    bool chosen = false;
    onlineListView = OnlineListView{rows, count, 0, 0};
    pushScreenName("list");
    while (!quitRequested) {
        if (input.softRight) break;
        if (input.softLeft || input.confirm) {
            chosen = true;
            break;
        }
        if (input.dy != 0) {
            scroll = clampTo(scroll + OnlineRowHeight * input.dy, 0, maxScroll);
            chosenRow = clampTo(chosenRow + input.dy, 0, count - 1);
            onlineListView.chosen = chosenRow;
            onlineListView.scroll = scroll;
            redraw = true;
        }
        beginFrame();
        if (redraw) {
            redraw = false;
            drawOnlineList(rows, count, chosenRow, scroll, maxScroll);
        } else {
            pushViewport(0, 0, 0, 0);   // nothing changed: present nothing, only read input and pace
        }
        endFrame();
    }
    popScreenName();
    onlineListView = OnlineListView();
    setSoftKeys(keptLeft, keptRight);
    clearInput();
    return chosen ? chosenRow : -1;
}

int browseOnlineReplays() {
    if (!fetchQuery(ReplayBase, "?z=2")) return 0;
    if (!readWordIs(ReplyOk)) {
        closeReply();
        serverError();
        return 0;
    }
    const int32_t m = readNumber();
    if (m == 0) {
        closeReply();
        showMessage("There are no uploaded replays online. Please try again later.", u"OK", nullptr);
        return 0;
    }
    // The count comes from the server: it is bounded before anything is allocated for it.
    if (m < 0 || m > OnlineListMaxRows) {
        closeReply();
        serverError();
        return 0;
    }
    OnlineRow* rows = new (std::nothrow) OnlineRow[m];
    if (!rows) {
        closeReply();
        notifyLowMemory();
        return 0;
    }
    for (int32_t i = 0; i < m; ++i) {
        rows[i].score = readNumber();
        readToken(rows[i].name, sizeof rows[i].name);
        rows[i].mode = readNumber();
        rows[i].id = readNumber();
        // The id is a row number that is handed back as id + 1 (0 meaning nothing chosen), so it must be at
        // least 0 and below the largest number.
        if (rows[i].mode < 0 || rows[i].mode >= ModeCount || rows[i].id < 0 || rows[i].id == INT32_MAX) {
            closeReply();
            delete[] rows;
            corruptData();
            return 0;
        }
    }
    if (!readWordIs(ReplyEnd)) {
        closeReply();
        delete[] rows;
        serverError();
        return 0;
    }
    closeReply();

    const int chosen = runOnlineList(rows, m);
    const int32_t id = rows[chosen < 0 ? 0 : chosen].id;
    delete[] rows;
    return chosen < 0 ? 0 : id + 1;
}

ReplayRecord* downloadReplay() {
    const int s = browseOnlineReplays();
    if (s == 0) return nullptr;
    return downloadReplayById(s - 1);
}

ReplayRecord* downloadReplayById(int32_t id) {
    if (id < 0) return nullptr;

    const int32_t r = auxRandom(static_cast<int32_t>(DownloadBound));
    char request[96];
    formatText(request, "?z=3&a=%d&b=%d&c=%d", id ^ r, r, downloadCheckValue(id, r));
    if (!fetchQuery(ReplayBase, request)) return nullptr;

    if (!readWordIs(ReplyOk)) {
        closeReply();
        serverError();
        return nullptr;
    }
    const int32_t bytes = decodeByteCount(readNumber());
    if (bytes < DownloadMinBytes || bytes > DownloadMaxBytes) {
        closeReply();
        serverError();
        return nullptr;
    }
    const size_t room = (static_cast<size_t>(bytes) + 3) / 4 * 4;
    uint8_t* payload = new (std::nothrow) uint8_t[room];
    if (!payload) {
        closeReply();
        notifyLowMemory();
        return nullptr;
    }
    std::memset(payload, 0, room);
    readLetters(payload, bytes);
    if (!readWordIs(ReplyEnd)) {
        delete[] payload;
        closeReply();
        serverError();
        return nullptr;
    }
    closeReply();
    unscrambleReplayPayload(payload, static_cast<size_t>(bytes));

    ReplayRecord* record = nullptr;
    const PayloadVerdict verdict = parseReplayPayload(payload, static_cast<size_t>(bytes), &record);
    delete[] payload;
    if (verdict == PayloadNoMemory) {
        notifyLowMemory();
        return nullptr;
    }
    if (verdict != PayloadOk) {
        corruptData();
        return nullptr;
    }
    // A replay is shown and kept only when the rules accept every move and reach the recorded score.
    if (verifyReplay(*record) != ReplayValid) {
        freeReplay(record);
        corruptData();
        return nullptr;
    }
    return record;
}
