// Mouse, keyboard and focus: which object is under the pointer, the button
// transitions and their scripts, listeners, Tab order and typing into
// input text fields.

#include <algorithm>
#include <cmath>

#include "player/avm1/vm.h"
#include "player/display/button.h"
#include "player/display/input.h"
#include "player/display/stage.h"

namespace vantorel::player {

using avm1::Object;
using avm1::Value;

void InputState::addRoots(std::vector<avm1::Object*>& roots) const {
  for (DisplayObject* d :
       {hover, pressed, focus, static_cast<DisplayObject*>(drag), lastDragged, dropTarget})
    if (d) roots.push_back(d);
}

void InputState::forget(DisplayObject* d) {
  if (hover == d) hover = nullptr;
  if (pressed == d) pressed = nullptr;
  if (drag == d) drag = nullptr;
  if (lastDragged == d) lastDragged = nullptr;
  if (dropTarget == d) dropTarget = nullptr;
  if (focus == d) {
    focus = nullptr;
    focusShown = false;
  }
}

namespace input {
namespace {

// ---- geometry -----------------------------------------------------------------

struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  // this after m: a point goes through m first.
  Affine then(const Affine& o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d,          c * o.a + d * o.c,
            c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
  }
  bool invert(Affine& out) const {
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return false;
    out.a = d / det;
    out.b = -b / det;
    out.c = -c / det;
    out.d = a / det;
    out.tx = -(tx * out.a + ty * out.c);
    out.ty = -(tx * out.b + ty * out.d);
    return true;
  }
  void map(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + tx;
    oy = b * x + d * y + ty;
  }
};

Affine fromMatrix(const Matrix& m) {
  return {m.a, m.b, m.c, m.d, m.tx, m.ty};
}

// Local twips -> stage twips.
Affine toStage(DisplayObject* d) {
  Affine m;
  for (int guard = 0; d && guard < 1000; d = d->parent, ++guard) m = m.then(fromMatrix(d->matrix));
  return m;
}

bool toLocal(DisplayObject* d, double x, double y, double& lx, double& ly) {
  Affine inv;
  if (!toStage(d).invert(inv)) return false;
  inv.map(x, y, lx, ly);
  return true;
}

bool inRect(const Rect& r, double x, double y) {
  return x >= r.xMin && x <= r.xMax && y >= r.yMin && y <= r.yMax;
}

bool characterHit(Stage& stage, const std::shared_ptr<Movie>& movie, uint16_t id, double lx,
                  double ly, int ratio) {
  if (!movie) return false;
  // Shapes through their kept outlines; the rest (text, morphs, bitmaps)
  // through the drawing code when there is one.
  if (std::optional<bool> covered = shapeCovers(*movie, id, lx, ly)) return *covered;
  if (stage.shapeHitTest) return stage.shapeHitTest(movie, id, lx, ly, ratio);
  auto it = movie->characters.find(id);
  return it != movie->characters.end() && inRect(it->second.bounds, lx, ly);
}

bool hitLocal(Stage& stage, DisplayObject* d, double lx, double ly, int nesting);

bool hitChildren(Stage& stage, MovieClip* mc, double lx, double ly, int nesting) {
  for (auto& [depth, child] : mc->children) {
    if (!child || child->removed || !child->visible) continue;
    Affine inv;
    if (!fromMatrix(child->matrix).invert(inv)) continue;
    double cx, cy;
    inv.map(lx, ly, cx, cy);
    if (hitLocal(stage, child, cx, cy, nesting + 1)) return true;
  }
  return false;
}

// The hit area of a button: its hit-state records.
bool hitButton(Stage& stage, Button* b, double lx, double ly) {
  if (!b->definition) return false;
  for (const auto& rec : b->definition->records) {
    if (!(rec.states & button_state::Hit)) continue;
    Affine inv;
    if (!fromMatrix(rec.matrix).invert(inv)) continue;
    double cx, cy;
    inv.map(lx, ly, cx, cy);
    if (characterHit(stage, b->movie, rec.characterId, cx, cy, 0)) return true;
  }
  return false;
}

bool hitLocal(Stage& stage, DisplayObject* d, double lx, double ly, int nesting) {
  if (nesting > 256) return false;
  if (Button* b = d->asButton()) return hitButton(stage, b, lx, ly);
  if (MovieClip* mc = d->asMovieClip()) return hitChildren(stage, mc, lx, ly, nesting);
  if (TextField* tf = d->asTextField()) {
    return lx >= tf->bounds.xMin && lx <= tf->bounds.xMin + tf->width * 20 &&
           ly >= tf->bounds.yMin && ly <= tf->bounds.yMin + tf->height * 20;
  }
  return characterHit(stage, d->movie, d->characterId, lx, ly, d->ratio);
}

// ---- scripts --------------------------------------------------------------------

template <typename F>
void guarded(Stage& stage, F&& f) {
  avm1::Vm& vm = stage.vm();
  try {
    f(vm);
  } catch (avm1::ScriptAbort& a) {
    stage.log(a.message);
  } catch (avm1::ScriptThrow& t) {
    stage.reportUncaught(t.value);
  }
}

void broadcast(Stage& stage, const char* object, const char* message, std::vector<Value> args) {
  guarded(stage, [&](avm1::Vm& vm) {
    Value o = vm.get(vm.global, object);
    if (!o.asObject()) return;
    std::vector<Value> all{Value(message)};
    all.insert(all.end(), args.begin(), args.end());
    vm.callMethod(o, "broadcastMessage", all);
  });
}

bool hasFunction(Stage& stage, Object* o, const char* name) {
  bool yes = false;
  guarded(stage, [&](avm1::Vm& vm) {
    Value v = vm.get(o, name);
    yes = v.asObject() && v.asObject()->asFunction();
  });
  return yes;
}

bool flag(Stage& stage, Object* o, const char* name, bool fallback) {
  bool out = fallback;
  guarded(stage, [&](avm1::Vm& vm) {
    Value v = vm.get(o, name);
    if (!v.isUndefined()) out = vm.toBoolean(v);
  });
  return out;
}

constexpr uint32_t kButtonEvents = clip_event::Press | clip_event::Release |
                                   clip_event::ReleaseOutside | clip_event::RollOver |
                                   clip_event::RollOut | clip_event::DragOver | clip_event::DragOut;

const char* const kButtonHandlers[] = {"onPress",   "onRelease",  "onReleaseOutside", "onRollOver",
                                       "onRollOut", "onDragOver", "onDragOut"};

// A clip with mouse handlers behaves as a button.
bool isButtonMode(Stage& stage, MovieClip* mc) {
  for (const auto& ca : mc->clipActions)
    if (ca.events & kButtonEvents) return true;
  if (stage.vm().rootVersion < 6) return false;
  for (const char* h : kButtonHandlers)
    if (hasFunction(stage, mc, h)) return true;
  return false;
}

bool isInteractive(Stage& stage, DisplayObject* d) {
  if (d->asButton()) return true;
  if (MovieClip* mc = d->asMovieClip()) return isButtonMode(stage, mc);
  return false;
}

// A menu item takes a release whose press began on another object.
bool tracksAsMenu(Stage& stage, DisplayObject* d) {
  if (!d || d->removed || !isInteractive(stage, d)) return false;
  Button* b = d->asButton();
  return flag(stage, d, "trackAsMenu", b && b->definition && b->definition->trackAsMenu);
}

bool isInputField(DisplayObject* d) {
  TextField* tf = d ? d->asTextField() : nullptr;
  return tf && tf->type == "input";
}

// Lists to walk while scripts may run (a getter asked on the way can change
// the display list, or call a command that lets frames play meanwhile).
std::vector<DisplayObject*> childrenOf(MovieClip* mc) {
  std::vector<DisplayObject*> out;
  out.reserve(mc->children.size());
  for (auto& [depth, c] : mc->children) out.push_back(c);
  return out;
}
std::vector<MovieClip*> levelsOf(Stage& stage) {
  std::vector<MovieClip*> out;
  for (auto& [n, lvl] : stage.levels) out.push_back(lvl);
  return out;
}

DisplayObject* pickIn(Stage& stage, MovieClip* mc, double x, double y, int nesting) {
  if (nesting > 256) return nullptr;
  const auto children = childrenOf(mc);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    DisplayObject* c = *it;
    if (!c || c->removed || !c->visible) continue;
    if (Button* b = c->asButton()) {
      if (hitTest(stage, b, x, y) && flag(stage, b, "enabled", true)) return b;
      continue;
    }
    if (TextField* tf = c->asTextField()) {
      if ((isInputField(tf) || tf->selectable) && hitTest(stage, tf, x, y)) return tf;
      continue;
    }
    if (MovieClip* child = c->asMovieClip()) {
      // The hit test comes first: it is cheaper than looking for handlers.
      if (hitTest(stage, child, x, y) && isButtonMode(stage, child) &&
          flag(stage, child, "enabled", true))
        return child;
      if (DisplayObject* inner = pickIn(stage, child, x, y, nesting + 1)) return inner;
    }
  }
  return nullptr;
}

DisplayObject* pick(Stage& stage) {
  const auto levels = levelsOf(stage);
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    MovieClip* lvl = *it;
    if (!lvl || lvl->removed || !lvl->visible) continue;
    if (DisplayObject* d = pickIn(stage, lvl, stage.input.mouseX, stage.input.mouseY, 0)) return d;
  }
  return nullptr;
}

