/*
 * Runs one FTP session through libcurl's easy interface and turns its result into an Outcome.
 * perform builds a Context that all the libcurl callbacks share: onWrite passes downloaded bytes
 * to the request's sink and progress function, onRead feeds an upload from an open file,
 * onProgress turns the cancel flag into an abort, and onDebug rebuilds control-channel lines into
 * the transcript. After the transfer the CURLcode is sorted into server refusals, local sink
 * failures and the rest. lastReply and replyTo read replies back out of the transcript, and
 * parseEndpoint, ftpUrl and folderPath build the URL a request needs.
 */
#include "commands/network/ftp/curl_ftp.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace vantorel::ftpsimple {
namespace {

// Time limits: the network must answer, or the command gives up.
constexpr long kConnectSeconds = 20;
constexpr long kReplySeconds = 60;
// Used with a low-speed limit of 1 byte per second: a transfer slower than that for 60 seconds is
// aborted.
constexpr long kStalledSeconds = 60;

// Sessions run on worker threads, so call_once makes the process-wide libcurl initialisation
// happen a single time, whichever thread calls perform first.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State for the callbacks of one perform call, handed to libcurl as each callback's user pointer;
// it lives on perform's stack for the whole transfer.
struct Context {
  const Request* request;
  const std::atomic<bool>* cancel;
  Outcome* outcome;
  FILE* upload = nullptr;
  int64_t received = 0;
  // Set when the download sink refuses bytes or the upload file cannot be read, so perform can
  // mark the failure as local.
  bool sinkFailed = false;
  std::string partial[2];  // lines cut between debug calls, per direction
};

// libcurl treats a return smaller than size*count as a write error, so returning 0 after the sink
// refuses ends the transfer. Example: size 1, count 16384 gives n = 16384; received grows by that
// and progress gets the new total. With no sink set, bytes are only counted.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  if (c->request->receive && !c->request->receive(std::string_view(data, n))) {
    c->sinkFailed = true;
    return 0;
  }
  c->received += int64_t(n);
  if (c->request->progress) c->request->progress(c->received);
  return n;
}

// fread returning 0 without an error is end of file, which libcurl takes as the end of the upload;
// a read error aborts instead.
size_t onRead(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = std::fread(data, 1, size * count, c->upload);
  if (n == 0 && std::ferror(c->upload)) {
    c->sinkFailed = true;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

// A nonzero return makes libcurl abort the transfer; it calls this periodically even while no data
// flows, so a raised cancel flag takes effect during connects and waits too.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Context*>(user)->cancel->load() ? 1 : 0;
}

// "PASS secret" becomes "PASS ****", so the transcript holds no password; every other line passes
// unchanged.
std::string masked(std::string line) {
  if (line.size() >= 5 && line.compare(0, 5, "PASS ") == 0) return "PASS ****";
  return line;
}

// Only header traffic, which for FTP is the control channel, is kept; data and info text are
// ignored. A line may arrive split across calls, so each direction keeps its unfinished tail until
// a '\n' arrives: "230 Logged" then " in\r\n" yields one "< 230 Logged in".
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  auto* c = static_cast<Context*>(user);
  std::string& partial = c->partial[type == CURLINFO_HEADER_IN ? 0 : 1];
  partial.append(data, size);
  size_t end;
  while ((end = partial.find('\n')) != std::string::npos) {
    std::string line = partial.substr(0, end);
    partial.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    c->outcome->transcript.push_back((type == CURLINFO_HEADER_IN ? "< " : "> ") + masked(line));
  }
  return 0;
}

// Codes for which the server answered with a refusal or an unusable reply; connection, timeout,
// abort and local errors all fall to false.
bool isServerRefusal(CURLcode code) {
  switch (code) {
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_ACCEPT_FAILED:
      return true;
    default:
      return false;
  }
}

// The RFC 3986 unreserved characters; ftpUrl percent-escapes every other byte.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

// endpoint is reset first, so a missing port leaves 21. "[::1]:2121" gives host "::1" and port
// 2121; "fe80::1" has two colons and stays a host with port 21; "host:" has an empty port and
// succeeds with 21. The host may come back empty, which callers check.
bool parseEndpoint(std::string_view text, Endpoint& endpoint) {
  endpoint = Endpoint{};
  std::string_view host = text, port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close != std::string_view::npos) {
      host = text.substr(1, close - 1);
      if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    }
  } else {
    const size_t colon = text.find(':');
    // One colon only: more are an IPv6 address without a port.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
  }
  endpoint.host = std::string(host);
  if (port.empty()) return true;
  // More than five digits is refused before the loop, so n cannot overflow; "0" and "70000" fail
  // the range check instead.
  if (port.size() > 5) return false;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return false;
  endpoint.port = n;
  return true;
}

