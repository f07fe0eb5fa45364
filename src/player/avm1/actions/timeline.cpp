// Actions on timelines and clips: frames, targets, clip properties, copies,
// dragging, and the requests a movie makes of its player (getURL).

#include <cmath>
#include <memory>

#include "player/avm1/actions/action_run.h"
#include "player/display/input.h"
#include "player/display/script_depths.h"

namespace vantorel::player::avm1 {

namespace {

// The property number of GetProperty and SetProperty: the number's
// integer part; what names no property (NaN, negative, too large) is -1.
int propertyIndex(double n) {
  return n > -1 && n < 22 ? int(n) : -1;
}

}  // namespace

// NextFrame
ActionRun::Step ActionRun::nextFrame() {
  if (auto* c = targetClip()) stage.gotoFrame(c, c->currentFrame + 1, false);
  return Step::Next;
}

// PrevFrame
ActionRun::Step ActionRun::prevFrame() {
  if (auto* c = targetClip()) stage.gotoFrame(c, c->currentFrame - 1, false);
  return Step::Next;
}

// Play
ActionRun::Step ActionRun::play() {
  if (auto* c = targetClip()) c->playing = true;
  return Step::Next;
}

// Stop
ActionRun::Step ActionRun::stop() {
  if (auto* c = targetClip()) c->playing = false;
  return Step::Next;
}

// ToggleQuality
ActionRun::Step ActionRun::toggleQuality() {
  return Step::Next;
}

// StopSounds
ActionRun::Step ActionRun::stopSounds() {
  stage.stopAllSounds();
  return Step::Next;
}

// GotoFrame
ActionRun::Step ActionRun::gotoFrame() {
  if (len >= 2) {
    int f = data[body] | (data[body + 1] << 8);
    if (auto* c = targetClip()) stage.gotoFrame(c, f, false);
  }
  return Step::Next;
}

// GoToLabel
ActionRun::Step ActionRun::goToLabel() {
  uint32_t p = body;
  std::string label = readStr(p, lim);
  if (auto* c = targetClip()) {
    int f = c->timeline ? c->timeline->findLabel(label) : -1;
    if (f >= 0) stage.gotoFrame(c, f, false);
  }
  return Step::Next;
}

// GotoFrame2
ActionRun::Step ActionRun::gotoFrame2() {
  uint8_t flags = len ? data[body] : 0;
  int bias = (flags & 2) && len >= 3 ? (data[body + 1] | (data[body + 2] << 8)) : 0;
  Value fv = pop();
  MovieClip* c;
  int frame;
  frameTarget(fv, c, frame);
  if (c && frame >= 0) {
    if (!fv.isString()) frame += bias;
    stage.gotoFrame(c, frame, flags & 1);
  } else if (c && (flags & 1) == 0 && frame >= 0) {
    c->playing = false;
  }
  return Step::Next;
}

// WaitForFrame
ActionRun::Step ActionRun::waitForFrame() {
  if (len >= 3) {
    int f = data[body] | (data[body + 1] << 8);
    int skip = data[body + 2];
    auto* c = targetClip();
    if (c && f >= c->totalFrames()) {
      for (int i = 0; i < skip && next < end; ++i) {
        uint8_t o = data[next];
        next += o >= 0x80 && next + 3 <= codeEnd ? 3 + (data[next + 1] | (data[next + 2] << 8)) : 1;
      }
    }
  }
  return Step::Next;
}

// WaitForFrame2
ActionRun::Step ActionRun::waitForFrame2() {
  int skip = len ? data[body] : 0;
  Value fv = pop();
  // Whole numbers count as they are (wrapping at 32 bits); other values
  // are read as text, and what is not a whole number there is frame 0.
  // Labels cannot be checked, so they count as loaded.
  double n = fv.isNumber() ? fv.asNumber() : stringToNumber(vm.toString(fv), 7);
  int32_t number = std::isfinite(n) && std::trunc(n) == n ? toInt32(n) : 0;
  int32_t frame = int32_t(uint32_t(number) - 1u);
  // A movie here is loaded whole; only frames past the format's limit
  // of 16000 never are.
  if (frame > 16000) {
    for (int i = 0; i < skip && next < end; ++i) {
      uint8_t o = data[next];
      next += o >= 0x80 && next + 3 <= codeEnd ? 3 + (data[next + 1] | (data[next + 2] << 8)) : 1;
    }
  }
  return Step::Next;
}

// SetTarget
ActionRun::Step ActionRun::setTargetAction() {
  uint32_t p = body;
  std::string t = readStr(p, lim);
  if (t.empty()) {
    setTarget(act.base);
  } else {
    // A target path names clips from the timeline down, never variables.
    setTarget(vm.resolveTargetPath(nullptr, act.base, t));
  }
  return Step::Next;
}

// SetTarget2
ActionRun::Step ActionRun::setTarget2() {
  Value t = pop();
  if (t.isObject() && t.asObject()->asDisplayObject()) {
    // A clip is found again by its path, so a same-named clip placed
    // earlier wins over the one passed in.
    Object* byPath =
        vm.resolveTargetPath(&act, act.base, t.asObject()->asDisplayObject()->targetPath());
    setTarget(byPath ? byPath : t.asObject());
  } else {
    std::string s = vm.toString(t);
    setTarget(s.empty() ? act.base : vm.resolveTargetPath(nullptr, act.base, s));
  }
  return Step::Next;
}

// Call
ActionRun::Step ActionRun::callFrame() {
  Value fv = pop();
  MovieClip* c;
  int frame;
  // A removed target gives way to the code's clip, or to the root.
  DisplayObject* savedTarget = act.target;
  if (act.target && act.target->removed) {
    Object* t = vm.timelineFor(act, act.target);
    act.target = t ? t->asDisplayObject() : act.target;
  }
  frameTarget(fv, c, frame);
  act.target = savedTarget;
  if (c && c->timeline && frame >= 0 && frame < int(c->timeline->frames.size())) {
    // A frame's actions run as a call, within the same depth limit.
    if (vm.callDepth >= vm.maxCallDepth) throw recursionAbort();
    DepthGuard guard(vm.callDepth);
    for (const TagRef& t : c->timeline->frames[size_t(frame)]) {
      if (t.code != tag::DoAction) continue;
      Code code{c->movie->data, t.offset, t.offset + t.length, c->movie->version};
      Activation sub;
      sub.code = code;
      sub.version = code.version;
      sub.constants = vm.currentConstants;
      sub.scope = std::make_shared<Scope>(
          Scope{ScopeKind::Target, c,
                std::make_shared<Scope>(Scope{ScopeKind::Global, vm.global, nullptr})});
      sub.thisv = Value(c);
      sub.target = sub.base = c;
      sub.movieActions = true;
      // The frame works on the caller's stack; its constant pool
      // stays its own.
      sub.stack = std::move(st);
      struct GiveBack {
        std::vector<Value>& to;
        Activation& sub;
        ~GiveBack() { to = std::move(sub.stack); }
      } giveBack{st, sub};
      vm.execute(sub);
    }
  }
  // Code whose own clip is gone ends with a call.
  if (act.base && act.base->removed) return Step::Return;
  return Step::Next;
}

// CloneSprite
ActionRun::Step ActionRun::cloneSprite() {
  int depth = toInt32(vm.toNumber(pop()));
  std::string name = vm.toString(pop());
  Value src = pop();
  DisplayObject* from = clipOperand(src);
  if (from) stage.duplicate(from, name, depth, nullptr);
  return Step::Next;
}

// RemoveSprite
ActionRun::Step ActionRun::removeSprite() {
  DisplayObject* d = clipOperand(pop());
  if (removableByScript(d)) stage.removeObject(d);
  return Step::Next;
}

// StartDrag
ActionRun::Step ActionRun::startDrag() {
  // The operands are read as the player reads them: the constrain
  // flag counts when it is exactly 1.
  DisplayObject* d = clipOperand(pop());
  bool lock = vm.toBoolean(Value(vm.toNumber(pop())));
  bool constrain = toInt32(vm.toNumber(pop())) == 1;
  double r[4] = {0, 0, 0, 0};  // left, top, right, bottom
  if (constrain) {
    r[3] = vm.toNumber(pop());
    r[2] = vm.toNumber(pop());
    r[1] = vm.toNumber(pop());
    r[0] = vm.toNumber(pop());
  }
  if (d && d->asMovieClip())
    input::startDrag(stage, d->asMovieClip(), lock, constrain, r[0], r[1], r[2], r[3]);
  return Step::Next;
}

// EndDrag
ActionRun::Step ActionRun::endDrag() {
  input::stopDrag(stage);
  return Step::Next;
}

// GetProperty
ActionRun::Step ActionRun::getProperty() {
  int index = propertyIndex(vm.toNumber(pop()));
  DisplayObject* d = clipOperand(pop());
  Value out;
  if (d) d->getProperty(vm, index, out);
  push(out);
  return Step::Next;
}

// SetProperty
ActionRun::Step ActionRun::setProperty() {
  Value v = pop();
  int index = propertyIndex(vm.toNumber(pop()));
  DisplayObject* d = clipOperand(pop());
  // An object value is converted for the property's type whether the
  // target exists or not: text for _name and _quality, nothing for the
  // read-only texts, a number for the rest.
  if (v.isObject()) {
    if (index == 13 || index == 19) {
      v = Value(vm.toString(v));
    } else if (index != 11 && index != 14 && index != 15) {
      v = Value(vm.toNumber(v));
    }
  }
  if (d) d->setProperty(vm, index, v);
  return Step::Next;
}

// GetURL
ActionRun::Step ActionRun::getUrl() {
  uint32_t p = body;
  std::string url = readStr(p, lim);
  std::string target = readStr(p, lim);
  vm.host.getUrl(url, target, 0, false, false, act.target);
  return Step::Next;
}

// GetURL2
ActionRun::Step ActionRun::getUrl2() {
  uint8_t flags = len ? data[body] : 0;
  std::string target = vm.toString(pop());
  std::string url = vm.toString(pop());
  vm.host.getUrl(url, target, flags & 3, flags & 0x40, flags & 0x80, act.target);
  return Step::Next;
}

}  // namespace vantorel::player::avm1
