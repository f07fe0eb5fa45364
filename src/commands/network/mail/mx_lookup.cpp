/*
 * Finds a domain's mail exchangers by an MX query through a resolver state of its own, built from
 * the system configuration and optionally pointed at the one server the environment variable
 * names. The raw answer is parsed record by record, and the exchangers are sorted by preference.
 */
#include "commands/network/mail/mx_lookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bridge/errors.h"

namespace vantorel::mail {
namespace {

// Applies VANTOREL_DNS_SERVER to a resolver state made from the system's.
void useNamedServer(res_state state) {
  const char* named = std::getenv("VANTOREL_DNS_SERVER");
  if (!named || !*named) return;
  std::string address = named;
  int port = 53;
  const size_t colon = address.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = address.substr(colon + 1);
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end || value < 1 || value > 65535)
      throw CommandError("VANTOREL_DNS_SERVER=" + std::string(named) +
                         ": the port is not 1 to 65535");
    port = int(value);
    address.resize(colon);
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(uint16_t(port));
  if (::inet_pton(AF_INET, address.c_str(), &server.sin_addr) != 1)
    throw CommandError("VANTOREL_DNS_SERVER=" + std::string(named) +
                       ": not an IPv4 address with an optional :port");
  // Only the first server slot is replaced and the count set to one, so no other configured server
  // is asked.
  state->nsaddr_list[0] = server;
  state->nscount = 1;
}

}  // namespace

std::vector<Exchanger> lookupMx(const std::string& domain) {
  struct __res_state state {};
  if (res_ninit(&state) != 0) throw CommandError("The system resolver cannot be used");
  // Closes the resolver state on every exit, throws included.
  struct Close {
    res_state s;
    ~Close() { res_nclose(s); }
  } close{&state};
  useNamedServer(&state);
  // Large enough for any DNS message, whose length fits in 16 bits.
  std::vector<unsigned char> answer(65536);
  const int length =
      res_nquery(&state, domain.c_str(), ns_c_in, ns_t_mx, answer.data(), int(answer.size()));
  if (length < 0) {
    // A name that does not exist, or exists without MX records, has none.
    if (state.res_h_errno == HOST_NOT_FOUND || state.res_h_errno == NO_DATA) return {};
    throw CommandError("The MX lookup of " + domain + " failed: " + hstrerror(state.res_h_errno));
  }
  ns_msg message;
  if (ns_initparse(answer.data(), length, &message) != 0)
    throw CommandError("The DNS answer for " + domain + " cannot be read");
  std::vector<Exchanger> found;
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) continue;
    // MX data is a 16-bit preference followed by a compressed host name; data too short to hold
    // both is skipped, as are records that fail to parse or expand.
    if (ns_rr_type(record) != ns_t_mx || ns_rr_rdlen(record) < 3) continue;
    const unsigned char* data = ns_rr_rdata(record);
    char host[NS_MAXDNAME];
    // dn_expand needs the bounds of the whole message to follow compression pointers into earlier
    // names.
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 2, host, sizeof host) < 0)
      continue;
    found.push_back({int(ns_get16(data)), host});
  }
  std::stable_sort(found.begin(), found.end(), [](const Exchanger& a, const Exchanger& b) {
    return a.preference < b.preference;
  });
  return found;
}

}  // namespace vantorel::mail
