#include "player/display/drawing.h"

#include <algorithm>
#include <cmath>

namespace vantorel::player {

void Drawing::clear() {
  ++serial_;
  paths_.clear();
  line_ = DrawingLine{};
  fill_ = DrawingFill{};
  filling_ = false;
  lineOpen_ = false;
  penX_ = penY_ = startX_ = startY_ = 0;
}

void Drawing::lineStyle(const DrawingLine& line) {
  ++serial_;
  line_ = line;
  lineOpen_ = false;
}

void Drawing::lineGradient(const DrawingFill& gradient) {
  if (!line_.present) return;
  ++serial_;
  line_.hasGradient = true;
  line_.gradient = gradient;
  lineOpen_ = false;
}

void Drawing::beginFill(const DrawingFill& fill) {
  ++serial_;
  // A new fill closes the one before, and starts where the pen is.
  if (filling_) closeFill();
  filling_ = fill.type != DrawingFill::Type::None;
  if (!filling_) return;
  fill_ = fill;
  DrawingPath p;
  p.isFill = true;
  p.fill = fill;
  p.segments.push_back({DrawingPath::Segment::Kind::Move, 0, 0, penX_, penY_});
  paths_.push_back(std::move(p));
  fillIndex_ = paths_.size() - 1;
  startX_ = penX_;
  startY_ = penY_;
  lineOpen_ = false;
}

void Drawing::closeFill() {
  if (!filling_ || fillIndex_ >= paths_.size()) return;
  DrawingPath& p = paths_[fillIndex_];
  // The outline is closed back to where its subpath started.
  if (penX_ != startX_ || penY_ != startY_) {
    p.segments.push_back({DrawingPath::Segment::Kind::Line, 0, 0, startX_, startY_});
    // The closing edge shows the line style too, as a drawn edge.
    if (line_.present) {
      DrawingPath& l = linePath();
      l.segments.push_back({DrawingPath::Segment::Kind::Line, 0, 0, startX_, startY_});
    }
    penX_ = startX_;
    penY_ = startY_;
  }
}

void Drawing::endFill() {
  ++serial_;
  closeFill();
  filling_ = false;
  lineOpen_ = false;
}

DrawingPath& Drawing::linePath() {
  if (!lineOpen_) {
    DrawingPath p;
    p.line = line_;
    p.segments.push_back({DrawingPath::Segment::Kind::Move, 0, 0, penX_, penY_});
    paths_.push_back(std::move(p));
    lineOpen_ = true;
  }
  return paths_.back();
}

void Drawing::moveTo(double x, double y) {
  ++serial_;
  if (filling_) {
    // A move inside a fill closes its subpath and starts another.
    closeFill();
    paths_[fillIndex_].segments.push_back({DrawingPath::Segment::Kind::Move, 0, 0, x, y});
    startX_ = x;
    startY_ = y;
  }
  penX_ = x;
  penY_ = y;
  lineOpen_ = false;
}

void Drawing::lineTo(double x, double y) {
  ++serial_;
  if (filling_)
    paths_[fillIndex_].segments.push_back({DrawingPath::Segment::Kind::Line, 0, 0, x, y});
  if (line_.present) {
    DrawingPath& l = linePath();
    l.segments.push_back({DrawingPath::Segment::Kind::Line, 0, 0, x, y});
  } else if (!filling_) {
    // An invisible move still counts towards the bounds of later lines
    // only through the pen.
  }
  penX_ = x;
  penY_ = y;
}

void Drawing::curveTo(double cx, double cy, double x, double y) {
  ++serial_;
  if (filling_)
    paths_[fillIndex_].segments.push_back({DrawingPath::Segment::Kind::Curve, cx, cy, x, y});
  if (line_.present) {
    DrawingPath& l = linePath();
    l.segments.push_back({DrawingPath::Segment::Kind::Curve, cx, cy, x, y});
  }
  penX_ = x;
  penY_ = y;
}

std::vector<std::vector<DrawingPoint>> flatten(const DrawingPath& path) {
  std::vector<std::vector<DrawingPoint>> out;
  double px = 0, py = 0;
  for (const auto& s : path.segments) {
    switch (s.kind) {
      case DrawingPath::Segment::Kind::Move:
        out.push_back({{s.x, s.y}});
        break;
      case DrawingPath::Segment::Kind::Line:
        if (out.empty()) out.push_back({{px, py}});
        out.back().push_back({s.x, s.y});
        break;
      case DrawingPath::Segment::Kind::Curve: {
        if (out.empty()) out.push_back({{px, py}});
        const int steps = 16;
        for (int i = 1; i <= steps; ++i) {
          double t = double(i) / steps, u = 1 - t;
          out.back().push_back({u * u * px + 2 * u * t * s.cx + t * t * s.x,
                                u * u * py + 2 * u * t * s.cy + t * t * s.y});
        }
        break;
      }
    }
    px = s.x;
    py = s.y;
  }
  return out;
}

bool Drawing::bounds(double& x0, double& y0, double& x1, double& y1) const {
  bool any = false;
  x0 = y0 = 1e300;
  x1 = y1 = -1e300;
  for (const DrawingPath& p : paths_) {
    // The player's bounds reach a whole line width beyond a line's path.
    double half = p.isFill ? 0 : p.line.width;
    // A curve's control point counts, as the player measures curves.
    bool drawn = false;
    for (const auto& sub : flatten(p)) drawn = drawn || sub.size() >= 2;
    if (drawn) {
      for (const auto& s : p.segments) {
        if (s.kind != DrawingPath::Segment::Kind::Curve) continue;
        x0 = std::min(x0, s.cx - half);
        y0 = std::min(y0, s.cy - half);
        x1 = std::max(x1, s.cx + half);
        y1 = std::max(y1, s.cy + half);
      }
    }
    for (const auto& sub : flatten(p)) {
      if (sub.size() < 2) continue;
      for (const DrawingPoint& pt : sub) {
        any = true;
        x0 = std::min(x0, pt.x - half);
        y0 = std::min(y0, pt.y - half);
        x1 = std::max(x1, pt.x + half);
        y1 = std::max(y1, pt.y + half);
      }
    }
  }
  return any;
}

namespace {

double segmentDistance(DrawingPoint a, DrawingPoint b, double x, double y) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.0, 1.0) : 0;
  double qx = a.x + t * dx - x, qy = a.y + t * dy - y;
  return std::sqrt(qx * qx + qy * qy);
}

}  // namespace

bool Drawing::contains(double x, double y) const {
  for (const DrawingPath& p : paths_) {
    auto subs = flatten(p);
    if (p.isFill) {
      bool inside = false;
      for (const auto& sub : subs) {
        for (size_t i = 0; i < sub.size(); ++i) {
          // Each subpath is closed for the test.
          DrawingPoint a = sub[i], b = sub[(i + 1) % sub.size()];
          if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y))
            inside = !inside;
        }
      }
      if (inside) return true;
    } else {
      double half = std::max(p.line.width / 2, 10.0);
      for (const auto& sub : subs)
        for (size_t i = 1; i < sub.size(); ++i)
          if (segmentDistance(sub[i - 1], sub[i], x, y) <= half) return true;
    }
  }
  return false;
}

}  // namespace vantorel::player
