#include "player/swf/shape_records.h"

namespace vantorel::player {

void walkShapeRecords(BitReader& r, int fillBits, int lineBits, bool newStylesAllowed,
                      ShapeRecordVisitor& visitor) {
  int64_t x = 0, y = 0;
  while (r.ok()) {
    if (r.ub(1) == 0) {
      uint32_t flags = r.ub(5);
      if (flags == 0) return;  // end of shape
      ShapeStyleChange c;
      if (flags & 0x01) {
        int n = int(r.ub(5));
        c.hasMove = true;
        c.moveX = r.sb(n);
        c.moveY = r.sb(n);
      }
      if (flags & 0x02) {
        c.hasFill0 = true;
        c.fill0 = r.ub(fillBits);
      }
      if (flags & 0x04) {
        c.hasFill1 = true;
        c.fill1 = r.ub(fillBits);
      }
      if (flags & 0x08) {
        c.hasLine = true;
        c.line = r.ub(lineBits);
      }
      if ((flags & 0x10) && newStylesAllowed) {
        if (!visitor.newStyles(r)) return;
        c.hasNewStyles = true;
        fillBits = int(r.ub(4));
        lineBits = int(r.ub(4));
      }
      if (!r.ok()) return;
      if (c.hasMove) {
        x = c.moveX;
        y = c.moveY;
      }
      if (!visitor.styleChange(c)) return;
      continue;
    }
    ShapeEdge e;
    e.fromX = x;
    e.fromY = y;
    bool straight = r.ub(1);
    int n = int(r.ub(4)) + 2;
    if (straight) {
      int64_t dx = 0, dy = 0;
      if (r.ub(1)) {  // general line
        dx = r.sb(n);
        dy = r.sb(n);
      } else if (r.ub(1)) {  // vertical
        dy = r.sb(n);
      } else {  // horizontal
        dx = r.sb(n);
      }
      e.toX = e.controlX = x + dx;
      e.toY = e.controlY = y + dy;
    } else {
      e.curve = true;
      e.controlX = x + r.sb(n);
      e.controlY = y + r.sb(n);
      e.toX = e.controlX + r.sb(n);
      e.toY = e.controlY + r.sb(n);
    }
    if (!r.ok()) return;
    x = e.toX;
    y = e.toY;
    if (!visitor.edge(e)) return;
  }
}

}  // namespace vantorel::player
