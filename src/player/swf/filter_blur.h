#pragma once
// The blur every filter uses: a box average per pass. Shared by the renderer,
// which draws it, and by BitmapData, which tells scripts how far it reaches.

#include <algorithm>
#include <cmath>

namespace vantorel::player {

// The box a blur of `size` device pixels averages over: centred on each
// pixel, so its width is the largest odd whole number not above the size.
inline int filterBoxWidth(double size) {
  if (!(size >= 1)) return 1;
  return int(std::floor((std::min(size, 4096.0) - 1) / 2) * 2 + 1);
}

}  // namespace vantorel::player
