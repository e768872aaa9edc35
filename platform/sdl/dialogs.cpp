// SPDX-License-Identifier: GPL-3.0-or-later
// The SDL backend's system dialogs: the "Info" notice, the text-entry dialog and the popup menu.
// The two modal dialogs are drawn over the screen image with the system font and run their own event loop.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"
#include "platform/systemtext.h"

namespace {

// With the dummy video driver nobody could answer a dialog, so none is shown.
bool videoIsDummy() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::strcmp(driver, "dummy") == 0) return true;
    // SDL names no current driver (null) until its video is initialised, hence the null test.
    const char* current = SDL_GetCurrentVideoDriver();
    return current && std::strcmp(current, "dummy") == 0;
}

uint16_t rgb565(int r, int g, int b) { return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }

// Clips the box to the screen image first, so callers may pass one that sticks out; a box with no
// width or height left draws nothing.
void fillBox(uint16_t* image, const SdlScreenInfo& info, int x, int y, int w, int h, uint16_t colour) {
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, info.width), y1 = std::min(y + h, info.height);
    for (int row = y0; row < y1; ++row)
        for (int column = x0; column < x1; ++column) image[row * info.width + column] = colour;
}

// A raised panel: border, fill.
void drawPanelBox(uint16_t* image, const SdlScreenInfo& info, int x, int y, int w, int h) {
    fillBox(image, info, x, y, w, h, rgb565(40, 48, 72));
    fillBox(image, info, x + info.unit, y + info.unit, w - 2 * info.unit, h - 2 * info.unit, rgb565(236, 238, 244));
}

// Keeps the screen image and the soft-key labels while a dialog draws over them, and puts them back.
struct DialogBackdrop {
    std::vector<uint16_t> saved;
    std::u16string left, right;
};

