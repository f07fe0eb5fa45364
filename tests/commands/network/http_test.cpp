// HTTP downloads against real peers on loopback (a private nginx, a python3
// handler without Content-Length): each engine's progress as the movie sees
// it, bodies byte for byte, resuming with and without ranges, error statuses,
// the slots, the proxy, the browser hand-off, and an app closed mid-download.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/network/http/http_commands.h"
#include "commands/network/http/http_texts.h"
#include "commands/network/http_peers.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::sampleBytes;

TEST(HttpTexts, ProgressTextsAndAddresses) {
  struct Percent {
    int64_t position, total;
    const char* text;
  } percents[] = {{0, 200, "0"},     {1, 200, "0"},   {5, 1000, "0"},  // 0.5 goes to the even 0
                  {15, 1000, "2"},   {25, 1000, "2"}, {199, 200, "100"},
                  {200, 200, "100"}, {3, 0, "0"}};
  for (const Percent& p : percents)
    EXPECT_EQ(http::percentText(p.position, p.total), p.text) << p.position << "/" << p.total;

  struct Speed {
    int64_t bytes, ms;
    char separator;
    const char* text;
  } speeds[] = {{1000, 1000, '.', "1 kb/sec"}, {12345, 1000, '.', "12.34 kb/sec"},
                {1, 3, ',', "0,33 kb/sec"},    {5, 2, '.', "2.5 kb/sec"},
                {7, 0, '.', "7 kb/sec"},       {0, 10, '.', "0 kb/sec"}};
  for (const Speed& s : speeds)
    EXPECT_EQ(http::speedText(s.bytes, s.ms, s.separator), s.text) << s.bytes << "/" << s.ms;

  EXPECT_EQ(http::slotText(0, 0), "0,0");
  EXPECT_EQ(http::slotText(1025, 2500), "1025,2500");

  EXPECT_EQ(http::remainingText(0, 500, 1000), "");   // no total
  EXPECT_EQ(http::remainingText(1000, 0, 1000), "");  // nothing yet
  // 5000 bytes in 5 s leaves 5000 bytes, 5 s more.
  EXPECT_NE(http::remainingText(10000, 5000, 5000).find("0:00:05"), std::string::npos);

  struct Address {
    const char* host;
    const char* url;
    const char* address;
  } addresses[] = {{"h:8080", "/a/b", "http://h:8080/a/b"},
                   {"h", "a.txt", "http://h/a.txt"},
                   {"h", "http://other:81/x", "http://other:81/x"},
                   {"h", "//other/x", "http://other/x"}};
  for (const Address& a : addresses) EXPECT_EQ(http::addressOn(a.host, a.url), a.address);
}

// Remembers every write, so progress is seen as a sequence.
class RecordingPlayer : public testing::FakePlayer {
 public:
  void setVariable(const std::string& path, const std::string& value) override {
    FakePlayer::setVariable(path, value);
    writes.emplace_back(path, value);
  }
  std::vector<std::string> valuesOf(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : writes)
      if (n == name) out.push_back(v);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> writes;
};

int threadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

class HttpDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The desktop's proxy would come between the tests and their peers.
    for (const char* v :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    // A missing peer fails every test with its reason; nothing is skipped.
    try {
      nginx = new testing::Nginx("100k");
      nginx->put("/data.bin", sampleBytes(300000));
      nginx->put("/small.bin", sampleBytes(2500, 2));
      nginx->put("/slow/big.bin", sampleBytes(4000000, 3));
      nginx->put("/trickle/mid.bin", sampleBytes(60000, 4));
      nginx->put("/norange/data.bin", sampleBytes(300000));
      nginx->put("/private/data.bin", sampleBytes(300000));
      noLength = new testing::NoLengthServer(2560);
    } catch (const std::exception& e) {
      peerError = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete noLength;
    delete nginx;
  }

  void SetUp() override {
    ASSERT_TRUE(peerError.empty()) << peerError;
    setenv("VANTOREL_UNATTENDED", "1", 1);
    ASSERT_TRUE(folder.isValid());
    logPath = folder.path().toStdString() + "/commands.log";
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    log::reset();
    events = std::make_unique<MovieEvents>(player);
    context = std::make_unique<FamilyContext>(events.get());
    context->provide(title);
    families = std::make_unique<FamilySet>(std::vector<const Family*>{&httpFamily()}, *context);
    families->addRows(table);
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    bridge.trapErrors = true;  // errors are read from the log
  }
  void TearDown() override {
    if (!events) return;  // no peers, nothing started
    events->close();
    families->stop();
    log::reset();
  }

  void command(const std::string& name, const std::string& args) {
    dispatcher->onFSCommand(name, args);
  }
  // Runs the command on the values: by-value parameters through the
  // variables p1, p2..., by-name ones as the names given.
  void run(const std::string& name, const std::vector<std::string>& values) {
    const CommandRow* row = table.find(name);
    ASSERT_TRUE(row) << name;
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      std::string field = values[i];
      if (i >= row->params.size() || row->params[i].mode != ParamMode::Name) {
        field = "p" + std::to_string(i + 1);
        player.variables[field] = values[i];
      }
      args += (i ? "," : "") + field;
    }
    command(name, args);
  }
  bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (done()) return true;
      QThread::msleep(2);
    }
    return done();
  }
  void settle(int ms) {
    waitUntil([] { return false; }, ms);
  }
  std::string path(const std::string& name) const {
    return folder.path().toStdString() + "/" + name;
  }
  // The folder's files, the log left out.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder.path().toStdString()))
      if (e.path().filename() != "commands.log") out.insert(e.path().filename().string());
    return out;
  }
  std::string logText() const { return readBytes(logPath); }
  HttpState& state() { return families->state<HttpState>("http"); }

  static testing::Nginx* nginx;
  static testing::NoLengthServer* noLength;
  static std::string peerError;
  QTemporaryDir folder;
  std::string logPath;
  RecordingPlayer player;
  WindowTitle title{[] { return std::string("Demo"); }};
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
};
testing::Nginx* HttpDownloads::nginx = nullptr;
testing::NoLengthServer* HttpDownloads::noLength = nullptr;
std::string HttpDownloads::peerError;

TEST_F(HttpDownloads, GrabberReportsPercentAndWritesTheBodyWhole) {
  run("vantorel.httpget", {nginx->url("/data.bin"), path("out.bin"), "pct"});
  ASSERT_TRUE(waitUntil([&] { return !state().grabber.running() && fs::exists(path("out.bin")); }));
  settle(50);
  EXPECT_EQ(readBytes(path("out.bin")), sampleBytes(300000));
  const auto percents = player.valuesOf("pct");
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), "100");
  for (size_t i = 1; i < percents.size(); ++i)
    EXPECT_LT(std::stoi(percents[i - 1]), std::stoi(percents[i]));  // each a new value, rising
  EXPECT_NE(
      nginx->accessLog().find("GET /data.bin HTTP/1.0|-|TJvHttpGrabber Component|200|no-cache"),
      std::string::npos);

  // No length, an error status, an unreachable host: no file, no progress.
  const std::string refused = nginx->url("/missing.bin");
  for (const std::string& url :
       {noLength->url("/x"), refused, std::string("http://127.0.0.1:1/x")}) {
    player.writes.clear();
    run("vantorel.httpget", {url, path("none.bin"), "pct"});
    ASSERT_TRUE(waitUntil([&] { return !state().grabber.running(); })) << url;
    settle(20);
    EXPECT_TRUE(player.valuesOf("pct").empty()) << url;
    EXPECT_EQ(files(), std::set<std::string>{"out.bin"}) << url;
  }
  EXPECT_NE(logText().find("the response gives no Content-Length"), std::string::npos);
  EXPECT_NE(logText().find("HTTP/1.1 404 Not Found"), std::string::npos);
}

TEST_F(HttpDownloads, GrabberIgnoresAStartWhileWorking) {
  run("vantorel.httpget", {nginx->url("/slow/big.bin"), path("first.bin"), "a"});
  run("vantorel.httpget", {nginx->url("/small.bin"), path("second.bin"), "b"});
  EXPECT_EQ(state().grabberUrl, nginx->url("/small.bin"));
  EXPECT_EQ(state().grabberFile, path("second.bin"));
  // The later progress goes to the newest name.
  ASSERT_TRUE(waitUntil([&] { return !player.valuesOf("b").empty(); }));
  EXPECT_FALSE(fs::exists(path("second.bin")));
  EXPECT_EQ(nginx->accessLog().find("GET /small.bin HTTP/1.0"), std::string::npos);
}

