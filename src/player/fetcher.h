#pragma once
// How the engine reads http and https addresses. The engine itself has no
// network code: the host supplies a Fetcher (the Qt widget and
// vantorel-play use Qt Network) and the engine hands it every http(s)
// request of a movie. Local files and file: addresses are read by the
// engine itself.

#include <cstdint>
#include <functional>
#include <string>

namespace vantorel::player {

struct FetchRequest {
  std::string url;  // absolute http: or https: address
  std::string method = "GET";
  std::string body;  // sent with POST
  std::string contentType;
  // Optional: told as the request goes, on the thread that drives the
  // engine, how much of the body is sent (a request with a body) or of a
  // successful answer has arrived, and the whole (-1 while unknown).
  // Returning false abandons the request: it stops and never reports done.
  std::function<bool(int64_t done, int64_t total)> progress = nullptr;
};

struct FetchResult {
  bool ok = false;     // the whole answer arrived with a success status
  int httpStatus = 0;  // 0 when no answer came at all
  std::string data;
  std::string error;  // why it failed, for the player's log
};

class Fetcher {
 public:
  using Done = std::function<void(FetchResult)>;
  virtual ~Fetcher() = default;
  // Starts a request. done is called once, later, on the thread that
  // drives the engine (never from inside start), unless the fetcher is
  // destroyed first.
  virtual void start(const FetchRequest& request, Done done) = 0;
  // Requests started and not yet done.
  virtual int pending() const = 0;
  // Lets finished requests report (runs the host's event loop a little);
  // waits up to timeoutMs for one when any is under way.
  virtual void poll(int timeoutMs) = 0;
};

}  // namespace vantorel::player
