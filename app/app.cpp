// Process start-up, the main loop of the game screen, and shutdown.
#include "app/app.h"

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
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
