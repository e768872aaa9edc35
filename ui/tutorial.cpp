// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted tutorial: 53 steps that set up positions, explain them and ask for moves on the real board.
#include "ui/tutorial.h"

#include "app/frame.h"
#include "rules/board.h"
#include "rules/moves.h"
#include "screen/controls.h"
#include "screen/view.h"
#include "ui/message.h"

// Plays a fixed script from first entry to last: for each step runTutorial calls setUpStep to
// write cells straight into the live board, then runStep to show a message, await a confirm, wait,
// drop balls or fill the board. The steps share the game state, so a position may build on what
// the player's previous move left. A non-zero result means leave; it travels up through runStep
// and ends the loop. Confirmed moves go through the ordinary rules instead of being scripted.
// Because the real score and best are in use, the saving before the loop and the restoring after
// it must stay paired.
int tutorialStep = 0;

namespace {

enum StepKind : uint8_t { StepMessage, StepAction, StepWait, StepDrop, StepFill };

struct TutorialStep {
    StepKind kind;
    const char* text;   // message and action steps; null: an action step without text
    int8_t targetX;     // action steps: a cell or a TargetAny... value in both
    int8_t targetY;
    int16_t frames;   // wait steps
};

constexpr int8_t AnyCell = TargetAnyCell;
constexpr int8_t AnyBall = TargetAnyBall;
// A target matching any free cell, not a ball kind; set-ups clear cells with KindEmpty.
constexpr int8_t Empty = TargetEmptyCell;

const TutorialStep tutorialScript[TutorialStepCount] = {
    /* 1 */ {StepMessage, "The goal in Marbolo is to form lines of 5 or more of the same color. ", 0, 0, 0},
    /* 2 */ {StepMessage, "On every turn, 3 balls are placed randomly on the board. ", 0, 0, 0},
    /* 3 */ {StepDrop, nullptr, 0, 0, 0},
    /* 4 */ {StepWait, nullptr, 0, 0, 40},
    /* 5 */
    {StepMessage, "The player can then move only one ball - to form a line, or for strategic placement.", 0, 0, 0},
    /* 6 */
    {StepMessage,
     "If a line was formed the player is given another turn [before the next three balls are placed on the board].", 0,
     0, 0},
    /* 7 */ {StepAction, "Move the cursor over the single black ball and click...", 5, 5, 0},
    /* 8 */
    {StepAction, "Now, to form a line of 5 balls, move the cursor in the middle of the other 4 balls, and click...", 0,
     2, 0},
    /* 9 */ {StepWait, nullptr, 0, 0, 20},
    /* 10 */
    {StepAction, "Lines are formed horizontally, vertically and diagonally. Form a diagonal...", 4, 8, 0},
    /* 11 */ {StepAction, nullptr, 4, 4, 0},
    /* 12 */
    {StepMessage, "As you form lines, your score increases, 1 point per ball. Thus, your score now is 10 points. ", 0,
     0, 0},
    /* 13 */
    {StepMessage,
     "Balls can only be moved if there is a path. Paths go horizontally and vertically, and are obstructed by other "
     "balls.",
     0, 0, 0},
    /* 14 */ {StepDrop, nullptr, 0, 0, 0},
    /* 15 */ {StepWait, nullptr, 0, 0, 70},
    /* 16 */ {StepMessage, "On the most turns you are not able to make a complete line.", 0, 0, 0},
    /* 17 */
    {StepAction, "In such cases, you simply build up the line or, sometimes, make a random move.", AnyBall, AnyBall, 0},
    /* 18 */ {StepAction, nullptr, Empty, Empty, 0},
    /* 19 */ {StepWait, nullptr, 0, 0, 10},
    /* 20 */ {StepMessage, "The game continues until the board gets full:", 0, 0, 0},
    /* 21 */ {StepFill, nullptr, 0, 0, 0},
    /* 22 */ {StepWait, nullptr, 0, 0, 40},
    /* 23 */ {StepMessage, "Those were the rules of the classic Marbolo. Now...for the Extended mode:", 0, 0, 0},
    /* 24 */ {StepWait, nullptr, 0, 0, 30},
    /* 25 */ {StepMessage, "In Extended mode, there are 12 additional types of balls.", 0, 0, 0},
    /* 26 */ {StepWait, nullptr, 0, 0, 30},
    /* 27 */
    {StepMessage,
     "Of those, 4 types are mixed-colors. For example, the black/white ball can be used to form black and white "
     "lines.",
     0, 0, 0},
    /* 28 */ {StepMessage, "These 4 balls are also available in the 'advanced' game-mode.", 0, 0, 0},
    /* 29 */ {StepWait, nullptr, 0, 0, 30},
    /* 30 */
    {StepMessage, "This is the multi-color ball. It's a wild card ball taking any color it needs to complete a line.",
     0, 0, 0},
    /* 31 */
    {StepAction, "Use this black/white ball or the multi-color ball to form either a black or a white line.", AnyBall,
     AnyBall, 0},
    /* 32 */ {StepAction, nullptr, Empty, Empty, 0},
    /* 33 */ {StepWait, nullptr, 0, 0, 20},
    /* 34 */
    {StepMessage, "The 'bomb' ball is similar to the multi-color ball, but even more powerful:", 0, 0, 0},
    /* 35 */
    {StepMessage,
     "when a line is formed with it, all balls on the board with the line's color are also destroyed (without points "
     "though).",
     0, 0, 0},
    /* 36 */ {StepAction, "Combine the bomb with the remaining 4-ball line...", 5, 0, 0},
    /* 37 */ {StepAction, nullptr, AnyCell, AnyCell, 0},
    /* 38 */ {StepWait, nullptr, 0, 0, 100},
    /* 39 */
    {StepMessage, "Rocks cannot be moved. But with a grenade, you can clear out a part of the board.", 0, 0, 0},
    /* 40 */
    {StepAction, "Clear all rocks with the grenade by moving it to the center of the board...", 4, 0, 0},
    /* 41 */ {StepAction, nullptr, 4, 4, 0},
    /* 42 */ {StepWait, nullptr, 0, 0, 20},
    /* 43 */
    {StepMessage, "The paint-bucket, when thrown, paints all neighbouring balls in one random color.", 0, 0, 0},
    /* 44 */ {StepAction, "Throw (move) the bucket to the center...", 4, 0, 0},
    /* 45 */ {StepAction, nullptr, 4, 4, 0},
    /* 46 */ {StepWait, nullptr, 0, 0, 40},
    /* 47 */ {StepWait, nullptr, 0, 0, 20},
    /* 48 */
    {StepMessage,
     "These 3 red/green balls are score-multipliers. When combined into a line, they increase the points of each "
     "ball in the line to 3, 6 or 9 points",
     0, 0, 0},
    /* 49 */
    {StepMessage,
     "When using two or more of these score-multipliers for a line, only the highest score-multiplier is taken into "
     "account.",
     0, 0, 0},
    /* 50 */ {StepAction, "Use a multiplier to form a line...", AnyBall, AnyBall, 0},
    /* 51 */ {StepAction, nullptr, Empty, Empty, 0},
    /* 52 */ {StepWait, nullptr, 0, 0, 30},
    /* 53 */ {StepMessage, "This concludes the tutorial.\r\nGood luck and have fun :)", 0, 0, 0},
};

// The cell's motion is left alone, so the ball takes over whatever motion the cell last had; after
// tutorialClearBoard that is at rest.
void put(int column, int row, int kind) { game.board[cellIndex(column, row)] = static_cast<uint8_t>(kind); }

// announced holds a kind minus one; tutorialDropNext adds the one back, so the next drop is three
// black balls.
void announceBlack() {
    for (uint8_t& a : game.announced) a = KindBlack - 1;
}

void setCursor(int column, int row) {
    game.cursorX = column;
    game.cursorY = row;
}

// The board set-up of a step, applied just before it runs. Cells are written without animation and
// without touching freeCount.
void setUpStep(int step) {
    switch (step) {
        case 1:
            announceBlack();
            put(0, 4, KindBlack);
            put(5, 5, KindBlack);
            break;
        case 7:
            setCursor(7, 8);
            break;
        case 10:
            put(0, 0, KindWhite);
            put(1, 1, KindWhite);
            put(2, 2, KindWhite);
            put(3, 3, KindWhite);
            put(4, 8, KindWhite);
            setCursor(4, 7);
            break;
        case 13: {
            tutorialClearBoard();
            static const uint8_t row5[BoardSize] = {1, 2, 1, 2, 1, 2, 1, 2, 1};
            for (int c = 0; c < BoardSize; ++c) put(c, 5, row5[c]);
            put(3, 1, KindBlack);
            announceBlack();
            put(5, 8, KindBlack);
            break;
        }
        case 24:
            tutorialClearBoard();
            for (int c = 0; c < BoardSize; ++c) put(c, 0, KindOrangeRed + c);
            put(3, 1, KindTimes3);
            put(4, 1, KindTimes6);
            put(5, 1, KindTimes9);
            break;
        case 26:
            tutorialClearBoard();
            for (int c = 0; c < 4; ++c) put(c, 0, KindOrangeRed + c);
            break;
        case 29:
            tutorialClearBoard();
            put(0, 0, KindWild);
            break;
        case 31: {
            tutorialClearBoard();
            static const int rows[5] = {0, 1, 2, 3, 7};
            for (int r : rows) {
                put(0, r, KindWhite);
                put(8, r, KindBlack);
            }
            put(4, 0, KindWild);
            put(4, 2, KindBlackWhite);
            break;
        }
        case 34:
            put(5, 0, KindBomb);
            break;
        case 39: {
            tutorialClearBoard();
            static const int8_t rocks[7][2] = {{3, 3}, {4, 3}, {5, 3}, {3, 4}, {3, 5}, {5, 4}, {5, 5}};
            for (const auto& cell : rocks) put(cell[0], cell[1], KindRock);
            put(4, 0, KindGrenade);
            break;
        }
        case 43: {
            tutorialClearBoard();
            static const int8_t balls[7][3] = {{3, 3, 1}, {4, 3, 2}, {5, 3, 3}, {3, 4, 4},
                                               {3, 5, 5}, {5, 4, 6}, {5, 5, 7}};
            for (const auto& b : balls) put(b[0], b[1], b[2]);
            put(4, 0, KindPaint);
            break;
        }
        case 47:
            tutorialClearBoard();
            put(3, 0, KindTimes3);
            put(4, 0, KindTimes6);
            put(5, 0, KindTimes9);
            break;
        case 50:
            for (int r = 5; r < BoardSize; ++r) {
                put(0, r, KindRed);
                put(8, r, KindGreen);
            }
            break;
        default:
            break;
    }
}

// n frames of the board with the cursor following the keys; a confirm does nothing here.
int waitFrames(int n) {
    // Soft keys are not read here, in keeping with the blank labels set by runTutorial; only a
    // quit request cuts the wait short.
    for (int i = 0; i < n; ++i) {
        // Closing the window must reach the save and exit.
        if (quitRequested) return 1;
        updateCursor();
        refreshPath();
        beginFrame();
        drawGameFrame();
        endFrame();
    }
    return 0;
}

// Every cell a random plain colour, row by row from the top, each row from left to right.
void fillBoard() {
    for (int r = 0; r < BoardSize; ++r)
        for (int c = 0; c < BoardSize; ++c) put(c, r, 1 + auxRandom(8));
}

bool meetsTarget(int targetX, int targetY) {
    const int cell = kindAt(game.cursorX, game.cursorY);
    switch (targetX) {
        case TargetAnyCell:
            return true;
        case TargetAnyBall:
            return cell != KindEmpty;
        case TargetEmptyCell:
            return cell == KindEmpty;
        default:
            return game.cursorX == targetX && game.cursorY == targetY;
    }
}

int runStep(int step) {
    const TutorialStep& s = tutorialScript[step - 1];
    switch (s.kind) {
        case StepMessage:
            return tutorialMessage(s.text);
        case StepAction:
            return tutorialAwaitClick(s.targetX, s.targetY, s.text);
        case StepWait:
            return waitFrames(s.frames);
        case StepDrop:
            if (step == 3) tutorialDropNext(0, 0, 0, 1, 0, 3);
            else tutorialDropNext(1, 1, 2, 1, 4, 1);
            return 0;
        case StepFill:
            fillBoard();
            return 0;
    }
    return 0;
}

}   // namespace

