/*
 * Parses a datagram into ordered name/value pairs: the bytes are first normalised to CR LF lines,
 * then split at "&" and at "@eq@". Reading stops at the first segment without "@eq@", and the
 * payload keeps its 1-based number and the text from there on.
 */
#include "commands/network/udp/udp_payload.h"

namespace vantorel::udp {
namespace {

// Each CR, LF or CR LF ends one line, and every line, even an empty one, is written back with CR
// LF. For example, "a\n\nb" becomes "a\r\n\r\nb\r\n".
std::string lineText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + 2);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    text.append(bytes.substr(start, end - start));
    text += "\r\n";
    // A CR directly followed by LF is taken as a single break; a lone CR or a lone LF each counts
    // as one.
    if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return text;
}

// Every byte up to and including space counts as a blank, so tabs, CR and LF are trimmed too.
std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

Payload parsePayload(std::string_view datagram) {
  static constexpr std::string_view kEq = "@eq@";
  const std::string text = lineText(datagram);
  // An empty datagram gives no pairs and stoppedAt 0.
  if (text.empty()) return {};
  std::vector<std::string_view> segments;
  const std::string_view all = text;
  size_t start = 0;
  while (true) {
    const size_t amp = all.find('&', start);
    if (amp == std::string_view::npos) {
      // The text after the last "&" becomes a segment unless it is empty. Since the text ends in
      // CR LF, that remainder is usually at least "\r\n".
      if (start < all.size() || segments.empty()) segments.push_back(all.substr(start));
      break;
    }
    segments.push_back(all.substr(start, amp - start));
    start = amp + 1;
  }
  Payload out;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    const size_t eq = segment.find(kEq);
    if (eq == std::string_view::npos) {
      out.stoppedAt = int(i) + 1;
      // The dropped text runs from this segment to the end of the whole text, including any later
      // "&" and segments.
      out.dropped = std::string(all.substr(size_t(segment.data() - all.data())));
      break;
    }
    std::string_view value = segment.substr(eq + kEq.size());
    const size_t second = value.find(kEq);
    if (second != std::string_view::npos) value = value.substr(0, second);
    // Only the value is trimmed: "x @eq@ 1\r\n" gives the name "x " and the value "1".
    out.pairs.emplace_back(std::string(segment.substr(0, eq)), trimmed(value));
  }
  return out;
}

}  // namespace vantorel::udp
