// The embedded HTTP server against curl on loopback: the request words and
// their replies as a table, query and form decoding, "gotolabel_ret"
// requests waiting on their connections while the movie plays on, released
// together by "vantorel.httpresume", by the time limit, by the client
// leaving, or by the server stopping.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <functional>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/network/httpserver/http_request.h"
#include "commands/network/httpserver/httpserver_commands.h"
#include "support/fake_player.h"
#include "support/private_network.h"

namespace vantorel {
namespace {

// Each case builds a Request by hand. requestParameters splits the query after '?' on '&', turns
// '+' into a space and decodes %XX escapes. An empty piece between two '&' stays as an empty
// string, but a bare '?' or no '?' gives no parameters. For a urlencoded POST the body's pieces
// come first and the query's follow, so body "set&n&v" with query "?q" gives {"set","n","v","q"}.
TEST(HttpRequest, ParametersAreSplitAndDecoded) {
  using httpserver::Request;
  struct Case {
    std::string method, target, type, body;
    std::vector<std::string> params;
  } cases[] = {
      {"GET", "/?get&score", "", "", {"get", "score"}},
      {"GET", "/any/path?set&a+b%21&x", "", "", {"set", "a b!", "x"}},
      {"GET", "/?a%zzb&%00c&%4", "", "", {"ab", "c", ""}},  // bad escapes and byte 0 dropped
      {"GET", "/?a&&b&", "", "", {"a", "", "b", ""}},
      {"GET", "/?get=score", "", "", {"get=score"}},
      {"GET", "/", "", "", {}},
      {"GET", "/?", "", "", {}},
      {"GET", "/?caf%E9", "", "", {"caf\xc3\xa9"}},  // not UTF-8: the Windows code page
      {"POST", "/?q", "application/x-www-form-urlencoded", "set&n&v", {"set", "n", "v", "q"}},
      {"POST", "/", "application/x-www-form-urlencoded; charset=UTF-8", "get&n", {"get", "n"}},
      {"POST",
       "/?get&n",
       "text/plain",
       "set&n&v",
       {"get", "n"}},  // not a form: the body is not read
      {"GET", "/?get&n", "application/x-www-form-urlencoded", "set&n&v", {"get", "n"}},
  };
  for (const Case& c : cases) {
    Request r;
    r.method = c.method;
    r.target = c.target;
    r.contentType = c.type;
    r.body = c.body;
    // The method and target follow the assertion so that a failing case names itself.
    EXPECT_EQ(httpserver::requestParameters(r), c.params) << c.method << " " << c.target;
  }
}

// parseHead answers Done once the headers are complete, without waiting for the body:
// Content-Length 12 with only four body bytes still counts as Done. It answers Incomplete while
// the blank line is still missing. A target of kMaxHeaderBytes bytes plus "GET /" with no line end
// is TooLarge rather than Incomplete.
TEST(HttpRequest, HeadsAreReadWhole) {
  using httpserver::HeadStatus;
  struct Case {
    std::string bytes;
    HeadStatus status;
    size_t contentLength;
  } cases[] = {
      {"GET /?a HTTP/1.1\r\nHost: x\r\n\r\n", HeadStatus::Done, 0},
      {"POST / HTTP/1.0\r\nContent-Length: 12\r\n\r\nbody", HeadStatus::Done, 12},
      {"GET /?a HTTP/1.1\r\nHost: x\r\n", HeadStatus::Incomplete, 0},
      {"GET /?a\r\n", HeadStatus::Done, 0},  // the one-line form has no headers
      {"GET /?a HTTP/1.1\r\nno colon\r\n\r\n", HeadStatus::Bad, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", HeadStatus::Bad, 0},
      {"\x16\x03\x01 hello\r\n", HeadStatus::Bad, 0},
      {"GET /" + std::string(httpserver::kMaxHeaderBytes, 'a'), HeadStatus::TooLarge, 0},
  };
  for (const Case& c : cases) {
    httpserver::Request r;
    size_t end = 0;
    // Only 40 bytes are printed on failure, because the TooLarge case is longer than
    // kMaxHeaderBytes.
    EXPECT_EQ(httpserver::parseHead(c.bytes, r, end), c.status) << c.bytes.substr(0, 40);
    if (c.status == HeadStatus::Done) {
      EXPECT_EQ(r.contentLength, c.contentLength);
    }
  }
}

// Holds the result of one curl run: its exit code and its standard output, which is the bare
// reply, or with -i the whole response.
struct CurlRun {
  int exitCode = -1;
  std::string out;
};

// The fixture wires a FakePlayer, its MovieEvents, a FamilySet holding only the HTTP server family
// and a Dispatcher. It then starts the server with the same command a movie would send.
class HttpServerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTOREL_UNATTENDED", "1", 1);
    // The process id in the name keeps test processes that run side by side from sharing a log
    // file.
    logPath = "/tmp/vantorel-httpserver-" + std::to_string(::getpid()) + ".log";
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    log::reset();
    events = std::make_unique<MovieEvents>(player);
    ListenAddress loopback{"127.0.0.1"};
    context = std::make_unique<FamilyContext>(events.get());
    context->provide(loopback);
    families =
        std::make_unique<FamilySet>(std::vector<const Family*>{&httpServerFamily()}, *context);
    // The family's rows go into table before the Dispatcher is built over that table.
    families->addRows(table);
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    bridge.trapErrors = true;
    // The port is a quoted literal here, while later tests pass a variable name such as p. Port 0
    // lets the system pick a free port, which localAddress then reports and url is built from.
    command("vantorel.starthttp", "\"0\"");
    // If the server did not start, the log usually says why.
    ASSERT_TRUE(state().active()) << logText();
    const std::string address = state().localAddress();
    url = "http://" + address + "/";
  }
  void TearDown() override {
    // The order matters. Events are closed and the families stopped first, and only then must the
    // connection count be zero, so a test that left a waiting request fails here.
    events->close();
    families->stop();
    EXPECT_EQ(state().connections(), 0);
    log::reset();
    ::unlink(logPath.c_str());
  }
  // args is the argument string exactly as a movie would send it. It holds quoted literals or the
  // names of player variables.
  void command(const std::string& name, const std::string& args) {
    dispatcher->onFSCommand(name, args);
  }
  HttpServerState& state() { return families->state<HttpServerState>("httpserver"); }

