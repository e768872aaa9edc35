// SPDX-License-Identifier: GPL-3.0-or-later
// The replay exchange's screens: the upload's outcome, the online list drawn over the game screen, and
// the download with the player told why a replay cannot be had.
#include "ui/exchangemenu.h"

#include <cstdint>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/fetch.h"
#include "online/nickname.h"
#include "online/protocol.h"
#include "replay/replaylog.h"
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

void serverError() { showMessage("Server Error", u"OK", nullptr); }
void corruptData() { showMessage("Corrupt data", u"OK", nullptr); }

// Tells the player why a list or download reply brought nothing to show.
void tellReplyFailure(OnlineReply reply) {
    if (reply == OnlineReplyEmpty)
        showMessage("There are no uploaded replays online. Please try again later.", u"OK", nullptr);
    else if (reply == OnlineReplyCorrupt) corruptData();
    else if (reply == OnlineReplyNoMemory) notifyLowMemory();
    else serverError();
}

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

void uploadReplay(ReplayRecord* record) {
    if (!record) return;
    // A record made before the player had a nickname is uploaded, and kept from now on, under it.
    if (record->nickname[0] == 0) copyNickname(record->nickname, nickname);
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
    if (!fetchQuery(ReplayBase, OnlineListQuery)) return 0;
    OnlineRow* rows = nullptr;
    int32_t m = 0;
    const OnlineReply reply = readOnlineList(&rows, &m);
    if (reply != OnlineReplyRead) {
        tellReplyFailure(reply);
        return 0;
    }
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
    char request[DownloadRequestSize];
    buildDownloadRequest(id, request);
    if (!fetchQuery(ReplayBase, request)) return nullptr;
    ReplayRecord* record = nullptr;
    const OnlineReply reply = readDownloadedReplay(&record);
    if (reply != OnlineReplyRead) {
        tellReplyFailure(reply);
        return nullptr;
    }
    return record;
}
