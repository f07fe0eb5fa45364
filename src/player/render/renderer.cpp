#include "player/render/renderer.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "player/display/bitmap_object.h"
#include "player/display/button.h"
#include "player/display/display_object.h"
#include "player/display/stage.h"
#include "player/engine.h"
#include "player/render/bitmaps.h"
#include "player/render/drawing_paint.h"
#include "player/render/effects.h"
#include "player/render/records.h"
#include "player/render/text_layout.h"
#include "player/swf/bits.h"
#include "player/video/video_object.h"

namespace vantorel::player::render {
namespace {

// Sprites inside buttons inside sprites...: a movie cannot make us recurse
// without end.
constexpr int kMaxNesting = 64;
// Clips nested deeper than this (only scripts make such trees) are not
// drawn, so drawing cannot exhaust the stack.
constexpr int kMaxTreeDepth = 256;

// The gradient square of a fill: -16384..16384 twips before its matrix.
constexpr double kGradientHalf = 16384;
// Layers for blend modes and filters nested deeper than this are drawn
// straight, so a movie cannot make us hold a picture per level.
constexpr int kMaxLayers = 8;

QTransform toQt(const Matrix& m) {
  return QTransform(m.a, m.b, m.c, m.d, m.tx, m.ty);
}

}  // namespace

QImage transformImage(const QImage& src, const ColorTransform& cx) {
  QImage img = src.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      QColor c = cx.apply(QColor::fromRgba(line[x]));
      line[x] = c.rgba();
    }
  }
  return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

namespace {

// The player mixes gradient colours before alpha is applied, Qt after:
// between two stops of different alpha the colours differ (a clear black
// to white ramp is grey in the middle, not white). Extra stops in between,
// mixed the player's way, keep Qt's mixing close to it.
QGradientStops straightAlphaStops(const QGradientStops& in) {
  constexpr int kSteps = 16;
  QGradientStops out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (i > 0 && in[i - 1].second.alpha() != in[i].second.alpha() &&
        in[i].first > in[i - 1].first) {
      const QColor &a = in[i - 1].second, &b = in[i].second;
      for (int k = 1; k < kSteps; ++k) {
        double t = double(k) / kSteps;
        auto mix = [t](double x, double y) { return float(x + (y - x) * t); };
        out.append(QGradientStop(
            in[i - 1].first + (in[i].first - in[i - 1].first) * t,
            QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                             mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()))));
      }
    }
    out.append(in[i]);
  }
  return out;
}

}  // namespace

QBrush gradientBrush(const FillStyle& f, const ColorTransform& cx) {
  QGradientStops stops;
  for (const auto& s : f.stops) stops.append(QGradientStop(s.first, cx.apply(s.second)));
  if (stops.isEmpty()) return QBrush();
  stops = straightAlphaStops(stops);
  QGradient::Spread spread = f.spread == 1   ? QGradient::ReflectSpread
                             : f.spread == 2 ? QGradient::RepeatSpread
                                             : QGradient::PadSpread;
  QBrush brush;
  if (f.type == FillStyle::Type::Linear) {
    QLinearGradient g(-kGradientHalf, 0, kGradientHalf, 0);
    g.setStops(stops);
    g.setSpread(spread);
    brush = QBrush(g);
  } else {
    QRadialGradient g(QPointF(0, 0), kGradientHalf, QPointF(f.focal * kGradientHalf, 0));
    g.setStops(stops);
    g.setSpread(spread);
    brush = QBrush(g);
  }
  brush.setTransform(f.matrix);
  return brush;
}

