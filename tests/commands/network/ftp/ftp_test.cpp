// The one-shot FTP commands against pyftpdlib on loopback: the background
// download with its progress, error texts and "Done.", and the blocking
// commands with their results and failure boxes.

#include <gtest/gtest.h>

#include <random>

#include "commands/network/ftp/curl_ftp.h"
#include "commands/network/ftp/ftp_commands.h"
#include "ftp_peers.h"

namespace vantorel {
namespace {

using testing::FamilyHarness;
using testing::Peer;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(FtpEndpoint, HostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {{"ftp.example.com", true, "ftp.example.com", 21},
               {"127.0.0.1:2121", true, "127.0.0.1", 2121},
               {"[::1]:2121", true, "::1", 2121},
               {"::1", true, "::1", 21},
               {"host:", true, "host", 21},
               {"host:0", false, "host", 21},
               {"host:65536", false, "host", 21},
               {"host:21x", false, "host", 21}};
  for (const Case& c : cases) {
    ftpsimple::Endpoint e;
    EXPECT_EQ(ftpsimple::parseEndpoint(c.text, e), c.ok) << c.text;
    EXPECT_EQ(e.host, c.host) << c.text;
    if (c.ok) {
      EXPECT_EQ(e.port, c.port) << c.text;
    }
  }
  EXPECT_EQ(ftpsimple::ftpUrl({"h", 21}, "a b/c%.txt"), "ftp://h:21/a%20b/c%25.txt");
  EXPECT_EQ(ftpsimple::ftpUrl({"h", 2121}, "/abs/x"), "ftp://h:2121/%2Fabs/x");
  EXPECT_EQ(ftpsimple::ftpUrl({"::1", 21}, ""), "ftp://[::1]:21/");
}

// Holds a loopback port bound without listening: connections to it are
// refused at once.
struct RefusingPort {
  RefusingPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int fd = -1;
  int port = 0;
};

class OneShotFtp : public ::testing::Test {
 protected:
  OneShotFtp() : h({&ftpFamily()}) {
    fs::create_directories(h.folder.path / "local");
    fs::create_directories(root() / "sub");
    // Every value the progress variable takes, in order.
    h.player.onWrite = [this](const std::string& name, const std::string& value) {
      if (name == "progress") progress.push_back(value);
    };
  }
  void SetUp() override {
    const std::string error = testing::startPyftpd(server, root(), h.folder.path);
    ASSERT_EQ(error, "") << "pyftpdlib (package python3-pyftpdlib) is needed: " << error;
    host = "127.0.0.1:" + std::to_string(server.port());
  }
  fs::path root() { return h.folder.path / "root"; }
  fs::path local(const std::string& name) { return h.folder.path / "local" / name; }
  std::string url(const std::string& path) { return "ftp://" + host + "/" + path; }
  // The text of the boxes shown since the last call.
  std::vector<std::string> boxes() {
    std::vector<std::string> found;
    const std::string log = h.logText();
    size_t at = 0;
    while ((at = log.find("messagebox [none] ", at)) != std::string::npos) {
      const size_t colon = log.find(": ", at);
      const size_t end = log.find(" -> ", colon);
      found.push_back(log.substr(colon + 2, end - colon - 2));
      at = end;
    }
    std::vector<std::string> fresh(found.begin() + long(seenBoxes), found.end());
    seenBoxes = found.size();
    return fresh;
  }
  // Starts a download and waits until it reports "Done." or an error text.
  std::string grab(const std::string& address, const std::string& file,
                   const std::string& password = "secret") {
    progress.clear();
    h.player.variables["address"] = address;
    h.player.variables["file"] = local(file).string();
    h.player.variables["password"] = password;
    h.command("vantorel.ftpget", "address,file,\"user\",password,progress");
    // Waits for the download's own ending: the transfer gives up by itself
    // after its connect and reply time-outs, so the limit here only guards
    // against a hang and must outlast both on a busy machine.
    h.waitUntil(
        [this] {
          return !progress.empty() && !std::all_of(progress.back().begin(), progress.back().end(),
                                                   [](char c) { return std::isdigit(c); });
        },
        240000);
    return progress.empty() ? "" : progress.back();
  }

