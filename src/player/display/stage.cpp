#include "player/display/stage.h"

#include "player/display/button.h"
#include "player/display/text_html.h"
#include "player/display/text_metrics.h"
#include "player/video/video_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace vantorel::player {

using avm1::Code;
using avm1::Object;
using avm1::Value;

namespace {

double systemDateNow() {
  return std::floor(double(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count()));
}

struct Placement {
  bool move = false;
  bool hasCharacter = false, hasMatrix = false, hasName = false, hasRatio = false;
  bool hasClipActions = false;
  int depth = 0;
  uint16_t id = 0;
  Matrix matrix;
  std::string name;
  int ratio = 0;
  int visible = -1;  // PlaceObject3's visibility byte; -1 when absent
  bool hasFilters = false;
  std::vector<Filter> filters;
  std::vector<ClipAction> actions;
};

Placement parsePlace(const Movie& movie, const TagRef& t) {
  Placement p;
  BitReader b(movie.bytes(t), t.length);
  if (t.code == tag::PlaceObject) {
    p.hasCharacter = true;
    p.id = b.u16();
    p.depth = b.u16();
    p.hasMatrix = true;
    p.matrix = toMatrix(b.matrix());
    return p;
  }
  uint8_t f = b.u8();
  uint8_t f2 = t.code == tag::PlaceObject3 ? b.u8() : 0;
  p.depth = b.u16();
  p.hasClipActions = f & 0x80;
  bool hasClipDepth = f & 0x40;
  p.hasName = f & 0x20;
  p.hasRatio = f & 0x10;
  bool hasCx = f & 0x08;
  p.hasMatrix = f & 0x04;
  p.hasCharacter = f & 0x02;
  p.move = f & 0x01;
  if (t.code == tag::PlaceObject3 && ((f2 & 0x08) || ((f2 & 0x10) && p.hasCharacter))) b.strToEnd();
  if (p.hasCharacter) p.id = b.u16();
  if (p.hasMatrix) p.matrix = toMatrix(b.matrix());
  if (hasCx) b.colourTransform(true);
  if (p.hasRatio) p.ratio = b.u16();
  if (p.hasName) p.name = b.strToEnd();
  if (hasClipDepth) b.u16();
  if (t.code == tag::PlaceObject3) {
    if ((f2 & 0x01) && !readFilters(b, p.filters)) return p;
    p.hasFilters = f2 & 0x01;
    if (f2 & 0x02) b.u8();
    if (f2 & 0x04) b.u8();
    if (f2 & 0x20) p.visible = b.u8() != 0;
    if (f2 & 0x40) b.skip(4);
  }
  if (p.hasClipActions && b.ok()) {
    bool wide = movie.version >= 6;
    b.u16();
    if (wide)
      b.u32();
    else
      b.u16();
    while (b.ok()) {
      uint32_t ev;
      if (wide) {
        uint8_t e0 = b.u8(), e1 = b.u8(), e2 = b.u8(), e3 = b.u8();
        ev = (uint32_t(e0) << 24) | (uint32_t(e1) << 16) | (uint32_t(e2) << 8) | e3;
      } else {
        uint8_t e0 = b.u8(), e1 = b.u8();
        ev = (uint32_t(e0) << 24) | (uint32_t(e1) << 16);
      }
      if (ev == 0 || !b.ok()) break;
      uint32_t size = b.u32();
      size_t start = b.pos();
      if (!b.ok() || size > t.length - start) break;
      ClipAction ca;
      ca.events = ev;
      uint32_t codeStart = uint32_t(t.offset + start);
      if (ev & clip_event::KeyPress) {
        ca.keyCode = b.u8();
        ++codeStart;
      }
      ca.code = Code{movie.data, codeStart, uint32_t(t.offset + start + size), movie.version};
      p.actions.push_back(ca);
      b.skip(size - (b.pos() - start));
    }
  }
  return p;
}

void setMatrix(DisplayObject* d, const Matrix& m) {
  d->matrix = m;
  d->xscale = std::sqrt(m.a * m.a + m.b * m.b) * 100;
  d->yscale = std::sqrt(m.c * m.c + m.d * m.d) * 100;
  d->rotation = std::atan2(m.b, m.a) * 180 / M_PI;
  if (m.a * m.d - m.b * m.c < 0) d->yscale = -d->yscale;
}

int instanceCounter = 0;

}  // namespace

void TextField::applyHtml(const std::string& html, const HtmlStyles* styles) {
  // A paragraph without an alignment of its own is left-aligned.
  TextFormat base = newFormat;
  base.align = "left";
  StyledText styled = parseHtml(html, base, multiline, condenseWhite, styles);
  newFormat.align = lastParagraphAlign(styled);
  setStyledText(std::move(styled.text), std::move(styled.formats));
}

Stage::Stage() = default;
Stage::~Stage() = default;

void Stage::trace(const std::string& text) {
  std::string t = text;
  for (char& c : t)
    if (c == '\r') c = '\n';
  if (traceHandler) traceHandler(t);
}

void Stage::log(const std::string& message) {
  if (logHandler) logHandler(message);
}

DisplayObject* Stage::level(int n) {
  auto it = levels.find(n);
  return it == levels.end() ? nullptr : it->second;
}

MovieClip* Stage::makeRootClip(std::shared_ptr<Movie> movie, int lvl) {
  auto* c = vm_->heap.make<MovieClip>(*this, vm_->movieClipProto);
  c->movie = movie;
  c->timeline = std::shared_ptr<const Timeline>(movie, &movie->main);
  c->level = lvl;
  c->depth = lvl;
  c->bounds = movie->frame;
  levels[lvl] = c;
  execList.push_back(c);
  return c;
}

void Stage::loadRoot(std::shared_ptr<Movie> movie) {
  if (scriptHeld()) {
    deferredRoot_ = std::move(movie);
    return;
  }
  deferredRoot_.reset();
  // Sounds belong to the old movie's clips and objects.
  mixer.stopAll();
  streams_.clear();
  soundEvents.clear();
  soundEventObjects.clear();
  levels.clear();
  execList.clear();
  boundFields.clear();
  netStreams.clear();
  for (auto& q : queue_) q.clear();
  intervals_.clear();
  movieLoads_.clear();
  awaitingInit_.clear();
  textLoads_.clear();
  fileDialogs.clear();
  leaving_.clear();
  root_ = nullptr;
  {
    // Objects of the old movie are gone; the pointer stays where it is.
    InputState fresh;
    fresh.mouseX = input.mouseX;
    fresh.mouseY = input.mouseY;
    fresh.buttonDown = input.buttonDown;
    input = fresh;
  }
  vm_.reset();
  rootMovie_ = movie;
  vm_ = std::make_unique<avm1::Vm>(*this, movie->version);
  if (scriptTimeLimit.count() > 0) vm_->scriptTimeLimit = scriptTimeLimit;
  // A movie's own limit counts its running action list as the first level.
  if (movie->maxRecursionDepth > 0) vm_->maxCallDepth = std::max(movie->maxRecursionDepth - 1, 1);
  root_ = makeRootClip(movie, 0);
  timeMs_ = 0;
  started_ = std::chrono::steady_clock::now();
  startDateMs_ = systemDateNow();
  quitRequested = false;
  instanceCounter = 0;
  globalSound = SoundTransform();
  scaleMode = "showAll";
}

