#pragma once
// The pixels of a BitmapData: 32-bit ARGB kept premultiplied by alpha, as
// the player keeps them (so colours under low alpha lose precision), and
// the operations scripts run on them. Plain C++: the engine builds without
// a graphics library.

#include <cstdint>
#include <functional>
#include <vector>

namespace vantorel::player::bitmap {

// A box of whole pixels; width or height 0 is empty.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// Channel bits as scripts name them (BitmapDataChannel).
enum Channel : uint32_t { kRed = 1, kGreen = 2, kBlue = 4, kAlpha = 8 };

uint32_t premultiply(uint32_t argb);
uint32_t unmultiply(uint32_t premultiplied);

// A colour transform with multipliers as fractions and offsets in steps.
struct ColorMix {
  double mul[4] = {1, 1, 1, 1};  // red, green, blue, alpha
  double add[4] = {0, 0, 0, 0};
  uint32_t apply(uint32_t argb) const;  // on straight (unmultiplied) ARGB
};

// BitmapData.draw of a display object, as the drawing side carries it
// out: the object's own transforms left out, these in their place.
struct DrawRequest {
  double matrix[6] = {1, 0, 0, 1, 0, 0};  // object pixels to bitmap pixels: a b c d tx ty
  bool hasMix = false;
  ColorMix mix;
  int blendMode = 1;  // SWF blend mode numbers; 0 and 1 are normal
  bool hasClip = false;
  PixelRect clip;
  bool smoothing = false;
};

class Pixels {
 public:
  Pixels(int width, int height, bool transparent, uint32_t fill);

  int width() const { return width_; }
  int height() const { return height_; }
  bool transparent() const { return transparent_; }
  PixelRect rect() const { return {0, 0, width_, height_}; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // Straight ARGB of a pixel; 0 outside.
  uint32_t get32(int x, int y) const;
  // Stores straight ARGB (opaque bitmaps keep full alpha); nothing outside.
  void set32(int x, int y, uint32_t argb);
  // Keeps the pixel's alpha, replaces its colour.
  void setRgb(int x, int y, uint32_t rgb);
  uint32_t raw(int x, int y) const { return data_[size_t(y) * width_ + x]; }
  void setRaw(int x, int y, uint32_t p) {
    data_[size_t(y) * width_ + x] = p;
    ++serial_;
  }
  // The premultiplied pixels row by row, for the drawing side; writing
  // through mutableData counts as a change.
  const uint32_t* data() const { return data_.data(); }
  uint32_t* mutableData() {
    ++serial_;
    return data_.data();
  }
  // Changes whenever a pixel may have changed, so what shows the pixels
  // knows when to draw again.
  uint64_t serial() const { return serial_; }
  // Frees the pixels: the bitmap is 0 by 0 from then on, and what showed
  // it shows nothing.
  void dispose();

  // The part of r inside the bitmap.
  PixelRect clip(PixelRect r) const;

  void fillRect(PixelRect r, uint32_t argb);
  // Copies src's srcRect to (dx, dy); with mergeAlpha the source is
  // composited over what is there, else it replaces it. alpha, when given,
  // scales the source by its alpha channel (read from alphaX/alphaY on).
  void copyPixels(const Pixels& src, PixelRect srcRect, int dx, int dy, const Pixels* alpha,
                  int alphaX, int alphaY, bool mergeAlpha);
  void copyChannel(const Pixels& src, PixelRect srcRect, int dx, int dy, uint32_t srcChannel,
                   uint32_t destChannel);
  // Fills the 4-connected area of the colour at (x, y).
  void floodFill(int x, int y, uint32_t argb);
  // The box around the pixels whose (colour & mask) == colour (or !=
  // when findColor is false).
  PixelRect colorBounds(uint32_t mask, uint32_t color, bool findColor) const;
  // Tests (src & mask) op (threshold & mask) for each pixel of srcRect;
  // passing pixels become color at the destination, the others stay or
  // take the source's when copySource. Gives the number that passed.
  int threshold(const Pixels& src, PixelRect srcRect, int dx, int dy, int op, uint32_t threshold,
                uint32_t color, uint32_t mask, bool copySource);
  void colorTransform(PixelRect r, const ColorMix& mix);
  void scroll(int dx, int dy);
  // Blends src into this per channel: (src * m + dest * (256 - m)) / 256.
  void merge(const Pixels& src, PixelRect srcRect, int dx, int dy, const int mult[4]);
  // Each channel of each source pixel looked up in its table (straight
  // values); a missing table keeps the channel. The four results add.
  void paletteMap(const Pixels& src, PixelRect srcRect, int dx, int dy,
                  const std::vector<uint32_t>* tables[4]);
  // Random channel values in [low, high] from a seeded generator.
  void noise(int seed, int low, int high, uint32_t channels, bool gray);
  // Replaces numPixels pixels of the rectangle (in a fixed pseudo-random
  // order from seed) with src's or, when src is this bitmap, with color.
  // Gives the seed to continue with.
  int pixelDissolve(const Pixels& src, PixelRect srcRect, int dx, int dy, int seed, int numPixels,
                    uint32_t color);
  // 0 when equal; -3 for different widths, -4 heights; otherwise the
  // per-pixel difference (nullptr when only alpha differs in a way the
  // player reports as equal is not distinguished here).
  bool sameSize(const Pixels& o) const { return width_ == o.width_ && height_ == o.height_; }
  void perlinNoise(double baseX, double baseY, int octaves, int seed, bool stitch, bool fractal,
                   uint32_t channels, bool gray, const std::vector<double>& offsets);

 private:
  int width_, height_;
  bool transparent_;
  std::vector<uint32_t> data_;
  uint64_t serial_ = 0;
};

}  // namespace vantorel::player::bitmap
