// The built-in classes, installed from one list in the order the player
// makes them (the order shows where a movie lists _global's names).

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

struct ClassEntry {
  const char* name;
  void (*install)(Vm& vm);
};

// The player's own start-up script uses a global "o" as scratch and leaves
// it set to null; movies can see it.
void installStartupScratch(Vm& vm) {
  vm.put(vm.global, "o", Value::null());
}

const ClassEntry kClasses[] = {
    {"Object", installObject},
    {"Function", installFunction},
    {"ASSetPropFlags", installPropFlags},
    {"Array", installArray},
    {"String", installString},
    {"Number", installNumber},
    {"Boolean", installBoolean},
    {"Math", installMath},
    {"Error", installError},
    {"global functions", installGlobals},
    {"MovieClip", installMovieClip},
    {"XML and XMLNode", installXml},
    {"AsBroadcaster", installAsBroadcaster},
    {"Key", installKey},
    {"Mouse", installMouse},
    {"Stage", installStage},
    {"System", installSystem},
    {"Selection", installSelection},
    {"TextFormat", installTextFormat},
    {"PrintJob", installPrintJob},
    {"TextSnapshot", installTextSnapshot},
    {"flash.geom.ColorTransform", installColorTransform},
    {"TextField", installTextField},
    {"Color", installColor},
    {"Sound", installSound},
    {"LoadVars", installLoadVars},
    {"SharedObject", installSharedObject},
    {"MovieClipLoader", installMovieClipLoader},
    {"Date", installDate},
    {"Accessibility", installAccessibility},
    {"Camera and Microphone", installDevices},
    {"ContextMenu", installContextMenu},
    {"TextField.StyleSheet", installTextStyleSheet},
    {"placeholder classes", installPlaceholders},
    {"NetConnection, NetStream and Video", installNetStream},
    {"flash.*", installFlashPackage},
    {"flash.net.FileReference", installFileReference},
    {"ASnative", installNativeTable},
    {"o", installStartupScratch},
    {"Button", installButton},
    {"TextField.replaceSel", installTextFieldReplaceSel},
    {"MovieClip dragging", installMovieClipDragging},
};

// Classes and methods that came with Flash Player 6 (the ActionScript
// reference's "Availability" line): the player hides them from SWF 5 code,
// as if they were not there.
void markAvailability(Vm& vm) {
  struct Entry {
    const char* holder;  // a global, or "" for _global itself
    const char* name;
  } fromSwf6[] = {
      {"", "LocalConnection"},
      {"", "NetConnection"},
      {"", "Video"},
      {"Key", "addListener"},
      {"Key", "removeListener"},
      {"AsBroadcaster", "prototype"},
      {"AsBroadcaster", "initialize"},
      {"TextField", "prototype"},
      {"Stage", "addListener"},
      {"Stage", "removeListener"},
      {"Accessibility", "isActive"},
      {"Accessibility", "sendEvent"},
      {"Accessibility", "updateProperties"},
  };
  for (const Entry& e : fromSwf6) {
    Object* holder = *e.holder ? vm.get(vm.global, e.holder).asObject() : vm.global;
    Property* p = holder ? holder->props().find(vm.key(e.name)) : nullptr;
    if (p) p->flags |= kFromSwf6;
  }
  // Object methods of Player 6 (SWF 5 movies reach them through ASnative).
  for (const char* name : {"watch", "unwatch", "addProperty", "hasOwnProperty", "isPrototypeOf",
                           "isPropertyEnumerable"}) {
    if (Property* p = vm.objectProto->props().find(vm.key(name))) p->flags |= kFromSwf6;
  }
  // Clip methods of Player 6 and 7: making clips and fields, drawing,
  // masks and depths.
  for (const char* name :
       {"createEmptyMovieClip", "getDepth", "getNextHighestDepth", "getInstanceAtDepth", "setMask",
        "beginFill", "beginGradientFill", "moveTo", "lineTo", "curveTo", "lineStyle", "endFill",
        "clear", "attachAudio", "attachVideo", "_lockroot"}) {
    if (Property* p = vm.movieClipProto->props().find(vm.key(name))) p->flags |= kFromSwf6;
  }
}

}  // namespace

void installBuiltins(Vm& vm) {
  vm.objectProto = vm.heap.make<Object>(nullptr);
  vm.functionProto = vm.heap.make<Object>(vm.objectProto);
  // _global is a bare object: no prototype.
  vm.global = vm.heap.make<Object>(nullptr);
  vm.arrayProto = vm.makeArrayObject(vm.objectProto);
  vm.stringProto = vm.heap.make<Object>(vm.objectProto);
  vm.numberProto = vm.heap.make<Object>(vm.objectProto);
  vm.booleanProto = vm.heap.make<Object>(vm.objectProto);
  vm.errorProto = vm.heap.make<Object>(vm.objectProto);
  for (const ClassEntry& c : kClasses) c.install(vm);
  markAvailability(vm);
}

}  // namespace vantorel::player::avm1
