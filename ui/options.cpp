// SPDX-License-Identifier: GPL-3.0-or-later
// The options menu and its settings screens: game mode, visual styles, key assignment, About box.
#include "ui/options.h"

#include "app/frame.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "persist/styles.h"
#include "platform/platform.h"
#include "replay/replaylog.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/view.h"
#include "ui/menu.h"
#include "ui/message.h"
#include "ui/text.h"
#include "ui/tutorial.h"

// The address is split after the host: as one word it is wider than the smallest screens. The version
// is the build's own (the project version of the build files).
const char* const aboutText = "Marbolo\r\nVersion " MARBOLO_VERSION
                              "\r\n"
                              "Line up five balls of one colour to clear them.\r\n"
                              "https://github.com/\r\nmarbolo-game/marbolo";

namespace {

constexpr int OptionsPanelHeight = 160;
constexpr int GameModePanelHeight = 108;
constexpr int VisualsPanelHeight = 134;
constexpr int VisualsBarWidth = 120;
constexpr int VisualsPreviewX = 138;
constexpr int VisualsItemCount = 4;
constexpr int TrailSteps = 20;
constexpr int SummarySize = 1024;

// ---- Options menu and game-mode menu ----

}   // namespace

std::string keyReferenceText() {
    std::string text = "Keys\r\n";
    const char* const names[5] = {"Left ", ", right ", ", up ", ", down ", "\r\nSelect: "};
    for (int i = 0; i < 5; ++i) text += std::string(names[i]) + keyName(keyMap[i]);
    text += " (the arrows always move)";
    const char* devices = platformInputHelp();
    if (devices && *devices) text += std::string("\r\n") + devices;
    return text;
}

namespace {

void chooseGameMode(int, bool*) { runGameModeMenu(); }
void chooseVisuals(int, bool*) { runVisualsMenu(); }
void chooseKeyboard(int, bool*) { runKeyboardSetup(); }

// A game the player has made at least one move in, and that has not ended: leaving it loses something.
bool gameUnderWay() { return game.gameOver == 0 && replayLog.current.entryCount > 0; }

void chooseTutorial(int, bool*) {
    // The tutorial uses the board, so the running game ends with it.
    const char* question = gameUnderWay() ? "Start the tutorial? The running game ends." : "Start the tutorial?";
    if (showMessage(question, u"OK", u"Cancel") == MessageConfirmed) runTutorial();
}

// The About box's second page: the keys as they are set now, then what the platform's devices do.
void chooseAbout(int, bool*) {
    if (showMessage(aboutText, u"OK", u"Keys") != MessageDeclined || quitRequested) return;
    showMessage(keyReferenceText().c_str(), u"OK", nullptr);
}

void chooseMode(int item, bool* leave) {
    if (item != game.mode) {
        // Declining keeps the mode and the running game as they were, and the menu open.
        if (gameUnderWay() &&
            showMessage("Change the game mode and start a new game?", u"OK", u"Cancel") != MessageConfirmed)
            return;
        endGame();
        game.mode = item;
        newGame();
    }
    *leave = true;
}

// ---- Visuals menu ----

const char* const visualsLabels[VisualsItemCount] = {"cursor", "select", "tile", "path"};

int32_t* styleOf(int item) {
    switch (item) {
        case 0:
            return &visualStyles.cursor;
        case 1:
            return &visualStyles.select;
        case 2:
            return &visualStyles.tile;
        default:
            return &visualStyles.path;
    }
}

int styleCount(int item) {
    static const int counts[VisualsItemCount] = {CursorStyleCount, SelectStyleCount, TileStyleCount, PathStyleCount};
    return counts[item];
}

int frameSize(int item) {
    if (item == 0) return 28;
    if (item == 1) return 24;
    return boardLayout.cellSize;
}

int wrapInto(int value, int count) { return ((value % count) + count) % count; }

// The strip of one item's preview: its styles as square frames stacked top to bottom. p is how far the
// strip's top lies above the preview window; it moves 40 percent of the way toward the chosen frame
// each pass, and the frame rolls in with a fading trail from where it was.
void drawPreview(int item, int row, float* p, const Image* strip) {
    const int s = frameSize(item);
    const int c = styleCount(item);
    const int q = static_cast<int>(*p);
    const float style = static_cast<float>(*styleOf(item));
    *p = *p + (style * static_cast<float>(s) - *p) * 0.4f;
    if (!strip) return;
    pushViewport(VisualsPreviewX, MenuBarTop + MenuRowHeight * row, s, s);
    viewport.originY -= c * s;
    const int y = static_cast<int>(static_cast<float>(c * s) - *p);
    drawTrail(0, y, s, c * s, 0, 0, strip, 0, c * s - q, 256, TrailSteps);
    popViewport();
}

// ---- Keyboard setup ----

struct KeyFunction {
    const char* promptName;
    const char* summaryLabel;
    int32_t standardKey;
};

const KeyFunction keyFunctions[5] = {
    {"LEFT", "\r\nLEFT = ", VirtualKeyLeft},    {"RIGHT", "\r\nRIGHT = ", VirtualKeyRight},
    {"UP", "\r\nUP = ", VirtualKeyUp},          {"DOWN", "\r\nDOWN = ", VirtualKeyDown},
    {"CLICK", "\r\nCLICK = ", VirtualKeyEnter},
};

bool keysDistinct(const int32_t keys[5]) {
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            if (keys[i] == keys[j]) return false;
    return true;
}

}   // namespace

