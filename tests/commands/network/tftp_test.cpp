// TFTP over real loopback sockets: the file server against the tftp-hpa
// client and curl (escape attempts refused with nothing read or written
// outside the served folder, octet, netascii and block sizes, several
// clients at once, a stop during an upload leaving no file), and our client
// against in.tftpd (sizes and progress, lenient ports, block boundaries,
// errors, an abort from inside the wait, the app closing mid-transfer).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <random>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/network/tftp/tftp_commands.h"
#include "commands/network/tftp/tftp_protocol.h"
#include "support/fake_player.h"
#include "support/private_network.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace tftp;
using namespace std::string_literals;

// Wire form: LF becomes CR LF, and a lone CR becomes CR NUL.
TEST(TftpProtocol, NetasciiBothWays) {
  struct Case {
    std::string local, wire;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"cr\rx", "cr\r\0x"s},
      {"\r\n", "\r\0\r\n"s},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toNetascii(c.local), c.wire);
    // Decoded in pieces of every size, so a CR at a block's end is kept for
    // the next block.
    for (size_t piece = 1; piece <= c.wire.size() + 1; ++piece) {
      NetasciiDecoder d;
      std::string out;
      for (size_t at = 0; at < c.wire.size(); at += piece)
        out += d.decode(c.wire.substr(at, piece));
      out += d.finish();
      EXPECT_EQ(out, c.local) << piece;
    }
  }
  // A CR left at the very end is given back by finish as it is, since no NUL or LF follows it.
  NetasciiDecoder lone;
  std::string lonely = lone.decode("x\r");
  lonely += lone.finish();
  EXPECT_EQ(lonely, "x\r");
}

TEST(TftpProtocol, RequestsAndOptions) {
  // The option name is sent in capitals on purpose.
  const std::string rrq = requestPacket(kRrq, "a/b.txt", "octet", {{"BLKSIZE", "1024"}});
  const auto r = parseRequest(rrq);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->opcode, kRrq);
  EXPECT_EQ(r->file, "a/b.txt");
  EXPECT_EQ(r->mode, "octet");
  EXPECT_EQ(blockSizeOption(r->options), 1024);  // option names ignore letter case
  struct Case {
    std::string packet;
    bool valid;
  } cases[] = {
      {"\0\1f\0octet\0"s, true},
      {"\0\2f\0netascii\0blksize\0"s
       "8\0"s,
       true},
      {"\0\1f\0octet"s, false},             // not terminated
      {"\0\1f\0octet\0blksize\0"s, false},  // an option without its value
      {"\0\3\0\1data"s, false},
      {"\0"s, false},
  };
  // Valid means every field and every option value ends in a NUL and the opcode is a request.
  for (const Case& c : cases) EXPECT_EQ(parseRequest(c.packet).has_value(), c.valid);
  struct Size {
    std::string text;
    std::optional<int> size;
  } sizes[] = {{"512", 512}, {"7", std::nullopt}, {"99999", kMaxBlockSize}, {"1x", std::nullopt}};
  for (const Size& s : sizes) EXPECT_EQ(blockSizeOption({{"blksize", s.text}}), s.size) << s.text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
// The seed makes each run produce the same bytes, so a failing size can be reproduced.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string out(n, '\0');
  for (char& c : out) c = char(g());
  return out;
}

// Binding to port 0 makes the kernel pick a free port; the socket is closed so the peer can bind
// that port itself.
int freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A raw client socket for what the tools cannot send.
struct RawClient {
  // The socket is unbound, so the kernel gives it a port on the first send; each RawClient is thus
  // a separate client to the server.
  UdpSocket socket{::socket(AF_INET, SOCK_DGRAM, 0)};
  Peer server;
  explicit RawClient(int port) {
    // The peer's address storage is filled in as an IPv4 loopback address on the given port.
    auto& a = reinterpret_cast<sockaddr_in&>(server.address);
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.length = sizeof(sockaddr_in);
  }
  // Sends to `to` and returns the next reply (empty after the wait).
  std::string ask(const std::string& packet, Peer* to = nullptr, Peer* from = nullptr,
                  std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    sendTo(socket.get(), to ? *to : server, packet);
    std::string reply;
    Peer f;
    // Anything other than a packet before the deadline gives an empty reply.
    if (receive(socket.get(), reply, f, std::chrono::steady_clock::now() + wait, nullptr) !=
        Received::Packet)
      return {};
    // The sender is reported, so a test can send its next packet to the transfer's own port
    // instead of the server's.
    if (from) *from = f;
    return reply;
  }
};

