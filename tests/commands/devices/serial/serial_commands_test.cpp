// The serial port commands on a real pseudo-terminal pair (socat): settings
// as the terminal sees them, sending, receiving in each mode, echo, errors.

#include "commands/devices/serial/serial_commands.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/bridge_state.h"
#include "bridge/fields.h"
#include "bridge/movie_events.h"
#include "commands/devices/serial/pty_pair.h"
#include "commands/system/info/xvfb_server.h"
#include "platform/serial/com_ports.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Every setVariable is logged as "path=value" in call order and still passed on to FakePlayer, so
// tests can read both the latest value in variables and the full sequence of writes.
class RecordingPlayer : public testing::FakePlayer {
 public:
  // received() filters this log for the "rx=" prefix; tests clear it to start counting pieces
  // afresh.
  std::vector<std::string> writes;
  void setVariable(const std::string& path, const std::string& value) override {
    writes.push_back(path + "=" + value);
    FakePlayer::setVariable(path, value);
  }
};

// Turns the event loop until `done` or about five seconds.
template <typename F>
bool spinUntil(F done) {
  QElapsedTimer timer;
  timer.start();
  // Each pass lets Qt handle events for at most 5 ms before done is checked again, so data
  // arriving on the serial line can reach the data variable while the test waits.
  while (!done() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The condition is checked once more, so one that became true on the last pass still counts as
  // success.
  return done();
}

class SerialCommands : public ::testing::Test {
 protected:
  // COM3 maps to the runtime end of the pty pair, and COM9 maps to a path inside the temporary
  // folder that is never created, so opening port 9 fails.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    pty_ = std::make_unique<testing::PtyPair>(fs::path(dir_.path().toStdString()));
    if (!pty_->running()) VANTOREL_SKIP_OR_FAIL("socat is not available (pseudo-terminal pair)");
    setenv("VANTOREL_COM3", pty_->runtimeEnd().c_str(), 1);
    setenv("VANTOREL_COM9", (dir_.path().toStdString() + "/missing").c_str(), 1);
    addSerialCommands(table_, state_);
  }
  // The events are closed before the serial state is stopped, the same order the stopping test
  // uses. The mappings are removed so no later test sees them.
  void TearDown() override {
    events_.close();
    state_.stop();
    unsetenv("VANTOREL_COM3");
    unsetenv("VANTOREL_COM9");
  }

  // Returns the command's error text; every success in these tests is checked as an empty string.
  std::string run(const std::string& command, const std::string& args = "") {
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  // open() with its defaults sends "3","9600","8","N","1","OFF",ok,"rx": ok is unquoted as the
  // name of the result variable, and rx is the data variable. Erasing ok first lets a test tell
  // "no result written" (count 0) apart from a value left by an earlier call.
  std::string open(const std::string& port = "3", const std::string& baud = "9600",
                   const std::string& bits = "8", const std::string& parity = "N",
                   const std::string& stop = "1", const std::string& flow = "OFF") {
    player_.variables.erase("ok");
    return run("vantorel.comport_open", "\"" + port + "\",\"" + baud + "\",\"" + bits + "\",\"" +
                                            parity + "\",\"" + stop + "\",\"" + flow +
                                            "\",ok,\"rx\"");
  }
  // The runtime end's settings as the terminal holds them.
  termios settings() {
    // Zero-initialised, so if the open fails (flagged by EXPECT_GE), the failed tcgetattr leaves
    // all flags at zero instead of garbage.
    termios t{};
    // A second descriptor on the same terminal reads the attributes the runtime set. O_NONBLOCK
    // keeps open from waiting, and O_NOCTTY keeps the pty from becoming the test's controlling
    // terminal.
    const int fd = ::open(pty_->runtimeEnd().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    tcgetattr(fd, &t);
    ::close(fd);
    return t;
  }
  // The writes into the data variable, in order.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const std::string& w : player_.writes)
      if (w.rfind("rx=", 0) == 0) out.push_back(w.substr(3));
    return out;
  }
  bool receivedUntil(size_t count) {
    // Waits for at least count pieces, so extra pieces do not make the wait fail.
    return spinUntil([&] { return received().size() >= count; });
  }

  // Declaration order matters: events_ is built from player_ and state_ from events_, so each must
  // come after what it uses. Destruction runs in reverse, so pty_ and socat go before dir_ deletes
  // their folder.
  QTemporaryDir dir_;
  std::unique_ptr<testing::PtyPair> pty_;
  RecordingPlayer player_;
  MovieEvents events_{player_};
  SerialState state_{&events_};
  CommandTable table_;
  BridgeState bridge_;
};

TEST_F(SerialCommands, OpenUsesTheGivenSettingsAndKeepsThoseGivenAsOtherWords) {
  // A pseudo-terminal keeps every setting but the character size and the
  // parity switch (always CS8, no PARENB): the parity shows in its odd and
  // stick bits.
  struct Case {
    // Each case is the six words given to open, then the terminal flags expected back.
    std::string baud, bits, parity, stop, flow;
    speed_t speed;
    tcflag_t parityFlags, stopFlag, flowFlags;
  } cases[] = {
      {"9600", "8", "N", "1", "OFF", B9600, 0, 0, 0},
      {"19200", "7", "E", "1.5", "HARDWARE", B19200, 0, CSTOPB, CRTSCTS},
      {"4800", "5", "O", "2", "XONXOFF", B4800, PARODD, CSTOPB, 0},
      {"2400", "6", "M", "1", "OFF", B2400, PARODD | CMSPAR, 0, 0},
      {"2400", "8", "S", "1", "OFF", B2400, CMSPAR, 0, 0},
      // Words in another case select nothing: the space parity and one stop
      // bit of the case before stay.
      {"2400", "8", "e", "two", "hardware", B2400, CMSPAR, 0, 0},
  };
  // Port 3 is opened again for each case without a close in between; the check on ok shows each
  // open succeeds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parity + " " + c.stop + " " + c.flow);
    ASSERT_EQ(open("3", c.baud, c.bits, c.parity, c.stop, c.flow), "");
    EXPECT_EQ(player_.variables["ok"], "true");
    const termios t = settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // Only the odd and stick bits are compared. For "M" both are set, for "S" only stick, for "E"
    // neither.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityFlags);
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stopFlag);
    EXPECT_EQ(t.c_cflag & CRTSCTS, c.flowFlags);
    // XON/XOFF is expected only for the exact word XONXOFF, so the lowercase last case expects it
    // off.
    EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) != 0, c.flow == "XONXOFF");
  }
}