int Stage::stageWidth() const {
  if (scaleMode == "noScale" && viewportWidth > 0) return viewportWidth;
  return rootMovie_ ? (rootMovie_->frame.xMax - rootMovie_->frame.xMin) / 20 : 0;
}

int Stage::stageHeight() const {
  if (scaleMode == "noScale" && viewportHeight > 0) return viewportHeight;
  return rootMovie_ ? (rootMovie_->frame.yMax - rootMovie_->frame.yMin) / 20 : 0;
}

void Stage::loadLevel(int lvl, std::shared_ptr<Movie> movie) {
  if (lvl == 0 || !root_) {
    loadRoot(movie);
    return;
  }
  unloadLevel(lvl);
  makeRootClip(movie, lvl);
}

void Stage::loadIntoClip(MovieClip* clip, std::shared_ptr<Movie> movie) {
  if (!clip->parent) {
    loadLevel(clip->level, movie);
    return;
  }
  // The clip keeps its place and name; its contents and variables go.
  for (auto& [d, c] : std::map<int, DisplayObject*>(clip->children)) removeObject(c);
  clip->props() = avm1::PropertyMap();
  if (!clip->placedFrom) clip->placedFrom = clip->movie;
  clip->movie = movie;
  clip->timeline = std::shared_ptr<const Timeline>(movie, &movie->main);
  clip->currentFrame = -1;
  clip->playing = true;
  clip->initialized = false;
}

void Stage::unloadLevel(int lvl) {
  auto it = levels.find(lvl);
  if (it == levels.end()) return;
  MovieClip* c = it->second;
  if (lvl == 0) {
    for (auto& [d, ch] : std::map<int, DisplayObject*>(c->children)) removeObject(ch);
    c->timeline = nullptr;
    c->playing = false;
    return;
  }
  unloadTree(c);
  levels.erase(it);
}

// ---- frame loop -----------------------------------------------------------

// The scripts of one frame: events, frame actions, queued lists and the
// timers due. They share one time limit, however many action lists they
// queue for one another.
void Stage::runFrameScripts() {
  struct FrameScripts {
    avm1::Vm& vm;
    explicit FrameScripts(avm1::Vm& v) : vm(v) { vm.enterScript(); }
    ~FrameScripts() { vm.leaveScript(); }
  } frameScripts{*vm_};
  std::vector<DisplayObject*> list = execList;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    DisplayObject* d = *it;
    if (d->removed) continue;
    MovieClip* c = d->asMovieClip();
    if (!c || c->asButton()) continue;
    // A level's load event follows its first frame's actions; a movie just
    // loaded into a clip gives the clip's load event before them.
    bool levelLoads = false;
    if (!c->initialized) {
      c->initialized = true;
      levelLoads = c->parent == nullptr;
      if (!levelLoads) dispatchClipEvent(c, clip_event::Load, true);
    } else {
      dispatchClipEvent(c, clip_event::EnterFrame);
    }
    if (c->playing || c->currentFrame < 0) runClipFrame(c, true);
    if (levelLoads) dispatchClipEvent(c, clip_event::Load);
  }
  runActionQueue();
  finishLeaving();
  runActionQueue();
  // Then the clock moves on by one frame and timers due in it fire.
  timeMs_ += 1000.0 / frameRate();
  try {
    runIntervals();
  } catch (avm1::ScriptAbort& a) {
    log(a.message);
  }
}

void Stage::advance() {
  if (deferredRoot_ && !scriptHeld()) loadRoot(deferredRoot_);
  if (!root_) return;
  advanceNetStreams(*this);
  runFrameScripts();
  // Text asked for by this frame's scripts or earlier arrives now, after
  // them, as a load finishing between frames.
  finishTextLoads();
  showFileDialogs();
  // Movies asked for take their places between frames too.
  finishMovieLoads();
  // A copy: reading a bound variable can run a getter, and the getter a
  // command that lets frames play meanwhile.
  for (TextField* tf : std::vector<TextField*>(boundFields))
    if (!tf->removed) updateBoundText(tf);
  execList.erase(
      std::remove_if(execList.begin(), execList.end(), [](DisplayObject* d) { return d->removed; }),
      execList.end());
  if (++framesSinceGc_ >= 60 || vm_->heap.size() - vm_->heap.pinned() > 200000) collectGarbage();
}

void Stage::showFileDialogs() {
  // A dialog's handlers may open the next one; that waits for a later frame.
  auto dialogs = std::move(fileDialogs);
  fileDialogs.clear();
  for (auto& d : dialogs) {
    try {
      d.show();
    } catch (avm1::ScriptAbort& a) {
      log(a.message);
    } catch (avm1::ScriptThrow& t) {
      reportUncaught(t.value);
    }
  }
}

void Stage::collectGarbage() {
  framesSinceGc_ = 0;
  std::vector<Object*> roots;
  roots.push_back(vm_->global);
  for (Object* o : vm_->intrinsicPrototypes())
    if (o) roots.push_back(o);
  for (auto& [l, c] : levels) roots.push_back(c);
  for (auto* d : execList) roots.push_back(d);
  for (auto* d : boundFields) roots.push_back(d);
  for (auto* s : netStreams) roots.push_back(s);
  for (auto& q : queue_)
    for (auto& a : q) roots.push_back(a.clip);
  for (auto& iv : intervals_) {
    if (iv.obj) roots.push_back(iv.obj);
    if (auto* o = iv.fn.asObject()) roots.push_back(o);
    for (auto& a : iv.args)
      if (auto* o = a.asObject()) roots.push_back(o);
  }
  for (auto& r : vm_->globalRegisters)
    if (auto* o = r.asObject()) roots.push_back(o);
  for (auto* o : vm_->extraRoots) roots.push_back(o);
  for (auto& d : fileDialogs) roots.push_back(d.owner);
  for (auto& l : textLoads_) roots.push_back(l.target);
  for (auto& l : movieLoads_) {
    if (l.into) roots.push_back(l.into);
    if (l.loader) roots.push_back(l.loader);
  }
  for (auto& [loader, target] : awaitingInit_) {
    roots.push_back(loader);
    roots.push_back(target);
  }
  input.addRoots(roots);
  for (auto* d : leaving_) roots.push_back(d);
  // Playing sounds keep their clips (for volume) and Sound objects (for
  // onSoundComplete) alive.
  for (auto& c : mixer.channels()) {
    if (c.owner) roots.push_back(const_cast<DisplayObject*>(static_cast<const DisplayObject*>(c.owner)));
    if (c.script) roots.push_back(const_cast<Object*>(static_cast<const Object*>(c.script)));
  }
  for (auto& [clip, s] : streams_) roots.push_back(clip);
  for (auto* o : soundEventObjects) roots.push_back(o);
  vm_->propertyInserts = vm_->heap.collect(roots);
  boundFields.erase(std::remove_if(boundFields.begin(), boundFields.end(),
                                   [](TextField* t) { return t->removed; }),
                    boundFields.end());
}

