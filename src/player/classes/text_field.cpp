// TextField.prototype lists the field properties as accessors, so scripts
// see them with for..in and on objects made from the class; a real field
// answers them itself.

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"
#include "player/classes/flash_filters_support.h"
#include "player/display/input.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

namespace {

TextField* fieldOf(const Value& v) {
  Object* o = v.asObject();
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  return d ? d->asTextField() : nullptr;
}

}  // namespace

void installTextField(Vm& vm) {
  Object* proto = vm.textFieldProto;
  if (!proto) return;
  // Oldest first; for..in lists them from styleSheet on.
  static const char* const kNames[] = {"gridFitType",
                                       "antiAliasType",
                                       "thickness",
                                       "sharpness",
                                       "filters",
                                       "scroll",
                                       "maxscroll",
                                       "borderColor",
                                       "backgroundColor",
                                       "textColor",
                                       "tabIndex",
                                       "autoSize",
                                       "text",
                                       "type",
                                       "htmlText",
                                       "variable",
                                       "hscroll",
                                       "maxhscroll",
                                       "maxChars",
                                       "embedFonts",
                                       "html",
                                       "border",
                                       "background",
                                       "wordWrap",
                                       "password",
                                       "multiline",
                                       "selectable",
                                       "length",
                                       "bottomScroll",
                                       "textWidth",
                                       "textHeight",
                                       "restrict",
                                       "condenseWhite",
                                       "mouseWheelEnabled",
                                       "styleSheet"};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    std::string name = kNames[i];
    // The SWF 8 additions take a plain value on objects that are no field.
    bool plainElsewhere = i < 5;
    Property& p = proto->props().insert(vm.key(name), name);
    p.getter = vm.makeFunction([name](Vm& vm, const Value& self, std::vector<Value>&) {
      Value out;
      if (TextField* tf = fieldOf(self)) tf->getSpecial(vm, name, out);
      return out;
    });
    p.setter = vm.makeFunction(
        [name, plainElsewhere](Vm& vm, const Value& self, std::vector<Value>& args) {
          Value v = args.empty() ? Value() : args[0];
          TextField* tf = fieldOf(self);
          Object* o = self.asObject();
          // A field keeps what it has no special meaning for as a variable.
          if ((tf && !tf->setSpecial(vm, name, v)) || (!tf && o && plainElsewhere))
            vm.put(o, name, v);
          return Value();
        });
  }
  installFiltersProperty(vm, proto, true);
  vm.defineMethod(proto, "replaceText", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    TextField* tf = fieldOf(self);
    if (!tf || args.size() < 3) return Value();
    // Character positions, clamped to the text.
    std::vector<size_t> starts;
    for (size_t i = 0; i <= tf->text.size(); ++i)
      if (i == tf->text.size() || (static_cast<unsigned char>(tf->text[i]) & 0xc0) != 0x80)
        starts.push_back(i);
    auto at = [&](const Value& v) {
      double n = vm.toNumber(v);
      size_t chars = starts.size() - 1;
      size_t k = n > 0 ? size_t(std::min(n, double(chars))) : 0;
      return starts[k];
    };
    size_t begin = at(args[0]), end = at(args[1]);
    if (end < begin) return Value();
    tf->setSpecial(vm, "text",
                   Value(tf->text.substr(0, begin) + vm.toString(args[2]) + tf->text.substr(end)));
    return Value();
  });
}

// replaceSel comes with the stage's input handling: it edits the focused
// field's selection.
void installTextFieldReplaceSel(Vm& vm) {
  if (Object* tfp = vm.textFieldProto) {
    vm.defineMethod(tfp, "replaceSel",
                    [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                      Object* o = self.asObject();
                      DisplayObject* d = o ? o->asDisplayObject() : nullptr;
                      TextField* tf = d ? d->asTextField() : nullptr;
                      if (!tf || args.empty()) return Value();
                      input::replaceSel(stageOf(vm), tf, vm.toString(args[0]));
                      return Value();
                    });
  }
}

}  // namespace vantorel::player::avm1