// One tool run; its output with stderr.
struct Tool {
  int exitCode;
  std::string out;
};
// Stdout and stderr are merged, so an empty output means the tool printed neither a result nor an
// error.
Tool runTool(const QString& program, const QStringList& args, const fs::path& dir) {
  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(dir.string()));
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  // A program that cannot start is reported as exit code -1 with a message instead of failing the
  // fixture.
  if (!p.waitForStarted()) return {-1, program.toStdString() + " is missing"};
  p.waitForFinished(60000);
  return {p.exitCode(), p.readAll().toStdString()};
}

class Tftp : public ::testing::Test {
 protected:
  // Like the mail fixture, but the family is also given a loopback listen address, so the file
  // server binds only to 127.0.0.1.
  void SetUp() override {
    setenv("VANTOREL_UNATTENDED", "1", 1);
    ASSERT_TRUE(temp.isValid());
    base = fs::path(temp.path().toStdString());
    logPath = base / "log";
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", logPath.c_str(), 1);
    log::reset();
    events = std::make_unique<MovieEvents>(player);
    ListenAddress loopback{"127.0.0.1"};
    context = std::make_unique<FamilyContext>(events.get());
    context->provide(loopback);
    families = std::make_unique<FamilySet>(std::vector<const Family*>{&tftpFamily()}, *context);
    families->addRows(table);
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    bridge.trapErrors = true;
    // The tests change the current folder to start the file server; it is restored in TearDown
    // before the temporary folder goes away.
    previous = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(previous);
    events->close();
    families->stop();
    log::reset();
  }
  void command(const std::string& name, const std::string& args) {
    dispatcher->onFSCommand(name, args);
  }
  // The commands write their result into the variable named by the argument, "r" by default.
  std::string get(const std::string& name, const std::string& args = "r") {
    command(name, args);
    return player.variables["r"];
  }
  TftpState& state() { return families->state<TftpState>("tftp"); }
  std::string logText() { return readFile(logPath); }
  // Files under a folder, relative, with their contents.
  static std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // The link test comes first because is_regular_file follows links; the iterator does not
    // descend into linked folders.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out[fs::relative(e.path(), dir).string()] = e.is_symlink()
                                                      ? "->" + fs::read_symlink(e.path()).string()
                                                  : e.is_regular_file() ? readFile(e.path())
                                                                        : "/";
    return out;
  }

  QTemporaryDir temp;
  fs::path base, logPath, previous;
  testing::FakePlayer player;
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
};

class FileServer : public Tftp {
 protected:
  void SetUp() override {
    Tftp::SetUp();
    served = base / "served";
    outside = base / "outside";
    client = base / "client";
    for (const fs::path& d : {served / "sub", outside, client}) fs::create_directories(d);
    writeFile(outside / "secret.txt", "secret");
    writeFile(served / "inside.txt", "inside");
    // Three links: a file link leading outside, a folder link leading outside, and a file link
    // that stays inside.
    fs::create_symlink("../outside/secret.txt", served / "link");
    fs::create_symlink(outside, served / "sub" / "away");
    fs::create_symlink("inside.txt", served / "inlink");
    // The serving folder is the current folder when the server starts.
    fs::current_path(served);
    // A quoted literal port of 0 lets the server take any free port; its real port is read back
    // below.
    command("vantorel.startfileserver", "\"0\"");
    fs::current_path(previous);
    ASSERT_TRUE(state().server.active()) << logText();
    const std::string address = state().server.localAddress();
    port = address.substr(address.find(':') + 1);
    outsideBefore = tree(outside);
  }
  Tool tftp(const std::string& mode, const std::string& verb, const std::string& a,
            const std::string& b) {
    // -l keeps tftp-hpa from treating a ":" in a name as a host separator, so "C:/..." reaches the
    // server as it is.
    return runTool("tftp",
                   {"-l", "-m", mode.c_str(), "127.0.0.1", port.c_str(), "-c", verb.c_str(),
                    a.c_str(), b.c_str()},
                   client);
  }
  fs::path served, outside, client;
  std::string port;
  std::map<std::string, std::string> outsideBefore;
};