// A host containing ':' is an IPv6 address and gets brackets. Escaped bytes become '%' and the hex
// digits of the high and low nibbles: path "/pub/a b" becomes "%2Fpub/a%20b", since '/' is kept
// only after index 0.
std::string ftpUrl(const Endpoint& endpoint, std::string_view path) {
  const bool v6 = endpoint.host.find(':') != std::string::npos;
  std::string url = "ftp://" + (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" +
                    std::to_string(endpoint.port) + "/";
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if ((c == '/' && i > 0) || unreserved(c)) {
      url += char(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// "pub" becomes "pub/" and "pub/" stays, so appending a file name yields "pub/name"; an empty
// folder leaves the file alone.
std::string folderPath(std::string_view folder) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// Lines are searched newest first, and substr(2) drops the "< " direction marker.
std::string Outcome::lastReply() const {
  // The refusal, not the goodbye that follows it.
  for (auto it = transcript.rbegin(); it != transcript.rend(); ++it)
    if (it->starts_with("< 4") || it->starts_with("< 5")) return it->substr(2);
  for (auto it = transcript.rbegin(); it != transcript.rend(); ++it)
    if (it->starts_with("< ")) return it->substr(2);
  return {};
}

// Finds the first sent line starting with command, then returns the first received line after it
// whose character after the three-digit code is a space, skipping continuation lines such as "<
// 213-"; "< 213 1024" gives "213 1024".
std::string Outcome::replyTo(std::string_view command) const {
  bool sent = false;
  for (const std::string& line : transcript) {
    if (!sent) {
      sent = line.starts_with("> ") && std::string_view(line).substr(2).starts_with(command);
      continue;
    }
    // The final line of a reply: three digits and a blank.
    if (line.size() >= 6 && line.starts_with("< ") && line[5] == ' ') return line.substr(2);
  }
  return {};
}

// The upload file is opened before any network work, so a missing file fails as local without
// connecting. The unique_ptrs release the file, handle and command list on every return path.
Outcome perform(const Request& request, const std::atomic<bool>& cancel) {
  initialiseOnce();
  Outcome outcome;
  Context context{&request, &cancel, &outcome, nullptr, 0, false, {}};
  std::unique_ptr<FILE, int (*)(FILE*)> upload(nullptr, std::fclose);
  if (!request.uploadPath.empty()) {
    upload.reset(std::fopen(request.uploadPath.c_str(), "rb"));
    if (!upload) {
      outcome.localFailure = true;
      outcome.error = "Cannot open file " + request.uploadPath;
      return outcome;
    }
    context.upload = upload.get();
  }
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    outcome.error = "Cannot start an FTP session";
    return outcome;
  }
  CURL* h = curl.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  // Needed in a multithreaded program so libcurl's timeouts do not rely on signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The connection is closed after this one session instead of being kept for reuse.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // One CWD to the whole folder path rather than one per path segment.
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplySeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
  curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
  // Passive mode sends PASV rather than EPSV; active mode lets libcurl pick the control
  // connection's local address and sends PORT rather than EPRT.
  if (request.passive) {
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
  } else {
    curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPRT, 0L);
  }
  // Without verbose mode libcurl does not call the debug function, and the transcript would stay
  // empty.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &context);
  // Needed for libcurl to call onProgress, which carries the cancel check.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &context);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &context);
  curl_slist* commands = nullptr;
  for (const std::string& c : request.commands) commands = curl_slist_append(commands, c.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> commandList(commands, curl_slist_free_all);
  if (commands) curl_easy_setopt(h, CURLOPT_PREQUOTE, commands);
  // Only login, the folder change and the quoted commands run; no data connection is opened.
  if (request.noTransfer) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!request.listCommand.empty())
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.listCommand.c_str());
  if (upload) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &context);
  }
  // perform blocks until the session ends. A cancel ends it through onProgress, and its message
  // replaces libcurl's abort text; errorBuffer's detailed text is preferred over the code's
  // generic one.
  const CURLcode code = curl_easy_perform(h);
  outcome.ok = code == CURLE_OK;
  if (!outcome.ok) {
    outcome.localFailure = context.sinkFailed;
    outcome.serverRefused = isServerRefusal(code);
    outcome.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    if (cancel) outcome.error = "The transfer was stopped";
  }
  return outcome;
}

}  // namespace vantorel::ftpsimple