TEST_F(HttpDownloads, ResumeGoesOnFromTheFileEndWhenTheServerAllows) {
  const std::string whole = sampleBytes(300000);
  struct Case {
    const char* location;
    size_t partial;      // bytes already in the file
    const char* range;   // what the server was asked for
    int64_t firstAbove;  // the first bytes-received report is above this
  } cases[] = {{"/data.bin", 1000, "bytes=1000-", 1000},
               {"/norange/data.bin", 1000, "bytes=1000-", 0},  // restarted from the beginning
               {"/data.bin", 0, "-", 0}};                      // an empty file is not resumed
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location + std::string(" ") + std::to_string(c.partial));
    const std::string file = path("resume" + std::to_string(++n) + ".bin");
    testing::writeBytes(file, whole.substr(0, c.partial));
    player.writes.clear();
    run("vantorel.httpget_adv",
        {nginx->url(c.location), "", "", file, "got", "left", "speed", "total"});
    ASSERT_TRUE(waitUntil([&] {
      const auto got = player.valuesOf("got"), speed = player.valuesOf("speed");
      return !got.empty() && got.back() == "300000" && speed.size() == got.size() &&
             speed.back().empty();
    }));
    settle(50);
    EXPECT_EQ(readBytes(file), whole);
    EXPECT_NE(nginx->accessLog().find(std::string("GET ") + c.location + " HTTP/1.1|" + c.range +
                                      "|Mozilla/4.0 (compatible; MSIE 6.0; Win32)|"),
              std::string::npos);
    // Four values a report, in their order; the first while data arrives,
    // the last once it is done.
    ASSERT_EQ(player.writes.size() % 4, 0u);
    ASSERT_GE(player.writes.size(), 8u);
    for (size_t i = 0; i < player.writes.size(); i += 4) {
      EXPECT_EQ(player.writes[i].first, "got");
      EXPECT_EQ(player.writes[i + 1], std::make_pair(std::string("total"), std::string("300000")));
      EXPECT_EQ(player.writes[i + 2].first, "left");
      EXPECT_EQ(player.writes[i + 3].first, "speed");
    }
    EXPECT_GT(std::stoll(player.writes[0].second), c.firstAbove);
    EXPECT_TRUE(player.writes[3].second.ends_with(" kb/sec")) << player.writes[3].second;
    EXPECT_EQ(player.writes[player.writes.size() - 2].second, "");
    EXPECT_EQ(player.writes.back().second, "");
  }
}

TEST_F(HttpDownloads, ResumeEndsWithoutWritingOnAnErrorStatusAndKeepsAPartialFile) {
  const std::string file = path("kept.bin");
  testing::writeBytes(file, "partial");
  run("vantorel.httpget_adv",
      {nginx->url("/missing.bin"), "", "", file, "got", "left", "speed", "total"});
  ASSERT_TRUE(waitUntil([&] { return logText().find("404 Not Found") != std::string::npos; }));
  settle(50);
  EXPECT_EQ(readBytes(file), "partial");
  EXPECT_TRUE(player.writes.empty());

  // Stopped half way, the file keeps what came; the next call goes on from there.
  const std::string big = path("big.bin");
  run("vantorel.httpget_adv",
      {nginx->url("/slow/big.bin"), "", "", big, "got", "left", "speed", "total"});
  ASSERT_TRUE(waitUntil([&] { return player.valuesOf("got").size() >= 2; }));
  state().stop();
  const std::string part = readBytes(big);
  ASSERT_GT(part.size(), 0u);
  ASSERT_LT(part.size(), 4000000u);
  EXPECT_EQ(part, sampleBytes(4000000, 3).substr(0, part.size()));
  EXPECT_NE(nginx->accessLog().find("GET /slow/big.bin HTTP/1.1|-|"), std::string::npos);
  run("vantorel.httpget_adv",
      {nginx->url("/slow/big.bin"), "", "", big, "got", "left", "speed", "total"});
  ASSERT_TRUE(waitUntil([&] {
    return !player.valuesOf("got").empty() &&
           std::stoll(player.valuesOf("got").back()) > int64_t(part.size());
  }));
  state().stop();  // nginx notes the request once it ends
  EXPECT_TRUE(waitUntil([&] {
    return nginx->accessLog().find("GET /slow/big.bin HTTP/1.1|bytes=" +
                                   std::to_string(part.size()) + "-|") != std::string::npos;
  }));
}

