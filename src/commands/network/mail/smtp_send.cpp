/*
 * Sends one finished message over SMTP with libcurl's easy interface. deliver sets the server URL,
 * envelope sender and recipients, feeds the message through readMessage from an Upload cursor, and
 * lets the shared stop flag abort the transfer through progress. The result becomes an SmtpOutcome
 * carrying libcurl's error text and the server's last reply code.
 */
#include "commands/network/mail/smtp_send.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace vantorel::mail {
namespace {

// Read cursor over the message; at counts the bytes already handed to libcurl.
struct Upload {
  const std::string* text;
  size_t at = 0;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  // Copies as much as libcurl's buffer takes; once at reaches the end it returns 0, which libcurl
  // takes as the end of the upload.
  const size_t n = std::min(size * count, upload->text->size() - upload->at);
  std::memcpy(buffer, upload->text->data() + upload->at, n);
  upload->at += n;
  return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort the transfer, so setting the stop flag ends the dialogue
  // at the next progress call.
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// "host", "host:port" or "[v6]:port" as a URL authority; port 465 means TLS
// from the start.
std::string serverUrl(const std::string& host, int defaultPort) {
  std::string name = host;
  int port = defaultPort;
  // Splits off a port only when this is the sole colon and lies after any "]": "mx.example:587"
  // gives port 587, while text with more than one colon is used whole with the default port.
  const size_t colon = host.rfind(':');
  const size_t bracket = host.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
      host.find(':') == colon) {
    name = host.substr(0, colon);
    port = std::atoi(host.c_str() + colon + 1);
  }
  return std::string(port == 465 ? "smtps://" : "smtp://") + name + ":" + std::to_string(port);
}

}  // namespace

SmtpOutcome deliver(const SmtpDelivery& d, const std::atomic<bool>& stop) {
  // The function-local static runs curl_global_init once, on the first delivery; if that failed,
  // every later call reports the same reason.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  SmtpOutcome outcome;
  if (!ready) {
    outcome.reason = "libcurl cannot start";
    return outcome;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* recipients = nullptr;
  for (const std::string& r : d.recipients) recipients = curl_slist_append(recipients, r.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipientList(recipients,
                                                                            curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};
  Upload upload{&d.message};
  CURL* c = curl.get();
  const std::string url = serverUrl(d.host, d.defaultPort);
  const std::string from = "<" + d.from + ">";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(d.message.size()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which matters when it runs off the main
  // thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Mail goes straight to its server, whatever proxy the environment names.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops answering ends the attempt instead of hanging it.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  // Upgrades with STARTTLS when the server offers it and goes on unencrypted otherwise.
  curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
  if (!d.verifyCertificate) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!d.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, d.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, d.password.c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (rc == CURLE_OK) {
    outcome.delivered = true;
    return outcome;
  }
  // Only a 5xx last reply counts as permanent; a failure with no reply at all, such as a refused
  // connection, leaves code 0 and is not permanent.
  outcome.permanent = code >= 500 && code < 600;
  outcome.reason = url + ": " + (error[0] ? error : curl_easy_strerror(rc));
  if (code) outcome.reason += " (reply " + std::to_string(code) + ")";
  return outcome;
}

}  // namespace vantorel::mail
