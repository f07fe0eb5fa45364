/*
 * Checks the system information commands. Each test runs a command by name with a parameter list
 * through runCommand, which reads and writes the fake player's variables. It then compares those
 * variables with patterns, with the kernel's own figures or with exact text. One QGuiApplication
 * is made for the whole suite before any command runs. The network tests run their body inside a
 * private network namespace and report through a return code, skipping when no namespace can be
 * made. X11InfoTest adds a fresh Xvfb server and a client for each test, and releases the client
 * before the server.
 */
#include "commands/system/info/info_commands.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "commands/system/info/private_network.h"
#include "commands/system/info/x11_client.h"
#include "commands/system/info/xvfb_server.h"
#include "platform/system/system_info.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

using testing::inPrivateNetwork;
using testing::kNoNamespace;

class InfoCommandsTest : public ::testing::Test {
 protected:
  // QGuiApplication keeps references to argc and argv, so they are static and outlive the suite.
  // The third argument 0 keeps any platform already set in the environment.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "info_commands_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also when run by hand
    // qGuiApp is checked so that only one application object is made in the process; it is not
    // deleted.
    if (!qGuiApp) app_ = new QGuiApplication(argc, argv);
  }
  void SetUp() override { addInfoCommands(table_, state_); }

  // Runs a command through the parameter grammar; answers the error text
  // ("" when it succeeded).
  std::string run(const std::string& command, const std::string& args) {
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  // Answers "<unset>" for a missing variable, so tests can tell it apart from one set to empty
  // text.
  std::string var(const std::string& name) {
    auto it = player_.variables.find(name);
    return it == player_.variables.end() ? "<unset>" : it->second;
  }

  static QGuiApplication* app_;
  InfoState state_;
  CommandTable table_;
  testing::FakePlayer player_;
  BridgeState bridge_;
};
QGuiApplication* InfoCommandsTest::app_ = nullptr;

TEST_F(InfoCommandsTest, SimpleFactsHaveTheirForms) {
  struct Case {
    const char* command;
    const char* pattern;
  };
  // getosversion must answer exactly "other". The IP address may be empty, and the local time
  // allows one or two hour digits and an optional AM/PM mark.
  const Case cases[] = {
      {"vantorel.getlocaltime", R"(\d{1,2}:\d\d:\d\d( ?[AaPp][Mm])?)"},
      {"vantorel.getcpuspeed", R"([1-9]\d*)"},
      {"vantorel.hdserial", R"([0-9A-F]{4}-[0-9A-F]{4})"},
      {"vantorel.getosversion", "other"},
      {"vantorel.getipaddress", R"((\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})?)"},
      {"vantorel.checkconnection", "true|false"},
  };
  for (const Case& c : cases) {
    // The output is erased first, so a value left by an earlier case cannot match.
    player_.variables.erase("out");
    EXPECT_EQ(run(c.command, "out"), "") << c.command;
    EXPECT_TRUE(std::regex_match(var("out"), std::regex(c.pattern)))
        << c.command << " wrote " << var("out");
  }
  EXPECT_EQ(run("vantorel.getresolution", "w,h"), "");
  EXPECT_GT(std::stoi(var("w")), 0);
  EXPECT_GT(std::stoi(var("h")), 0);
}

TEST_F(InfoCommandsTest, MemoryIsTheKernelsTotalInKilobytes) {
  // The first line of /proc/meminfo is the MemTotal label followed by its value in kilobytes.
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  long long kb = 0;
  meminfo >> label >> kb;
  ASSERT_EQ(label, "MemTotal:");
  EXPECT_EQ(run("vantorel.getramsize", "out"), "");
  EXPECT_EQ(var("out"), std::to_string(kb));
}

TEST(GeneralNumberText, WholeNumbersHaveNoSeparator) {
  // Whole numbers print without a fractional part, and the optional separator replaces the decimal
  // point. 0.1 + 0.2 is 0.30000000000000004, which rounds to 0.3 at 15 significant digits.
  EXPECT_EQ(sysinfo::generalNumberText(16384), "16384");
  EXPECT_EQ(sysinfo::generalNumberText(8155524.5), "8155524.5");
  EXPECT_EQ(sysinfo::generalNumberText(8155524.5, ','), "8155524,5");
  EXPECT_EQ(sysinfo::generalNumberText(0.1 + 0.2), "0.3");  // 15 significant digits
}

