// Process start-up, the main loop of the game screen, and shutdown.
#include "app/app.h"

#include <cstring>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"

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

static void clearFrame() {
    if (frameBuffer.pixels)
        std::memset(frameBuffer.pixels, 0, sizeof(uint16_t) * frameBuffer.width * frameBuffer.height);
}

void mainLoop() {
    pushScreenName("game");
    while (!quitRequested) {
        if (input.softLeft) quitRequested = true;
        beginFrame();
        clearFrame();
        endFrame();
    }
    popScreenName();
}
