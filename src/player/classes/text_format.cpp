// TextFormat objects and the text field methods that read and write
// character formats.

#include "player/display/text_format.h"
#include "player/classes/class_support.h"

#include <algorithm>
#include <cmath>

#include "player/avm1/vm.h"
#include "player/display/stage.h"
#include "player/display/text_html.h"
#include "player/display/text_metrics.h"

namespace vantorel::player {

using avm1::Object;
using avm1::Value;
using avm1::Vm;

namespace {

struct TextFormatData : avm1::NativeData {
  TextFormat format;
};

// The player keeps at most 64 characters of a font name.
std::string clipFontName(const std::string& s) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80 && chars++ == 64) return s.substr(0, i);
  }
  return s;
}

std::optional<std::string> alignOf(Vm& vm, const Value& v) {
  std::string s = vm.toString(v);
  std::string l;
  for (char c : s) l += char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* a : {"left", "center", "right", "justify"})
    if (l == a) return std::string(a);
  return std::nullopt;
}

// How one attribute is read from and written to scripts.
struct Attribute {
  const char* name;
  Value (*get)(Vm&, const TextFormat&);
  // fromConstructor: the constructor takes numbers as they are; the
  // setters keep margins and indents from going below zero.
  void (*set)(Vm&, TextFormat&, const Value&, bool fromConstructor);
};

template <typename T>
Value optional(const std::optional<T>& v) {
  return v ? Value(*v) : Value::null();
}

std::optional<double> whole(Vm& vm, const Value& v, bool clampAtZero) {
  if (v.isNullish()) return std::nullopt;
  double n = double(vm.toInt(v));
  return clampAtZero ? std::max(n, 0.0) : n;
}

std::optional<std::string> text(Vm& vm, const Value& v) {
  if (v.isNullish()) return std::nullopt;
  return vm.toString(v);
}

std::optional<bool> flag(Vm& vm, const Value& v) {
  if (v.isNullish()) return std::nullopt;
  return vm.toBoolean(v);
}

#define VANTOREL_NUMBER(field, clamp)                                                     \
  {                                                                                       \
#field, [](Vm&, const TextFormat& f) { return optional(f.field); },                     \
   [](Vm& vm, TextFormat& f, const Value& v, bool ctor) { f.field = whole(vm, v, clamp && !ctor); } \
  }
#define VANTOREL_TEXT(field)                                                                       \
  {                                                                                                \
#field,                                                                                        \
        [](Vm&,                                                                                    \
           const TextFormat& f) { return optional(f.field); }, [](Vm & vm, TextFormat & f,         \
                                                                  const Value& v,                  \
                                                                  bool) { f.field = text(vm, v); } \
  }
#define VANTOREL_FLAG(field)                                                                       \
  {                                                                                                \
#field,                                                                                        \
        [](Vm&,                                                                                    \
           const TextFormat& f) { return optional(f.field); }, [](Vm & vm, TextFormat & f,         \
                                                                  const Value& v,                  \
                                                                  bool) { f.field = flag(vm, v); } \
  }

