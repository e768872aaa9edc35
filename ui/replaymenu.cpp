// SPDX-License-Identifier: GPL-3.0-or-later
// The replay menu: nine slots on a 3 x 3 grid, the chosen slot's details, and the popup menu that saves,
// plays, deletes, uploads and downloads replays.
#include "ui/replaymenu.h"

#include <string>
#include <vector>

#include "app/assets.h"
#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "online/exchange.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "replay/slotstore.h"
#include "rules/board.h"
#include "screen/playback.h"
#include "screen/view.h"
#include "ui/exchangemenu.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/scoretable.h"
#include "ui/text.h"

// Keeps one selected slot, 0 to 8, and redraws the grid around it on each pass until the left soft
// key or a quit request ends the loop. Arrows and taps move the selection, and a menu request
// builds the slot's item list from the current score and the slot's contents. The platform popup
// returns an item number, which is dispatched to saving, playing, deleting, uploading or
// downloading. Slot records live in the shared replayLog, so the grid and the next popup reflect
// whatever an action changed there.
ReplayMenuView replayMenuView;

namespace {

constexpr int PanelWidth = 176;
constexpr int PanelHeight = 200;
constexpr int CellWidth = 50;   // grid cells on screen
constexpr int CellHeight = 30;
constexpr int ButtonWidth = 40;

int panelLeft() { return (frameBuffer.width - PanelWidth) / 2; }
int panelTop() { return (frameBuffer.height - PanelHeight) / 2; }
// The grid's top-left cell corner on screen.
int gridLeft() { return panelLeft() + 18; }
int gridTop() { return panelTop() + 23; }

// Stores the label pointer, not a copy, so callers pass string literals. Once the arrays are full,
// further items are dropped silently.
void addItem(SlotPopup* popup, const char* label, int number) {
    if (popup->count >= SlotPopupMaxItems) return;
    popup->labels[popup->count] = label;
    popup->numbers[popup->count] = number;
    ++popup->count;
}

// An empty slot returns before the question, and any answer but the confirming one leaves the
// record in place.
void deleteSlot(int c) {
    if (!replayLog.slots[c]) return;
    if (showMessage("Delete this replay?", u"OK", u"Cancel") != MessageConfirmed) return;
    emptySlot(c);
}

// Needs a nickname first, because the ownership test below compares the record's name with it. A
// record with an empty name skips that test and is uploaded.
void uploadSlot(int c) {
    if (!ensureNickname()) return;
    ReplayRecord* record = replayLog.slots[c];
    if (!record) return;
    if (record->nickname[0] != 0) {
        char name[NicknameSize];
        boundedName(record->nickname, name);
        if (compareText(name, nickname) != 0) {
            showMessage("You can only upload your own replays", u"OK", nullptr);
            return;
        }
    }
    uploadReplay(record);
}

// The downloaded record belongs to this function until putInSlot receives it. Both of those paths
// return at once, so the freeReplay at the end is reached only when the user declined to save or
// to overwrite. The replay is played before the first question, so the user decides after seeing
// it.
void downloadIntoSlot(int c) {
    ReplayRecord* downloaded = downloadReplay();
    if (!downloaded) return;
    playReplay(downloaded);
    if (showMessage("Would you like to save this replay in the current slot?", u"OK", u"Cancel") == MessageConfirmed) {
        if (!replayLog.slots[c]) {
            putInSlot(c, downloaded);
            return;
        }
        if (showMessage("Overwrite the current slot to save this downloaded replay?", u"OK", u"Cancel") ==
            MessageConfirmed) {
            putInSlot(c, downloaded);
            return;
        }
    }
    freeReplay(downloaded);
}

// Shows the popup menu of slot c and carries out the chosen item.
void runSlotPopup(int c) {
    SlotPopup popup;
    slotPopupItems(c, &popup);
    std::vector<std::u16string> items;
    std::vector<int> numbers;
    for (int i = 0; i < popup.count; ++i) {
        std::u16string label;
        for (const char* p = popup.labels[i]; *p; ++p) label.push_back(static_cast<char16_t>(*p));
        items.push_back(label);
        numbers.push_back(popup.numbers[i]);
    }
    int x = 0, y = 0;
    slotPopupPoint(c, &x, &y);
    pushScreenName("popup");
    int chosen = platformPopupMenu(items, numbers, x, y);
    popScreenName();
    // Only an item the menu offered is carried out.
    bool offered = false;
    for (int i = 0; i < popup.count; ++i) offered = offered || (chosen != 0 && popup.numbers[i] == chosen);
    if (!offered) chosen = 0;

    switch (chosen) {
        case SlotSaveHere:
            saveReplayToSlot(c);
            break;
        case SlotPlay:
            playReplay(replayLog.slots[c]);
            break;
        case SlotDelete:
            deleteSlot(c);
            break;
        case SlotUpload:
            uploadSlot(c);
            break;
        case SlotDownload:
            downloadIntoSlot(c);
            break;
        default:
            break;
    }
}

}   // namespace

const char* modeName(int mode) {
    static const char* const names[ModeCount] = {"Standard", "Advanced", "Extended"};
    return mode >= 0 && mode < ModeCount ? names[mode] : "?";
}