namespace {

struct Place {
  bool newInstance = false;
  bool hasCx = false, hasClipDepth = false, hasFilters = false, hasBlend = false;
  bool hasCache = false, cacheAsBitmap = false;
  int depth = 0;
  ColorTransform cx;
  int clipDepth = 0;
  std::vector<Filter> filters;
  BlendMode blendMode = BlendMode::Normal;
};

// The parts of a placement tag the engine does not keep.
bool readPlace(const uint8_t* body, size_t size, uint16_t code, Place& p) {
  BitReader r(body, size);
  if (code == tag::PlaceObject) {
    r.u16();
    p.depth = r.u16();
    p.newInstance = true;
    readMatrix(r);
    if (r.ok() && r.remaining() > 0) {
      p.cx = readColorTransform(r, false);
      p.hasCx = r.ok();
    }
    return true;
  }
  uint8_t f = r.u8();
  uint8_t f2 = code == tag::PlaceObject3 ? r.u8() : 0;
  p.depth = r.u16();
  bool hasCharacter = f & 0x02;
  p.newInstance = hasCharacter && !(f & 0x01);
  if (code == tag::PlaceObject3 && ((f2 & 0x08) || ((f2 & 0x10) && hasCharacter))) r.str();
  if (hasCharacter) r.u16();
  if (f & 0x04) readMatrix(r);
  if (f & 0x08) {
    p.cx = readColorTransform(r, true);
    p.hasCx = true;
  }
  if (f & 0x10) r.u16();
  if (f & 0x20) r.str();
  if (f & 0x40) {
    p.clipDepth = r.u16();
    p.hasClipDepth = true;
  }
  bool fine = r.ok();
  if (code == tag::PlaceObject3 && fine) {
    // A filter list this reader does not know ends what can be read; what
    // came before it still counts.
    if ((f2 & 0x01) && !readFilters(r, p.filters)) return fine;
    p.hasFilters = f2 & 0x01;
    if (f2 & 0x02) {
      int mode = r.u8();
      p.blendMode = mode >= 2 && mode <= 14 ? BlendMode(mode) : BlendMode::Normal;
      p.hasBlend = r.ok();
    }
    if (f2 & 0x04) {
      p.cacheAsBitmap = r.u8() != 0;
      p.hasCache = r.ok();
    }
  }
  return fine;
}

// A property a script set on the object itself (case folded for the
// movies that fold names); null when there is none.
const avm1::Value* ownValue(DisplayObject* d, const char* name) {
  std::string key = name;
  avm1::Property* p = d->props().find(key);
  if (!p) {
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    p = d->props().find(key);
  }
  return p && !p->getter ? &p->value : nullptr;
}

double ownNumber(avm1::Object* o, const char* name) {
  avm1::Property* p = o->props().find(name);
  if (!p) {
    std::string key = name;
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    p = o->props().find(key);
  }
  if (!p || p->getter || !p->value.isNumber()) return 0;
  double v = p->value.asNumber();
  return std::isfinite(v) ? v : 0;
}

// The rectangle a script scrolls the object's content through, in its own
// pixels; false when it has none.
bool scrollRectOf(DisplayObject* d, QRectF& out) {
  const avm1::Value* v = ownValue(d, "scrollRect");
  if (!v || !v->isObject()) return false;
  avm1::Object* r = v->asObject();
  // Held within what twips can say, so the drawing's coordinates stay finite.
  auto held = [r](const char* name) { return std::clamp(ownNumber(r, name), -1e8, 1e8); };
  out = QRectF(held("x"), held("y"), held("width"), held("height"));
  return out.width() > 0 && out.height() > 0;
}

// The player keeps an object's position on the stage in whole twips, however
// its parents scale it, so an edge shared by two neighbours can land on
// different pixels for each.
QTransform inWholeTwips(const QTransform& world, const QTransform& stageWorld) {
  bool ok = false;
  QTransform toStage = stageWorld.inverted(&ok);
  if (!ok) return world;
  QTransform rel = world * toStage;
  double x = std::floor(rel.dx() + 0.5), y = std::floor(rel.dy() + 0.5);
  if (!std::isfinite(x) || !std::isfinite(y)) return world;
  rel.setMatrix(rel.m11(), rel.m12(), 0, rel.m21(), rel.m22(), 0, x, y, 1);
  return rel * stageWorld;
}

// An object kept as a bitmap (asked for, or implied by filters) is drawn into
// a bitmap covering its bounds (its scroll window when it has one), which is
// copied to the screen unstretched with its corner on the nearest whole
// pixel: the whole drawing moves by that corner's distance to the pixel.
QTransform snappedToPixels(const QTransform& world, DisplayObject* d, const QRectF* window,
                           double dpr) {
  QRectF box;
  if (window) {
    box = QRectF(0, 0, window->width() * 20, window->height() * 20);
  } else {
    double x0, y0, x1, y1;
    if (!d->localBox(x0, y0, x1, y1)) return world;
    box = QRectF(x0, y0, x1 - x0, y1 - y0);
  }
  QRectF onScreen = world.mapRect(box);
  double x = onScreen.left() * dpr, y = onScreen.top() * dpr;
  if (!std::isfinite(x) || !std::isfinite(y) || !(dpr > 0)) return world;
  return world * QTransform::fromTranslate((std::floor(x + 0.5) - x) / dpr,
                                           (std::floor(y + 0.5) - y) / dpr);
}

// A scrolled object always scrolls in whole pixels: its origin, where the
// scroll window's corner lies, is taken to the screen pixel it falls in (a
// hair's breadth below a pixel counts as that pixel).
QTransform scrolledToWholePixels(const QTransform& world, double dpr) {
  double x = world.dx() * dpr, y = world.dy() * dpr;
  if (!std::isfinite(x) || !std::isfinite(y) || !(dpr > 0)) return world;
  constexpr double kHair = 1.0 / 1024;
  return world * QTransform::fromTranslate((std::floor(x + kHair) - x) / dpr,
                                           (std::floor(y + kHair) - y) / dpr);
}

// Whether a script asked for the object to be kept as a bitmap; null when it
// never said.
const avm1::Value* scriptCacheAsBitmap(DisplayObject* d) {
  return ownValue(d, "cacheAsBitmap");
}

// The blend mode a script gave the object, by name or number; Normal when
// none or unknown.
BlendMode scriptBlendMode(DisplayObject* d) {
  const avm1::Value* v = ownValue(d, "blendMode");
  if (!v) return BlendMode::Normal;
  if (v->isNumber()) {
    double n = v->asNumber();
    return n >= 2 && n <= 14 ? BlendMode(int(n)) : BlendMode::Normal;
  }
  if (!v->isString()) return BlendMode::Normal;
  static const char* const names[] = {"normal",   "layer", "multiply", "screen",  "lighten",
                                      "darken",   "difference", "add", "subtract", "invert",
                                      "alpha",    "erase", "overlay",  "hardlight"};
  for (int i = 0; i < 14; ++i)
    if (v->asString() == names[i]) return BlendMode(i + 1);
  return BlendMode::Normal;
}

// The smallest rectangle of `within` holding every pixel of `image` that is
// not fully transparent.
QRect drawnArea(const QImage& image, const QRect& within) {
  QRect r = within & image.rect();
  int left = r.right() + 1, right = r.left() - 1, top = -1, bottom = -1;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    bool any = false;
    for (int x = r.left(); x <= r.right(); ++x) {
      if (!qAlpha(line[x])) continue;
      any = true;
      left = std::min(left, x), right = std::max(right, x);
    }
    if (any) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}
}  // namespace

ScaleMode scaleModeFromName(const std::string& name) {
  std::string n;
  for (char c : name) n.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  if (n == "noborder") return ScaleMode::NoBorder;
  if (n == "exactfit") return ScaleMode::ExactFit;
  if (n == "noscale") return ScaleMode::NoScale;
  return ScaleMode::ShowAll;
}

ScaleMode scaleModeFromNumber(int mode) {
  switch (mode) {
    case 1:
      return ScaleMode::NoBorder;
    case 2:
      return ScaleMode::ExactFit;
    case 3:
      return ScaleMode::NoScale;
    default:
      return ScaleMode::ShowAll;
  }
}

RenderOptions optionsFor(const Engine& engine) {
  RenderOptions o;
  o.scaleMode = scaleModeFromName(engine.scale());
  if (o.scaleMode == ScaleMode::ShowAll) o.scaleMode = scaleModeFromNumber(engine.scaleMode());
  std::string q;
  for (char c : engine.quality()) q.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  o.antialias = !(q == "low" || q == "autolow");
  return o;
}

ScaleMode ScaleSetting::update(const std::string& scale, int mode) {
  if (!seen_) {
    current_ = scaleModeFromName(scale);
    if (current_ == ScaleMode::ShowAll) current_ = scaleModeFromNumber(mode);
  } else if (scale != scale_) {
    current_ = scaleModeFromName(scale);
  } else if (mode != mode_) {
    current_ = scaleModeFromNumber(mode);
  }
  seen_ = true;
  scale_ = scale;
  mode_ = mode;
  return current_;
}

QTransform alignedFillShift() {
  constexpr double kShift = 1.0 / 128 + 1.0 / 1024;
  return QTransform::fromTranslate(-kShift, -kShift);
}

QTransform stageTransform(const Rect& frame, const QRect& target, ScaleMode mode) {
  double w = (frame.xMax - frame.xMin) / 20.0, h = (frame.yMax - frame.yMin) / 20.0;
  if (w <= 0 || h <= 0) w = h = 1;
  double sx = target.width() / w, sy = target.height() / h;
  switch (mode) {
    case ScaleMode::ShowAll:
      sx = sy = std::min(sx, sy);
      break;
    case ScaleMode::NoBorder:
      sx = sy = std::max(sx, sy);
      break;
    case ScaleMode::ExactFit:
      break;
    case ScaleMode::NoScale:
      sx = sy = 1;
      break;
  }
  double ox = target.x() + (target.width() - w * sx) / 2;
  double oy = target.y() + (target.height() - h * sy) / 2;
  return QTransform::fromTranslate(-frame.xMin, -frame.yMin) *
         QTransform::fromScale(sx / 20.0, sy / 20.0) * QTransform::fromTranslate(ox, oy);
}

Renderer::Renderer() = default;
Renderer::~Renderer() = default;