TEST(HdSerialText, HighWordFirstZeroPadded) {
  // The high 16 bits come first, so 0x0A0B00C0 gives 0A0B and 00C0, each padded to four digits.
  // false gives lowercase digits, and no serial gives all zeros.
  EXPECT_EQ(sysinfo::serialText(0x0A0B00C0u), "0A0B-00C0");
  EXPECT_EQ(sysinfo::serialText(0x1234abcdu, false), "1234-abcd");
  EXPECT_EQ(sysinfo::serialText(std::nullopt), "0000-0000");
}

TEST_F(InfoCommandsTest, CommandLineArguments) {
  state_.arguments = std::vector<std::string>{"one", "two words"};
  char exe[4096];
  // readlink adds no NUL, so exactly n bytes form the program path.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string program(exe, static_cast<size_t>(n));
  struct Case {
    const char* index;
    std::string expected;
  };
  // Index 0 is the program's own path. Text that is not a number reads as 0 and 1.9 as 1, while a
  // negative, past-the-end or very large index answers empty text.
  const Case cases[] = {{"0", program},   {"1", "one"},   {"2", "two words"}, {"3", ""},
                        {"abc", program}, {"1.9", "one"}, {"-1", ""},         {"99999999999", ""}};
  for (const Case& c : cases) {
    player_.variables["i"] = c.index;
    EXPECT_EQ(run("vantorel.cmdparameters", "i,out"), "") << c.index;
    EXPECT_EQ(var("out"), c.expected) << c.index;
  }
}

TEST_F(InfoCommandsTest, EnvironmentVariables) {
  // The value contains "=" and a space, and both must survive unchanged.
  player_.variables = {{"n", "VANTOREL_TEST_VAR"}, {"v", "a=b c"}, {"e", ""}};
  unsetenv("VANTOREL_TEST_VAR");
  EXPECT_EQ(run("vantorel.getenvvar", "n,out"), "");
  EXPECT_EQ(var("out"), "");
  EXPECT_EQ(run("vantorel.setenvvar", "n,v"), "");
  EXPECT_EQ(run("vantorel.getenvvar", "n,out"), "");
  EXPECT_EQ(var("out"), "a=b c");
  EXPECT_EQ(run("vantorel.setenvvar", "n,e"), "");  // set to empty, not removed
  EXPECT_NE(std::getenv("VANTOREL_TEST_VAR"), nullptr);
  // Names the system refuses are refused quietly.
  EXPECT_EQ(run("vantorel.setenvvar", "e,v"), "");
  // A name containing "=" must neither be set nor create a variable named A.
  player_.variables["bad"] = "A=B";
  EXPECT_EQ(run("vantorel.setenvvar", "bad,v"), "");
  EXPECT_EQ(std::getenv("A"), nullptr);
  unsetenv("VANTOREL_TEST_VAR");
}

TEST_F(InfoCommandsTest, OtherReadsItsParametersOnly) {
  player_.variables = {{"a", "1"}, {"b", "2"}};
  // A quoted literal counts as a parameter, and a missing variable gives kUnspecifiedError; no
  // variable is added either way.
  EXPECT_EQ(run("vantorel.other", "a,b,\"c\""), "");
  EXPECT_EQ(run("vantorel.other", "a,b,missing"), kUnspecifiedError);
  EXPECT_EQ(player_.variables.size(), 2u);
}

TEST_F(InfoCommandsTest, PingLoopbackAndBadTimeouts) {
  // t is the time-out, bad is a time-out that cannot be converted, and empty is a host that names
  // nothing.
  player_.variables = {{"host", "127.0.0.1"}, {"t", "2000"}, {"bad", "abc"}, {"empty", ""}};
  EXPECT_EQ(run("vantorel.checkconnection_ping", "host,t,out"), "");
  EXPECT_EQ(var("out"), "true");
  // A quoted host name is taken as a literal parameter and resolves to the loopback.
  EXPECT_EQ(run("vantorel.checkconnection_ping", "\"localhost\",t,out2"), "");
  EXPECT_EQ(var("out2"), "true");
  // A time-out that is not a number is a conversion error; nothing is written.
  EXPECT_NE(run("vantorel.checkconnection_ping", "host,bad,out3"), "");
  EXPECT_EQ(var("out3"), "<unset>");
  // A host that names nothing answers false.
  EXPECT_EQ(run("vantorel.checkconnection_ping", "empty,t,out4"), "");
  EXPECT_EQ(var("out4"), "false");
}