void tutorialClearBoard() {
    for (int c = 0; c < BoardSize; ++c) {
        for (int r = 0; r < BoardSize; ++r) {
            game.board[cellIndex(c, r)] = KindEmpty;
            CellMotion& m = cellMotion[cellIndex(c, r)];
            m.x = static_cast<float>(cellScreenX(c));
            m.y = static_cast<float>(cellScreenY(r));
            m.vx = 0.0f;
            m.vy = 0.0f;
        }
    }
    for (uint8_t& a : game.announced) a = 0;
    game.selected = 0;
    // The old path belongs to the position just wiped.
    pathList.count = 0;
}

void tutorialDropNext(int c1, int r1, int c2, int r2, int c3, int r3) {
    const int cells[3][2] = {{c1, r1}, {c2, r2}, {c3, r3}};
    for (int j = 0; j < 3; ++j) {
        // A cell off the board skips only its own ball; the others keep their announced slot.
        if (!onBoard(cells[j][0], cells[j][1])) continue;
        const int index = cellIndex(cells[j][0], cells[j][1]);
        game.board[index] = static_cast<uint8_t>(game.announced[j] + 1);
        // The board holds the ball at once, while its motion starts at the preview. The wait step
        // after each drop gives it frames to fly in.
        cellMotion[index].x = static_cast<float>(boardLayout.previewX[j]);
        cellMotion[index].y = static_cast<float>(boardLayout.previewY[j]);
    }
}