Library& Renderer::library(const std::shared_ptr<Movie>& movie) {
  auto it = libraries_.find(movie.get());
  if (it != libraries_.end() && it->second.first.lock() == movie) return *it->second.second;
  auto lib = std::make_unique<Library>(movie);
  Library& ref = *lib;
  libraries_[movie.get()] = {movie, std::move(lib)};
  return ref;
}

void Renderer::render(QPainter& painter, Stage& stage, const QRect& target,
                      const RenderOptions& options) {
  // Forget movies and timelines that are gone, so a new one at the same
  // address is never drawn from stale data.
  for (auto it = libraries_.begin(); it != libraries_.end();)
    it = it->second.first.expired() ? libraries_.erase(it) : std::next(it);
  for (auto it = timelines_.begin(); it != timelines_.end();)
    it = it->second.owner.expired() ? timelines_.erase(it) : std::next(it);

  const Movie* root = stage.rootMovie();
  if (!root) return;
  options_ = options;
  stage_ = &stage;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, options.antialias);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, options.antialias);
  painter.setClipRect(target, Qt::IntersectClip);
  QTransform world = stageTransform(root->frame, target, options.scaleMode);
  stageWorld_ = world;
  stageZoom_ = std::sqrt(std::abs(world.determinant())) * 20;
  if (!(stageZoom_ > 0) || !std::isfinite(stageZoom_)) stageZoom_ = 1;
  layers_ = 0;
  for (auto& [level, clip] : stage.levels) {
    if (!clip || clip->removed) continue;
    drawObject(painter, clip, world, ColorTransform(), PlaceState());
  }
  painter.restore();
  stage_ = nullptr;
}

namespace {

// FNV-1a over the fields drawing reads.
class Hasher {
 public:
  void bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void add(const T& v) {
    bytes(&v, sizeof v);
  }
  void add(const std::string& s) {
    add(s.size());
    bytes(s.data(), s.size());
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 14695981039346656037ull;
};

void hashObject(Hasher& h, DisplayObject* d, int nesting) {
  if (!d || nesting > kMaxTreeDepth) return;
  h.add(static_cast<const void*>(d));
  h.add(d->movie.get());
  h.add(d->characterId);
  h.add(d->depth);
  h.add(d->matrix.a);
  h.add(d->matrix.b);
  h.add(d->matrix.c);
  h.add(d->matrix.d);
  h.add(d->matrix.tx);
  h.add(d->matrix.ty);
  h.add(d->alpha);
  h.add(d->visible);
  h.add(d->removed);
  h.add(d->placedByScript);
  h.add(d->ratio);
  h.add(d->hasScriptColour);
  h.add(static_cast<const void*>(d->maskObject));
  h.add(static_cast<const void*>(d->maskOwner));
  QRectF scroll;
  if (scrollRectOf(d, scroll)) {
    h.add(scroll.x());
    h.add(scroll.y());
    h.add(scroll.width());
    h.add(scroll.height());
  }
  h.add(scriptBlendMode(d));
  h.add(d->filtersSerial);
  for (int i = 0; i < 4; ++i) {
    h.add(d->colourMul[i]);
    h.add(d->colourAdd[i]);
  }
  if (auto* video = dynamic_cast<VideoObject*>(d)) {
    h.add(video->pictureSerial());
    h.add(video->smoothing);
  }
  if (auto* attached = dynamic_cast<BitmapObject*>(d)) {
    h.add(attached->pixels.get());
    h.add(attached->pixels ? attached->pixels->serial() : 0);
    h.add(attached->smoothing);
    h.add(attached->snapping);
  }
  if (auto* tf = d->asTextField()) {
    h.add(tf->text);
    h.add(tf->html);
    h.add(tf->multiline);
    h.add(tf->wordWrap);
    h.add(tf->password);
    h.add(tf->background);
    h.add(tf->border);
    h.add(tf->embedFonts);
    h.add(tf->backgroundColor);
    h.add(tf->borderColor);
    h.add(tf->textColor);
    h.add(tf->width);
    h.add(tf->height);
    h.add(tf->bounds.xMin);
    h.add(tf->bounds.yMin);
    h.add(tf->selBegin);
    h.add(tf->selEnd);
    h.add(tf->scrollLine);
    h.add(tf->hscrollPixels);
    for (const TextFormat& f : tf->formats()) {
      h.add(f.color.value_or(0));
      h.add(f.size.value_or(0));
      h.add(f.font.value_or(std::string()));
      h.add(f.bold.value_or(false) | f.italic.value_or(false) << 1 |
            f.underline.value_or(false) << 2);
      h.add(f.leftMargin.value_or(0) + f.rightMargin.value_or(0) + f.indent.value_or(0));
      h.add(f.letterSpacing.value_or(0));
    }
  }
  if (auto* mc = d->asMovieClip()) {
    // What scripts drew, and the bitmaps it fills with.
    h.add(mc->drawing.get());
    if (mc->drawing) {
      h.add(mc->drawing->serial());
      for (const DrawingPath& p : mc->drawing->paths()) {
        if (!p.fill.bitmap) continue;
        h.add(p.fill.bitmap.get());
        h.add(p.fill.bitmap->serial());
      }
    }
    h.add(mc->timeline.get());
    h.add(mc->currentFrame);
    h.add(mc->children.size());
    for (auto& [depth, child] : mc->children) {
      h.add(depth);
      hashObject(h, child, nesting + 1);
    }
  }
}

}  // namespace

uint64_t Renderer::signature(Stage& stage, const QRect& target, const RenderOptions& options) {
  Hasher h;
  h.add(target.x());
  h.add(target.y());
  h.add(target.width());
  h.add(target.height());
  h.add(options.scaleMode);
  h.add(options.antialias);
  h.add(stage.rootMovie());
  // Focus, caret and selection are drawn too.
  const InputState& in = stage.input;
  h.add(static_cast<const void*>(in.focus));
  h.add(in.focusShown);
  h.add(in.focusRect);
  for (auto& [level, clip] : stage.levels) {
    h.add(level);
    hashObject(h, clip, 0);
  }
  return h.value();
}

void Renderer::renderCached(QPainter& painter, Stage& stage, const QRect& target,
                            const RenderOptions& options) {
  if (target.isEmpty()) return;
  uint64_t sig = signature(stage, target, options);
  // Kept at the device's pixel density, so high-density screens stay sharp.
  qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QSize pixels = (QSizeF(target.size()) * dpr).toSize();
  if (frame_.isNull() || sig != frameSignature_ || frame_.size() != pixels ||
      frame_.devicePixelRatio() != dpr) {
    frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(dpr);
    frame_.fill(Qt::transparent);
    QPainter p(&frame_);
    // Drawn over transparency, then over the caller's background: the same
    // result as drawing over the background directly.
    render(p, stage, QRect(QPoint(0, 0), target.size()), options);
    frameSignature_ = sig;
  }
  painter.drawImage(target.topLeft(), frame_);
}

const Renderer::PlaceState& Renderer::placeStateOf(DisplayObject* d) {
  static const PlaceState none;
  MovieClip* parent = d->parent;
  if (!parent || d->placedByScript || !parent->timeline || !parent->movie) return none;
  const Timeline* tl = parent->timeline.get();
  int frame = std::min<int>(parent->currentFrame, int(tl->frames.size()) - 1);
  if (frame < 0) return none;
  TimelineStates& states = timelines_[tl];
  if (states.owner.expired()) {
    states.owner = parent->timeline;
    states.afterFrame.clear();
  }
  const Movie& movie = *parent->movie;
  while (int(states.afterFrame.size()) <= frame) {
    std::map<int, PlaceState> cur =
        states.afterFrame.empty() ? std::map<int, PlaceState>() : states.afterFrame.back();
    for (const TagRef& t : tl->frames[states.afterFrame.size()]) {
      if (t.code == tag::RemoveObject || t.code == tag::RemoveObject2) {
        BitReader r(movie.bytes(t), t.length);
        if (t.code == tag::RemoveObject) r.u16();
        int depth = r.u16();
        if (r.ok()) cur.erase(depth);
        continue;
      }
      if (t.code != tag::PlaceObject && t.code != tag::PlaceObject2 && t.code != tag::PlaceObject3)
        continue;
      Place p;
      if (!readPlace(movie.bytes(t), t.length, t.code, p)) continue;
      if (p.newInstance) cur.erase(p.depth);
      if (!p.hasCx && !p.hasClipDepth && !p.hasFilters && !p.hasBlend && !p.hasCache) continue;
      PlaceState& s = cur[p.depth];
      if (p.hasCx) s.colorTransform = p.cx;
      if (p.hasClipDepth) s.clipDepth = p.clipDepth;
      if (p.hasFilters) s.filters = std::move(p.filters);
      if (p.hasBlend) s.blendMode = p.blendMode;
      if (p.hasCache) s.cacheAsBitmap = p.cacheAsBitmap;
    }
    states.afterFrame.push_back(std::move(cur));
  }
  const auto& at = states.afterFrame[frame];
  auto it = at.find(d->depth);
  return it == at.end() ? none : it->second;
}

void Renderer::renderObject(QPainter& painter, DisplayObject* d, const QTransform& world,
                            const ColorTransform& cx, bool smoothing) {
  for (auto it = libraries_.begin(); it != libraries_.end();)
    it = it->second.first.expired() ? libraries_.erase(it) : std::next(it);
  for (auto it = timelines_.begin(); it != timelines_.end();)
    it = it->second.owner.expired() ? timelines_.erase(it) : std::next(it);
  if (!d || d->removed) return;
  options_ = RenderOptions{};
  // No focus rectangle or caret: those belong to the screen.
  stage_ = nullptr;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smoothing);
  // Masks are placed through their parents up to the stage: the stage
  // transform that puts this object's own space at `world`.
  QTransform chain;
  int guard = 0;
  for (DisplayObject* c = d; c && c->parent && guard < kMaxTreeDepth; c = c->parent, ++guard)
    chain = chain * toQt(c->matrix);
  bool invertible = false;
  QTransform undo = chain.inverted(&invertible);
  stageWorld_ = invertible ? undo * world : world;
  stageZoom_ = std::sqrt(std::abs(world.determinant())) * 20;
  if (!(stageZoom_ > 0) || !std::isfinite(stageZoom_)) stageZoom_ = 1;
  layers_ = 0;
  drawContent(painter, d, world, world, cx, 0);
  painter.restore();
}

