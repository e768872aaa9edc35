// SPDX-License-Identifier: GPL-3.0-or-later
// Process start-up, the main loop of the game screen, and shutdown.
#include "app/app.h"

#include <cstring>
#include <string>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/exchange.h"
#include "online/replayfile.h"
#include "persist/savestate.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/controls.h"
#include "screen/playback.h"
#include "screen/view.h"
#include "ui/exchangemenu.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/title.h"
#include "ui/tutorial.h"

// The window's icon: the red ball of the largest ball sheet.
static void setWindowIcon() {
    constexpr int IconBall = 32;
    constexpr int IconSize = 24;
    constexpr int RedRow = 3;
    Image* balls = loadImage(IconBall);
    if (!balls) return;
    if (balls->width == IconSize && balls->height >= IconSize * (RedRow + 1)) {
        size_t offset = static_cast<size_t>(RedRow) * IconSize * IconSize;
        platformSetWindowIcon(balls->pixels + offset, balls->alpha ? balls->alpha + offset : nullptr, IconSize,
                              IconSize);
    }
    freeImage(balls);
}

namespace {

// True while the game screen's play controls run a turn: the state is then between two saved turns.
bool turnInFlight = false;

// Watches a replay file with the game's own playback screen; the running game comes back afterwards.
void playReplayFile(const std::string& path) {
    std::string error;
    ReplayRecord* record = readReplayFile(path, &error);
    if (!record) {
        showNotice((path + ": " + error).c_str());
        return;
    }
    // A replay handed over or dropped on the window is checked as "--play" checks it at start.
    if (record->entryCount < 3) {
        showNotice((path + ": the replay has fewer than 3 moves; there is nothing to watch").c_str());
        freeReplay(record);
        return;
    }
    playReplay(record, EndWithNotice);
    freeReplay(record);
}

// The last words when the display is lost: the state as of the last finished turn is on disk already;
// on the game screen between turns the cursor and selection are kept too. Inside another screen or a
// turn the game state is not one to resume from, so the file on disk stays.
void saveBeforeSuddenEnd() {
    if (!turnInFlight && std::strcmp(currentScreenName(), "game") == 0) saveState();
}

// After input the menus handled: a slot saved or deleted, the nickname, the options, a new game are written
// at once. Not inside a turn, a watched replay or the tutorial, which set the running game aside.
void keepChanges() {
    if (turnInFlight || screenOnStack("replay") || screenOnStack("tutorial")) return;
    saveStateIfChanged();
}

// An uploaded replay named at start, downloaded and checked as the replay menu does, then watched.
void watchUploadedReplay(int32_t id) {
    ReplayRecord* record = downloadReplayById(id);
    if (!record) return;
    playReplay(record);
    freeReplay(record);
}

}   // namespace

int runApplication() {
    if (platformHandOverToRunningInstance()) return 0;
    if (!platformCreateWindow(u"Marbolo")) return 0;
    // The window's creation builds the soft-key bar with its two labels.
    setSoftKeys(u"Exit", u"Menu");
    setWindowIcon();

    int screenWidth = 0, screenHeight = 0;
    platformScreenSize(&screenWidth, &screenHeight);
    chooseLayout(screenWidth, screenHeight, &layoutMode, &pixelDoubling);
    resizeFrameBuffer();

    mainLoop();

    platformDestroyWindow();
    releaseFrameBuffer();
    releaseAllAssets();
    return 0;
}

void mainLoop() {
    loadOwnerCode();
    initEffects();
    runTitleScreen();
    initGameScreen();

    if (!loadState()) {
        if (showMessage("This is the very first time you run the game. Do you want to view the tutorial?", u"OK",
                        u"Cancel") == MessageConfirmed)
            runTutorial();
        newGame();
    }

    // What has been played is on disk from the start: a run that ends without passing the end of the
    // loop (a killed process, a lost display) loses at most the turn in flight.
    saveState();

    if (!platformOptions().playFile.empty()) playReplayFile(platformOptions().playFile);
    if (platformOptions().watchId >= 0) watchUploadedReplay(platformOptions().watchId);

    pushScreenName("game");
    platformSetEmergencySave(saveBeforeSuddenEnd);
    platformSetKeepChanges(keepChanges);
    while (!quitRequested) {
        if (input.softLeft) quitRequested = true;
        // A replay file handed over by a second start ("marbolo --play FILE" while this copy runs) or
        // dropped on the window.
        std::string requested;
        if (platformTakePlayRequest(&requested)) {
            playReplayFile(requested);
            saveState();
        }
        if (input.softRight) {
            // Anything the menu's screens changed (settings, slots, a new game) is kept at once.
            runMainMenu();
            saveState();
        }
        // A finished move always changes the board; a selection or a failed move does not.
        uint8_t boardBefore[CellCount];
        std::memcpy(boardBefore, game.board, sizeof boardBefore);
        turnInFlight = true;
        playStep();
        turnInFlight = false;
        if (std::memcmp(boardBefore, game.board, sizeof boardBefore) != 0) saveState();
        beginFrame();
        drawGameFrame();
        endFrame();
    }
    platformSetEmergencySave(nullptr);
    platformSetKeepChanges(nullptr);
    popScreenName();
    saveState();
}
