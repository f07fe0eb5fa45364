/*
 * Copies a rectangle of the X root window into 32-bit ARGB pixels, width times height, row by row.
 * The buffer starts opaque black and only the part lying on the screen is read with XGetImage, so
 * the rest stays black. Each pixel is copied straight when the image is already 32-bit 0xRRGGBB in
 * little-endian order, else rebuilt channel by channel from the masks. An error handler that
 * ignores errors is in place while the display is used, and the previous one is restored
 * afterwards.
 */
#include "platform/x11/screen_copy.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

namespace vantorel::x11 {
namespace {

// One channel of a pixel under its visual's mask, as 8 bits.
uint32_t channel(unsigned long pixel, unsigned long mask) {
  // Scales a masked field to 0..255: wide fields keep their top 8 bits, narrow ones are stretched,
  // e.g. the 5-bit mask 0xF800 with value 16 gives 16*255/31 = 131.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const uint32_t value = uint32_t((pixel & mask) >> shift);
  if (bits >= 8) return value >> (bits - 8);
  return bits == 0 ? 0 : value * 255 / ((1u << bits) - 1);
}

int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

std::vector<uint32_t> copyScreen(int x, int y, int width, int height) {
  std::vector<uint32_t> pixels(size_t(std::max(width, 0)) * size_t(std::max(height, 0)),
                               0xff000000u);
  // A zero or negative size returns an empty picture without needing a display.
  if (pixels.empty()) return pixels;
  const char* name = std::getenv("DISPLAY");
  Display* display = name && *name ? XOpenDisplay(name) : nullptr;
  if (!display)
    throw ScreenCopyError("Cannot copy the screen: no X display" +
                          std::string(name && *name ? " at " + std::string(name) : ""));
  // A refused read yields a black picture instead of ending the process.
  XErrorHandler previous = XSetErrorHandler(ignoreErrors);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  // The screen's part of the rectangle; the server refuses reads beyond it.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min<long>(long(x) + width, DisplayWidth(display, screen));
  const int bottom = std::min<long>(long(y) + height, DisplayHeight(display, screen));
  if (right > left && bottom > top) {
    XImage* image = XGetImage(display, root, left, top, unsigned(right - left),
                              unsigned(bottom - top), AllPlanes, ZPixmap);
    if (image) {
      const unsigned long red = image->red_mask ? image->red_mask : visual->red_mask;
      const unsigned long green = image->green_mask ? image->green_mask : visual->green_mask;
      const unsigned long blue = image->blue_mask ? image->blue_mask : visual->blue_mask;
      const bool direct = image->bits_per_pixel == 32 && red == 0xff0000 && green == 0xff00 &&
                          blue == 0xff && image->byte_order == LSBFirst;
      for (int row = 0; row < bottom - top; ++row) {
        // Output positions are offset by where the rectangle starts: x = -10 and width 100 put
        // screen column 0 at output column 10.
        uint32_t* out = &pixels[size_t(row + top - y) * size_t(width) + size_t(left - x)];
        if (direct) {
          const auto* in =
              reinterpret_cast<const uint32_t*>(image->data + long(row) * image->bytes_per_line);
          // OR-ing in 0xff000000 makes each pixel opaque whatever the top byte held.
          for (int col = 0; col < right - left; ++col) out[col] = 0xff000000u | in[col];
          continue;
        }
        for (int col = 0; col < right - left; ++col) {
          const unsigned long p = XGetPixel(image, col, row);
          out[col] =
              0xff000000u | channel(p, red) << 16 | channel(p, green) << 8 | channel(p, blue);
        }
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return pixels;
}

}  // namespace vantorel::x11