void Stage::runActionQueue() {
  if (!vm_) return;
  int guard = 0;
  bool outOfTime = false;
  while (guard++ < 200000) {
    QueuedAction a;
    bool found = false;
    for (auto& q : queue_) {
      if (!q.empty()) {
        a = std::move(q.front());
        q.pop_front();
        found = true;
        break;
      }
    }
    if (!found) break;
    bool unloadAction = a.handler == "onUnload" || a.handler == "unload";
    struct Done {
      DisplayObject* d;
      bool on;
      ~Done() {
        if (on && d->unloadsPending > 0) --d->unloadsPending;
      }
    } done{a.clip, unloadAction};
    if (outOfTime) continue;
    if (a.clip->removed && !unloadAction) continue;
    try {
      if (a.code.data) {
        vm_->runCode(a.code, a.clip);
      } else {
        vm_->callHandler(a.clip, a.handler);
      }
    } catch (avm1::ScriptAbort& abort) {
      log(abort.message);
      // Past the time limit the rest of the queue is passed over too; the
      // next frame starts with a new limit.
      outOfTime = vm_->outOfTime();
    } catch (avm1::ScriptThrow& thrown) {
      // An uncaught script error ends the action list only.
      reportUncaught(thrown.value);
    }
  }
}

void Stage::reportUncaught(const Value& v) {
  std::string text;
  try {
    text = vm_->toString(v);
  } catch (...) {
  }
  trace("Warning: Uncaught exception, " + text);
}

void Stage::queueActions(DisplayObject* clip, const Code& code, int priority) {
  queue_[std::clamp(priority, 0, 2)].push_back(QueuedAction{clip, code, {}});
}

void Stage::queueHandler(DisplayObject* clip, const std::string& name, int priority) {
  queue_[std::clamp(priority, 0, 2)].push_back(QueuedAction{clip, Code{}, name});
}

void Stage::dispatchClipEvent(DisplayObject* d, uint32_t event, bool inOrder) {
  for (const ClipAction& ca : d->clipActions) {
    if (ca.events & event) {
      QueuedAction qa{d, ca.code, event == clip_event::Unload ? "unload" : ""};
      if (event == clip_event::Unload) ++d->unloadsPending;
      // Initialize events run with the init actions, before every construct
      // event, and those before the frame actions.
      int priority = event == clip_event::Initialize ? 0 : event == clip_event::Construct ? 1 : 2;
      queue_[inOrder ? 2 : priority].push_back(qa);
    }
  }
  const char* handler = nullptr;
  switch (event) {
    case clip_event::Load:
      handler = "onLoad";
      break;
    case clip_event::EnterFrame:
      handler = "onEnterFrame";
      break;
    case clip_event::Unload:
      handler = "onUnload";
      break;
    default:
      break;
  }
  if (handler && d->asMovieClip()) {
    if (event == clip_event::Unload) {
      // Only a handler there now keeps the clip reachable until it runs;
      // without one, references to the clip dangle at once.
      Value h;
      try {
        h = vm_->get(d, handler);
      } catch (...) {
      }
      if (!h.asObject() || !h.asObject()->asFunction()) return;
      ++d->unloadsPending;
    }
    queueHandler(d, handler, 2);
  }
}

// ---- timeline ---------------------------------------------------------------

void Stage::runClipFrame(MovieClip* clip, bool runActions) {
  if (!clip->timeline || clip->timeline->frames.empty()) return;
  int total = clip->totalFrames();
  int next = clip->currentFrame + 1;
  if (next >= total) {
    if (total == 1 && clip->currentFrame == 0) return;
    if (!clip->timeline->complete) return;
    gotoFrame(clip, 0, true);
    return;
  }
  clip->currentFrame = next;
  runFrameTags(clip, next, runActions);
}

void Stage::runFrameTags(MovieClip* clip, int frame, bool runActions) {
  if (!clip->timeline || frame < 0 || frame >= int(clip->timeline->frames.size())) return;
  auto tl = clip->timeline;  // the clip may be reloaded while tags run
  auto movie = clip->movie;
  for (const TagRef& t : tl->frames[size_t(frame)]) {
    // Tags belong to the movie they came from: a clip reloaded meanwhile
    // (a constructor held by the host lets frames run) takes no more.
    if (clip->removed || clip->timeline != tl) return;
    switch (t.code) {
      case tag::PlaceObject:
      case tag::PlaceObject2:
      case tag::PlaceObject3:
        applyPlace(clip, t, false);
        break;
      case tag::RemoveObject:
      case tag::RemoveObject2:
        applyRemove(clip, t);
        break;
      case tag::DoAction:
        if (runActions)
          queueActions(clip, Code{movie->data, t.offset, t.offset + t.length, movie->version}, 2);
        break;
      case tag::StartSound:
      case tag::StartSound2:
        // Sounds of frames passed over by a jump do not start.
        if (runActions) startSoundTag(clip, movie, movie->bytes(t), t.length, t.code == tag::StartSound2);
        break;
      case tag::SoundStreamBlock:
        if (runActions) streamBlock(clip, t);
        break;
      case tag::DoInitAction: {
        if (t.length < 2) break;
        const uint8_t* p = movie->bytes(t);
        uint16_t sprite = uint16_t(p[0] | (p[1] << 8));
        // Init actions belong to a sprite the movie has defined by then
        // (or imported); those of any other id never run.
        auto c = movie->characters.find(sprite);
        if (c == movie->characters.end() ||
            (c->second.kind == CharacterKind::Sprite && c->second.definition.offset > t.offset))
          break;
        if (movie->initActionsRun.insert(sprite).second) {
          queueActions(clip, Code{movie->data, t.offset + 2, t.offset + t.length, movie->version},
                       0);
        }
        break;
      }
      default:
        break;
    }
  }
}

