#pragma once
// What the flash.filters classes share: the state a filter object keeps,
// the property and conversion helpers, and the bridge between filter
// objects and the records the renderer draws.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/classes/class_support.h"
#include "player/swf/filters.h"

namespace vantorel::player::bitmap {
class Pixels;
}

namespace vantorel::player::avm1 {

// The state behind a filter object, as scripts read and write it.
struct FilterValues : NativeData {
  // The class name in flash.filters.
  virtual const char* className() const = 0;
  virtual std::unique_ptr<FilterValues> copy() const = 0;
  // The record the renderer draws; false when the filter cannot be drawn.
  virtual bool toRecord(Filter& out) const = 0;
  // Takes the values of a placed filter of this class.
  virtual void fromRecord(const Filter& f) = 0;
};

template <class T>
T* filterOf(const Value& self) {
  Object* o = self.asObject();
  return o ? dynamic_cast<T*>(o->native.get()) : nullptr;
}

// A getter/setter pair on a filter class's prototype; both do nothing on
// objects that are not filters of that class.
template <class T>
void filterField(Vm& vm, Object* proto, const char* name, Value (*get)(Vm&, const T&),
                 void (*set)(Vm&, T&, const Value&)) {
  accessor(
      vm, proto, name,
      [get](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        T* t = filterOf<T>(self);
        return t ? get(vm, *t) : Value();
      },
      [set](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        if (T* t = filterOf<T>(self)) set(vm, *t, arg(args, 0));
        return Value();
      });
}

// A number kept within [lo, hi]; NaN is lo.
inline double rangedNumber(Vm& vm, const Value& v, double lo, double hi) {
  double d = vm.toNumber(v);
  return std::isnan(d) ? lo : std::clamp(d, lo, hi);
}
// A number of any size; NaN is 0.
inline double plainNumber(Vm& vm, const Value& v) {
  double d = vm.toNumber(v);
  return std::isnan(d) ? 0 : d;
}
// An angle in degrees, taken modulo a full turn; infinities and NaN are 0.
inline double filterAngle(Vm& vm, const Value& v) {
  double d = std::fmod(plainNumber(vm, v), 360.0);
  return std::isnan(d) ? 0 : d;
}
inline double blurAmount(Vm& vm, const Value& v) {
  return rangedNumber(vm, v, 0, 255);
}
inline int filterQuality(Vm& vm, const Value& v) {
  return std::clamp(vm.toInt(v), 0, 15);
}
// An RGB colour: the low 24 bits of the integer.
inline uint32_t filterColour(Vm& vm, const Value& v) {
  return uint32_t(vm.toInt(v)) & 0xFFFFFF;
}

// A distance as a filter record's 16.16 fixed number holds it.
inline double recordDistance(double d) {
  return std::clamp(d, -32768.0, 32767.0);
}

// Degrees as scripts give them to radians as the renderer takes them.
inline double toRadians(double degrees) {
  return degrees * 3.14159265358979323846 / 180;
}
inline double toDegrees(double radians) {
  return radians * 180 / 3.14159265358979323846;
}
// A colour and an alpha fraction as straight ARGB, and back.
inline uint32_t argbOf(uint32_t rgb, double alpha) {
  return uint32_t(std::lround(std::clamp(alpha, 0.0, 1.0) * 255)) << 24 | (rgb & 0xFFFFFF);
}
inline double alphaOf(uint32_t argb) {
  return (argb >> 24) / 255.0;
}

// The array of an argument's elements; empty when it is not an object.
std::vector<Value> filterArray(Vm& vm, const Value& v);
// Numbers as a new script array.
Value numberArray(Vm& vm, const std::vector<double>& values);

// Makes a filter class in flash.filters: its constructor runs init on a
// new object (init sets `native` once), its prototype inherits from
// BitmapFilter's and has clone(). Gives the prototype.
using FilterInit = void (*)(Vm& vm, Object* self, std::vector<Value>& args);
Object* makeFilterClass(Vm& vm, Object* filters, const char* name, FilterInit init);

// A new filter object holding a copy of `values`, of its class.
Value filterObjectOf(Vm& vm, const FilterValues& values);

// The `filters` property of clips, buttons and text fields. With
// plainElsewhere, objects that are no display object keep what is assigned
// as a plain value.
void installFiltersProperty(Vm& vm, Object* proto, bool plainElsewhere);

// The pixels of a BitmapData object; null for anything else or a disposed one.
const bitmap::Pixels* bitmapDataPixels(const Value& v);

void installBitmapFilter(Vm& vm, Object* filters);
void installShadowFilters(Vm& vm, Object* filters);
void installBevelFilter(Vm& vm, Object* filters);
void installGradientFilters(Vm& vm, Object* filters);
void installColorMatrixFilter(Vm& vm, Object* filters);
void installConvolutionFilter(Vm& vm, Object* filters);

}  // namespace vantorel::player::avm1
