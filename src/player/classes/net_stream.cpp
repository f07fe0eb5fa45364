// NetConnection, NetStream and Video: FLV files played from local paths
// (connect(null)), shown by the Video objects they are attached to.

#include <algorithm>
#include <cmath>

#include "player/classes/class_support.h"
#include "player/video/video_object.h"

namespace vantorel::player::avm1 {

namespace {

// The connection's state, for NetStream to check.
struct NetConnectionState : NativeData {
  bool connected = false;
};

void report(NetStreamState& s, const char* code, const char* level) {
  s.statuses.emplace_back(code, level);
}

void stopPlaying(Stage& stage, Object* o, NetStreamState& s) {
  s.playing = false;
  s.ended = false;
  s.paused = false;
  s.bytes.reset();
  s.flv = video::FlvFile();
  s.decoder.reset();
  s.decoderCodec = -1;
  s.nextPacket = s.nextScript = 0;
  s.timeMs = 0;
  // Kept in the list while statuses wait to be told.
  if (s.statuses.empty())
    stage.netStreams.erase(std::remove(stage.netStreams.begin(), stage.netStreams.end(), o),
                           stage.netStreams.end());
}

void keepAdvancing(Stage& stage, Object* o) {
  if (std::find(stage.netStreams.begin(), stage.netStreams.end(), o) == stage.netStreams.end())
    stage.netStreams.push_back(o);
}

// Moves a stream to a time: the last keyframe at or before it, decoded
// with the next frame.
void seekTo(Stage& stage, NetStreamState& s, double ms) {
  const auto& packets = s.flv.video;
  size_t key = 0;
  for (size_t i = 0; i < packets.size() && packets[i].timeMs <= ms; ++i)
    if (packets[i].keyframe) key = i;
  double at = key < packets.size() ? packets[key].timeMs : 0;
  if (s.decoder) s.decoder->reset();
  s.nextPacket = key;
  s.timeMs = s.baseMs = at;
  s.clockMs = stage.now();
  s.ended = false;
  // Script tags before the new time were already told or passed over.
  s.nextScript = 0;
  while (s.nextScript < s.flv.scripts.size() && s.flv.scripts[s.nextScript].timeMs < at)
    ++s.nextScript;
}

bool isConnected(Object* connection) {
  auto* state = connection && connection->native
                    ? dynamic_cast<NetConnectionState*>(connection->native.get())
                    : nullptr;
  return state && state->connected;
}

// The stream's state as read-only properties of the new stream's
// prototype (whatever NetStream.prototype is then), added when a stream is
// made on a connected connection.
void addStreamProperties(Vm& vm, Object* proto) {
  if (!proto || vm.hasOwn(proto, "currentFps")) return;
  using Read = double (*)(NetStreamState&);
  struct Entry {
    const char* name;
    Read read;
  } entries[] = {
      {"time", [](NetStreamState& s) { return s.timeMs / 1000; }},
      {"bufferTime", [](NetStreamState& s) { return s.bufferTime; }},
      {"bufferLength",
       [](NetStreamState& s) {
         return s.playing && !s.ended ? std::max(0.0, (s.flv.lastTimeMs - s.timeMs) / 1000) : 0.0;
       }},
      {"bytesLoaded", [](NetStreamState& s) { return s.bytes ? double(s.bytes->size()) : 0.0; }},
      {"bytesTotal", [](NetStreamState& s) { return s.bytes ? double(s.bytes->size()) : 0.0; }},
      {"currentFps",
       [](NetStreamState& s) {
         // Frames a second of the file: packets over the time they span.
         size_t n = s.flv.video.size();
         return s.playing && !s.paused && n > 1 && s.flv.lastTimeMs > 0
                    ? std::round(double(n - 1) * 1000 / s.flv.lastTimeMs)
                    : 0.0;
       }},
      {"liveDelay", [](NetStreamState&) { return 0.0; }},
  };
  for (const Entry& e : entries) {
    Read read = e.read;
    accessor(vm, proto, e.name, [read](Vm&, const Value& self, std::vector<Value>&) -> Value {
      NetStreamState* s = netStreamOf(self.asObject());
      return s ? Value(read(*s)) : Value();
    });
  }
}

}  // namespace

void installNetStream(Vm& vm) {
  const uint8_t hidden = kDontEnum | kDontDelete;

  // NetConnection: only connect(null), which plays files, connects.
  Object* ncProto = vm.makeObject();
  vm.makeClass("NetConnection", ncProto, [](Vm&, const Value& self, std::vector<Value>&) {
    if (Object* o = self.asObject()) o->native = std::make_unique<NetConnectionState>();
    return Value();
  });
  vm.defineMethod(
      ncProto, "connect",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        auto* state = o && o->native ? dynamic_cast<NetConnectionState*>(o->native.get()) : nullptr;
        if (!state) return Value();
        state->connected = arg(args, 0).isNullish();
        Object* info = vm.makeObject();
        vm.put(info, "code",
               Value(state->connected ? "NetConnection.Connect.Success"
                                      : "NetConnection.Connect.Failed"));
        vm.put(info, "level", Value(state->connected ? "status" : "error"));
        vm.callHandler(o, "onStatus", {Value(info)});
        return Value(state->connected);
      },
      hidden);