// At its fullest the list is save, separator, play, delete, upload, separator, download: seven
// entries, exactly SlotPopupMaxItems. Another item needs a larger limit, or the last one is lost.
void slotPopupItems(int c, SlotPopup* popup) {
    *popup = SlotPopup();
    if (c < 0 || c >= ReplaySlotCount) c = 0;
    if (currentScore() != 0) {
        addItem(popup, "Save here", SlotSaveHere);
        addItem(popup, "", 0);
    }
    if (replayLog.slots[c]) {
        addItem(popup, "Play", SlotPlay);
        addItem(popup, "Delete", SlotDelete);
        addItem(popup, "Upload...", SlotUpload);
        addItem(popup, "", 0);
    }
    addItem(popup, "Download...", SlotDownload);
}

// Slot 4 is column 1, row 1, so its popup opens 50 + 40 = 90 pixels right of the grid's left edge
// and 30 + 26 = 56 below its top.
void slotPopupPoint(int c, int* x, int* y) {
    if (c < 0 || c >= ReplaySlotCount) c = 0;
    *x = gridLeft() + CellWidth * (c % 3) + ButtonWidth;
    *y = gridTop() + CellHeight * (c / 3) + 26;
}

void drawSlotGrid(int c) {
    if (c < 0 || c >= ReplaySlotCount) c = 0;
    const int x0 = panelLeft();
    const int y0 = panelTop();
    drawGameFrame();
    if (panelPicture) drawPanel(x0, y0, PanelWidth, PanelHeight, panelPicture);
    drawSmallText(x0 + 9, y0 + 4, nickname);

    // This origin plus the first button's offset, 13 + 5 across and 15 + 8 down, gives the 18 and
    // 23 of gridLeft and gridTop. Change them together, or taps no longer match the drawn buttons.
    pushViewport(x0 + 13, y0 + 15, 150, 170);
    for (int s = 0; s < ReplaySlotCount; ++s) {
        const int column = s % 3;
        const int row = s / 3;
        // A single character suffices as label while there are at most nine slots.
        const char label[2] = {static_cast<char>('1' + s), 0};
        drawMenuItem(5 + CellWidth * column, 8 + CellHeight * row, ButtonWidth, label, s == c);
        if (replayLog.slots[s]) drawSmallText(7 + CellWidth * column, 10 + CellHeight * row, "+");
    }
    // The details start at 100, just below the three button rows, which end at 8 + 3 * 30 = 98.
    // Both viewports are popped at the end.
    pushViewport(0, 100, 150, 70);
    if (const ReplayRecord* record = replayLog.slots[c]) {
        char name[NicknameSize];
        boundedName(record->nickname, name);
        drawSmallText(0, 0, "nick: ");
        drawSmallText(60, 0, name);
        drawSmallText(0, 14, "score:");
        drawSmallNumber(100, 14, record->score);
        drawSmallText(0, 28, "mode: ");
        drawSmallText(60, 28, modeName(record->mode));
    } else {
        drawSmallText(0, 0, "<empty slot>");
    }
    popViewport();
    popViewport();
}

// Does nothing during playback or for a slot out of range. The old record survives a refused
// overwrite and a game that is too short, since the slot is touched only by the final copy.
void saveReplayToSlot(int s) {
    if (replayLog.playing || s < 0 || s >= ReplaySlotCount) return;
    if (replayLog.slots[s] && showMessage("Overwrite the existing replay?", u"OK", u"Cancel") != MessageConfirmed)
        return;
    if (replayLog.current.entryCount < MinimumSavedEntries) {
        showMessage("This replay is too short to be saved", u"OK", nullptr);
        return;
    }
    // A failed copy leaves the slot as it was.
    if (!copyCurrentToSlot(s)) notifyLowMemory();
}

void replayMenu() {
    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    // The caller's soft key labels are kept here and put back after the loop, whichever way it
    // ends.
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(u"Done", u"Menu");
    clearInput();
    int c = 0;
    bool menuRequested = false;
    replayMenuView = ReplayMenuView{true, 0};
    pushScreenName("replaymenu");
    while (!quitRequested) {
        if (input.softLeft) break;
        const int gx = gridLeft();
        const int gy = gridTop();
        if (hitTestRect(gx, gy, 3 * CellWidth, 3 * CellHeight)) {
            // A tap 60 pixels right and 35 down from the grid corner gives row 35 / 30 = 1 and
            // column 60 / 50 = 1, so slot 4. The remainder keeps the result a valid slot index.
            c = (3 * ((input.tapY - gy) / CellHeight) + (input.tapX - gx) / CellWidth) % ReplaySlotCount;
            input.softRight = 1;   // as if "Menu" had been pressed
        }
        if (input.confirm) input.softRight = 1;
        // Handled before this pass's own request is recorded, so a frame with the newly selected
        // slot has been drawn before the popup covers it.
        if (menuRequested) {
            runSlotPopup(c);
            menuRequested = false;
        }
        if (input.softRight) menuRequested = true;   // the popup opens in the next pass
        // Movement wraps through all nine slots: right from 2 goes to 3, left from 0 gives -1 and
        // becomes 8, up from 1 gives -2 and becomes 7. Adding the count before the second
        // remainder is needed because % keeps the sign of a negative value.
        if (input.dx != 0 || input.dy != 0)
            c = ((c + input.dx + 3 * input.dy) % ReplaySlotCount + ReplaySlotCount) % ReplaySlotCount;
        replayMenuView.slot = c;
        beginFrame();
        drawSlotGrid(c);
        endFrame();
    }
    popScreenName();
    replayMenuView = ReplayMenuView();
    setSoftKeys(keptLeft, keptRight);
    clearInput();
}
