// The SDL backend's system dialogs: the "Info" notice, the text-entry dialog and the popup menu.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/sdl/sdlbackend.h"

namespace {

// With the dummy video driver nobody could close a message box, so the notice only goes to stderr.
bool videoIsDummy() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::strcmp(driver, "dummy") == 0) return true;
    const char* current = SDL_GetCurrentVideoDriver();
    return current && std::strcmp(current, "dummy") == 0;
}

}  // namespace

void platformShowNotice(const char* text) {
    if (!text) text = "";
    if (videoIsDummy() ||
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Info", text, sdlMainWindow()) != 0)
        std::fprintf(stderr, "Info: %s\n", text);
    sdlShowScreen();
}

bool platformTextEntry(const char16_t* prompt, std::u16string* text, int maxLength) {
    (void)prompt;
    (void)text;
    (void)maxLength;
    return false;
}

int platformPopupMenu(const std::vector<std::u16string>& items, const std::vector<int>& numbers, int x, int y) {
    (void)items;
    (void)numbers;
    (void)x;
    (void)y;
    return 0;
}