// MenuEnter and MenuLeave: a button tracked as a menu item meets the
// pointer while a press that began elsewhere is held.
enum class Transition {
  RollOver,
  RollOut,
  Press,
  Release,
  ReleaseOutside,
  DragOver,
  DragOut,
  MenuEnter,
  MenuLeave
};

struct TransitionInfo {
  uint16_t condition;
  uint32_t clipEvent;
  const char* handler;
};

TransitionInfo infoOf(Transition t) {
  switch (t) {
    case Transition::RollOver:
      return {button_cond::IdleToOverUp, clip_event::RollOver, "onRollOver"};
    case Transition::RollOut:
      return {button_cond::OverUpToIdle, clip_event::RollOut, "onRollOut"};
    case Transition::Press:
      return {button_cond::OverUpToOverDown, clip_event::Press, "onPress"};
    case Transition::Release:
      return {button_cond::OverDownToOverUp, clip_event::Release, "onRelease"};
    case Transition::ReleaseOutside:
      return {button_cond::OutDownToIdle, clip_event::ReleaseOutside, "onReleaseOutside"};
    case Transition::DragOver:
      return {button_cond::OutDownToOverDown, clip_event::DragOver, "onDragOver"};
    case Transition::DragOut:
      return {button_cond::OverDownToOutDown, clip_event::DragOut, "onDragOut"};
    case Transition::MenuEnter:
      return {button_cond::IdleToOverDown, clip_event::DragOver, "onDragOver"};
    case Transition::MenuLeave:
      return {button_cond::OverDownToIdle, clip_event::DragOut, "onDragOut"};
  }
  return {0, 0, ""};
}