void Renderer::drawAttachedBitmap(QPainter& painter, const BitmapObject& b, const QTransform& world,
                                  const ColorTransform& cx) {
  if (!b.pixels || b.pixels->width() <= 0) return;
  QImage img = imageOf(*b.pixels);
  QTransform t = QTransform::fromScale(20, 20) * world;
  // Snapped to whole device pixels: always, or (auto) when drawn at its
  // own size unturned.
  bool plain = std::abs(t.m11() - 1) < 0.001 && std::abs(t.m22() - 1) < 0.001 && t.m12() == 0 &&
               t.m21() == 0;
  if (b.snapping == BitmapObject::Snapping::Always ||
      (b.snapping == BitmapObject::Snapping::Auto && plain))
    t = QTransform(t.m11(), t.m12(), t.m21(), t.m22(), std::round(t.dx()), std::round(t.dy()));
  painter.save();
  painter.setTransform(t);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, b.smoothing && options_.antialias);
  painter.drawImage(0, 0, cx.isIdentity() ? img : transformImage(img, cx));
  painter.restore();
}

void Renderer::drawObject(QPainter& painter, DisplayObject* d, const QTransform& parentWorld,
                          const ColorTransform& parentCx, const PlaceState& place, int nesting) {
  if (!d->visible || d->removed || nesting > kMaxTreeDepth) return;
  QTransform world = toQt(d->matrix) * parentWorld;
  world = inWholeTwips(world, stageWorld_);
  ColorTransform own = place.colorTransform;
  if (d->hasScriptColour) {
    // A script's Color object replaces the timeline's transform.
    own.rMul = d->colourMul[0], own.gMul = d->colourMul[1], own.bMul = d->colourMul[2];
    own.rAdd = d->colourAdd[0], own.gAdd = d->colourAdd[1], own.bAdd = d->colourAdd[2];
    own.aAdd = d->colourAdd[3];
  }
  // A script's _alpha replaces the timeline's alpha multiplier.
  if (d->alpha != 100) own.aMul = d->alpha / 100.0;
  ColorTransform cx = parentCx.after(own);
  if (cx.aMul <= 0 && cx.aAdd <= 0) return;
  // A mask set by a script is not drawn; what it masks shows through it.
  if (d->maskOwner && !d->maskOwner->removed && d->maskOwner->maskObject == d) return;
  bool masked = false;
  if (DisplayObject* mask = d->maskObject; mask && !mask->removed && mask->maskOwner == d) {
    QTransform maskParent = stageWorld_;
    std::vector<DisplayObject*> chain;
    for (DisplayObject* p = mask->parent; p && chain.size() <= size_t(kMaxTreeDepth); p = p->parent)
      chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      maskParent = toQt((*it)->matrix) * maskParent;
    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    addMaskGeometry(outline, mask, maskParent, 0);
    painter.save();
    painter.setTransform(QTransform());
    painter.setClipPath(outline, Qt::IntersectClip);
    masked = true;
  }
  BlendMode mode = scriptBlendMode(d);
  if (mode == BlendMode::Normal) mode = place.blendMode;
  // A script's filters take the place of the timeline's.
  const std::vector<Filter>& filters = d->filtersFromScript ? d->filters : place.filters;
  // Filters make an object a bitmap whatever it asks for.
  bool cached = place.cacheAsBitmap || !filters.empty();
  if (const avm1::Value* v = scriptCacheAsBitmap(d); v && filters.empty())
    cached = v->isBool() || v->isNumber() ? v->asBool() : v->isObject();
  QRectF scroll;
  bool scrolled = scrollRectOf(d, scroll);
  double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
  if (cached) world = snappedToPixels(world, d, scrolled ? &scroll : nullptr, dpr);
  if (scrolled) {
    world = scrolledToWholePixels(world, dpr);
    // Only the rectangle shows, moved to the object's origin; the content
    // moves by whole pixels of the object's own space.
    scroll.moveTopLeft(QPointF(std::floor(scroll.x()), std::floor(scroll.y())));
    QPainterPath window;
    window.addRect(QRectF(0, 0, scroll.width() * 20, scroll.height() * 20));
    painter.save();
    painter.setTransform(QTransform());
    painter.setClipPath(world.map(window), Qt::IntersectClip);
    world = QTransform::fromTranslate(-scroll.x() * 20, -scroll.y() * 20) * world;
  }
  if (mode != BlendMode::Normal || !filters.empty()) {
    PlaceState layered = place;
    layered.blendMode = mode;
    if (d->filtersFromScript) layered.filters = d->filters;
    drawLayered(painter, d, world, parentWorld, cx, layered, nesting);
  } else {
    drawContent(painter, d, world, parentWorld, cx, nesting);
  }
  if (scrolled) painter.restore();
  if (masked) painter.restore();
}

