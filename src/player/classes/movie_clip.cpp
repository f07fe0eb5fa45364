// MovieClip.prototype and TextField.prototype methods.

#include <climits>
#include <cmath>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"
#include "player/classes/flash_filters_support.h"
#include "player/display/input.h"
#include "player/display/script_depths.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

namespace {

MovieClip* clipOf(const Value& v) {
  Object* o = v.asObject();
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  return d ? d->asMovieClip() : nullptr;
}

DisplayObject* displayOf(const Value& v) {
  Object* o = v.asObject();
  return o ? o->asDisplayObject() : nullptr;
}

// Frame number or label to a 0-based frame; -1 when unknown.
// Where a depth a script gives lies in the display list, whose numbering
// puts script depth 0 at 16384; kept within int at the far ends.
int listDepth(int32_t scriptDepth) {
  return int(std::min<int64_t>(int64_t(scriptDepth) + 16384, INT32_MAX));
}

int frameOf(Vm& vm, MovieClip* mc, const Value& v) {
  // Frame numbers wrap at 32 bits like the player's other integers.
  if (v.isString()) {
    double n = stringToNumber(v.asString(), 6);
    if (!std::isnan(n)) return int(int64_t(toInt32(n)) - 1);
    return mc->timeline ? mc->timeline->findLabel(v.asString()) : -1;
  }
  double n = vm.toNumber(v);
  if (!std::isfinite(n)) return -1;
  return int(int64_t(toInt32(n)) - 1);
}

void method(Vm& vm, Object* proto, const char* name, NativeFn fn) {
  vm.defineMethod(proto, name, std::move(fn));
}

}  // namespace

// The drawing API, in movie_clip_drawing.cpp.
void installMovieClipDrawing(Vm& vm, Object* proto);