const Attribute kAttributes[] = {
    {"font", [](Vm&, const TextFormat& f) { return optional(f.font); },
     [](Vm& vm, TextFormat& f, const Value& v, bool) {
       f.font = text(vm, v);
       if (f.font) f.font = clipFontName(*f.font);
     }},
    VANTOREL_NUMBER(size, false),
    {"color",
     [](Vm&, const TextFormat& f) { return f.color ? Value(double(*f.color)) : Value::null(); },
     [](Vm& vm, TextFormat& f, const Value& v, bool) {
       if (v.isNullish())
         f.color.reset();
       else
         f.color = uint32_t(vm.toInt(v));
     }},
    VANTOREL_TEXT(url),
    VANTOREL_TEXT(target),
    VANTOREL_FLAG(bold),
    VANTOREL_FLAG(italic),
    VANTOREL_FLAG(underline),
    {"align", [](Vm&, const TextFormat& f) { return optional(f.align); },
     [](Vm& vm, TextFormat& f, const Value& v, bool) {
       // Anything but a known name (null included) leaves it as it was.
       if (v.isNullish()) return;
       if (auto a = alignOf(vm, v)) f.align = a;
     }},
    VANTOREL_NUMBER(leftMargin, true),
    VANTOREL_NUMBER(rightMargin, true),
    VANTOREL_NUMBER(indent, true),
    VANTOREL_NUMBER(leading, true),
    VANTOREL_NUMBER(blockIndent, true),
    {"tabStops",
     [](Vm& vm, const TextFormat& f) -> Value {
       if (!f.tabStops) return Value::null();
       std::vector<Value> items;
       for (double d : *f.tabStops) items.push_back(Value(d));
       return Value(vm.makeArray(items));
     },
     [](Vm& vm, TextFormat& f, const Value& v, bool) {
       Object* o = v.asObject();
       if (!o) {
         f.tabStops.reset();
         return;
       }
       std::vector<double> stops;
       for (const Value& item : vm.arrayItems(o)) stops.push_back(double(vm.toInt(item)));
       f.tabStops = std::move(stops);
     }},
    VANTOREL_FLAG(bullet),
    {"display", [](Vm&, const TextFormat& f) { return Value(f.display); },
     [](Vm& vm, TextFormat& f, const Value& v, bool) {
       std::string s = vm.toString(v);
       if (s == "block" || s == "inline" || s == "none") f.display = s;
     }},
    VANTOREL_FLAG(kerning),
    {"letterSpacing", [](Vm&, const TextFormat& f) { return optional(f.letterSpacing); },
     [](Vm& vm, TextFormat& f, const Value& v, bool) {
       if (v.isNullish())
         f.letterSpacing.reset();
       else
         f.letterSpacing = vm.toNumber(v);
     }},
};

#undef VANTOREL_NUMBER
#undef VANTOREL_TEXT
#undef VANTOREL_FLAG

const Attribute* attribute(const char* name) {
  for (const Attribute& a : kAttributes)
    if (std::string(a.name) == name) return &a;
  return nullptr;
}

TextField* fieldOf(const Value& v) {
  Object* o = v.asObject();
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  return d ? d->asTextField() : nullptr;
}

size_t charCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

// A character range from script arguments, clamped to the text.
void rangeOf(Vm& vm, const std::vector<Value>& args, size_t count, size_t length, size_t& begin,
             size_t& end) {
  auto index = [&](const Value& v) {
    double n = vm.toNumber(v);
    if (!(n > 0)) return size_t(0);
    return size_t(std::min(std::floor(n), double(length)));
  };
  begin = 0;
  end = length;
  if (count >= 1 && !args[0].isUndefined()) {
    begin = index(args[0]);
    end = std::min(begin + 1, length);
  }
  if (count >= 2 && !args[1].isUndefined()) end = index(args[1]);
}

}  // namespace

TextFormat TextFormat::fieldDefaults() {
  TextFormat f;
  f.font = "Times New Roman";
  f.size = 12;
  f.color = 0;
  f.bold = f.italic = f.underline = f.bullet = f.kerning = false;
  f.url = "";
  f.target = "";
  f.align = "left";
  f.leftMargin = f.rightMargin = f.indent = f.leading = f.blockIndent = 0;
  f.letterSpacing = 0;
  f.tabStops = std::vector<double>();
  return f;
}

void TextFormat::apply(const TextFormat& o) {
  auto take = [](auto& mine, const auto& theirs) {
    if (theirs) mine = theirs;
  };
  take(font, o.font);
  take(url, o.url);
  take(target, o.target);
  take(align, o.align);
  take(size, o.size);
  take(leftMargin, o.leftMargin);
  take(rightMargin, o.rightMargin);
  take(indent, o.indent);
  take(leading, o.leading);
  take(blockIndent, o.blockIndent);
  take(letterSpacing, o.letterSpacing);
  take(color, o.color);
  take(bold, o.bold);
  take(italic, o.italic);
  take(underline, o.underline);
  take(bullet, o.bullet);
  take(kerning, o.kerning);
  take(tabStops, o.tabStops);
}

