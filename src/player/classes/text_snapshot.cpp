// TextSnapshot: the static text a clip shows, read back as characters
// (text fields are not part of it).

#include <algorithm>
#include <cmath>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

namespace {

struct SnapshotData : NativeData {
  DisplayObject* clip = nullptr;
  void traceRefs(std::vector<Object*>& out) override {
    if (clip) out.push_back(clip);
  }
};

void appendUtf8(std::u32string::value_type c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

// The characters of the clip's static text, lowest depth first.
std::u32string snapshotText(Vm& vm, const Value& self) {
  Object* o = self.asObject();
  auto* data = o && o->native ? dynamic_cast<SnapshotData*>(o->native.get()) : nullptr;
  Object* live = data && data->clip ? vm.live(data->clip) : nullptr;
  DisplayObject* d = live ? live->asDisplayObject() : nullptr;
  MovieClip* mc = d ? d->asMovieClip() : nullptr;
  std::u32string text;
  if (!mc) return text;
  for (auto& [depth, child] : mc->children) {
    if (!child->movie || child->asMovieClip() || child->asTextField()) continue;
    auto it = child->movie->characters.find(child->characterId);
    if (it == child->movie->characters.end() || it->second.kind != CharacterKind::Text) continue;
    for (const Character::GlyphRun& run : it->second.glyphRuns) {
      auto font = child->movie->characters.find(run.fontId);
      const std::vector<uint16_t>* codes =
          font != child->movie->characters.end() ? &font->second.fontCodes : nullptr;
      for (uint16_t g : run.glyphs) {
        if (codes && g < codes->size()) text += char32_t((*codes)[g]);
      }
    }
  }
  return text;
}

std::string toUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) appendUtf8(c, out);
  return out;
}

std::u32string fromUtf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
    out += cp;
  }
  return out;
}

char32_t fold(char32_t c) {
  return c < 0x80 ? char32_t(std::tolower(int(c))) : c;
}

Object* makeSnapshot(Vm& vm, Object* proto, DisplayObject* clip) {
  Object* o = vm.makeObject();
  o->setProto(proto);
  auto data = std::make_unique<SnapshotData>();
  data->clip = clip;
  o->native = std::move(data);
  return o;
}

}  // namespace

void installTextSnapshot(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.makeClass("TextSnapshot", proto, [](Vm&, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    if (!o) return Value();
    auto data = std::make_unique<SnapshotData>();
    Object* target = arg(args, 0).asObject();
    data->clip = target ? target->asDisplayObject() : nullptr;
    o->native = std::move(data);
    return Value();
  });
  // Listed by for..in, newest first; not in SWF 5 movies.
  const uint8_t flags = kDontDelete | 0x80;
  auto method = [&](const char* name, NativeFn fn) { vm.defineMethod(proto, name, fn, flags); };
  auto none = [](Vm&, const Value&, std::vector<Value>&) { return Value(); };
  method("getCount", [](Vm& vm, const Value& self, std::vector<Value>&) {
    return Value(double(snapshotText(vm, self).size()));
  });
  method("setSelected", none);
  method("getSelected", [](Vm&, const Value&, std::vector<Value>&) { return Value(false); });
  method("getText", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    std::u32string text = snapshotText(vm, self);
    auto index = [&](const Value& v) {
      double n = vm.toNumber(v);
      if (!(n > 0)) return size_t(0);
      return size_t(std::min(std::floor(n), double(text.size())));
    };
    size_t begin = index(arg(args, 0));
    size_t end = args.size() > 1 ? index(args[1]) : text.size();
    if (end <= begin) return Value("");
    return Value(toUtf8(text.substr(begin, end - begin)));
  });
  method("getSelectedText", [](Vm&, const Value&, std::vector<Value>&) { return Value(""); });
  method("hitTestTextNearPos", [](Vm&, const Value&, std::vector<Value>&) { return Value(-1); });
  method("findText", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    // The player answers only the three-argument form.
    if (args.size() != 3) return Value();
    double start = vm.toNumber(args[0]);
    std::u32string needle = fromUtf8(vm.toString(args[1]));
    bool caseSensitive = vm.toBoolean(args[2]);
    std::u32string text = snapshotText(vm, self);
    if (needle.empty() || !(start >= 0) || start >= double(text.size())) return Value(-1);
    if (!caseSensitive) {
      for (char32_t& c : text) c = fold(c);
      for (char32_t& c : needle) c = fold(c);
    }
    size_t at = text.find(needle, size_t(start));
    return Value(at == std::u32string::npos ? -1.0 : double(at));
  });
  method("setSelectColor", none);
  method("getTextRunInfo",
         [](Vm& vm, const Value&, std::vector<Value>&) { return Value(vm.makeArray()); });

  if (Object* mcp = vm.movieClipProto) {
    vm.defineMethod(
        mcp, "getTextSnapshot",
        [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
          Object* o = self.asObject();
          DisplayObject* d = o ? o->asDisplayObject() : nullptr;
          if (!d) return Value();
          // The class as scripts see it now, so a replaced prototype counts.
          Object* cls = vm.get(vm.global, "TextSnapshot").asObject();
          Object* proto = cls ? vm.get(cls, "prototype").asObject() : nullptr;
          return Value(makeSnapshot(vm, proto ? proto : vm.objectProto, d));
        },
        kDontEnum | 0x80);
  }
}

}  // namespace vantorel::player::avm1