void runOptionsMenu() {
    clearInput();
    ListMenu menu;
    menu.itemCount = 5;
    menu.labels[0] = "game mode";
    menu.labels[1] = "visuals";
    menu.labels[2] = "keyboard";
    menu.labels[3] = "tutorial";
    menu.labels[4] = "about";
    menu.actions[0] = chooseGameMode;
    menu.actions[1] = chooseVisuals;
    menu.actions[2] = chooseKeyboard;
    menu.actions[3] = chooseTutorial;
    menu.actions[4] = chooseAbout;
    menu.panelHeight = OptionsPanelHeight;
    menu.title = "OPTIONS";
    runListMenu(menu);
    clearInput();
}

void runGameModeMenu() {
    clearInput();
    ListMenu menu;
    menu.itemCount = 3;
    menu.labels[0] = "standard";
    menu.labels[1] = "advanced";
    menu.labels[2] = "extended";
    for (int i = 0; i < 3; ++i) menu.actions[i] = chooseMode;
    menu.panelHeight = GameModePanelHeight;
    menu.highlight = game.mode;
    menu.title = "OPTS->Game Mode";
    menu.redrawAfterAction = false;
    runListMenu(menu);
    clearInput();
}

void runVisualsMenu() {
    const int x0 = (frameBuffer.width - MenuPanelWidth) / 2;
    const int y0 = (frameBuffer.height - VisualsPanelHeight) / 2;
    // The strips are the game screen's style pictures; this screen keeps its own copies while it runs.
    Image* strips[VisualsItemCount] = {loadImage(16), loadImage(17), loadImage(boardLayout.tileSheet),
                                       loadImage(boardLayout.pathSheet)};
    float position[VisualsItemCount] = {0.0f, 0.0f, 0.0f, 0.0f};
    int highlight = 0;
    bool leave = false;

    clearInput();
    pushScreenName("visuals");
    while (!leave) {
        if (input.softLeft || input.softRight) leave = true;
        if (quitRequested) leave = true;   // closing the window must reach the save and exit

        int move = 0;
        int column = 0, row = 0;
        if (hitTestGrid(x0 + MenuBarLeft, y0 + MenuBarTop, MenuColumnWidth, MenuRowHeight, 1, VisualsItemCount, &column,
                        &row)) {
            move = row - highlight;
            input.dy = move;
            if (move == 0) input.confirm = 1;   // a tap on the highlighted bar steps its style
        } else {
            move = input.dy;
        }
        if (move != 0) highlight = wrapInto(highlight + move, VisualsItemCount);

        if (input.confirm) input.dx = 1;
        const int change = input.dx;
        if (change != 0) {
            // All four styles go to the settings together; the game screen shows the new one at once.
            VisualStyles styles = visualStyles;
            int32_t* style = highlight == 0   ? &styles.cursor
                             : highlight == 1 ? &styles.select
                             : highlight == 2 ? &styles.tile
                                              : &styles.path;
            *style = wrapInto(*style + change, styleCount(highlight));
            visualStyles = styles;
        }

        beginFrame();
        drawGameFrame();
        pushViewport(x0, y0, MenuPanelWidth, VisualsPanelHeight);
        if (panelPicture) drawPanel(0, 0, MenuPanelWidth, VisualsPanelHeight, panelPicture);
        drawSmallText(15, 4, "OPTIONS->Visuals");
        for (int i = 0; i < VisualsItemCount; ++i)
            drawMenuItem(MenuBarLeft, MenuBarTop + MenuRowHeight * i, VisualsBarWidth, visualsLabels[i],
                         i == highlight);
        drawPreview(highlight, highlight, &position[highlight], strips[highlight]);
        popViewport();
        endFrame();
    }
    popScreenName();
    for (Image* strip : strips) freeImage(strip);
    clearInput();
}

