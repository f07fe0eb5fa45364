#pragma once
// The mail as it goes over SMTP: headers (CR and LF in values become
// blanks, so no text can add a header), a quoted-printable text part, and
// base64 attachments in a multipart/mixed body.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::mail {

struct MailMessage {
  std::string from;             // as given: "address" or "Name <address>"
  bool withSender = false;      // a Sender header equal to From
  std::vector<std::string> to;  // as given
  std::string subject;
  std::string body;
  bool html = false;
  std::vector<std::string> attachments;  // file paths
};

// The whole message, lines ending with CR LF. Throws CommandError naming an
// attachment that cannot be read.
std::string composeMessage(const MailMessage& message);

// The address SMTP is given for "address" or "Name <address>"; throws
// CommandError for an empty address or one holding blanks, control
// characters or angle brackets.
std::string envelopeAddress(std::string_view text);

// Items of a list cut at any of `separators`, trimmed, empty ones dropped.
std::vector<std::string> splitList(std::string_view text, std::string_view separators);

// The domain an address is delivered to: the text after its first "@", or
// the whole text when it has none.
std::string domainOf(const std::string& address);

std::string quotedPrintable(std::string_view text);
std::string base64Lines(std::string_view bytes);

}  // namespace vantorel::mail