// The state a button shows after a transition.
Button::State stateAfter(Transition t) {
  switch (t) {
    case Transition::RollOver:
    case Transition::Release:
    case Transition::DragOut:
      return Button::State::Over;
    case Transition::Press:
    case Transition::DragOver:
    case Transition::MenuEnter:
      return Button::State::Down;
    case Transition::RollOut:
    case Transition::ReleaseOutside:
    case Transition::MenuLeave:
      return Button::State::Up;
  }
  return Button::State::Up;
}

// Queues what a transition runs: the button's own condition actions on the
// timeline it sits on, clip event actions, then the handler method.
void fire(Stage& stage, DisplayObject* d, Transition t) {
  if (!d || d->removed) return;
  TransitionInfo info = infoOf(t);
  if (Button* b = d->asButton()) {
    // Building the new state's children can meet the object limit.
    guarded(stage, [&](avm1::Vm&) { b->setState(stateAfter(t)); });
    if (b->definition && b->parent) {
      for (const auto& a : b->definition->actions)
        if (a.conditions & info.condition) stage.queueActions(b->parent, a.code, 2);
    }
  } else {
    for (const auto& ca : d->clipActions)
      if (ca.events & info.clipEvent) stage.queueActions(d, ca.code, 2);
  }
  if (stage.vm().rootVersion >= 6) stage.queueHandler(d, info.handler, 2);
}

// onClipEvent(...) and the clips' own handlers, newest clip first.
void clipEvent(Stage& stage, uint32_t event, const char* handler) {
  std::vector<DisplayObject*> list = stage.execList;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    DisplayObject* d = *it;
    if (d->removed || !d->asMovieClip() || d->asButton()) continue;
    for (const auto& ca : d->clipActions)
      if (ca.events & event) stage.queueActions(d, ca.code, 2);
    if (handler && stage.vm().rootVersion >= 6) stage.queueHandler(d, handler, 2);
  }
}

void runQueue(Stage& stage) {
  stage.runActionQueue();
}

// ---- text ------------------------------------------------------------------------

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + size_t(n) > s.size()) n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out += avm1::utf8Encode(uint32_t(c));
  return out;
}

// The characters a field's restrict text allows: ranges with "-", "^"
// switching to exclusion, "\" taking the next character as it is.
bool allowed(const std::u32string& restrict, char32_t ch) {
  if (restrict.empty()) return true;
  bool include = true, result = false;
  for (size_t i = 0; i < restrict.size(); ++i) {
    char32_t c = restrict[i];
    if (c == U'^') {
      include = !include;
      if (i == 0) result = true;  // a leading ^ starts from everything
      continue;
    }
    if (c == U'\\' && i + 1 < restrict.size()) c = restrict[++i];
    char32_t lo = c, hi = c;
    if (i + 2 < restrict.size()&& restrict[i + 1] == U'-') {
      hi = restrict[i + 2];
      if (hi == U'\\' && i + 3 < restrict.size()) {
        hi = restrict[i + 3];
        ++i;
      }
      i += 2;
    }
    if (ch >= lo && ch <= hi) result = include;
  }
  return result;
}

