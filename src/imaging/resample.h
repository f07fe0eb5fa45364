#pragma once
// Resizing of 32-bit pictures with three filters: nearest neighbour, a
// draft filter (box averaging when shrinking, linear when growing) and a
// cubic B-spline. Plain buffers, so the commands and benchmarks share it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel::imaging {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // rows top to bottom, 0xAARRGGBB
  uint32_t at(int x, int y) const { return argb[size_t(y) * size_t(width) + size_t(x)]; }
};

enum class ResampleMode { Nearest = 1, Draft = 2, Spline = 3 };

// The whole source stretched onto a width × height picture. A width or
// height of 0 or less gives the empty picture.
Pixels resample(const Pixels& source, int width, int height, ResampleMode mode);

}  // namespace vantorel::imaging
