// The wave volume on the default PulseAudio (or PipeWire) output: its left
// and right channels on the 0..65535 scale of a wave device.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/control/system_services.h"

namespace vantorel::control {

namespace {

// No answer within this time counts as no sound server.
constexpr auto kPatience = std::chrono::seconds(3);

enum class Side { Left, Right, Both };

// Channels on neither side, such as centre, LFE or mono, count toward both sides.
Side sideOf(pa_channel_position_t p) {
  switch (p) {
    case PA_CHANNEL_POSITION_FRONT_LEFT:
    case PA_CHANNEL_POSITION_REAR_LEFT:
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
    case PA_CHANNEL_POSITION_SIDE_LEFT:
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
      return Side::Left;
    case PA_CHANNEL_POSITION_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_REAR_RIGHT:
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
    case PA_CHANNEL_POSITION_SIDE_RIGHT:
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
      return Side::Right;
    default:
      return Side::Both;
  }
}

// PA_VOLUME_NORM maps to 65535, and boosted volumes above it are clamped there. Example: half of
// norm (32768) gives 32767.5, which rounds to 32768.
int deviceScale(pa_volume_t v) {
  const double scaled = std::round(double(v) * 65535.0 / PA_VOLUME_NORM);
  return scaled > 65535 ? 65535 : int(scaled);
}

// The inverse mapping: 65535 gives PA_VOLUME_NORM and 0 gives 0.
pa_volume_t pulseScale(int v) {
  return static_cast<pa_volume_t>(std::lround(double(v) * PA_VOLUME_NORM / 65535.0));
}

// One short connection to the sound server, driven here until each answer.
class Pulse {
 public:
  // ready_ is true only when the context reaches READY within kPatience. A failed state, a timeout
  // or a failed connect leaves it false.
  Pulse() {
    loop_ = pa_mainloop_new();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "vantorel");
    // Never starts a server: without one there is no device.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    ready_ = turnUntil([this] {
               const pa_context_state_t s = pa_context_get_state(context_);
               return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
             }) &&
             pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  ~Pulse() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
  }
  Pulse(const Pulse&) = delete;
  Pulse& operator=(const Pulse&) = delete;

  bool ready() const { return ready_; }

  struct Sink {
    std::string name;
    pa_cvolume volume{};
    pa_channel_map map{};
  };
  // The default output and its volume.
  std::optional<Sink> defaultSink() {
    std::string name;
    bool answered = false;
    // The C API takes plain function pointers, so captureless lambdas are converted with unary +
    // and their state travels through the user pointer.
    auto* serverInfo = +[](pa_context*, const pa_server_info* info, void* user) {
      auto* self = static_cast<std::pair<std::string*, bool*>*>(user);
      if (info && info->default_sink_name) *self->first = info->default_sink_name;
      *self->second = true;
    };
    std::pair<std::string*, bool*> serverAnswer{&name, &answered};
    if (!wait(pa_context_get_server_info(context_, serverInfo, &serverAnswer), answered) ||
        name.empty())
      return std::nullopt;
    std::optional<Sink> sink;
    bool done = false;
    struct SinkAnswer {
      std::optional<Sink>* sink;
      bool* done;
    } sinkAnswer{&sink, &done};
    // The callback runs once per sink and once more with eol set, so done marks the end of the
    // list.
    auto* sinkInfo = +[](pa_context*, const pa_sink_info* info, int eol, void* user) {
      auto* answer = static_cast<SinkAnswer*>(user);
      if (eol) {
        *answer->done = true;
      } else if (info) {
        *answer->sink = Sink{info->name, info->volume, info->channel_map};
      }
    };
    if (!wait(pa_context_get_sink_info_by_name(context_, name.c_str(), sinkInfo, &sinkAnswer),
              done))
      return std::nullopt;
    return sink;
  }

  // Waits for the server's acknowledgement; its success flag is not checked.
  void setVolume(const Sink& sink, const pa_cvolume& volume) {
    bool done = false;
    auto* answered = +[](pa_context*, int, void* user) { *static_cast<bool*>(user) = true; };
    wait(pa_context_set_sink_volume_by_name(context_, sink.name.c_str(), &volume, answered, &done),
         done);
  }

 private:
  // Each turn polls for at most 100 ms, so the deadline is checked at least that often. Returns
  // false on the deadline or on any main-loop error.
  template <typename F>
  bool turnUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (pa_mainloop_prepare(loop_, 100 * 1000) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }
  // Stops early when the context fails, and unreferences the operation in every case.
  bool wait(pa_operation* operation, bool& done) {
    if (!operation) return false;
    const bool ok =
        turnUntil([&] { return done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
    pa_operation_unref(operation);
    return ok && done;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

class PulseVolume : public VolumeService {
 public:
  std::optional<ChannelVolumes> read() override {
    Pulse pulse;
    if (!pulse.ready()) return std::nullopt;
    const auto sink = pulse.defaultSink();
    if (!sink) return std::nullopt;
    // Each side is the mean of its channels. On a 5.1 sink, left averages front-left, rear-left,
    // centre and LFE; a mono sink gives equal left and right.
    double left = 0, right = 0;
    int lefts = 0, rights = 0;
    for (unsigned i = 0; i < sink->volume.channels; ++i) {
      const Side side = i < sink->map.channels ? sideOf(sink->map.map[i]) : Side::Both;
      const double v = sink->volume.values[i];
      if (side != Side::Right) left += v, ++lefts;
      if (side != Side::Left) right += v, ++rights;
    }
    // A sink whose channels all lie on one side has no value for the other.
    if (!lefts || !rights) return std::nullopt;
    return ChannelVolumes{deviceScale(pa_volume_t(std::lround(left / lefts))),
                          deviceScale(pa_volume_t(std::lround(right / rights)))};
  }

  void write(ChannelVolumes volumes) override {
    Pulse pulse;
    if (!pulse.ready()) return;
    auto sink = pulse.defaultSink();
    if (!sink) return;
    pa_cvolume volume = sink->volume;
    for (unsigned i = 0; i < volume.channels; ++i) {
      const Side side = i < sink->map.channels ? sideOf(sink->map.map[i]) : Side::Both;
      // The sink's own channel count and map are kept. Channels on neither side get the mean, so
      // left 65535 with right 0 gives 32767.
      const int v = side == Side::Left    ? volumes.left
                    : side == Side::Right ? volumes.right
                                          : (volumes.left + volumes.right) / 2;
      volume.values[i] = pulseScale(v);
    }
    pulse.setVolume(*sink, volume);
  }
};

}  // namespace

std::unique_ptr<VolumeService> makePulseVolume() {
  return std::make_unique<PulseVolume>();
}

}  // namespace vantorel::control
