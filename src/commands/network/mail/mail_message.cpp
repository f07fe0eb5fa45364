/*
 * Builds the text of a mail as it goes over SMTP and checks the addresses handed to the envelope.
 * composeMessage reads every attachment first, then writes the headers, each value passed through
 * encodedWords, and either a single quoted-printable text part or a multipart/mixed body holding
 * that part and one base64 part per file. envelopeAddress, splitList and domainOf prepare what the
 * SMTP dialogue is given, and quotedPrintable and base64Lines keep every body line within 76
 * characters.
 */
#include "commands/network/mail/mail_message.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

#include "bridge/errors.h"

namespace vantorel::mail {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A header value on one line.
std::string headerText(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Non-ASCII text as RFC 2047 words (UTF-8, base64), cut so that no word
// splits a character.
std::string encodedWords(std::string_view text) {
  const std::string line = headerText(text);
  if (ascii(line)) return line;
  std::string out;
  size_t at = 0;
  while (at < line.size()) {
    // 45 raw bytes give 60 base64 characters, so each word with its =?UTF-8?B? and ?= frame is at
    // most 72 characters long.
    size_t end = std::min(line.size(), at + 45);
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    const QByteArray piece = QByteArray(line.data() + at, qsizetype(end - at)).toBase64();
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + piece.toStdString() + "?=";
    at = end;
  }
  return out;
}

std::string quotedFileName(const std::string& name) {
  std::string inner;
  // Backslash and double quote get a backslash before them for the quoted string; a name with any
  // byte of 0x80 or above is instead put in quotes as encoded words of the original name.
  for (char c : headerText(name)) {
    if (c == '"' || c == '\\') inner += '\\';
    inner += c;
  }
  return ascii(inner) ? "\"" + inner + "\"" : "\"" + encodedWords(name) + "\"";
}

std::string textPart(const MailMessage& m) {
  return std::string("Content-Type: ") + (m.html ? "text/html" : "text/plain") +
         "; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         quotedPrintable(m.body);
}

}  // namespace

std::vector<std::string> splitList(std::string_view text, std::string_view separators) {
  std::vector<std::string> items;
  size_t at = 0;
  // at <= size lets the text after the last separator be read too; with separators ", " the text
  // "a,, b," yields only "a" and "b", the empty items being dropped.
  while (at <= text.size()) {
    const size_t end = text.find_first_of(separators, at);
    const std::string item =
        trimmed(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!item.empty()) items.push_back(item);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return items;
}

std::string envelopeAddress(std::string_view text) {
  // Control characters are rejected before trimming, so a CR or LF anywhere in the text stops it.
  for (unsigned char c : text)
    if (c < ' ' || c == 0x7F)
      throw CommandError("The mail address " + headerText(text) + " is not valid");
  std::string address = trimmed(text);
  const size_t open = address.rfind('<');
  if (open != std::string::npos) {
    const size_t close = address.find('>', open);
    if (close == std::string::npos)
      throw CommandError("The mail address " + address + " has no \">\"");
    address = trimmed(address.substr(open + 1, close - open - 1));
  }
  if (address.empty()) throw CommandError("A mail address is empty");
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>')
      throw CommandError("The mail address " + headerText(address) + " is not valid");
  return address;
}

std::string domainOf(const std::string& address) {
  const size_t at = address.find('@');
  return at == std::string::npos ? address : address.substr(at + 1);
}

// Encodes each line on its own and ends lines with CR LF whatever the input used: CR LF, a lone CR
// and a lone LF each count as one break, and "x\n" gives "x\r\n".
std::string quotedPrintable(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    size_t width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      const bool last = i + 1 == line.size();
      std::string piece;
      // A byte passes as itself when printable and not "=", except a "." opening a line, which has
      // a special meaning in SMTP data; a blank passes only when not last on its line. Anything
      // else becomes =XX, so "a=b" gives "a=3Db".
      if ((c >= 33 && c <= 126 && c != '=' && !(c == '.' && width == 0)) ||
          (blank(char(c)) && !last))
        piece = char(c);
      else
        piece = {'=', hex[c >> 4], hex[c & 15]};
      // A soft break "=" CR LF keeps each output line at 76 characters at most, the "=" included;
      // a "." landing at the start of the new line is encoded for the same reason as above.
      if (width + piece.size() > 75) {
        out += "=\r\n";
        width = 0;
        if (piece == ".") piece = "=2E";
      }
      out += piece;
      width += piece.size();
    }
    if (end >= text.size()) break;
    out += "\r\n";
    at = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return out;
}

std::string base64Lines(std::string_view bytes) {
  const std::string all =
      QByteArray(bytes.data(), qsizetype(bytes.size())).toBase64().toStdString();
  std::string out;
  for (size_t at = 0; at < all.size(); at += 76) out += all.substr(at, 76) + "\r\n";
  return out;
}

std::string composeMessage(const MailMessage& m) {
  struct Attachment {
    std::string name, type, bytes;
  };
  std::vector<Attachment> files;
  // Every file is read before any header is written, so an unreadable attachment throws and no
  // message is built.
  for (const std::string& path : m.attachments) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
      throw CommandError("The attachment " + path +
                         " cannot be read: " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
      throw CommandError("The attachment " + path + " cannot be read");
    files.push_back(
        {QFileInfo(file).fileName().toStdString(),
         QMimeDatabase().mimeTypeForFileNameAndData(file.fileName(), bytes).name().toStdString(),
         bytes.toStdString()});
  }
  std::string out;
  out += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toStdString() + "\r\n";
  out += "From: " + encodedWords(m.from) + "\r\n";
  if (m.withSender) out += "Sender: " + encodedWords(m.from) + "\r\n";
  std::string to;
  // Recipients are joined by a comma and folded onto continuation lines; with no recipients the To
  // header is left out.
  for (const std::string& t : m.to) to += (to.empty() ? "" : ",\r\n ") + encodedWords(t);
  if (!to.empty()) out += "To: " + to + "\r\n";
  out += "Subject: " + encodedWords(m.subject) + "\r\n";
  // One UUID serves as both the Message-ID and the multipart boundary, so each message gets a
  // boundary of its own.
  const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  out += "Message-ID: <" + id + "@vantorel>\r\nMIME-Version: 1.0\r\n";
  if (files.empty()) return out + textPart(m) + "\r\n";
  const std::string boundary = "=_vantorel_" + id;
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n" + textPart(m) + "\r\n";
  for (const Attachment& a : files) {
    out += "--" + boundary + "\r\nContent-Type: " + a.type + "; name=" + quotedFileName(a.name) +
           "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=" +
           quotedFileName(a.name) + "\r\n\r\n" + base64Lines(a.bytes);
  }
  return out + "--" + boundary + "--\r\n";
}

}  // namespace vantorel::mail
