#pragma once
// Mail exchangers of a domain through the system resolver, or through the
// DNS server that VANTOREL_DNS_SERVER=ADDRESS[:PORT] names (tests, unusual
// networks).

#include <string>
#include <vector>

namespace vantorel::mail {

struct Exchanger {
  int preference = 0;
  std::string host;
};

// The domain's MX records, lowest preference first (equal ones in the
// order the server gave). Empty when the domain has none; throws
// CommandError when the lookup itself fails.
std::vector<Exchanger> lookupMx(const std::string& domain);

}  // namespace vantorel::mail
