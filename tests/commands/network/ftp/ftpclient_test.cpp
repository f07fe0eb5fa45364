// The FTP client against real servers on loopback: pyftpdlib (two of them
// for server-to-server copies), vsftpd, a DOS-listing server, a login proxy
// and a server that breaks off a transfer. Every command goes through the
// dispatcher as the movie sends it.

#include <gtest/gtest.h>

#include <QTimer>
#include <random>
#include <thread>

#include "commands/network/ftpclient/ftpclient_commands.h"
#include "ftp_peers.h"

namespace vantorel {
namespace {

using testing::FamilyHarness;
using testing::Peer;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(g() & 0xff);
  return s;
}

std::vector<std::string> sortedItems(const std::string& list) {
  std::vector<std::string> items = ftpItems(list);
  std::sort(items.begin(), items.end());
  return items;
}

class FtpClient : public ::testing::Test {
 protected:
  FtpClient() : h({&ftpClientFamily()}) { fs::create_directories(h.folder.path / "local"); }

  fs::path root() { return h.folder.path / "root"; }
  fs::path local(const std::string& name) { return h.folder.path / "local" / name; }

  void startServer() {
    const std::string error = testing::startPyftpd(server, root(), h.folder.path);
    ASSERT_EQ(error, "") << "pyftpdlib (package python3-pyftpdlib) is needed: " << error;
  }
  std::shared_ptr<ftp::Connection> connection(int slot) {
    return h.families->state<FtpClientState>("ftpclient").need(slot);
  }
  void waitIdle(int slot) {
    auto c = connection(slot);
    ASSERT_TRUE(h.waitUntil([c] { return !c->busy(); }, 30000)) << "slot " << slot << " stays busy";
  }
  // ftp_connect, ftp_port and ftp_login, then waits for the outcome.
  void login(int slot, int port, const std::string& user = "user",
             const std::string& password = "secret") {
    const std::string n = std::to_string(slot);
    h.run("vantorel.ftp_connect", {n, " 127.0.0.1 "});
    h.run("vantorel.ftp_port", {n, std::to_string(port)});
    h.run("vantorel.ftp_login", {n, user, password});
    waitIdle(slot);
  }
  std::string status(const std::string& name, int slot = 1) {
    return h.query("vantorel.ftp_" + name, {std::to_string(slot)});
  }

