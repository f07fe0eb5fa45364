/*
 * Runs one HTTP GET per fetch() call on a private libcurl easy and multi handle pair, with the
 * calling thread looping between perform and poll until the transfer ends or the stop token fires.
 * The header callback rebuilds a Response on each status line, and the data callback hands the
 * receiver the headers lazily on the first body bytes, then each piece. Both callbacks share one
 * Transfer object, which also records whether the receiver refused. CookieJar wraps a libcurl
 * share handle so that requests given the same jar see one another's cookies.
 */
#include "commands/network/http/http_fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <mutex>

namespace vantorel::http {
namespace {

// Pieces handed over per read: large enough to keep up with the loopback.
constexpr long kBufferSize = 256 * 1024;
constexpr long kConnectTimeoutSeconds = 30;
// A peer that sends nothing for this long ends the transfer, so that no
// download waits forever on a server that stopped answering.
constexpr long kStallSeconds = 60;

// curl_global_init is run at most once, by whichever of CookieJar's constructor or fetch() comes
// first.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// Returns -1 when the text does not start with a number or overflows, so callers read -1 as
// absent; trailing text is ignored, so "206 Partial" gives 206.
int64_t number(std::string_view text) {
  int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data() ? value : -1;
}

// The state both callbacks reach through their user pointer; refused separates a receiver's
// refusal from a network failure.
struct Transfer {
  Transfer(Receiver& r, std::stop_token s) : receiver(r), stop(std::move(s)) {}
  Receiver& receiver;
  std::stop_token stop;
  Response response;
  bool begun = false;
  bool refused = false;
  int64_t received = 0;

  // begun is set before the call, so begin() is not called again even after a refusal.
  bool begin() {
    begun = true;
    if (!receiver.begin(response)) refused = true;
    return !refused;
  }
};

// Every header line of every response on the way; a status line starts a
// new response, so the last one read is the final one.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line = trim(std::string_view(data, n));
  // Redirects and authentication rounds each send their own status line, so the response is reset
  // and only the last round's headers survive.
  if (line.starts_with("HTTP/")) {
    t.response = Response{};
    t.response.statusLine = std::string(line);
    const size_t space = line.find(' ');
    if (space != std::string_view::npos)
      t.response.status = long(number(line.substr(space + 1, 3)));
    return n;
  }
  const size_t colon = line.find(':');
  // Lines without a colon, such as the empty line ending the headers, are accepted unchanged;
  // returning anything but n would abort the transfer.
  if (colon == std::string_view::npos) return n;
  const std::string name = lower(trim(line.substr(0, colon)));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    t.response.contentLength = number(value);
  } else if (name == "accept-ranges") {
    t.response.acceptRanges = lower(value).find("bytes") != std::string::npos;
  } else if (name == "content-range") {
    // "bytes <first>-<last>/<length>"
    const std::string_view rest = trim(value.substr(std::min(value.size(), size_t(5))));
    // For "bytes 100-199/1000", rest is "100-199/1000" and rangeStart becomes 100.
    if (lower(value.substr(0, 5)) == "bytes")
      t.response.rangeStart = number(rest.substr(0, rest.find('-')));
  }
  return n;
}

size_t onData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The stop is checked before begin(), so a stopped transfer never hands the receiver its
  // headers.
  if (t.stop.stop_requested()) return CURL_WRITEFUNC_ERROR;
  // By the first body bytes every header of the final response has been read, which is why begin()
  // waits until here.
  if (!t.begun && !t.begin()) return CURL_WRITEFUNC_ERROR;
  if (!t.receiver.data(std::string_view(data, n))) {
    t.refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counts only bytes the receiver accepted; this becomes Outcome::received.
  t.received += int64_t(n);
  return n;
}

void lockShare(CURL*, curl_lock_data, curl_lock_access, void* user) {
  static_cast<std::mutex*>(user)->lock();
}
void unlockShare(CURL*, curl_lock_data, void* user) {
  static_cast<std::mutex*>(user)->unlock();
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
};

