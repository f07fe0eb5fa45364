// UDP messages over real loopback sockets: the receive rules as a table,
// datagrams reaching the movie in order through its event path, listening
// moved and stopped, and the errors of a bad port or a port in use.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/network/udp/udp_commands.h"
#include "commands/network/udp/udp_payload.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each datagram goes through parsePayload alone, and its pairs and stoppedAt are both checked; the
// datagram itself is printed on a failure so the failing row can be found in the table.
TEST(UdpPayload, ReceiveRules) {
  struct Case {
    std::string datagram;
    Pairs pairs;
    // From the rows, 0 means no segment was refused, and otherwise it is the one-based segment
    // where reading stopped: 1 for "x@EQ@1", 2 when the second segment is empty or has no
    // separator.
    int stoppedAt;
  } cases[] = {
      {"a@eq@1&b@eq@ 2 ", {{"a", "1"}, {"b", "2"}}, 0},
      {"a@eq@1&a@eq@2", {{"a", "1"}, {"a", "2"}}, 0},  // written in order: the later wins
      {"a@eq@x@eq@y", {{"a", "x"}}, 0},
      {"x@EQ@1", {}, 1},                               // the separator is lower case only
      {"a@eq@1&", {{"a", "1"}}, 2},                    // the line end left after "&"
      {"a@eq@1&junk&b@eq@2", {{"a", "1"}}, 2},
      {"a@eq@1&&b@eq@2", {{"a", "1"}}, 2},             // an empty segment stops it too
      {" a @eq@\t v\x01", {{" a ", "v"}}, 0},           // names as they stand, values trimmed
      {"a@eq@1\nb@eq@2", {{"a", "1\r\nb"}}, 0},  // a line break stays inside the text
      {"a@eq@1\n&b@eq@2", {{"a", "1"}, {"b", "2"}}, 0},
      {"a@eq@1&\nb@eq@2", {{"a", "1"}, {"\r\nb", "2"}}, 0},  // the name keeps its line break
      {"a@eq@caf\xc3\xa9", {{"a", "caf\xc3\xa9"}}, 0},  // bytes above 127 are never trimmed
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    const udp::Payload p = udp::parsePayload(c.datagram);
    // Pairs are compared as an ordered list, so a repeated name appears twice in arrival order
    // rather than being merged.
    EXPECT_EQ(p.pairs, c.pairs) << c.datagram;
    EXPECT_EQ(p.stoppedAt, c.stoppedAt) << c.datagram;
  }
}

// Asks the kernel for a free UDP port by binding to port 0 on loopback and reading back the chosen
// port, then closes the socket so the test can bind that port itself.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Zero-initialised, so sin_port stays 0 and the bind takes whatever port the kernel hands out.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  // The port comes back in network byte order; ntohs gives the plain number that the movie
  // variables expect.
  return ntohs(a.sin_port);
}

// Builds the same chain the application uses: the fake player feeds MovieEvents, that feeds a
// FamilyContext, and a FamilySet holding only the udp family puts its rows into the table the
// Dispatcher reads; each step needs the one before it.
class UdpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTOREL_UNATTENDED", "1", 1);
    events = std::make_unique<MovieEvents>(player);
    context = std::make_unique<FamilyContext>(events.get());
    families = std::make_unique<FamilySet>(std::vector<const Family*>{&udpFamily()}, *context);
    families->addRows(table);
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    // With errors trapped, a failing command does not stop the test; its message is checked
    // through logText instead.
    bridge.trapErrors = true;  // errors are read from the log
    // The process id in the name keeps test processes running side by side from writing to one
    // log.
    logPath = "/tmp/vantorel-udp-" + std::to_string(::getpid()) + ".log";
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    log::reset();
  }
  void TearDown() override {
    // Closes the event path first and then stops the families, the same order used in
    // ClosingTheAppStopsTheListener.
    events->close();
    families->stop();
    log::reset();
    ::unlink(logPath.c_str());
  }
  void command(const std::string& name, const std::string& args) {
    dispatcher->onFSCommand(name, args);
  }
  // Goes through the movie's own socketsend command: the host is a quoted literal, while port and
  // data are variable names that the command reads from the player.
  void send(int port, const std::string& data) {
    player.variables["port"] = std::to_string(port);
    player.variables["data"] = data;
    command("vantorel.socketsend", R"("127.0.0.1",port,data)");
  }
  // Turns the Qt event loop for up to 5 ms at a time, so socket reads and movie events are
  // delivered on this thread, and returns true as soon as the variable holds the value, or false
  // after ms milliseconds.
  bool waitFor(const std::string& name, const std::string& value, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      auto it = player.variables.find(name);
      if (it != player.variables.end() && it->second == value) return true;
    }
    return false;
  }
  // Reads the whole log in 4096-byte chunks; a log that was never written gives an empty string.
  std::string logText() {
    FILE* f = std::fopen(logPath.c_str(), "r");
    std::string text;
    if (f) {
      char b[4096];
      for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) text.append(b, n);
      std::fclose(f);
    }
    return text;
  }
  UdpState& state() { return families->state<UdpState>("udp"); }

  testing::FakePlayer player;
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
  std::string logPath;
};