  // curl in the background; the movie's events are delivered meanwhile.
  std::unique_ptr<QProcess> startCurl(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    // The bare replies carry no status line, and --http0.9 lets curl accept them. The options in
    // args come after these, so a later --max-time takes the place of 20.
    p->start("curl", QStringList{"-s", "--http0.9", "--max-time", "20"} + args);
    EXPECT_TRUE(p->waitForStarted()) << "curl is missing (package curl)";
    return p;
  }
  // The loop alternates 5 ms of the event loop with 5 ms of waiting for curl, so the server and
  // the movie's events keep being handled while curl runs. It gives up after 30 s, which is 10 s
  // past curl's own limit.
  CurlRun finish(QProcess& p) {
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      p.waitForFinished(5);
    }
    return {p.exitCode(), p.readAllStandardOutput().toStdString()};
  }
  CurlRun curl(const QStringList& args) { return finish(*startCurl(args)); }
  // until checks done between 5 ms slices of the event loop until ms runs out. It checks once more
  // at the deadline, so a condition met late still counts.
  bool until(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (done()) return true;
    }
    return done();
  }
  // logText returns the whole log read in 4 KB chunks, or an empty string when the file does not
  // exist.
  std::string logText() {
    std::string text;
    if (FILE* f = std::fopen(logPath.c_str(), "r")) {
      char b[4096];
      for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) text.append(b, n);
      std::fclose(f);
    }
    return text;
  }

  testing::FakePlayer player;
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
  std::string logPath;
  std::string url;
};

// The cases run in order. An empty expected reply means curl saw no bytes at all and exits with
// 52. The POST from --data-binary goes out as a urlencoded form, curl's default, so its body comes
// before "?ignored". That makes set get three arguments, and it still answers OK.
TEST_F(HttpServerCommands, RequestWordsGetTheirRawReplies) {
  player.variables["score"] = "42";
  struct Case {
    QStringList args;  // after the URL's own arguments
    std::string query;
    std::string reply;  // exactly what arrives; a status line only for the server's errors
  } cases[] = {
      {{}, "?get&score", "42"},
      {{"-X", "HEAD"}, "?get&score", "42"},
      {{}, "?GET&score", ""},  // words are compared case-sensitively
      {{}, "?get=score", ""},
      {{}, "?get&nothing", ""},  // the player's error: nothing is sent
      {{}, "?other&x", ""},
      {{}, "?set&score&7", "OK"},
      {{}, "?set&a+b%21&x%zzy%00z", "OK"},
      {{"--data-binary", "set&posted&yes"}, "?ignored", "OK"},
      {{"-H", "Content-Type: text/plain", "--data-binary", "set&notform&1"}, "?get&score", "7"},
      {{}, "?gotoframe&12x", "Gone!"},
      {{}, "?gotolabel&intro", "Gone!"},
  };
  // The text/plain case expects 7, so it depends on the earlier set case having run and taken
  // effect.
  for (const Case& c : cases) {
    const CurlRun r = curl(QStringList(c.args) << QString::fromStdString(url + c.query));
    EXPECT_EQ(r.exitCode, c.reply.empty() ? 52 : 0) << c.query;  // 52: curl's empty reply
    EXPECT_EQ(r.out, c.reply) << c.query;
    if (c.query == "?set&score&7") {
      // The reply "OK" alone does not show that score already holds 7, so the test waits for it
      // before the next case reads score.
      ASSERT_TRUE(until([&] { return player.variables["score"] == "7"; }));
    }
  }
  EXPECT_TRUE(
      until([&] { return player.variables.count("posted") && player.variables.count("a b!"); }));
  // "?set&a+b%21&x%zzy%00z" sets the variable "a b!": the '+' and %21 decode, while %zz and %00
  // are dropped from "x%zzy%00z", leaving "xyz".
  EXPECT_EQ(player.variables["a b!"], "xyz");
  EXPECT_EQ(player.variables["posted"], "yes");
  EXPECT_EQ(player.variables.count("notform"), 0u);
  EXPECT_TRUE(until([&] { return !player.labelJumps.empty() && !player.frameJumps.empty(); }));
  // The frame number in "12x" is read from its leading digits.
  EXPECT_EQ(player.frameJumps, std::vector<int>{12});
  EXPECT_EQ(player.labelJumps, std::vector<std::string>{"/ intro"});
}

