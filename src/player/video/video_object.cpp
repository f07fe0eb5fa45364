#include "player/video/video_object.h"

#include <algorithm>
#include <cmath>

#include "player/avm1/vm.h"
#include "player/display/stage.h"

namespace vantorel::player {

using avm1::Object;
using avm1::Value;

NetStreamState* netStreamOf(Object* o) {
  return o && o->native ? dynamic_cast<NetStreamState*>(o->native.get()) : nullptr;
}

bool VideoObject::getSpecial(avm1::Vm& vm, const std::string& name, Value& out) {
  // The size of the picture coming in, not of the object on the stage.
  if (name == "width" || name == "height") {
    const video::Picture* p = picture();
    out = Value(p ? (name == "width" ? p->width : p->height) : 0);
    return true;
  }
  if (name == "smoothing") {
    out = Value(smoothing);
    return true;
  }
  if (name == "deblocking") {
    out = Value(deblocking);
    return true;
  }
  return DisplayObject::getSpecial(vm, name, out);
}

bool VideoObject::setSpecial(avm1::Vm& vm, const std::string& name, const Value& v) {
  if (name == "width" || name == "height") return true;  // read-only
  if (name == "smoothing") {
    smoothing = vm.toBoolean(v);
    return true;
  }
  if (name == "deblocking") {
    deblocking = vm.toInt(v);
    return true;
  }
  return DisplayObject::setSpecial(vm, name, v);
}

void VideoObject::traceRefs(std::vector<Object*>& out) {
  DisplayObject::traceRefs(out);
  if (source) out.push_back(source);
}

void VideoObject::clear() {
  cleared_ = true;
  NetStreamState* s = netStreamOf(source);
  clearedAt_ = s ? s->serial : 0;
}

const video::Picture* VideoObject::picture() {
  if (source) {
    NetStreamState* s = netStreamOf(source);
    if (!s || !s->hasPicture || (cleared_ && s->serial == clearedAt_)) return nullptr;
    cleared_ = false;
    return &s->picture;
  }
  if (!stream || stream->packets.empty()) return nullptr;
  // The frame the ratio names, or the last one before it the movie has.
  auto at = stream->packets.upper_bound(uint16_t(std::clamp(ratio, 0, 65535)));
  if (at == stream->packets.begin()) return nullptr;
  int target = std::prev(at)->first;
  if (target != decodedFrame_) {
    if (!decoder_) decoder_ = video::Decoder::create(stream->codec, video::Container::Swf);
    if (!decoder_) return nullptr;
    // Decoding goes on from the frame shown when it can; otherwise it
    // starts again from the last keyframe at or before the target (or the
    // stream's first frame when none says it is one).
    auto from = stream->packets.begin();
    bool onward = decodedFrame_ >= 0 && decodedFrame_ < target;
    if (onward) {
      from = stream->packets.upper_bound(uint16_t(decodedFrame_));
    } else {
      for (auto it = std::prev(at);; --it) {
        if (video::isKeyframe(stream->codec, video::Container::Swf, movie->bytes(it->second),
                              it->second.length)) {
          from = it;
          break;
        }
        if (it == stream->packets.begin()) break;
      }
      decoder_->reset();
    }
    for (auto it = from; it != at; ++it)
      if (decoder_->decode(movie->bytes(it->second), it->second.length, picture_))
        hasPicture_ = true;
    decodedFrame_ = target;
    cleared_ = false;
  }
  return hasPicture_ && !cleared_ ? &picture_ : nullptr;
}

uint64_t VideoObject::pictureSerial() {
  NetStreamState* s = netStreamOf(source);
  return (s ? s->serial * 2 : 0) + (cleared_ ? 1 : 0);
}

DisplayObject* makeVideoObject(Stage& stage, avm1::Vm& vm,
                               std::shared_ptr<const VideoStreamInfo> info) {
  Object* proto = nullptr;
  if (Object* ctor = vm.get(vm.global, "Video").asObject())
    proto = vm.get(ctor, "prototype").asObject();
  auto* v = vm.heap.make<VideoObject>(stage, proto ? proto : vm.objectProto);
  if (info) {
    v->smoothing = info->smoothing;
    v->deblocking = info->deblocking;
  }
  v->stream = std::move(info);
  return v;
}

namespace {

void report(NetStreamState& s, const char* code, const char* level) {
  s.statuses.emplace_back(code, level);
}

// Decodes the packets due by the stream's time; the script data tags due
// by then are delivered after.
void catchUp(avm1::Vm& vm, Object* o, NetStreamState& s) {
  const auto& packets = s.flv.video;
  const auto* base = reinterpret_cast<const uint8_t*>(s.bytes->data());
  while (s.nextPacket < packets.size() && packets[s.nextPacket].timeMs <= s.timeMs) {
    const video::FlvVideoPacket& p = packets[s.nextPacket++];
    if (!s.decoder || s.decoderCodec != p.codec) {
      s.decoder = video::Decoder::create(p.codec, video::Container::Flv);
      s.decoderCodec = p.codec;
    }
    if (s.decoder && s.decoder->decode(base + p.offset, p.size, s.picture)) {
      s.hasPicture = true;
      ++s.serial;
    }
  }
  while (s.nextScript < s.flv.scripts.size() && s.flv.scripts[s.nextScript].timeMs <= s.timeMs) {
    const video::FlvScriptTag& tag = s.flv.scripts[s.nextScript++];
    std::function<Value(const video::AmfValue&, int)> toValue = [&](const video::AmfValue& a,
                                                                    int depth) -> Value {
      using T = video::AmfValue::Type;
      switch (a.type) {
        case T::Number:
        case T::Date:
          return Value(a.number);
        case T::Boolean:
          return Value(a.boolean);
        case T::String:
          return Value(a.string);
        case T::Null:
          return Value::null();
        case T::Undefined:
          return Value();
        case T::Object: {
          Object* obj = vm.makeObject();
          for (const auto& [name, v] : a.members) vm.put(obj, name, toValue(v, depth + 1));
          return Value(obj);
        }
        case T::Array: {
          std::vector<Value> items;
          for (const auto& v : a.items) items.push_back(toValue(v, depth + 1));
          return Value(vm.makeArray(items));
        }
      }
      return Value();
    };
    vm.callHandler(o, tag.name, {toValue(tag.value, 0)});
  }
}

}  // namespace

void advanceNetStreams(Stage& stage) {
  avm1::Vm& vm = stage.vm();
  double now = stage.now();
  // A copy: handlers may close streams or start new ones.
  for (Object* o : std::vector<Object*>(stage.netStreams)) {
    NetStreamState* s = netStreamOf(o);
    if (!s) continue;
    auto tell = [&] {
      auto statuses = std::move(s->statuses);
      s->statuses.clear();
      for (auto& [code, level] : statuses) {
        Object* info = vm.makeObject();
        vm.put(info, "code", Value(code));
        vm.put(info, "level", Value(level));
        vm.callHandler(o, "onStatus", {Value(info)});
      }
    };
    // What the scripts' calls caused comes first, then what playing on
    // brings.
    tell();
    if (!s->playing || !s->bytes) continue;
    bool ending = false;
    if (s->clockMs < 0) s->clockMs = now;
    if (!s->paused && !s->ended) {
      s->timeMs = s->baseMs + (now - s->clockMs);
      if (s->timeMs >= s->flv.lastTimeMs) {
        s->timeMs = s->flv.lastTimeMs;
        s->ended = ending = true;
      }
    }
    catchUp(vm, o, *s);
    if (ending) {
      report(*s, "NetStream.Play.Stop", "status");
      report(*s, "NetStream.Buffer.Flush", "status");
      report(*s, "NetStream.Buffer.Empty", "status");
      tell();
    }
  }
}

}  // namespace vantorel::player