// Every datagram overwrites n, so waiting for "199" waits for the last of the 200 sent.
TEST_F(UdpCommands, DatagramsSetVariablesInArrivalOrder) {
  const int port = freePort();
  player.variables["p"] = std::to_string(port);
  command("vantorel.socketlistenon", "p");
  ASSERT_TRUE(state().listening());
  for (int i = 0; i < 200; ++i) send(port, "n@eq@" + std::to_string(i));
  ASSERT_TRUE(waitFor("n", "199"));
  // Whole datagrams, not cut at a buffer size; the bad segment's rest is
  // dropped and noted.
  send(port, "big@eq@" + std::string(20000, 'x') + "&junk&after@eq@1");
  // A 20000-byte value arrives whole, and the segments before the bad one are still applied.
  ASSERT_TRUE(waitFor("big", std::string(20000, 'x')));
  EXPECT_EQ(player.variables.count("after"), 0u);
  // The log entry names the refused segment and quotes everything dropped from it onward.
  EXPECT_NE(logText().find("udp: segment 2 has no @eq@; the rest of the datagram is dropped: "
                           "junk&after@eq@1"),
            std::string::npos);
  send(port, "");  // an empty datagram sets nothing and is sent all the same
  send(port, "last@eq@yes");
  // Since "last" is set, the empty datagram sent before it did not stop delivery.
  EXPECT_TRUE(waitFor("last", "yes"));
}

// A second listenon moves the listener, so the first port no longer delivers and listenoff ends
// delivery on the second.
TEST_F(UdpCommands, ListeningMovesAndStops) {
  const int first = freePort(), second = freePort();
  command("vantorel.socketlistenoff", "");  // harmless before any listening
  player.variables["p"] = std::to_string(first);
  command("vantorel.socketlistenon", "p");
  player.variables["p"] = std::to_string(second);
  command("vantorel.socketlistenon", "p");
  EXPECT_EQ(state().port(), second);
  send(first, "old@eq@1");
  send(second, "new@eq@1");
  ASSERT_TRUE(waitFor("new", "1"));
  EXPECT_EQ(player.variables.count("old"), 0u);
  command("vantorel.socketlistenoff", "");
  EXPECT_FALSE(state().listening());
  send(second, "off@eq@1");
  // The wait is short because a timeout is the expected result here.
  EXPECT_FALSE(waitFor("off", "1", 300));
}

// A plain socket bound to the port on every address makes it busy, so listenon must fail to bind.
TEST_F(UdpCommands, ErrorsOfPortsAndHosts) {
  const int busy = freePort();
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(busy));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Replaces all variables: "12a" fails integer conversion, 70000 is above 65535, and the .invalid
  // name never resolves.
  player.variables = {{"busy", std::to_string(busy)}, {"bad", "12a"}, {"big", "70000"}};
  command("vantorel.socketlistenon", "busy");
  command("vantorel.socketlistenon", "bad");
  command("vantorel.socketsend", R"("127.0.0.1",big,"x")");
  command("vantorel.socketsend", R"("no.such.host.invalid","5000","x")");
  ::close(fd);
  EXPECT_FALSE(state().listening());
  const std::string log = logText();
  EXPECT_NE(log.find("Could not bind socket. Address and port are already in use."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("'12a' is not a valid integer value"), std::string::npos);
  EXPECT_NE(log.find("The port 70000 is not between 0 and 65535"), std::string::npos);
  EXPECT_NE(log.find("Cannot find the host no.such.host.invalid"), std::string::npos);
}

TEST_F(UdpCommands, ThePackageMayNarrowTheListeningAddress) {
  const int port = freePort();
  player.variables["p"] = std::to_string(port);
  command("vantorel.socketlistenon", "p");
  EXPECT_EQ(state().localAddress(), "0.0.0.0:" + std::to_string(port));
  command("vantorel.socketlistenoff", "");
  struct Case {
    const char* address;
    const char* bound;  // "" when listening fails
  } cases[] = {{"127.0.0.1", "127.0.0.1:"}, {"not an address", ""}};
  for (const Case& c : cases) {
    ListenAddress listen{c.address};
    FamilyContext narrowed(events.get());
    narrowed.provide(listen);
    FamilySet own({&udpFamily()}, narrowed);
    CommandTable rows;
    own.addRows(rows);
    Dispatcher d(rows, player, bridge);
    d.onFSCommand("vantorel.socketlistenon", "p");
    auto& s = own.state<UdpState>("udp");
    // An empty expected string means listening failed, so no local address is reported.
    EXPECT_EQ(s.localAddress(), *c.bound ? c.bound + std::to_string(port) : std::string())
        << c.address;
  }
  EXPECT_NE(logText().find("The listening address not an address is not an IPv4 address"),
            std::string::npos);
}

// Closing the event path and stopping the families is enough to end listening.
TEST_F(UdpCommands, ClosingTheAppStopsTheListener) {
  player.variables["p"] = std::to_string(freePort());
  command("vantorel.socketlistenon", "p");
  ASSERT_TRUE(state().listening());
  events->close();
  families->stop();
  EXPECT_FALSE(state().listening());
}

}  // namespace
}  // namespace vantorel

// The application object is created before any test, so the event processing in waitFor has an
// application to run on.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