void clampSelection(TextField* tf) {
  int len = int(decode(tf->text).size());
  tf->selBegin = std::clamp(tf->selBegin, 0, len);
  tf->selEnd = std::clamp(tf->selEnd, 0, len);
}

// Sets the text as the user changed it: the bound variable follows and the
// field's onChanged runs. A field with a style sheet takes no edits.
void userChanged(Stage& stage, TextField* tf, const std::u32string& text) {
  if (tf->styleSheet) return;
  std::string utf8 = encode(text);
  if (utf8 == tf->text) return;
  guarded(stage, [&](avm1::Vm& vm) { vm.set(tf, "text", Value(utf8)); });
  tf->text = utf8;
  guarded(stage, [&](avm1::Vm& vm) {
    vm.callHandler(tf, "onChanged", {Value(tf)});
    Value listeners = vm.get(tf, "_listeners");
    if (listeners.asObject())
      vm.callMethod(Value(tf), "broadcastMessage", {Value("onChanged"), Value(tf)});
  });
}

void replaceSelection(Stage& stage, TextField* tf, const std::u32string& typed) {
  if (tf->styleSheet) return;
  clampSelection(tf);
  std::u32string text = decode(tf->text);
  int b = std::min(tf->selBegin, tf->selEnd), e = std::max(tf->selBegin, tf->selEnd);
  std::u32string restrict;
  guarded(stage, [&](avm1::Vm& vm) {
    Value r = vm.get(tf, "restrict");
    if (r.isString()) restrict = decode(r.asString());
  });
  std::u32string insert;
  for (char32_t c : typed) {
    if (c == U'\r' || c == U'\n') {
      if (!tf->multiline) continue;
      c = U'\r';
    } else if (c < 0x20 || c == 0x7f) {
      continue;
    }
    if (!allowed(restrict, c)) continue;
    insert.push_back(c);
  }
  if (tf->maxChars > 0) {
    int room = tf->maxChars - int(text.size()) + (e - b);
    if (room < 0) room = 0;
    if (int(insert.size()) > room) insert.resize(size_t(room));
  }
  if (insert.empty() && b == e) return;
  text.replace(size_t(b), size_t(e - b), insert);
  tf->selBegin = tf->selEnd = b + int(insert.size());
  userChanged(stage, tf, text);
}

void editKey(Stage& stage, TextField* tf, int code, bool shift, bool control) {
  clampSelection(tf);
  std::u32string text = decode(tf->text);
  int len = int(text.size());
  int b = std::min(tf->selBegin, tf->selEnd), e = std::max(tf->selBegin, tf->selEnd);
  auto moveTo = [&](int pos) {
    pos = std::clamp(pos, 0, len);
    tf->selEnd = pos;
    if (!shift) tf->selBegin = pos;
  };
  auto selected = [&]() { return encode(text.substr(size_t(b), size_t(e - b))); };
  if (control) {
    switch (code) {
      case 'A':
        tf->selBegin = 0;
        tf->selEnd = len;
        return;
      case 'C':
        if (b != e && stage.writeClipboard && !tf->password) stage.writeClipboard(selected());
        return;
      case 'X':
        if (b != e && !tf->password) {
          if (stage.writeClipboard) stage.writeClipboard(selected());
          replaceSelection(stage, tf, U"");
        }
        return;
      case 'V':
        if (stage.readClipboard) replaceSelection(stage, tf, decode(stage.readClipboard()));
        return;
      default:
        break;
    }
  }
  switch (code) {
    case key_code::Backspace:
      if (b == e && b > 0) {
        text.erase(size_t(b - 1), 1);
        tf->selBegin = tf->selEnd = b - 1;
      } else if (b != e) {
        text.erase(size_t(b), size_t(e - b));
        tf->selBegin = tf->selEnd = b;
      } else {
        return;
      }
      userChanged(stage, tf, text);
      return;
    case key_code::Delete:
      if (b == e && b < len) {
        text.erase(size_t(b), 1);
      } else if (b != e) {
        text.erase(size_t(b), size_t(e - b));
      } else {
        return;
      }
      tf->selBegin = tf->selEnd = b;
      userChanged(stage, tf, text);
      return;
    case key_code::Left:
      moveTo(!shift && b != e ? b : tf->selEnd - 1);
      return;
    case key_code::Right:
      moveTo(!shift && b != e ? e : tf->selEnd + 1);
      return;
    case key_code::Home:
      moveTo(0);
      return;
    case key_code::End:
      moveTo(len);
      return;
    case key_code::Enter:
      if (tf->multiline) replaceSelection(stage, tf, U"\r");
      return;
    default:
      return;
  }
}

