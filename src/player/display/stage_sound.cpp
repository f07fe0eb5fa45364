// The stage's sound: event sounds started by timelines, buttons and
// scripts, stream sounds kept with their timelines, and the frame's mix.

#include <algorithm>
#include <cmath>

#include "player/display/stage.h"
#include "player/sound/decode.h"

namespace vantorel::player {

std::shared_ptr<const sound::Pcm> Stage::soundSamples(std::shared_ptr<Movie> movie, uint16_t id) {
  resolveCharacter(movie, id);
  if (!movie) return nullptr;
  auto cached = movie->decodedSounds.find(id);
  if (cached != movie->decodedSounds.end()) return cached->second;
  auto it = movie->characters.find(id);
  if (it == movie->characters.end() || it->second.kind != CharacterKind::Sound) return nullptr;
  const TagRef& t = it->second.definition;
  if (t.length < 7) return nullptr;
  const uint8_t* p = movie->bytes(t);
  sound::Format f = sound::Format::fromFlags(p[2]);
  std::string problem;
  auto pcm = std::make_shared<const sound::Pcm>(
      sound::decodeEvent(f, p + 7, t.length - 7, it->second.soundSamples, problem));
  if (!problem.empty()) log("Sound " + std::to_string(id) + ": " + problem);
  movie->decodedSounds[id] = pcm;
  return pcm;
}

int Stage::startSound(const std::shared_ptr<Movie>& movie, uint16_t id, DisplayObject* owner,
                      avm1::Object* script, const SoundStart& how) {
  std::shared_ptr<Movie> defining = movie;
  uint16_t definingId = id;
  resolveCharacter(defining, definingId);
  if (!defining) return 0;
  if (how.stop) {
    stopSounds(nullptr, true, defining.get(), definingId);
    return 0;
  }
  if (how.noMultiple) {
    for (auto& c : mixer.channels())
      if (!c.stream && c.movie == defining.get() && c.soundId == definingId) return c.id;
  }
  auto pcm = soundSamples(defining, definingId);
  if (!pcm) return 0;
  sound::Channel c;
  c.data = pcm;
  c.inPoint = how.inPoint;
  c.outPoint = how.outPoint;
  c.pos = how.inPoint + how.offset;
  c.loopsLeft = std::max(how.loops, 1);
  c.envelope = how.envelope;
  c.movie = defining.get();
  c.soundId = definingId;
  c.owner = owner;
  c.script = script;
  return mixer.start(std::move(c)).id;
}

namespace {

// A SOUNDINFO record; false when it is cut short.
bool readSoundInfo(BitReader& r, Stage::SoundStart& how) {
  uint8_t flags = r.u8();
  how.stop = flags & 0x20;
  how.noMultiple = flags & 0x10;
  // Points and envelope positions count 44.1 kHz samples, the mix's own.
  if (flags & 0x01) how.inPoint = r.u32();
  if (flags & 0x02) how.outPoint = r.u32();
  if (flags & 0x04) how.loops = r.u16();
  if (flags & 0x08) {
    int points = r.u8();
    for (int i = 0; i < points && r.ok(); ++i) {
      sound::EnvelopePoint e;
      e.pos = r.u32();
      e.left = float(std::min<int>(r.u16(), 32768)) / 32768.0f;
      e.right = float(std::min<int>(r.u16(), 32768)) / 32768.0f;
      if (r.ok()) how.envelope.push_back(e);
    }
  }
  return r.ok();
}

}  // namespace

void Stage::startSoundTag(DisplayObject* owner, const std::shared_ptr<Movie>& movie,
                          const uint8_t* p, size_t size, bool byClass) {
  BitReader r(p, size);
  uint16_t id = 0;
  std::string className;
  if (byClass) {
    className = r.strToEnd();
  } else {
    id = r.u16();
  }
  SoundStart how;
  if (!readSoundInfo(r, how)) return;  // cut short: nothing plays rather than a guess
  if (byClass) {
    // StartSound2 names the sound by its export name.
    auto it = movie->exports.find(className);
    if (it == movie->exports.end()) return;
    id = it->second;
  }
  startSound(movie, id, owner, nullptr, how);
}

void Stage::buttonSound(DisplayObject* button, int transition) {
  std::shared_ptr<Movie> movie = button->movie;
  uint16_t id = button->characterId;
  resolveCharacter(movie, id);
  if (!movie) return;
  auto it = movie->characters.find(id);
  if (it == movie->characters.end() || !it->second.buttonSound.length) return;
  const TagRef& t = it->second.buttonSound;
  BitReader r(movie->bytes(t), t.length);
  r.u16();  // the button
  // Four entries in order: over to up, up to over, over to down, down to
  // over; each a sound id and, when not zero, its sound info.
  for (int i = 0; i <= transition; ++i) {
    uint16_t sound = r.u16();
    SoundStart how;
    if (!r.ok() || (sound && !readSoundInfo(r, how))) return;
    if (i == transition && sound) startSound(movie, sound, button, nullptr, how);
  }
}

void Stage::stopSounds(DisplayObject* owner, bool everyOwner, const Movie* movie, uint16_t id) {
  for (auto& c : mixer.channels()) {
    if (c.stream) continue;
    if (!everyOwner && c.owner != owner) continue;
    if (movie && (c.movie != movie || c.soundId != id)) continue;
    c.finished = true;
  }
}

void Stage::stopAllSounds() {
  // Streams stop too but start again with their timelines' next blocks.
  for (auto& c : mixer.channels()) c.finished = true;
  streams_.clear();
}

void Stage::streamBlock(MovieClip* clip, const TagRef& t) {
  const auto& tl = clip->timeline;
  if (!tl || !tl->hasStream) return;
  StreamState& s = streams_[clip];
  sound::Channel* c = s.channel ? mixer.find(s.channel) : nullptr;
  if (!c || c->finished) {
    s.decoder = std::make_unique<sound::StreamDecoder>(sound::Format::fromFlags(tl->streamFlags));
    sound::Channel n;
    n.stream = true;
    n.owner = clip;
    n.movie = clip->movie.get();
    c = &mixer.start(std::move(n));
    s.channel = c->id;
  }
  std::string problem;
  s.decoder->block(clip->movie->bytes(t), t.length, c->pending, problem);
  if (!problem.empty() && c->framesPlayed == 0 && c->pending.empty()) log(problem);
  // A stream that runs ahead of its timeline (blocks longer than frames)
  // loses its oldest part rather than lagging further behind the pictures.
  size_t limit = size_t(sound::kMixRate);
  size_t queued = c->pending.size() / 2 - c->pendingPos;
  if (queued > limit) c->pendingPos += queued - limit;
}

void Stage::stopStream(MovieClip* clip) {
  auto it = streams_.find(clip);
  if (it == streams_.end()) return;
  if (sound::Channel* c = mixer.find(it->second.channel)) c->finished = true;
  streams_.erase(it);
}

void Stage::soundGains(sound::Channel& c) {
  // Each clip on the way up applies its own transform after its child's,
  // the player's global one last.
  double g[4] = {1, 0, 0, 1};  // ll, rl, lr, rr
  auto apply = [&](const SoundTransform& t) {
    double v = t.volume / 100.0;
    double m[4] = {t.ll / 100.0 * v, t.rl / 100.0 * v, t.lr / 100.0 * v, t.rr / 100.0 * v};
    double n[4] = {m[0] * g[0] + m[1] * g[2], m[0] * g[1] + m[1] * g[3], m[2] * g[0] + m[3] * g[2],
                   m[2] * g[1] + m[3] * g[3]};
    std::copy(n, n + 4, g);
  };
  for (auto* d = static_cast<const DisplayObject*>(c.owner); d; d = d->parent) apply(d->sound);
  apply(globalSound);
  // Mixer order: left-to-left, right-to-left, left-to-right, right-to-right.
  for (int i = 0; i < 4; ++i) c.gain[i] = float(g[i]);
}

void Stage::mixFrame() {
  auto events = std::move(soundEvents);
  soundEvents.clear();
  soundEventObjects.clear();
  for (auto& e : events) {
    try {
      e();
    } catch (avm1::ScriptAbort& a) {
      log(a.message);
    } catch (avm1::ScriptThrow& t) {
      reportUncaught(t.value);
    }
  }
  // Streams end with their timelines: a stopped or removed clip is silent.
  for (auto it = streams_.begin(); it != streams_.end();) {
    MovieClip* clip = it->first;
    sound::Channel* c = mixer.find(it->second.channel);
    if (!c || clip->removed || !clip->playing) {
      if (c) c->finished = true;
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& c : mixer.channels()) soundGains(c);
  // Whole frames of the mix per frame of the clock, the fraction carried.
  double perFrame = sound::kMixRate / std::max(frameRate(), 0.01);
  double before = mixedFrames_;
  mixedFrames_ += perFrame;
  size_t frames = size_t(std::floor(mixedFrames_) - std::floor(before));
  std::vector<sound::Channel> ended;
  if (collectAudio) {
    mixer.mix(frames, audioOut, ended);
  } else if (!mixer.channels().empty()) {
    // Heard by no one but still timed. With no channel there is nothing to
    // mix, so a very slow frame rate costs no minutes of thrown-away silence.
    sound::Pcm discard;
    mixer.mix(frames, discard, ended);
  }
  for (auto& c : ended) {
    if (!c.script) continue;
    // A script's sound reports its end once it played to the last loop.
    if (c.data && c.pos < c.outPoint) continue;
    auto* o = const_cast<avm1::Object*>(static_cast<const avm1::Object*>(c.script));
    try {
      vm_->callHandler(o, "onSoundComplete");
    } catch (avm1::ScriptAbort& a) {
      log(a.message);
    } catch (avm1::ScriptThrow& t) {
      reportUncaught(t.value);
    }
  }
}

}  // namespace vantorel::player