  FamilyHarness h;
  Peer server;
  std::string host;
  std::vector<std::string> progress;
  size_t seenBoxes = 0;
};

TEST_F(OneShotFtp, BackgroundDownloadReportsProgressThenDone) {
  std::string data(3 * 1024 * 1024, '\0');
  std::mt19937 g(1);
  for (char& c : data) c = char(g());
  writeFile(root() / "sub" / "big.bin", data);
  EXPECT_EQ(grab(url("sub/big.bin"), "big.bin"), "Done.");
  EXPECT_EQ(readFile(local("big.bin")), data);
  ASSERT_GE(progress.size(), 2u);
  int64_t last = 0;
  for (size_t i = 0; i + 1 < progress.size(); ++i) {
    const int64_t n = std::stoll(progress[i]);
    EXPECT_GT(n, last);
    last = n;
  }
  EXPECT_EQ(last, int64_t(data.size()));
  // "FTP://" in capitals is dropped as well.
  EXPECT_EQ(grab("FTP://" + host + "/sub/big.bin", "again.bin"), "Done.");
}

TEST_F(OneShotFtp, BackgroundDownloadErrorsNeverSayDone) {
  writeFile(root() / "sub" / "old.txt", "keep me");
  writeFile(local("old.txt"), "the old local file");
  // A port bound but never listening refuses every connection for as long
  // as it is held; a port merely found free could be taken meanwhile by
  // another test's peer that never greets.
  RefusingPort refusing;
  struct Case {
    std::string address;
    std::string password;
    std::string text;  // a part of the error text
  } cases[] = {
      {url("sub/missing.bin"), "secret", "550 "},
      {url("sub/old.txt"), "wrong", "530 "},
      {"ftp://127.0.0.1:" + std::to_string(refusing.port) + "/x", "secret", "Failed to connect"},
      {"ftp://" + host, "secret", "names no file"},
      {url("sub/"), "secret", "names no file"},
  };
  for (const Case& c : cases) {
    const std::string text = grab(c.address, "old.txt", c.password);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.address << ": " << text;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "Done."), 0) << c.address;
    EXPECT_EQ(readFile(local("old.txt")), "the old local file") << c.address;
  }
  // A server that breaks off in the middle: an error, and no half file.
  Peer cut;
  const int port = testing::freeTcpPort();
  ASSERT_EQ(testing::startScriptPeer(cut, {"cut", std::to_string(port)}, port, h.folder.path), "");
  const std::string text = grab("ftp://127.0.0.1:" + std::to_string(port) + "/f.bin", "f.bin");
  EXPECT_NE(text, "Done.");
  EXPECT_FALSE(text.empty());
  EXPECT_FALSE(fs::exists(local("f.bin")));
  for (const auto& entry : fs::directory_iterator(local("")))
    EXPECT_EQ(entry.path().filename().string().find("f.bin"), std::string::npos);
}

