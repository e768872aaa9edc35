// Process start-up, the main loop of the game screen, and shutdown.
#include "app/app.h"

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "persist/savestate.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "screen/controls.h"
#include "screen/view.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/title.h"
#include "ui/tutorial.h"

int runApplication() {
    if (platformHandOverToRunningInstance()) return 0;
    if (!platformCreateWindow(u"Marbolo")) return 0;
    // The window's creation builds the soft-key bar with its two labels.
    setSoftKeys(u"Exit", u"Menu");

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

    pushScreenName("game");
    while (!quitRequested) {
        if (input.softLeft) quitRequested = true;
        if (input.softRight) runMainMenu();
        playStep();
        beginFrame();
        drawGameFrame();
        endFrame();
    }
    popScreenName();
    saveState();
}