TEST_F(FileServer, NamesThatLeaveTheFolderAreRefused) {
  const std::string secret = (outside / "secret.txt").string();
  // Relative escapes, backslashes, an absolute path, both escaping links and a drive letter.
  const std::string names[] = {"../outside/secret.txt",   "sub/../../outside/secret.txt",
                               "..\\outside\\secret.txt", secret,
                               "/etc/hostname",           "link",
                               "sub/away/secret.txt",     "C:/outside/secret.txt"};
  for (const std::string& name : names) {
    fs::remove(client / "got");
    const Tool got = tftp("octet", "get", name, "got");
    // TFTP error code 2 is an access violation.
    EXPECT_NE(got.out.find("Error code 2"), std::string::npos) << name << ": " << got.out;
    EXPECT_EQ(readFile(client / "got"), "") << name;
    writeFile(client / "up", "overwritten");
    // Instead of a system file, the absolute upload target is a path inside the test's own outside
    // folder.
    const std::string target = name == "/etc/hostname" ? (outside / "new").string() : name;
    const Tool put = tftp("octet", "put", "up", target);
    EXPECT_NE(put.out.find("Error code 2"), std::string::npos) << target << ": " << put.out;
  }
  // No read and no write reached outside: that folder's tree matches the snapshot taken in SetUp.
  EXPECT_EQ(tree(outside), outsideBefore);
  EXPECT_EQ(fs::read_symlink(served / "link"), "../outside/secret.txt");
  // A link that stays inside is followed; a missing file is not found.
  EXPECT_EQ(tftp("octet", "get", "inlink", "in").out, "");
  EXPECT_EQ(readFile(client / "in"), "inside");
  // Error code 1 is file not found, unlike the code 2 given for names that are refused.
  EXPECT_NE(tftp("octet", "get", "missing", "m").out.find("Error code 1"), std::string::npos);
  // A folder name is refused like an escaping name.
  EXPECT_NE(tftp("octet", "get", "sub", "m").out.find("Error code 2"), std::string::npos);
  EXPECT_NE(logText().find("names may not leave the served folder"), std::string::npos);
}