bool beginDialog(DialogBackdrop* backdrop, const char16_t* left, const char16_t* right) {
    SdlScreenInfo info = sdlScreenInfo();
    uint16_t* image = sdlScreenImage();
    // Refuses before anything is changed, so after false there is nothing to put back and
    // endDialog must not be called.
    if (!image || videoIsDummy()) return false;
    backdrop->saved.assign(image, image + static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
    // The game's labels must be read before the next line replaces them, or endDialog would have
    // nothing to restore.
    sdlSoftKeyLabels(&backdrop->left, &backdrop->right);
    platformSetSoftKeyLabels(left, right);
    return true;
}

// Gives each redraw a clean picture, so the last frame's text and highlight do not linger. Unlike
// endDialog it leaves the dialog's own labels in place. It writes as many pixels as beginDialog
// saved, so the image must keep its size meanwhile.
void restoreBackdrop(const DialogBackdrop& backdrop) {
    std::copy(backdrop.saved.begin(), backdrop.saved.end(), sdlScreenImage());
    sdlDrawSoftKeyBar();
}

void endDialog(const DialogBackdrop& backdrop) {
    std::copy(backdrop.saved.begin(), backdrop.saved.end(), sdlScreenImage());
    platformSetSoftKeyLabels(backdrop.left.c_str(), backdrop.right.c_str());
}

// DialogNothing keeps runDialog looping and the other three end it. Only DialogAccept yields a
// result to the caller; DialogQuit counts as a cancel there, but is also queued for the game.
enum DialogInput { DialogNothing, DialogAccept, DialogCancel, DialogQuit };

// Waits a little for the next event; the common answers of both dialogs (keys F1 / Enter accept,
// F2 / Escape cancel, a click on the bar's halves, the window closing) come back as DialogInput.
DialogInput waitDialogEvent(SDL_Event* event, bool* haveEvent) {
    *haveEvent = false;
    if (sdlQuitSignalled) return DialogQuit;
    if (sdlTakeRaiseRequest()) sdlBringToFront();
    if (!SDL_WaitEventTimeout(event, 200)) return DialogNothing;
    *haveEvent = true;
    // A game controller's buttons answer as their keys do.
    SDL_Event asKey;
    if (sdlPadButtonAsKey(*event, &asKey)) *event = asKey;
    SdlScreenInfo info = sdlScreenInfo();
    switch (event->type) {
        case SDL_QUIT:
            return DialogQuit;
        case SDL_WINDOWEVENT:
            if (event->window.event == SDL_WINDOWEVENT_CLOSE) return DialogQuit;
            break;
        case SDL_KEYDOWN: {
            SDL_Keycode key = event->key.keysym.sym;
            if (sdlIsFullscreenKey(*event)) {
                if (!event->key.repeat) sdlToggleFullscreen();
                *haveEvent = false;
                break;
            }
            if (key == SDLK_F1 || key == SDLK_RETURN || key == SDLK_KP_ENTER) return DialogAccept;
            if (key == SDLK_F2 || key == SDLK_ESCAPE) return DialogCancel;
            break;
        }
        case SDL_MOUSEBUTTONDOWN: {
            int x = 0, y = 0;
            if (event->button.button == SDL_BUTTON_LEFT &&
                sdlWindowToScreen(event->button.x, event->button.y, &x, &y) && y >= info.height - info.barHeight)
                return x < info.width / 2 ? DialogAccept : DialogCancel;
            break;
        }
        default:
            break;
    }
    return DialogNothing;
}

// The loop both modal dialogs share: redraw the dialog over the saved backdrop, show it, wait for the
// next event. draw(image) paints the dialog; handle(event) answers the events the common keys leave
// (DialogNothing goes on). The backdrop and labels are put back, and a quit is passed on, at the end.
template <typename Draw, typename Handle>
DialogInput runDialog(const DialogBackdrop& backdrop, Draw draw, Handle handle) {
    DialogInput answer = DialogNothing;
    while (answer == DialogNothing) {
        restoreBackdrop(backdrop);
        draw(sdlScreenImage());
        // The bar is drawn after the dialog, so it stays on top where the two overlap.
        sdlDrawSoftKeyBar();
        sdlShowScreen();
        SDL_Event event;
        bool haveEvent = false;
        answer = waitDialogEvent(&event, &haveEvent);
        if (answer == DialogNothing && haveEvent) answer = handle(event);
    }
    endDialog(backdrop);
    // waitDialogEvent has already taken the quit from SDL's queue, so it must be queued again for
    // the game to act on it.
    if (answer == DialogQuit) sdlQueueQuit();
    return answer;
}

// Decodes UTF-8 into 16-bit units. maxLength limits the whole of out, including what it held
// before the call, not just the part added.
void appendUtf8(const char* text, std::u16string* out, int maxLength) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t c = *p;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Strips the length marker from the lead byte. For the bytes C3 A9, extra is 1, C3 leaves
        // 3, and the loop below makes (3 << 6) | 0x29 = 0xE9.
        c = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        ++p;
        // Stops at the first byte that is not a continuation byte. The closing zero is such a
        // byte, so a sequence cut short never reads past the end of the text.
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) c = (c << 6) | (*p & 0x3F);
        // Drops control characters, surrogates and anything beyond 16 bits. Each character kept is
        // therefore exactly one unit, and Backspace in the text entry removes a typed character
        // whole.
        if (c < 32 || c == 127 || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (static_cast<int>(out->size()) >= maxLength) return;
        out->push_back(static_cast<char16_t>(c));
    }
}

