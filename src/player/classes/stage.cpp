// Stage: the size, alignment, scaling and display state of the stage, and
// its resize listeners.

#include <memory>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installStage(Vm& vm) {
  Object* stage = makeBroadcaster(vm, "Stage");
  auto align = std::make_shared<std::string>("");
  auto showMenu = std::make_shared<bool>(true);
  accessor(
      vm, stage, "width",
      [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
        return Value(double(stageOf(vm).stageWidth()));
      },
      [](Vm&, const Value&, std::vector<Value>&) { return Value(); });
  accessor(
      vm, stage, "height",
      [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
        return Value(double(stageOf(vm).stageHeight()));
      },
      [](Vm&, const Value&, std::vector<Value>&) { return Value(); });
  accessor(
      vm, stage, "align", [align](Vm&, const Value&, std::vector<Value>&) { return Value(*align); },
      [align](Vm& vm, const Value&, std::vector<Value>& args) {
        std::string s = vm.toString(arg(args, 0));
        std::string out;
        for (char want : {'L', 'T', 'R', 'B'}) {
          for (char c : s) {
            if (std::toupper(static_cast<unsigned char>(c)) == want) {
              out += want;
              break;
            }
          }
        }
        *align = out;
        return Value();
      });
  accessor(
      vm, stage, "scaleMode",
      [](Vm& vm, const Value&, std::vector<Value>&) { return Value(stageOf(vm).scaleMode); },
      [](Vm& vm, const Value& self, std::vector<Value>& args) {
        std::string s = vm.toString(arg(args, 0));
        std::string l;
        for (char c : s) l += char(std::tolower(static_cast<unsigned char>(c)));
        Stage& st = stageOf(vm);
        int oldWidth = st.stageWidth(), oldHeight = st.stageHeight();
        // An unknown mode falls back to the default, showAll.
        if (l == "exactfit")
          st.scaleMode = "exactFit";
        else if (l == "noborder")
          st.scaleMode = "noBorder";
        else if (l == "noscale")
          st.scaleMode = "noScale";
        else
          st.scaleMode = "showAll";
        // Listeners hear at once when the size scripts see has changed.
        if (st.stageWidth() != oldWidth || st.stageHeight() != oldHeight)
          vm.callMethod(self, "broadcastMessage", {Value("onResize")});
        return Value();
      });
  // "normal" or "fullScreen", read without regard to case; other values
  // change nothing.
  auto displayState = std::make_shared<std::string>("normal");
  accessor(
      vm, stage, "displayState",
      [displayState](Vm&, const Value&, std::vector<Value>&) { return Value(*displayState); },
      [displayState](Vm& vm, const Value&, std::vector<Value>& args) {
        std::string l;
        for (char c : vm.toString(arg(args, 0)))
          l += char(std::tolower(static_cast<unsigned char>(c)));
        if (l == "normal") *displayState = "normal";
        if (l == "fullscreen") *displayState = "fullScreen";
        return Value();
      });
  accessor(
      vm, stage, "showMenu",
      [showMenu](Vm&, const Value&, std::vector<Value>&) { return Value(*showMenu); },
      [showMenu](Vm& vm, const Value&, std::vector<Value>& args) {
        *showMenu = vm.toBoolean(arg(args, 0));
        return Value();
      });
}

}  // namespace vantorel::player::avm1
