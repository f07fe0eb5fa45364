#include "player/bitmap/pixels.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace vantorel::player::bitmap {

namespace {

uint32_t channelOf(uint32_t argb, int shift) {
  return (argb >> shift) & 0xff;
}

uint32_t clampByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint32_t(v);
}

// The shift of a single channel bit; -1 for anything else.
int channelShift(uint32_t channel) {
  switch (channel) {
    case kRed:
      return 16;
    case kGreen:
      return 8;
    case kBlue:
      return 0;
    case kAlpha:
      return 24;
    default:
      return -1;
  }
}

// The player's generator for noise: the minimal standard one.
struct Random {
  uint32_t state;
  explicit Random(int seed) {
    int64_t s = int64_t(seed) % 2147483647;
    if (s <= 0) s += 2147483646;
    state = uint32_t(s);
  }
  uint32_t next() {
    state = uint32_t((uint64_t(state) * 16807u) % 2147483647u);
    return state;
  }
  int between(int low, int high) { return low + int(next() % uint32_t(high - low + 1)); }
};

}  // namespace

uint32_t premultiply(uint32_t argb) {
  uint32_t a = argb >> 24;
  if (a == 255) return argb;
  if (a == 0) return 0;
  uint32_t out = a << 24;
  for (int shift : {16, 8, 0}) out |= ((channelOf(argb, shift) * a + 127) / 255) << shift;
  return out;
}

uint32_t unmultiply(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  uint32_t out = a << 24;
  // Rounded to nearest, halves down, as the player reads colours back.
  for (int shift : {16, 8, 0}) {
    uint32_t scaled = channelOf(p, shift) * 255;
    uint32_t v = scaled / a + (2 * (scaled % a) > a ? 1 : 0);
    out |= std::min(255u, v) << shift;
  }
  return out;
}

uint32_t ColorMix::apply(uint32_t argb) const {
  const int shifts[4] = {16, 8, 0, 24};
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i)
    out |= clampByte(channelOf(argb, shifts[i]) * mul[i] + add[i]) << shifts[i];
  return out;
}

Pixels::Pixels(int width, int height, bool transparent, uint32_t fill)
    : width_(width), height_(height), transparent_(transparent) {
  if (!transparent_) fill |= 0xff000000u;
  data_.assign(size_t(width_) * size_t(height_), premultiply(fill));
}

void Pixels::dispose() {
  data_.clear();
  data_.shrink_to_fit();
  width_ = height_ = 0;
  ++serial_;
}

uint32_t Pixels::get32(int x, int y) const {
  return contains(x, y) ? unmultiply(raw(x, y)) : 0;
}

void Pixels::set32(int x, int y, uint32_t argb) {
  if (!contains(x, y)) return;
  if (!transparent_) argb |= 0xff000000u;
  setRaw(x, y, premultiply(argb));
}

void Pixels::setRgb(int x, int y, uint32_t rgb) {
  if (!contains(x, y)) return;
  uint32_t alpha = raw(x, y) & 0xff000000u;
  set32(x, y, alpha | (rgb & 0xffffff));
}

PixelRect Pixels::clip(PixelRect r) const {
  int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  int x1 = int(std::min<int64_t>(int64_t(r.x) + r.width, width_));
  int y1 = int(std::min<int64_t>(int64_t(r.y) + r.height, height_));
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

void Pixels::fillRect(PixelRect r, uint32_t argb) {
  r = clip(r);
  if (!transparent_) argb |= 0xff000000u;
  uint32_t p = premultiply(argb);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) setRaw(x, y, p);
}

namespace {

// Source and destination boxes of a copy, both cut to their bitmaps and to
// each other.
bool copyBoxes(const Pixels& src, PixelRect& srcRect, const Pixels& dest, int& dx, int& dy) {
  // Moving the source's corner inside moves the destination with it.
  if (srcRect.x < 0) {
    dx -= srcRect.x;
    srcRect.width += srcRect.x;
    srcRect.x = 0;
  }
  if (srcRect.y < 0) {
    dy -= srcRect.y;
    srcRect.height += srcRect.y;
    srcRect.y = 0;
  }
  srcRect = src.clip(srcRect);
  if (srcRect.empty()) return false;
  if (dx < 0) {
    srcRect.x -= dx;
    srcRect.width += dx;
    dx = 0;
  }
  if (dy < 0) {
    srcRect.y -= dy;
    srcRect.height += dy;
    dy = 0;
  }
  srcRect.width = std::min(srcRect.width, dest.width() - dx);
  srcRect.height = std::min(srcRect.height, dest.height() - dy);
  return !srcRect.empty();
}

std::vector<uint32_t> snapshot(const Pixels& p, PixelRect r) {
  std::vector<uint32_t> out;
  out.reserve(size_t(r.width) * r.height);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) out.push_back(p.raw(x, y));
  return out;
}

}  // namespace

