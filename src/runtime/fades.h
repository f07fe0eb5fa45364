#pragma once

#include <vector>

namespace vantorel {

// The opacities a fade shows, in order. Fade-in: 1, 1 + step, ... each below
// the target, then the target. Fade-out: the target, target - step, ... down
// to the last value above 1. A step of 0 or less would never reach the end:
// such a fade shows its last value at once (fade-in) or only the target
// (fade-out).
std::vector<int> fadeInSteps(int target, int step);
std::vector<int> fadeOutSteps(int target, int step);

// The screen-saver mouse exit: a movement of more than 5 pixels in x or y
// from where the cursor was when the window was shown.
bool movedFarEnough(int startX, int startY, int x, int y);

}  // namespace vantorel
