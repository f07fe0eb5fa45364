#pragma once
// The engine's mixer: the sounds playing now, each with its place, loops,
// envelope and gains, summed into 44.1 kHz stereo one frame of the movie
// clock at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/sound/decode.h"

namespace vantorel::player::sound {

struct EnvelopePoint {
  uint32_t pos = 0;  // mix frames from the sound's start
  float left = 1, right = 1;
};

struct Channel {
  int id = 0;
  // Event sounds: the whole decoded sound, shared by every channel
  // playing it.
  std::shared_ptr<const Pcm> data;
  // Stream sounds: what has arrived and not been played.
  bool stream = false;
  Pcm pending;
  size_t pendingPos = 0;  // frames of pending already played
  // Event sounds: the part played and how often.
  size_t pos = 0, inPoint = 0, outPoint = SIZE_MAX;
  int loopsLeft = 1;
  std::vector<EnvelopePoint> envelope;
  // Who plays it, for stops, gains and completion: the movie and character
  // id of the sound, the clip it belongs to (null: the whole player) and
  // the script object that started it.
  const void* movie = nullptr;
  uint16_t soundId = 0;
  const void* owner = nullptr;
  const void* script = nullptr;
  // Left-to-left, right-to-left, left-to-right, right-to-right, volume
  // included; the stage sets them before each mix.
  float gain[4] = {1, 0, 0, 1};
  uint64_t framesPlayed = 0;
  bool finished = false;
};

class Mixer {
 public:
  Channel& start(Channel c);
  std::vector<Channel>& channels() { return channels_; }
  Channel* find(int id);
  // Adds `frames` stereo frames of the mix to `out`; finished channels are
  // moved to `ended` (the caller announces them) and leave the mix.
  void mix(size_t frames, Pcm& out, std::vector<Channel>& ended);
  void stopAll() { channels_.clear(); }

 private:
  std::vector<Channel> channels_;
  int nextId_ = 1;
};

}  // namespace vantorel::player::sound
