#pragma once
// One HTTP GET on libcurl's multi interface, driven by the thread that calls
// fetch() (a worker the family owns). Host and port come from the URL as
// libcurl reads it; the body is handed on byte for byte, never decoded; only
// http and https are fetched, redirects included. A stop asked through the
// token wakes the transfer at once and ends it before the next piece.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::http {

// The final response as its headers describe it (after redirects and
// authentication rounds).
struct Response {
  long status = 0;
  std::string statusLine;      // "HTTP/1.1 404 Not Found"
  int64_t contentLength = -1;  // -1: the response gave none
  bool acceptRanges = false;   // "Accept-Ranges: bytes"
  int64_t rangeStart = -1;     // the first byte a 206 reply's Content-Range names
};

// Cookies kept between the requests that share it (thread-safe).
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;
  void* handle() const { return share_; }

 private:
  void* share_;
};

struct Request {
  std::string url;
  std::string agent;
  std::vector<std::string> headers;  // further "Name: value" lines
  bool http10 = false;
  bool noCache = false;  // asks every cache on the way for a fresh copy
  // Sent when the server asks for them (any scheme it offers).
  std::string user, password;
  int64_t from = 0;  // > 0: "Range: bytes=<from>-"
  // The proxy as "host[:port]"; empty: none, unless systemProxy lets the
  // environment's (http_proxy, no_proxy...) decide, as the desktop's would.
  std::string proxy;
  std::string proxyUser, proxyPassword;
  bool proxyBasicAtOnce = false;  // credentials with the first request
  bool systemProxy = false;
  std::shared_ptr<CookieJar> cookies;
};

// Gets the response on the fetching thread. A false answer ends the
// transfer as failed (the receiver knows why).
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The final response's headers are complete; called once, before data.
  virtual bool begin(const Response& response) = 0;
  virtual bool data(std::string_view bytes) = 0;
};

struct Outcome {
  enum Kind { Done, Failed, Refused, Stopped };
  Kind kind = Failed;
  std::string error;  // Failed: what went wrong, in libcurl's words
  Response response;
  int64_t received = 0;  // body bytes handed to the receiver
};

Outcome fetch(const Request& request, Receiver& receiver, std::stop_token stop);

}  // namespace vantorel::http
