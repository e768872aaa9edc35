// SPDX-License-Identifier: GPL-3.0-or-later
// The animated title: the logo flies in and drops five balls that bounce under gravity, burst one by one,
// and a final shower of explosions covers the screen. Motion is single-precision, products in double.
#include "ui/title.h"

#include <cstdint>

#include "app/frame.h"
#include "gfx/framebuffer.h"
#include "gfx/image.h"
#include "rules/board.h"
#include "screen/view.h"

namespace {

// Plays a fixed-length animation, one loop pass per frame, that any key, tap, soft key or quit
// request cuts short. Each pass paints the background, moves the logo and then the balls, starts
// the explosions due on that frame and finally ticks the effects. The frame number alone schedules
// the events: balls drop from the logo on odd frames 21 to 29, burst between 128 and 256, and the
// shower follows at 260. Positions are in a 240-pixel-wide scene centred on the screen, and
// velocities are pixels per frame.
constexpr int SceneSize = 240;
constexpr int BallSize = 24;
constexpr int BallCount = 5;
constexpr int LogoWidth = 94;
constexpr int LogoHeight = 66;
constexpr uint16_t TitleBackgroundColour = 0x0339;
constexpr int TrailOpacity = 256;
constexpr int TrailSteps = 20;

struct TitleBody {
    bool alive = false;
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
};

// Truncation toward zero that stays defined for positions far outside the screen.
int truncateToInt(float value) {
    if (!(value > -1.0e9f)) return -1000000000;   // also catches NaN
    if (value > 1.0e9f) return 1000000000;
    return static_cast<int>(value);
}

// Clamps instead of wrapping, so a ball flung far away cannot have its explosions reappear at an
// unrelated position.
int16_t toInt16(int value) {
    if (value < INT16_MIN) return INT16_MIN;
    if (value > INT16_MAX) return INT16_MAX;
    return static_cast<int16_t>(value);
}

// The sheet column for frame i (the balls' shine turns as they fall in).
int ballSheetColumn(int i) {
    int m = i - 19;
    if (m > 24) m = 24;
    if (m <= 8) return 72;
    if (m <= 14) return 48;
    if (m <= 19) return 24;
    return 0;
}

bool titleInterrupted() {
    return input.keyCode != 0 || input.softLeft || input.softRight || input.tapped || quitRequested;
}

}   // namespace

