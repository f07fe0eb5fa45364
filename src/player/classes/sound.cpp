// Sound: the volume and channel mix of a clip's sounds (or of the whole
// player), sounds attached from the library or loaded from MP3 files, and
// their playing through the stage's mixer.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

namespace {

struct SoundData : NativeData {
  // The owner is kept as a target path and looked up on every use, so a
  // renamed or removed clip no longer answers and a new clip of the same
  // name does. No owner: the Sound controls the whole player.
  bool hasOwner = false;
  std::string ownerPath;
  bool attached = false;  // a library sound is attached, or a file loaded
  double durationMs = 0;
  double positionMs = 0;
  // What start() plays: a library sound, or the samples of a loaded file.
  std::shared_ptr<Movie> movie;
  uint16_t soundId = 0;
  std::shared_ptr<const sound::Pcm> loaded;
  int channel = 0;  // the mixer channel last started, 0 when none
  size_t bytesTotal = 0;
  bool loading = false;
};

constexpr double kFramesPerMs = sound::kMixRate / 1000.0;

// The position follows the playing channel; a finished sound keeps the
// place it ended at.
void updatePosition(Stage& stage, SoundData& s) {
  if (!s.channel) return;
  sound::Channel* c = stage.mixer.find(s.channel);
  if (!c) {
    s.positionMs = s.durationMs;
    s.channel = 0;
    return;
  }
  s.positionMs = std::round(double(c->pos) / kFramesPerMs);
}

SoundData* soundOf(const Value& self) {
  Object* o = self.asObject();
  return o && o->native ? dynamic_cast<SoundData*>(o->native.get()) : nullptr;
}

// The player converts numbers for the sound setters the way the processor
// does: NaN and anything out of range become the lowest integer.
int32_t clampToInt(double n) {
  if (!(n >= -2147483648.0 && n < 2147483648.0)) return INT32_MIN;
  return int32_t(n);
}

int32_t wrap(int64_t v) {
  return int32_t(uint32_t(uint64_t(v)));
}

int32_t panOf(const SoundTransform& t) {
  if (t.ll != 100) return wrap(100 - std::llabs(int64_t(t.ll)));
  return wrap(std::llabs(int64_t(t.rr)) - 100);
}

void setPan(SoundTransform& t, int32_t pan) {
  if (pan >= 0) {
    t.ll = wrap(100 - int64_t(pan));
    t.rr = 100;
  } else {
    t.ll = 100;
    t.rr = wrap(100 + int64_t(pan));
  }
  t.lr = 0;
  t.rl = 0;
}

DisplayObject* resolveOwner(Vm& vm, const SoundData& s) {
  Activation* act = vm.currentActivation;
  DisplayObject* start = act && act->target ? act->target : vm.host.root();
  Object* o = vm.resolveTargetPath(act, start, s.ownerPath);
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  return d && !d->removed ? d : nullptr;
}

// The transform a Sound controls now; null when its owner's path names
// no clip.
SoundTransform* transformOf(Vm& vm, const SoundData& s) {
  if (!s.hasOwner) return &stageOf(vm).globalSound;
  DisplayObject* d = resolveOwner(vm, s);
  return d ? &d->sound : nullptr;
}

// The movie whose library attachSound searches: the owner's, else the one
// the running script belongs to.
std::shared_ptr<Movie> libraryOf(Vm& vm, const SoundData& s) {
  if (s.hasOwner) {
    if (DisplayObject* d = resolveOwner(vm, s)) return d->movie;
  }
  Activation* act = vm.currentActivation;
  DisplayObject* base = act && act->base ? act->base : vm.host.root();
  if (base) {
    if (MovieClip* root = base->rootClip()) return root->movie;
    return base->movie;
  }
  return nullptr;
}

}  // namespace