void Stage::gotoFrame(MovieClip* clip, int frame, bool play) {
  if (!clip->timeline) return;
  // Placing a clip can run its constructor, and a held constructor lets
  // frames run that may reload this clip: the walk stops when it changes.
  const auto tl = clip->timeline;
  auto same = [&] { return !clip->removed && clip->timeline == tl; };
  int total = clip->totalFrames();
  if (frame >= total) frame = total - 1;
  if (frame < 0) frame = 0;
  clip->playing = play;
  if (frame == clip->currentFrame) return;
  // A jump breaks the stream: it starts again from the new frame's block.
  stopStream(clip);
  if (frame > clip->currentFrame) {
    for (int f = clip->currentFrame + 1; f <= frame && same(); ++f) {
      clip->currentFrame = f;
      runFrameTags(clip, f, f == frame);
    }
    return;
  }
  // Going back, the player rebuilds the display list of the target frame
  // from the timeline. At depths the timeline owns (below script depth 0):
  // an object a placement made survives when the target frame has an
  // instance at its depth with the same ratio (the authoring tool numbers
  // its instances by ratio) and the same character, or any character once
  // swapDepths moved it there; other placed objects go, and so do the
  // objects scripts made at those depths. The frame's objects missing then
  // are made anew; depths that hold a survivor take nothing from the
  // timeline. Script depths are left alone.
  struct Life {
    uint16_t id;
    int ratio;
    size_t born;  // the tag that made the instance, counted from frame 0
  };
  std::map<int, Life> want;
  size_t index = 0;
  for (int f = 0; f <= frame; ++f) {
    for (const TagRef& t : tl->frames[size_t(f)]) {
      ++index;
      if (t.code == tag::PlaceObject || t.code == tag::PlaceObject2 ||
          t.code == tag::PlaceObject3) {
        Placement p = parsePlace(*clip->movie, t);
        auto it = want.find(p.depth);
        if (p.hasCharacter && (!p.move || it == want.end() || it->second.id != p.id)) {
          want[p.depth] = {p.id, p.ratio, index};
        } else if (it != want.end() && p.hasRatio) {
          it->second.ratio = p.ratio;
        }
      } else if (t.code == tag::RemoveObject || t.code == tag::RemoveObject2) {
        BitReader b(clip->movie->bytes(t), t.length);
        if (t.code == tag::RemoveObject) b.u16();
        want.erase(b.u16());
      }
    }
  }
  auto timelineZone = [](const DisplayObject* d) {
    return !d->leaving && d->depth >= 0 && d->depth < 16384;
  };
  for (auto& [d, child] : std::map<int, DisplayObject*>(clip->children)) {
    if (!timelineZone(child)) continue;
    auto it = want.find(d);
    bool keep;
    if (child->placeFrame < 0)
      keep = false;
    else
      keep = it != want.end() && child->ratio == it->second.ratio &&
             (child->placedByScript || isInstanceOf(child, clip, it->second.id));
    if (!keep) removeObject(child);
  }
  clip->currentFrame = -1;
  // Replay the timeline up to the target frame, without actions but those
  // of the target frame. Lives that ended before it are played through as
  // well: their clips are made and removed again, so a clip with unload
  // handlers runs its events and lingers until they have run, as in the
  // player. One made where a survivor stands borrows the depth meanwhile.
  std::set<DisplayObject*> fresh;           // made by this replay
  std::map<int, DisplayObject*> displaced;  // survivors lending their depth
  auto giveBack = [&](int depth) {
    auto lent = displaced.find(depth);
    if (lent == displaced.end()) return;
    if (DisplayObject* other = clip->childAtDepth(depth)) removeObject(other);
    clip->children[depth] = lent->second;
    displaced.erase(lent);
  };
  auto place = [&](const TagRef& t, int depth) {
    DisplayObject* before = clip->childAtDepth(depth);
    applyPlace(clip, t, true);
    DisplayObject* after = clip->childAtDepth(depth);
    if (after && after != before) fresh.insert(after);
  };
  auto survivor = [](const DisplayObject* d) { return !d->placedByScript && d->placeFrame >= 0; };
  index = 0;
  for (int f = 0; f <= frame && same(); ++f) {
    clip->currentFrame = f;
    for (const TagRef& t : tl->frames[size_t(f)]) {
      if (!same()) break;
      ++index;
      if (t.code == tag::PlaceObject || t.code == tag::PlaceObject2 ||
          t.code == tag::PlaceObject3) {
        Placement p = parsePlace(*clip->movie, t);
        auto it = want.find(p.depth);
        DisplayObject* existing = clip->childAtDepth(p.depth);
        if (it == want.end() || index < it->second.born) {
          // A life that ends before the target frame.
          if (existing && !fresh.count(existing)) {
            if (!p.hasCharacter || p.move || displaced.count(p.depth)) continue;
            clip->children.erase(p.depth);
            displaced[p.depth] = existing;
          }
          place(t, p.depth);
        } else if (index == it->second.born) {
          if (displaced.count(p.depth)) {
            if (existing) removeFromTimeline(existing);
            giveBack(p.depth);
            existing = clip->childAtDepth(p.depth);
          }
          if (!existing || fresh.count(existing)) {
            place(t, p.depth);
          } else if (survivor(existing) && p.hasMatrix && !existing->transformedByScript) {
            setMatrix(existing, p.matrix);
          }
        } else if (existing && (fresh.count(existing) || survivor(existing))) {
          applyPlace(clip, t, true);
        }
      } else if (t.code == tag::RemoveObject || t.code == tag::RemoveObject2) {
        BitReader b(clip->movie->bytes(t), t.length);
        if (t.code == tag::RemoveObject) b.u16();
        int depth = b.u16();
        DisplayObject* existing = clip->childAtDepth(depth);
        if (existing && fresh.count(existing)) {
          removeFromTimeline(existing);
          giveBack(depth);
        }
      } else if (f == frame && t.code == tag::DoAction) {
        queueActions(
            clip, Code{clip->movie->data, t.offset, t.offset + t.length, clip->movie->version}, 2);
      }
    }
  }
  while (!displaced.empty()) giveBack(displaced.begin()->first);
}

