#pragma once
// How received bytes are gathered into the pieces the movie gets: as they
// come, once at least a threshold of bytes is there, or line by line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::serial {

struct ReceiveMode {
  bool lineMode = false;
  std::string lineEnd = "\r\n";
  bool threshold = false;
  int64_t amount = 0;
};

class ReceiveCollector {
 public:
  // Nothing is held beyond this: a longer line, or a threshold above it,
  // is handed on in pieces of this size rather than growing without end.
  static constexpr size_t kLimit = 64 * 1024;

  // Line mode (with a line end) comes first, then the threshold; a held
  // remainder is judged by the new mode at once.
  std::vector<std::string> setMode(ReceiveMode mode);
  const ReceiveMode& mode() const { return mode_; }

  // Adds received bytes; answers the pieces now ready, in order. A line
  // comes without its line end.
  std::vector<std::string> add(std::string_view bytes);
  size_t held() const { return held_.size(); }
  // What is held, whatever the mode (the port closes).
  std::string takeHeld() {
    std::string out = std::move(held_);
    held_.clear();
    return out;
  }

 private:
  std::vector<std::string> takeReady();

  ReceiveMode mode_;
  std::string held_;
};

// How many bytes at the end of `bytes` begin a UTF-8 character that is not
// complete yet (0 to 3): held back until the rest arrives.
size_t incompleteUtf8Tail(std::string_view bytes);

// Received bytes as movie text: UTF-8 passes unchanged; every byte that is
// not part of a well-formed UTF-8 character stands for the character of the
// same code (U+0080 to U+00FF), so binary data is not lost.
std::string movieText(std::string_view bytes);

}  // namespace vantorel::serial
