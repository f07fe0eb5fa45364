#pragma once
// What the flash.geom classes share: they are written as scripts in the
// player, so their arithmetic is the script's own (+ joins text).

#include <string>
#include <vector>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

// a + b as the script's + operator gives it.
Value scriptAdd(Vm& vm, const Value& a, const Value& b);

// A flash.geom constructor (Point, Rectangle, Matrix) by name, to make
// the results of methods with.
Value geomClass(Vm& vm, const char* name);

// A new flash.geom.Point (undefined when scripts removed the class).
Value makePoint(Vm& vm, const Value& x, const Value& y);
Value makeRectangle(Vm& vm, double x, double y, double w, double h);

void installPoint(Vm& vm, Object* geom);
void installTransform(Vm& vm, Object* geom);

}  // namespace vantorel::player::avm1