DisplayObject* Stage::instantiate(MovieClip* parent, const std::shared_ptr<Movie>& placer,
                                  uint16_t id, int depth) {
  // An imported character is made from the movie that defines it, and
  // belongs to that movie from then on (its scripts, fonts and shapes).
  std::shared_ptr<Movie> movie = placer;
  resolveCharacter(movie, id);
  auto it = movie->characters.find(id);
  DisplayObject* d = nullptr;
  vm_->checkHeap();
  if (it != movie->characters.end() && it->second.kind == CharacterKind::Sprite) {
    auto* mc = vm_->heap.make<MovieClip>(*this, vm_->movieClipProto);
    mc->timeline = it->second.timeline;
    d = mc;
  } else if (it != movie->characters.end() && it->second.kind == CharacterKind::Button) {
    auto* b = vm_->heap.make<Button>(*this, vm_->buttonProto ? vm_->buttonProto : vm_->objectProto);
    b->definition = parseButtonDefinition(*movie, it->second);
    d = b;
  } else if (it != movie->characters.end() && it->second.kind == CharacterKind::Video) {
    d = makeVideoObject(*this, *vm_, it->second.video);
  } else if (it != movie->characters.end() && it->second.kind == CharacterKind::EditText) {
    auto* tf = vm_->heap.make<TextField>(*this, vm_->textFieldProto);
    const EditTextInfo& info = *it->second.editText;
    tf->variable = info.variable;
    tf->text = info.initialText;
    tf->html = info.html;
    tf->multiline = info.multiline;
    tf->wordWrap = info.wordWrap;
    tf->password = info.password;
    tf->readOnly = info.readOnly;
    tf->border = info.border;
    tf->selectable = info.selectable;
    tf->embedFonts = info.useOutlines;
    tf->textColor = info.textColor & 0xffffff;
    tf->maxChars = info.maxLength;
    tf->type = info.readOnly ? "dynamic" : "input";
    tf->width = (info.bounds.xMax - info.bounds.xMin) / 20.0;
    tf->height = (info.bounds.yMax - info.bounds.yMin) / 20.0;
    TextFormat& nf = tf->newFormat;
    nf.color = info.textColor & 0xffffff;
    if (info.fontId) {
      nf.size = info.fontHeight / 20.0;
      auto font = movie->characters.find(info.fontId);
      if (font != movie->characters.end() && font->second.kind == CharacterKind::Font)
        nf.font = font->second.fontName;
    }
    if (info.hasLayout) {
      static const char* const kAlign[] = {"left", "right", "center", "justify"};
      nf.align = kAlign[info.align & 3];
      nf.leftMargin = info.leftMargin / 20.0;
      nf.rightMargin = info.rightMargin / 20.0;
      nf.indent = info.indent / 20.0;
      nf.leading = info.leading / 20.0;
    }
    if (info.html) tf->applyHtml(info.initialText);
    tf->antiAliasType = info.antiAlias == 1 ? "advanced" : "normal";
    static const char* const kGridFit[] = {"none", "pixel", "subpixel"};
    tf->gridFitType = info.gridFit <= 2 ? kGridFit[info.gridFit] : "pixel";
    tf->thickness = info.thickness;
    tf->sharpness = info.sharpness;
    if (info.autoSize) tf->autoSize = "left";
    d = tf;
  } else {
    d = vm_->heap.make<DisplayObject>(*this, vm_->objectProto);
  }
  if (it != movie->characters.end()) d->bounds = it->second.bounds;
  if (auto* tf = d->asTextField()) tf->bounds = it->second.bounds;
  d->characterId = id;
  d->movie = movie;
  d->parent = parent;
  d->depth = depth;
  return d;
}

namespace {
// How many clips contain this one; a sprite that places itself would
// otherwise nest without end.
int nesting(DisplayObject* d) {
  int n = 0;
  for (; d && n < 10000; d = d->parent) ++n;
  return n;
}
constexpr int kMaxNesting = 250;
// Scripts attach and copy clips from script depth -16384 (list depth 0) to
// 2130690044; beyond, the player makes nothing.
constexpr int kDeepestListDepth = 2130706428;
}  // namespace

// Whether d is an instance of the character a timeline names by id.
bool Stage::isInstanceOf(const DisplayObject* d, const MovieClip* timeline, uint16_t id) {
  std::shared_ptr<Movie> movie = timeline->movie;
  resolveCharacter(movie, id);
  return d->characterId == id && (d->placedFrom ? d->placedFrom : d->movie) == movie;
}

void Stage::applyPlace(MovieClip* clip, const TagRef& t, bool fromGoto) {
  if (nesting(clip) >= kMaxNesting) return;
  Placement p = parsePlace(*clip->movie, t);
  DisplayObject* existing = clip->childAtDepth(p.depth);
  if (p.move) {
    if (!existing) {
      if (!p.hasCharacter) return;
    } else if (!p.hasCharacter || isInstanceOf(existing, clip, p.id)) {
      if (p.hasMatrix && !existing->placedByScript && !existing->transformedByScript)
        setMatrix(existing, p.matrix);
      if (p.hasRatio) existing->ratio = p.ratio;
      if (p.hasName) existing->name = p.name;
      if (p.visible >= 0) existing->visible = p.visible;
      if (p.hasFilters && !existing->filtersFromScript) existing->filters = std::move(p.filters);
      return;
    } else {
      removeObject(existing);
    }
  } else if (existing) {
    if (fromGoto && isInstanceOf(existing, clip, p.id)) {
      if (p.hasMatrix && !existing->transformedByScript) setMatrix(existing, p.matrix);
      return;
    }
    if (fromGoto)
      removeObject(existing);
    else
      return;
  }
  if (!p.hasCharacter) return;
  // A character the dictionary does not hold (never defined, or an import
  // that lent nothing) places nothing.
  std::shared_ptr<Movie> owner = clip->movie;
  uint16_t defined = p.id;
  resolveCharacter(owner, defined);
  if (!owner || !owner->characters.count(defined)) return;
  DisplayObject* d = instantiate(clip, clip->movie, p.id, p.depth);
  d->placeFrame = clip->currentFrame;
  if (p.hasMatrix) setMatrix(d, p.matrix);
  d->ratio = p.ratio;
  if (p.visible >= 0) d->visible = p.visible;
  d->filters = std::move(p.filters);
  if (p.hasName) {
    d->name = p.name;
  } else if (d->asMovieClip() || d->asTextField()) {
    d->name = "instance" + std::to_string(++instanceCounter);
  }
  d->clipActions = std::move(p.actions);
  clip->children[p.depth] = d;
  initObject(d);
}

// A class registered for the symbol gives the clip its prototype and
// constructor.
Object* Stage::applyRegisteredClass(MovieClip* mc) {
  Object* ctor = nullptr;
  if (!mc->movie) return nullptr;
  for (auto& [name, id] : mc->movie->exports) {
    if (id != mc->characterId) continue;
    Value reg = vm_->get(vm_->global, "__vantorelRegisteredClasses");
    if (Object* r = reg.asObject()) {
      Value c = vm_->get(r, name);
      if (c.asObject()) ctor = c.asObject();
    }
  }
  if (ctor) {
    Value proto = vm_->get(ctor, "prototype");
    if (proto.asObject()) mc->setProto(proto.asObject());
  }
  return ctor;
}

void Stage::copyInitObject(DisplayObject* d, Object* init) {
  // Only movie clips are populated from an init object; a button attached
  // or copied with one is not.
  if (!init || !d->asMovieClip() || d->asButton()) return;
  if (auto* mc = d->asMovieClip()) applyRegisteredClass(mc);
  // Oldest property first: the reverse of the order for..in shows.
  auto names = vm_->enumerate(init);
  for (auto it = names.rbegin(); it != names.rend(); ++it) vm_->set(d, *it, vm_->get(init, *it));
}