TEST_F(SerialCommands, SendsTheTextsBytesAndReceivesAsItComes) {
  ASSERT_EQ(open(), "");
  // Six ASCII bytes plus the two bytes of é make the eight bytes read back.
  ASSERT_EQ(run("vantorel.comport_send", "\"hello \xC3\xA9\""), "");
  EXPECT_EQ(pty_->read(8), "hello \xC3\xA9");
  pty_->write("abc");
  ASSERT_TRUE(receivedUntil(1));
  EXPECT_EQ(received()[0], "abc");
  // Bytes that are no UTF-8 arrive as the characters of their codes; a
  // character split between two writes arrives whole.
  player_.writes.clear();
  // 0xFF alone arrives as the character U+00FF (C3 BF). The lone C3 is kept until A9 completes it
  // in the next write.
  pty_->write("\xFF\xC3");
  pty_->write("\xA9!");
  // The pieces are joined because how many writes to rx the two chunks produce is not fixed.
  ASSERT_TRUE(spinUntil([&] {
    std::string all;
    for (const std::string& r : received()) all += r;
    return all == "\xC3\xBF\xC3\xA9!";
  }));
}

TEST_F(SerialCommands, LineModeHandsOnWholeLinesAndThresholdModeWaitsForTheAmount) {
  ASSERT_EQ(open(), "");
  // With "|" as line end, "one|tw" gives "one" and holds "tw"; "o|three" then gives "two" and
  // holds "three".
  ASSERT_EQ(run("vantorel.comport_uselinemode", "\"true\",\"|\""), "");
  pty_->write("one|tw");
  ASSERT_TRUE(receivedUntil(1));
  pty_->write("o|three");
  ASSERT_TRUE(receivedUntil(2));
  EXPECT_EQ(received(), (std::vector<std::string>{"one", "two"}));
  // Off again: the unfinished line goes on at once.
  ASSERT_EQ(run("vantorel.comport_uselinemode", "\"false\",\"|\""), "");
  // Switching line mode off hands on the held "three" without any new data.
  ASSERT_TRUE(receivedUntil(3));
  EXPECT_EQ(received()[2], "three");

  player_.writes.clear();
  ASSERT_EQ(run("vantorel.comport_usethreshold", "\"true\",\"5\""), "");
  pty_->write("abc");
  pty_->write("de");
  pty_->write("fgh");
  ASSERT_TRUE(receivedUntil(1));
  // Reads may merge the three writes, so only the first five bytes of the first piece are checked.
  EXPECT_EQ(received()[0].substr(0, 5), "abcde");
  // The switch holds when the amount does not convert.
  EXPECT_EQ(run("vantorel.comport_usethreshold", "\"false\",\"many\""),
            "'many' is not a valid integer value");
  pty_->write("z");
  // "z" handed on by itself shows the collector is no longer waiting for five bytes.
  ASSERT_TRUE(spinUntil([&] { return !received().empty() && received().back() == "z"; }));
}

