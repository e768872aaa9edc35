// State the SDL backend's files share: the window scale option, the window itself, quit and raise requests.
#pragma once

#include <SDL.h>

#include <csignal>

// Window scale chosen on the command line (0: the largest that fits the desktop).
extern int sdlRequestedScale;
// Set by the SIGINT/SIGTERM handler; the next event pump turns it into a quit event.
extern volatile std::sig_atomic_t sdlQuitSignalled;

// The main window while it exists (dialogs use it as their owner), else null.
SDL_Window* sdlMainWindow();
// Called by the event pump: true once for each request of a second start to bring us to the front.
bool sdlTakeRaiseRequest();
// Re-shows the kept screen image (after a dialog drawn over it ends).
void sdlShowScreen();