int32_t captureKey(const char* name, const int32_t refused[RefusedKeyCount]) {
    if (quitRequested) return 0;
    char prompt[64];
    formatText(prompt, "Press a key for %s", name);
    beginFrame();
    drawGameFrame();
    endFrame();
    showTextPanel(prompt);
    input.keyCode = 0;
    for (;;) {
        if (input.keyCode != 0) {
            const int32_t key = input.keyCode;
            input.keyCode = 0;
            bool refuse = false;
            for (int i = 0; i < RefusedKeyCount; ++i)
                if (refused[i] != 0 && refused[i] == key) refuse = true;
            if (!refuse) return key;
        }
        // The only way out besides an acceptable key: closing the window must reach the save and exit.
        if (quitRequested) return 0;
        beginFrame();
        endFrame();
    }
}

void runKeyboardSetup() {
    pushScreenName("keys");
    char summary[SummarySize];
    char* end = copyText(summary, "Current configuration:");
    for (int i = 0; i < 5; ++i) {
        end = copyText(end, keyFunctions[i].summaryLabel);
        end = copyText(end, keyName(keyMap[i]));
    }
    if (showMessage(summary, u"OK", u"Modify") == MessageDeclined && !quitRequested) {
        int32_t before[5];
        for (int i = 0; i < 5; ++i) before[i] = keyMap[i];
        // Each function may keep its own standard key but not take another's, and no key may serve two
        // functions: the keys captured so far are refused for the later functions.
        for (int i = 0; i < 5; ++i) {
            int32_t refused[RefusedKeyCount] = {};
            int n = 0;
            for (int f = 0; f < 5; ++f)
                if (f != i) refused[n++] = keyFunctions[f].standardKey;
            for (int f = 0; f < i; ++f) refused[n++] = keyMap[f];
            const int32_t key = captureKey(keyFunctions[i].promptName, refused);
            if (key != 0) keyMap[i] = key;   // takes effect in the next frame's input
        }
        // A quit request in the middle keeps the earlier keys for the functions not yet captured; if that
        // left one key on two functions, the whole previous assignment comes back instead.
        if (!keysDistinct(keyMap))
            for (int i = 0; i < 5; ++i) keyMap[i] = before[i];
    }
    popScreenName();
    clearInput();
}

const char* keyName(int32_t code) {
    static char buffer[4];
    if (code >= 65 && code <= 90) {
        buffer[0] = static_cast<char>(code);
        buffer[1] = 0;
    } else if (code >= 112 && code <= 120) {
        buffer[0] = 'F';
        buffer[1] = static_cast<char>(code - 63);
        buffer[2] = 0;
    } else if (code >= 121 && code <= 130) {
        buffer[0] = 'F';
        buffer[1] = '1';
        buffer[2] = static_cast<char>(code - 73);
        buffer[3] = 0;
    } else if (code >= 131 && code <= 135) {
        buffer[0] = 'F';
        buffer[1] = '2';
        buffer[2] = static_cast<char>(code - 83);
        buffer[3] = 0;
    } else if (code >= 97 && code <= 111) {
        buffer[0] = static_cast<char>(code - 32);
        buffer[1] = 0;
    } else if (code >= 48 && code <= 57) {
        buffer[0] = static_cast<char>(code);
        buffer[1] = 0;
    } else {
        switch (code) {
            case VirtualKeyEnter:
                return "<enter>";
            case 32:
                return "<space>";
            case VirtualKeyLeft:
                return "<left>";
            case VirtualKeyRight:
                return "<right>";
            case VirtualKeyUp:
                return "<up>";
            case VirtualKeyDown:
                return "<down>";
            default:
                return "?";
        }
    }
    return buffer;
}