void Renderer::drawContent(QPainter& painter, DisplayObject* d, const QTransform& world,
                           const QTransform& parentWorld, const ColorTransform& cx, int nesting) {
  if (MovieClip* mc = d->asMovieClip()) {
    // What scripts drew lies below the clip's children.
    if (mc->drawing && !mc->drawing->empty()) paintDrawing(painter, *mc->drawing, world, cx);
    drawClipChildren(painter, mc, world, cx, nesting);
    if (stage_ && d == stage_->input.focus && stage_->input.focusShown)
      drawFocusRect(painter, d, parentWorld);
    return;
  }
  if (d->asTextField()) {
    drawTextField(painter, d, world, cx);
    return;
  }
  if (auto* video = dynamic_cast<VideoObject*>(d)) {
    drawVideo(painter, *video, world, cx);
    return;
  }
  if (auto* attached = dynamic_cast<BitmapObject*>(d)) {
    drawAttachedBitmap(painter, *attached, world, cx);
    return;
  }
  if (!d->movie) return;
  Library& lib = library(d->movie);
  drawCharacter(painter, lib, d->characterId, world, cx, 0, d->ratio);
}

// An object with a blend mode or filters is drawn on its own transparent
// layer first; the layer is filtered, then blended into what is below.
void Renderer::drawLayered(QPainter& painter, DisplayObject* d, const QTransform& world,
                           const QTransform& parentWorld, const ColorTransform& cx,
                           const PlaceState& place, int nesting) {
  BlendMode mode = place.blendMode;
  // Alpha and erase work on a layer of the parent's; on the stage itself
  // they leave nothing to see.
  if ((mode == BlendMode::Alpha || mode == BlendMode::Erase) && layers_ == 0) return;
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || layers_ >= kMaxLayers) {
    drawContent(painter, d, world, parentWorld, cx, nesting);
    return;
  }
  auto* target = static_cast<QImage*>(device);
  qreal dpr = target->devicePixelRatio();
  // Filters reach in from parts drawn beyond the edges (a shadow of
  // something just off screen shows), so the layer has a margin.
  int margin =
      place.filters.empty() ? 0 : std::min(filterReach(place.filters, stageZoom_) + 2, 512);
  QImage layer(target->size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  QTransform shift = QTransform::fromTranslate(margin / dpr, margin / dpr);
  // The object's alpha applies to the layer as a whole, not to each part.
  ColorTransform inner = cx;
  double layerAlpha = 1;
  if (cx.aAdd == 0 && cx.aMul < 1) {
    layerAlpha = std::max(0.0, cx.aMul);
    inner.aMul = 1;
  }
  {
    QPainter lp(&layer);
    lp.setRenderHints(painter.renderHints());
    ++layers_;
    QTransform stageWorld = stageWorld_;
    stageWorld_ = stageWorld * shift;
    drawContent(lp, d, world * shift, parentWorld * shift, inner, nesting);
    stageWorld_ = stageWorld;
    --layers_;
  }
  // Only the drawn pixels, grown by what the filters reach, are worked on;
  // outlines alone would miss lines and text.
  QRect box = drawnArea(layer, layer.rect());
  if (!box.isEmpty() && !place.filters.empty()) {
    int grow = filterReach(place.filters, stageZoom_) + 2;
    box = box.adjusted(-grow, -grow, grow, grow) & layer.rect();
  }
  if (box.isEmpty()) return;
  if (!place.filters.empty()) {
    QImage part = layer.copy(box);
    QPointF origin = (world * shift).map(QPointF(0, 0)) * dpr - QPointF(box.topLeft());
    applyFilters(part, place.filters, stageZoom_, origin);
    QPainter back(&layer);
    back.setCompositionMode(QPainter::CompositionMode_Source);
    part.setDevicePixelRatio(1);
    back.setTransform(QTransform::fromScale(1 / layer.devicePixelRatio(), 1 / layer.devicePixelRatio()));
    back.drawImage(box.topLeft(), part);
  }
  if (layerAlpha < 1) {
    QImage faded(layer.size(), QImage::Format_ARGB32_Premultiplied);
    faded.setDevicePixelRatio(layer.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter fp(&faded);
    fp.setOpacity(layerAlpha);
    fp.drawImage(0, 0, layer);
    fp.end();
    layer = faded;
  }
  // The pixels the layer covers, in device pixels of the target.
  QRect area = drawnArea(layer, box).translated(-margin, -margin) & target->rect();
  if (area.isEmpty()) return;
  QRect from = area.translated(margin, margin);
  QRectF logical(area.x() / dpr, area.y() / dpr, area.width() / dpr, area.height() / dpr);
  painter.save();
  painter.setTransform(QTransform());
  if (mode == BlendMode::Normal || mode == BlendMode::Layer) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(logical, layer, QRectF(from));
  } else {
    // The painter's clip (masks) still decides which pixels change.
    QImage mixed = target->copy(area);
    QImage part = layer.copy(from);
    blend(mixed, part, mixed.rect(), mode);
    mixed.setDevicePixelRatio(1);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(logical, mixed);
  }
  painter.restore();
}