void TextFormat::keepCommon(const TextFormat& o) {
  auto common = [](auto& mine, const auto& theirs) {
    if (mine != theirs) mine.reset();
  };
  common(font, o.font);
  common(url, o.url);
  common(target, o.target);
  common(align, o.align);
  common(size, o.size);
  common(leftMargin, o.leftMargin);
  common(rightMargin, o.rightMargin);
  common(indent, o.indent);
  common(leading, o.leading);
  common(blockIndent, o.blockIndent);
  common(letterSpacing, o.letterSpacing);
  common(color, o.color);
  common(bold, o.bold);
  common(italic, o.italic);
  common(underline, o.underline);
  common(bullet, o.bullet);
  common(kerning, o.kerning);
  common(tabStops, o.tabStops);
}

TextFormat* textFormatOf(Object* o) {
  if (!o || !o->native) return nullptr;
  auto* data = dynamic_cast<TextFormatData*>(o->native.get());
  return data ? &data->format : nullptr;
}

Object* makeTextFormatObject(Vm& vm, const TextFormat& format) {
  Object* o = vm.makeObject();
  o->setProto(vm.textFormatProto);
  auto data = std::make_unique<TextFormatData>();
  data->format = format;
  o->native = std::move(data);
  return o;
}

std::vector<TextFormat>& TextField::formats() {
  // Text written by any means takes the format for new text throughout.
  if (formattedText != text || charFormats.size() != charCount(text)) {
    formattedText = text;
    charFormats.assign(charCount(text), newFormat);
  }
  return charFormats;
}

void TextField::setStyledText(std::string t, std::vector<TextFormat> f) {
  text = std::move(t);
  f.resize(charCount(text), newFormat);
  charFormats = std::move(f);
  formattedText = text;
}

std::string TextField::htmlText() {
  return writeHtml(text, formats());
}

