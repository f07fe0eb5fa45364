// Download throughput of each HTTP engine against curl: one large file
// served by a private nginx on loopback, fetched into the same folder by
// `curl -o` and by "vantorel.httpget", "vantorel.httpget_adv",
// "vantorel.httpget_adv2" and a download slot, each run to its end (the
// file whole under its name). Each side runs several times; the best and
// median times are printed with MB/s and the ratio to curl, and every
// download is compared with the served file.
//
// Arguments: [megabytes (256)] [runs (5)] [folder for the downloads ($TMPDIR)]
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/movie_events.h"
#include "bridge/nested_wait.h"
#include "commands/network/http/http_commands.h"
#include "commands/network/http_peers.h"
#include "support/fake_player.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Timing {
  double best = 0, median = 0;
};

Timing timeRuns(int runs, const std::function<void()>& before, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    before();
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

// Runs the movie's events until the download has ended, as a movie waiting
// for it would (no busy loop taking a core from the transfer).
void spin(const std::function<bool()>& done) { vantorel::waitFor(done, vantorel::kWaitForever); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  QTemporaryDir own(argc > 3 ? QString(argv[3]) + "/vantorel-http-bench-XXXXXX"
                             : QDir::tempPath() + "/vantorel-http-bench-XXXXXX");
  if (!own.isValid()) return 1;
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);

  using namespace vantorel;
  testing::Nginx nginx;
  const size_t size = size_t(megabytes) * 1000 * 1000;
  const std::string served = testing::sampleBytes(size);
  nginx.put("/big.bin", served);
  const std::string url = nginx.url("/big.bin");
  const std::string target = own.path().toStdString() + "/big.bin";
  std::printf("%ld MB from nginx on 127.0.0.1:%d into %s, %d runs each\n\n", megabytes, nginx.port,
              own.path().toStdString().c_str(), runs);

  testing::FakePlayer player;
  MovieEvents events(player);
  FamilyContext context(&events);
  FamilySet families({&httpFamily()}, context);
  CommandTable table;
  families.addRows(table);
  BridgeState bridge;
  bridge.trapErrors = true;
  Dispatcher dispatcher(table, player, bridge);
  HttpState& state = families.state<HttpState>("http");
  player.variables = {{"url", url}, {"file", target}, {"empty", ""}, {"slot", "0"}};
  auto removeTarget = [&] { fs::remove(target); };
  bool allWhole = true;
  auto check = [&](const char* who) {
    if (testing::readBytes(target) != served) {
      std::printf("%s: the download differs from the served file\n", who);
      allWhole = false;
    }
  };

  struct Row {
    const char* name;
    std::function<void()> body;
  };
  const std::string curl = "curl -s -o '" + target + "' '" + url + "'";
  std::vector<Row> rows = {
      {"curl -o",
       [&] {
         if (std::system(curl.c_str()) != 0) std::printf("curl failed\n");
       }},
      {"vantorel.httpget",
       [&] {
         dispatcher.onFSCommand("vantorel.httpget", "url,file,p");
         spin([&] { return !state.grabber.running(); });
       }},
      {"vantorel.httpget_adv",
       [&] {
         dispatcher.onFSCommand("vantorel.httpget_adv", "url,empty,empty,file,g,l,s,t");
         spin([&] {
           return std::all_of(state.resuming.begin(), state.resuming.end(),
                              [](const auto& w) { return !w->running(); });
         });
       }},
      {"vantorel.httpget_adv2",
       [&] { dispatcher.onFSCommand("vantorel.httpget_adv2", "url,empty,empty,file,p"); }},
      {"vantorel.http_getfile (slot 0)",
       [&] {
         dispatcher.onFSCommand("vantorel.http_getfile", "slot,url,empty,empty,file");
         spin([&] { return !state.downloadSlots[0]->worker.running(); });
       }},
  };
  dispatcher.onFSCommand("vantorel.http_open", "slot,r");
  // A first fetch puts the served file into the page cache.
  std::system(curl.c_str());

  std::printf("%-32s %10s %10s %10s %8s\n", "download", "best ms", "median ms", "best MB/s",
              "x curl");
  double curlBest = 0;
  for (const Row& row : rows) {
    const Timing t = timeRuns(runs, removeTarget, row.body);
    check(row.name);
    if (curlBest == 0) curlBest = t.best;
    std::printf("%-32s %10.1f %10.1f %10.1f %8.2f\n", row.name, t.best, t.median,
                double(size) / 1e6 / (t.best / 1000.0), curlBest / t.best);
  }
  std::printf(
      "\n(curl's times include starting its process. The engines' files appear whole at the\n"
      " end: they are flushed to disk before the rename, which curl does not do; the resuming\n"
      " download writes in place. Run with a tmpfs folder to leave the disk out.)\n");
  events.close();
  families.stop();
  return allWhole ? 0 : 2;
}