TEST_F(HttpDownloads, BlockingClientWritesCountsThenOkAndTheMoviePlaysOn) {
  // While the first command waits, the movie's timer runs a second one.
  bool nestedRan = false;
  QTimer::singleShot(100, [&] {
    run("vantorel.httpget_adv2", {nginx->url("/data.bin"), "", "", path("inner.bin"), "inner"});
    nestedRan = true;
  });
  run("vantorel.httpget_adv2",
      {nginx->url("/trickle/mid.bin"), "", "", path("outer.bin"), "outer"});
  EXPECT_TRUE(nestedRan);
  EXPECT_EQ(readBytes(path("outer.bin")), sampleBytes(60000, 4));
  EXPECT_EQ(readBytes(path("inner.bin")), sampleBytes(300000));
  // The progress name is shared: the nested command took it over.
  EXPECT_EQ(player.variables["inner"], "OK");
  const auto counts = player.valuesOf("inner");
  ASSERT_GE(counts.size(), 3u);  // the outer transfer's counts, the inner one's "OK", then...
  EXPECT_EQ(counts.back(), "OK");
  EXPECT_EQ(counts[counts.size() - 2], "60000");
  EXPECT_NE(
      nginx->accessLog().find("GET /trickle/mid.bin HTTP/1.1|-|Mozilla/3.0 (compatible; )|200"),
      std::string::npos);

  // Alone, a slow transfer's counts rise, then the last count and "OK". Counts
  // come at most every 100 ms, so a busy machine may see only one before the
  // last.
  run("vantorel.httpget_adv2", {nginx->url("/trickle/mid.bin"), "", "", path("solo.bin"), "solo"});
  const auto solo = player.valuesOf("solo");
  ASSERT_GE(solo.size(), 3u) << ::testing::PrintToString(solo);
  EXPECT_EQ(solo[solo.size() - 2], "60000");
  EXPECT_EQ(solo.back(), "OK");
  for (size_t i = 1; i + 1 < solo.size(); ++i)
    EXPECT_LT(std::stoll(solo[i - 1]), std::stoll(solo[i]));

  // Credentials given when the server asks; a redirect followed.
  run("vantorel.httpget_adv2",
      {nginx->url("/private/data.bin"), "user", "secret", path("private.bin"), "v"});
  EXPECT_EQ(readBytes(path("private.bin")), sampleBytes(300000));
  run("vantorel.httpget_adv2", {nginx->url("/moved"), "", "", path("moved.bin"), "v"});
  EXPECT_EQ(readBytes(path("moved.bin")), sampleBytes(300000));
  EXPECT_EQ(player.variables["v"], "OK");
  EXPECT_EQ(logText().find("error "), std::string::npos) << logText();
}

TEST_F(HttpDownloads, BlockingClientErrorsReachTheTrapAndWriteNoFile) {
  struct Case {
    std::string url, user, password, file, error;
    bool ok;  // the read began, so "OK" is written
  } cases[] = {
      {nginx->url("/missing.bin"), "", "", "a.bin", "HTTP/1.1 404 Not Found", true},
      {nginx->url("/private/data.bin"), "user", "wrong", "b.bin", "HTTP/1.1 401 Unauthorized",
       true},
      {"http://127.0.0.1:1/x", "", "", "c.bin", "Failed to connect to 127.0.0.1 port 1", false},
      {nginx->url("/data.bin"), "", "", "no/such/folder/d.bin", "Cannot create file", false},
  };
  for (const Case& c : cases) {
    player.variables.erase("v");
    run("vantorel.httpget_adv2", {c.url, c.user, c.password, path(c.file), "v"});
    EXPECT_NE(logText().find(c.error), std::string::npos) << c.url << "\n" << logText();
    EXPECT_EQ(player.variables.count("v") ? player.variables["v"] : "", c.ok ? "OK" : "") << c.url;
  }
  EXPECT_TRUE(files().empty());
  // The password never reaches the log.
  EXPECT_EQ(logText().find("wrong"), std::string::npos);
}