// Splits a prompt into lines no wider than maxWidth: at its line breaks, then between words.
std::vector<std::u16string> wrapPrompt(const std::u16string& prompt, int maxWidth, int fontSize) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    while (start <= prompt.size()) {
        size_t end = prompt.find(u'\n', start);
        std::u16string paragraph = prompt.substr(start, end == std::u16string::npos ? end : end - start);
        std::u16string line;
        size_t at = 0;
        while (at < paragraph.size()) {
            size_t space = paragraph.find(u' ', at);
            std::u16string word = paragraph.substr(at, space == std::u16string::npos ? space : space - at);
            std::u16string longer = line.empty() ? word : line + u" " + word;
            if (!line.empty() &&
                systemTextLineWidth(longer.c_str(), static_cast<int>(longer.size()), fontSize) > maxWidth) {
                lines.push_back(line);
                line = word;
            } else {
                line = longer;
            }
            at = space == std::u16string::npos ? paragraph.size() : space + 1;
        }
        lines.push_back(line);
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return lines;
}

}   // namespace

// Drawn in the window with its own event loop, like the text entry: the quit signals and the window's close
// end it at once (a system message box would hold the process until someone answers it).
void platformShowNotice(const char* text) {
    if (!text) text = "";
    DialogBackdrop backdrop;
    // Without a screen to draw on the message goes to stderr and the call returns at once, so
    // nothing waits for an answer.
    if (!beginDialog(&backdrop, u"OK", u"")) {
        std::fprintf(stderr, "Info: %s\n", text);
        return;
    }
    std::u16string message;
    appendUtf8(text, &message, 4096);
    SdlScreenInfo info = sdlScreenInfo();
    int unit = info.unit;
    int fontSize = SystemTextPixelSize * unit;
    int lineHeight = systemTextLineHeight(fontSize);
    int panelX = 8 * unit, panelW = info.width - 16 * unit;
    std::vector<std::u16string> lines = wrapPrompt(u"Info\n" + message, panelW - 16 * unit, fontSize);
    int areaH = info.height - info.barHeight;
    // One line's height is held back for the panel's padding, and at least one line remains on a
    // tiny screen. Lines past the limit are cut, as the notice does not scroll.
    int maxLines = std::max((areaH - 16 * unit) / lineHeight - 1, 1);
    if (static_cast<int>(lines.size()) > maxLines) lines.resize(static_cast<size_t>(maxLines));
    int panelH = static_cast<int>(lines.size()) * lineHeight + 12 * unit;
    int panelY = std::max((areaH - panelH) / 2, 0);
    auto draw = [&](uint16_t* image) {
        drawPanelBox(image, info, panelX, panelY, panelW, panelH);
        TextClip clip = {panelX + unit, panelY + unit, panelX + panelW - unit, panelY + panelH - unit};
        for (size_t i = 0; i < lines.size(); ++i) {
            int width = systemTextLineWidth(lines[i].c_str(), static_cast<int>(lines[i].size()), fontSize);
            // Centres each line but never starts it closer than 8 units to the panel's edge, so an
            // overlong word loses its end and not its beginning.
            systemTextDrawLine(image, info.width, lines[i].c_str(), static_cast<int>(lines[i].size()),
                               panelX + std::max((panelW - width) / 2, 8 * unit),
                               panelY + 6 * unit + static_cast<int>(i) * lineHeight, clip,
                               i == 0 ? rgb565(40, 48, 72) : 0x0000, fontSize);
        }
    };
    // Nothing beyond the common answers closes the notice, and accept and cancel have the same
    // effect because the answer is not used.
    auto handle = [](const SDL_Event&) { return DialogNothing; };
    runDialog(backdrop, draw, handle);
    // endDialog has put the old picture back into the image; showing it takes the notice off the
    // window without relying on the game's next frame.
    sdlShowScreen();
}