int tutorialMessage(const char* text) {
    // Draws the board first so the message appears over the position just set up. The frame is
    // left open for showMessage.
    beginFrame();
    drawGameFrame();
    return showMessage(text, u"OK", u"Exit") == MessageDeclined ? 1 : 0;
}

int tutorialAwaitClick(int targetColumn, int targetRow, const char* text) {
    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(u"Hint", u"Exit");
    // Keeps a press made during an earlier step from counting as this step's confirm.
    clearInput();

    int result = -1;
    if (text && tutorialMessage(text)) result = 1;
    while (result < 0) {
        updateCursor();
        refreshPath();
        // Tested after updateCursor, so the target is compared with this frame's cursor. A confirm
        // elsewhere is ignored and the loop goes on.
        if (input.confirm && meetsTarget(targetColumn, targetRow)) {
            result = 0;
            break;
        }
        if (input.softLeft && text && tutorialMessage(text)) result = 1;
        if (input.softRight || quitRequested) result = 1;
        if (result >= 0) break;
        beginFrame();
        drawGameFrame();
        endFrame();
    }

    // Every way out of the loop passes here, so the caller's labels come back before the move is
    // played.
    setSoftKeys(keptLeft, keptRight);
    clearInput();
    // The move the step asked for: the ordinary rules select the ball or make the whole turn.
    if (result == 0) confirmAtCursor();
    return result;
}

void runTutorial() {
    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(nullptr, nullptr);
    clearInput();
    pushScreenName("tutorial");

    endGame();
    tutorialClearBoard();
    // Scores made during the tutorial never count: the mode's best is set aside and put back.
    const int32_t keptBest = currentBest();
    currentScore() = 0;
    currentBest() = 0;
    game.selected = 0;
    tutorialClearBoard();

    for (int step = 1; step <= TutorialStepCount; ++step) {
        tutorialStep = step;
        setUpStep(step);
        // Leaving early breaks out rather than returning, so the restoring below runs in both
        // cases.
        if (runStep(step) != 0) break;
    }
    tutorialStep = 0;

    // Put back before newGame, so the new game starts with the player's real best.
    currentBest() = keptBest;
    currentScore() = 0;
    tutorialClearBoard();

    popScreenName();
    setSoftKeys(keptLeft, keptRight);
    clearInput();
    newGame();
}