void Pixels::copyPixels(const Pixels& src, PixelRect srcRect, int dx, int dy, const Pixels* alpha,
                        int alphaX, int alphaY, bool mergeAlpha) {
  int ox = srcRect.x, oy = srcRect.y;
  if (!copyBoxes(src, srcRect, *this, dx, dy)) return;
  // The alpha bitmap moves with the source's corner.
  alphaX += srcRect.x - ox;
  alphaY += srcRect.y - oy;
  std::vector<uint32_t> from = snapshot(src, srcRect);
  for (int y = 0; y < srcRect.height; ++y) {
    for (int x = 0; x < srcRect.width; ++x) {
      uint32_t s = from[size_t(y) * srcRect.width + x];
      if (alpha) {
        uint32_t a =
            alpha->contains(alphaX + x, alphaY + y) ? alpha->raw(alphaX + x, alphaY + y) >> 24 : 0;
        uint32_t scaled = 0;
        for (int shift : {24, 16, 8, 0}) scaled |= (channelOf(s, shift) * a / 255) << shift;
        s = scaled;
      }
      int tx = dx + x, ty = dy + y;
      if (mergeAlpha || alpha) {
        uint32_t d = raw(tx, ty);
        uint32_t inv = 255 - (s >> 24);
        uint32_t out = 0;
        for (int shift : {24, 16, 8, 0})
          out |= std::min(255u, channelOf(s, shift) + channelOf(d, shift) * inv / 255) << shift;
        s = out;
      }
      if (!transparent_) {
        set32(tx, ty, unmultiply(s) | 0xff000000u);
      } else {
        setRaw(tx, ty, s);
      }
    }
  }
}

void Pixels::copyChannel(const Pixels& src, PixelRect srcRect, int dx, int dy, uint32_t srcChannel,
                         uint32_t destChannel) {
  int from = channelShift(srcChannel), to = channelShift(destChannel);
  if (from < 0 || to < 0) return;
  if (to == 24 && !transparent_) return;
  if (!copyBoxes(src, srcRect, *this, dx, dy)) return;
  std::vector<uint32_t> pixels = snapshot(src, srcRect);
  for (int y = 0; y < srcRect.height; ++y) {
    for (int x = 0; x < srcRect.width; ++x) {
      uint32_t v = channelOf(unmultiply(pixels[size_t(y) * srcRect.width + x]), from);
      uint32_t d = get32(dx + x, dy + y);
      d = (d & ~(0xffu << to)) | (v << to);
      set32(dx + x, dy + y, d);
    }
  }
}

void Pixels::floodFill(int x, int y, uint32_t argb) {
  if (!contains(x, y)) return;
  if (!transparent_) argb |= 0xff000000u;
  uint32_t from = raw(x, y), to = premultiply(argb);
  if (from == to) return;
  std::vector<std::pair<int, int>> stack{{x, y}};
  while (!stack.empty()) {
    auto [px, py] = stack.back();
    stack.pop_back();
    if (!contains(px, py) || raw(px, py) != from) continue;
    setRaw(px, py, to);
    stack.push_back({px + 1, py});
    stack.push_back({px - 1, py});
    stack.push_back({px, py + 1});
    stack.push_back({px, py - 1});
  }
}