void installSound(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.soundProto = proto;
  vm.makeClass("Sound", proto, [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o) return Value();
    auto data = std::make_unique<SoundData>();
    Value owner = arg(args, 0);
    if (!owner.isNullish()) {
      data->hasOwner = true;
      Object* ob = owner.asObject();
      DisplayObject* d = ob ? ob->asDisplayObject() : nullptr;
      // A clip is remembered by its path; anything else by its text.
      data->ownerPath = d ? d->targetPath() : vm.toString(owner);
    }
    o->native = std::move(data);
    return Value();
  });

  const uint8_t fixed = kDontEnum | kDontDelete | kReadOnly;
  const uint8_t fixed6 = fixed | 0x80;  // from SWF 6 on
  auto method = [&](const char* name, NativeFn fn, uint8_t flags) {
    vm.defineMethod(proto, name, std::move(fn), flags);
  };

  method(
      "getPan",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        SoundData* s = soundOf(self);
        SoundTransform* t = s ? transformOf(vm, *s) : nullptr;
        return t ? Value(panOf(*t)) : Value();
      },
      fixed);
  method(
      "getTransform",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        SoundData* s = soundOf(self);
        SoundTransform* t = s ? transformOf(vm, *s) : nullptr;
        if (!t) return Value();
        Object* r = vm.makeObject();
        vm.set(r, "ll", Value(t->ll));
        vm.set(r, "lr", Value(t->lr));
        vm.set(r, "rr", Value(t->rr));
        vm.set(r, "rl", Value(t->rl));
        return Value(r);
      },
      fixed);
  method(
      "getVolume",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        SoundData* s = soundOf(self);
        SoundTransform* t = s ? transformOf(vm, *s) : nullptr;
        return t ? Value(t->volume) : Value();
      },
      fixed);
  method(
      "setPan",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        int32_t pan = clampToInt(args.empty() ? 0 : vm.toNumber(args[0]));
        SoundData* s = soundOf(self);
        if (SoundTransform* t = s ? transformOf(vm, *s) : nullptr) setPan(*t, pan);
        return Value();
      },
      fixed);
  method(
      "setTransform",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        SoundData* s = soundOf(self);
        Object* from = arg(args, 0).asObject();
        if (!s || !from) return Value();
        // Only the channels the object has itself change.
        std::optional<int32_t> values[4];
        const char* names[4] = {"ll", "rl", "lr", "rr"};
        for (int i = 0; i < 4; ++i) {
          if (vm.hasOwn(from, names[i])) values[i] = vm.toInt(vm.get(from, names[i]));
        }
        SoundTransform* t = transformOf(vm, *s);
        if (!t) return Value();
        int32_t* fields[4] = {&t->ll, &t->rl, &t->lr, &t->rr};
        for (int i = 0; i < 4; ++i)
          if (values[i]) *fields[i] = *values[i];
        return Value();
      },
      fixed);
  method(
      "setVolume",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        int32_t volume = clampToInt(args.empty() ? 0 : vm.toNumber(args[0]));
        SoundData* s = soundOf(self);
        if (SoundTransform* t = s ? transformOf(vm, *s) : nullptr) t->volume = volume;
        return Value();
      },
      fixed);
  auto none = [](Vm&, const Value&, std::vector<Value>&) -> Value { return Value(); };
  method(
      "stop",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        SoundData* s = soundOf(self);
        if (!s) return Value();
        Stage& stage = stageOf(vm);
        DisplayObject* owner = s->hasOwner ? resolveOwner(vm, *s) : nullptr;
        if (s->hasOwner && !owner) return Value();
        if (!args.empty()) {
          // One library sound by its export name, whoever plays it.
          auto movie = libraryOf(vm, *s);
          std::string name = vm.toString(args[0]);
          if (!movie) return Value();
          for (auto& [exportName, id] : movie->exports) {
            if (!vm.nameEquals(exportName, name)) continue;
            std::shared_ptr<Movie> m = movie;
            uint16_t real = id;
            resolveCharacter(m, real);
            stage.stopSounds(nullptr, true, m.get(), real);
            break;
          }
          return Value();
        }
        if (!s->hasOwner) {
          stage.stopSounds(nullptr, true, nullptr, 0);
        } else {
          stage.stopSounds(owner, false, nullptr, 0);
        }
        return Value();
      },
      fixed);
  method(
      "attachSound",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        SoundData* s = soundOf(self);
        if (!s) return Value();
        std::string name = vm.toString(arg(args, 0));
        auto movie = libraryOf(vm, *s);
        if (!movie) return Value();
        const Character* found = nullptr;
        for (auto& [exportName, id] : movie->exports) {
          if (!vm.nameEquals(exportName, name)) continue;
          auto it = movie->characters.find(id);
          if (it != movie->characters.end() && it->second.kind == CharacterKind::Sound)
            found = &it->second;
          break;
        }
        if (!found) return Value();
        s->attached = true;
        s->movie = movie;
        s->soundId = found->id;
        s->loaded.reset();
        s->channel = 0;
        s->durationMs =
            found->soundRate > 0 ? std::round(found->soundSamples * 1000.0 / found->soundRate) : 0;
        s->positionMs = 0;
        // Attaching gives the object its duration and position.
        Object* o = self.asObject();
        for (const char* prop : {"position", "duration"}) {
          if (vm.has(o, prop)) continue;
          bool isDuration = prop[0] == 'd';
          Property& p = o->props().insert(vm.key(prop), prop);
          p.getter =
              vm.makeFunction([isDuration](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                SoundData* s = soundOf(self);
                if (!s || !s->attached) return Value();
                updatePosition(stageOf(vm), *s);
                return Value(isDuration ? s->durationMs : s->positionMs);
              });
          p.flags = kDontEnum | kDontDelete;
        }
        return Value();
      },
      fixed);
  method(
      "start",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        SoundData* s = soundOf(self);
        if (!s || !s->attached) return Value();
        Stage& stage = stageOf(vm);
        DisplayObject* owner = s->hasOwner ? resolveOwner(vm, *s) : nullptr;
        if (s->hasOwner && !owner) return Value();
        Stage::SoundStart how;
        double offset = args.size() > 0 ? vm.toNumber(args[0]) : 0;
        double loops = args.size() > 1 ? vm.toNumber(args[1]) : 1;
        // Seconds into the sound; nonsense counts as the start.
        if (offset > 0 && std::isfinite(offset)) how.offset = size_t(offset * sound::kMixRate);
        how.loops = loops >= 1 && loops < 1e9 ? int(loops) : 1;
        Object* o = self.asObject();
        if (s->loaded) {
          sound::Channel c;
          c.data = s->loaded;
          c.pos = how.offset;
          c.loopsLeft = how.loops;
          c.owner = owner;
          c.script = o;
          s->channel = stage.mixer.start(std::move(c)).id;
        } else if (s->movie) {
          s->channel = stage.startSound(s->movie, s->soundId, owner, o, how);
        }
        return Value();
      },
      fixed);
  method(
      "getDuration",
      [](Vm&, const Value& self, std::vector<Value>&) -> Value {
        SoundData* s = soundOf(self);
        return s && s->attached ? Value(s->durationMs) : Value();
      },
      fixed6);
  method("setDuration", none, fixed6);
  method(
      "getPosition",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        SoundData* s = soundOf(self);
        if (s) updatePosition(stageOf(vm), *s);
        return s && s->attached ? Value(s->positionMs) : Value();
      },
      fixed6);
  method("setPosition", none, fixed6);
  method(
      "loadSound",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        SoundData* s = soundOf(self);
        Object* o = self.asObject();
        if (!s || !o) return Value();
        Stage& stage = stageOf(vm);
        std::string url = vm.toString(arg(args, 0));
        bool streaming = vm.toBoolean(arg(args, 1));
        std::string bytes;
        bool ok = stage.readLocalText && stage.readLocalText(url, bytes);
        auto pcm = std::make_shared<sound::Pcm>();
        std::map<std::string, std::string> tags;
        if (ok) {
          sound::Mp3Decoder mp3;
          mp3.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), *pcm);
          tags = mp3.tags();
          ok = !pcm->empty();
        }
        s->loading = true;
        DisplayObject* owner = s->hasOwner ? resolveOwner(vm, *s) : nullptr;
        // The answer comes with the next frame, as a load does.
        stage.soundEvents.push_back([&vm, &stage, o, s, ok, pcm, tags, streaming, owner, url,
                                     size = bytes.size()]() {
          s->loading = false;
          if (ok) {
            s->attached = true;
            s->movie.reset();
            s->loaded = pcm;
            s->bytesTotal = size;
            s->durationMs = std::round(double(pcm->size() / 2) / kFramesPerMs);
            s->positionMs = 0;
            if (!tags.empty()) {
              Object* id3 = vm.makeObject();
              for (auto& [k, v] : tags) vm.set(id3, k, Value(v));
              vm.set(o, "id3", Value(id3));
              vm.callHandler(o, "onID3");
            }
            if (streaming) {
              sound::Channel c;
              c.data = pcm;
              c.owner = owner;
              c.script = o;
              s->channel = stage.mixer.start(std::move(c)).id;
            }
          } else {
            stage.log("Sound: cannot load " + url);
          }
          vm.callHandler(o, "onLoad", {Value(ok)});
        });
        stage.soundEventObjects.push_back(o);
        if (owner) stage.soundEventObjects.push_back(owner);
        return Value();
      },
      fixed6);
  method(
      "getBytesLoaded",
      [](Vm&, const Value& self, std::vector<Value>&) -> Value {
        SoundData* s = soundOf(self);
        return s ? Value(double(s->bytesTotal)) : Value();
      },
      fixed6);
  method(
      "getBytesTotal",
      [](Vm&, const Value& self, std::vector<Value>&) -> Value {
        SoundData* s = soundOf(self);
        return s && s->bytesTotal ? Value(double(s->bytesTotal)) : Value();
      },
      fixed6);
}

}  // namespace vantorel::player::avm1