bool platformTextEntry(const char16_t* prompt, std::u16string* text, int maxLength) {
    if (!text || maxLength <= 0) return false;
    DialogBackdrop backdrop;
    if (!beginDialog(&backdrop, u"OK", u"Cancel")) return false;
    // Editing works on a copy, cut to maxLength, so *text stays as it was unless the player
    // accepts.
    std::u16string entered = text->substr(0, static_cast<size_t>(maxLength));
    std::u16string promptText = prompt ? prompt : u"";
    SdlScreenInfo info = sdlScreenInfo();
    int unit = info.unit;
    int fontSize = SystemTextPixelSize * unit;
    int lineHeight = systemTextLineHeight(fontSize);
    int panelX = 8 * unit, panelW = info.width - 16 * unit;
    std::vector<std::u16string> promptLines = wrapPrompt(promptText, panelW - 16 * unit, fontSize);
    int promptH = static_cast<int>(promptLines.size()) * lineHeight;
    // The 22 units are 10 between the panel's top and the field besides the prompt, 4 inside the
    // field and 8 below it.
    int panelH = promptH + lineHeight + 22 * unit;
    int panelY = std::max((info.height - info.barHeight - panelH) / 2, 0);
    int fieldX = panelX + 8 * unit, fieldW = panelW - 16 * unit;
    int fieldY = panelY + 8 * unit + promptH + 2 * unit, fieldH = lineHeight + 4 * unit;

    // SDL_TEXTINPUT events arrive only while text input is on. It is stopped right after the loop,
    // before the answer is looked at, so every way out switches it off.
    SDL_StartTextInput();
    auto draw = [&](uint16_t* image) {
        drawPanelBox(image, info, panelX, panelY, panelW, panelH);
        TextClip panelClip = {panelX + unit, panelY + unit, panelX + panelW - unit, panelY + panelH - unit};
        for (size_t i = 0; i < promptLines.size(); ++i)
            systemTextDrawLine(image, info.width, promptLines[i].c_str(), static_cast<int>(promptLines[i].size()),
                               panelX + 8 * unit, panelY + 6 * unit + static_cast<int>(i) * lineHeight, panelClip,
                               0x0000, fontSize);
        fillBox(image, info, fieldX, fieldY, fieldW, fieldH, rgb565(96, 104, 128));
        fillBox(image, info, fieldX + unit, fieldY + unit, fieldW - 2 * unit, fieldH - 2 * unit, 0xFFFF);
        // The end of the text stays visible: a text wider than the field slides to the left.
        int textWidth = systemTextLineWidth(entered.c_str(), static_cast<int>(entered.size()), fontSize);
        // With unit 1 and a field 208 wide, room is 200. A text 230 wide moves left by 30, so it
        // ends at fieldX + 203 and the cursor at fieldX + 204 is still inside the border.
        int room = fieldW - 8 * unit;
        int textX = fieldX + 3 * unit - std::max(textWidth - room, 0);
        TextClip fieldClip = {fieldX + unit, fieldY + unit, fieldX + fieldW - unit, fieldY + fieldH - unit};
        systemTextDrawLine(image, info.width, entered.c_str(), static_cast<int>(entered.size()), textX,
                           fieldY + 2 * unit, fieldClip, 0x0000, fontSize);
        // Shows the cursor for half a second, then hides it for as long.
        if ((SDL_GetTicks() / 500) % 2 == 0)
            fillBox(image, info, textX + textWidth + unit, fieldY + 3 * unit, unit, fieldH - 6 * unit, 0x0000);
    };
    auto handle = [&](const SDL_Event& event) {
        if (event.type == SDL_TEXTINPUT) {
            appendUtf8(event.text.text, &entered, maxLength);
        } else if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_BACKSPACE && !entered.empty()) {
            entered.pop_back();
        }
        return DialogNothing;
    };
    const DialogInput answer = runDialog(backdrop, draw, handle);
    SDL_StopTextInput();
    if (answer != DialogAccept) return false;
    *text = entered;
    return true;
}