TEST_F(SerialCommands, EchoSendsTheReceivedTextBackUnchanged) {
  ASSERT_EQ(open(), "");
  ASSERT_EQ(run("vantorel.comport_echo", "\"true\""), "");
  pty_->write("ping\xFF");
  ASSERT_TRUE(receivedUntil(1));
  // The movie sees 0xFF as U+00FF, but the echo below sends the five original bytes.
  EXPECT_EQ(received()[0], "ping\xC3\xBF");
  // Sent back as it came, once the movie has it.
  EXPECT_EQ(pty_->read(5), "ping\xFF");
  ASSERT_EQ(run("vantorel.comport_echo", "\"false\""), "");
  pty_->write("quiet");
  ASSERT_TRUE(receivedUntil(2));
  // With echo off, nothing comes back within 200 ms.
  EXPECT_EQ(pty_->read(1, 200), "");
}

TEST_F(SerialCommands, FailuresSayWhatFailedAndWriteTheResultAsTheyShould) {
  const std::string missing = dir_.path().toStdString() + "/missing";
  // The error names the device path COM9 is mapped to.
  EXPECT_EQ(open("9"), "Cannot open port '" + missing + "'");
  EXPECT_EQ(player_.variables["ok"], "false");
  // Port 0 has no device, so the error falls back to the name COM0.
  EXPECT_EQ(open("0"), "Cannot open port 'COM0'");
  EXPECT_EQ(player_.variables["ok"], "false");
  EXPECT_EQ(open("3", "9600", "9"), "Data bits must be 5 to 8, not 9");
  EXPECT_EQ(player_.variables["ok"], "false");
  // Only the message is checked here, not ok.
  EXPECT_EQ(open("3", "0"), "Invalid baud rate 0");
  // A conversion error writes no result and opens nothing, but the port
  // number before it is kept.
  EXPECT_EQ(open("9", "fast"), "'fast' is not a valid integer value");
  EXPECT_EQ(player_.variables.count("ok"), 0u);
  // The port number is stored before the baud word fails to convert.
  EXPECT_EQ(state_.portNumber, 9);
  for (const char* command : {"vantorel.comport_setdtr", "vantorel.comport_unsetrts",
                              "vantorel.comport_setbreak", "vantorel.comport_setxoff"})
    EXPECT_EQ(run(command), "Port not open") << command;
  EXPECT_EQ(run("vantorel.comport_send", "\"x\""), "Port not open");
  // Unlike the line functions, close on a closed port returns no error.
  EXPECT_EQ(run("vantorel.comport_close"), "");  // closing a closed port is nothing
}

TEST_F(SerialCommands, LineFunctionsActOrSayWhyTheyCannot) {
  ASSERT_EQ(open(), "");
  // Output held as if XOFF had come, then released as if XON had.
  ASSERT_EQ(run("vantorel.comport_setxoff"), "");
  ASSERT_EQ(run("vantorel.comport_send", "\"held\""), "");
  // 200 ms of silence shows the sent text is held back.
  EXPECT_EQ(pty_->read(1, 200), "");
  ASSERT_EQ(run("vantorel.comport_setxon"), "");
  EXPECT_EQ(pty_->read(4), "held");
  EXPECT_EQ(run("vantorel.comport_setbreak"), "");
  EXPECT_EQ(run("vantorel.comport_unsetbreak"), "");
  // A pseudo-terminal has no modem lines, and says so.
  EXPECT_NE(run("vantorel.comport_setdtr").find("The port cannot set DTR: "), std::string::npos);
  EXPECT_NE(run("vantorel.comport_unsetrts").find("The port cannot clear RTS: "),
            std::string::npos);
}

