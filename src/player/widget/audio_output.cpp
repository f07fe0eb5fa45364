#include "player/widget/audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QMediaDevices>

namespace vantorel::player {

AudioOutput::AudioOutput() {
  QAudioDevice dev = QMediaDevices::defaultAudioOutput();
  if (dev.isNull()) return;
  QAudioFormat format;
  format.setSampleRate(44100);
  format.setChannelCount(2);
  format.setSampleFormat(QAudioFormat::Int16);
  if (!dev.isFormatSupported(format)) return;
  sink_ = std::make_unique<QAudioSink>(dev, format);
  // A quarter second of buffer rides over an uneven frame clock.
  sink_->setBufferSize(44100 * 4 / 4);
  device_ = sink_->start();
}

AudioOutput::~AudioOutput() {
  if (sink_) sink_->stop();
}

void AudioOutput::write(const std::vector<int16_t>& samples) {
  if (!device_ || !sink_ || samples.empty()) return;
  qint64 bytes = qint64(samples.size() * sizeof(int16_t));
  qint64 room = sink_->bytesFree();
  if (bytes > room) bytes = room - room % 4;
  if (bytes > 0) device_->write(reinterpret_cast<const char*>(samples.data()), bytes);
}

}  // namespace vantorel::player