void Renderer::drawClipChildren(QPainter& painter, MovieClip* clip, const QTransform& world,
                                const ColorTransform& cx, int nesting) {
  struct ActiveMask {
    int untilDepth;
    QPainterPath path;  // device pixels
  };
  std::vector<ActiveMask> masks;
  for (auto& [depth, child] : clip->children) {
    if (!child || child->removed) continue;
    while (!masks.empty() && masks.back().untilDepth < depth) masks.pop_back();
    PlaceState recordPlace;
    if (Button* b = clip->asButton()) {
      if (const ButtonColour* c = b->colourAt(depth)) {
        ColorTransform& t = recordPlace.colorTransform;
        t.rMul = c->mul[0], t.gMul = c->mul[1], t.bMul = c->mul[2], t.aMul = c->mul[3];
        t.rAdd = c->add[0], t.gAdd = c->add[1], t.bAdd = c->add[2], t.aAdd = c->add[3];
      }
    }
    const PlaceState& place = clip->asButton() ? recordPlace : placeStateOf(child);
    if (place.clipDepth > 0) {
      QPainterPath path;
      path.setFillRule(Qt::WindingFill);
      addMaskGeometry(path, child, world, 0);
      masks.push_back({place.clipDepth, path});
      continue;
    }
    if (masks.empty()) {
      drawObject(painter, child, world, cx, place, nesting + 1);
      continue;
    }
    painter.save();
    QTransform saved = painter.transform();
    painter.setTransform(QTransform());
    for (const auto& m : masks) painter.setClipPath(m.path, Qt::IntersectClip);
    painter.setTransform(saved);
    drawObject(painter, child, world, cx, place, nesting + 1);
    painter.restore();
  }
}

void Renderer::addMaskGeometry(QPainterPath& out, DisplayObject* d, const QTransform& parentWorld,
                               int nesting) {
  if (d->removed || nesting > kMaxTreeDepth) return;
  QTransform world = toQt(d->matrix) * parentWorld;
  if (MovieClip* mc = d->asMovieClip()) {
    for (auto& [depth, child] : mc->children)
      if (child) addMaskGeometry(out, child, world, nesting + 1);
    return;
  }
  if (auto* tf = d->asTextField()) {
    QRectF box(tf->bounds.xMin, tf->bounds.yMin, tf->width * 20, tf->height * 20);
    QPainterPath p;
    p.addRect(box);
    out.addPath(world.map(p));
    return;
  }
  if (d->movie) addCharacterGeometry(out, library(d->movie), d->characterId, world, 0, d->ratio);
}

void Renderer::addCharacterGeometry(QPainterPath& out, Library& lib, uint16_t id,
                                    const QTransform& world, int nesting, int ratio) {
  if (nesting > kMaxNesting) return;
  DrawKind kind = lib.kind(id);
  switch (kind) {
    case DrawKind::Shape:
    case DrawKind::MorphShape:
      if (const Shape* s = kind == DrawKind::Shape ? lib.shape(id) : lib.morphShape(id, ratio)) {
        for (const auto& part : s->parts) {
          if (part.isLine) continue;
          QPainterPath p = world.map(part.path);
          p.setFillRule(Qt::OddEvenFill);
          out.addPath(p);
        }
      }
      break;
    case DrawKind::Text:
      if (const StaticText* t = lib.text(id)) {
        QTransform tw = t->matrix * world;
        for (const auto& run : t->runs) {
          const Font* f = lib.font(run.fontId);
          if (!f) continue;
          double scale = run.height / f->emUnits, x = run.x;
          for (auto [index, advance] : run.glyphs) {
            if (index >= 0 && size_t(index) < f->glyphs.size()) {
              QTransform g =
                  QTransform::fromScale(scale, scale) * QTransform::fromTranslate(x, run.y) * tw;
              out.addPath(g.map(f->glyphs[size_t(index)]));
            }
            x += advance;
          }
        }
      }
      break;
    case DrawKind::Button:
      if (const ButtonDef* b = lib.button(id))
        for (const auto& rec : b->upState)
          addCharacterGeometry(out, lib, rec.characterId, rec.matrix * world, nesting + 1);
      break;
    default:
      break;
  }
}

void Renderer::drawCharacter(QPainter& painter, Library& lib, uint16_t id, const QTransform& world,
                             const ColorTransform& cx, int nesting, int ratio) {
  if (nesting > kMaxNesting) return;
  switch (lib.kind(id)) {
    case DrawKind::Shape:
      if (const Shape* s = lib.shape(id)) drawShape(painter, lib, *s, world, cx);
      break;
    case DrawKind::MorphShape:
      if (const Shape* s = lib.morphShape(id, ratio)) drawShape(painter, lib, *s, world, cx);
      break;
    case DrawKind::Text:
      if (const StaticText* t = lib.text(id)) drawStaticText(painter, lib, *t, world, cx);
      break;
    case DrawKind::Button:
      if (const ButtonDef* b = lib.button(id)) {
        for (const auto& rec : b->upState)
          drawCharacter(painter, lib, rec.characterId, rec.matrix * world,
                        cx.after(rec.colorTransform), nesting + 1);
      }
      break;
    case DrawKind::Sprite:
      drawStaticSprite(painter, lib, id, world, cx, nesting + 1);
      break;
    case DrawKind::Bitmap:
      if (const QImage* img = lib.bitmap(id)) {
        painter.setTransform(QTransform::fromScale(20, 20) * world);
        painter.drawImage(0, 0, cx.isIdentity() ? *img : tinted(*img, cx));
      }
      break;
    default:
      break;
  }
}

// A sprite drawn without an engine instance (inside a button): its first
// frame as the timeline places it.
void Renderer::drawStaticSprite(QPainter& painter, Library& lib, uint16_t id,
                                const QTransform& world, const ColorTransform& cx, int nesting) {
  if (nesting > kMaxNesting) return;
  const Movie& movie = lib.movie();
  auto it = movie.characters.find(id);
  if (it == movie.characters.end() || !it->second.timeline || it->second.timeline->frames.empty())
    return;
  struct Item {
    uint16_t id;
    QTransform matrix;
    ColorTransform cx;
  };
  std::map<int, Item> items;
  for (const TagRef& t : it->second.timeline->frames[0]) {
    if (t.code != tag::PlaceObject && t.code != tag::PlaceObject2 && t.code != tag::PlaceObject3)
      continue;
    BitReader r(movie.bytes(t), t.length);
    Item item{};
    int depth;
    if (t.code == tag::PlaceObject) {
      item.id = r.u16();
      depth = r.u16();
      item.matrix = readMatrix(r);
    } else {
      uint8_t f = r.u8();
      uint8_t f2 = t.code == tag::PlaceObject3 ? r.u8() : 0;
      depth = r.u16();
      if (t.code == tag::PlaceObject3 && ((f2 & 0x08) || ((f2 & 0x10) && (f & 0x02)))) r.str();
      if (!(f & 0x02)) continue;
      item.id = r.u16();
      if (f & 0x04) item.matrix = readMatrix(r);
      if (f & 0x08) item.cx = readColorTransform(r, true);
    }
    if (r.ok()) items[depth] = item;
  }
  for (auto& [depth, item] : items)
    drawCharacter(painter, lib, item.id, item.matrix * world, cx.after(item.cx), nesting + 1);
}

