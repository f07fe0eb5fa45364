/*
 * Resizes a picture one axis at a time: taps() computes, for each target sample, a run of source
 * indices with normalised weights. resample() then applies the horizontal taps to every source row
 * into a float buffer, and the vertical taps down that buffer's columns. Each 8-bit channel, alpha
 * included, is filtered on its own and then rounded and clamped back into 0..255.
 */
#include "imaging/resample.h"

#include <algorithm>
#include <cmath>

namespace vantorel::imaging {
namespace {

// Weights of the source samples that make up one target sample.
struct Tap {
  int first = 0;
  std::vector<float> weights;
};

// Cubic B-spline, non-zero for |x| < 2 and never negative, so the normalised weights never
// overshoot the source values.
double bspline(double x) {
  x = std::abs(x);
  if (x < 1) return (4 - 6 * x * x + 3 * x * x * x) / 6;
  if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
  return 0;
}

double box(double x) {
  return x >= -0.5 && x < 0.5 ? 1 : 0;
}
double triangle(double x) {
  return std::max(0.0, 1 - std::abs(x));
}

std::vector<Tap> taps(int from, int to, ResampleMode mode) {
  std::vector<Tap> result(static_cast<size_t>(to));
  const double ratio = double(from) / to;
  for (int t = 0; t < to; ++t) {
    Tap& tap = result[size_t(t)];
    // Target sample t's centre in source coordinates with pixel centres aligned: shrinking 4 to 2
    // (ratio 2) gives centres 0.5 and 2.5.
    const double centre = (t + 0.5) * ratio - 0.5;
    if (mode == ResampleMode::Nearest) {
      // The source pixel under the target centre: growing 2 to 4 (ratio 0.5) maps t = 0..3 to 0,
      // 0, 1, 1.
      tap.first = std::clamp(int(std::floor((t + 0.5) * ratio)), 0, from - 1);
      tap.weights = {1.0f};
      continue;
    }
    // Shrinking widens the kernel over every source sample a target covers.
    const double scale = std::max(1.0, ratio);
    double (*kernel)(double) = bspline;
    double radius = 2;
    if (mode == ResampleMode::Draft) {
      // When shrinking, the box spans `ratio` source samples around the centre; when growing, the
      // triangle blends the two nearest samples.
      kernel = ratio > 1 ? box : triangle;
      radius = ratio > 1 ? 0.5 : 1;
    }
    const double support = radius * scale;
    const int lo = int(std::ceil(centre - support)), hi = int(std::floor(centre + support));
    std::vector<double> w;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double v = kernel((i - centre) / scale);
      w.push_back(v);
      sum += v;
    }
    // Samples beyond the edges repeat the edge sample.
    tap.first = std::clamp(lo, 0, from - 1);
    const int last = std::max(tap.first, std::clamp(hi, 0, from - 1));
    tap.weights.assign(size_t(last - tap.first + 1), 0.0f);
    for (int i = lo; i <= hi; ++i)
      tap.weights[size_t(std::clamp(i, 0, from - 1) - tap.first)] +=
          float(w[size_t(i - lo)] / (sum > 0 ? sum : 1));
    // A run whose weights sum to nothing instead copies the source sample nearest the centre.
    if (sum <= 0) {
      tap.first = std::clamp(int(std::lround(centre)), 0, from - 1);
      tap.weights = {1.0f};
    }
  }
  return result;
}

uint8_t channel(float v) {
  return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

Pixels resample(const Pixels& source, int width, int height, ResampleMode mode) {
  Pixels target;
  if (width <= 0 || height <= 0) return target;
  target.width = width;
  target.height = height;
  target.argb.assign(size_t(width) * size_t(height), 0xff000000u);
  // An empty source gives an opaque black picture of the asked size, not the empty picture.
  if (source.width <= 0 || source.height <= 0) return target;

  const std::vector<Tap> across = taps(source.width, width, mode);
  const std::vector<Tap> down = taps(source.height, height, mode);
  // Rows first, into a float buffer of source height × target width.
  std::vector<float> middle(size_t(source.height) * size_t(width) * 4);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Tap& tap = across[size_t(x)];
      float acc[4] = {0, 0, 0, 0};
      for (size_t i = 0; i < tap.weights.size(); ++i) {
        const uint32_t p = source.at(tap.first + int(i), y);
        const float w = tap.weights[i];
        // Channel c is byte c from the low end of 0xAARRGGBB: blue, green, red, then alpha.
        for (int c = 0; c < 4; ++c) acc[c] += w * float((p >> (8 * c)) & 0xff);
      }
      float* out = &middle[(size_t(y) * size_t(width) + size_t(x)) * 4];
      std::copy(acc, acc + 4, out);
    }
  }
  for (int y = 0; y < height; ++y) {
    const Tap& tap = down[size_t(y)];
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t i = 0; i < tap.weights.size(); ++i) {
        // Middle-buffer rows are source rows, so the vertical run picks rows here in the same way
        // the horizontal run picked columns.
        const float* in = &middle[(size_t(tap.first + int(i)) * size_t(width) + size_t(x)) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += tap.weights[i] * in[c];
      }
      uint32_t p = 0;
      for (int c = 0; c < 4; ++c) p |= uint32_t(channel(acc[c])) << (8 * c);
      target.argb[size_t(y) * size_t(width) + size_t(x)] = p;
    }
  }
  return target;
}

}  // namespace vantorel::imaging