namespace avm1 {

void installTextFormat(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.textFormatProto = proto;
  // The room text would take in this format in a device font: its width
  // on one line (or wrapped to `width`), its height, and the size of a
  // field that shows it inside the 2-pixel gutter.
  // Each TextFormat gets its own getTextExtent when it is made.
  static const avm1::NativeFn extent = [](Vm& vm, const Value& self, std::vector<Value>& args) {
    TextFormat* f = textFormatOf(self.asObject());
    if (!f || args.empty()) return Value();
    TextFormat format = TextFormat::fieldDefaults();
    format.apply(*f);
    FaceMeasure m = deviceMeasure(format);
    std::string utf8 = vm.toString(args[0]);
    double wrapAt = args.size() > 1 ? vm.toNumber(args[1]) : 0;
    bool wrap = std::isfinite(wrapAt) && wrapAt > 0;
    double lineWidth = 0, widest = 0;
    int lines = 1;
    double lastSpaceX = -1;
    for (size_t i = 0; i < utf8.size();) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      char32_t cp = c < 0x80 ? c : 0x100;  // beyond ASCII: an average width
      i += len;
      if (cp == '\r' || cp == '\n') {
        widest = std::max(widest, lineWidth);
        lineWidth = 0;
        lastSpaceX = -1;
        ++lines;
        continue;
      }
      double a = m.advance(cp, 0, false) + format.letterSpacing.value_or(0);
      if (wrap && cp != ' ' && lineWidth > 0 && lineWidth + a > wrapAt - 4) {
        double kept = lastSpaceX >= 0 ? lastSpaceX : lineWidth;
        widest = std::max(widest, kept);
        lineWidth = lastSpaceX >= 0 ? lineWidth - lastSpaceX : 0;
        lastSpaceX = -1;
        ++lines;
      }
      if (cp == ' ') lastSpaceX = lineWidth + a;
      lineWidth += a;
    }
    widest = std::max(widest, lineWidth);
    double lineHeight = m.ascent + m.descent + format.leading.value_or(0);
    double height = lineHeight * lines;
    Object* out = vm.makeObject();
    vm.put(out, "ascent", Value(std::round(m.ascent * 20) / 20));
    vm.put(out, "descent", Value(std::round(m.descent * 20) / 20));
    vm.put(out, "width", Value(std::round(widest * 20) / 20));
    vm.put(out, "height", Value(std::round(height * 20) / 20));
    vm.put(out, "textFieldHeight", Value(std::round((height + 4) * 20) / 20));
    vm.put(out, "textFieldWidth", Value(wrap ? wrapAt : std::round((widest + 4) * 20) / 20));
    return Value(out);
  };
  vm.makeClass("TextFormat", proto, [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    if (!o) return Value();
    auto data = std::make_unique<TextFormatData>();
    static const char* const kOrder[] = {"font",        "size",   "color",  "bold",  "italic",
                                         "underline",   "url",    "target", "align", "leftMargin",
                                         "rightMargin", "indent", "leading"};
    for (size_t i = 0; i < 13; ++i) attribute(kOrder[i])->set(vm, data->format, arg(args, i), true);
    o->native = std::move(data);
    vm.put(o, "getTextExtent", Value(vm.makeFunction(extent)), avm1::kDontEnum);
    return Value();
  });
  for (const Attribute& a : kAttributes) {
    Property& p = proto->props().insert(vm.key(a.name), a.name);
    auto get = a.get;
    auto set = a.set;
    p.getter = vm.makeFunction([get](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      TextFormat* f = textFormatOf(self.asObject());
      return f ? get(vm, *f) : Value();
    });
    p.setter = vm.makeFunction([set](Vm& vm, const Value& self, std::vector<Value>& args) {
      if (TextFormat* f = textFormatOf(self.asObject())) set(vm, *f, arg(args, 0), false);
      return Value();
    });
  }

  Object* tfp = vm.textFieldProto;
  if (!tfp) return;
  vm.defineMethod(tfp, "getNewTextFormat", [](Vm& vm, const Value& self, std::vector<Value>&) {
    TextField* tf = fieldOf(self);
    return tf ? Value(makeTextFormatObject(vm, tf->newFormat)) : Value();
  });
  vm.defineMethod(tfp, "setNewTextFormat", [](Vm&, const Value& self, std::vector<Value>& args) {
    TextField* tf = fieldOf(self);
    TextFormat* f = textFormatOf(arg(args, 0).asObject());
    if (tf && f) {
      tf->formats();
      tf->newFormat.apply(*f);
    }
    return Value();
  });
  vm.defineMethod(tfp, "getTextFormat", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    TextField* tf = fieldOf(self);
    if (!tf) return Value();
    auto& formats = tf->formats();
    size_t begin, end;
    rangeOf(vm, args, args.size(), formats.size(), begin, end);
    TextFormat out;
    if (begin < end) {
      out = formats[begin];
      for (size_t i = begin + 1; i < end; ++i) out.keepCommon(formats[i]);
    }
    return Value(makeTextFormatObject(vm, out));
  });
  vm.defineMethod(tfp, "setTextFormat", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    TextField* tf = fieldOf(self);
    if (!tf || args.empty()) return Value();
    TextFormat* f = textFormatOf(args.back().asObject());
    if (!f) return Value();
    auto& formats = tf->formats();
    size_t begin, end;
    rangeOf(vm, args, args.size() - 1, formats.size(), begin, end);
    for (size_t i = begin; i < end && i < formats.size(); ++i) formats[i].apply(*f);
    autoSizeField(*tf);
    return Value();
  });
}

}  // namespace avm1

}  // namespace vantorel::player
