// SPDX-License-Identifier: GPL-3.0-or-later
// The best scores box, the world score table screen, and the nickname entry.
#include "ui/scoretable.h"

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/exchange.h"
#include "online/fetch.h"
#include "online/nickname.h"
#include "online/protocol.h"
#include "persist/savestate.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/view.h"
#include "ui/message.h"
#include "ui/text.h"

const ScoreTable* runningScoreTables = nullptr;
int32_t runningScoreScroll = 0;

namespace {

constexpr int ListWidth = 185;
constexpr int ListTop = 20;
constexpr int PanelWidth = 201;
constexpr int HeaderHeight = 30;
constexpr int RowHeight = 15;
constexpr int ModeGap = 10;
constexpr int ScrollStep = 16;
constexpr int MarkerX = 175;
const char* const modeNames[ScoreModeCount] = {"Standard", "Advanced", "Extended"};
const char16_t dialogTitle[] = u"Specify nickname:";
const char16_t dialogText[] = u"To keep your identity anonymous online, please specify a nickname to use:";

// Counts from the server are shown plus one; the sum wraps rather than overflowing on a hostile value.
int32_t plusOne(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u); }

void drawTables(const ScoreTable tables[ScoreModeCount]) {
    int y = 0;
    char header[48];
    for (int mode = 0; mode < ScoreModeCount; ++mode) {
        formatScoreHeader(header, mode, tables[mode].place);
        drawLargeText(0, y, header, ListWidth, 256);
        y += HeaderHeight;
        for (int i = 0; i < tables[mode].count; ++i) {
            const ScoreRow& row = tables[mode].rows[i];
            drawSmallNumber(20, y, plusOne(row.standing));
            drawSmallText(35, y, row.name);
            drawSmallNumber(160, y, row.score);
            y += RowHeight;
        }
        y += ModeGap;
    }
}

void runTableScreen(const ScoreTable tables[ScoreModeCount]) {
    int32_t t = frameBuffer.height - 40;
    int32_t x0 = (frameBuffer.width - ListWidth) / 2;
    int32_t m = scoreMaxScroll(tables, t);
    int32_t scroll = 0;
    bool redraw = true;
    runningScoreTables = tables;
    runningScoreScroll = 0;
    pushScreenName("scores");
    if (!quitRequested) {
        while (!input.softLeft) {
            if (input.dy != 0) {
                scroll += ScrollStep * input.dy;
                if (scroll > m) scroll = m;
                if (scroll < 0) scroll = 0;
                runningScoreScroll = scroll;
                redraw = true;
            }
            beginFrame();
            if (redraw) {
                redraw = false;
                drawGameFrame();
                if (panelPicture) drawPanel(x0 - 8, 0, PanelWidth, t + 40, panelPicture);
                pushViewport(x0, ListTop, ListWidth, t);
                const Image* arrows = gamePictures.onlineLight;
                if (scroll > 0) drawImage(MarkerX, 0, 10, 9, 16, 1, arrows);
                if (scroll < m) drawImage(MarkerX, t - 10, 10, 9, 16, 12, arrows);
                viewport.originY -= scroll;
                drawTables(tables);
                popViewport();
            } else {
                pushViewport(0, 0, 0, 0);   // nothing new is presented
            }
            endFrame();
            if (quitRequested) break;
        }
    }
    popScreenName();
    runningScoreTables = nullptr;
    runningScoreScroll = 0;
}

// The nickname belongs to another player: says so and asks for another one. False when the player
// cancelled (the nickname stays as it was).
bool chooseAnotherNickname() {
    char text[160];
    formatText(text, "The nickname %s belongs to another player. Please choose another nickname.", nickname);
    showMessage(text, u"OK", nullptr);
    if (quitRequested) return false;
    char kept[NicknameSize];
    for (int i = 0; i < NicknameSize; ++i) kept[i] = nickname[i];
    if (!nicknameDialog() || nickname[0] == 0 || compareText(nickname, kept) == 0) {
        if (nickname[0] == 0) showNotice("Invalid nickname. Please use Latin letters, digits and spaces only");
        for (int i = 0; i < NicknameSize; ++i) nickname[i] = kept[i];
        return false;
    }
    saveState();   // the new nickname is the player's from now on
    return true;
}

}   // namespace

void formatScoreHeader(char* text, int mode, int32_t place) {
    formatText(text, "%s %r", mode >= 0 && mode < ScoreModeCount ? modeNames[mode] : "?", plusOne(place));
}

int32_t scoreContentHeight(const ScoreTable tables[ScoreModeCount]) {
    int32_t rows = 0;
    for (int mode = 0; mode < ScoreModeCount; ++mode) rows += tables[mode].count;
    return ScoreModeCount * (HeaderHeight + ModeGap) + RowHeight * rows;
}

int32_t scoreMaxScroll(const ScoreTable tables[ScoreModeCount], int32_t visibleHeight) {
    int32_t m = scoreContentHeight(tables) - visibleHeight;
    return m > 0 ? m : 0;
}

void showScores() {
    char text[160];
    formatText(text, "Standard Mode : %d pts\r\nAdvanced Mode : %d pts\r\nExtended Mode : %d pts",
               game.best[ModeStandard], game.best[ModeAdvanced], game.best[ModeExtended]);
    if (showMessage(text, u"OK", u"Online...") != MessageDeclined) return;
    if (quitRequested) return;   // a quit request answers the box too; it must not start a request
    if (!ensureNickname()) return;

    // A refused nickname is said as such, and the player may choose another one and try again.
    for (;;) {
        const BestUpload sent = sendBestGames();
        if (sent == BestUploadStopped) return;
        if (sent == BestUploadNicknameTaken) {
            if (!chooseAnotherNickname()) return;
            continue;
        }
        char request[ScoreRequestSize];
        buildScoreRequest(request);
        if (!fetchQuery(ScoreBase, request)) return;
        showTextPanel("Downloading scores...");

        char word[16];
        readToken(word, sizeof(word));
        if (compareText(word, ReplyOk) != 0) {
            char rest[160];
            readReplyRest(rest, sizeof rest);
            closeReply();
            if (reasonIsNicknameTaken(rest)) {
                if (!chooseAnotherNickname()) return;
                continue;
            }
            showMessage("Server error", u"OK", nullptr);
            return;
        }
        ScoreTable tables[ScoreModeCount];
        int read = readScoreTables(tables);
        closeReply();
        if (read < 0) {
            notifyLowMemory();
            return;
        }
        if (read == 0) {
            showMessage("Server error", u"OK", nullptr);
            return;
        }
        runTableScreen(tables);
        releaseScoreTables(tables);
        return;
    }
}

bool nicknameDialog() {
    std::u16string typed;
    // The dialog's title and its explanation, one per line.
    std::u16string prompt = std::u16string(dialogTitle) + u"\n" + dialogText;
    pushScreenName("text");
    bool answered = platformTextEntry(prompt.c_str(), &typed, NicknameSize - 1);
    popScreenName();
    if (!answered || typed.empty()) return false;   // cancelled, or nothing typed
    setNicknameFromTyped(typed.data(), typed.size());
    return true;
}

bool ensureNickname() {
    if (nickname[0] != 0) return true;
    bool answered = nicknameDialog();
    if (!answered) return false;
    if (nickname[0] == 0) {
        showNotice("Invalid nickname. Please use Latin letters, digits and spaces only");
        return false;
    }
    return true;
}