// ---- focus ------------------------------------------------------------------------

struct Candidate {
  DisplayObject* d;
  double x, y;  // stage twips of its top left
  int tabIndex;
  bool hasIndex;
};

void collectFocusable(Stage& stage, MovieClip* mc, std::vector<Candidate>& out, int nesting) {
  if (nesting > 256) return;
  for (DisplayObject* c : childrenOf(mc)) {
    if (!c || c->removed || !c->visible) continue;
    if (isFocusable(stage, c)) {
      DisplayObject* obj = c;
      Candidate cand{obj, 0, 0, 0, false};
      toStage(obj).map(0, 0, cand.x, cand.y);
      guarded(stage, [&](avm1::Vm& vm) {
        Value ti = vm.get(obj, "tabIndex");
        if (ti.isNumber() && std::isfinite(ti.asNumber())) {
          cand.tabIndex = int(ti.asNumber());
          cand.hasIndex = true;
        }
      });
      out.push_back(cand);
    }
    MovieClip* child = c->asMovieClip();
    if (child && !child->asButton() && flag(stage, child, "tabChildren", true))
      collectFocusable(stage, child, out, nesting + 1);
  }
}

// Objects that announce a focus change: the old one loses, the new one
// gains, then Selection's listeners hear of it.
void announceFocus(Stage& stage, DisplayObject* old, DisplayObject* now) {
  Value oldV = old ? Value(old) : Value::null();
  Value nowV = now ? Value(now) : Value::null();
  guarded(stage, [&](avm1::Vm& vm) {
    if (old && !old->removed) vm.callHandler(old, "onKillFocus", {nowV});
  });
  guarded(stage, [&](avm1::Vm& vm) {
    if (now && !now->removed) vm.callHandler(now, "onSetFocus", {oldV});
  });
  broadcast(stage, "Selection", "onSetFocus", {oldV, nowV});
}

int keyOfCondition(int code) {
  switch (code) {
    case key_code::Left:
      return 1;
    case key_code::Right:
      return 2;
    case key_code::Home:
      return 3;
    case key_code::End:
      return 4;
    case key_code::Insert:
      return 5;
    case key_code::Delete:
      return 6;
    case key_code::Backspace:
      return 8;
    case key_code::Enter:
      return 13;
    case key_code::Up:
      return 14;
    case key_code::Down:
      return 15;
    case key_code::PageUp:
      return 16;
    case key_code::PageDown:
      return 17;
    case key_code::Tab:
      return 18;
    case key_code::Escape:
      return 19;
    default:
      return 0;
  }
}

void keyConditions(Stage& stage, MovieClip* mc, int key, int nesting) {
  if (nesting > 256) return;
  for (auto& [depth, c] : mc->children) {
    if (!c || c->removed) continue;
    if (Button* b = c->asButton()) {
      if (b->definition && b->parent)
        for (const auto& a : b->definition->actions)
          if (button_cond::keyOf(a.conditions) == key) stage.queueActions(b->parent, a.code, 2);
      continue;
    }
    if (MovieClip* child = c->asMovieClip()) {
      for (const auto& ca : child->clipActions)
        if ((ca.events & clip_event::KeyPress) && ca.keyCode == key)
          stage.queueActions(child, ca.code, 2);
      keyConditions(stage, child, key, nesting + 1);
    }
  }
}

int indexUnderPointer(Stage& stage, TextField* tf) {
  int len = int(decode(tf->text).size());
  double lx, ly;
  if (!stage.textIndexAt || !toLocal(tf, stage.input.mouseX, stage.input.mouseY, lx, ly))
    return len;
  return std::clamp(stage.textIndexAt(tf, lx / 20.0, ly / 20.0), 0, len);
}

// The innermost clip whose drawing is under a stage point, leaving out one
// clip and what it holds.
MovieClip* clipUnder(Stage& stage, MovieClip* mc, double x, double y, MovieClip* except,
                     int nesting) {
  if (nesting > 256) return nullptr;
  for (auto it = mc->children.rbegin(); it != mc->children.rend(); ++it) {
    MovieClip* child = it->second ? it->second->asMovieClip() : nullptr;
    if (!child || child == except || child->removed || !child->visible || child->asButton())
      continue;
    if (MovieClip* inner = clipUnder(stage, child, x, y, except, nesting + 1)) return inner;
    if (hitTest(stage, child, x, y)) return child;
  }
  return nullptr;
}