struct Multi {
  CURLM* handle = curl_multi_init();
  ~Multi() { curl_multi_cleanup(handle); }
};

}  // namespace

CookieJar::CookieJar() {
  initialiseOnce();
  static std::mutex lock;  // cookies are small and shared rarely: one lock serves all jars
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(share, CURLSHOPT_USERDATA, &lock);
  share_ = share;
}

CookieJar::~CookieJar() {
  curl_share_cleanup(static_cast<CURLSH*>(share_));
}

Outcome fetch(const Request& request, Receiver& receiver, std::stop_token stop) {
  initialiseOnce();
  Transfer t(receiver, stop);
  Outcome outcome;
  Easy easy;
  Multi multi;
  if (!easy.handle || !multi.handle) {
    outcome.error = "Cannot start an HTTP transfer";
    return outcome;
  }
  CURL* e = easy.handle;
  // Stays empty unless libcurl writes a message, which the Failed branch prefers over the generic
  // text for the code.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_DEFAULT_PROTOCOL, "http");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which a transfer on a worker thread needs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // With kStallSeconds this ends a transfer that stays below 1 byte a second for 60 seconds.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  if (!request.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str());
  for (const std::string& h : request.headers)
    easy.headers = curl_slist_append(easy.headers, h.c_str());
  if (request.noCache) {
    easy.headers = curl_slist_append(easy.headers, "Pragma: no-cache");
    easy.headers = curl_slist_append(easy.headers, "Cache-Control: no-cache");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, easy.headers);
  if (!request.user.empty() || !request.password.empty()) {
    curl_easy_setopt(e, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, request.password.c_str());
    // libcurl chooses among the schemes the server offers, which can cost an extra round whose
    // headers onHeader then discards.
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  // A from of 500 gives "500-", asking for byte 500 to the end; from of 0 sends no Range.
  const std::string range = std::to_string(request.from) + "-";
  if (request.from > 0) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  if (!request.proxy.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXY, request.proxy.c_str());
    if (!request.proxyUser.empty() || !request.proxyPassword.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYAUTH,
                       request.proxyBasicAtOnce ? CURLAUTH_BASIC : CURLAUTH_ANY);
    }
  } else if (!request.systemProxy) {
    // An empty proxy string turns proxy use off entirely, including any from the environment's
    // variables.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  if (request.cookies) {
    curl_easy_setopt(e, CURLOPT_SHARE, request.cookies->handle());
    // An empty cookie file name switches the cookie engine on without reading any file.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  curl_multi_add_handle(multi.handle, e);
  CURLcode result = CURLE_OK;
  {
    // Wakes a transfer waiting on the network as soon as a stop is asked.
    std::stop_callback wake(stop, [m = multi.handle] { curl_multi_wakeup(m); });
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi.handle, &running) != CURLM_OK) break;
      if (!running || stop.stop_requested()) break;
      curl_multi_poll(multi.handle, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    // A DONE message carries libcurl's result; if the loop left early on a stop or a multi error,
    // running is still nonzero and the result is set to aborted.
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &left))
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    if (running) result = CURLE_ABORTED_BY_CALLBACK;
  }
  curl_multi_remove_handle(multi.handle, e);

  outcome.received = t.received;
  // A body of no bytes: the headers still reach the receiver.
  if (result == CURLE_OK && !t.begun && !stop.stop_requested()) t.begin();
  outcome.response = t.response;
  // Stop outranks refusal, and refusal outranks libcurl's error, because a refusing receiver makes
  // libcurl report a write error that would otherwise read as Failed.
  if (stop.stop_requested()) {
    outcome.kind = Outcome::Stopped;
  } else if (t.refused) {
    outcome.kind = Outcome::Refused;
  } else if (result != CURLE_OK) {
    outcome.kind = Outcome::Failed;
    outcome.error = errorText[0] ? std::string(errorText) : curl_easy_strerror(result);
  } else {
    outcome.kind = Outcome::Done;
  }
  return outcome;
}

}  // namespace vantorel::http