void Stage::initObject(DisplayObject* d) {
  execList.push_back(d);
  if (auto* tf = d->asTextField()) {
    if (!tf->variable.empty()) {
      boundFields.push_back(tf);
      updateBoundText(tf);
    }
    return;
  }
  if (Button* b = d->asButton()) {
    b->initialized = true;
    b->setState(Button::State::Up);
    return;
  }
  MovieClip* mc = d->asMovieClip();
  if (!mc) return;
  Object* ctor = applyRegisteredClass(mc);
  dispatchClipEvent(mc, clip_event::Initialize);
  dispatchClipEvent(mc, clip_event::Construct);
  if (ctor) {
    try {
      vm_->put(mc, "__constructor__", Value(ctor), avm1::kDontEnum);
      // As new does, SWF 6 marks the instance with its constructor too.
      if (vm_->version < 7) vm_->put(mc, "constructor", Value(ctor), avm1::kDontEnum);
      vm_->call(Value(ctor), Value(mc), {});
    } catch (avm1::ScriptAbort& a) {
      log(a.message);
    } catch (avm1::ScriptThrow&) {
    }
  }
  mc->initialized = true;
  dispatchClipEvent(mc, clip_event::Load);
  runClipFrame(mc, true);
}

void Stage::setPlacedMatrix(DisplayObject* d, const Matrix& m) {
  setMatrix(d, m);
}

DisplayObject* Stage::placeCharacter(MovieClip* parent, const std::shared_ptr<Movie>& movie,
                                     uint16_t id, int depth, const Matrix& m) {
  if (!parent || !movie || nesting(parent) >= kMaxNesting) return nullptr;
  if (DisplayObject* old = parent->childAtDepth(depth)) removeObject(old);
  DisplayObject* d = instantiate(parent, movie, id, depth);
  setMatrix(d, m);
  if (d->asMovieClip() || d->asTextField())
    d->name = "instance" + std::to_string(++instanceCounter);
  parent->children[depth] = d;
  initObject(d);
  return d;
}

void Stage::applyRemove(MovieClip* clip, const TagRef& t) {
  BitReader b(clip->movie->bytes(t), t.length);
  if (t.code == tag::RemoveObject) b.u16();
  int depth = b.u16();
  if (DisplayObject* d = clip->childAtDepth(depth)) removeFromTimeline(d);
}

// A clip with unload handlers leaves the timeline in two steps, as in the
// player: it moves to a depth below every timeline depth (where scripts
// still find it by name) and its handlers are queued; it goes for good
// once the frame's actions have run.
void Stage::removeFromTimeline(DisplayObject* d) {
  MovieClip* p = d->parent;
  MovieClip* mc = d->asMovieClip();
  bool handlers = false;
  if (mc && !d->leaving) {
    for (const ClipAction& ca : d->clipActions)
      if (ca.events & clip_event::Unload) handlers = true;
    if (!handlers) {
      try {
        Value h = vm_->get(d, "onUnload");
        handlers = h.asObject() && h.asObject()->asFunction();
      } catch (...) {
      }
    }
  }
  int newDepth = -d->depth - 1;
  if (!handlers || !p || newDepth >= 0 || p->childAtDepth(newDepth)) {
    removeObject(d);
    return;
  }
  p->children.erase(d->depth);
  d->depth = newDepth;
  p->children[newDepth] = d;
  d->leaving = true;
  leaving_.push_back(d);
  dispatchClipEvent(d, clip_event::Unload, true);
}

void Stage::finishLeaving() {
  auto list = std::move(leaving_);
  leaving_.clear();
  for (DisplayObject* d : list) {
    if (d->removed || !d->parent) continue;
    MovieClip* p = d->parent;
    auto it = p->children.find(d->depth);
    if (it != p->children.end() && it->second == d) p->children.erase(it);
    // Its own handlers have run; those of the clips inside it run now.
    d->removed = true;
    if (auto* mc = d->asMovieClip())
      for (auto& [depth, c] : mc->children) unloadTree(c);
  }
}

void Stage::unloadTree(DisplayObject* d) {
  if (d->removed) return;
  dispatchClipEvent(d, clip_event::Unload);
  d->removed = true;
  input.forget(d);
  if (auto* mc = d->asMovieClip()) {
    for (auto& [depth, c] : mc->children) unloadTree(c);
  }
}

void Stage::removeObject(DisplayObject* d) {
  if (!d || !d->parent) return;
  MovieClip* p = d->parent;
  auto it = p->children.find(d->depth);
  if (it != p->children.end() && it->second == d) p->children.erase(it);
  unloadTree(d);
}

void Stage::swapDepths(DisplayObject* d, int newDepth) {
  MovieClip* p = d->parent;
  if (!p || newDepth == d->depth) return;
  DisplayObject* other = p->childAtDepth(newDepth);
  p->children.erase(d->depth);
  // Both leave the timeline's control: a jump back rebuilds their old
  // depths without them.
  if (other) {
    other->depth = d->depth;
    p->children[other->depth] = other;
    other->placedByScript = true;
  }
  d->depth = newDepth;
  p->children[newDepth] = d;
  d->placedByScript = true;
}

MovieClip* Stage::createEmptyClip(MovieClip* parent, const std::string& name, int depth) {
  if (nesting(parent) >= kMaxNesting) return nullptr;
  if (DisplayObject* old = parent->childAtDepth(depth)) removeObject(old);
  vm_->checkHeap();
  auto* mc = vm_->heap.make<MovieClip>(*this, vm_->movieClipProto);
  mc->movie = parent->movie;
  mc->parent = parent;
  mc->depth = depth;
  mc->name = name;
  mc->placedByScript = true;
  mc->initialized = true;
  // No frames at all: it stays at frame 0 until something is loaded.
  mc->currentFrame = -1;
  mc->timeline = std::make_shared<Timeline>();
  parent->children[depth] = mc;
  execList.push_back(mc);
  // The new clip's onConstruct (its prototype's, as a rule) runs at once; what
  // it throws is reported, never the caller's to catch.
  try {
    Value hook = vm_->get(mc, "onConstruct");
    if (hook.asObject() && hook.asObject()->asFunction()) vm_->call(hook, Value(mc), {});
  } catch (avm1::ScriptAbort& a) {
    log(a.message);
  } catch (avm1::ScriptThrow& thrown) {
    reportUncaught(thrown.value);
  }
  return mc;
}

DisplayObject* Stage::attachSymbol(MovieClip* parent, const std::string& exportName,
                                   const std::string& name, int depth, Object* init) {
  auto movie = parent->movie;
  if (!movie || nesting(parent) >= kMaxNesting) return nullptr;
  uint16_t id = 0;
  bool found = false;
  for (auto& [n, cid] : movie->exports) {
    if (vm_->nameEquals(n, exportName)) {
      id = cid;
      found = true;
      break;
    }
  }
  if (!found || depth < 0 || depth > kDeepestListDepth) return nullptr;
  if (DisplayObject* old = parent->childAtDepth(depth)) removeObject(old);
  DisplayObject* d = instantiate(parent, movie, id, depth);
  d->name = name;
  d->placedByScript = true;
  parent->children[depth] = d;
  copyInitObject(d, init);
  initObject(d);
  return d;
}