TEST_F(FileServer, ModesBlockSizesAndBoundaries) {
  // Octet both ways at sizes around the block boundary; uploads replace.
  for (size_t size : {0ul, 511ul, 512ul, 1024ul, 70000ul}) {
    const std::string bytes = randomBytes(size, unsigned(size));
    writeFile(client / "up.bin", bytes);
    EXPECT_EQ(tftp("octet", "put", "up.bin", "sub/stored.bin").out, "") << size;
    EXPECT_EQ(readFile(served / "sub" / "stored.bin"), bytes) << size;
    EXPECT_EQ(tftp("binary", "get", "sub/stored.bin", "down.bin").out, "") << size;
    EXPECT_EQ(readFile(client / "down.bin"), bytes) << size;
  }
  // Netascii: text with LF lines travels as CR LF and is stored as it was.
  const std::string text = "one\ntwo\r\nthree\rfour\n" + std::string(600, 'x') + "\n";
  writeFile(client / "t.txt", text);
  EXPECT_EQ(tftp("netascii", "put", "t.txt", "t.txt").out, "");
  EXPECT_EQ(readFile(served / "t.txt"), text);
  EXPECT_EQ(tftp("netascii", "get", "t.txt", "back.txt").out, "");
  EXPECT_EQ(readFile(client / "back.txt"), text);
  // The block-size option, through curl (tftp-hpa does not send options).
  const std::string big = randomBytes(100000, 7);
  writeFile(served / "big.bin", big);
  // curl sends the blksize option and must receive the file whole.
  const Tool c = runTool("curl",
                         {"-s", "-S", "--tftp-blksize", "1468", "-o", "curl.bin",
                          QString::fromStdString("tftp://127.0.0.1:" + port + "/big.bin")},
                         client);
  EXPECT_EQ(c.exitCode, 0) << c.out;
  EXPECT_EQ(readFile(client / "curl.bin"), big);
  // The log line shows the block size the server granted.
  EXPECT_NE(logText().find("sending big.bin octet 1468"), std::string::npos) << logText();
  // Past the buffer size the server grants less; an unknown mode is refused.
  player.variables["b"] = "1000";
  command("vantorel.tftp_buffer", "b");
  RawClient raw(std::stoi(port));
  Peer from;
  const std::string oack =
      raw.ask(requestPacket(kRrq, "big.bin", "octet", {{"blksize", "4000"}}), nullptr, &from);
  // The server answers the option with an OACK, sent from the transfer's own port, which is
  // reported in from.
  EXPECT_EQ(opcodeOf(oack), kOack);
  EXPECT_EQ(blockSizeOption(parseOptions(oack)), 996);
  // An error packet to the transfer's port ends the transfer the OACK started.
  sendTo(raw.socket.get(), from, errorPacket(kNotDefined, "enough"));
  // From a port of its own: a request from a client whose transfer still
  // runs is taken for that transfer's request sent again.
  RawClient other(std::stoi(port));
  const std::string refused = other.ask(requestPacket(kRrq, "big.bin", "mail", {}));
  // The mode word "mail" is refused with an illegal-operation error.
  EXPECT_EQ(opcodeOf(refused), kError);
  EXPECT_EQ(numberOf(refused), kIllegalOperation);
}

TEST_F(FileServer, SeveralClientsAtOnce) {
  // 3 MiB served to three readers while three others upload files of their own.
  const std::string big = randomBytes(3 << 20, 3);
  writeFile(served / "big.bin", big);
  std::vector<std::unique_ptr<QProcess>> runs;
  for (int i = 0; i < 6; ++i) {
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(QString::fromStdString(client.string()));
    p->setProcessChannelMode(QProcess::MergedChannels);
    const std::string name = "copy" + std::to_string(i);
    // Odd runs upload files of different sizes; even runs download big.bin.
    if (i % 2) writeFile(client / name, randomBytes(200000 + i, unsigned(i)));
    p->start("tftp", {"-m", "octet", "127.0.0.1", port.c_str(), "-c", i % 2 ? "put" : "get",
                      i % 2 ? name.c_str() : "big.bin", name.c_str()});
    ASSERT_TRUE(p->waitForStarted());
    runs.push_back(std::move(p));
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(runs[size_t(i)]->waitForFinished(60000));
    // Each run must finish with no output, and each file must arrive whole.
    EXPECT_EQ(runs[size_t(i)]->readAll().toStdString(), "");
    const std::string name = "copy" + std::to_string(i);
    if (i % 2)
      EXPECT_EQ(readFile(served / name), readFile(client / name));
    else
      EXPECT_EQ(readFile(client / name), big);
  }
}

