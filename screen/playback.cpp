// SPDX-License-Identifier: GPL-3.0-or-later
// Watching a recorded game: the interrupted game is set aside, the record is played through the play
// controls, and the interrupted game comes back exactly as it was.
#include "screen/playback.h"

#include <new>

#include "app/assets.h"
#include "app/frame.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/controls.h"
#include "screen/view.h"

PlaybackState playback;

namespace {

constexpr int32_t HeldBest = 1000000;
constexpr int MinimumEntries = 3;

int stepToward(int from, int to) { return from < to ? 1 : (from > to ? -1 : 0); }

}   // namespace

GameSnapshot* takeSnapshot() {
    GameSnapshot* s = new (std::nothrow) GameSnapshot{liveGame};
    if (!s) {
        notifyLowMemory();
        return nullptr;
    }
    return s;
}

void restoreSnapshot(GameSnapshot* s) {
    if (!s) return;
    liveGame = s->game;
    liveGame.path.count = 0;
    delete s;
}

std::string finishedNoticeText(int32_t score) { return "Replay finished\r\nFinal score: " + std::to_string(score); }

namespace {

// The notice over the lower part of the final board, so the board stays in sight above it.
void drawFinishedNotice() {
    const std::string text = finishedNoticeText(currentScore());
    char16_t wide[64] = {};
    for (size_t i = 0; i < text.size() && i < 63; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    const int boardBottom = boardLayout.originY + BoardSize * boardLayout.cellSize;
    drawPlaybackNotice(wide, boardBottom - 2 * boardLayout.cellSize);
}

}   // namespace

void playReplay(const ReplayRecord* record, PlaybackEnding ending) {
    if (!record || record->entryCount < MinimumEntries || !record->entries) return;
    GameSnapshot* snapshot = takeSnapshot();
    if (!snapshot) return;

    // A damaged or foreign record may carry any mode value; the rules treat unknown modes as Extended,
    // and so does the playback, so the game never runs with a mode the screens cannot index.
    game.mode = (record->mode >= 0 && record->mode < ModeCount) ? record->mode : ModeExtended;
    game.randomState = record->seed;
    gameRandomSeeded = true;
    // The replayed game can never set a best score or show its banner.
    currentBest() = HeldBest;
    replayLog.playing = true;
    newGame();

    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(u"Stop", u"Pause");
    clearInput();
    pushScreenName("replay");

    int fromX = 0, fromY = 0, toX = 0, toY = 0;
    unpackMove(record->entries[0], &fromX, &fromY, &toX, &toY);
    int counter = -PlaybackStartDelay;
    playback = PlaybackState{};
    playback.active = true;

    while (!quitRequested) {
        if (input.softLeft) break;
        if (input.softRight) {
            playback.paused = !playback.paused;
            setSoftKeys(u"Stop", playback.paused ? u"Resume" : u"Pause");
        }
        // The player's own keys and taps never reach the replayed game.
        input.tapped = 0;
        input.dx = 0;
        input.dy = 0;
        input.confirm = 0;

        if (!playback.done && !playback.paused && counter >= 0 && counter % PlaybackStepPasses == 0) {
            const int cellX = playback.targetPhase ? toX : fromX;
            const int cellY = playback.targetPhase ? toY : fromY;
            if (game.cursorX == cellX && game.cursorY == cellY) {
                input.confirm = 1;
                if (!playback.targetPhase) {
                    playback.targetPhase = true;
                } else {
                    playback.targetPhase = false;
                    ++playback.index;
                    if (playback.index < record->entryCount)
                        unpackMove(record->entries[playback.index], &fromX, &fromY, &toX, &toY);
                    else playback.done = true;
                }
            } else {
                input.dx = stepToward(game.cursorX, cellX);
                input.dy = stepToward(game.cursorY, cellY);
            }
        }

        playStep();
        // The last move's turn has run its frames inside playStep: from here on the game is over.
        playback.finishedNotice = playback.done && ending == EndWithNotice;
        beginFrame();
        drawGameFrame();
        if (playback.finishedNotice) drawFinishedNotice();
        endFrame();
        ++counter;
    }

    popScreenName();
    playback = PlaybackState{};
    setSoftKeys(keptLeft, keptRight);
    clearInput();
    replayLog.playing = false;
    restoreSnapshot(snapshot);
}