void installMovieClip(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.movieClipProto = proto;
  vm.makeClass("MovieClip", proto, [](Vm&, const Value&, std::vector<Value>&) { return Value(); });

  method(vm, proto, "play", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    if (auto* mc = clipOf(self)) mc->playing = true;
    return Value();
  });
  method(vm, proto, "stop", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    if (auto* mc = clipOf(self)) mc->playing = false;
    return Value();
  });
  auto gotoFn = [](bool play) {
    return [play](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
      auto* mc = clipOf(self);
      if (!mc || args.empty()) return Value();
      int f = frameOf(vm, mc, args[0]);
      if (f < 0) {
        if (!play) mc->playing = false;
        return Value();
      }
      stageOf(vm).gotoFrame(mc, f, play);
      return Value();
    };
  };
  method(vm, proto, "gotoAndPlay", gotoFn(true));
  method(vm, proto, "gotoAndStop", gotoFn(false));
  method(vm, proto, "nextFrame", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    if (auto* mc = clipOf(self)) stageOf(vm).gotoFrame(mc, mc->currentFrame + 1, false);
    return Value();
  });
  method(vm, proto, "prevFrame", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    if (auto* mc = clipOf(self)) stageOf(vm).gotoFrame(mc, mc->currentFrame - 1, false);
    return Value();
  });
  method(vm, proto, "createEmptyMovieClip",
         [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
           auto* mc = clipOf(self);
           if (!mc || args.size() < 2) return Value();
           MovieClip* c =
               stageOf(vm).createEmptyClip(mc, vm.toString(args[0]), listDepth(vm.toInt(args[1])));
           return Value(c);
         });
  method(vm, proto, "createTextField",
         [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
           auto* mc = clipOf(self);
           if (!mc || args.size() < 6) return Value();
           TextField* tf = stageOf(vm).createTextField(
               mc, vm.toString(args[0]), listDepth(vm.toInt(args[1])), vm.toNumber(args[2]),
               vm.toNumber(args[3]), vm.toNumber(args[4]), vm.toNumber(args[5]));
           return vm.version >= 8 && tf ? Value(tf) : Value();
         });
  method(vm, proto, "attachMovie",
         [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
           auto* mc = clipOf(self);
           if (!mc || args.size() < 3) return Value();
           DisplayObject* d =
               stageOf(vm).attachSymbol(mc, vm.toString(args[0]), vm.toString(args[1]),
                                        listDepth(vm.toInt(args[2])), arg(args, 3).asObject());
           return d ? Value(d) : Value();
         });
  method(vm, proto, "duplicateMovieClip",
         [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
           auto* d = displayOf(self);
           if (!d || args.size() < 2) return Value();
           DisplayObject* c = stageOf(vm).duplicate(
               d, vm.toString(args[0]), listDepth(vm.toInt(args[1])), arg(args, 2).asObject());
           return c ? Value(c) : Value();
         });
  method(vm, proto, "removeMovieClip", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    if (removableByScript(d)) stageOf(vm).removeObject(d);
    return Value();
  });
  method(vm, proto, "swapDepths", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    auto* d = displayOf(self);
    if (!d || !d->parent || args.empty()) return Value();
    if (DisplayObject* other = displayOf(args[0])) {
      if (other->parent == d->parent) stageOf(vm).swapDepths(d, other->depth);
    } else {
      double n = vm.toNumber(args[0]);
      if (std::isfinite(n)) stageOf(vm).swapDepths(d, listDepth(toInt32(n)));
    }
    return Value();
  });
  method(vm, proto, "getDepth", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    return d ? Value(double(d->depth - 16384)) : Value();
  });
  method(vm, proto, "getNextHighestDepth",
         [](Vm&, const Value& self, std::vector<Value>&) -> Value {
           auto* mc = clipOf(self);
           if (!mc) return Value();
           int next = 0;
           for (auto& [depth, c] : mc->children) next = std::max(next, depth - 16384 + 1);
           return Value(double(next));
         });
  method(vm, proto, "getInstanceAtDepth",
         [](Vm&, const Value& self, std::vector<Value>& args) -> Value {
           auto* mc = clipOf(self);
           if (!mc || args.empty()) return Value();
           DisplayObject* d =
               mc->childAtDepth(listDepth(args[0].isNumber() ? toInt32(args[0].asNumber()) : 0));
           if (!d || !(d->asMovieClip() || d->asTextField())) return d ? Value(mc) : Value();
           return Value(d);
         });
  auto bytes = [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    if (!d || !d->movie) return Value();
    if (d->placedByScript && d->characterId == 0) return Value(0);
    return Value(double(d->movie->declaredLength));
  };
  method(vm, proto, "getBytesLoaded", bytes);
  method(vm, proto, "getBytesTotal", bytes);
  method(vm, proto, "getSWFVersion", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    return d && d->movie ? Value(d->movie->version) : Value(-1);
  });
  method(vm, proto, "localToGlobal",
         [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
           auto* d = displayOf(self);
           Object* pt = arg(args, 0).asObject();
           if (!d || !pt) return Value();
           double x = vm.toNumber(vm.get(pt, "x")) * 20, y = vm.toNumber(vm.get(pt, "y")) * 20;
           for (DisplayObject* c = d; c && c->parent; c = c->parent) {
             const Matrix& m = c->matrix;
             double nx = m.a * x + m.c * y + m.tx, ny = m.b * x + m.d * y + m.ty;
             x = nx;
             y = ny;
           }
           vm.set(pt, "x", Value(x / 20));
           vm.set(pt, "y", Value(y / 20));
           return Value();
         });
  method(vm, proto, "globalToLocal",
         [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
           auto* d = displayOf(self);
           Object* pt = arg(args, 0).asObject();
           if (!d || !pt) return Value();
           double x = vm.toNumber(vm.get(pt, "x")) * 20, y = vm.toNumber(vm.get(pt, "y")) * 20;
           std::vector<DisplayObject*> chain;
           for (DisplayObject* c = d; c && c->parent; c = c->parent) chain.push_back(c);
           for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
             const Matrix& m = (*it)->matrix;
             double det = m.a * m.d - m.b * m.c;
             if (det == 0) return Value();
             double dx = x - m.tx, dy = y - m.ty;
             x = (m.d * dx - m.c * dy) / det;
             y = (-m.b * dx + m.a * dy) / det;
           }
           vm.set(pt, "x", Value(x / 20));
           vm.set(pt, "y", Value(y / 20));
           return Value();
         });
  method(vm, proto, "hitTest", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    auto* d = displayOf(self);
    if (!d) return Value(false);
    if (args.size() == 1) {
      // Whether the two boxes overlap on the stage.
      auto* other = displayOf(args[0]);
      double a0, b0, a1, b1, c0, d0, c1, d1;
      if (!other || !d->boxIn(nullptr, a0, b0, a1, b1) || !other->boxIn(nullptr, c0, d0, c1, d1))
        return Value(false);
      return Value(a0 <= c1 && c0 <= a1 && b0 <= d1 && d0 <= b1);
    }
    if (args.size() >= 2) {
      // A point in the stage's space: on the filled shapes, or within the box.
      double x = vm.toNumber(args[0]) * 20, y = vm.toNumber(args[1]) * 20;
      if (!std::isfinite(x) || !std::isfinite(y)) return Value(false);
      if (args.size() >= 3 && vm.toBoolean(args[2])) return Value(d->hitsShapeAt(x, y));
      double x0, y0, x1, y1;
      if (!d->localBox(x0, y0, x1, y1) || !d->stageToLocal(x, y)) return Value(false);
      return Value(x >= x0 && x <= x1 && y >= y0 && y <= y1);
    }
    return Value(false);
  });
  // The box around a clip in its own space or another clip's, in pixels.
  // Nothing to measure gives the player's marker for no bounds (see Stage::emptyBoundsRounded).
  auto bounds = [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    auto* d = displayOf(self);
    if (!d) return Value();
    DisplayObject* space = d;
    if (!args.empty()) {
      Object* o = args[0].asObject();
      space = o ? o->asDisplayObject() : nullptr;
      if (!space) return Value();
    }
    double x0, y0, x1, y1;
    bool measured = d->boxIn(space, x0, y0, x1, y1);
    Stage& stage = stageOf(vm);
    if (vm.version >= 8 && (measured || space != d)) stage.emptyBoundsRounded = true;
    if (!measured)
      x0 = y0 = x1 = y1 = space != d && stage.emptyBoundsRounded ? 134217728 : 134217727;
    Object* r = vm.makeObject();
    vm.set(r, "xMin", Value(x0 / 20));
    vm.set(r, "xMax", Value(x1 / 20));
    vm.set(r, "yMin", Value(y0 / 20));
    vm.set(r, "yMax", Value(y1 / 20));
    return Value(r);
  };
  method(vm, proto, "getBounds", bounds);
  method(vm, proto, "getRect", bounds);
  method(vm, proto, "getURL", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    auto* d = displayOf(self);
    if (args.empty()) return Value();
    vm.host.getUrl(vm.toString(args[0]), args.size() > 1 ? vm.toString(args[1]) : "", 0, false,
                   false, d);
    return Value();
  });
  method(vm, proto, "loadMovie", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    auto* d = displayOf(self);
    if (!d || args.empty()) return Value();
    if (!d->parent) {
      vm.host.getUrl(vm.toString(args[0]), "_level" + std::to_string(d->level), 0, false, false, d);
    } else {
      vm.host.getUrl(vm.toString(args[0]), d->targetPath(), 0, true, false, d->parent);
    }
    return Value();
  });
  method(vm, proto, "unloadMovie", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    auto* mc = clipOf(self);
    if (!mc) return Value();
    if (!mc->parent) {
      vm.host.getUrl("", "_level" + std::to_string(mc->level), 0, false, false, mc);
    } else {
      for (auto& [depth, c] : std::map<int, DisplayObject*>(mc->children))
        stageOf(vm).removeObject(c);
      mc->timeline = nullptr;
    }
    return Value();
  });
  // Defaults every clip shows until it sets its own.
  vm.put(proto, "enabled", Value(true), kDontEnum);
  vm.put(proto, "useHandCursor", Value(true), kDontEnum);
  vm.put(proto, "_lockroot", Value(false), kDontEnum);
  vm.put(proto, "blendMode", Value("normal"), kDontEnum);
  vm.put(proto, "cacheAsBitmap", Value(false), kDontEnum);
  installFiltersProperty(vm, proto, false);
  auto noop = [](Vm&, const Value&, std::vector<Value>&) -> Value { return Value(); };
  // setMask(clip) shows this clip only through the clip's outlines;
  // setMask(null) or anything not on the display list lifts the mask.
  vm.defineMethod(proto, "setMask", [](Vm&, const Value& self, std::vector<Value>& args) -> Value {
    DisplayObject* d = displayOf(self);
    if (!d) return Value(false);
    if (d->maskObject && d->maskObject->maskOwner == d) d->maskObject->maskOwner = nullptr;
    d->maskObject = nullptr;
    DisplayObject* mask = displayOf(arg(args, 0));
    if (mask && mask != d) {
      if (mask->maskOwner && mask->maskOwner->maskObject == mask)
        mask->maskOwner->maskObject = nullptr;
      d->maskObject = mask;
      mask->maskOwner = d;
    }
    return Value(true);
  });
  method(vm, proto, "loadVariables", noop);
  installMovieClipDrawing(vm, proto);

  // TextField
  Object* tfp = vm.makeObject();
  vm.textFieldProto = tfp;
  vm.makeClass("TextField", tfp, noop);
  method(vm, tfp, "removeTextField", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    if (d && d->placedByScript) stageOf(vm).removeObject(d);
    return Value();
  });
  method(vm, tfp, "getDepth", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    auto* d = displayOf(self);
    return d ? Value(double(d->depth - 16384)) : Value();
  });
}

void installMovieClipDragging(Vm& vm) {
  // MovieClip dragging.
  if (Object* mcp = vm.movieClipProto) {
    vm.defineMethod(mcp, "startDrag",
                    [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                      DisplayObject* d = displayOf(self);
                      MovieClip* mc = d ? d->asMovieClip() : nullptr;
                      if (!mc) return Value();
                      bool lock = vm.toBoolean(arg(args, 0));
                      bool constrain = args.size() >= 5;
                      double r[4] = {0, 0, 0, 0};
                      for (size_t i = 0; constrain && i < 4; ++i) {
                        r[i] = vm.toNumber(args[i + 1]);
                        if (!std::isfinite(r[i])) constrain = false;
                      }
                      input::startDrag(stageOf(vm), mc, lock, constrain, r[0], r[1], r[2], r[3]);
                      return Value();
                    });
    vm.defineMethod(mcp, "stopDrag", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
      input::stopDrag(stageOf(vm));
      return Value();
    });
  }
}

}  // namespace vantorel::player::avm1