TEST_F(FileServer, StoppingDuringAnUploadLeavesNoFile) {
  const auto before = tree(served);
  // The first pass stops with stopfileserver; the second restarts the server on the same port and
  // uses tftp_abort.
  for (const char* stop : {"vantorel.stopfileserver", "vantorel.tftp_abort"}) {
    if (!state().server.active()) {
      fs::current_path(served);
      player.variables["p"] = port;
      command("vantorel.startfileserver", "p");
      fs::current_path(previous);
    }
    RawClient raw(std::stoi(port));
    Peer tid;
    // A WRQ is answered with ACK 0 from the transfer's own port, which is kept in tid.
    EXPECT_EQ(raw.ask(requestPacket(kWrq, "half.bin", "octet", {}), nullptr, &tid), ackPacket(0));
    // A full 512-byte block is not a last block, so the upload stays open when the stop comes.
    EXPECT_EQ(raw.ask(dataPacket(1, std::string(512, 'h')), &tid), ackPacket(1));
    EXPECT_EQ(state().server.transfers(), 1);
    command(stop, "");
    EXPECT_FALSE(state().server.active()) << stop;
    EXPECT_EQ(tree(served), before) << stop;  // no target, no temporary file
  }
  // A further start while serving changes nothing; after a stop the port
  // named is the one used.
  fs::current_path(served);
  player.variables["p"] = port;
  command("vantorel.startfileserver", "p");
  player.variables["p"] = "0";
  command("vantorel.startfileserver", "p");
  // The second start with port "0" left the running server on the first port.
  EXPECT_EQ(state().server.localAddress(), "127.0.0.1:" + port);
  fs::current_path(previous);
  command("vantorel.tftp_abort", "");  // with no transfer running, it stops the server
  EXPECT_FALSE(state().server.active());
}

// in.tftpd serving a folder of the test's own on a free loopback port.
class TftpdPeer {
 public:
  // in.tftpd listens in the foreground (-L) on the given address, allows uploads to create files
  // (-c), and serves the folder (-s).
  explicit TftpdPeer(const fs::path& dir, int fixedPort = 0) {
    port = fixedPort ? fixedPort : freeUdpPort();
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("in.tftpd",
                  {"-L", "-a", QString::fromStdString("127.0.0.1:" + std::to_string(port)), "-c",
                   "-u", "root", "-s", QString::fromStdString(dir.string())});
    if (!process.waitForStarted()) return;
    RawClient probe(port);
    // Up to 25 probes of 200 ms each, about five seconds in all; an error reply for a file that
    // does not exist shows the daemon is serving.
    for (int i = 0; i < 25 && !ready; ++i)
      ready = opcodeOf(probe.ask(requestPacket(kRrq, "no-such-probe", "octet", {}), nullptr,
                                 nullptr, std::chrono::milliseconds(200))) == kError;
  }
  ~TftpdPeer() {
    // The daemon is killed, not stopped gently; it keeps no state the tests need.
    process.kill();
    process.waitForFinished();
  }
  QProcess process;
  int port = 0;
  bool ready = false;
};

class Client : public Tftp {
 protected:
  void SetUp() override {
    Tftp::SetUp();
    remote = base / "remote";
    local = base / "local";
    fs::create_directories(remote);
    fs::create_directories(local);
    peer = std::make_unique<TftpdPeer>(remote);
    ASSERT_TRUE(peer->ready) << "in.tftpd (package tftpd-hpa) did not answer: "
                             << peer->process.readAll().toStdString();
    // The commands below name these variables as their arguments, so a test only changes a value.
    player.variables["host"] = "127.0.0.1";
    player.variables["port"] = std::to_string(peer->port);
  }
  void fetch(const std::string& name, const fs::path& to) {
    player.variables["name"] = name;
    player.variables["to"] = to.string();
    // Argument names refer to player variables, not literal values.
    command("vantorel.getfile", "host,port,name,to");
  }
  void send(const fs::path& from, const std::string& name) {
    player.variables["from"] = from.string();
    player.variables["name"] = name;
    command("vantorel.sendfile", "host,port,from,name");
  }
  fs::path remote, local;
  std::unique_ptr<TftpdPeer> peer;
};

