// SPDX-License-Identifier: GPL-3.0-or-later
// The modal message box and the one-frame text panel it is built on, word-wrapped text.
#include "ui/message.h"

#include <cstdlib>
#include <new>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "platform/platform.h"

// The text of the box now waiting for an answer (null when none); read by the headless dump.
const char16_t* waitingMessageText = nullptr;

namespace {

const char16_t blankText[] = u" ";
constexpr int MinimumTextWidth = 90;
constexpr int PanelSideMargin = 12;
constexpr int PanelTopMargin = 20;

// Widens into a fixed buffer, cut short if needed; used when no memory is left for a full wide copy.
constexpr int FallbackLength = 512;
char16_t fallbackText[FallbackLength];

void widenIntoFallback(const char* text) {
    int i = 0;
    for (; i < FallbackLength - 1 && text[i]; ++i) fallbackText[i] = static_cast<unsigned char>(text[i]);
    fallbackText[i] = 0;
}

}   // namespace

void measureWrappedText(const char16_t* text, int maxWidth, int maxHeight, int* width, int* height) {
    (void)maxHeight;   // the height is never limited
    int w = 0, h = 0;
    platformMeasureText(text ? text : blankText, maxWidth, &w, &h);
    if (w < MinimumTextWidth) w = MinimumTextWidth;
    if (width) *width = w;
    if (height) *height = h;
}

void drawWrappedText(const char16_t* text, int x, int y, int width, int height) {
    if (!frameBuffer.pixels) return;
    platformDrawText(frameBuffer.pixels, frameBuffer.width, frameBuffer.height, text ? text : blankText,
                     viewport.originX + x, viewport.originY + y, width, height);
}

char16_t* widenText(const char* text) {
    int length = 0;
    while (text[length]) ++length;
    char16_t* wide = new (std::nothrow) char16_t[length + 1];
    if (!wide) return nullptr;
    for (int i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return wide;
}

namespace {

// The panel with the text laid out in w x h, its top-left corner at (left, top) of the frame buffer.
void drawPanelAt(const char16_t* text, int w, int h, int left, int top) {
    pushViewport(left, top, w + 2 * PanelSideMargin, h + 2 * PanelTopMargin);
    if (panelPicture) drawPanel(0, 0, w + 2 * PanelSideMargin, h + 2 * PanelTopMargin, panelPicture);
    drawWrappedText(text, PanelSideMargin, PanelTopMargin, w, h);
    popViewport();
}

}   // namespace

void drawTextPanelW(const char16_t* text, int centreY) {
    if (!text) text = blankText;
    int w = 0, h = 0;
    measureWrappedText(text, frameBuffer.width - 24, frameBuffer.height - 40, &w, &h);
    const int panelWidth = w + 2 * PanelSideMargin;
    const int panelHeight = h + 2 * PanelTopMargin;
    int top = centreY - panelHeight / 2;
    if (top + panelHeight > frameBuffer.height) top = frameBuffer.height - panelHeight;
    if (top < 0) top = 0;
    drawPanelAt(text, w, h, (frameBuffer.width - panelWidth) / 2, top);
}

void showTextPanelW(const char16_t* text) {
    if (!text) text = blankText;
    int w = 0, h = 0;
    measureWrappedText(text, frameBuffer.width - 24, frameBuffer.height - 40, &w, &h);
    int panelWidth = w + 2 * PanelSideMargin;
    int panelHeight = h + 2 * PanelTopMargin;
    beginFrame();   // no clearing: the panel goes over the previous screen's pixels
    drawPanelAt(text, w, h, (frameBuffer.width - panelWidth) / 2, (frameBuffer.height - panelHeight) / 2);
    endFrame();
}

void showTextPanel(const char* text) {
    if (!text) {
        showTextPanelW(blankText);
        return;
    }
    char16_t* wide = widenText(text);
    if (!wide) {
        widenIntoFallback(text);
        showTextPanelW(fallbackText);
        return;
    }
    showTextPanelW(wide);
    delete[] wide;
}

int showMessageW(const char16_t* text, const char16_t* confirmLabel, const char16_t* declineLabel) {
    if (!text) text = blankText;
    showTextPanelW(text);

    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(confirmLabel, declineLabel);
    clearInput();

    const char16_t* outerText = waitingMessageText;
    waitingMessageText = text;
    pushScreenName("message");
    int answer = 0;
    for (;;) {
        if (input.confirm) answer = MessageConfirmed;
        else if (input.softRight) answer = MessageDeclined;
        else if (input.softLeft) answer = MessageConfirmed;
        else if (quitRequested) answer = MessageDeclined;   // closing the window must reach the save and exit

        // Nothing is redrawn or presented: the empty viewport only pumps input and paces the frame.
        beginFrame();
        pushViewport(0, 0, 0, 0);
        endFrame();
        if (answer) break;
    }
    popScreenName();
    waitingMessageText = outerText;

    setSoftKeys(keptLeft, keptRight);
    clearInput();
    input.keyCode = 0;   // a key typed in the last frame must not reach the caller either
    return answer;
}

int showMessage(const char* text, const char16_t* confirmLabel, const char16_t* declineLabel) {
    if (!text) return showMessageW(blankText, confirmLabel, declineLabel);
    char16_t* wide = widenText(text);
    if (!wide) {
        widenIntoFallback(text);
        // The fallback buffer is not reused until this box returns: boxes only nest through callers.
        return showMessageW(fallbackText, confirmLabel, declineLabel);
    }
    int answer = showMessageW(wide, confirmLabel, declineLabel);
    delete[] wide;
    return answer;
}