// Inside a namespace of its own the loopback answers until echo requests are
// ignored; then the ping must wait out its time-out and answer false. An
// address without a route fails at once.
TEST_F(InfoCommandsTest, PingTimesOutWhenNoReplyComes) {
  // Once with ping sockets allowed for our group, once with the namespace's
  // default, which refuses them (the raw socket then serves).
  for (const char* groups : {"0 0", "default"}) {
    // The body answers a code instead of asserting: 10 to 13 name the step that failed, and
    // kNoNamespace means the setup was refused.
    const int rc = inPrivateNetwork([this, groups] {
      // Writing "0 0" to ping_group_range lets group 0 open ping sockets.
      if (std::string(groups) != "default" &&
          !testing::writeFile("/proc/sys/net/ipv4/ping_group_range", groups))
        return kNoNamespace;
      player_.variables = {{"lo", "127.0.0.1"}, {"far", "10.99.0.1"}, {"t", "300"}};
      if (run("vantorel.checkconnection_ping", "lo,t,before") != "" || var("before") != "true")
        return 10;
      // After this every echo request is ignored, so the loopback stops answering.
      if (!testing::writeFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) return kNoNamespace;
      // The elapsed time is measured from here; under 250 ms against the 300 ms time-out means the
      // ping gave up early.
      const auto start = std::chrono::steady_clock::now();
      if (run("vantorel.checkconnection_ping", "lo,t,after") != "" || var("after") != "false")
        return 11;
      // Waited for the reply rather than failing early.
      if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250)) return 12;
      if (run("vantorel.checkconnection_ping", "far,t,far") != "" || var("far") != "false")
        return 13;
      return 0;
    });
    if (rc == kNoNamespace) VANTOREL_SKIP_OR_FAIL("cannot make a private network namespace here");
    EXPECT_EQ(rc, 0) << "ping groups " << groups
                     << " — 10: loopback did not answer, 11: answered while ignoring, "
                        "12: gave up before the time-out, 13: unrouted address answered";
  }
}