// A dragged clip keeps its grab offset to the pointer, inside its rectangle.
void followPointer(Stage& stage) {
  InputState& in = stage.input;
  MovieClip* clip = in.drag;
  if (!clip || clip->removed || !clip->parent) return;
  double px = in.mouseX, py = in.mouseY;
  toLocal(clip->parent, in.mouseX, in.mouseY, px, py);
  double nx = px + in.dragOffsetX, ny = py + in.dragOffsetY;
  if (in.dragConstrained) {
    nx = std::clamp(nx, std::min(in.dragLeft, in.dragRight), std::max(in.dragLeft, in.dragRight));
    ny = std::clamp(ny, std::min(in.dragTop, in.dragBottom), std::max(in.dragTop, in.dragBottom));
  }
  clip->matrix.tx = std::round(nx);
  clip->matrix.ty = std::round(ny);
  in.lastDragged = clip;
  in.dropTarget = nullptr;
  for (auto it = stage.levels.rbegin(); it != stage.levels.rend() && !in.dropTarget; ++it)
    if (it->second && !it->second->removed)
      in.dropTarget = clipUnder(stage, it->second, in.mouseX, in.mouseY, clip, 0);
}

}  // namespace

// ---- public -------------------------------------------------------------------------

bool hitTest(Stage& stage, DisplayObject* d, double x, double y) {
  double lx, ly;
  if (!d || d->removed || !toLocal(d, x, y, lx, ly)) return false;
  return hitLocal(stage, d, lx, ly, 0);
}

void mouseIn(Stage& stage, DisplayObject* d, double& x, double& y) {
  double lx = stage.input.mouseX, ly = stage.input.mouseY;
  if (d) toLocal(d, stage.input.mouseX, stage.input.mouseY, lx, ly);
  x = lx / 20.0;
  y = ly / 20.0;
}

void mouseMove(Stage& stage, double x, double y) {
  if (!stage.hasMovie()) return;
  InputState& in = stage.input;
  in.mouseX = x;
  in.mouseY = y;
  followPointer(stage);
  clipEvent(stage, clip_event::MouseMove, "onMouseMove");
  runQueue(stage);
  broadcast(stage, "Mouse", "onMouseMove", {});
  // Dragging with the button held selects text.
  if (in.selectingWithMouse) {
    if (TextField* tf = focusedTextField(stage)) tf->selEnd = indexUnderPointer(stage, tf);
  }
  DisplayObject* now = pick(stage);
  DisplayObject* was = in.hover;
  if (in.pressed && in.buttonDown) {
    DisplayObject* p = in.pressed;
    bool overNow = now == p, overBefore = was == p;
    in.hover = now;
    if (isInteractive(stage, p)) {
      if (overNow && !overBefore) fire(stage, p, Transition::DragOver);
      if (!overNow && overBefore) fire(stage, p, Transition::DragOut);
    }
    if (now != was) {
      if (was != p && tracksAsMenu(stage, was)) fire(stage, was, Transition::MenuLeave);
      if (now != p && tracksAsMenu(stage, now)) fire(stage, now, Transition::MenuEnter);
    }
  } else if (now != was) {
    in.hover = now;
    if (was && isInteractive(stage, was)) fire(stage, was, Transition::RollOut);
    if (now && isInteractive(stage, now)) fire(stage, now, Transition::RollOver);
  }
  runQueue(stage);
}

void mouseDown(Stage& stage) {
  if (!stage.hasMovie()) return;
  InputState& in = stage.input;
  in.buttonDown = true;
  clipEvent(stage, clip_event::MouseDown, "onMouseDown");
  runQueue(stage);
  broadcast(stage, "Mouse", "onMouseDown", {});
  DisplayObject* target = pick(stage);
  in.hover = target;
  in.pressed = target;
  if (target && isInputField(target)) {
    setFocus(stage, target);
    // The caret goes where the click was; dragging from there selects.
    TextField* tf = target->asTextField();
    tf->selBegin = tf->selEnd = indexUnderPointer(stage, tf);
    in.selectingWithMouse = true;
  } else if (focusedTextField(stage)) {
    setFocus(stage, nullptr);
  }
  if (target && isInteractive(stage, target)) {
    in.focusShown = false;
    fire(stage, target, Transition::Press);
  }
  runQueue(stage);
}

