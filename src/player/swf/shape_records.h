#pragma once
// Walking the shape records of a DefineShape, a morph shape or a glyph:
// style changes, straight edges and curves, decoded one at a time and handed
// to the caller. Positions are absolute (twips) and kept in 64 bits, so a
// long run of large deltas cannot overflow while walking; each caller turns
// them into its own coordinate type.

#include <cstdint>

#include "player/swf/bits.h"

namespace vantorel::player {

struct ShapeStyleChange {
  bool hasMove = false, hasFill0 = false, hasFill1 = false, hasLine = false;
  // The record brought new fill and line style arrays (read by the caller's
  // newStyles hook); the selections above refer to the old ones and are void.
  bool hasNewStyles = false;
  int64_t moveX = 0, moveY = 0;
  uint32_t fill0 = 0, fill1 = 0, line = 0;  // 1-based style indices, 0 for none
};

struct ShapeEdge {
  bool curve = false;
  int64_t fromX = 0, fromY = 0;
  // A straight edge has its control point on its end point.
  int64_t controlX = 0, controlY = 0;
  int64_t toX = 0, toY = 0;
};

class ShapeRecordVisitor {
 public:
  virtual ~ShapeRecordVisitor() = default;
  // Reads or skips the fill and line style arrays a style change brings;
  // false when they are damaged, which ends the walk.
  virtual bool newStyles(BitReader& r) = 0;
  // Each returns false to end the walk early.
  virtual bool styleChange(const ShapeStyleChange& change) = 0;
  virtual bool edge(const ShapeEdge& edge) = 0;
};

// Walks records from r's position to the end record, the end of the data or
// the first damaged record (which is not handed on). `fillBits`/`lineBits`
// are the initial index widths. Without `newStylesAllowed` (DefineShape 1)
// the new-styles flag is ignored and no style arrays follow it.
void walkShapeRecords(BitReader& r, int fillBits, int lineBits, bool newStylesAllowed,
                      ShapeRecordVisitor& visitor);

}  // namespace vantorel::player
