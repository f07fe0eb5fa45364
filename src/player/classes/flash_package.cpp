// The flash.* packages: flash.external, flash.geom, flash.filters and the
// others, each class installed into its package.

#include "player/classes/class_support.h"
#include "player/classes/flash_filters_support.h"
#include "player/classes/flash_geom_support.h"

namespace vantorel::player::avm1 {

namespace {

// A package object, shared with whoever else adds to it.
Object* package(Vm& vm, Object* parent, const std::string& name, uint16_t flags) {
  // Looked up as stored: older movies do not see the package, but it is
  // still the one to add to.
  if (Property* p = parent->props().find(vm.key(name)))
    if (Object* existing = p->value.asObject()) return existing;
  Object* p = vm.makeObject();
  vm.put(parent, name, Value(p), kDontEnum);
  parent->props().find(vm.key(name))->flags = flags;
  return p;
}

}  // namespace

Object* flashPackage(Vm& vm, const std::string& name) {
  return package(vm, package(vm, vm.global, "flash", kDontEnum | kFromSwf8), name, kDontEnum);
}

void installFlashPackage(Vm& vm) {
  installExternalInterface(vm, flashPackage(vm, "external"));
  installMatrix(vm, flashPackage(vm, "geom"));
  installRectangle(vm, flashPackage(vm, "geom"));
  installPoint(vm, flashPackage(vm, "geom"));
  installTransform(vm, flashPackage(vm, "geom"));
  installBitmapFilter(vm, flashPackage(vm, "filters"));
  installBlurFilter(vm, flashPackage(vm, "filters"));
  installBitmapData(vm, flashPackage(vm, "display"));
  installDisplacementMapFilter(vm, flashPackage(vm, "filters"));
  installShadowFilters(vm, flashPackage(vm, "filters"));
  installBevelFilter(vm, flashPackage(vm, "filters"));
  installGradientFilters(vm, flashPackage(vm, "filters"));
  installColorMatrixFilter(vm, flashPackage(vm, "filters"));
  installConvolutionFilter(vm, flashPackage(vm, "filters"));
}

}  // namespace vantorel::player::avm1
