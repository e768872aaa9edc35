// The two thrown balls: the grenade's blast and the paint bucket's repaint around the target cell.
#pragma once

void grenadeAction(int tx, int ty);
void paintBucketAction(int tx, int ty);
