#pragma once
// One FTP session through libcurl: connect, log in, change to a folder, run
// a few commands and at most one transfer, disconnect. Runs on a worker
// thread; a cancel flag ends it within about a second.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::ftpsimple {

// "host" or "host:port" (21 when none); "[v6address]:port" too.
struct Endpoint {
  std::string host;
  int port = 21;
};
// False when the port part is not a number from 1 to 65535.
bool parseEndpoint(std::string_view text, Endpoint& endpoint);

// "ftp://host:port/" and the path with every byte outside the URL's
// unreserved set escaped; a leading "/" (an absolute path) as "%2F".
std::string ftpUrl(const Endpoint& endpoint, std::string_view path);
// A folder path ending with "/" ("" stays "").
std::string folderPath(std::string_view folder);

struct Request {
  std::string url;
  std::string user;
  std::string password;
  bool passive = true;
  // Sent after changing to the URL's folder; a leading "*" lets a command fail.
  std::vector<std::string> commands;
  // No transfer: only the commands.
  bool noTransfer = false;
  // Replaces LIST for a folder URL ("LIST *.txt", "NLST").
  std::string listCommand;
  // Upload from this file (STOR).
  std::string uploadPath;
  // Download sink: false stops the transfer (a local write failed).
  std::function<bool(std::string_view)> receive;
  // Called after each piece received with the bytes so far.
  std::function<void(int64_t)> progress;
};

struct Outcome {
  bool ok = false;
  // libcurl's words for the failure ("Failed to connect to ...").
  std::string error;
  // Whether the failure was the server's answer (login, a refused command
  // or file) rather than the network or the local side.
  bool serverRefused = false;
  bool localFailure = false;
  // Every line sent (">") and received ("<"), in order; passwords masked.
  std::vector<std::string> transcript;

  // The last refusal the server sent, else its last reply line ("" for none).
  std::string lastReply() const;
  // The final reply line to the first command that starts with `command`.
  std::string replyTo(std::string_view command) const;
};

Outcome perform(const Request& request, const std::atomic<bool>& cancel);

}  // namespace vantorel::ftpsimple
