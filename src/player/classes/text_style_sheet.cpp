// TextField.StyleSheet: styles by selector, set one at a time or read from
// CSS text (given or loaded), each turned into a TextFormat by the sheet's
// transform method, which a subclass may replace. A sheet keeps the styles
// as given in its _css object and their formats in _styles; both appear
// with the first style.

#include <cctype>

#include "player/classes/class_support.h"
#include "player/display/text_css.h"

namespace vantorel::player {

HtmlStyles sheetStyles(avm1::Vm& vm, avm1::Object* sheet) {
  HtmlStyles out;
  avm1::Object* formats = sheet ? vm.get(sheet, "_styles").asObject() : nullptr;
  avm1::Object* css = sheet ? vm.get(sheet, "_css").asObject() : nullptr;
  if (!formats) return out;
  for (const std::string& name : vm.enumerate(formats)) {
    TextFormat* format = textFormatOf(vm.get(formats, name).asObject());
    if (!format || name.empty()) continue;
    HtmlStyle style{*format, std::nullopt};
    // Whether the style gives a display at all: the format always has one.
    avm1::Object* given = css ? vm.get(css, name).asObject() : nullptr;
    if (given && !vm.get(given, "display").isUndefined()) style.display = format->display;
    std::string key = name;
    if (key[0] != '.')
      for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    out[key] = style;
  }
  return out;
}

namespace avm1 {

namespace {

constexpr uint8_t kMethodFlags = kDontEnum | kDontDelete | kReadOnly;

// A shallow copy of a style object: its values, objects among them, are
// shared. Anything but an object is no style.
Value copyStyle(Vm& vm, const Value& v) {
  Object* from = v.asObject();
  if (!from) return Value::null();
  Object* to = vm.makeObject();
  for (const std::string& name : vm.enumerate(from)) vm.set(to, name, vm.get(from, name));
  return Value(to);
}

// The two tables, made with the first style a sheet takes.
std::pair<Object*, Object*> tables(Vm& vm, Object* sheet) {
  Object* css = vm.get(sheet, "_css").asObject();
  Object* formats = vm.get(sheet, "_styles").asObject();
  if (!css) {
    css = vm.makeObject();
    vm.put(sheet, "_css", Value(css), kDontEnum);
  }
  if (!formats) {
    formats = vm.makeObject();
    vm.put(sheet, "_styles", Value(formats), kDontEnum);
  }
  return {css, formats};
}

// Fields showing HTML through `sheet` format it again, so that a sheet
// changed after it was given shows at once.
void restyleFields(Vm& vm, DisplayObject* d, Object* sheet, int depth = 0) {
  if (!d || depth > 256) return;
  if (TextField* tf = d->asTextField()) {
    if (tf->styleSheet == sheet) tf->restyle(vm);
  } else if (MovieClip* mc = d->asMovieClip()) {
    for (auto& [level, child] : mc->children) restyleFields(vm, child, sheet, depth + 1);
  }
}

void sheetChanged(Vm& vm, Object* sheet) {
  for (auto& [n, root] : stageOf(vm).levels) restyleFields(vm, root, sheet);
}

// Stores a style and the format the sheet's transform makes of it. A
// style of null leaves no style but keeps its name among the sheet's.
void storeStyle(Vm& vm, Object* sheet, const std::string& name, const Value& style) {
  auto [css, formats] = tables(vm, sheet);
  vm.set(css, name, style);
  vm.set(formats, name, vm.callMethod(Value(sheet), "transform", {style}));
}

Value parseInto(Vm& vm, const Value& self, std::vector<Value>& args) {
  Object* sheet = self.asObject();
  if (!sheet) return Value(false);
  auto rules = parseCss(vm.toString(arg(args, 0)));
  if (!rules) return Value(false);
  for (const CssRule& rule : *rules) {
    Object* style = vm.makeObject();
    for (const auto& [name, value] : rule.properties) vm.set(style, name, Value(value));
    storeStyle(vm, sheet, rule.selector, Value(style));
  }
  sheetChanged(vm, sheet);
  return Value(true);
}

// The properties transform reads, by their script names.
constexpr const char* kStyleNames[] = {"color",          "display",    "fontFamily",  "fontSize",
                                       "fontStyle",      "fontWeight", "kerning",     "leading",
                                       "letterSpacing",  "marginLeft", "marginRight", "textAlign",
                                       "textDecoration", "textIndent"};

}  // namespace

void installTextStyleSheet(Vm& vm) {
  Object* textField = vm.get(vm.global, "TextField").asObject();
  if (!textField) return;
  Object* proto = vm.makeObject();
  Function* ctor = vm.makeClass("StyleSheet", proto, constant(Value()), nullptr, false);
  vm.put(textField, "StyleSheet", Value(ctor), kDontEnum);

  vm.defineMethod(
      proto, "setStyle",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        if (Object* sheet = self.asObject()) {
          storeStyle(vm, sheet, vm.toString(arg(args, 0)), copyStyle(vm, arg(args, 1)));
          sheetChanged(vm, sheet);
        }
        return Value();
      },
      kMethodFlags);
  vm.defineMethod(
      proto, "getStyle",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* sheet = self.asObject();
        Object* css = sheet ? vm.get(sheet, "_css").asObject() : nullptr;
        if (!css) return Value::null();
        return copyStyle(vm, vm.get(css, vm.toString(arg(args, 0))));
      },
      kMethodFlags);
  vm.defineMethod(
      proto, "getStyleNames",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        Object* sheet = self.asObject();
        Object* css = sheet ? vm.get(sheet, "_css").asObject() : nullptr;
        std::vector<Value> names;
        if (css)
          for (const std::string& n : vm.enumerate(css)) names.emplace_back(n);
        return Value(vm.makeArray(names));
      },
      kMethodFlags);
  vm.defineMethod(
      proto, "clear",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        if (Object* sheet = self.asObject()) {
          vm.put(sheet, "_css", Value(vm.makeObject()), kDontEnum);
          vm.put(sheet, "_styles", Value(vm.makeObject()), kDontEnum);
          sheetChanged(vm, sheet);
        }
        return Value();
      },
      kMethodFlags);
  // parseCSS(text): false, and nothing changed, when the text is not a
  // sheet; else each rule replaces the style of its selector.
  vm.defineMethod(proto, "parseCSS", parseInto, kMethodFlags);
  vm.defineMethod(proto, "parse", parseInto, kMethodFlags);
  vm.defineMethod(
      proto, "transform",
      [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
        Object* style = arg(args, 0).asObject();
        if (!style) return Value::null();
        std::vector<std::pair<std::string, std::string>> given;
        for (const char* name : kStyleNames) {
          Value v = vm.get(style, name);
          if (!v.isNullish()) given.emplace_back(name, vm.toString(v));
        }
        return Value(makeTextFormatObject(vm, cssStyleFormat(given)));
      },
      kMethodFlags);
  // load(url): the text arrives on a later frame, through onData, which
  // reads it as CSS and tells onLoad whether that worked.
  vm.defineMethod(
      proto, "load",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* sheet = self.asObject();
        if (!sheet || arg(args, 0).isNullish()) return Value(false);
        stageOf(vm).loadText(sheet, vm.toString(args[0]));
        return Value(true);
      },
      kMethodFlags);
  vm.defineMethod(
      proto, "onData", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Value text = arg(args, 0);
        bool ok = !text.isUndefined() && vm.toBoolean(vm.callMethod(self, "parseCSS", {text}));
        vm.callMethod(self, "onLoad", {Value(ok)});
        return Value();
      });
}

}  // namespace avm1
}  // namespace vantorel::player
