#pragma once
// One SMTP delivery through libcurl: EHLO (HELO when refused), STARTTLS
// when offered, authentication when the server offers it and a user name is
// given, MAIL FROM, one RCPT TO per recipient, DATA.

#include <atomic>
#include <string>
#include <vector>

namespace vantorel::mail {

struct SmtpDelivery {
  std::string host;  // "host" or "host:port"
  int defaultPort = 25;
  std::string user, password;
  // Whether the server's certificate must be valid when it offers TLS
  // (submission servers); exchangers reached directly encrypt if they can.
  bool verifyCertificate = true;
  std::string from;                     // envelope address
  std::vector<std::string> recipients;  // envelope addresses
  std::string message;                  // whole, CR LF line ends
};

struct SmtpOutcome {
  bool delivered = false;
  bool permanent = false;  // the server refused with a 5xx reply
  std::string reason;      // for the log; never holds the password
};

// Returns when the dialogue is over; `stop` cuts it short.
SmtpOutcome deliver(const SmtpDelivery& delivery, const std::atomic<bool>& stop);

}  // namespace vantorel::mail
