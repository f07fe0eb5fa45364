// Direct delivery to mail exchangers. Exchangers listen on port 25, so the
// test runs in a network and mount namespace of its own: only loopback
// exists there, nothing can leave the machine, port 25 and 53 are free,
// and /etc/resolv.conf is replaced (for this process only) by one naming
// a private dnsmasq, which the system resolver then asks.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bridge/bridge_state.h"
#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/network/mail/mail_commands.h"
#include "commands/network/mail/mx_lookup.h"
#include "commands/network/mail_peers.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Empty means the private namespaces were entered. main fills this before the tests run, and
// SetUpTestSuite fails the whole suite with the reason otherwise.
std::string namespaceProblem;
// The per-process folder holds the private resolv.conf, the log and the sinks' folders. main
// removes it after the tests.
const fs::path kFolder =
    fs::temp_directory_path() / ("vantorel-mailmx-" + std::to_string(::getpid()));

// Before any thread exists: a private network with loopback up, and a
// private resolv.conf.
std::string enterPrivateNetwork() {
  // The function returns an empty string on success, or the first failing step together with
  // errno's text.
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return std::string("cannot make a private network namespace (needs root): ") +
           std::strerror(errno);
  // Making every mount private keeps the bind mount below inside this namespace, so the real
  // /etc/resolv.conf is untouched for other processes.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  fs::create_directories(kFolder);
  const fs::path resolv = kFolder / "resolv.conf";
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:2 attempts:2\n";
  if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return std::string("cannot replace /etc/resolv.conf: ") + std::strerror(errno);
  // A new network namespace starts with loopback down. The flags are read, IFF_UP is added and the
  // flags are written back. The comma expression sets the flag before SIOCSIFFLAGS, and && stops
  // at the first failing call.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                  (loopback.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
  if (fd >= 0) ::close(fd);
  if (!up) return std::string("cannot bring loopback up: ") + std::strerror(errno);
  return "";
}

