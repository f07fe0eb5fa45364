#pragma once
// UDP messages: send one datagram to a host or as a broadcast, and listen
// on a port, where every datagram's name/value pairs become movie
// variables.

#include <atomic>
#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "bridge/worker.h"

namespace vantorel {

class MovieEvents;

class UdpState : public FamilyState {
 public:
  // `address`: the local IPv4 address to listen on; empty: every interface.
  UdpState(MovieEvents* events, std::string address)
      : events_(events), address_(std::move(address)) {}
  ~UdpState() override;

  // "IdUDPServer1": binds 0.0.0.0:port and starts the listening thread;
  // throws CommandError when the port cannot be bound (then not listening).
  void listen(int port);
  void stopListening();
  bool listening() const { return socket_ >= 0; }
  int port() const { return port_; }
  // "address:port" the listener is bound to; empty when not listening.
  std::string localAddress() const;

  void stop() override { stopListening(); }

 private:
  void receiveLoop(std::stop_token stop, int socket);

  MovieEvents* events_;
  std::string address_;
  int socket_ = -1;
  int port_ = 0;
  Worker listener_;
};

void addUdpCommands(CommandTable& table, UdpState& state);
const Family& udpFamily();

// Sends one datagram; throws CommandError with the reason when it cannot.
void sendDatagram(const std::string& host, int port, const std::string& data, bool broadcast);

}  // namespace vantorel