TEST_F(OneShotFtp, BlockingCommandsAndTheirFailureBoxes) {
  writeFile(root() / "sub" / "a.txt", "12345");
  writeFile(local("up.bin"), std::string(100000, 'u'));
  for (const char* mode : {"vantorel.ftpsetpassive", "vantorel.ftpunsetpassive"}) {
    SCOPED_TRACE(mode);
    h.command(mode, "");
    h.run("vantorel.sendftpfile",
          {host, "user", "secret", "sub", local("up.bin").string(), "up.bin"});
    EXPECT_EQ(readFile(root() / "sub" / "up.bin"), std::string(100000, 'u'));
    fs::remove(root() / "sub" / "up.bin");
    EXPECT_EQ(boxes(), std::vector<std::string>{});
  }
  struct Case {
    const char* command;
    std::vector<std::string> more;
    const char* box;  // "" when it succeeds
  } cases[] = {
      {"vantorel.makeftpfolder", {"made"}, ""},
      {"vantorel.makeftpfolder", {"made"}, "Makefolder failed, or folder Exists."},
      {"vantorel.ftpmakedir", {"made2"}, ""},
      {"vantorel.ftpmakedir", {"made2"}, "Makedir failed."},
      {"vantorel.ftpremovedir", {"made2"}, ""},
      {"vantorel.ftpremovedir", {"made2"}, "Removedir failed."},
      {"vantorel.ftprenamefile", {"a.txt", "b.txt"}, ""},
      {"vantorel.ftprenamefile", {"a.txt", "c.txt"}, "Rename failed."},
      {"vantorel.ftpdeletefile", {"b.txt"}, ""},
      {"vantorel.ftpdeletefile", {"b.txt"}, "Delete File failed."},
      {"vantorel.sendftpfile",
       {local("none.bin").string(), "x.bin"},
       "Sendfile failed, or folder Exists."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> values = {host, "user", "secret", "sub"};
    values.insert(values.end(), c.more.begin(), c.more.end());
    h.run(c.command, values);
    const std::vector<std::string> expected =
        *c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{};
    EXPECT_EQ(boxes(), expected) << c.command;
  }
  EXPECT_TRUE(fs::is_directory(root() / "sub" / "made"));
  EXPECT_FALSE(fs::exists(root() / "sub" / "made2"));
  EXPECT_FALSE(fs::exists(root() / "sub" / "a.txt") || fs::exists(root() / "sub" / "b.txt"));
  // A wrong password, a missing folder, a bad port: the same boxes.
  h.run("vantorel.ftpmakedir", {host, "user", "wrong", "sub", "x"});
  h.run("vantorel.ftpmakedir", {host, "user", "secret", "nowhere", "x"});
  h.run("vantorel.ftpmakedir", {"127.0.0.1:99999", "user", "secret", "sub", "x"});
  EXPECT_EQ(boxes(), std::vector<std::string>(3, "Makedir failed."));
  EXPECT_EQ(h.logText().find("secret"), std::string::npos);
}

TEST_F(OneShotFtp, FileSizesAndListings) {
  writeFile(root() / "sub" / "a.txt", "12345");
  writeFile(root() / "sub" / "b.txt", "");
  fs::create_directories(root() / "sub" / "inner");
  struct Size {
    std::vector<std::string> values;
    const char* result;
    std::vector<std::string> boxes;
  } sizes[] = {
      // pyftpdlib answers SIZE only in binary mode.
      {{host, "user", "secret", "sub", "a.txt"}, "5", {}},
      {{host, "user", "secret", "sub", "b.txt"}, "0", {}},
      {{host, "user", "secret", "sub", "missing"}, "-1", {}},
      {{host, "user", "wrong", "sub", "a.txt"}, "-1", {"Get Size failed."}},
  };
  for (const Size& s : sizes) {
    EXPECT_EQ(h.query("vantorel.ftpfilesize", s.values), s.result) << s.values[4];
    EXPECT_EQ(boxes(), s.boxes);
  }
  const std::string names =
      h.query("vantorel.ftpgetfilelist", {host, "user", "secret", "sub", "", "false"});
  std::vector<std::string> items;
  for (size_t start = 0, end; start <= names.size(); start = end + 1) {
    end = std::min(names.find(',', start), names.size());
    items.push_back(names.substr(start, end - start));
  }
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<std::string>{"a.txt", "b.txt", "inner"}));
  const std::string lines =
      h.query("vantorel.ftpgetfilelist", {host, "user", "secret", "sub", "a.txt", "true"});
  EXPECT_TRUE(lines.starts_with("-rw-r--r--")) << lines;
  EXPECT_TRUE(lines.ends_with(" a.txt")) << lines;
  EXPECT_EQ(h.query("vantorel.ftpgetfilelist", {host, "user", "secret", "sub", "", "TRUE"}), "");
  EXPECT_EQ(boxes(), std::vector<std::string>{});
  EXPECT_EQ(h.query("vantorel.ftpgetfilelist", {host, "user", "secret", "nowhere", "", "true"}),
            "");
  EXPECT_EQ(boxes(), std::vector<std::string>{"Get Filelist failed."});
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
