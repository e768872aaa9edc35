// SPDX-License-Identifier: GPL-3.0-or-later
// The finished replay's notice over the board (screen/playback.h), drawn as the message box's text panel.
#include "screen/playback.h"
#include "ui/message.h"

void drawPlaybackNotice(const char16_t* text, int centreY) { drawTextPanelW(text, centreY); }