TEST_F(HttpDownloads, BlockingClientGoesThroughTheProxy) {
  const std::string origin = "127.0.0.1:" + std::to_string(nginx->port);
  const std::string proxyPort = std::to_string(nginx->proxyPort);
  // "1": the credentials go with the first request; "0": only when the
  // proxy asks, which this one never does.
  run("vantorel.http2_setproxy", {"1", "127.0.0.1", proxyPort, "pu", "pp"});
  EXPECT_TRUE(state().proxy.basicAuthentication);
  run("vantorel.http2_proxyget", {origin, "/small.bin", path("p.bin"), "v"});
  EXPECT_EQ(readBytes(path("p.bin")), sampleBytes(2500, 2));
  EXPECT_EQ(player.variables["v"], "OK");
  run("vantorel.http2_setproxy", {"0", "127.0.0.1", proxyPort, "pu", "pp"});
  run("vantorel.http2_proxyget", {origin, "data.bin", path("d.bin"), "v"});
  EXPECT_EQ(readBytes(path("d.bin")), sampleBytes(300000));
  const std::string proxied = nginx->proxyLog();
  EXPECT_NE(proxied.find("GET http://" + origin +
                         "/small.bin HTTP/1.1|-|Mozilla/3.0 (compatible; )|"
                         "200|-|Basic cHU6cHA=\n"),
            std::string::npos)
      << proxied;
  EXPECT_NE(proxied.find("GET http://" + origin +
                         "/data.bin HTTP/1.1|-|Mozilla/3.0 (compatible; )|"
                         "200|-|-\n"),
            std::string::npos)
      << proxied;

  // Another switch word leaves the setting as it is, either way; a bad port
  // fails after the server is set.
  for (const char* before : {"1", "0"}) {
    run("vantorel.http2_setproxy", {before, "127.0.0.1", proxyPort, "", ""});
    run("vantorel.http2_setproxy", {"yes", "proxy.invalid", "12x", "u", "p"});
    EXPECT_EQ(state().proxy.basicAuthentication, std::string(before) == "1");
    EXPECT_EQ(state().proxy.server, "proxy.invalid");
    EXPECT_EQ(state().proxy.port, nginx->proxyPort);
  }
  EXPECT_NE(logText().find("'12x' is not a valid integer value"), std::string::npos);
  run("vantorel.http2_setproxy", {"0", "", "0", "", ""});
  run("vantorel.http2_proxyget", {"ignored", nginx->url("/small.bin"), path("q.bin"), "v"});
  EXPECT_EQ(readBytes(path("q.bin")), sampleBytes(2500, 2));
}

TEST_F(HttpDownloads, SlotsKeepTheirProgressText) {
  run("vantorel.http_progress", {"3", "r"});
  EXPECT_EQ(player.variables["r"], "");  // nothing before any progress, open or not
  run("vantorel.http_open", {"3", "r"});
  EXPECT_EQ(player.variables["r"], "true");
  run("vantorel.http_progress", {"3", "r"});
  EXPECT_EQ(player.variables["r"], "");

  run("vantorel.http_getfile", {"3", nginx->url("/small.bin"), "", "", path("s.bin")});
  ASSERT_TRUE(waitUntil([&] { return state().slotTexts->get(3) == "2500,2500"; }));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(path("s.bin")); }));
  EXPECT_EQ(readBytes(path("s.bin")), sampleBytes(2500, 2));
  EXPECT_NE(nginx->accessLog().find("GET /small.bin HTTP/1.0|-|Demo HTTPget|200|no-cache"),
            std::string::npos);

  // Without Content-Length the total is 0; to memory, no file appears.
  run("vantorel.http_open", {"10", "r"});
  run("vantorel.http_getstr", {"10", noLength->url("/x"), "", "", path("never.bin")});
  ASSERT_TRUE(waitUntil([&] { return state().slotTexts->get(10) == "2560,0"; }));
  EXPECT_EQ(state().slotTexts->get(3), "2500,2500");
  ASSERT_TRUE(waitUntil([&] { return !state().downloadSlots[10]->worker.running(); }));
  EXPECT_EQ(state().downloadSlots[10]->body->size(), 2560u);
  EXPECT_EQ(files(), std::set<std::string>{"s.bin"});

  // Closed and reopened, the text stays; an object replaced by an open
  // finishes its transfer into the same text.
  run("vantorel.http_close", {"3"});
  run("vantorel.http_progress", {"3", "r"});
  EXPECT_EQ(player.variables["r"], "2500,2500");
  run("vantorel.http_open", {"3", "r"});
  run("vantorel.http_getfile", {"3", nginx->url("/trickle/mid.bin"), "", "", path("m.bin")});
  run("vantorel.http_open", {"3", "r"});
  std::vector<std::string> seen;
  ASSERT_TRUE(waitUntil([&] {
    const std::string text = state().slotTexts->get(3);
    if (seen.empty() || seen.back() != text) seen.push_back(text);
    return text == "60000,60000";
  }));
  // The slow transfer is seen part way: the total fixed, the count rising.
  ASSERT_GE(seen.size(), 3u);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].ends_with(",60000")) << seen[i];
    EXPECT_LT(std::stoll(seen[i - 1]), std::stoll(seen[i]));
  }
  ASSERT_TRUE(waitUntil([&] { return fs::exists(path("m.bin")); }));

  // Errors: an empty slot, a slot that does not exist, a bad number.
  for (const char* c : {"vantorel.http_abort", "vantorel.http_close"}) run(c, {"5"});
  run("vantorel.http_getfile", {"5", nginx->url("/small.bin"), "", "", path("x.bin")});
  run("vantorel.http_open", {"11", "r"});
  run("vantorel.http_open", {"x", "r"});
  const std::string log = logText();
  EXPECT_NE(log.find("The download slot 5 is not open"), std::string::npos) << log;
  EXPECT_NE(log.find("There is no download slot 11 (slots 0 to 10)"), std::string::npos);
  EXPECT_NE(log.find("'x' is not a valid integer value"), std::string::npos);
}

