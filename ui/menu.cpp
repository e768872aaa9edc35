// SPDX-License-Identifier: GPL-3.0-or-later
// Menu bars, the list menu shared by all vertical menus, and the main menu.
#include "ui/menu.h"

#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "ui/message.h"

// Points at the caller's own ListMenu, so it is valid only while runListMenu is running; that
// function puts the outer value back before it returns.
const ListMenu* runningListMenu = nullptr;
int runningListHighlight = 0;

namespace {

// Passes between a tap on a row and its confirm, so the moved highlight is drawn before the action
// runs.
constexpr int TapCountdownFrames = 5;
constexpr int MainMenuPanelHeight = 165;
constexpr int32_t NewGameSeedBound = 31273132;

void drawListMenu(const ListMenu& menu, int x0, int y0, int highlight) {
    drawGameFrame();
    pushViewport(x0, y0, MenuPanelWidth, menu.panelHeight);
    if (panelPicture) drawPanel(0, 0, MenuPanelWidth, menu.panelHeight, panelPicture);
    if (menu.title) drawSmallText(15, 4, menu.title);
    for (int i = 0; i < menu.itemCount; ++i)
        drawMenuItem(MenuBarLeft, MenuBarTop + MenuRowHeight * i, menu.barWidth, menu.labels[i], i == highlight);
    popViewport();
}

// Declining returns with *leave unset, so the running game and the menu both stay. The old game is
// ended before its generator state is overwritten, and the new state is set before newGame runs.
void chooseNewGame(int, bool* leave) {
    if (showMessage("Start a new game?", u"OK", u"Cancel") != MessageConfirmed) return;
    endGame();
    game.randomState = static_cast<uint32_t>(auxRandom(NewGameSeedBound));
    newGame();
    *leave = true;
}

// These three leave *leave alone, so the main menu carries on once the opened screen returns.
void chooseOptions(int, bool*) { runOptionsMenu(); }
void chooseScores(int, bool*) { showScores(); }
void chooseReplay(int, bool*) { replayMenu(); }

}   // namespace

void drawMenuItem(int x, int y, int width, const char* label, bool highlighted) {
    const Image* bar = highlighted ? menuBarSelectedPicture : menuBarPicture;
    if (bar) drawPanel(x, y, width, MenuBarHeight, bar);
    if (label) drawLargeText(x, y + 4, label, width, highlighted ? 256 : 128);
}

int runListMenu(const ListMenu& menu) {
    int n = menu.itemCount;
    if (n < 1) return 0;
    if (n > MenuMaxItems) n = MenuMaxItems;
    int x0 = (frameBuffer.width - MenuPanelWidth) / 2;
    int y0 = (frameBuffer.height - menu.panelHeight) / 2;
    int highlight = menu.highlight;
    if (highlight < 0 || highlight >= n) highlight = 0;
    int tapCountdown = 0;
    bool redraw = true;
    bool leave = false;

    // An action may open another list menu from inside this loop, as options does; the outer
    // values are kept here and restored at the end.
    const ListMenu* outerMenu = runningListMenu;
    int outerHighlight = runningListHighlight;
    runningListMenu = &menu;
    runningListHighlight = highlight;
    pushScreenName("menu");
    while (!leave) {
        // Setting leave does not cut the pass short: an input.confirm in the same pass still runs
        // its action, and one last frame is completed.
        if (input.softLeft || input.softRight) leave = true;
        if (quitRequested) leave = true;   // closing the window must reach the save and exit

        // Counted down before the hit test, so a new tap is not shortened in its own pass: set to
        // 5, it confirms in the fifth pass after. Another hit meanwhile starts the count again.
        if (tapCountdown > 0 && --tapCountdown == 0) input.confirm = 1;

        int move = 0;
        int column = 0, row = 0;
        if (hitTestGrid(x0 + MenuBarLeft, y0 + MenuBarTop, MenuColumnWidth, MenuRowHeight, 1, n, &column, &row)) {
            move = row - highlight;
            input.dy = move;
            tapCountdown = TapCountdownFrames;
        } else {
            move = input.dy;
        }

        if (move != 0) {
            // The second + n is for negative remainders: with 4 items, moving -1 from item 0 gives
            // -1, then 3. Moving 1 from item 3 gives 0.
            highlight = ((highlight + move) % n + n) % n;
            runningListHighlight = highlight;
            redraw = true;
        }

        // Comes after the move, so a confirm in the same pass acts on the newly highlighted item.
        if (input.confirm) {
            if (menu.actions[highlight]) menu.actions[highlight](highlight, &leave);
            if (menu.redrawAfterAction) redraw = true;
        }

        beginFrame();
        if (redraw) {
            redraw = false;
            drawListMenu(menu, x0, y0, highlight);
        } else {
            pushViewport(0, 0, 0, 0);   // nothing changed: present nothing, only read input and pace
        }
        endFrame();
    }
    popScreenName();
    runningListMenu = outerMenu;
    runningListHighlight = outerHighlight;
    return highlight;
}

void runMainMenu() {
    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    // The game screen's labels are fetched before setSoftKeys replaces them, and go back once the
    // menu has closed.
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(u"Done", nullptr);
    clearInput();

    ListMenu menu;
    menu.itemCount = 4;
    menu.labels[0] = "new game";
    menu.labels[1] = "options";
    menu.labels[2] = "highscores";
    menu.labels[3] = "replay";
    menu.actions[0] = chooseNewGame;
    menu.actions[1] = chooseOptions;
    menu.actions[2] = chooseScores;
    menu.actions[3] = chooseReplay;
    menu.panelHeight = MainMenuPanelHeight;
    runListMenu(menu);

    setSoftKeys(keptLeft, keptRight);
    // Drops the key press that closed the menu, so that the caller does not act on it too.
    clearInput();
}