class MailExchangers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(namespaceProblem, "");
    const std::vector<std::string> records = {
        "--mx-host=one.test,mx1.one.test,10",   "--mx-host=two.test,mxa.two.test,20",
        "--mx-host=two.test,mxb.two.test,10",   "--host-record=mx1.one.test,127.0.0.1",
        "--host-record=mxa.two.test,127.0.0.1", "--host-record=mxb.two.test,127.0.0.2",
        "--host-record=nomx.test,127.0.0.1"};
    system_ = std::make_unique<testing::Child>();
    ASSERT_TRUE(system_->start(dnsmasq(53, records), false)) << "dnsmasq (dnsmasq-base)";
    namedPort_ = testing::freeTcpPort();
    named_ = std::make_unique<testing::Child>();
    ASSERT_TRUE(named_->start(dnsmasq(namedPort_, {"--mx-host=env.test,mx1.one.test,10"}), false));
    first_ = std::make_unique<testing::SmtpSink>(kFolder / "first", "127.0.0.1", 25);
    second_ = std::make_unique<testing::SmtpSink>(kFolder / "second", "127.0.0.2", 25);
    ASSERT_TRUE(first_->ok() && second_->ok()) << "the aiosmtpd sinks did not start";
    // Bounded wait until the system's DNS server answers.
    std::string last = "no answer";
    // The loop makes up to 100 tries 100 ms apart, about ten seconds. It returns on the first
    // non-empty answer and keeps the last exception's text for the failure message.
    for (int i = 0; i < 100; ++i) {
      try {
        if (!mail::lookupMx("one.test").empty()) return;
      } catch (const std::exception& e) {
        last = e.what();
      }
      ::usleep(100000);
    }
    FAIL() << "dnsmasq did not answer: " << last;
  }
  static void TearDownTestSuite() {
    // Only the sinks' folders are removed here. The rest of kFolder, including the mounted
    // resolv.conf, is removed at the end of main.
    first_.reset();
    second_.reset();
    system_.reset();
    named_.reset();
    fs::remove_all(kFolder / "first");
    fs::remove_all(kFolder / "second");
  }
  // dnsmasq stays in the foreground and answers only from the given records on 127.0.0.1. It has
  // no upstream servers, no hosts file and no configuration file.
  static std::vector<std::string> dnsmasq(int port, const std::vector<std::string>& records) {
    // /usr/sbin may be missing from PATH outside a login shell.
    const std::string program = fs::exists("/usr/sbin/dnsmasq") ? "/usr/sbin/dnsmasq" : "dnsmasq";
    std::vector<std::string> argv = {program,
                                     "-d",
                                     "-k",
                                     "-p",
                                     std::to_string(port),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "-C",
                                     "/dev/null",
                                     "--log-facility=/dev/null"};
    argv.insert(argv.end(), records.begin(), records.end());
    return argv;
  }

  void SetUp() override {
    // A test starts with the system resolver, because NamedDnsServer sets this variable.
    unsetenv("VANTOREL_DNS_SERVER");
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", (kFolder / "log.txt").c_str(), 1);
    // Removing the log gives each test a log of its own lines only.
    fs::remove(kFolder / "log.txt");
    log::reset();
    events = std::make_unique<MovieEvents>(player);
    context = std::make_unique<FamilyContext>(events.get());
    families = std::make_unique<FamilySet>(std::vector<const Family*>{&mailFamily()}, *context);
    families->addRows(table);
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    bridge.trapErrors = true;
  }
  void TearDown() override {
    events->close();
    families->stop();
    log::reset();
  }
  // The last name passed to sendmail is the variable that receives "true" or "false". Erasing it
  // first lets "(not written)" show a run that never wrote it.
  std::string send(const std::string& to) {
    player.variables["from"] = "Ann <ann@src.test>";
    player.variables["to"] = to;
    player.variables["subject"] = "Direct";
    player.variables["text"] = "Hello";
    player.variables.erase("sent");
    dispatcher->onFSCommand("vantorel.sendmail", "from,to,subject,text,sent");
    return player.variables.count("sent") ? player.variables["sent"] : "(not written)";
  }
  std::string logText() {
    std::ifstream in(kFolder / "log.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::unique_ptr<testing::Child> system_, named_;
  static int namedPort_;
  static std::unique_ptr<testing::SmtpSink> first_, second_;
  testing::FakePlayer player;
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
};
std::unique_ptr<testing::Child> MailExchangers::system_, MailExchangers::named_;
int MailExchangers::namedPort_ = 0;
std::unique_ptr<testing::SmtpSink> MailExchangers::first_, MailExchangers::second_;

TEST_F(MailExchangers, EachDomainGoesToItsPreferredExchanger) {
  const auto exchangers = mail::lookupMx("two.test");
  ASSERT_EQ(exchangers.size(), 2u);
  // The exchangers come sorted by preference, so mxb with 10 comes before mxa with 20 even though
  // its record was given second.
  EXPECT_EQ(exchangers[0].host, "mxb.two.test");
  EXPECT_EQ(exchangers[0].preference, 10);
  // The counts taken beforehand make the check independent of mail that earlier tests left in the
  // sinks.
  const size_t before1 = first_->messages().size(), before2 = second_->messages().size();
  EXPECT_EQ(send("bob@one.test, Cy <cy@two.test>"), "true") << logText();
  const auto one = first_->messages(), two = second_->messages();
  ASSERT_EQ(one.size(), before1 + 1);
  ASSERT_EQ(two.size(), before2 + 1);
  EXPECT_EQ(one.back().rfind("MAIL FROM: ann@src.test\r\nRCPT TO: bob@one.test\r\nAUTH: -", 0), 0u)
      << one.back();
  EXPECT_EQ(two.back().rfind("MAIL FROM: ann@src.test\r\nRCPT TO: cy@two.test\r\nAUTH: -", 0), 0u)
      << two.back();
  for (const std::string& mail : {one.back(), two.back()}) {
    EXPECT_NE(mail.find("From: Ann <ann@src.test>\r\nSender: Ann <ann@src.test>\r\n"),
              std::string::npos);
    // Two recipients fold the To header after the comma, with CRLF and a space.
    EXPECT_NE(mail.find("To: bob@one.test,\r\n Cy <cy@two.test>\r\n"), std::string::npos);
  }
}

TEST_F(MailExchangers, FailuresWriteFalseAndSayWhy) {
  struct Case {
    std::string to, logged;
  } cases[] = {
      {"x@nomx.test", "mail: no mail exchanger found for nomx.test"},
      {"x@missing.test", "mail: no mail exchanger found for missing.test"},
      // A refusal is final: no further attempts, no waits.
      {"reject-me@one.test", "mail: attempt 1 through mx1.one.test failed: "},
      {"bob@one.test, x@nomx.test", "mail: delivered to one.test through mx1.one.test"},
  };
  // The log builds up over all four cases, because it is cleared only in SetUp. The last case
  // shows that one undelivered recipient makes the result "false" even though one.test was
  // delivered.
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.to), "false") << c.to;
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
  }
  // The check runs after all cases, so no case, including the refused one, may have logged a
  // second attempt.
  EXPECT_EQ(logText().find("attempt 2 "), std::string::npos);
}

TEST_F(MailExchangers, NamedDnsServer) {
  EXPECT_EQ(send("dee@env.test"), "false");  // the system's server knows no env.test
  // VANTOREL_DNS_SERVER takes an IPv4 address and port. Mail to env.test, whose MX names
  // mx1.one.test, then reaches the first sink.
  setenv("VANTOREL_DNS_SERVER", ("127.0.0.1:" + std::to_string(namedPort_)).c_str(), 1);
  EXPECT_EQ(send("dee@env.test"), "true") << logText();
  EXPECT_NE(first_->messages().back().find("RCPT TO: dee@env.test"), std::string::npos);
  setenv("VANTOREL_DNS_SERVER", "not-an-address", 1);
  EXPECT_EQ(send("dee@env.test"), "false");
  EXPECT_NE(logText().find("VANTOREL_DNS_SERVER=not-an-address: not an IPv4 address"),
            std::string::npos);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // The result is stored rather than acted on here, so the suite fails with a readable reason
  // instead of the process stopping.
  vantorel::namespaceProblem = vantorel::enterPrivateNetwork();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing, so the test result is returned
  // either way.
  std::filesystem::remove_all(vantorel::kFolder, ec);
  return result;
}