const QImage& Renderer::tinted(const QImage& image, const ColorTransform& cx) {
  // A few entries cover a fade or a tint held over many frames without
  // keeping every step of an animated transform.
  constexpr size_t kMaxTints = 16;
  for (size_t i = 0; i < tints_.size(); ++i) {
    if (tints_[i].imageKey == image.cacheKey() && tints_[i].cx == cx) {
      std::rotate(tints_.begin() + qsizetype(i), tints_.begin() + qsizetype(i) + 1, tints_.end());
      return tints_.back().image;
    }
  }
  if (tints_.size() >= kMaxTints) tints_.erase(tints_.begin());
  tints_.push_back({image.cacheKey(), cx, transformImage(image, cx)});
  return tints_.back().image;
}

// Without antialiasing, a line no wider than a pixel is hinted: its anchor
// points move to the centres of the pixels they lie in (control points
// stay), so it runs through whole pixels wherever its object sits.
void drawHairline(QPainter& painter, QPainterPath path, const QBrush& brush,
                  Qt::PenCapStyle cap) {
  auto centre = [](double v) { return std::isfinite(v) ? std::floor(v) + 0.5 : v; };
  for (int i = 0; i < path.elementCount(); ++i) {
    QPainterPath::Element e = path.elementAt(i);
    if (e.type == QPainterPath::CurveToElement) {
      ++i;  // both control points of the curve stay; its end is an anchor
      continue;
    }
    path.setElementPositionAt(i, centre(e.x), centre(e.y));
  }
  QPen pen(brush, 1);
  pen.setCosmetic(true);
  pen.setCapStyle(cap);
  painter.setTransform(QTransform());
  painter.strokePath(path, pen);
}

void Renderer::drawShape(QPainter& painter, Library& lib, const Shape& shape,
                         const QTransform& shapeWorld, const ColorTransform& cx) {
  // Without antialiasing a pixel is filled when its centre lies inside the
  // shape; a centre on a left or top edge is inside, one on a right or bottom
  // edge is not. Qt rounds to 1/64 pixel first and decides edges the other
  // way, so the shape moves up and left by just over half that step.
  QTransform device = options_.antialias ? QTransform() : alignedFillShift();
  QTransform world = shapeWorld * device;
  painter.setTransform(world);
  double scale = std::sqrt(std::abs(world.determinant()));
  for (const auto& part : shape.parts) {
    if (part.isLine) {
      const LineStyle& l = part.line;
      QPen pen;
      if (l.hasFill && l.fill.type != FillStyle::Type::Solid &&
          l.fill.type != FillStyle::Type::Bitmap)
        pen.setBrush(gradientBrush(l.fill, cx));
      else
        pen.setColor(cx.apply(l.color));
      // Lines never get thinner than one pixel; unscaled lines keep their
      // width in pixels, and a line scaled along one axis only takes that
      // axis's scale, the same in every direction.
      bool oneAxis = l.scaleStroke && l.scaleH != l.scaleV;
      double axis =
          l.scaleH ? std::hypot(world.m11(), world.m12()) : std::hypot(world.m21(), world.m22());
      double pixels = !l.scaleStroke ? l.width / 20.0 : oneAxis ? l.width * axis : l.width * scale;
      if (!options_.antialias && pixels <= 1) {
        drawHairline(painter, shapeWorld.map(part.path), pen.brush(), l.startCap);
        painter.setTransform(world);
        continue;
      }
      if (pixels < 1) {
        pen.setCosmetic(true);
        pen.setWidthF(1);
      } else if (!l.scaleStroke || oneAxis) {
        pen.setCosmetic(true);
        pen.setWidthF(pixels);
      } else {
        pen.setWidthF(l.width);
      }
      pen.setCapStyle(l.startCap);
      pen.setJoinStyle(l.join == Qt::MiterJoin ? Qt::SvgMiterJoin : l.join);
      pen.setMiterLimit(l.miterLimit);
      if (pen.isCosmetic()) {
        // Lines of fixed pixel width are filled as outlines in device
        // pixels, covering the pixels whose centres they cross as the
        // player's do, rather than traced the way Qt traces thin lines.
        QPainterPathStroker stroker;
        stroker.setWidth(pen.widthF());
        stroker.setCapStyle(pen.capStyle());
        stroker.setJoinStyle(pen.joinStyle());
        stroker.setMiterLimit(pen.miterLimit());
        QPainterPath outline = stroker.createStroke(shapeWorld.map(part.path));
        outline.setFillRule(Qt::WindingFill);
        painter.setTransform(device);
        painter.fillPath(outline, pen.brush());
        painter.setTransform(world);
        continue;
      }
      painter.strokePath(part.path, pen);
      continue;
    }
    const FillStyle& f = part.fill;
    switch (f.type) {
      case FillStyle::Type::Solid:
        painter.fillPath(part.path, cx.apply(f.color));
        break;
      case FillStyle::Type::Linear:
      case FillStyle::Type::Radial:
      case FillStyle::Type::Focal:
        painter.fillPath(part.path, gradientBrush(f, cx));
        break;
      case FillStyle::Type::Bitmap: {
        const QImage* img = lib.bitmap(f.bitmapId);
        if (!img) {
          // A missing bitmap shows as the player's error red.
          painter.fillPath(part.path, cx.apply(QColor(255, 0, 0)));
          break;
        }
        const QImage& use = cx.isIdentity() ? *img : tinted(*img, cx);
        fillWithBitmap(painter, part.path, use, f.matrix, world, f.repeat,
                       f.smooth && options_.antialias);
        break;
      }
    }
  }
}

void Renderer::drawStaticText(QPainter& painter, Library& lib, const StaticText& text,
                              const QTransform& world, const ColorTransform& cx) {
  QTransform tw = text.matrix * world;
  for (const auto& run : text.runs) {
    const Font* f = lib.font(run.fontId);
    if (!f) continue;
    double scale = run.height / f->emUnits, x = run.x;
    QColor colour = cx.apply(run.color);
    for (auto [index, advance] : run.glyphs) {
      if (index >= 0 && size_t(index) < f->glyphs.size()) {
        painter.setTransform(QTransform::fromScale(scale, scale) *
                             QTransform::fromTranslate(x, run.y) * tw);
        painter.fillPath(f->glyphs[size_t(index)], colour);
      }
      x += advance;
    }
  }
}

void Renderer::drawTextField(QPainter& painter, DisplayObject* d, const QTransform& world,
                             const ColorTransform& cx) {
  auto* tf = d->asTextField();
  FieldLook look = lookOf(d, cx);
  if (stage_ && stage_->input.focus == d && tf->type == "input" && !tf->html) {
    look.caret = std::max(tf->selEnd, 0);
    look.selBegin = tf->selBegin;
    look.selEnd = tf->selEnd;
  }
  painter.setTransform(QTransform::fromScale(20, 20) * world);
  drawField(painter, look);
}

int Renderer::fieldIndexAt(DisplayObject* d, QPointF point) {
  return indexAtPoint(lookOf(d, ColorTransform()), point);
}

