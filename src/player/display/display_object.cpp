#include "player/display/display_object.h"

#include "player/display/text_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/avm1/vm.h"
#include "player/display/button.h"
#include "player/display/drawing.h"
#include "player/display/stage.h"
#include "player/swf/shape_outline.h"

namespace vantorel::player {

using avm1::Value;
using avm1::Vm;

namespace {

const char* const kPropertyNames[] = {
    "_x",           "_y",           "_xscale",       "_yscale",       "_currentframe",
    "_totalframes", "_alpha",       "_visible",      "_width",        "_height",
    "_rotation",    "_target",      "_framesloaded", "_name",         "_droptarget",
    "_url",         "_highquality", "_focusrect",    "_soundbuftime", "_quality",
    "_xmouse",      "_ymouse"};

int propertyIndex(const std::string& name) {
  if (name.empty() || name[0] != '_') return -1;
  for (int i = 0; i < 22; ++i) {
    const char* p = kPropertyNames[i];
    if (std::strlen(p) != name.size()) continue;
    bool eq = true;
    for (size_t j = 0; j < name.size() && eq; ++j)
      eq = std::tolower(static_cast<unsigned char>(name[j])) == p[j];
    if (eq) return i;
  }
  return -1;
}

bool ieq(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Bounds of an object in its parent's space, in twips.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid = false;
  void add(double x, double y) {
    if (!valid) {
      x0 = x1 = x;
      y0 = y1 = y;
      valid = true;
    } else {
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
};

Box localBounds(DisplayObject* d, int guard = 0);

Box transformed(DisplayObject* d, const Box& b) {
  Box out;
  if (!b.valid) return out;
  const Matrix& m = d->matrix;
  double xs[2] = {b.x0, b.x1}, ys[2] = {b.y0, b.y1};
  for (double x : xs)
    for (double y : ys) out.add(m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty);
  return out;
}

Box localBounds(DisplayObject* d, int guard) {
  Box b;
  if (auto* tf = d->asTextField()) {
    b.add(d->bounds.xMin, d->bounds.yMin);
    b.add(d->bounds.xMin + tf->width * 20, d->bounds.yMin + tf->height * 20);
    return b;
  }
  if (auto* mc = d->asMovieClip()) {
    if (guard > 64) return b;
    double dx0, dy0, dx1, dy1;
    if (mc->drawing && mc->drawing->bounds(dx0, dy0, dx1, dy1)) {
      b.add(dx0, dy0);
      b.add(dx1, dy1);
    }
    for (auto& [depth, child] : mc->children) {
      Box cb = transformed(child, localBounds(child, guard + 1));
      if (cb.valid) {
        b.add(cb.x0, cb.y0);
        b.add(cb.x1, cb.y1);
      }
    }
    return b;
  }
  // A morph shape keeps the bounds it starts with, whatever its ratio.
  if (d->bounds.xMax != d->bounds.xMin || d->bounds.yMax != d->bounds.yMin) {
    b.add(d->bounds.xMin, d->bounds.yMin);
    b.add(d->bounds.xMax, d->bounds.yMax);
  }
  return b;
}

void updateMatrix(DisplayObject* d) {
  double r = d->rotation * M_PI / 180.0;
  d->matrix.a = std::cos(r) * d->xscale / 100.0;
  d->matrix.b = std::sin(r) * d->xscale / 100.0;
  d->matrix.c = -std::sin(r) * d->yscale / 100.0;
  d->matrix.d = std::cos(r) * d->yscale / 100.0;
}

}  // namespace

bool DisplayObject::localBox(double& x0, double& y0, double& x1, double& y1) {
  Box b = localBounds(this);
  x0 = b.x0;
  y0 = b.y0;
  x1 = b.x1;
  y1 = b.y1;
  return b.valid;
}

bool DisplayObject::boxIn(DisplayObject* space, double& x0, double& y0, double& x1, double& y1) {
  Box local = localBounds(this);
  if (!local.valid) return false;
  if (space == this) {
    x0 = local.x0, y0 = local.y0, x1 = local.x1, y1 = local.y1;
    return true;
  }
  // Each corner to the stage, then into the other object's space.
  Box out;
  double xs[2] = {local.x0, local.x1}, ys[2] = {local.y0, local.y1};
  for (double cx : xs) {
    for (double cy : ys) {
      double x = cx, y = cy;
      for (DisplayObject* c = this; c && c->parent; c = c->parent) {
        const Matrix& m = c->matrix;
        double nx = m.a * x + m.c * y + m.tx, ny = m.b * x + m.d * y + m.ty;
        x = nx;
        y = ny;
      }
      if (space && !space->stageToLocal(x, y)) return false;
      out.add(x, y);
    }
  }
  x0 = out.x0, y0 = out.y0, x1 = out.x1, y1 = out.y1;
  return true;
}

bool DisplayObject::stageToLocal(double& x, double& y) {
  std::vector<DisplayObject*> chain;
  for (DisplayObject* c = this; c && c->parent && chain.size() < 1000; c = c->parent)
    chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Matrix& m = (*it)->matrix;
    double det = m.a * m.d - m.b * m.c;
    if (det == 0) return false;
    double dx = x - m.tx, dy = y - m.ty;
    x = (m.d * dx - m.c * dy) / det;
    y = (-m.b * dx + m.a * dy) / det;
  }
  return true;
}

std::optional<bool> shapeCovers(Movie& movie, uint16_t id, double x, double y) {
  auto it = movie.characters.find(id);
  if (it == movie.characters.end() || it->second.kind != CharacterKind::Shape) return std::nullopt;
  Character& c = it->second;
  uint16_t code = c.definition.code;
  if (code != tag::DefineShape && code != tag::DefineShape2 && code != tag::DefineShape3 &&
      code != tag::DefineShape4)
    return std::nullopt;
  if (!c.outline)
    c.outline = readShapeOutline(movie.bytes(c.definition), c.definition.length, code);
  return c.outline->contains(x, y);
}

bool DisplayObject::hitsShapeAt(double x, double y, int nesting) {
  if (nesting > 64) return false;
  if (auto* mc = asMovieClip()) {
    if (mc->drawing && !mc->drawing->empty()) {
      double lx = x, ly = y;
      if (stageToLocal(lx, ly) && mc->drawing->contains(lx, ly)) return true;
    }
    for (auto& [d, child] : mc->children)
      if (!child->removed && child->hitsShapeAt(x, y, nesting + 1)) return true;
    return false;
  }
  double lx = x, ly = y;
  if (!stageToLocal(lx, ly)) return false;
  if (movie) {
    if (std::optional<bool> covered = shapeCovers(*movie, characterId, lx, ly)) return *covered;
  }
  double x0, y0, x1, y1;
  return localBox(x0, y0, x1, y1) && lx >= x0 && lx <= x1 && ly >= y0 && ly <= y1;
}

MovieClip* DisplayObject::rootClip() {
  DisplayObject* d = this;
  int guard = 0;
  while (d->parent && guard++ < 1000) d = d->parent;
  return d->asMovieClip();
}

std::string DisplayObject::targetPath() const {
  if (!parent) return "_level" + std::to_string(level < 0 ? 0 : level);
  return parent->targetPath() + "." + name;
}

std::string DisplayObject::slashPath() const {
  if (!parent) return level <= 0 ? "/" : "_level" + std::to_string(level);
  std::string p = parent->slashPath();
  if (p == "/") return "/" + name;
  return p + "/" + name;
}

bool DisplayObject::getSpecial(Vm& vm, const std::string& name, Value& out) {
  if (vm.nameEquals(name, "tabIndex")) {
    out = tabIndex;
    return true;
  }
  return false;
}

bool DisplayObject::getSpecialAfter(Vm& vm, const std::string& name, Value& out) {
  if (name.empty()) return false;
  if (name[0] != '_') {
    if (auto* mc = asMovieClip()) {
      if (DisplayObject* c = mc->childByName(vm, name)) {
        // SWF 5 buttons and text fields have no script object: their names
        // stand for the timeline they are on.
        if ((c->asButton() || c->asTextField()) && c->movie && c->movie->version < 6) c = this;
        out = Value(c);
        return true;
      }
    }
    return false;
  }
  // _root and _levelN are names like any other: exact from SWF 7 on, while
  // the clip properties (_x, _name...) keep any case.
  if (vm.nameEquals(name, "_root")) {
    // A clip that set _lockroot is the root of everything inside it (a
    // movie loaded into a clip keeps its own _root so).
    for (DisplayObject* d = this; d && d->parent; d = d->parent) {
      avm1::Property* lock = d->asMovieClip() ? d->props().find(vm.key("_lockroot")) : nullptr;
      if (lock && !lock->getter && vm.toBoolean(lock->value)) {
        out = Value(d);
        return true;
      }
    }
    out = Value(rootClip());
    return true;
  }
  if (ieq(name, "_parent")) {
    // Buttons of SWF 5 movies have no script object: their children see
    // the button's timeline as their parent.
    DisplayObject* p = parent;
    if (p && p->asButton() && p->movie && p->movie->version < 6) p = p->parent;
    out = p ? Value(p) : Value();
    return true;
  }
  if (name.size() >= 6 &&
      (vm.nameEquals(name.substr(0, 6), "_level") || ieq(name.substr(0, 6), "_flash"))) {
    // The player reads the leading digits only ("_level", "_flash0a" are
    // level 0); a number past 32 bits wraps and names no level.
    uint32_t n = 0;
    size_t i = 6;
    bool neg = i < name.size() && name[i] == '-';
    if (neg) ++i;
    for (; i < name.size() && isdigit(static_cast<unsigned char>(name[i])); ++i)
      n = n * 10 + uint32_t(name[i] - '0');
    if (neg) n = 0u - n;
    int level = int32_t(n);
    DisplayObject* l = level >= 0 ? vm.host.level(level) : nullptr;
    out = l ? Value(l) : Value();
    return true;
  }
  if (vm.version >= 6 && ieq(name, "_global")) {
    out = Value(vm.global);
    return true;
  }
  if (auto* mc = asMovieClip()) {
    if (DisplayObject* c = mc->childByName(vm, name)) {
      out = Value(c);
      return true;
    }
  }
  int idx = propertyIndex(name);
  if (idx >= 0) return getProperty(vm, idx, out);
  return false;
}

bool DisplayObject::setSpecial(Vm& vm, const std::string& name, const Value& v) {
  if (vm.nameEquals(name, "tabIndex")) {
    if (v.isUndefined()) {
      tabIndex = Value();
    } else if (asTextField()) {
      // Text fields keep the index as an unsigned 32-bit number.
      tabIndex = Value(double(uint32_t(vm.toInt(v))));
    } else {
      // Clips and buttons truncate; what does not fit becomes the lowest.
      double n = vm.toNumber(v);
      tabIndex = Value(std::isnan(n) || n >= 2147483648.0 || n <= -2147483649.0 ? -2147483648.0
                                                                                : std::trunc(n));
    }
    return true;
  }
  int idx = propertyIndex(name);
  if (idx < 0) return false;
  return setProperty(vm, idx, v);
}

void DisplayObject::traceRefs(std::vector<avm1::Object*>& out) {
  avm1::Object::traceRefs(out);
  if (parent) out.push_back(parent);
  if (maskObject) out.push_back(maskObject);
  if (maskOwner) out.push_back(maskOwner);
  for (avm1::Object* f : filterObjects) out.push_back(f);
}

namespace {
// The frame count scripts see: a sprite's declared count, else the frames
// the timeline holds.
int declaredTotal(const MovieClip* mc) {
  if (mc->timeline && mc->timeline->declaredFrames >= 0) return mc->timeline->declaredFrames;
  return mc->totalFrames();
}
}  // namespace

bool DisplayObject::getProperty(Vm& vm, int index, Value& out) {
  MovieClip* mc = asMovieClip();
  switch (index) {
    case 0:
      out = Value(matrix.tx / 20.0);
      return true;
    case 1:
      out = Value(matrix.ty / 20.0);
      return true;
    case 2:
      out = Value(xscale);
      return true;
    case 3:
      out = Value(yscale);
      return true;
    case 4:
      // A clip without frames (an empty one made by script, or a sprite
      // declaring none) is on frame 0.
      if (mc && mc->timeline && (mc->timeline->frames.empty() || mc->timeline->declaredFrames == 0))
        out = Value(0);
      else
        out = Value(mc ? double(std::max(mc->currentFrame, 0) + 1) : 1.0);
      return true;
    case 5:
      out = Value(mc ? double(declaredTotal(mc)) : 1.0);
      return true;
    case 6:
      out = Value(alpha);
      return true;
    case 7:
      out = Value(visible);
      return true;
    case 8:
    case 9: {
      Box b = transformed(this, localBounds(this));
      double w = b.valid ? (b.x1 - b.x0) / 20.0 : 0;
      double h = b.valid ? (b.y1 - b.y0) / 20.0 : 0;
      out = Value(index == 8 ? w : h);
      return true;
    }
    case 10:
      out = Value(rotation);
      return true;
    case 11:
      out = Value(slashPath());
      return true;
    case 12:
      out = Value(mc ? double(declaredTotal(mc)) : 1.0);
      return true;
    case 13:
      out = Value(name);
      return true;
    case 14: {
      const InputState& in = stage.input;
      DisplayObject* target = in.lastDragged == this ? in.dropTarget : nullptr;
      out = Value(target && !target->removed ? target->slashPath() : std::string());
      return true;
    }
    case 15:
      out = Value(movie ? movie->url : std::string());
      return true;
    case 16:
      out = Value(1);
      return true;
    case 17:
      // The root's value is the player's own switch; other objects keep
      // theirs, null until set.
      out = parent ? focusRect : Value(stage.input.focusRect);
      return true;
    case 18:
      out = Value(5);
      return true;
    case 19:
      out = Value("HIGH");
      return true;
    case 20:
    case 21: {
      double x = 0, y = 0;
      input::mouseIn(stage, this, x, y);
      out = Value(index == 20 ? x : y);
      return true;
    }
  }
  (void)vm;
  return false;
}

bool DisplayObject::setProperty(Vm& vm, int index, const Value& v) {
  double n = vm.toNumber(v);
  bool finite = std::isfinite(n);
  if (finite && (index <= 3 || index == 8 || index == 9 || index == 10)) transformedByScript = true;
  switch (index) {
    case 0:
      if (finite) matrix.tx = std::round(n * 20);
      return true;
    case 1:
      if (finite) matrix.ty = std::round(n * 20);
      return true;
    case 2:
      if (finite) {
        xscale = n;
        updateMatrix(this);
      }
      return true;
    case 3:
      if (finite) {
        yscale = n;
        updateMatrix(this);
      }
      return true;
    case 6:
      if (finite) alpha = cxformPercent(n);
      return true;
    case 7:
      if (!std::isnan(n)) visible = n != 0;
      return true;
    case 8:
    case 9: {
      if (!finite) return true;
      Box lb = localBounds(this);
      if (!lb.valid) return true;
      double size = index == 8 ? (lb.x1 - lb.x0) / 20.0 : (lb.y1 - lb.y0) / 20.0;
      if (size <= 0) return true;
      if (index == 8)
        xscale = n / size * 100;
      else
        yscale = n / size * 100;
      updateMatrix(this);
      return true;
    }
    case 10:
      if (finite) {
        double r = std::fmod(n, 360.0);
        if (r > 180) r -= 360;
        if (r < -180) r += 360;
        rotation = r;
        updateMatrix(this);
      }
      return true;
    case 13:
      name = vm.toString(v);
      return true;
    case 4:
    case 5:
    case 11:
    case 12:
    case 14:
    case 15:
    case 20:
    case 21:
      return true;  // read-only
    case 17: {
      if (parent) {
        // Other objects keep a truth value, or null again.
        focusRect = v.isNullish() ? Value::null() : Value(vm.toBoolean(v));
        return true;
      }
      // The player's switch: a number or text that reads as zero turns it
      // off (NaN leaves it on), so does an object; null and undefined
      // change nothing.
      if (v.isNullish()) return true;
      stage.input.focusRect = v.isBool() ? v.asBool() : v.isObject() ? false : n != 0;
      return true;
    }
    case 16:
    case 18:
    case 19:
      return true;
  }
  return false;
}

DisplayObject* MovieClip::childByName(Vm& vm, const std::string& n) {
  // The lowest depth wins when names repeat.
  for (auto& [d, c] : children) {
    if (!c->removed && !c->name.empty() && vm.nameEquals(c->name, n)) return c;
  }
  return nullptr;
}

bool MovieClip::getSpecialAfter(Vm& vm, const std::string& n, Value& out) {
  return DisplayObject::getSpecialAfter(vm, n, out);
}

void MovieClip::enumerateExtra(Vm&, std::vector<std::string>& out) {
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    DisplayObject* c = it->second;
    if (!c->name.empty() && (c->asMovieClip() || c->asTextField())) out.push_back(c->name);
  }
}

void MovieClip::traceRefs(std::vector<avm1::Object*>& out) {
  DisplayObject::traceRefs(out);
  for (auto& [d, c] : children) out.push_back(c);
  if (dragBounds) out.push_back(dragBounds);
}

// ---- text fields ------------------------------------------------------------

bool TextField::getSpecial(Vm& vm, const std::string& n, Value& out) {
  auto is = [&](const char* s) { return vm.nameEquals(n, s); };
  // A bound variable written since the last frame shows at once.
  if (!variable.empty() && (is("text") || is("htmlText") || is("length")))
    stage.updateBoundText(this);
  if (is("text")) {
    out = Value(text);
  } else if (is("htmlText")) {
    out = Value(html && styleSheet && htmlSource ? *htmlSource : html ? htmlText() : text);
  } else if (is("styleSheet")) {
    out = styleSheet ? Value(styleSheet) : Value();
  } else if (is("condenseWhite")) {
    out = Value(condenseWhite);
  } else if (is("restrict")) {
    out = restrictChars ? Value(*restrictChars) : Value::null();
  } else if (is("length")) {
    size_t len = 0;
    for (unsigned char c : text)
      if ((c & 0xc0) != 0x80) ++len;
    out = Value(double(len));
  } else if (is("variable")) {
    out = variable.empty() ? Value::null() : Value(variable);
  } else if (is("html")) {
    out = Value(html);
  } else if (is("multiline")) {
    out = Value(multiline);
  } else if (is("wordWrap")) {
    out = Value(wordWrap);
  } else if (is("password")) {
    out = Value(password);
  } else if (is("selectable")) {
    out = Value(selectable);
  } else if (is("border")) {
    out = Value(border);
  } else if (is("background")) {
    out = Value(background);
  } else if (is("embedFonts")) {
    out = Value(embedFonts);
  } else if (is("backgroundColor")) {
    out = Value(double(backgroundColor));
  } else if (is("borderColor")) {
    out = Value(double(borderColor));
  } else if (is("textColor")) {
    out = Value(double(textColor));
  } else if (is("maxChars")) {
    out = maxChars ? Value(maxChars) : Value::null();
  } else if (is("autoSize")) {
    out = Value(autoSize);
  } else if (is("type")) {
    out = Value(type);
  } else if (is("antiAliasType")) {
    out = Value(antiAliasType);
  } else if (is("gridFitType")) {
    out = Value(gridFitType);
  } else if (is("thickness")) {
    out = Value(thickness);
  } else if (is("sharpness")) {
    out = Value(sharpness);
  } else if (is("textWidth") || is("textHeight")) {
    TextLayout layout = layoutText(*this);
    out = Value(is("textWidth") ? layout.textWidth : layout.textHeight);
  } else if (is("scroll") || is("bottomScroll") || is("maxscroll")) {
    ScrollState s = scrollState();
    out = Value(is("scroll") ? s.scroll : is("maxscroll") ? s.maxScroll : s.bottomScroll);
  } else if (is("hscroll") || is("maxhscroll")) {
    ScrollState s = scrollState();
    out = Value(is("hscroll") ? s.hscroll : s.maxHScroll);
  } else if (ieq(n, "_x") || ieq(n, "_y")) {
    // A field's position is its box's top-left corner, which a timeline
    // field's bounds may put away from its origin.
    autoSizeField(*this);
    bool x = ieq(n, "_x");
    out = Value(((x ? matrix.tx : matrix.ty) + boxOffset(x)) / 20.0);
  } else if (ieq(n, "_width")) {
    autoSizeField(*this);
    out = Value(width * xscale / 100.0);
  } else if (ieq(n, "_height")) {
    autoSizeField(*this);
    out = Value(height * yscale / 100.0);
  } else {
    return DisplayObject::getSpecial(vm, n, out);
  }
  return true;
}

void TextField::enumerateExtra(Vm&, std::vector<std::string>& out) {
  out.push_back("tabIndex");
}

bool TextField::setSpecial(Vm& vm, const std::string& n, const Value& v) {
  auto is = [&](const char* s) { return vm.nameEquals(n, s); };
  if (is("text") || is("htmlText")) {
    if (html && is("htmlText")) {
      htmlSource = vm.toString(v);
      if (styleSheet) {
        HtmlStyles styles = sheetStyles(vm, styleSheet);
        applyHtml(*htmlSource, &styles);
      } else {
        applyHtml(*htmlSource);
      }
    } else {
      htmlSource.reset();
      text = vm.toString(v);
    }
    if (!variable.empty()) {
      avm1::Activation act;
      act.target = parent;
      act.base = parent;
      if (parent) {
        act.scope =
            std::make_shared<avm1::Scope>(avm1::Scope{avm1::ScopeKind::Target, parent, nullptr});
        vm.setVariable(act, variable, Value(text));
      }
    }
  } else if (is("styleSheet")) {
    // Anything but an object takes the sheet away; the text keeps the
    // formats the sheet gave it.
    avm1::Object* sheet = v.asObject();
    if (sheet && !sheet->asFunction() && !sheet->asDisplayObject()) {
      styleSheet = sheet;
      restyle(vm);
    } else {
      styleSheet = nullptr;
    }
  } else if (is("variable")) {
    variable = v.isNullish() ? std::string() : vm.toString(v);
    if (!variable.empty()) stage.updateBoundText(this);
  } else if (is("html")) {
    html = vm.toBoolean(v);
  } else if (is("condenseWhite")) {
    condenseWhite = vm.toBoolean(v);
  } else if (is("restrict")) {
    // An empty list or null lets every character in.
    std::string s = v.isNullish() ? std::string() : vm.toString(v);
    if (s.empty())
      restrictChars.reset();
    else
      restrictChars = s;
  } else if (is("multiline")) {
    multiline = vm.toBoolean(v);
  } else if (is("wordWrap")) {
    wordWrap = vm.toBoolean(v);
  } else if (is("password")) {
    password = vm.toBoolean(v);
  } else if (is("selectable")) {
    selectable = vm.toBoolean(v);
  } else if (is("border")) {
    border = vm.toBoolean(v);
  } else if (is("background")) {
    background = vm.toBoolean(v);
  } else if (is("embedFonts")) {
    embedFonts = vm.toBoolean(v);
  } else if (is("backgroundColor")) {
    backgroundColor = uint32_t(vm.toInt(v)) & 0xffffff;
  } else if (is("borderColor")) {
    borderColor = uint32_t(vm.toInt(v)) & 0xffffff;
  } else if (is("textColor")) {
    // The colour of all the text there is and of text to come.
    textColor = uint32_t(vm.toInt(v)) & 0xffffff;
    for (TextFormat& f : formats()) f.color = textColor;
    newFormat.color = textColor;
  } else if (is("maxChars")) {
    maxChars = v.isNullish() ? 0 : vm.toInt(v);
  } else if (is("autoSize")) {
    if (v.isBool()) {
      autoSize = v.asBool() ? "left" : "none";
    } else {
      // The mode names are matched without regard to case.
      std::string s = vm.toString(v);
      autoSize = ieq(s, "left")     ? "left"
                 : ieq(s, "right")  ? "right"
                 : ieq(s, "center") ? "center"
                                    : "none";
    }
  } else if (is("type")) {
    std::string s = vm.toString(v);
    if (s == "input" || s == "dynamic") type = s;
  } else if (is("antiAliasType")) {
    // Names the player does not know leave the setting as it was.
    std::string s = vm.toString(v);
    for (const char* mode : {"normal", "advanced"})
      if (ieq(s, mode)) antiAliasType = mode;
  } else if (is("gridFitType")) {
    std::string s = vm.toString(v);
    for (const char* mode : {"none", "pixel", "subpixel"})
      if (ieq(s, mode)) gridFitType = mode;
  } else if (is("thickness")) {
    thickness = vm.toNumber(v);
  } else if (is("sharpness")) {
    sharpness = vm.toNumber(v);
  } else if (is("scroll")) {
    double d = vm.toNumber(v);
    if (std::isfinite(d)) scrollLine = int(std::clamp(d, 1.0, 1e6));
  } else if (is("hscroll")) {
    double d = vm.toNumber(v);
    if (std::isfinite(d)) hscrollPixels = int(std::clamp(d, 0.0, 1e6));
  } else if (ieq(n, "_x") || ieq(n, "_y")) {
    bool x = ieq(n, "_x");
    double before = x ? matrix.tx : matrix.ty;
    DisplayObject::setSpecial(vm, n, v);
    double& t = x ? matrix.tx : matrix.ty;
    if (t != before) t -= std::round(boxOffset(x));
    return true;
  } else if (ieq(n, "_width")) {
    double d = vm.toNumber(v);
    if (std::isfinite(d) && d >= 0) width = d;
  } else if (ieq(n, "_height")) {
    double d = vm.toNumber(v);
    if (std::isfinite(d) && d >= 0) height = d;
  } else {
    // _x, _alpha, tabIndex...: as for every display object.
    return DisplayObject::setSpecial(vm, n, v);
  }
  autoSizeField(*this);
  return true;
}

void TextField::traceRefs(std::vector<avm1::Object*>& out) {
  DisplayObject::traceRefs(out);
  if (styleSheet) out.push_back(styleSheet);
}

void TextField::restyle(Vm& vm) {
  if (!html || !styleSheet) return;
  if (!htmlSource) htmlSource = htmlText();
  HtmlStyles styles = sheetStyles(vm, styleSheet);
  applyHtml(*htmlSource, &styles);
}

double TextField::boxOffset(bool x) const {
  return x ? matrix.a * bounds.xMin + matrix.c * bounds.yMin
           : matrix.b * bounds.xMin + matrix.d * bounds.yMin;
}

TextField::ScrollState TextField::scrollState() {
  autoSizeField(*this);
  TextLayout layout = layoutText(*this);
  ScrollState s;
  int lines = std::max<int>(1, int(layout.lines.size()));
  // Lines that fit inside the gutter, counted from the end for maxscroll.
  auto fitting = [&](int from, int step) {
    double room = height - 4, used = 0;
    int count = 0;
    for (int i = from; i >= 0 && i < int(layout.lines.size()); i += step) {
      used += layout.lines[size_t(i)].height();
      if (count > 0 && used > room + 1e-9) break;
      ++count;
    }
    return std::max(count, 1);
  };
  s.maxScroll = lines - fitting(lines - 1, -1) + 1;
  s.scroll = std::clamp(scrollLine, 1, s.maxScroll);
  s.bottomScroll = std::min(lines, s.scroll + fitting(s.scroll - 1, 1) - 1);
  s.maxHScroll = wordWrap ? 0 : std::max(0.0, layout.textWidth - (width - 4));
  s.hscroll = std::min<double>(hscrollPixels, s.maxHScroll);
  return s;
}

}  // namespace vantorel::player
