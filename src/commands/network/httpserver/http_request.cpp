/*
 * Parses an HTTP request head from raw bytes and turns the query, plus any form-posted body, into
 * a list of parameters. parseHead runs again on each larger buffer until it reports Done, Bad or
 * TooLarge, and on Done gives the offset where the body starts. The caller stores the body in
 * Request. requestParameters then joins body and query, splits them at "&" and passes each piece
 * through urlDecode and then ansiText.
 */
#include "commands/network/httpserver/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "bridge/convert.h"

namespace vantorel::httpserver {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127, which are negative
  // in a signed char.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A trailing carriage return is removed too, so CRLF and bare LF lines give the same text, and a
  // header line holding only "\r" becomes empty and ends the head.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Gives the value of one hexadecimal digit in either case, or -1 so that urlDecode can reject the
// escape.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits "a b c" at single blanks; the request line has no others.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= line.size()) {
    const size_t blank = line.find(' ', at);
    const size_t end = blank == std::string_view::npos ? line.size() : blank;
    // Zero-length pieces, from runs of blanks or a leading or trailing blank, are skipped, so "GET
    // /x" still gives two words.
    if (end > at) out.push_back(line.substr(at, end - at));
    if (blank == std::string_view::npos) break;
    at = blank + 1;
  }
  return out;
}

}  // namespace

std::string Request::query() const {
  // Only the part after the first "?" counts, cut at a "#": "/a?get&x#top" gives "get&x", and a
  // target without "?" gives an empty query.
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return {};
  std::string q = target.substr(mark + 1);
  const size_t fragment = q.find('#');
  if (fragment != std::string::npos) q.resize(fragment);
  return q;
}

HeadStatus parseHead(std::string_view bytes, Request& request, size_t& headEnd) {
  const size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string_view::npos)
    return bytes.size() > kMaxHeaderBytes ? HeadStatus::TooLarge : HeadStatus::Incomplete;
  const auto first = words(trim(bytes.substr(0, lineEnd)));
  if (first.size() < 2 || first.size() > 3) return HeadStatus::Bad;
  // Cleared because the function runs again on each larger buffer and the header loop only sets
  // the fields it sees.
  request = Request{};
  request.method = std::string(first[0]);
  request.target = std::string(first[1]);
  if (first.size() == 2) {
    // A one-line request of the oldest HTTP (GET only): no headers follow.
    if (request.method != "GET") return HeadStatus::Bad;
    headEnd = lineEnd + 1;
    return HeadStatus::Done;
  }
  request.version = std::string(first[2]);
  if (request.version.rfind("HTTP/", 0) != 0) return HeadStatus::Bad;
  // The head ends at the first empty line.
  size_t at = lineEnd + 1;
  while (true) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos)
      return bytes.size() > kMaxHeaderBytes ? HeadStatus::TooLarge : HeadStatus::Incomplete;
    // Also stops a head whose lines have all arrived when the newline ending this line lies past
    // the limit.
    if (end > kMaxHeaderBytes) return HeadStatus::TooLarge;
    const std::string_view line = trim(bytes.substr(at, end - at));
    at = end + 1;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeadStatus::Bad;
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      size_t n = 0;
      // For this unsigned value from_chars takes digits only, so a sign, an empty value or
      // trailing text makes the request Bad; with repeated headers the last one wins.
      const auto [end2, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end2 != value.data() + value.size()) return HeadStatus::Bad;
      request.contentLength = n;
    } else if (name == "content-type") {
      request.contentType = std::string(value);
    } else if (name == "transfer-encoding") {
      // Any value containing "chunked", in any case, sets the flag.
      request.chunked = lower(value).find("chunked") != std::string::npos;
    }
  }
  headEnd = at;
  return HeadStatus::Done;
}

std::string urlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      const int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
      // "%41" adds "A", while "%zz", a "%4" at the end and "%00" add nothing.
      if (high >= 0 && low >= 0 && (high | low) != 0) out += char(high * 16 + low);
      // Skips the two digits, or fewer when the text ends: in "ab%4" the index moves from the "%"
      // to the last character.
      i += std::min<size_t>(2, text.size() - 1 - i);
    }
  }
  return out;
}

std::vector<std::string> requestParameters(const Request& request) {
  std::string text = request.query();
  const std::string type = lower(request.contentType);
  // The content type is compared by prefix after lowering, so a trailing "; charset=..." still
  // matches.
  if (request.method == "POST" && type.rfind("application/x-www-form-urlencoded", 0) == 0 &&
      !request.body.empty())
    text = text.empty() ? request.body : request.body + "&" + text;
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t at = 0;
  while (true) {
    // Empty pieces are kept: "get&&x&" gives "get", "", "x" and "".
    const size_t amp = text.find('&', at);
    const size_t end = amp == std::string::npos ? text.size() : amp;
    // Text from the network in the movie's encoding: bytes that are not
    // UTF-8 were sent in the Windows code page.
    out.push_back(ansiText(urlDecode(std::string_view(text).substr(at, end - at))));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return out;
}

}  // namespace vantorel::httpserver