void mouseUp(Stage& stage) {
  if (!stage.hasMovie()) return;
  InputState& in = stage.input;
  in.buttonDown = false;
  in.selectingWithMouse = false;
  clipEvent(stage, clip_event::MouseUp, "onMouseUp");
  runQueue(stage);
  broadcast(stage, "Mouse", "onMouseUp", {});
  DisplayObject* p = in.pressed;
  in.pressed = nullptr;
  DisplayObject* now = pick(stage);
  if (p && isInteractive(stage, p)) {
    if (now == p) {
      fire(stage, p, Transition::Release);
    } else {
      fire(stage, p, Transition::ReleaseOutside);
    }
  }
  if (now != p && now && isInteractive(stage, now))
    fire(stage, now, p && tracksAsMenu(stage, now) ? Transition::Release : Transition::RollOver);
  in.hover = now;
  runQueue(stage);
}

void mouseWheel(Stage& stage, int delta) {
  if (!stage.hasMovie()) return;
  DisplayObject* target = pick(stage);
  broadcast(stage, "Mouse", "onMouseWheel",
            {Value(double(delta)), target ? Value(target) : Value()});
  runQueue(stage);
}

int keyConditionCode(int code, int ascii) {
  int special = keyOfCondition(code);
  if (special) return special;
  if (ascii >= 32 && ascii < 127) return ascii;
  return 0;
}

void keyDown(Stage& stage, int code, int ascii, bool shift, bool control) {
  if (!stage.hasMovie()) return;
  InputState& in = stage.input;
  in.keysDown.insert(code);
  in.lastKeyCode = code;
  in.lastAscii = ascii;
  clipEvent(stage, clip_event::KeyDown, nullptr);
  runQueue(stage);
  broadcast(stage, "Key", "onKeyDown", {});
  if (DisplayObject* f = in.focus; f && !f->removed && f->asMovieClip() && !f->asTextField())
    guarded(stage, [&](avm1::Vm& vm) { vm.callHandler(f, "onKeyDown"); });
  runQueue(stage);
  // Buttons and clips with a condition on this key run it, focused or not.
  if (int k = keyConditionCode(code, ascii); k && !control) {
    for (auto& [l, lvl] : stage.levels)
      if (lvl && !lvl->removed) keyConditions(stage, lvl, k, 0);
    runQueue(stage);
  }
  if (code == key_code::Tab) {
    moveFocus(stage, shift);
    runQueue(stage);
    return;
  }
  if (TextField* tf = focusedTextField(stage)) {
    editKey(stage, tf, code, shift, control);
    runQueue(stage);
    return;
  }
  DisplayObject* f = in.focus;
  if (f && !f->removed && (code == key_code::Enter || code == key_code::Space) &&
      isInteractive(stage, f)) {
    fire(stage, f, Transition::Press);
    fire(stage, f, Transition::Release);
    runQueue(stage);
  }
}

void keyUp(Stage& stage, int code, int ascii) {
  if (!stage.hasMovie()) return;
  InputState& in = stage.input;
  in.keysDown.erase(code);
  in.lastKeyCode = code;
  in.lastAscii = ascii;
  clipEvent(stage, clip_event::KeyUp, nullptr);
  runQueue(stage);
  broadcast(stage, "Key", "onKeyUp", {});
  if (DisplayObject* f = in.focus; f && !f->removed && f->asMovieClip())
    guarded(stage, [&](avm1::Vm& vm) { vm.callHandler(f, "onKeyUp"); });
  runQueue(stage);
}

void replaceSel(Stage& stage, TextField* tf, const std::string& utf8) {
  std::u32string text = decode(tf->text);
  clampSelection(tf);
  int b = std::min(tf->selBegin, tf->selEnd), e = std::max(tf->selBegin, tf->selEnd);
  std::u32string insert = decode(utf8);
  text.replace(size_t(b), size_t(e - b), insert);
  tf->selBegin = tf->selEnd = b + int(insert.size());
  std::string out = encode(text);
  guarded(stage, [&](avm1::Vm& vm) { vm.set(tf, "text", Value(out)); });
}

void typeText(Stage& stage, const std::string& utf8) {
  if (!stage.hasMovie()) return;
  if (TextField* tf = focusedTextField(stage)) {
    replaceSelection(stage, tf, decode(utf8));
    runQueue(stage);
  }
}

TextField* focusedTextField(Stage& stage) {
  DisplayObject* f = stage.input.focus;
  if (!f || f->removed) return nullptr;
  return f->asTextField();
}

