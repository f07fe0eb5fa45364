// Moves one large file (default 200 MB) to and from a private pyftpdlib on
// loopback, timing whole transfers side by side: the one-shot download
// ("vantorel.ftpget"), the FTP client ("vantorel.ftp_getfile" and
// "vantorel.ftp_sendfile", passive, synchronous) and the curl tool. Each is
// repeated; the best and median times and rates are printed, and every copy
// is checked against the original.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commands/network/ftp/ftp_commands.h"
#include "commands/network/ftp/ftp_peers.h"
#include "commands/network/ftpclient/ftpclient_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vantorel::testing;

// Holds the best and median time of a set of runs, in milliseconds.
struct Timing {
  double best = 0, median = 0;
};

// Runs body once per run and times each call separately. The times are then sorted, so the best is
// the first entry and the median is the entry at size/2. With 3 runs that is index 1, the middle
// one; with 4 runs it is index 2, the upper of the two middle times.
Timing timeRuns(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

// Works out the rate from the best time: megabytes * 1000 / milliseconds. For example, 200 MB in
// 2000 ms prints 100.0 MB/s.
void print(const char* what, const Timing& t, double megabytes, bool same) {
  std::printf("  %-34s best %8.0f ms  median %8.0f ms  %7.1f MB/s  %s\n", what, t.best, t.median,
              megabytes * 1000.0 / t.best, same ? "same bytes" : "DIFFERENT BYTES");
}

// The sizes are compared first, so the two contents are read and compared only when the sizes
// already match.
bool sameFile(const fs::path& a, const fs::path& b) {
  return fs::file_size(a) == fs::file_size(b) && readFile(a) == readFile(b);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  // Loads both command families into the harness. Its folder holds the served root and the local
  // copies.
  FamilyHarness h({&vantorel::ftpFamily(), &vantorel::ftpClientFamily()});
  const fs::path root = h.folder.path / "root", local = h.folder.path / "local";
  fs::create_directories(root);
  fs::create_directories(local);
  {
    // Each 1 MiB block is refilled from a generator with a fixed seed, so the file has the same
    // random bytes on every run. The block ends with the stream, so the file is closed before the
    // server starts.
    std::string block(1024 * 1024, '\0');
    std::mt19937 g(42);
    std::ofstream out(root / "big.bin", std::ios::binary);
    for (long i = 0; i < megabytes; ++i) {
      for (char& c : block) c = char(g());
      out.write(block.data(), std::streamsize(block.size()));
    }
  }
  Peer server;
  // An empty result means the server started; any other result is the reason it did not.
  const std::string error = startPyftpd(server, root, h.folder.path);
  if (!error.empty()) {
    std::fprintf(stderr, "pyftpdlib does not start: %s\n", error.c_str());
    return 1;
  }
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::printf("%ld MB to and from pyftpdlib on %s, %d runs each\n\ndownload\n", megabytes,
              host.c_str(), runs);
  const double mb = double(megabytes);

  const Timing grab = timeRuns(runs, [&] {
    // The progress variable is cleared before each run, so the wait below cannot be met by the
    // previous run's "Done.".
    h.player.variables["progress"] = "";
    h.run("vantorel.ftpget",
          {"ftp://" + host + "/big.bin", (local / "grab.bin").string(), "user", "secret"});
    h.command("vantorel.ftpget", "v1,v2,v3,v4,progress");
    h.waitUntil([&] { return h.variable("progress") == "Done."; }, 600000);
  });
  print("vantorel.ftpget (libcurl)", grab, mb, sameFile(root / "big.bin", local / "grab.bin"));

  // The client session 1 is connected, set to passive and logged in once, outside the timing. The
  // wait until it is no longer busy keeps the login out of the first timed get.
  h.run("vantorel.ftp_connect", {"1", "127.0.0.1"});
  h.run("vantorel.ftp_port", {"1", std::to_string(server.port())});
  h.run("vantorel.ftp_passive", {"1", "true"});
  h.run("vantorel.ftp_login", {"1", "user", "secret"});
  h.waitUntil([&] { return h.query("vantorel.ftp_isbusy", {"1"}) == "false"; });
  const Timing client = timeRuns(runs, [&] {
    h.run("vantorel.ftp_getfile", {"1", "big.bin", (local / "client.bin").string()});
  });
  print("vantorel.ftp_getfile", client, mb, sameFile(root / "big.bin", local / "client.bin"));

  // curl takes the user name and password from the URL itself.
  const std::string url = "ftp://user:secret@" + host;
  const Timing curl = timeRuns(runs, [&] {
    // curl's exit status is not checked; only the byte comparison below reports the result.
    std::system(("curl -s -o '" + (local / "curl.bin").string() + "' " + url + "/big.bin").c_str());
  });
  print("curl", curl, mb, sameFile(root / "big.bin", local / "curl.bin"));

  std::printf("\nupload\n");
  const Timing send = timeRuns(runs, [&] {
    // The upload sends client.bin, the copy fetched by the FTP client, so the comparison with
    // big.bin also covers that download.
    h.run("vantorel.sendftpfile",
          {host, "user", "secret", "", (local / "client.bin").string(), "up1.bin"});
  });
  print("vantorel.sendftpfile (libcurl)", send, mb, sameFile(root / "big.bin", root / "up1.bin"));
  const Timing put = timeRuns(runs, [&] {
    h.run("vantorel.ftp_sendfile", {"1", (local / "client.bin").string(), "up2.bin"});
  });
  print("vantorel.ftp_sendfile", put, mb, sameFile(root / "big.bin", root / "up2.bin"));
  const Timing curlUp = timeRuns(runs, [&] {
    // curl uploads its own download, so this result also depends on curl's earlier fetch.
    std::system(("curl -s -T '" + (local / "curl.bin").string() + "' " + url + "/up3.bin").c_str());
  });
  print("curl -T", curlUp, mb, sameFile(root / "big.bin", root / "up3.bin"));
  return 0;
}
