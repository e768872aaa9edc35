// Placeholders for the screens the main menu opens until their own topics provide them.
#include "ui/menu.h"

void replayMenu() {}
