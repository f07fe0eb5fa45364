#pragma once
// The requests the embedded HTTP server understands: the request line, the
// few headers it looks at, the body of a form post, and the parameter list
// the request words are read from.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::httpserver {

// Limits that keep one client from holding much memory.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

struct Request {
  std::string method;   // as sent ("GET")
  std::string target;   // "/path?query"
  std::string version;  // "HTTP/1.1"; empty for a one-line request
  std::string contentType;
  size_t contentLength = 0;
  bool chunked = false;
  std::string body;

  std::string query() const;
};

enum class HeadStatus {
  Incomplete,  // more bytes are needed
  Done,        // `headEnd` bytes form the head
  Bad,         // not a request
  TooLarge,    // the head passed kMaxHeaderBytes
};

// Reads the request line and headers from the bytes received so far. On
// Done, `request` holds them and `headEnd` is where the body starts.
HeadStatus parseHead(std::string_view bytes, Request& request, size_t& headEnd);

// Query decoding: "+" is a blank, "%" and two hexadecimal digits is that
// byte; an escape that is not valid, or that gives byte 0, is dropped along
// with the (up to) two characters after its "%".
std::string urlDecode(std::string_view text);

// The parameter list: for a form post the posted fields, then "&", then the
// query; split at every "&" and decoded. An empty text gives no parameters.
std::vector<std::string> requestParameters(const Request& request);

}  // namespace vantorel::httpserver
