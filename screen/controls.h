// SPDX-License-Identifier: GPL-3.0-or-later
// Play controls: cursor steps and taps, selecting a ball, sending it to the cell under the cursor.
#pragma once

#include "screen/view.h"   // updateCursor

// Applies a tap on the board (cursor jump and confirm) or the frame's cursor steps, wrapping at the edges.
// Declared with the view too, since the rules' frames call it.
void updateCursor();
// When the cursor was asked to move: the path from the selected ball to the cursor (or none).
void refreshPath();
// Confirm at the cursor: select the ball there, or move the selected ball there.
void confirmAtCursor();
// One frame of play: updateCursor, refreshPath, then confirmAtCursor when confirm is set.
void playStep();