// The depth is one of the display list (script depth 0 is 16384), as
// CloneSprite takes it: the compiler adds the offset to the script's depth.
DisplayObject* Stage::duplicate(DisplayObject* src, const std::string& name, int depth,
                                Object* init) {
  MovieClip* parent = src->parent;
  if (!parent) return nullptr;
  if (depth < 0 || depth > kDeepestListDepth) return nullptr;
  if (DisplayObject* old = parent->childAtDepth(depth)) removeObject(old);
  // A clip with no symbol of its own (made by a script) is copied as a clip
  // playing what the original plays; symbols bring their own definition.
  MovieClip* from = src->asMovieClip();
  if (from && from->asButton()) from = nullptr;
  DisplayObject* d;
  if (from && src->characterId == 0) {
    vm_->checkHeap();
    auto* mc = vm_->heap.make<MovieClip>(*this, vm_->movieClipProto);
    mc->movie = src->movie;
    mc->parent = parent;
    mc->depth = depth;
    d = mc;
  } else {
    d = instantiate(parent, src->movie, src->characterId, depth);
  }
  MovieClip* to = d->asMovieClip();
  if (from && to && (src->characterId == 0 || !to->timeline)) to->timeline = from->timeline;
  d->matrix = src->matrix;
  d->xscale = src->xscale;
  d->yscale = src->yscale;
  d->rotation = src->rotation;
  d->alpha = src->alpha;
  d->visible = src->visible;
  d->clipActions = src->clipActions;
  d->name = name;
  d->placedByScript = true;
  parent->children[depth] = d;
  copyInitObject(d, init);
  initObject(d);
  return d;
}

TextField* Stage::createTextField(MovieClip* parent, const std::string& name, int depth, double x,
                                  double y, double w, double h) {
  if (nesting(parent) >= kMaxNesting) return nullptr;
  if (DisplayObject* old = parent->childAtDepth(depth)) removeObject(old);
  vm_->checkHeap();
  auto* tf = vm_->heap.make<TextField>(*this, vm_->textFieldProto);
  tf->movie = parent->movie;
  tf->parent = parent;
  tf->depth = depth;
  tf->name = name;
  tf->placedByScript = true;
  tf->matrix.tx = std::round(x * 20);
  tf->matrix.ty = std::round(y * 20);
  tf->width = w;
  tf->height = h;
  tf->type = "dynamic";
  parent->children[depth] = tf;
  execList.push_back(tf);
  return tf;
}

void Stage::updateBoundText(TextField* tf) {
  if (tf->variable.empty() || !tf->parent) return;
  avm1::Activation act;
  act.target = tf->parent;
  act.base = tf->parent;
  act.scope =
      std::make_shared<avm1::Scope>(avm1::Scope{avm1::ScopeKind::Target, tf->parent, nullptr});
  try {
    Value v = vm_->getVariable(act, tf->variable);
    if (!v.isUndefined()) {
      tf->text = vm_->toString(v);
      autoSizeField(*tf);
    } else if (!tf->text.empty()) {
      // An empty field makes no variable of its own.
      vm_->setVariable(act, tf->variable, Value(tf->text));
    }
  } catch (...) {
  }
}

// ---- intervals ------------------------------------------------------------

int Stage::addInterval(Object* obj, Value fn, std::string method, std::vector<Value> args,
                       double ms, bool once) {
  if (!std::isfinite(ms) || ms < 1) ms = 1;
  int id = nextIntervalId_++;
  intervals_.push_back(
      Interval{id, obj, std::move(fn), std::move(method), std::move(args), ms, now() + ms, once});
  return id;
}

void Stage::clearInterval(int id) {
  intervals_.erase(std::remove_if(intervals_.begin(), intervals_.end(),
                                  [&](const Interval& i) { return i.id == id; }),
                   intervals_.end());
}

void Stage::setRealClock(bool on) {
  if (on == realClock_) return;
  // The movie's time goes on from where the other clock left it.
  const double at = now();
  realClock_ = on;
  if (on) {
    started_ = std::chrono::steady_clock::now() -
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double, std::milli>(at));
  } else {
    timeMs_ = at;
  }
}

double Stage::now() const {
  if (!realClock_) return timeMs_;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_)
      .count();
}

double Stage::dateNow() {
  return realClock_ ? systemDateNow() : std::floor(startDateMs_ + timeMs_);
}

double Stage::msUntilNextTimer() const {
  double next = -1;
  for (auto& iv : intervals_)
    if (!iv.running && (next < 0 || iv.nextMs < next)) next = iv.nextMs;
  return next < 0 ? -1 : std::max(next - now(), 0.0);
}

void Stage::runTimers() {
  if (!root_ || !realClock_) return;
  struct TimerScripts {
    avm1::Vm& vm;
    explicit TimerScripts(avm1::Vm& v) : vm(v) { vm.enterScript(); }
    ~TimerScripts() { vm.leaveScript(); }
  } scripts{*vm_};
  try {
    runIntervals();
  } catch (avm1::ScriptAbort& a) {
    log(a.message);
  }
  for (TextField* tf : std::vector<TextField*>(boundFields))
    if (!tf->removed) updateBoundText(tf);
}

void Stage::runIntervals() {
  // Only timers due when this round began fire in it, each at most once
  // on the real clock: a timer shorter than its own call cannot hold the
  // thread.
  const double roundMs = now();
  int fired = 0;
  while (fired < 1000) {
    // Earliest due first; ties by creation order. One whose call is still
    // held by the host does not fire inside it, as a timer never re-enters
    // its own slot.
    Interval* due = nullptr;
    for (auto& iv : intervals_)
      if (!iv.running && iv.nextMs <= roundMs && (!due || iv.nextMs < due->nextMs)) due = &iv;
    if (!due) break;
    ++fired;
    Interval iv = *due;
    int id = iv.id;
    if (iv.once) {
      clearInterval(id);
    } else {
      due->nextMs += iv.intervalMs;
      // Beats missed while frames or calls ran late are dropped, not
      // fired in a burst.
      const double lateBy = realClock_ ? 0 : 1000.0 / frameRate();
      if (due->nextMs <= roundMs - lateBy) due->nextMs = roundMs + iv.intervalMs;
      due->running = true;
    }
    // Found again by its id: the call may add and clear intervals. Time
    // that passed while the call was held is not caught up on.
    struct Done {
      Stage& stage;
      int id;
      double startMs;
      ~Done() {
        const double t = stage.now();
        for (auto& i : stage.intervals_) {
          if (i.id != id) continue;
          i.running = false;
          if (t != startMs && i.nextMs <= t) i.nextMs = t + i.intervalMs;
        }
      }
    } done{*this, id, roundMs};
    try {
      if (iv.obj) {
        Value fn = vm_->get(iv.obj, iv.method);
        vm_->call(fn, Value(iv.obj), iv.args);
      } else {
        vm_->call(iv.fn, Value(), iv.args);
      }
    } catch (avm1::ScriptThrow& thrown) {
      reportUncaught(thrown.value);
    } catch (avm1::ScriptAbort& abort) {
      log(abort.message);
    }
    runActionQueue();
  }
}

// ---- the host ---------------------------------------------------------------