TEST_F(SerialCommands, ClosingHandsOnWhatWasGatheredAndAVanishedPeerClosesThePort) {
  ASSERT_EQ(open(), "");
  // The line end is a real CR LF pair inside the quoted argument.
  ASSERT_EQ(run("vantorel.comport_uselinemode", "\"true\",\"\r\n\""), "");
  // One write: once the first line is in, so is the rest.
  pty_->write("first\r\nunfinished");
  ASSERT_TRUE(receivedUntil(1));
  ASSERT_EQ(run("vantorel.comport_close"), "");
  ASSERT_TRUE(receivedUntil(2));
  // Closing hands on the held "unfinished" as a final piece.
  EXPECT_EQ(received(), (std::vector<std::string>{"first", "unfinished"}));

  ASSERT_EQ(open(), "");
  // Killing socat removes both terminals; the event loop must run for the runtime to notice and
  // close the port itself.
  pty_->stop();
  ASSERT_TRUE(spinUntil([&] { return !state_.line.isOpen(); }));
  EXPECT_EQ(run("vantorel.comport_send", "\"x\""), "Port not open");
}

TEST_F(SerialCommands, StoppingWithThePortOpenAndDataArrivingEndsCleanly) {
  ASSERT_EQ(open(), "");
  ASSERT_EQ(run("vantorel.comport_echo", "\"true\""), "");
  // 20 writes of 512 bytes, 10240 in all, with echo on, are left unread because the event loop is
  // never turned before stopping.
  for (int i = 0; i < 20; ++i) pty_->write(std::string(512, 'x'));
  events_.close();
  state_.stop();
  EXPECT_FALSE(state_.line.isOpen());
  EXPECT_EQ(run("vantorel.comport_send", "\"x\""), "Port not open");
}

TEST_F(SerialCommands, PortListNamesTheMappedPortsWhoseDeviceExists) {
  ASSERT_EQ(run("vantorel.comport_getports", "ports"), "");
  // Commas around the list and around each name make the finds match whole names, so COM3 does not
  // match COM30.
  const std::string ports = "," + player_.variables["ports"] + ",";
  EXPECT_NE(ports.find(",COM3,"), std::string::npos) << ports;
  EXPECT_EQ(ports.find(",COM9,"), std::string::npos) << ports;
}

// The ports present, from a sysfs and /dev laid out by the test.
TEST(ComPorts, PresentAreUartsWithANodeAndMappedDevicesThatExist) {
  QTemporaryDir dir;
  // presentComPorts reads this fake sysfs and /dev instead of the real ones.
  const fs::path sys = dir.path().toStdString() + "/sys";
  const fs::path dev = dir.path().toStdString() + "/dev";
  fs::create_directories(dev);
  const auto port = [&](const std::string& name, const std::string& type, bool node) {
    fs::create_directories(sys / name);
    std::ofstream(sys / name / "type") << type << "\n";
    if (node) std::ofstream(dev / name) << "";
  };
  // With no ports laid out, the list is empty.
  EXPECT_TRUE(serial::presentComPorts(sys.string(), dev.string()).empty());
  port("ttyS0", "4", true);    // COM1: a UART
  port("ttyS1", "0", true);    // no UART behind it
  port("ttyS2", "4", false);   // no device node
  port("ttyS3", "4", true);    // COM4, but mapped to a device that is missing
  port("ttyS10", "4", true);   // COM11
  port("ttyUSB0", "4", true);  // not a COM port unless mapped
  std::ofstream(dev / "adapter") << "";
  setenv("VANTOREL_COM4", (dev / "gone").c_str(), 1);
  setenv("VANTOREL_COM7", (dev / "adapter").c_str(), 1);
  setenv("VANTOREL_COM07", (dev / "adapter").c_str(), 1);  // not a mapping's name
  // ttyS0 gives COM1 and ttyS10 gives COM11. ttyS1 (type 0) and ttyS2 (no node) are left out. COM4
  // is dropped because its mapping points at a missing file, COM7 comes from its mapping alone,
  // and COM07 is ignored. The list is in ascending order.
  EXPECT_EQ(serial::presentComPorts(sys.string(), dev.string()), (std::vector<int64_t>{1, 7, 11}));
  // comDevice returns the mapped path even when that file is missing.
  EXPECT_EQ(serial::comDevice(4), (dev / "gone").string());
  // An unmapped COMn names ttyS(n-1) under the real /dev, not the test's folder.
  EXPECT_EQ(serial::comDevice(2), "/dev/ttyS1");
  EXPECT_EQ(serial::comDevice(0), "");
  for (const char* name : {"VANTOREL_COM4", "VANTOREL_COM7", "VANTOREL_COM07"}) unsetenv(name);
}