TEST_F(Client, SizesAndProgressOfTransfers) {
  // Sizes ending on a block boundary (an empty last block) and not, with
  // the asked block size granted and with the plain 512.
  struct Case {
    std::string blockSize;
    size_t size;
  } cases[] = {{"1500", 2000}, {"1500", 3000}, {"1500", 0}, {"512", 1024}, {"700x", 1401}};
  for (const Case& c : cases) {
    player.variables["bs"] = c.blockSize;
    command("vantorel.tftp_blocksize", "bs");
    const std::string bytes = randomBytes(c.size, unsigned(c.size));
    writeFile(remote / "f.bin", bytes);
    fetch("f.bin", local / "f.bin");
    EXPECT_EQ(readFile(local / "f.bin"), bytes) << c.size;
    // After a fetch the file size reads 0 and after a send it reads the source's size, while
    // progress is the number of bytes moved either way.
    EXPECT_EQ(get("vantorel.tftp_getfilesize"), "0");
    EXPECT_EQ(get("vantorel.tftp_getprogress"), std::to_string(c.size));
    fs::remove(remote / "up.bin");
    send(local / "f.bin", "up.bin");
    EXPECT_EQ(readFile(remote / "up.bin"), bytes) << c.size;
    EXPECT_EQ(get("vantorel.tftp_getfilesize"), std::to_string(c.size));
    EXPECT_EQ(get("vantorel.tftp_getprogress"), std::to_string(c.size));
  }
  // No transfer in the loop may log an error.
  EXPECT_EQ(logText().find("Error"), std::string::npos) << logText();
}

TEST_F(Client, PortsModesAndSettings) {
  writeFile(remote / "t.txt", "a\nb\n");
  player.variables["port"] = std::to_string(peer->port) + "x";  // lenient: the digits
  fetch("t.txt", local / "t.txt");
  EXPECT_EQ(readFile(local / "t.txt"), "a\nb\n");
  // Netascii: in.tftpd sends CR LF, the file keeps its LF.
  player.variables["m"] = "Ascii";
  command("vantorel.tftp_transfermode", "m");
  player.variables["m"] = "octet";  // not a mode word: nothing changes
  command("vantorel.tftp_transfermode", "m");
  EXPECT_TRUE(state().netascii);
  fetch("t.txt", local / "n.txt");
  EXPECT_EQ(readFile(local / "n.txt"), "a\nb\n");
  player.variables["m"] = "Octet";
  command("vantorel.tftp_transfermode", "m");
  fetch("t.txt", local / "o.txt");
  // In octet mode the bytes come through untouched, so LF lines stay LF.
  EXPECT_EQ(readFile(local / "o.txt"), "a\nb\n");
  // Worked: "1,234.9" is read as 1234; the comma is dropped and the fraction cut off.
  player.variables["t"] = "1,234.9";
  command("vantorel.tftp_timeout", "t");
  EXPECT_EQ(state().timeoutMs, 1234);
}

TEST_F(Client, FailuresLeaveNoFile) {
  writeFile(local / "keep.bin", "old");
  fetch("missing.bin", local / "keep.bin");  // a failed fetch keeps the old file
  EXPECT_EQ(readFile(local / "keep.bin"), "old");
  fetch("missing.bin", local / "new.bin");
  EXPECT_FALSE(fs::exists(local / "new.bin"));
  // A missing local source and a missing target folder give "Cannot open file" and "Cannot create
  // file".
  send(local / "absent.bin", "x");
  fetch("x", base / "no" / "folder" / "x");
  // A 300 ms timeout makes the silent port fail quickly, and the message names that figure.
  player.variables["t"] = "300";
  command("vantorel.tftp_timeout", "t");
  player.variables["port"] = std::to_string(freeUdpPort());  // nobody there
  fetch("x", local / "silent.bin");
  player.variables["port"] = "70000";
  fetch("x", local / "x");
  const std::string log = logText();
  for (const char* message :
       {"TFTP server error 1: File not found", "Cannot open file", "Cannot create file",
        "No reply from the TFTP server 127.0.0.1 within 300 ms",
        "The port 70000 is not between 1 and 65535"})
    EXPECT_NE(log.find(message), std::string::npos) << message << "\n" << log;
  // Only the old keep.bin remains; no failure left a file or a temporary file.
  EXPECT_EQ(tree(local), (std::map<std::string, std::string>{{"keep.bin", "old"}}));
}