  Object* nsProto = vm.makeObject();
  vm.makeClass("NetStream", nsProto,
               [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                 Object* o = self.asObject();
                 if (!o) return Value();
                 auto state = std::make_unique<NetStreamState>();
                 state->stage = &stageOf(vm);
                 state->connection = arg(args, 0).asObject();
                 o->native = std::move(state);
                 if (isConnected(arg(args, 0).asObject())) addStreamProperties(vm, o->proto());
                 return Value();
               });
  vm.defineMethod(
      nsProto, "play",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        NetStreamState* s = netStreamOf(o);
        if (!s) return Value();
        Stage& stage = stageOf(vm);
        stopPlaying(stage, o, *s);
        std::string bytes;
        std::string url = vm.toString(arg(args, 0));
        bool ok = stage.readLocalText && stage.readLocalText(url, bytes);
        auto file = std::make_shared<const std::string>(std::move(bytes));
        video::FlvFile flv;
        if (ok) flv = video::parseFlv(reinterpret_cast<const uint8_t*>(file->data()), file->size());
        keepAdvancing(stage, o);
        if (!ok || !flv.valid) {
          report(*s, "NetStream.Play.StreamNotFound", "error");
          return Value();
        }
        s->bytes = file;
        s->flv = std::move(flv);
        s->playing = true;
        s->baseMs = 0;
        s->clockMs = -1;  // the clock starts with the first frame that plays
        report(*s, "NetStream.Play.Start", "status");
        report(*s, "NetStream.Buffer.Full", "status");
        return Value();
      },
      hidden);
  vm.defineMethod(
      nsProto, "pause",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        NetStreamState* s = netStreamOf(self.asObject());
        if (!s || !s->playing) return Value();
        Stage& stage = stageOf(vm);
        // No argument toggles; true pauses, false resumes.
        bool pause = arg(args, 0).isUndefined() ? !s->paused : vm.toBoolean(arg(args, 0));
        if (pause == s->paused) return Value();
        s->paused = pause;
        if (!pause) {
          s->baseMs = s->timeMs;
          s->clockMs = stage.now();
        }
        report(*s, pause ? "NetStream.Pause.Notify" : "NetStream.Unpause.Notify", "status");
        return Value();
      },
      hidden);
  vm.defineMethod(
      nsProto, "seek",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        NetStreamState* s = netStreamOf(self.asObject());
        if (!s || !s->playing) return Value();
        double sec = vm.toNumber(arg(args, 0));
        if (!std::isfinite(sec) || sec < 0 || sec * 1000 > s->flv.lastTimeMs) {
          report(*s, "NetStream.Seek.InvalidTime", "error");
          return Value();
        }
        seekTo(stageOf(vm), *s, sec * 1000);
        report(*s, "NetStream.Seek.Notify", "status");
        return Value();
      },
      hidden);
  vm.defineMethod(
      nsProto, "close",
      [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
        Object* o = self.asObject();
        NetStreamState* s = netStreamOf(o);
        if (!s) return Value();
        s->hasPicture = false;
        ++s->serial;
        stopPlaying(stageOf(vm), o, *s);
        return Value();
      },
      hidden);
  vm.defineMethod(
      nsProto, "setBufferTime",
      [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
        if (NetStreamState* s = netStreamOf(self.asObject())) {
          double t = vm.toNumber(arg(args, 0));
          s->bufferTime = std::isfinite(t) && t > 0 ? t : 0;
        }
        return Value();
      },
      hidden);

  // Video: objects come from the library (DefineVideoStream) and show an
  // attached stream.
  Object* videoProto = vm.makeObject();
  vm.makeClass("Video", videoProto, constant(Value()));
  vm.defineMethod(
      videoProto, "attachVideo",
      [](Vm&, const Value& self, std::vector<Value>& args) -> Value {
        Object* o = self.asObject();
        auto* v = o ? dynamic_cast<VideoObject*>(o) : nullptr;
        if (!v) return Value();
        Object* src = arg(args, 0).asObject();
        v->source = netStreamOf(src) ? src : nullptr;
        return Value();
      },
      hidden);
  vm.defineMethod(
      videoProto, "clear",
      [](Vm&, const Value& self, std::vector<Value>&) -> Value {
        Object* o = self.asObject();
        if (auto* v = o ? dynamic_cast<VideoObject*>(o) : nullptr) v->clear();
        return Value();
      },
      hidden);
}

}  // namespace vantorel::player::avm1
