// SPDX-License-Identifier: GPL-3.0-or-later
// The wait behind "Connecting to server...": the panel drawn once, the moving light, the Cancel soft key.
#include "ui/fetchnotice.h"

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/fetch.h"
#include "screen/view.h"
#include "ui/message.h"

bool fetchWaiting = false;
int fetchLightPosition = 0;

namespace {

constexpr int StripWidth = 100;
constexpr int StripHeight = 20;
constexpr int SegmentCount = 10;
constexpr int SegmentWidth = 10;
constexpr int LightPositions = 20;
constexpr int FramesPerLightStep = 4;
const char16_t busyText[] = u"Connecting to server...";

}   // namespace

void waitForFetch() {
    // The notice panel, drawn once.
    int tw = 0, th = 0;
    measureWrappedText(busyText, frameBuffer.width - 24, frameBuffer.height - 40, &tw, &th);
    int pw = tw + 24;
    int ph = th + 60;
    int px = (frameBuffer.width - pw) / 2;
    int py = (frameBuffer.height - ph) / 2;
    beginFrame();
    pushViewport(px, py, pw, ph);
    if (panelPicture) drawPanel(0, 0, pw, ph, panelPicture);
    drawWrappedText(busyText, 12, 20, tw, th);
    popViewport();
    endFrame();

    int stripX = px + (pw - StripWidth) / 2;
    int stripY = py + ph - 36;
    Image* store = createImage(StripWidth, StripHeight);
    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(u"Cancel", nullptr);
    clearInput();

    int brightness[SegmentCount] = {};
    int p = 0;
    int frames = 0;
    bool cancelled = false;
    fetchWaiting = true;
    fetchLightPosition = 0;
    pushScreenName("fetch");
    while (!quitRequested) {
        if (input.softLeft || input.softRight) {
            abandonFetch();
            cancelled = true;
            break;
        }
        if (!fetchBusy()) break;
        beginFrame();
        pushViewport(stripX, stripY, StripWidth, StripHeight);
        // The store takes the panel's look under the strip on the first frame and restores it afterwards.
        if (store) exchangeImage(0, 0, StripWidth, StripHeight, 0, 0, store, frames == 0 ? 0 : 1);
        for (int k = 0; k < SegmentCount; ++k) {
            if (brightness[k] != 0) --brightness[k];
            if (k == p || k == LightPositions - p) brightness[k] = 16;
            drawFaded(SegmentWidth * k, 0, SegmentWidth, StripHeight, 1, 1, gamePictures.onlineLight,
                      brightness[k] * brightness[k]);
        }
        if (++frames % FramesPerLightStep == 0 && ++p == LightPositions) p = 0;
        fetchLightPosition = p;
        popViewport();
        endFrame();
    }
    // Leaving on quit: nobody reads a reply that arrives later, so the worker must release it.
    if (quitRequested && !cancelled) abandonFetch();
    popScreenName();
    fetchWaiting = false;
    setSoftKeys(keptLeft, keptRight);
    clearInput();

    if (!cancelled && !fetchHandedOver()) showMessage("Cannot connect to the server", u"OK", nullptr);
    freeImage(store);
}