TEST_F(Client, AbortFromInsideTheWait) {
  // 16 MiB at 512-byte blocks is about 32768 blocks, long enough for the timer to fire many times.
  const std::string big = randomBytes(16 << 20, 9);
  writeFile(remote / "big.bin", big);
  fs::current_path(local);
  // The file server runs alongside, so the test can also show that the abort stops it.
  command("vantorel.startfileserver", "\"0\"");
  fs::current_path(previous);
  ASSERT_TRUE(state().server.active());
  // The movie plays on during the transfer: it polls the progress, a second
  // transfer is refused, and then it aborts.
  std::vector<int64_t> seen;
  QTimer poll;
  // The timer fires inside the fetch's wait, as the movie would while a transfer runs.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const int64_t now = std::stoll(get("vantorel.tftp_getprogress"));
    seen.push_back(now);
    // Past 1 MiB (1048576 bytes) a second fetch is tried, which must be refused, and then the
    // transfer is aborted.
    if (now > 1 << 20) {
      fetch("big.bin", local / "nested.bin");
      command("vantorel.tftp_abort", "");
      poll.stop();
    }
  });
  poll.start(2);
  player.variables["bs"] = "512";
  command("vantorel.tftp_blocksize", "bs");
  fetch("big.bin", local / "big.bin");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_GT(seen.back(), 0);
  // The last progress lies between zero and the full size, so the abort struck mid-transfer.
  EXPECT_LT(seen.back(), int64_t(big.size()));
  const std::string log = logText();
  EXPECT_NE(log.find("A TFTP transfer is running already"), std::string::npos) << log;
  EXPECT_NE(log.find("The TFTP transfer was aborted"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(local));       // no half file, no temporary file
  EXPECT_FALSE(state().server.active());  // the abort stops the file server too
}

TEST_F(Client, ClosingTheAppMidTransferLeavesNoFile) {
  writeFile(remote / "big.bin", randomBytes(16 << 20, 5));
  player.variables["bs"] = "512";
  command("vantorel.tftp_blocksize", "bs");
  // Quitting the application while the fetch waits must end the transfer as an abort.
  QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
  fetch("big.bin", local / "big.bin");
  EXPECT_TRUE(fs::is_empty(local));
  EXPECT_NE(logText().find("The TFTP transfer was aborted"), std::string::npos);
}

// The fixed port 69, in a network of the test's own.
TEST(TftpFixedPorts, EmptyPortsMean69) {
  // The DISABLED_ prefix keeps those tests out of ordinary runs; the filter names them for the run
  // in the private network, where binding port 69 is possible.
  const testing::PrivateRun run = testing::runInPrivateNetwork("Client.DISABLED_*");
  EXPECT_TRUE(run.passed) << run.output;
}

TEST_F(Client, DISABLED_EmptyPortIs69) {
  TftpdPeer fixed(remote, 69);
  ASSERT_TRUE(fixed.ready) << fixed.process.readAll().toStdString();
  writeFile(remote / "f.txt", "sixty-nine");
  // An empty port means 69; below, "69x" reads as 69 by its digits.
  player.variables["port"] = "";
  fetch("f.txt", local / "f.txt");
  EXPECT_EQ(readFile(local / "f.txt"), "sixty-nine");
  player.variables["port"] = "69x";
  send(local / "f.txt", "back.txt");
  EXPECT_EQ(readFile(remote / "back.txt"), "sixty-nine");
  // The file server on the same port, narrowed to the second loopback address.
  ListenAddress second{"127.0.0.2"};
  FamilyContext narrowed(events.get());
  narrowed.provide(second);
  FamilySet own({&tftpFamily()}, narrowed);
  CommandTable rows;
  own.addRows(rows);
  Dispatcher d(rows, player, bridge);
  // A quoted empty port starts the file server on 69.
  d.onFSCommand("vantorel.startfileserver", "\"\"");
  EXPECT_EQ(own.state<TftpState>("tftp").server.localAddress(), "127.0.0.2:69") << logText();
  // The set is stopped before its server and dispatcher go out of scope.
  own.stop();
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // The Qt application object must exist before any QProcess, QTimer or nested wait runs.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