PixelRect Pixels::colorBounds(uint32_t mask, uint32_t color, bool findColor) const {
  int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      bool match = (get32(x, y) & mask) == (color & mask);
      if (match != findColor) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  // The player's search keeps its far corner from (0, 0) on and takes a
  // corner still there for nothing found, so a lone match in the top left
  // pixel gives an empty box.
  if (x1 <= 0 && y1 <= 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

int Pixels::threshold(const Pixels& src, PixelRect srcRect, int dx, int dy, int op,
                      uint32_t thresholdValue, uint32_t color, uint32_t mask, bool copySource) {
  if (!copyBoxes(src, srcRect, *this, dx, dy)) return 0;
  std::vector<uint32_t> pixels = snapshot(src, srcRect);
  uint32_t t = thresholdValue & mask;
  int count = 0;
  for (int y = 0; y < srcRect.height; ++y) {
    for (int x = 0; x < srcRect.width; ++x) {
      uint32_t s = unmultiply(pixels[size_t(y) * srcRect.width + x]);
      uint32_t v = s & mask;
      bool pass = false;
      switch (op) {
        case 1:
          pass = v < t;
          break;
        case 2:
          pass = v <= t;
          break;
        case 3:
          pass = v > t;
          break;
        case 4:
          pass = v >= t;
          break;
        case 5:
          pass = v == t;
          break;
        case 6:
          pass = v != t;
          break;
        default:
          return 0;
      }
      if (pass) {
        ++count;
        set32(dx + x, dy + y, color);
      } else if (copySource) {
        set32(dx + x, dy + y, s);
      }
    }
  }
  return count;
}

void Pixels::colorTransform(PixelRect r, const ColorMix& mix) {
  r = clip(r);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) set32(x, y, mix.apply(get32(x, y)));
}

void Pixels::scroll(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  std::vector<uint32_t> old = data_;
  ++serial_;
  // Pixels scrolled in from outside keep what was there.
  for (int y = 0; y < height_; ++y) {
    int sy = y - dy;
    if (sy < 0 || sy >= height_) continue;
    for (int x = 0; x < width_; ++x) {
      int sx = x - dx;
      if (sx < 0 || sx >= width_) continue;
      data_[size_t(y) * width_ + x] = old[size_t(sy) * width_ + sx];
    }
  }
}

void Pixels::merge(const Pixels& src, PixelRect srcRect, int dx, int dy, const int mult[4]) {
  if (!copyBoxes(src, srcRect, *this, dx, dy)) return;
  std::vector<uint32_t> pixels = snapshot(src, srcRect);
  const int shifts[4] = {16, 8, 0, 24};
  for (int y = 0; y < srcRect.height; ++y) {
    for (int x = 0; x < srcRect.width; ++x) {
      uint32_t s = unmultiply(pixels[size_t(y) * srcRect.width + x]);
      uint32_t d = get32(dx + x, dy + y);
      uint32_t out = 0;
      for (int i = 0; i < 4; ++i) {
        int64_t m = mult[i];
        int64_t v =
            (int64_t(channelOf(s, shifts[i])) * m + int64_t(channelOf(d, shifts[i])) * (256 - m)) /
            256;
        out |= uint32_t(std::clamp<int64_t>(v, 0, 255)) << shifts[i];
      }
      set32(dx + x, dy + y, out);
    }
  }
}

void Pixels::paletteMap(const Pixels& src, PixelRect srcRect, int dx, int dy,
                        const std::vector<uint32_t>* tables[4]) {
  if (!copyBoxes(src, srcRect, *this, dx, dy)) return;
  std::vector<uint32_t> pixels = snapshot(src, srcRect);
  const int shifts[4] = {16, 8, 0, 24};
  for (int y = 0; y < srcRect.height; ++y) {
    for (int x = 0; x < srcRect.width; ++x) {
      uint32_t s = unmultiply(pixels[size_t(y) * srcRect.width + x]);
      uint32_t out = 0;
      for (int i = 0; i < 4; ++i) {
        uint32_t v = channelOf(s, shifts[i]);
        const std::vector<uint32_t>* t = tables[i];
        out += (t && v < t->size()) ? (*t)[v] : (v << shifts[i]);
      }
      set32(dx + x, dy + y, out);
    }
  }
}

void Pixels::noise(int seed, int low, int high, uint32_t channels, bool gray) {
  low = std::clamp(low, 0, 255);
  high = std::clamp(high, 0, 255);
  if (low > high) std::swap(low, high);
  Random random(seed);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      uint32_t out = 0xff000000u;
      if (gray) {
        uint32_t v = uint32_t(random.between(low, high));
        out = 0xff000000u | (v << 16) | (v << 8) | v;
      } else {
        for (uint32_t ch : {kRed, kGreen, kBlue})
          if (channels & ch) out |= uint32_t(random.between(low, high)) << channelShift(ch);
      }
      if ((channels & kAlpha) && transparent_)
        out = (out & 0xffffff) | (uint32_t(random.between(low, high)) << 24);
      set32(x, y, out);
    }
  }
}

