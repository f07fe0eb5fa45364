// Speech through eSpeak NG: the synthesiser hands its samples to us, and we
// play them on the default PulseAudio (or PipeWire) output, so that a stop
// request ends both between two short pieces.

#include <espeak-ng/speak_lib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <QLocale>
#include <mutex>
#include <stdexcept>

#include "platform/control/system_services.h"

namespace vantorel::control {

namespace {

// eSpeak NG keeps its state for the whole process: one text at a time.
std::mutex& speechLock() {
  static std::mutex lock;
  return lock;
}

struct Utterance {
  pa_simple* output = nullptr;
  std::stop_token stop;
  int error = 0;
};

int synthesised(short* samples, int count, espeak_EVENT* events) {
  auto* u = static_cast<Utterance*>(events ? events->user_data : nullptr);
  if (!u || u->stop.stop_requested() || u->error) return 1;  // 1 ends the synthesis
  if (samples && count > 0 &&
      pa_simple_write(u->output, samples, size_t(count) * sizeof(short), &u->error) < 0)
    return 1;
  return 0;
}

class EspeakSpeech : public SpeechService {
 public:
  void say(const std::string& text, std::stop_token stop) override {
    if (text.empty() || stop.stop_requested()) return;
    std::lock_guard lock(speechLock());
    static const int rate = start();
    if (rate <= 0) throw std::runtime_error("Speech is not available: eSpeak NG cannot start");

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(rate);
    spec.channels = 1;
    // A short buffer: a stop request is heard at once, not seconds later.
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(150 * 1000, &spec));
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    Utterance u;
    u.stop = stop;
    u.output = pa_simple_new(nullptr, "vantorel", PA_STREAM_PLAYBACK, nullptr, "speech", &spec,
                             nullptr, &buffer, &u.error);
    if (!u.output)
      throw std::runtime_error(std::string("Speech cannot be played: ") + pa_strerror(u.error));
    const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &u);
    int drainError = 0;
    if (result == EE_OK && !u.error && !stop.stop_requested())
      pa_simple_drain(u.output, &drainError);
    else
      pa_simple_flush(u.output, &drainError);
    pa_simple_free(u.output);
    if (result != EE_OK) throw std::runtime_error("Speech failed: eSpeak NG refused the text");
    if (u.error)
      throw std::runtime_error(std::string("Speech cannot be played: ") + pa_strerror(u.error));
  }

 private:
  // The synthesiser hands back its samples; the voice is the user's
  // language where eSpeak NG has one, else English.
  static int start() {
    const int rate =
        espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) return rate;
    espeak_SetSynthCallback(synthesised);
    const std::string language = QLocale::system().name().section('_', 0, 0).toStdString();
    if (language.empty() || espeak_SetVoiceByName(language.c_str()) != EE_OK)
      espeak_SetVoiceByName("en");
    return rate;
  }
};

}  // namespace

std::unique_ptr<SpeechService> makeEspeakSpeech() {
  return std::make_unique<EspeakSpeech>();
}

}  // namespace vantorel::control
