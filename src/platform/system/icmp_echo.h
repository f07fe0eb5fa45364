#pragma once
// One ICMP echo request and its reply.

#include <string>

namespace vantorel {

// Sends one echo request (data "h") to `host` (a name or dotted IPv4 address)
// and waits up to `timeoutMs` for the matching reply. A ping socket is used
// where the system allows one, else a raw socket. False on time-out, on a
// name that does not resolve and on any socket error.
bool icmpEcho(const std::string& host, int timeoutMs);

}  // namespace vantorel
