// Parameter lists and expressions as a movie may send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "bridge/errors.h"
#include "bridge/player.h"

namespace {

// getVariable returns the name itself, so every variable read resolves to its own text. Names
// whose length is a multiple of three, the empty name included, throw CommandError and drive the
// error path of reads. Every other member does nothing.
class EchoPlayer : public vantorel::Player {
 public:
  std::string getVariable(const std::string& path) override {
    if (path.size() % 3 == 0) throw vantorel::CommandError(vantorel::kUnspecifiedError);
    return path;
  }
  void setVariable(const std::string&, const std::string&) override {}
  void gotoLabel(const std::string&, const std::string&) override {}
  void gotoFrame(int) override {}
  void play() override {}
  void loadMovie(int, const std::string&) override {}
  int flashVersion() override { return 8; }
  int frameNum() override { return 0; }
  void setMovie(const std::string&) override {}
  void setLoop(bool) override {}
  void setScaleMode(int) override {}
  void setWMode(const std::string&) override {}
  void setMenu(bool) override {}
  void setBase(const std::string&) override {}
  void setScale(const std::string&) override {}
  void setBGColor(const std::string&) override {}
  void setQuality2(const std::string&) override {}
};

}  // namespace

// The whole input becomes the argument list. For k from 1 to 4, parameter k is read by value, by
// name and as an integer; a CommandError ends the reads for that k and moves on to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EchoPlayer player;
  vantorel::BridgeState state;
  vantorel::Call call(player, state, "vantorel.x",
                      std::string(reinterpret_cast<const char*>(data), size));
  for (int k = 1; k <= 4; ++k) {
    try {
      call.value(k);
      call.name(k);
      call.integer(k);
    } catch (const vantorel::CommandError&) {
    }
  }
  return 0;
}
