#pragma once
// A display object's bitmap filter, as a placing tag's filter list gives it
// and as scripts set it through `filters`; the renderer draws it.

#include <cstdint>
#include <memory>
#include <vector>

#include "player/swf/bits.h"

namespace vantorel::player {

struct Filter {
  // The first eight are the SWF filter ids; DisplacementMap only comes
  // from scripts.
  enum class Type : uint8_t {
    DropShadow = 0,
    Blur = 1,
    Glow = 2,
    Bevel = 3,
    GradientGlow = 4,
    Convolution = 5,
    ColorMatrix = 6,
    GradientBevel = 7,
    DisplacementMap = 8,
  };
  Type type = Type::Blur;
  uint32_t color = 0, highlight = 0;  // straight ARGB: shadow/glow colour; bevel highlight
  double blurX = 0, blurY = 0;        // pixels
  double angle = 0, distance = 0;     // radians, pixels
  double strength = 1;
  bool inner = false, knockout = false, compositeSource = true, onTop = false;
  int passes = 1;
  std::vector<uint32_t> gradient;  // gradient glow and bevel, straight ARGB
  std::vector<uint8_t> ratios;
  int matrixX = 0, matrixY = 0;  // convolution
  double divisor = 1, bias = 0;
  std::vector<double> matrix;  // convolution weights or the 4x5 colour matrix
  uint32_t defaultColor = 0;   // straight ARGB
  bool clamp = true, preserveAlpha = true;
  // Displacement map: the map's straight ARGB pixels, row by row, placed
  // at (mapX, mapY); the channel (1 red, 2 green, 4 blue, 8 alpha) each
  // direction reads, the scales, and what fills pixels read from outside
  // (0 wrap, 1 clamp, 2 ignore, 3 colour).
  std::shared_ptr<const std::vector<uint32_t>> map;
  int mapWidth = 0, mapHeight = 0, mapX = 0, mapY = 0;
  int componentX = 0, componentY = 0;
  double scaleX = 0, scaleY = 0;
  int mode = 0;
};

// A SURFACEFILTERLIST; false when it is cut short or names an unknown filter.
bool readFilters(BitReader& r, std::vector<Filter>& out);

}  // namespace vantorel::player