int Pixels::pixelDissolve(const Pixels& src, PixelRect srcRect, int dx, int dy, int seed,
                          int numPixels, uint32_t color) {
  if (!copyBoxes(src, srcRect, *this, dx, dy)) return seed;
  int64_t total = int64_t(srcRect.width) * srcRect.height;
  std::vector<uint32_t> pixels = snapshot(src, srcRect);
  // The seed names the pixel to start from; each step moves by a stride
  // coprime with the count, so the pixels come round once each before
  // any repeats. The pixel at the seed is replaced, then one more per
  // step, and the last one reached is the seed to continue from.
  int64_t step = total / 2 + 1;
  while (std::gcd(step, total) != 1) ++step;
  int64_t index = int64_t(uint32_t(seed)) % total;
  auto replace = [&](int64_t i) {
    int x = int(i % srcRect.width), y = int(i / srcRect.width);
    if (&src == this)
      set32(dx + x, dy + y, color);
    else
      set32(dx + x, dy + y, unmultiply(pixels[size_t(i)]));
  };
  replace(index);
  int64_t n = std::clamp<int64_t>(numPixels, 0, total);
  for (int64_t i = 0; i < n; ++i) {
    index = (index + step) % total;
    replace(index);
  }
  return int(index);
}

namespace {

double fade(double t) {
  return t * t * t * (t * (t * 6 - 15) + 10);
}

// Gradient noise in [-1, 1] at (x, y) on a lattice the seed shuffles.
double gradientNoise(const std::vector<int>& perm, double x, double y, int wrapX, int wrapY) {
  int xi = int(std::floor(x)), yi = int(std::floor(y));
  double xf = x - xi, yf = y - yi;
  auto corner = [&](int cx, int cy, double fx, double fy) {
    if (wrapX > 0) cx = ((cx % wrapX) + wrapX) % wrapX;
    if (wrapY > 0) cy = ((cy % wrapY) + wrapY) % wrapY;
    int h = perm[(perm[cx & 255] + cy) & 255] & 7;
    double gx = (h & 1) ? -1 : 1, gy = (h & 2) ? -1 : 1;
    if (h & 4) return gx * fx;
    return gx * fx * 0.5 + gy * fy * 0.5;
  };
  double u = fade(xf), v = fade(yf);
  double n00 = corner(xi, yi, xf, yf), n10 = corner(xi + 1, yi, xf - 1, yf);
  double n01 = corner(xi, yi + 1, xf, yf - 1), n11 = corner(xi + 1, yi + 1, xf - 1, yf - 1);
  double a = n00 + u * (n10 - n00), b = n01 + u * (n11 - n01);
  return a + v * (b - a);
}

}  // namespace

void Pixels::perlinNoise(double baseX, double baseY, int octaves, int seed, bool stitch,
                         bool fractal, uint32_t channels, bool gray,
                         const std::vector<double>& offsets) {
  octaves = std::clamp(octaves, 0, 16);
  const uint32_t order[4] = {kRed, kGreen, kBlue, kAlpha};
  std::vector<std::vector<int>> perms;
  Random random(seed);
  for (int c = 0; c < 4; ++c) {
    std::vector<int> p(256);
    for (int i = 0; i < 256; ++i) p[i] = i;
    for (int i = 255; i > 0; --i) std::swap(p[i], p[random.next() % uint32_t(i + 1)]);
    perms.push_back(std::move(p));
  }
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      double value[4] = {0, 0, 0, 0};
      for (int c = 0; c < 4; ++c) {
        if (!(channels & order[c]) && !(gray && c == 0) && c != 3) continue;
        double sum = 0, amp = 1, freqX = baseX != 0 ? 1 / baseX : 0,
               freqY = baseY != 0 ? 1 / baseY : 0;
        for (int o = 0; o < octaves; ++o) {
          double ox = o * 2 < int(offsets.size()) ? offsets[size_t(o) * 2] : 0;
          double oy = o * 2 + 1 < int(offsets.size()) ? offsets[size_t(o) * 2 + 1] : 0;
          int wrapX = stitch && baseX != 0 ? std::max(1, int(std::lround(width_ * freqX))) : 0;
          int wrapY = stitch && baseY != 0 ? std::max(1, int(std::lround(height_ * freqY))) : 0;
          double n = gradientNoise(perms[c], (x + ox) * freqX, (y + oy) * freqY, wrapX, wrapY);
          sum += (fractal ? n : std::fabs(n)) * amp;
          amp *= 0.5;
          freqX *= 2;
          freqY *= 2;
        }
        value[c] = fractal ? (sum + 1) * 127.5 : sum * 255;
      }
      uint32_t out = 0;
      if (gray) {
        uint32_t v = clampByte(value[0]);
        out = (v << 16) | (v << 8) | v;
      } else {
        for (int c = 0; c < 3; ++c)
          if (channels & order[c]) out |= clampByte(value[c]) << channelShift(order[c]);
      }
      uint32_t a = (channels & kAlpha) && transparent_ ? clampByte(value[3]) : 255;
      set32(x, y, out | (a << 24));
    }
  }
}

}  // namespace vantorel::player::bitmap
