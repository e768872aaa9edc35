// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop backend's input on SDL's dummy video driver: files dropped on the window become play requests,
// and a game controller (SDL's virtual one) moves, confirms and presses the soft keys, plugged in at any time.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"
#include "support/desktop.h"

namespace {

class SdlInput : public ::testing::Test {
protected:
    void SetUp() override {
        useDesktopEnvironment();
        // SDL passes a controller's input only to a program that has the focus; the dummy window never does.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        dataDir = makeTemporaryFolder();
        ASSERT_FALSE(dataDir.empty());
        PlatformOptions options;
        options.dataDir = dataDir;
        platformSetOptions(options);
        sdlRequestedScale = 1;
        ASSERT_TRUE(platformCreateWindow(u"Marbolo"));
        drain();
    }
    void TearDown() override {
        platformDestroyWindow();
        removeFolder(dataDir);
    }
    // Everything the backend makes of the events SDL has now.
    std::vector<PlatformEvent> drain() {
        std::vector<PlatformEvent> events;
        for (int round = 0; round < 3; ++round) {
            platformPumpEvents();
            PlatformEvent event;
            while (platformPollEvent(&event))
                if (event.type == EventKeyDown || event.type == EventCommand || event.type == EventQuit)
                    events.push_back(event);
        }
        return events;
    }
    std::string dataDir;
};

TEST_F(SdlInput, ADroppedFileIsAPlayRequest) {
    const char* paths[] = {"/home/player/Downloads/best game.mrp", "relative.mrp",
                           "/tmp/\xC3\xA9t\xC3\xA9 \"quoted\" $(rm -rf ~).mrp"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        SDL_Event event;
        SDL_zero(event);
        event.type = SDL_DROPFILE;
        event.drop.file = SDL_strdup(path);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        EXPECT_TRUE(drain().empty()) << "a drop is no key press";
        std::string requested;
        ASSERT_TRUE(platformTakePlayRequest(&requested));
        EXPECT_EQ(requested, path);   // the path as it is: the game reads it as a file and nothing else
        EXPECT_FALSE(platformTakePlayRequest(&requested));
    }
}

TEST_F(SdlInput, AGameControllerMovesConfirmsAndPressesTheSoftKeys) {
    EXPECT_FALSE(sdlPadConnected());
    // Controller support waits for a controller (this machine may have one plugged in already).
    if (!sdlPadAmongInputDevices("/sys/class/input")) {
        EXPECT_FALSE(sdlPadsStarted());
    }
    // The key reference names the pad's buttons only while one is connected.
    EXPECT_EQ(std::string(platformInputHelp()).find("Pad:"), std::string::npos);
    EXPECT_NE(std::string(platformInputHelp()).find("F11, Alt+Enter: fullscreen"), std::string::npos);
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_Joystick* joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr);
    drain();
    EXPECT_TRUE(sdlPadsStarted());
    EXPECT_TRUE(sdlPadConnected()) << "plugged in while the game runs";
    EXPECT_NE(std::string(platformInputHelp())
                  .find("\r\nPad: d-pad or left stick move, A select, Start left soft key, "
                        "B or Back right soft key"),
              std::string::npos);

    struct ButtonCase {
        SDL_GameControllerButton button;
        PlatformEventType type;
        int32_t code;
    };
    const ButtonCase buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, EventKeyDown, VirtualKeyLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, EventKeyDown, VirtualKeyRight},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, EventKeyDown, VirtualKeyUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, EventKeyDown, VirtualKeyDown},
        {SDL_CONTROLLER_BUTTON_A, EventKeyDown, VirtualKeyEnter},
        {SDL_CONTROLLER_BUTTON_B, EventCommand, CommandSoftRight},
        {SDL_CONTROLLER_BUTTON_BACK, EventCommand, CommandSoftRight},
        {SDL_CONTROLLER_BUTTON_START, EventCommand, CommandSoftLeft},
        {SDL_CONTROLLER_BUTTON_X, EventNone, 0},   // buttons the game has no use for do nothing
        {SDL_CONTROLLER_BUTTON_GUIDE, EventNone, 0},
    };
    for (const ButtonCase& c : buttons) {
        SCOPED_TRACE(c.button);
        ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, c.button, 1), 0);
        std::vector<PlatformEvent> pressed = drain();
        ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, c.button, 0), 0);
        EXPECT_TRUE(drain().empty()) << "letting go presses nothing";
        if (c.type == EventNone) {
            EXPECT_TRUE(pressed.empty());
            continue;
        }
        EXPECT_EQ(pressed.size(), 1u);
        if (pressed.size() != 1) continue;
        EXPECT_EQ(pressed[0].type, c.type);
        EXPECT_EQ(pressed[0].code, c.code);
    }

    // The left stick: one step per push, pushed again only after it came back towards the middle.
    struct StickCase {
        SDL_GameControllerAxis axis;
        int16_t value;
        int32_t key;   // 0: nothing
    };
    const StickCase stick[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, VirtualKeyRight},
        {SDL_CONTROLLER_AXIS_LEFTX, 30000, 0},   // still held: no second step
        {SDL_CONTROLLER_AXIS_LEFTX, 15000, 0},   // not back far enough to press again
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, VirtualKeyRight},
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, VirtualKeyLeft},   // straight across
        {SDL_CONTROLLER_AXIS_LEFTX, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTY, 32767, VirtualKeyDown},
        {SDL_CONTROLLER_AXIS_LEFTY, 0, 0},
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, VirtualKeyUp},
        {SDL_CONTROLLER_AXIS_LEFTY, 0, 0},
        {SDL_CONTROLLER_AXIS_RIGHTX, 32767, 0},   // the right stick is not the cursor
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 0},
    };
    for (const StickCase& c : stick) {
        SCOPED_TRACE(std::to_string(c.axis) + " " + std::to_string(c.value));
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, c.axis, c.value), 0);
        std::vector<PlatformEvent> moved = drain();
        if (c.key == 0) {
            EXPECT_TRUE(moved.empty());
        } else {
            EXPECT_EQ(moved.size(), 1u);
            if (moved.size() != 1) continue;
            EXPECT_EQ(moved[0].type, EventKeyDown);
            EXPECT_EQ(moved[0].code, c.key);
        }
    }

    // Unplugged and plugged in again.
    SDL_JoystickClose(joystick);
    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0);
    drain();
    EXPECT_FALSE(sdlPadConnected());
    EXPECT_EQ(std::string(platformInputHelp()).find("Pad:"), std::string::npos);
    const int again = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(again, 0);
    joystick = SDL_JoystickOpen(again);
    ASSERT_NE(joystick, nullptr);
    drain();
    EXPECT_TRUE(sdlPadConnected());
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1), 0);
    std::vector<PlatformEvent> pressed = drain();
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0].code, VirtualKeyEnter);
    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(again);
    drain();
}