  FamilyHarness h;
  Peer server;
};

TEST_F(FtpClient, LoginStateAndTheProtocolLog) {
  startServer();
  h.run("vantorel.ftp_connect", {"1", "127.0.0.1"});
  EXPECT_EQ(status("error"), "ftpNone");
  EXPECT_EQ(status("isconnected"), "false");
  EXPECT_EQ(status("resumeposition"), "0");
  h.run("vantorel.ftp_setlogger", {"1.7"});  // the slot number is read leniently
  h.run("vantorel.ftp_port", {"1", std::to_string(server.port())});
  h.run("vantorel.ftp_login", {"1", "user", "secret"});
  EXPECT_EQ(status("isbusy"), "true");  // the login runs on after the command returned
  waitIdle(1);
  EXPECT_EQ(status("isconnected"), "true");
  EXPECT_EQ(status("success"), "true");
  EXPECT_EQ(status("error"), "ftpNone");
  EXPECT_EQ(status("getdir"), "/");
  EXPECT_EQ(status("lastreply").substr(0, 4), "257 ");
  // pyftpdlib refuses REST in ASCII mode: the probe runs in binary.
  EXPECT_EQ(status("supportsresume"), "true");

  const std::string log = h.query("vantorel.ftp_getloggerdata", {});
  EXPECT_NE(log.find("PASS ****"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\n["), std::string::npos);
  for (const char* sent : {"USER user", "SYST", "TYPE I", "REST 100", "REST 0", "PWD"})
    EXPECT_NE(log.find(std::string("] ") + sent + "\r\n"), std::string::npos) << sent;
  EXPECT_LT(log.find("] TYPE I"), log.find("] REST 100"));
  // "[YYYY-MM-DD HH:MM:SS] " at the start of every line.
  size_t start = 0;
  while (start < log.size()) {
    EXPECT_EQ(log[start], '[');
    EXPECT_EQ(log.substr(start + 20, 2), "] ");
    const size_t end = log.find("\r\n", start);
    start = end == std::string::npos ? log.size() : end + 2;
  }
  EXPECT_EQ(h.logText().find("secret"), std::string::npos);

  h.run("vantorel.ftp_close", {"1"});
  h.run("vantorel.ftp_isconnected", {"1", "x"});
  EXPECT_NE(h.logText().find("slot 1 holds no connection"), std::string::npos);
}

// No command sets an interval below the 30 seconds of "vantorel.ftp_noop";
// the test shortens it on the connection to see the NOOP go out.
TEST_F(FtpClient, KeepAliveAndAConnectionTheServerDrops) {
  startServer();
  h.run("vantorel.ftp_connect", {"1", "127.0.0.1"});
  h.run("vantorel.ftp_setlogger", {"1"});
  connection(1)->settings().noopIntervalSeconds = 1;
  h.run("vantorel.ftp_port", {"1", std::to_string(server.port())});
  h.run("vantorel.ftp_login", {"1", "user", "secret"});
  waitIdle(1);
  ASSERT_EQ(status("isconnected"), "true");
  EXPECT_TRUE(h.waitUntil(
      [&] {
        return h.query("vantorel.ftp_getloggerdata", {}).find("] NOOP\r\n") != std::string::npos;
      },
      5000))
      << h.query("vantorel.ftp_getloggerdata", {});
  server.stop();
  EXPECT_TRUE(h.waitUntil([&] { return status("isconnected") == "false"; }, 5000));
  h.run("vantorel.ftp_noop", {"1", "false"});
  EXPECT_EQ(connection(1)->settings().noopIntervalSeconds, 0);
  h.run("vantorel.ftp_noop", {"1", "true"});
  EXPECT_EQ(connection(1)->settings().noopIntervalSeconds, 30);
}

TEST_F(FtpClient, ListingsAndTheirQueries) {
  writeFile(root() / "readme", "abc");
  writeFile(root() / "b.txt", "12345");
  fs::create_directories(root() / "docs");
  fs::create_directories(root() / "empty");
  startServer();
  login(1, server.port());
  EXPECT_EQ(sortedItems(status("getfilelist")), (std::vector<std::string>{"b.txt", "readme"}));
  EXPECT_EQ(sortedItems(status("getdirlist")), (std::vector<std::string>{"docs", "empty"}));
  const std::string detailed = status("getfilelist_det");
  EXPECT_NE(detailed.find(";"), std::string::npos);
  EXPECT_NE(detailed.find("readme,"), std::string::npos);
  EXPECT_NE(detailed.find(",3,-rw-r--r--,"), std::string::npos) << detailed;
  EXPECT_NE(status("getdirlist_det").find("docs,"), std::string::npos);

  struct Query {
    const char* command;
    const char* name;
    std::string result;
  } queries[] = {
      {"getfilesize", "b.txt", "5"},
      {"getfilesize", "B.TXT", "<unset>"},  // exact name only
      {"getfilesize", "docs", "<unset>"},   // folders are not files
      {"fileexists", "README", "true"},     // letter case ignored
      {"fileexists", "docs", "false"},
      {"direxists", "DOCS", "true"},
      {"direxists", "readme", "false"},
      {"getfileattribs", "readme", "-rw-r--r--"},
      {"getdirattribs", "docs", "drwxr-xr-x"},
  };
  for (const Query& q : queries)
    EXPECT_EQ(h.query(std::string("vantorel.ftp_") + q.command, {"1", q.name}), q.result)
        << q.command << " " << q.name;
  const std::string when = h.query("vantorel.ftp_getfiledatetime", {"1", "readme"});
  EXPECT_NE(when.find("/" + std::to_string(ftp::currentDate().year) + " "), std::string::npos)
      << when;
  EXPECT_TRUE(when.ends_with(" AM") || when.ends_with(" PM")) << when;

  h.run("vantorel.ftp_chdir", {"1", "empty"});
  EXPECT_EQ(status("getdir"), "/empty");
  EXPECT_EQ(status("getfilelist"), ".");
  EXPECT_EQ(status("getdirlist_det"), ".");
  h.run("vantorel.ftp_chdir", {"1", "nowhere"});
  EXPECT_EQ(status("success"), "false");
  EXPECT_EQ(status("getdir"), "/empty");
}

TEST_F(FtpClient, TransfersBothWaysInBothModes) {
  startServer();
  login(1, server.port());
  const std::string data = randomBytes(300000) + "\r\n\n\r";
  writeFile(local("up.bin"), data);
  for (const char* passive : {"true", "false"}) {
    SCOPED_TRACE(passive);
    h.run("vantorel.ftp_passive", {"1", passive});
    h.run("vantorel.ftp_sendfile", {"1", local("up.bin").string(), "copy.bin"});
    EXPECT_EQ(status("success"), "true") << status("error");
    EXPECT_EQ(readFile(root() / "copy.bin"), data);
    EXPECT_EQ(status("bytestransfered"), std::to_string(data.size()));
    fs::remove(local("down.bin"));
    h.run("vantorel.ftp_getfile", {"1", "copy.bin", local("down.bin").string()});
    EXPECT_EQ(status("success"), "true") << status("error");
    EXPECT_EQ(readFile(local("down.bin")), data);
    EXPECT_EQ(status("bytestransfered"), std::to_string(data.size()));
    EXPECT_NE(status("transfertime"), "");
    fs::remove(root() / "copy.bin");
  }
  // ASCII: the local LF line ends travel as CR LF.
  writeFile(local("text.txt"), "one\ntwo\n");
  h.run("vantorel.ftp_transfermode", {"1", "ascii"});
  h.run("vantorel.ftp_sendfile", {"1", local("text.txt").string(), "text.txt"});
  h.run("vantorel.ftp_getfile", {"1", "text.txt", local("back.txt").string()});
  EXPECT_EQ(readFile(local("back.txt")), "one\ntwo\n");
  EXPECT_EQ(status("bytestransfered"), "10");  // as it came over the wire
  // "TRUE" is not "true": passive stays as it was.
  h.run("vantorel.ftp_passive", {"1", "TRUE"});
  EXPECT_FALSE(connection(1)->settings().passive);
}

TEST_F(FtpClient, DirectoryFileAndBatchOperations) {
  writeFile(root() / "f1", "1");
  writeFile(root() / "f2", "2");
  writeFile(root() / "f3", "3");
  fs::create_directories(root() / "gone");
  startServer();
  login(1, server.port());
  h.run("vantorel.ftp_makedir", {"1", "made"});
  h.run("vantorel.ftp_deletedir", {"1", "gone"});
  h.run("vantorel.ftp_renamefile", {"1", "f1", "r1"});
  h.run("vantorel.ftp_movefile", {"1", "r1", " made "});
  h.run("vantorel.ftp_deletefile", {"1", "f2"});
  EXPECT_EQ(status("success"), "true");
  EXPECT_TRUE(fs::is_directory(root() / "made"));
  EXPECT_FALSE(fs::exists(root() / "gone"));
  EXPECT_EQ(readFile(root() / "made" / "r1"), "1");
  EXPECT_FALSE(fs::exists(root() / "f2"));
  h.run("vantorel.ftp_deletefile", {"1", "f2"});
  EXPECT_EQ(status("success"), "false");
  EXPECT_EQ(status("error"), "ftpFileNotFound");
  h.run("vantorel.ftp_sendcommand", {"1", "NOOP"});
  EXPECT_EQ(status("lastreply").substr(0, 4), "200 ");
  h.run("vantorel.ftp_sendcommand", {"1", "XYZZY"});
  EXPECT_EQ(status("success"), "false");
  EXPECT_EQ(status("lastreply").substr(0, 1), "5");

  h.run("vantorel.ftp_mcreatedir", {"1", "d1,d2"});
  EXPECT_TRUE(fs::is_directory(root() / "d1") && fs::is_directory(root() / "d2"));
  h.run("vantorel.ftp_mdeletedir", {"1", "d1,d2,"});
  EXPECT_FALSE(fs::exists(root() / "d1") || fs::exists(root() / "d2"));
  writeFile(local("a"), "A");
  writeFile(local("b"), "BB");
  h.run("vantorel.ftp_msendfile", {"1", local("a").string() + "," + local("b").string(), "ra,rb"});
  EXPECT_EQ(readFile(root() / "ra") + readFile(root() / "rb"), "ABB");
  h.run("vantorel.ftp_mgetfile", {"1", "ra,rb", local("ga").string() + "," + local("gb").string()});
  EXPECT_EQ(readFile(local("ga")) + readFile(local("gb")), "ABB");
  // Lists of different lengths do nothing.
  h.run("vantorel.ftp_mrenamefile", {"1", "ra,rb", "x,y,z"});
  EXPECT_TRUE(fs::exists(root() / "ra"));
  h.run("vantorel.ftp_mrenamefile", {"1", "ra,rb", "xa,xb"});
  EXPECT_TRUE(fs::exists(root() / "xa") && fs::exists(root() / "xb"));
  h.run("vantorel.ftp_mmovefile", {"1", "xa,xb", "made/"});
  EXPECT_TRUE(fs::exists(root() / "made" / "xa") && fs::exists(root() / "made" / "xb"));
  // A failing item does not stop the others; the batch reports the failure.
  h.run("vantorel.ftp_mdeletefile", {"1", "missing,f3"});
  EXPECT_FALSE(fs::exists(root() / "f3"));
  EXPECT_EQ(status("success"), "false");
  EXPECT_EQ(status("error"), "ftpFileNotFound");
}

TEST_F(FtpClient, AsynchronousModeBusyRefusalAndAbort) {
  const std::string big = randomBytes(40 * 1024 * 1024, 3);
  writeFile(root() / "big.bin", big);
  startServer();
  login(1, server.port());
  h.run("vantorel.ftp_async", {"1", "true"});
  h.run("vantorel.ftp_getfile", {"1", "big.bin", local("big.bin").string()});
  EXPECT_EQ(status("isbusy"), "true");
  h.run("vantorel.ftp_makedir", {"1", "refused"});  // refused: nothing is sent
  EXPECT_EQ(status("success"), "false");
  h.run("vantorel.ftp_async", {"1", "false"});  // ignored while busy
  waitIdle(1);
  EXPECT_EQ(status("success"), "true") << status("error");
  EXPECT_FALSE(fs::exists(root() / "refused"));
  EXPECT_EQ(readFile(local("big.bin")).size(), big.size());
  EXPECT_TRUE(connection(1)->settings().asynchronous);

  // An abort interrupts the transfer; no half file is left, the connection stays.
  fs::remove(local("big.bin"));
  h.run("vantorel.ftp_getfile", {"1", "big.bin", local("big.bin").string()});
  h.run("vantorel.ftp_abort", {"1"});
  waitIdle(1);
  EXPECT_EQ(status("error"), "ftpCanceled");
  EXPECT_FALSE(fs::exists(local("big.bin")));
  for (const auto& entry : fs::directory_iterator(local("")))
    EXPECT_EQ(entry.path().filename().string().find("big.bin"), std::string::npos) << entry.path();
  EXPECT_EQ(status("isconnected"), "true");
  h.run("vantorel.ftp_async", {"1", "false"});
  h.run("vantorel.ftp_makedir", {"1", "after"});
  EXPECT_EQ(status("success"), "true");
  EXPECT_TRUE(fs::is_directory(root() / "after"));
}

TEST_F(FtpClient, TheMoviePlaysOnWhileASynchronousCommandWaits) {
  writeFile(root() / "big.bin", randomBytes(30 * 1024 * 1024, 5));
  startServer();
  login(1, server.port());
  // A command the movie sends while the download waits: it runs nested,
  // sees the connection busy, and a second operation on it is refused.
  std::string busyInside;
  QTimer::singleShot(0, [&] {
    busyInside = h.query("vantorel.ftp_isbusy", {"1"});
    h.run("vantorel.ftp_makedir", {"1", "nested"});
  });
  h.run("vantorel.ftp_getfile", {"1", "big.bin", local("big.bin").string()});
  EXPECT_EQ(busyInside, "true");
  EXPECT_EQ(status("isbusy"), "false");  // synchronous: done when the command returns
  EXPECT_EQ(status("success"), "true");
  EXPECT_FALSE(fs::exists(root() / "nested"));
  EXPECT_TRUE(fs::exists(local("big.bin")));
}

TEST_F(FtpClient, ErrorCodes) {
  writeFile(root() / "there.txt", "x");
  startServer();
  // A refused login.
  login(1, server.port(), "user", "wrong");
  EXPECT_EQ(status("isconnected"), "false");
  EXPECT_EQ(status("success"), "false");
  EXPECT_EQ(status("error"), "ftpAccessDenied");
  EXPECT_EQ(status("lastreply").substr(0, 4), "530 ");
  // An operation while not connected is refused.
  h.run("vantorel.ftp_makedir", {"1", "x"});
  EXPECT_EQ(status("success"), "false");
  // Nothing listening.
  login(2, testing::freeTcpPort());
  EXPECT_EQ(status("error", 2), "ftpConnectionRefused");
  // No server named, and a name that resolves to nothing.
  h.run("vantorel.ftp_connect", {"3", "  "});
  h.run("vantorel.ftp_login", {"3", "u", "p"});
  waitIdle(3);
  EXPECT_EQ(status("error", 3), "ftpNoServer");
  h.run("vantorel.ftp_connect", {"3", "no-such-host.invalid"});
  h.run("vantorel.ftp_login", {"3", "u", "p"});
  waitIdle(3);
  EXPECT_EQ(status("error", 3), "ftpAddressResolutionError");
  // A server that accepts the connection and never answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t n = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n);
  h.run("vantorel.ftp_connect", {"4", "127.0.0.1"});
  h.run("vantorel.ftp_timeout", {"4", "1"});
  h.run("vantorel.ftp_port", {"4", std::to_string(ntohs(a.sin_port))});
  h.run("vantorel.ftp_login", {"4", "u", "p"});
  waitIdle(4);
  EXPECT_EQ(status("error", 4), "ftpTimeOut");
  EXPECT_EQ(status("isconnected", 4), "false");
  // An abort drops a login that waits.
  h.run("vantorel.ftp_timeout", {"4", "60"});
  h.run("vantorel.ftp_login", {"4", "u", "p"});
  h.run("vantorel.ftp_abort", {"4"});
  waitIdle(4);
  ::close(silent);
  EXPECT_EQ(status("error", 4), "ftpCanceled");
  EXPECT_EQ(status("isconnected", 4), "false");
  // A server whose greeting is no FTP reply at all.
  const int garbage = ::socket(AF_INET, SOCK_STREAM, 0);
  a.sin_port = 0;
  ASSERT_EQ(::bind(garbage, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(garbage, 4), 0);
  n = sizeof a;
  ::getsockname(garbage, reinterpret_cast<sockaddr*>(&a), &n);
  std::thread talker([garbage] {
    const int c = ::accept(garbage, nullptr, nullptr);
    const char text[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    ::send(c, text, sizeof text - 1, MSG_NOSIGNAL);
    ::sleep(1);
    ::close(c);
  });
  login(6, ntohs(a.sin_port));
  talker.join();
  ::close(garbage);
  EXPECT_EQ(status("error", 6), "ftpProtocolError");
  EXPECT_EQ(status("isconnected", 6), "false");
  // A missing file leaves no local file.
  login(5, server.port());
  h.run("vantorel.ftp_getfile", {"5", "absent.txt", local("absent.txt").string()});
  EXPECT_EQ(status("error", 5), "ftpFileNotFound");
  EXPECT_FALSE(fs::exists(local("absent.txt")));
  // A local file that cannot be opened.
  h.run("vantorel.ftp_sendfile", {"5", local("none.txt").string(), "none.txt"});
  EXPECT_EQ(status("error", 5), "ftpFileOpen");
  // Slots outside the table, conversion errors.
  h.run("vantorel.ftp_connect", {"11", "127.0.0.1"});
  h.run("vantorel.ftp_timeout", {"5", "soon"});
  const std::string log = h.logText();
  EXPECT_NE(log.find("There is no FTP connection slot 11"), std::string::npos) << log;
  EXPECT_NE(log.find("'soon' is not a valid integer value"), std::string::npos);
}

TEST_F(FtpClient, AServerThatClosesMidTransfer) {
  Peer cut;
  const int port = testing::freeTcpPort();
  ASSERT_EQ(testing::startScriptPeer(cut, {"cut", std::to_string(port)}, port, h.folder.path), "");
  login(1, port, "u", "p");
  ASSERT_EQ(status("isconnected"), "true");
  h.run("vantorel.ftp_passive", {"1", "true"});
  h.run("vantorel.ftp_getfile", {"1", "file.bin", local("file.bin").string()});
  EXPECT_EQ(status("error"), "ftpPrematureDisconnect");
  EXPECT_EQ(status("isconnected"), "false");
  EXPECT_FALSE(fs::exists(local("file.bin")));
}

TEST_F(FtpClient, ServerToServerCopies) {
  Peer second;
  const std::string data = randomBytes(500000, 11);
  writeFile(root() / "src.bin", data);
  writeFile(root() / "s2.bin", "second");
  startServer();
  const fs::path root2 = h.folder.path / "root2";
  ASSERT_EQ(testing::startPyftpd(second, root2, h.folder.path), "");
  login(1, server.port());
  login(2, second.port());
  h.run("vantorel.ftp_transferfile", {"1", "src.bin", "dst.bin", "2"});
  EXPECT_EQ(status("success"), "true") << status("error") << " " << status("lastreply");
  EXPECT_EQ(readFile(root2 / "dst.bin"), data);
  h.run("vantorel.ftp_mtransferfile", {"1", "src.bin,s2.bin", "m1.bin,m2.bin", "2"});
  EXPECT_EQ(status("success"), "true");
  EXPECT_EQ(readFile(root2 / "m2.bin"), "second");
  EXPECT_EQ(readFile(root2 / "m1.bin"), data);
  // Both connections are usable afterwards.
  EXPECT_EQ(h.query("vantorel.ftp_fileexists", {"2", "m1.bin"}), "true");
  EXPECT_EQ(h.query("vantorel.ftp_fileexists", {"1", "src.bin"}), "true");
  // A missing source file, and a target that is not connected.
  h.run("vantorel.ftp_transferfile", {"1", "absent", "x.bin", "2"});
  EXPECT_EQ(status("error"), "ftpFileNotFound");
  EXPECT_EQ(h.query("vantorel.ftp_fileexists", {"2", "m1.bin"}), "true");
  // An abort interrupts a copy under way; both connections stay usable.
  {
    std::ofstream(root() / "huge.bin").close();
    fs::resize_file(root() / "huge.bin", 1024u * 1024 * 1024);
  }
  h.run("vantorel.ftp_async", {"1", "true"});
  h.run("vantorel.ftp_transferfile", {"1", "huge.bin", "huge.bin", "2"});
  EXPECT_EQ(status("isbusy", 2), "true");
  h.run("vantorel.ftp_abort", {"1"});
  waitIdle(1);
  waitIdle(2);
  EXPECT_EQ(status("error"), "ftpCanceled");
  h.run("vantorel.ftp_async", {"1", "false"});
  EXPECT_EQ(h.query("vantorel.ftp_fileexists", {"1", "src.bin"}), "true");
  EXPECT_EQ(h.query("vantorel.ftp_fileexists", {"2", "m1.bin"}), "true");
  h.run("vantorel.ftp_connect", {"3", "127.0.0.1"});
  h.run("vantorel.ftp_transferfile", {"1", "src.bin", "x.bin", "3"});
  EXPECT_EQ(status("error"), "ftpTransferFatalError");
  EXPECT_FALSE(fs::exists(root2 / "x.bin"));
}

TEST_F(FtpClient, LoginThroughEveryProxyDialogue) {
  writeFile(root() / "seen.txt", "x");
  startServer();
  Peer proxy;
  const int proxyPort = testing::freeTcpPort();
  const fs::path dialogue = h.folder.path / "proxy.log";
  ASSERT_EQ(testing::startScriptPeer(proxy,
                                     {"proxy", std::to_string(proxyPort),
                                      std::to_string(server.port()), dialogue.string()},
                                     proxyPort, h.folder.path),
            "");
  const std::string p = std::to_string(server.port());
  struct Case {
    const char* type;
    std::string sent;  // what the proxy was sent before the login went through
  } cases[] = {
      {"Host", "HOST 127.0.0.1\nUSER user\n"},
      {"HostUser", "USER 127.0.0.1:" + p + "!user\n"},
      {"Open", "OPEN 127.0.0.1\nUSER user\n"},
      {"Site", "USER pu\nPASS pp\nSITE 127.0.0.1\nUSER user\n"},
      {"UserSite", "USER user@127.0.0.1:" + p + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    fs::remove(dialogue);
    h.run("vantorel.ftp_connect", {"1", "127.0.0.1"});
    h.run("vantorel.ftp_port", {"1", p});
    h.run("vantorel.ftp_passive", {"1", "true"});
    h.run("vantorel.ftp_setproxy",
          {"1", c.type, "127.0.0.1", std::to_string(proxyPort), "pu", "pp"});
    h.run("vantorel.ftp_login", {"1", "user", "secret"});
    waitIdle(1);
    EXPECT_EQ(status("isconnected"), "true") << status("error") << " " << status("lastreply");
    EXPECT_EQ(status("getfilelist"), "seen.txt");
    EXPECT_EQ(readFile(dialogue), c.sent);
  }
  // A blank proxy server means no proxy; an unknown type keeps the type; a
  // bad port fails after the type was set.
  h.run("vantorel.ftp_connect", {"1", "127.0.0.1"});
  h.run("vantorel.ftp_port", {"1", p});
  h.run("vantorel.ftp_setproxy", {"1", "Open", " ", std::to_string(proxyPort), "", ""});
  h.run("vantorel.ftp_setproxy", {"1", "Nonsense", " ", "21x", "", ""});
  EXPECT_EQ(int(connection(1)->settings().proxyType), int(ftp::ProxyType::Open));
  h.run("vantorel.ftp_setproxy", {"1", "None", " ", "21x", "", ""});
  EXPECT_EQ(int(connection(1)->settings().proxyType), int(ftp::ProxyType::None));
  EXPECT_NE(h.logText().find("'21x' is not a valid integer value"), std::string::npos);
  h.run("vantorel.ftp_setproxy", {"1", "Open", " ", std::to_string(proxyPort), "", ""});
  fs::remove(dialogue);
  h.run("vantorel.ftp_login", {"1", "user", "secret"});
  waitIdle(1);
  EXPECT_EQ(status("isconnected"), "true");
  EXPECT_FALSE(fs::exists(dialogue));
}

TEST_F(FtpClient, VsftpdListingsAndAnonymousLogin) {
  Peer vsftpd;
  const fs::path vroot = h.folder.path / "vroot";
  writeFile(vroot / "pub" / "x.txt", "hi!");
  fs::create_directories(vroot / "pub" / "inner");
  ASSERT_EQ(testing::startVsftpd(vsftpd, vroot, h.folder.path), "")
      << "vsftpd (package vsftpd) is needed";
  h.run("vantorel.ftp_connect", {"1", "127.0.0.1"});
  h.run("vantorel.ftp_port", {"1", std::to_string(vsftpd.port())});
  h.run("vantorel.ftp_initialdir", {"1", "pub"});
  h.run("vantorel.ftp_login", {"1", "anonymous", "guest@example.com"});
  waitIdle(1);
  ASSERT_EQ(status("isconnected"), "true") << status("error") << status("lastreply");
  EXPECT_TRUE(status("getdir").ends_with("/pub")) << status("getdir");
  const std::string files = status("getfilelist_det");
  EXPECT_TRUE(files.starts_with("x.txt,")) << files;
  EXPECT_TRUE(files.ends_with(",3,-rw-r--r--,0,0")) << files;
  EXPECT_EQ(status("getdirlist"), "inner");
  writeFile(local("up.txt"), "uploaded");
  h.run("vantorel.ftp_sendfile", {"1", local("up.txt").string(), "up.txt"});
  EXPECT_EQ(readFile(vroot / "pub" / "up.txt"), "uploaded");
}

TEST_F(FtpClient, DosListings) {
  Peer dos;
  const int port = testing::freeTcpPort();
  writeFile(root() / "setup.exe", "12345");
  fs::create_directories(root() / "Program Files");
  ASSERT_EQ(testing::startScriptPeer(
                dos, {"dos", std::to_string(port), root().string(), "user", "secret"}, port,
                h.folder.path),
            "");
  login(1, port);
  ASSERT_EQ(status("isconnected"), "true");
  const std::string files = status("getfilelist_det");
  EXPECT_TRUE(files.starts_with("setup.exe,")) << files;
  EXPECT_TRUE(files.ends_with(",5,,,")) << files;
  EXPECT_EQ(files.find('-'), std::string::npos) << files;  // dates with "/"
  EXPECT_TRUE(files.find("AM,") != std::string::npos || files.find("PM,") != std::string::npos);
  EXPECT_EQ(status("getdirlist"), "Program Files");
  EXPECT_TRUE(status("getdirlist_det").ends_with(",0,,,"));
  h.run("vantorel.ftp_setservertype", {"1", "MSFTP"});
  EXPECT_EQ(status("getfilelist"), "setup.exe");
  h.run("vantorel.ftp_setservertype", {"1", "BSD"});  // not a keyword: no change
  EXPECT_EQ(int(connection(1)->settings().serverType), int(ftp::ServerType::MSFTP));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