TEST_F(HttpDownloads, SlotAbortLeavesNoFile) {
  run("vantorel.http_open", {"0", "r"});
  run("vantorel.http_getfile", {"0", nginx->url("/slow/big.bin"), "", "", path("big.bin")});
  ASSERT_TRUE(waitUntil([&] { return !state().slotTexts->get(0).empty(); }));
  // A second start while it runs is ignored.
  run("vantorel.http_getfile", {"0", nginx->url("/small.bin"), "", "", path("small.bin")});
  run("vantorel.http_abort", {"0"});
  EXPECT_FALSE(state().downloadSlots[0]->worker.running());
  EXPECT_TRUE(files().empty());
  const std::string text = state().slotTexts->get(0);
  EXPECT_TRUE(text.ends_with(",4000000")) << text;
  // An idle object starts again.
  run("vantorel.http_getfile", {"0", nginx->url("/small.bin"), "", "", path("small.bin")});
  ASSERT_TRUE(waitUntil([&] { return fs::exists(path("small.bin")); }));
  EXPECT_EQ(readBytes(path("small.bin")), sampleBytes(2500, 2));
}

TEST_F(HttpDownloads, AnAppStoppedMidDownloadLeavesNoHalfFileAndNoThread) {
  const int threadsBefore = threadCount();
  run("vantorel.httpget", {nginx->url("/slow/big.bin"), path("grab.bin"), "pct"});
  run("vantorel.http_open", {"1", "r"});
  run("vantorel.http_getfile", {"1", nginx->url("/slow/big.bin"), "", "", path("slot.bin")});
  ASSERT_TRUE(waitUntil(
      [&] { return !player.valuesOf("pct").empty() && !state().slotTexts->get(1).empty(); }));
  // The blocking client is waiting when the app closes.
  QTimer::singleShot(300, [&] {
    events->close();
    families->stop();
  });
  run("vantorel.httpget_adv2", {nginx->url("/slow/big.bin"), "", "", path("block.bin"), "v"});
  EXPECT_NE(logText().find("was stopped"), std::string::npos);
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(state().grabber.running());
  EXPECT_FALSE(state().downloadSlots[1]->worker.running());
  EXPECT_TRUE(state().blocking.empty());
  EXPECT_LE(threadCount(), threadsBefore);
}

TEST_F(HttpDownloads, GetUrlHandsTheAddressToTheDesktop) {
  // A stand-in for xdg-open that notes what it was given.
  const std::string bin = path("bin");
  fs::create_directories(bin);
  const std::string noted = path("noted.txt");
  testing::writeBytes(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > '" + noted +
                                             ".tmp'\nmv '" + noted + ".tmp' '" + noted + "'\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  run("vantorel.geturl", {"http://example.invalid/a b?c=1&d=2"});
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(noted); }));
  EXPECT_EQ(readBytes(noted), "http://example.invalid/a b?c=1&d=2");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