FieldLook Renderer::lookOf(DisplayObject* d, const ColorTransform& cx) {
  auto* tf = d->asTextField();
  const EditTextDef* def = nullptr;
  Library* lib = nullptr;
  if (d->movie) {
    lib = &library(d->movie);
    if (d->characterId) def = lib->editText(d->characterId);
  }
  FieldLook look;
  look.box = QRectF(tf->bounds.xMin / 20.0, tf->bounds.yMin / 20.0, tf->width, tf->height);
  look.text = tf->text;
  look.html = tf->html;
  look.wordWrap = tf->wordWrap;
  look.multiline = tf->multiline;
  look.password = tf->password;
  // A bordered field from the movie also has the white background.
  look.background = tf->background || (def && def->border && tf->border);
  look.border = tf->border;
  look.backgroundColor = cx.apply(QColor::fromRgb(0xff000000u | tf->backgroundColor));
  look.borderColor = cx.apply(QColor::fromRgb(0xff000000u | tf->borderColor));
  int alpha = def && def->color ? def->color->alpha() : 255;
  QColor textColour = QColor::fromRgb(0xff000000u | tf->textColor);
  textColour.setAlpha(alpha);
  look.color = cx.apply(textColour);
  if (def) {
    look.height = def->height / 20.0;
    look.align = def->align;
    look.leftMargin = def->leftMargin / 20.0;
    look.rightMargin = def->rightMargin / 20.0;
    look.indent = def->indent / 20.0;
    look.leading = def->leading / 20.0;
    if (lib && def->fontId) {
      const Font* f = lib->font(def->fontId);
      if (f && (def->useOutlines || tf->embedFonts) && !f->glyphs.empty()) look.font = f;
      if (f) look.fontName = f->name;
      if (f) look.bold = f->bold;
      if (f) look.italic = f->italic;
    }
  }
  look.laid = laidOut(*tf, lib, def, alpha, cx);
  return look;
}

// The field's text as scripts measure it, with each character's colour
// and embedded outlines (found by the font name its format gives).
std::shared_ptr<const FieldLook::Laid> Renderer::laidOut(TextField& tf, Library* lib,
                                                         const EditTextDef* def, int alpha,
                                                         const ColorTransform& cx) {
  auto laid = std::make_shared<FieldLook::Laid>();
  laid->layout = layoutText(tf);
  laid->formats = tf.formats();
  laid->chars = QString::fromStdString(tf.text).toStdU32String();
  size_t n = std::min(laid->chars.size(), laid->formats.size());
  laid->chars.resize(n);
  laid->formats.resize(n);
  // Scrolled fields only: the scroll position is worked out with the
  // field's autoSize, which must not change while drawing otherwise.
  if (tf.scrollLine > 1 || tf.hscrollPixels > 0) {
    TextField::ScrollState scroll = tf.scrollState();
    laid->firstLine = scroll.scroll - 1;
    laid->hscroll = scroll.hscroll;
  }
  bool outlines = tf.embedFonts || (def && def->useOutlines);
  auto sameName = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  std::vector<std::pair<const TextFormat*, const Font*>> fontByFormat;
  auto fontFor = [&](const TextFormat& f) -> const Font* {
    if (!outlines || !lib || !tf.movie || !f.font) return nullptr;
    for (auto& [format, font] : fontByFormat)
      if (format->font == f.font && format->bold == f.bold && format->italic == f.italic)
        return font;
    const Font* best = nullptr;
    for (const auto& [id, c] : tf.movie->characters) {
      if (c.kind != CharacterKind::Font || !sameName(c.fontName, *f.font)) continue;
      const Font* font = lib->font(id);
      if (!font || font->glyphs.empty()) continue;
      if (!best ||
          (font->bold == f.bold.value_or(false) && font->italic == f.italic.value_or(false)))
        best = font;
    }
    fontByFormat.push_back({&f, best});
    return best;
  };
  laid->fonts.resize(n);
  laid->colours.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const TextFormat& f = laid->formats[i];
    laid->fonts[i] = fontFor(f);
    QColor colour = QColor::fromRgb(0xff000000u | f.color.value_or(tf.textColor));
    colour.setAlpha(alpha);
    laid->colours[i] = cx.apply(colour);
  }
  return laid;
}

// The yellow rectangle around what the keyboard focus is on.
void Renderer::drawFocusRect(QPainter& painter, DisplayObject* d, const QTransform& parentWorld) {
  bool own = d->focusRect.isBool() ? d->focusRect.asBool() : stage_->input.focusRect;
  if (!own) return;
  QPainterPath path;
  addMaskGeometry(path, d, parentWorld, 0);
  QRectF box = path.boundingRect();
  if (box.isEmpty()) return;
  painter.save();
  painter.setTransform(QTransform());
  QPen pen(QColor(255, 255, 0));
  pen.setWidth(2);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(box.adjusted(-1, -1, 1, 1));
  painter.restore();
}

bool Renderer::contains(const std::shared_ptr<Movie>& movie, uint16_t id, QPointF point,
                        int ratio) {
  if (!movie) return false;
  Library& lib = library(movie);
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  addCharacterGeometry(path, lib, id, QTransform(), 0, ratio);
  if (path.isEmpty()) {
    // Drawings without outlines (bitmaps, sprites): their bounds.
    auto it = movie->characters.find(id);
    if (it == movie->characters.end()) return false;
    const Rect& r = it->second.bounds;
    return point.x() >= r.xMin && point.x() <= r.xMax && point.y() >= r.yMin &&
           point.y() <= r.yMax && r.xMax > r.xMin;
  }
  return path.contains(point);
}

namespace {
Renderer& processRenderer() {
  static Renderer renderer;
  return renderer;
}
}  // namespace

namespace {
RenderOptions currentOptions(Engine& engine) {
  static const Engine* lastEngine = nullptr;
  static ScaleSetting scale;
  if (lastEngine != &engine) scale = ScaleSetting();
  lastEngine = &engine;
  RenderOptions options = optionsFor(engine);
  options.scaleMode = scale.update(engine.scale(), engine.scaleMode());
  return options;
}
}  // namespace

void renderEngine(QPainter& painter, Engine& engine, const QRect& target) {
  if (!engine.hasMovie()) return;
  processRenderer().renderCached(painter, engine.stage(), target, currentOptions(engine));
}

QTransform engineTransform(Engine& engine, const QRect& target) {
  const Movie* root = engine.stage().rootMovie();
  if (!root) return QTransform();
  return stageTransform(root->frame, target, currentOptions(engine).scaleMode);
}

int textIndexAt(TextField* field, double x, double y) {
  return processRenderer().fieldIndexAt(field, QPointF(x, y));
}

bool characterContains(const std::shared_ptr<Movie>& movie, uint16_t id, double x, double y,
                       int ratio) {
  return processRenderer().contains(movie, id, QPointF(x, y), ratio);
}

}  // namespace vantorel::player::render
