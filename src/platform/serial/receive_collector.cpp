/*
 * Holds bytes received from a serial port and cuts them into pieces by the current ReceiveMode: at
 * each line end, once a threshold amount is held, or as soon as anything arrives. setMode and add
 * both end in takeReady, so a mode change applies at once to the bytes already held. The free
 * functions prepare bytes as text: incompleteUtf8Tail says how many trailing bytes to hold back
 * until a character completes, and movieText turns any bytes into valid UTF-8.
 */
#include "platform/serial/receive_collector.h"

#include <algorithm>

namespace vantorel::serial {

namespace {

// Length of the well-formed UTF-8 character at `i` (1 to 4), 0 when the
// bytes there form none; `complete` tells whether the bytes so far could
// still become one if more followed.
size_t utf8Length(std::string_view s, size_t i, bool* couldComplete = nullptr) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (couldComplete) *couldComplete = false;
  if (c < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // C0, C1 and F5 to FF never start a character. The narrower second-byte bounds for E0, ED, F0
  // and F4 reject overlong forms, surrogates and code points above U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    // Running out of bytes while every byte present is valid is the only case that sets
    // couldComplete.
    if (i + k >= s.size()) {
      if (couldComplete) *couldComplete = true;
      return 0;
    }
    const unsigned char t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
  }
  return need;
}

}  // namespace

std::vector<std::string> ReceiveCollector::setMode(ReceiveMode mode) {
  mode_ = std::move(mode);
  return takeReady();
}

std::vector<std::string> ReceiveCollector::add(std::string_view bytes) {
  held_.append(bytes);
  return takeReady();
}

std::vector<std::string> ReceiveCollector::takeReady() {
  std::vector<std::string> pieces;
  if (mode_.lineMode && !mode_.lineEnd.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t end = held_.find(mode_.lineEnd, start);
      if (end == std::string::npos) break;
      pieces.push_back(held_.substr(start, end - start));
      start = end + mode_.lineEnd.size();
    }
    // The unmatched tail stays held for the next add.
    held_.erase(0, start);
    // A line that never ends must not hold the port's memory without bound.
    while (held_.size() >= kLimit) {
      pieces.push_back(held_.substr(0, kLimit));
      held_.erase(0, kLimit);
    }
    return pieces;
  }
  if (mode_.threshold && mode_.amount > 0) {
    // A threshold above kLimit is capped at kLimit.
    const size_t amount = static_cast<size_t>(std::min<int64_t>(mode_.amount, kLimit));
    if (held_.size() >= amount) pieces.push_back(takeHeld());
    return pieces;
  }
  // With neither line nor threshold mode set, whatever is held is passed on at once.
  if (!held_.empty()) pieces.push_back(takeHeld());
  return pieces;
}

size_t incompleteUtf8Tail(std::string_view bytes) {
  const size_t n = bytes.size();
  // Example: for bytes ending in E2 82, back 1 finds a continuation byte and back 2 finds the lead
  // E2, which needs 3 bytes, so 2 bytes are held back. A complete last character gives 0.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if (c < 0x80) return 0;
    if (c >= 0xC0) {
      bool couldComplete = false;
      utf8Length(bytes, n - back, &couldComplete);
      return couldComplete ? back : 0;
    }
  }
  return 0;
}

std::string movieText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = utf8Length(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(bytes[i++]);
    // An invalid byte becomes the two-byte UTF-8 of its Latin-1 value: 0xFF gives C3 BF.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace vantorel::serial