bool isFocusable(Stage& stage, DisplayObject* d) {
  if (!d || d->removed || !d->visible) return false;
  if (TextField* tf = d->asTextField()) return tf->type == "input";
  bool interactive = isInteractive(stage, d);
  Value te;
  guarded(stage, [&](avm1::Vm& vm) { te = vm.get(d, "tabEnabled"); });
  if (te.isUndefined()) return interactive && flag(stage, d, "enabled", true);
  return stage.vm().toBoolean(te) && (d->asButton() ? flag(stage, d, "enabled", true) : true);
}

bool setFocus(Stage& stage, DisplayObject* d, bool byKeyboard) {
  InputState& in = stage.input;
  if (d && (d->removed || (!d->asTextField() && !d->asMovieClip()))) return false;
  // A plain clip takes focus only when it acts as a button or asks for it.
  if (MovieClip* mc = d ? d->asMovieClip() : nullptr;
      mc && !mc->asButton() && !isButtonMode(stage, mc) && !flag(stage, mc, "focusEnabled", false))
    return false;
  DisplayObject* old = in.focus && !in.focus->removed ? in.focus : nullptr;
  in.focusShown = byKeyboard && d && !d->asTextField();
  if (old != d) {
    in.focus = d;
    // A field that loses focus keeps no selection.
    if (TextField* was = old ? old->asTextField() : nullptr) was->selBegin = was->selEnd = -1;
    announceFocus(stage, old, d);
  }
  // Focus by script or keyboard selects the whole text, once those who
  // heard of the change have run.
  if (TextField* tf = d ? d->asTextField() : nullptr; tf && in.focus == d) {
    tf->selBegin = 0;
    tf->selEnd = int(decode(tf->text).size());
  }
  return true;
}

void setSelection(Stage& stage, int begin, int end) {
  TextField* tf = focusedTextField(stage);
  if (!tf) return;
  tf->selBegin = begin;
  tf->selEnd = end;
  clampSelection(tf);
}

void moveFocus(Stage& stage, bool backwards) {
  std::vector<Candidate> all;
  for (MovieClip* lvl : levelsOf(stage))
    if (lvl && !lvl->removed) collectFocusable(stage, lvl, all, 0);
  bool anyIndex =
      std::any_of(all.begin(), all.end(), [](const Candidate& c) { return c.hasIndex; });
  if (anyIndex) {
    // With any tabIndex set, only objects that have one take part.
    all.erase(
        std::remove_if(all.begin(), all.end(), [](const Candidate& c) { return !c.hasIndex; }),
        all.end());
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
      return a.tabIndex < b.tabIndex;
    });
  } else {
    // Reading order: rows from the top, then from the left.
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
      if (a.y != b.y) return a.y < b.y;
      return a.x < b.x;
    });
  }
  if (all.empty()) return;
  DisplayObject* cur = stage.input.focus;
  int at = -1;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].d == cur) at = int(i);
  int n = int(all.size());
  int next = at < 0 ? (backwards ? n - 1 : 0) : (at + (backwards ? n - 1 : 1)) % n;
  setFocus(stage, all[size_t(next)].d, true);
}

CursorShape cursor(Stage& stage) {
  InputState& in = stage.input;
  if (in.mouseHidden) return CursorShape::Hidden;
  DisplayObject* h = in.buttonDown && in.pressed ? in.pressed : in.hover;
  if (!h || h->removed) return CursorShape::Arrow;
  if (TextField* tf = h->asTextField())
    return tf->type == "input" || tf->selectable ? CursorShape::IBeam : CursorShape::Arrow;
  if (!isInteractive(stage, h)) return CursorShape::Arrow;
  return flag(stage, h, "useHandCursor", true) ? CursorShape::Hand : CursorShape::Arrow;
}

void startDrag(Stage& stage, MovieClip* clip, bool lockCenter, bool constrain, double left,
               double top, double right, double bottom) {
  InputState& in = stage.input;
  if (!clip || clip->removed || !clip->parent) return;
  in.drag = clip;
  double px = in.mouseX, py = in.mouseY;
  toLocal(clip->parent, in.mouseX, in.mouseY, px, py);
  if (lockCenter) {
    in.dragOffsetX = in.dragOffsetY = 0;
  } else {
    in.dragOffsetX = clip->matrix.tx - px;
    in.dragOffsetY = clip->matrix.ty - py;
  }
  in.dragConstrained = constrain;
  in.dragLeft = left * 20;
  in.dragTop = top * 20;
  in.dragRight = right * 20;
  in.dragBottom = bottom * 20;
  followPointer(stage);
}

void stopDrag(Stage& stage) {
  stage.input.drag = nullptr;
}

}  // namespace input
}  // namespace vantorel::player
