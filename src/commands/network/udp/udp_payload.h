#pragma once
// What a received datagram sets in the movie: name/value pairs read the way
// the senders' side has always framed them ("a@eq@1&b@eq@2").

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::udp {

struct Payload {
  std::vector<std::pair<std::string, std::string>> pairs;  // in order, to be written so
  // 0 when every segment was read; else the 1-based segment at which
  // reading stopped (a segment without "@eq@"), which drops the rest.
  int stoppedAt = 0;
  // The text from that segment on (empty when nothing was dropped).
  std::string dropped;
};

// The bytes become lines (CR, LF or CR LF), the lines are joined again each
// followed by CR LF, the text is cut at "&" (a trailing empty segment
// dropped), and each segment at "@eq@": the name as it stands, the value
// trimmed of blanks and control characters at both ends, anything after a
// second "@eq@" ignored.
Payload parsePayload(std::string_view datagram);

}  // namespace vantorel::udp