class Stage::HostCall {
 public:
  explicit HostCall(Stage& stage) : stage_(stage), vm_(*stage.vm_), held_(vm_.hold()) {
    ++stage_.heldScripts_;
  }
  ~HostCall() {
    --stage_.heldScripts_;
    vm_.release(held_);
  }
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

 private:
  Stage& stage_;
  avm1::Vm& vm_;  // not replaced while held: see loadRoot
  avm1::Vm::Held held_;
};

void Stage::callHost(const std::string& what, const std::function<void()>& call) {
  HostCall held(*this);
  try {
    call();
  } catch (const std::exception& e) {
    // The host's failure is not the script's: it goes on.
    log(what + " failed: " + e.what());
  }
}

// ---- URLs -------------------------------------------------------------------

void Stage::loadText(Object* target, const std::string& url, const std::string& method,
                     const std::string& body, const std::string& contentType) {
  if (!target) return;
  // A second load of the same object replaces the first.
  textLoads_.erase(std::remove_if(textLoads_.begin(), textLoads_.end(),
                                  [&](const TextLoad& l) { return l.target == target; }),
                   textLoads_.end());
  TextLoad load{target, url, false, {}};
  load.fetch.request = {url, method, body, contentType};
  textLoads_.push_back(std::move(load));
}

// name=value pairs joined by "&", URL-encoded; the clip hears of them in
// its data event.
void Stage::decodeVariablesInto(DisplayObject* dest, const std::string& text) {
  size_t p = 0;
  while (p <= text.size()) {
    size_t amp = text.find('&', p);
    std::string pair = text.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
    size_t eq = pair.find('=');
    std::string k = avm1::unescapeUrl(pair.substr(0, eq));
    if (!k.empty()) {
      std::string v =
          eq == std::string::npos ? std::string() : avm1::unescapeUrl(pair.substr(eq + 1));
      vm_->set(dest, k, Value(v));
    }
    if (amp == std::string::npos) break;
    p = amp + 1;
  }
  dispatchClipEvent(dest, clip_event::Data);
}

void Stage::finishTextLoads() {
  if (textLoads_.empty()) return;
  // Those still on their way wait for a later frame.
  std::vector<TextLoad> loads;
  for (auto it = textLoads_.begin(); it != textLoads_.end();) {
    if (pollFetch(it->fetch)) {
      loads.push_back(std::move(*it));
      it = textLoads_.erase(it);
    } else {
      ++it;
    }
  }
  if (loads.empty()) return;
  struct LoadScripts {
    avm1::Vm& vm;
    explicit LoadScripts(avm1::Vm& v) : vm(v) { vm.enterScript(); }
    ~LoadScripts() { vm.leaveScript(); }
  } scripts{*vm_};
  for (auto& load : loads) {
    std::string text = std::move(load.fetch.state->second.data);
    const bool ok = load.fetch.state->second.ok;
    if (!ok) log("Cannot load " + load.url);
    if (load.intoClip) {
      auto* clip = static_cast<DisplayObject*>(load.target);
      if (ok && !clip->removed) decodeVariablesInto(clip, text);
      runActionQueue();
      continue;
    }
    const Value bytes = ok ? Value(double(text.size())) : Value();
    vm_->put(load.target, "__bytesLoaded", bytes, avm1::kDontEnum);
    vm_->put(load.target, "__bytesTotal", bytes, avm1::kDontEnum);
    try {
      // An http answer's status comes first, to onHTTPStatus.
      const int status = load.fetch.state->second.httpStatus;
      if (status != 0) vm_->callMethod(Value(load.target), "onHTTPStatus", {Value(status)});
      vm_->callMethod(Value(load.target), "onData", {ok ? Value(text) : Value()});
    } catch (avm1::ScriptThrow& thrown) {
      reportUncaught(thrown.value);
    } catch (avm1::ScriptAbort& abort) {
      log(abort.message);
    }
    runActionQueue();
  }
}

// Variables from a local file, as name=value pairs joined by "&".
void Stage::loadVariablesInto(const std::string& url, const std::string& target, int levelNo,
                              MovieClip* into, DisplayObject* clip) {
  DisplayObject* dest = into;
  if (levelNo >= 0) dest = level(levelNo);
  if (!dest && clip) {
    avm1::Activation act;
    act.target = act.base = clip;
    act.scope = std::make_shared<avm1::Scope>(avm1::Scope{avm1::ScopeKind::Target, clip, nullptr});
    Object* o = vm_->resolveTargetPath(&act, clip, target);
    dest = o ? o->asDisplayObject() : nullptr;
  }
  if (!dest) {
    log("Cannot load variables from " + url);
    return;
  }
  // Read on a later frame, as every load is.
  TextLoad load{dest, url, true, {}};
  load.fetch.request.url = url;
  textLoads_.push_back(std::move(load));
}

void Stage::getUrl(const std::string& url, const std::string& target, int, bool loadTarget,
                   bool loadVariables, DisplayObject* clip) {
  auto lowerUrl = url;
  for (char& c : lowerUrl) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lowerUrl.rfind("fscommand:", 0) == 0) {
    std::string command = url.substr(10);
    std::string lc = command;
    for (char& c : lc) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lc == "quit") quitRequested = true;
    if (fsCommandHandler)
      callHost("fscommand " + command, [&] { fsCommandHandler(command, target); });
    return;
  }
  std::string lt = target;
  for (char& c : lt) c = char(std::tolower(static_cast<unsigned char>(c)));
  MovieClip* into = nullptr;
  int levelNo = -1;
  if (lt.rfind("_level", 0) == 0 && lt.size() > 6 &&
      std::all_of(lt.begin() + 6, lt.end(), ::isdigit)) {
    levelNo = std::atoi(lt.c_str() + 6);
  } else if (loadVariables) {
    // Variables go into whatever the target names, a text field too.
    loadVariablesInto(url, target, levelNo, nullptr, clip);
    return;
  } else if (loadTarget && clip) {
    avm1::Activation act;
    act.target = act.base = clip;
    act.scope = std::make_shared<avm1::Scope>(avm1::Scope{avm1::ScopeKind::Target, clip, nullptr});
    Object* o = vm_->resolveTargetPath(&act, clip, target);
    into = o && o->asDisplayObject() ? o->asDisplayObject()->asMovieClip() : nullptr;
    if (!into) return;
  }
  if (loadVariables) {
    loadVariablesInto(url, target, levelNo, into, clip);
    return;
  }
  if (levelNo < 0 && !into) {
    if (urlHandler) callHost("getURL " + url, [&] { urlHandler(url, target); });
    return;
  }
  if (url.empty()) {
    // Unloading empties a clip; the clip itself, its properties and its
    // handlers stay, as with MovieClip.unloadMovie.
    unloadMovie(levelNo >= 0 ? nullptr : into, levelNo);
    return;
  }
  loadMovie(url, levelNo >= 0 ? nullptr : into, levelNo, nullptr);
}

}  // namespace vantorel::player