// Writes a file, making its folders.
void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// What counts as a controller among the input devices: a joystick node, or an event device with a
// joystick or gamepad button among its keys (the kernel's capability words, most significant first).
TEST(PadWatch, AControllerAmongTheInputDevices) {
    struct Device {
        const char* name;
        const char* keys;   // nullptr: no capability file
    };
    struct Case {
        const char* what;
        std::vector<Device> devices;
        bool pad;
    };
    const Case cases[] = {
        {"no input devices", {}, false},
        {"a joystick node", {{"js0", nullptr}}, true},
        {"a keyboard",
         {{"event0", "120013 0 0 0 1500f02100000 3803078f800d001 feffffdfffefffff fffffffffffffffe"}},
         false},
        {"a mouse", {{"event1", "1f0000 0 0 0 0"}}, false},
        {"a gamepad (BTN_SOUTH 0x130)", {{"event0", "1f0000 0 0 0 0"}, {"event5", "7fdb000000000000 0 0 0 0"}}, true},
        {"a joystick (BTN_TRIGGER 0x120)", {{"event2", "100000000 0 0 0 0"}}, true},
        {"below the joystick buttons (BTN_0 0x100)", {{"event8", "1 0 0 0 0"}}, false},
        {"past the gamepad buttons (BTN_DIGI 0x140)", {{"event3", "1 0 0 0 0 0"}}, false},
        {"damaged capability words", {{"event4", "zz 0x q 0 0"}, {"event6", ""}}, false},
        {"an event device without capabilities", {{"event7", nullptr}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = makeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        std::filesystem::create_directories(folder + "input");
        for (const Device& d : c.devices) {
            std::filesystem::create_directories(folder + "input/" + d.name);
            if (d.keys) writeFile(folder + "input/" + d.name + "/device/capabilities/key", std::string(d.keys) + "\n");
        }
        EXPECT_EQ(sdlPadAmongInputDevices(folder + "input"), c.pad);
        removeFolder(folder);
    }
    EXPECT_FALSE(sdlPadAmongInputDevices("/nonexistent/input"));
}

// The watch of the device folder sees joystick and event nodes arrive, also when the "input" folder
// itself comes only with the first device; other nodes are not devices that may be controllers.
TEST(PadWatch, NewInputDevicesAreSeenArriving) {
    for (const bool inputThere : {true, false}) {
        SCOPED_TRACE(inputThere ? "input folder there" : "input folder made later");
        const std::string folder = makeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        if (inputThere) std::filesystem::create_directories(folder + "input");
        SdlInputWatch watch;
        ASSERT_TRUE(sdlOpenInputWatch(&watch, folder.substr(0, folder.size() - 1)));
        EXPECT_FALSE(sdlInputDeviceArrived(&watch));
        if (!inputThere) {
            std::filesystem::create_directories(folder + "input");
            EXPECT_FALSE(sdlInputDeviceArrived(&watch)) << "an empty folder";
        }
        writeFile(folder + "input/mouse0", "");
        writeFile(folder + "input/by-id", "");
        EXPECT_FALSE(sdlInputDeviceArrived(&watch));
        writeFile(folder + "input/event7", "");
        EXPECT_TRUE(sdlInputDeviceArrived(&watch));
        EXPECT_FALSE(sdlInputDeviceArrived(&watch)) << "each arrival is told once";
        writeFile(folder + "input/js1", "");
        EXPECT_TRUE(sdlInputDeviceArrived(&watch));
        sdlCloseInputWatch(&watch);
        EXPECT_FALSE(sdlInputDeviceArrived(&watch));
        removeFolder(folder);
    }
    SdlInputWatch none;
    EXPECT_FALSE(sdlOpenInputWatch(&none, "/nonexistent"));
}

}   // namespace
