#pragma once
// Sends the engine's mix to the desktop's audio server through Qt
// Multimedia. Without an audio device the mix is dropped: silence, not an
// error.

#include <QAudioSink>
#include <QIODevice>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantorel::player {

class AudioOutput {
 public:
  AudioOutput();
  ~AudioOutput();
  // Queues 44.1 kHz stereo frames; what the device cannot take in time is
  // dropped rather than played late.
  void write(const std::vector<int16_t>& samples);
  bool active() const { return device_ != nullptr; }

 private:
  std::unique_ptr<QAudioSink> sink_;
  QPointer<QIODevice> device_;
};

}  // namespace vantorel::player