TEST(ReceiveCollector, GathersAsTheModeSays) {
  using serial::ReceiveMode;
  struct Case {
    const char* what;
    // Each case gives the mode, the chunks fed in, the pieces expected out and the number of bytes
    // left held.
    ReceiveMode mode;
    std::vector<std::string> chunks;
    std::vector<std::string> pieces;
    size_t held;
  } cases[] = {
      {"as it comes", {}, {"ab", "c"}, {"ab", "c"}, 0},
      {"lines, the end split between reads",
       {true, "\r\n"},
       {"one\r", "\ntwo\r\n\r\nth"},
       {"one", "two", ""},
       2},
      {"line mode without a line end is as it comes", {true, ""}, {"a\r\n"}, {"a\r\n"}, 0},
      {"line mode comes before the threshold", {true, "|", true, 100}, {"a|b"}, {"a"}, 1},
      {"threshold", {false, "", true, 4}, {"ab", "c", "de", "f"}, {"abcde"}, 1},
      {"a threshold of 0 or below is as it comes", {false, "", true, -3}, {"a"}, {"a"}, 0},
      {"threshold off keeps the amount unused", {false, "", false, 4}, {"a"}, {"a"}, 0},
  };
  for (const Case& c : cases) {
    serial::ReceiveCollector collector;
    // A fresh collector for each case, so nothing held carries over.
    collector.setMode(c.mode);
    std::vector<std::string> pieces;
    for (const std::string& chunk : c.chunks)
      for (std::string& p : collector.add(chunk)) pieces.push_back(std::move(p));
    EXPECT_EQ(pieces, c.pieces) << c.what;
    EXPECT_EQ(collector.held(), c.held) << c.what;
  }
}

TEST(ReceiveCollector, NothingGrowsWithoutBoundAndAModeChangeReleasesWhatItHolds) {
  serial::ReceiveCollector collector;
  collector.setMode({true, "\n"});
  // With no line end in sight, the collector hands on exactly kLimit bytes and keeps the 10 after
  // them.
  const auto pieces = collector.add(std::string(serial::ReceiveCollector::kLimit + 10, 'x'));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].size(), serial::ReceiveCollector::kLimit);
  EXPECT_EQ(collector.held(), 10u);
  // Setting a mode returns what was held, here the 10 bytes.
  EXPECT_EQ(collector.setMode({}), std::vector<std::string>{std::string(10, 'x')});
}

TEST(SerialText, BytesBecomeMovieTextWithoutLoss) {
  struct Case {
    std::string bytes, text;
    // tail is how many bytes at the end could still begin a UTF-8 character.
    size_t tail;
  } cases[] = {
      {"plain", "plain", 0},
      {"\xC3\xA9", "\xC3\xA9", 0},                  // é
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 0},  // an emoji
      {"a\xC3", "a\xC3\x83", 1},                    // may still complete
      {"\xE2\x82", "\xC3\xA2\xC2\x82", 2},
      {"\xFF", "\xC3\xBF", 0},                          // never UTF-8
      {"\xC0\x80", "\xC3\x80\xC2\x80", 0},              // an overlong NUL
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", 0},  // a surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3), 0},
  };
  for (const Case& c : cases) {
    // oneLine makes the failing bytes readable in the message.
    EXPECT_EQ(serial::movieText(c.bytes), c.text) << oneLine(c.bytes);
    EXPECT_EQ(serial::incompleteUtf8Tail(c.bytes), c.tail) << oneLine(c.bytes);
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // spinUntil turns this application's event loop, so it must exist before any test runs.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