void runTitleScreen() {
    const char16_t* keptLeft = nullptr;
    const char16_t* keptRight = nullptr;
    softKeyLabels(&keptLeft, &keptRight);
    setSoftKeys(nullptr, nullptr);
    // Drops input left over from the previous screen, which would otherwise end the title on its
    // first frame. The same call at the end keeps the interrupting key from reaching the next
    // screen.
    clearInput();

    Image* background = loadImage(96);
    Image* logo = loadImage(97);
    Image* ballSheet = loadImage(98);

    const int w = frameBuffer.width;
    const int h = frameBuffer.height;
    const int sceneLeft = (w - SceneSize) / 2;
    const int floorY = h - BallSize;
    // The walls are the screen edges in scene coordinates. With a width of 176 the scene starts at
    // -32, so balls run from 32 to 184, which is 0 to 152 on screen, leaving room for the 24-pixel
    // ball.
    const int leftWall = (SceneSize - w) / 2;
    const int rightWall = (w - SceneSize) / 2 + (SceneSize - BallSize);

    TitleBody logoBody;
    logoBody.x = 260.0f;
    logoBody.y = 120.0f;
    logoBody.vx = -6.0f;
    logoBody.vy = -0.5f;
    TitleBody balls[BallCount];

    pushScreenName("title");
    for (int i = 0; i < TitleFrameCount && !titleInterrupted(); ++i) {
        beginFrame();
        fillRect(0, 0, w, h, TitleBackgroundColour);
        // Set after the fill, which uses screen coordinates; the drawing that follows uses scene
        // coordinates.
        viewport.originX = sceneLeft;
        if (background) copyImage(0, 0, SceneSize, SceneSize, 0, 0, background);

        if (i < 60) {
            // The position before the move is kept because the trail is drawn from there to the
            // new one.
            int prevX = truncateToInt(logoBody.x), prevY = truncateToInt(logoBody.y);
            logoBody.x = logoBody.x + logoBody.vx;
            logoBody.y = logoBody.y + logoBody.vy;
            // After frame 20 the logo speeds up to the left and upwards, which carries it out of
            // the scene.
            if (i > 20) {
                logoBody.vx = static_cast<float>(static_cast<double>(logoBody.vx) - 0.5);
                logoBody.vy = static_cast<float>(static_cast<double>(logoBody.vy) - 0.6);
            }
            drawTrail(truncateToInt(logoBody.x), truncateToInt(logoBody.y), LogoWidth, LogoHeight, 0, 0, logo, prevX,
                      prevY, TrailOpacity, TrailSteps);
            if (i >= 20 && i < 30 && (i & 1)) {
                // Integer division maps frames 21, 23, 25, 27 and 29 to balls 0 to 4. The ball
                // inherits the logo's current horizontal speed and takes its first step in this
                // same frame, in the block below.
                TitleBody& b = balls[(i - 20) / 2];
                b.alive = true;
                b.x = static_cast<float>(static_cast<double>(logoBody.x) + 20.0);
                b.y = static_cast<float>(static_cast<double>(logoBody.y) + 40.0);
                b.vx = logoBody.vx;
                b.vy = 1.0f;
            }
        }

        if (i >= 20) {
            int column = ballSheetColumn(i);
            for (int j = 0; j < BallCount; ++j) {
                TitleBody& b = balls[j];
                if (!b.alive) continue;
                int prevX = truncateToInt(b.x), prevY = truncateToInt(b.y);
                // An overshoot from the previous step is corrected before the next move: the ball
                // is put back on the edge and its speed reversed with a small loss. Floor and
                // ceiling keep 99 percent, the side walls 90.
                if (b.y > static_cast<float>(floorY)) {
                    b.y = static_cast<float>(floorY);
                    b.vy = static_cast<float>(static_cast<double>(b.vy) * -0.99);
                }
                if (b.y < 0.0f) {
                    b.y = 0.0f;
                    b.vy = static_cast<float>(static_cast<double>(b.vy) * -0.99);
                }
                if (b.x < static_cast<float>(leftWall)) {
                    b.x = static_cast<float>(leftWall);
                    b.vx = static_cast<float>(static_cast<double>(b.vx) * -0.9);
                }
                if (b.x > static_cast<float>(rightWall)) {
                    b.x = static_cast<float>(rightWall);
                    b.vx = static_cast<float>(static_cast<double>(b.vx) * -0.9);
                }
                b.x = b.x + b.vx;
                b.y = b.y + b.vy;
                b.vx = static_cast<float>(static_cast<double>(b.vx) * 0.99);
                // The added 1.0 is gravity; the factor 0.99 damps the speed so it cannot grow
                // without limit.
                b.vy = static_cast<float>(static_cast<double>(b.vy) * 0.99 + 1.0);
                drawTrail(truncateToInt(b.x), truncateToInt(b.y), BallSize, BallSize, column, (j % 3) * BallSize,
                          ballSheet, prevX, prevY, TrailOpacity, TrailSteps);
            }
        }

        // The multiples of 32 in this range are 128, 160, 192, 224 and 256, which select balls 2,
        // 3, 4, 0 and 1, so each bursts exactly once.
        if (i >= 100 && i <= 259 && i % 32 == 0) {
            int e = ((i - 100) / 32 + 2) % BallCount;
            TitleBody& burst = balls[e];
            for (int j = 0; j < BallCount; ++j) {
                if (j == e) continue;
                float dx = balls[j].x - burst.x;
                float dy = balls[j].y - burst.y;
                float d2 = dy * dy + dx * dx;
                // The push works out to 1000 divided by the distance: a ball 100 pixels away gets
                // k = 0.1 and gains 10 pixels per frame. For nearly coinciding balls k is the tiny
                // squared distance itself, which avoids dividing by zero.
                float k = d2 > 0.5f ? 1000.0f / d2 : d2;
                balls[j].vx = balls[j].vx + k * dx;
                balls[j].vy = balls[j].vy + k * dy;
            }
            int bx = truncateToInt(burst.x), by = truncateToInt(burst.y);
            for (int n = 0; n < 10; ++n) {
                int a = auxRandom(24);
                int b = auxRandom(24);
                int t = auxRandom(10);
                spawnEffect(EffectPointExplosion, t, 0, toInt16(bx + b), toInt16(by + a));
            }
            // Cleared only after its position has served the pushes and explosions. From the next
            // frame on the ball is neither moved nor drawn.
            burst.alive = false;
        }

        // The last ball burst on frame 256, so no ball is left when the shower starts.
        if (i == 260) {
            for (int n = 0; n < 80; ++n) {
                int y = auxRandom(h - BallSize);
                int x = auxRandom(w - BallSize);
                int t = auxRandom(20);
                spawnEffect(EffectPointExplosion, t, 0, toInt16(x), toInt16(y));
            }
        }

        tickEffects();
        endFrame();
    }
    popScreenName();

    freeImage(background);
    freeImage(logo);
    freeImage(ballSheet);
    setSoftKeys(keptLeft, keptRight);
    clearInput();
}
