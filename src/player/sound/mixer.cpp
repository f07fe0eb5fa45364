// The mixer: sums the channels with their gains, envelopes and loops.

#include "player/sound/mixer.h"

#include <algorithm>

namespace vantorel::player::sound {

// Clamps the play range to the decoded data, counted in stereo frames (two samples each): outPoint
// no further than the end, inPoint no further than outPoint, pos between them. The returned
// reference lives in the vector, so a later start or mix can invalidate it.
Channel& Mixer::start(Channel c) {
  c.id = nextId_++;
  if (c.data) {
    size_t total = c.data->size() / 2;
    c.outPoint = std::min(c.outPoint, total);
    c.inPoint = std::min(c.inPoint, c.outPoint);
    c.pos = std::clamp(c.pos, c.inPoint, c.outPoint);
  }
  channels_.push_back(std::move(c));
  return channels_.back();
}

Channel* Mixer::find(int id) {
  for (auto& c : channels_)
    if (c.id == id) return &c;
  return nullptr;
}

namespace {

// The envelope's levels at a place in the sound: straight lines between
// its points, the first and last held outside them.
void envelopeAt(const std::vector<EnvelopePoint>& env, size_t pos, float& l, float& r) {
  // An empty envelope leaves the caller's levels untouched (mix passes 1, 1).
  if (env.empty()) return;
  if (pos <= env.front().pos) {
    l = env.front().left;
    r = env.front().right;
    return;
  }
  for (size_t i = 1; i < env.size(); ++i) {
    if (pos < env[i].pos) {
      const auto& a = env[i - 1];
      const auto& b = env[i];
      // For points at 0 and 100 and pos 25, t is 0.25.
      float t = float(pos - a.pos) / float(b.pos - a.pos);
      l = a.left + (b.left - a.left) * t;
      r = a.right + (b.right - a.right) * t;
      return;
    }
  }
  l = env.back().left;
  r = env.back().right;
}

}  // namespace

void Mixer::mix(size_t frames, Pcm& out, std::vector<Channel>& ended) {
  std::vector<float> acc(frames * 2, 0.0f);
  for (auto& c : channels_) {
    for (size_t i = 0; i < frames && !c.finished; ++i) {
      float l, r;
      if (c.stream) {
        // A stream out of data is silent for the rest of this mix but does not finish.
        if (c.pendingPos >= c.pending.size() / 2) break;  // waits for the next block
        l = c.pending[c.pendingPos * 2];
        r = c.pending[c.pendingPos * 2 + 1];
        ++c.pendingPos;
      } else {
        if (c.pos >= c.outPoint) {
          // loopsLeft counts plays still due, the current one included: 3 plays the range three
          // times.
          if (--c.loopsLeft <= 0) {
            c.finished = true;
            break;
          }
          c.pos = c.inPoint;
          // An empty in-to-out range ends the sound rather than looping without output.
          if (c.pos >= c.outPoint) {
            c.finished = true;
            break;
          }
        }
        l = (*c.data)[c.pos * 2];
        r = (*c.data)[c.pos * 2 + 1];
        float el = 1, er = 1;
        envelopeAt(c.envelope, c.pos, el, er);
        l *= el;
        r *= er;
        ++c.pos;
      }
      acc[i * 2] += l * c.gain[0] + r * c.gain[1];
      acc[i * 2 + 1] += l * c.gain[2] + r * c.gain[3];
      ++c.framesPlayed;
    }
    // A last play that ends exactly at the mix's end is reported now, not one mix later.
    if (!c.stream && !c.finished && c.pos >= c.outPoint && c.loopsLeft <= 1) c.finished = true;
    // Fully played pending data is dropped so the next block starts at index 0.
    if (c.stream && c.pendingPos > 0 && c.pendingPos * 2 >= c.pending.size()) {
      c.pending.clear();
      c.pendingPos = 0;
    }
  }
  out.reserve(out.size() + acc.size());
  // Clamping before narrowing keeps a loud sum from wrapping around.
  for (float v : acc) out.push_back(int16_t(std::clamp(v, -32768.0f, 32767.0f)));
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (it->finished) {
      ended.push_back(std::move(*it));
      it = channels_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vantorel::player::sound