TEST_F(InfoCommandsTest, ConnectionKindFromInterfaces) {
  // A veth pair gives a link with carrier; only the named end gets an address.
  auto link = [](const std::string& name, const std::string& address, bool up) {
    // Makes a veth pair named name and pname, gives name an address in a /24, and brings the peer
    // up. When up is set, it also brings name up and polls up to 100 times at 0.05 s, about 5 s in
    // all, for state UP.
    std::string cmd = "ip link add " + name + " type veth peer name p" + name + " && ip addr add " +
                      address + "/24 dev " + name + " && ip link set p" + name + " up";
    // Carrier comes a moment after "up"; wait for it, as a real link would be.
    if (up)
      cmd += " && ip link set " + name + " up && for i in $(seq 100); do ip -o link show " + name +
             " | grep -q 'state UP' && break; sleep 0.05; done";
    return cmd;
  };
  struct Case {
    std::string setup;  // shell commands inside the namespace
    const char* proxy;
    const char* connected;
    const char* kind;
  };
  // A proxy without a link is still not connected. ppp0 and wwan0 count as modems, a modem wins
  // over a LAN link, and a proxy with a link is reported as a proxy.
  const Case cases[] = {
      {"true", "", "false", "Not connected"},
      {"true", "http://127.0.0.1:3128", "false", "Not connected"},
      {link("eth9", "10.99.0.2", true), "", "true", "Connected through LAN"},
      {link("eth9", "10.99.0.2", false), "", "false", "Not connected"},
      {link("ppp0", "10.99.0.2", true), "", "true", "Connected through Modem"},
      {link("wwan0", "10.99.0.2", true), "", "true", "Connected through Modem"},
      {link("eth9", "10.99.0.2", true) + " && " + link("ppp0", "10.99.1.2", true), "", "true",
       "Connected through Modem"},
      {link("eth9", "10.99.0.2", true), "http://127.0.0.1:3128", "true", "Proxy server configured"},
  };
  for (const Case& c : cases) {
    const int rc = inPrivateNetwork([&] {
      // stderr is dropped, and any failing setup command is taken as the namespace refusing it.
      if (std::system((c.setup + " 2>/dev/null").c_str()) != 0) return kNoNamespace;
      // Proxy variables from the outer environment are cleared, so only the case's own proxy is
      // seen.
      for (const char* v :
           {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(v);
      if (*c.proxy) setenv("http_proxy", c.proxy, 1);
      run("vantorel.checkconnection", "a");
      run("vantorel.checkconnection_adv", "b");
      if (var("a") != c.connected) return 1;
      if (var("b") != c.kind) return 2;
      return 0;
    });
    if (rc == kNoNamespace) VANTOREL_SKIP_OR_FAIL("cannot make interfaces in a private namespace");
    EXPECT_EQ(rc, 0) << c.setup << " / proxy " << c.proxy
                     << (rc == 1 ? ": wrong connection state" : ": wrong kind");
  }
}

// ---- X11 ----

class X11InfoTest : public InfoCommandsTest {
 protected:
  void SetUp() override {
    InfoCommandsTest::SetUp();
    // Each test gets its own Xvfb server and a client connected to it.
    server_ = std::make_unique<testing::XvfbServer>();
    if (!server_->running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
    x_ = std::make_unique<testing::X11Client>(server_->display());
    ASSERT_TRUE(x_->connected());
  }
  void TearDown() override {
    // The client is closed before its server goes away.
    x_.reset();
    server_.reset();
  }
  uint64_t makeWindow(const std::string& title, bool map) { return x_->makeWindow(title, map); }

  std::unique_ptr<testing::XvfbServer> server_;
  std::unique_ptr<testing::X11Client> x_;
};

TEST_F(X11InfoTest, WindowListHasVisibleTitledWindowsTopmostFirst) {
  EXPECT_EQ(run("vantorel.getwindowlist", "out"), "");
  EXPECT_EQ(var("out"), "");  // none yet
  // Untitled and unmapped windows are left out. Each entry is ";title,id" with the topmost window
  // first, and a title is cut to 255 bytes, so the list starts with ";".
  const uint64_t alpha = makeWindow("Alpha", true);
  makeWindow("", true);         // no title
  makeWindow("Hidden", false);  // not shown
  const std::string longTitle(300, 'x');
  const uint64_t beta = makeWindow("Beta, \xC3\xA9t\xC3\xA9", true);
  const uint64_t lengthy = makeWindow(longTitle, true);
  // Raising beta puts it above lengthy, which was made after it.
  x_->raise(beta);
  EXPECT_EQ(run("vantorel.getwindowlist", "out"), "");
  EXPECT_EQ(var("out"), ";Beta, \xC3\xA9t\xC3\xA9," + std::to_string(beta) + ";" +
                            std::string(255, 'x') + "," + std::to_string(lengthy) + ";Alpha," +
                            std::to_string(alpha));
}

TEST_F(X11InfoTest, MousePositionFollowsThePointer) {
  x_->warpPointer(123, 45);
  EXPECT_EQ(run("vantorel.getmouseposition", "x,y"), "");
  EXPECT_EQ(var("x"), "123");
  EXPECT_EQ(var("y"), "45");
}

TEST_F(X11InfoTest, DisplayModesAreSortedAsText) {
  EXPECT_EQ(run("vantorel.getdisplaymodes", "out"), "");
  const std::string list = var("out");
  // Xvfb's output offers its screen size among others, at 16 bits.
  EXPECT_NE(list.find("1024x768:65536"), std::string::npos) << list;
  std::vector<std::string> entries;
  std::stringstream in(list);
  for (std::string e; std::getline(in, e, ',');) entries.push_back(e);
  // Every entry must have the form WxH:65536.
  for (const std::string& e : entries)
    EXPECT_TRUE(std::regex_match(e, std::regex(R"(\d+x\d+:65536)"))) << e;
  // Textual order: "1024x768" before "800x600", "640x480" after "1600x1200".
  auto at = [&](const std::string& e) {
    return std::find(entries.begin(), entries.end(), e) - entries.begin();
  };
  // Neighbouring entries compare as text by their size part, so 1024x768 sorts before 800x600
  // because '1' comes before '8'.
  for (size_t i = 1; i < entries.size(); ++i) {
    const std::string a = entries[i - 1].substr(0, entries[i - 1].find(':'));
    const std::string b = entries[i].substr(0, entries[i].find(':'));
    EXPECT_LE(a, b) << "out of textual order: " << list;  // digits and "x" only
  }
  // at returns the list size when a mode is absent, so the order against 800x600 is checked only
  // when that mode is offered.
  if (at("800x600:65536") < static_cast<long>(entries.size())) {
    EXPECT_LT(at("1024x768:65536"), at("800x600:65536"));
  }
}

// With DISPLAY unset both helpers answer empty text; DISPLAY is put back afterwards if it had a
// value.
TEST_F(InfoCommandsTest, WithoutADisplayThereAreNoModesOrWindows) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(displayModeList(), "");
  EXPECT_EQ(windowListText(), "");
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantorel
