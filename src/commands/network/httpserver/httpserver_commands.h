#pragma once
// The embedded HTTP server: other programs read and write the movie's
// variables and move its timeline with plain requests, and the movie may
// answer a request itself ("gotolabel_ret", released by
// "vantorel.httpresume").

#include <chrono>
#include <memory>
#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

class MovieEvents;

namespace httpserver {
struct Shared;
struct Server;
}  // namespace httpserver

class HttpServerState : public FamilyState {
 public:
  // `address`: the local IPv4 address to listen on; empty: every interface.
  HttpServerState(MovieEvents* events, std::string address);
  ~HttpServerState() override;

  // Listens on the port, a thread per connection; does nothing while the
  // server is running. Throws CommandError when the port cannot be bound.
  void start(int port);
  // Stops listening and closes every connection (waiting ones too). Does
  // not wait for the connection threads, which may be waiting for the UI
  // thread that calls this.
  void stopServer();
  bool active() const;
  // "address:port" the server listens on; empty when it does not.
  std::string localAddress() const;

  void setResponse(std::string text);
  // Releases every "gotolabel_ret" request waiting now.
  void resume();
  // How long a "gotolabel_ret" request waits for the movie at most.
  void setResumeLimit(std::chrono::seconds limit);
  std::chrono::seconds resumeLimit() const;
  // Connections being served (by any server started).
  int connections() const;

  // Stops the server and waits for every connection thread; the events are
  // closed by then, so none of them is waiting for the movie.
  void stop() override;

 private:
  MovieEvents* events_;
  std::string address_;
  std::shared_ptr<httpserver::Shared> shared_;
  std::shared_ptr<httpserver::Server> server_;
};

void addHttpServerCommands(CommandTable& table, HttpServerState& state);
const Family& httpServerFamily();

}  // namespace vantorel