// With -i the output begins with the status line. Parameter-count errors give 500 with a sentence
// naming the request word. PUT gives 501, and a chunked body gives 411.
TEST_F(HttpServerCommands, FaultyRequestsGetTheServersOwnErrors) {
  struct Case {
    QStringList args;
    std::string status, text;
  } cases[] = {
      {{url.c_str()}, "HTTP/1.1 500", "The request has no parameters"},
      {{(url + "?get").c_str()}, "HTTP/1.1 500", "The request get needs 1 argument, not 0"},
      {{(url + "?set&x").c_str()}, "HTTP/1.1 500", "The request set needs 2 arguments, not 1"},
      {{(url + "?gotolabel_ret&x").c_str()}, "HTTP/1.1 500", "needs 2 arguments"},
      {{"-X", "PUT", (url + "?get&x").c_str()}, "HTTP/1.1 501", ""},
      {{"-H", "Transfer-Encoding: chunked", "-d", "x", (url + "?get&x").c_str()},
       "HTTP/1.1 411",
       ""},
  };
  for (const Case& c : cases) {
    const CurlRun r = curl(QStringList{"-i"} << c.args);
    EXPECT_EQ(r.out.substr(0, c.status.size()), c.status) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

// gotolabel_ret jumps to the label named by its first argument and puts the rest into httpparams.
// It calls play, then holds the connection until vantorel.httpresume. A resume before any response
// text has been set releases it with nothing sent, which is curl's exit 52.
TEST_F(HttpServerCommands, GotoLabelRetWaitsForTheMovie) {
  // Before any response text: released with an empty reply.
  auto first = startCurl({QString::fromStdString(url + "?gotolabel_ret&answer&one")});
  ASSERT_TRUE(until([&] { return player.labelJumps.size() == 1; }));
  EXPECT_EQ(player.variables["httpparams"], "one");
  EXPECT_EQ(player.plays, 1);
  command("vantorel.httpresume", "");
  CurlRun r = finish(*first);
  EXPECT_EQ(r.exitCode, 52);
  EXPECT_EQ(r.out, "");
  // Several at once, released together by one resume with the same text.
  std::vector<std::unique_ptr<QProcess>> clients;
  for (int i = 0; i < 4; ++i)
    clients.push_back(startCurl(
        {QString::fromStdString(url + "?gotolabel_ret&answer&p%20" + std::to_string(i))}));
  // The four held requests are what connections counts here. The later ?get&v request is served
  // and closed while they wait.
  ASSERT_TRUE(until([&] { return player.labelJumps.size() == 5 && state().connections() == 4; }));
  // The movie plays on meanwhile: other requests are served.
  player.variables["v"] = "still here";
  EXPECT_EQ(curl({QString::fromStdString(url + "?get&v")}).out, "still here");
  player.variables["answer"] = "forty-two";
  // "answer" is unquoted, so it names the player variable whose value becomes the response text.
  command("vantorel.sethttpresponse", "answer");
  command("vantorel.httpresume", "");
  for (auto& c : clients) {
    r = finish(*c);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "forty-two");
  }
  EXPECT_EQ(player.labelJumps, std::vector<std::string>(5, "/ answer"));
  // The text is kept for the next request.
  auto again = startCurl({QString::fromStdString(url + "?gotolabel_ret&answer&x")});
  ASSERT_TRUE(until([&] { return player.labelJumps.size() == 6; }));
  command("vantorel.httpresume", "");
  EXPECT_EQ(finish(*again).out, "forty-two");
}

// Each part releases a waiting request a different way. labelJumps grows by one for each
// gotolabel_ret, reaching three by the third part.
TEST_F(HttpServerCommands, RequestsNeverResumedAreReleased) {
  // By the time limit: answered with the text as it stands.
  player.variables["limit"] = "1";
  // sethttptimeout reads the limit in seconds from the named variable, so "1" gives a one-second
  // resumeLimit.
  command("vantorel.sethttptimeout", "limit");
  EXPECT_EQ(state().resumeLimit(), std::chrono::seconds(1));
  command("vantorel.sethttpresponse", "\"late\"");
  // With no resume ever sent, curl still gets "late" once the one-second limit passes.
  EXPECT_EQ(curl({QString::fromStdString(url + "?gotolabel_ret&l&x")}).out, "late");
  EXPECT_NE(logText().find("was not resumed within 1 s"), std::string::npos);
  // By the client going away (the limit long again).
  player.variables["limit"] = "600";
  command("vantorel.sethttptimeout", "limit");
  const CurlRun gone =
      curl({"--max-time", "1", QString::fromStdString(url + "?gotolabel_ret&l&y")});
  EXPECT_EQ(gone.exitCode, 28);  // curl's own time-out
  // The server only notices later that curl closed its end, so the test waits for the count to
  // drop before reading the log.
  EXPECT_TRUE(until([&] { return state().connections() == 0; }));
  EXPECT_NE(logText().find("the client left before the movie resumed it"), std::string::npos);
  // By the server stopping: the connection closes with no reply.
  auto waiting = startCurl({QString::fromStdString(url + "?gotolabel_ret&l&z")});
  ASSERT_TRUE(until([&] { return state().connections() == 1 && player.labelJumps.size() == 3; }));
  command("vantorel.stophttp", "");
  EXPECT_EQ(finish(*waiting).exitCode, 52);  // empty reply
  EXPECT_TRUE(until([&] { return state().connections() == 0; }));
}

// A start while the server is running keeps the old port. A failed bind leaves the server stopped
// and logs why. The same command succeeds once the port is free.
TEST_F(HttpServerCommands, StartingAndStopping) {
  const std::string first = state().localAddress();
  player.variables["p"] = "0";
  command("vantorel.starthttp", "p");  // running: nothing changes, not even the port
  EXPECT_EQ(state().localAddress(), first);
  command("vantorel.stophttp", "");
  EXPECT_FALSE(state().active());
  // url still names the old port, and exit code 7 is curl's failure to connect.
  EXPECT_EQ(curl({QString::fromStdString(url + "?get&x")}).exitCode, 7);  // refused
  // A port in use is an error and leaves the server stopped.
  const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 on loopback makes the system pick a free port, which getsockname then writes
  // back into a.
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t n = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &n);
  // The value "port N" still gives port N, because the port is read from the text around the
  // number.
  player.variables["p"] = "port " + std::to_string(ntohs(a.sin_port));  // lenient
  // busy is still listening during this attempt, and it is closed only afterwards.
  command("vantorel.starthttp", "p");
  ::close(busy);
  EXPECT_FALSE(state().active());
  EXPECT_NE(logText().find("Could not bind socket. Address and port are already in use."),
            std::string::npos);
  command("vantorel.starthttp", "p");  // the port is free again
  EXPECT_EQ(state().localAddress(), "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  player.variables["score"] = "1";
  EXPECT_EQ(curl({QString::fromStdString("http://" + state().localAddress() + "/?get&score")}).out,
            "1");
}

// The fixed port 80, in a network of the test's own.
TEST(HttpServerFixedPorts, EmptyPortMeans80) {
  // The DISABLED_ prefix keeps gtest from running those fixture tests in an ordinary run. The
  // pattern hands them to runInPrivateNetwork, whose result reports whether they passed and their
  // output.
  const testing::PrivateRun run = testing::runInPrivateNetwork("HttpServerCommands.DISABLED_*");
  EXPECT_TRUE(run.passed) << run.output;
}

TEST_F(HttpServerCommands, DISABLED_EmptyPortIs80) {
  command("vantorel.stophttp", "");
  // An empty quoted port means port 80.
  command("vantorel.starthttp", "\"\"");
  EXPECT_EQ(state().localAddress(), "127.0.0.1:80");
  player.variables["score"] = "80";
  EXPECT_EQ(curl({"http://127.0.0.1/?get&score"}).out, "80");
  command("vantorel.stophttp", "");
  player.variables["p"] = "8080";
  // score was set before this restart and keeps its value across it.
  command("vantorel.starthttp", "p");
  EXPECT_EQ(curl({"http://127.0.0.1:8080/?get&score"}).out, "80");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // The QCoreApplication must exist before any test uses QProcess or processEvents.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