int platformPopupMenu(const std::vector<std::u16string>& items, const std::vector<int>& numbers, int x, int y) {
    size_t count = std::min(items.size(), numbers.size());
    int selected = -1;
    for (size_t i = 0; i < count && selected < 0; ++i)
        if (!items[i].empty()) selected = static_cast<int>(i);
    if (selected < 0) return 0;
    DialogBackdrop backdrop;
    if (!beginDialog(&backdrop, u"Select", u"Cancel")) return 0;
    SdlScreenInfo info = sdlScreenInfo();
    int unit = info.unit;
    int fontSize = SystemTextPixelSize * unit;
    int itemH = systemTextLineHeight(fontSize) + 4 * unit;
    int separatorH = 5 * unit;

    // Size and place the menu: at the point (frame-buffer pixels, doubled on the doubled screens),
    // moved back inside the area above the bar when it would stick out.
    int boxW = 60 * unit, boxH = 4 * unit;
    for (size_t i = 0; i < count; ++i) {
        int w = systemTextLineWidth(items[i].c_str(), static_cast<int>(items[i].size()), fontSize);
        boxW = std::max(boxW, w + 20 * unit);
        boxH += items[i].empty() ? separatorH : itemH;
    }
    int areaH = info.height - info.barHeight;
    boxW = std::min(boxW, info.width);
    int boxX = std::clamp(x * unit, 0, std::max(info.width - boxW, 0));
    int boxY = std::clamp(y * unit, 0, std::max(areaH - boxH, 0));
    auto itemTop = [&](size_t index) {
        int top = boxY + 2 * unit;
        for (size_t i = 0; i < index; ++i) top += items[i].empty() ? separatorH : itemH;
        return top;
    };
    auto itemAt = [&](int px, int py) {
        if (px < boxX || px >= boxX + boxW) return -1;
        for (size_t i = 0; i < count; ++i) {
            int top = itemTop(i), height = items[i].empty() ? separatorH : itemH;
            if (py >= top && py < top + height) return items[i].empty() ? -1 : static_cast<int>(i);
        }
        return -1;
    };
    auto step = [&](int direction) {
        for (int i = selected + direction; i >= 0 && i < static_cast<int>(count); i += direction)
            if (!items[static_cast<size_t>(i)].empty()) {
                selected = i;
                return;
            }
    };

    auto draw = [&](uint16_t* image) {
        drawPanelBox(image, info, boxX, boxY, boxW, boxH);
        TextClip clip = {boxX + unit, boxY + unit, boxX + boxW - unit, boxY + boxH - unit};
        for (size_t i = 0; i < count; ++i) {
            int top = itemTop(i);
            if (items[i].empty()) {
                fillBox(image, info, boxX + 4 * unit, top + 2 * unit, boxW - 8 * unit, unit, rgb565(150, 156, 176));
                continue;
            }
            bool current = static_cast<int>(i) == selected;
            if (current) fillBox(image, info, boxX + 2 * unit, top, boxW - 4 * unit, itemH, rgb565(48, 88, 168));
            systemTextDrawLine(image, info.width, items[i].c_str(), static_cast<int>(items[i].size()), boxX + 10 * unit,
                               top + 2 * unit, clip, current ? 0xFFFF : 0x0000, fontSize);
        }
    };
    auto handle = [&](const SDL_Event& event) {
        if (event.type == SDL_KEYDOWN) {
            if (event.key.keysym.sym == SDLK_UP) step(-1);
            if (event.key.keysym.sym == SDLK_DOWN) step(1);
        } else if (event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN) {
            int px = 0, py = 0;
            int wx = event.type == SDL_MOUSEMOTION ? event.motion.x : event.button.x;
            int wy = event.type == SDL_MOUSEMOTION ? event.motion.y : event.button.y;
            if (!sdlWindowToScreen(wx, wy, &px, &py)) return DialogNothing;
            int hit = itemAt(px, py);
            if (hit >= 0) selected = hit;
            if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT)
                return hit >= 0 ? DialogAccept : DialogCancel;
        }
        return DialogNothing;
    };
    const DialogInput answer = runDialog(backdrop, draw, handle);
    return answer == DialogAccept ? numbers[static_cast<size_t>(selected)] : 0;
}
