// Scanning through SANE's "test" backend, configured by the test in a
// folder of its own: each picture the command saves is compared pixel for
// pixel with what SANE's own scanimage reads from the same device.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "bridge/bridge_state.h"
#include "commands/imaging/capture/capture_commands.h"
#include "commands/window/chrome_host.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// A PNM picture as scanimage writes it (P4, P5 or P6; 16-bit samples keep
// their high byte), as 0xRRGGBB values.
struct Pnm {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
};

Pnm readPnm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  in >> magic;
  auto number = [&] {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    int n = 0;
    in >> n;
    return n;
  };
  Pnm p;
  p.width = number();
  p.height = number();
  const int maxval = magic == "P4" ? 1 : number();
  in.get();  // the one white space before the samples
  const int bytesPerSample = maxval > 255 ? 2 : 1;
  const int channels = magic == "P6" ? 3 : 1;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto byte = [&](size_t i) { return uint32_t(uint8_t(data.at(i))); };
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (magic == "P4") {
        const size_t row = size_t(y) * size_t((p.width + 7) / 8);
        const uint32_t v = (byte(row + size_t(x / 8)) >> (7 - x % 8)) & 1 ? 0 : 255;
        p.rgb.push_back(v << 16 | v << 8 | v);
        continue;
      }
      uint32_t c[3];
      for (int k = 0; k < channels; ++k)
        c[k] = byte((size_t(y) * size_t(p.width) * size_t(channels) + size_t(x) * size_t(channels) +
                     size_t(k)) *
                    size_t(bytesPerSample));
      p.rgb.push_back(channels == 3 ? c[0] << 16 | c[1] << 8 | c[2]
                                    : c[0] << 16 | c[0] << 8 | c[0]);
    }
  }
  return p;
}

std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

class ScannerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "scanner_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    // SANE reads SANE_CONFIG_DIR once per process: one folder serves the
    // suite, and each test writes its own settings into it.
    saneDir = new QTemporaryDir;
    setenv("SANE_CONFIG_DIR", saneDir->path().toLocal8Bit().constData(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("SANE_CONFIG_DIR");
    delete saneDir;
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root = dir_.path().toStdString();
    ASSERT_TRUE(fs::exists("/etc/sane.d/test.conf"))
        << "SANE's test backend is missing (packages libsane1, sane-utils)";
    ASSERT_EQ(std::system("command -v scanimage >/dev/null"), 0)
        << "scanimage is missing (package sane-utils)";
    ASSERT_TRUE(saneDir->isValid());
    sane = saneDir->path().toStdString();
    setenv("VANTOREL_UNATTENDED", "1", 1);
    addCaptureCommands(table, state);
  }
  void TearDown() override { unsetenv("VANTOREL_UNATTENDED"); }
  // The backend's devices with these settings (test.conf lines).
  void configure(const std::string& backends, const std::string& settings) {
    std::ofstream(sane / "dll.conf") << backends << "\n";
    std::ifstream in("/etc/sane.d/test.conf");
    std::ofstream out(sane / "test.conf");
    out << in.rdbuf() << "\n" << settings << "\n";
  }
  std::string acquire(const fs::path& target) {
    player.variables["p"] = target.string();
    return testing::runCommand(table, player, bridge, "vantorel.twain_acquire", "p");
  }

  static QTemporaryDir* saneDir;
  QTemporaryDir dir_;
  fs::path root, sane;
  CommandTable table;
  CaptureState state;
  testing::FakePlayer player;
  BridgeState bridge;
};

QTemporaryDir* ScannerTest::saneDir = nullptr;

// The first device is scanned without asking; every layout SANE sends
// (grey, colour, one-bit, 16-bit, three passes, unknown length) comes out
// as scanimage reads it. The clipboard keeps what it held.
TEST_F(ScannerTest, PicturesMatchScanimage) {
  QApplication::clipboard()->setText("kept");
  const char* settings[] = {
      "mode Gray\ndepth 8\ntest-picture \"Grid\"",
      "mode Color\ndepth 8\ntest-picture \"Color pattern\"",
      "mode Gray\ndepth 1\ntest-picture \"Grid\"",
      "mode Color\ndepth 16\ntest-picture \"Color pattern\"",
      "mode Color\ndepth 8\nthree-pass true\ntest-picture \"Color pattern\"",
      "mode Gray\ndepth 8\nhand-scanner true\ntest-picture \"Grid\"",
  };
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    configure("test", std::string(setting) + "\nresolution 25.0");
    const fs::path bmp = root / "scan.bmp";
    ASSERT_EQ(acquire(bmp), "");
    const Pnm expected = readPnm(commandOutput("scanimage -d test:0 --format=pnm 2>/dev/null"));
    ASSERT_GT(expected.width, 0);
    const QImage got = QImageReader(QString::fromStdString(bmp.string()), "bmp").read();
    ASSERT_EQ(got.size(), QSize(expected.width, expected.height));
    int differing = 0;
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x)
        differing += (got.pixel(x, y) & 0xffffff) != expected.rgb[size_t(y * got.width() + x)];
    EXPECT_EQ(differing, 0);
  }
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "kept");
}

// The scanned picture is shown on the panel beneath the player ("Image1"),
// and the movie's events run while the scanner works.
TEST_F(ScannerTest, PictureShowsOnThePanelAndEventsRunMeanwhile) {
  struct Chrome : ChromeHost {
    QWidget host, *panelWidget = new QWidget(&host);
    testing::FakePlayer moviePlayer;
    QWidget* window() override { return &host; }
    QWidget* panel() override { return panelWidget; }
    Player& player() override { return moviePlayer; }
    void requestClose() override {}
    void refit() override {}
    void hideTaskbarButton() override {}
  } chrome;
  chrome.panelWidget->resize(300, 300);
  state.chrome = &chrome;
  configure("test", "mode Color\ntest-picture \"Color pattern\"\nresolution 25.0");
  bool eventRan = false;
  QTimer::singleShot(0, [&] { eventRan = true; });
  ASSERT_EQ(acquire(root / "shown.bmp"), "");
  EXPECT_TRUE(eventRan);
  const QImage saved = QImageReader(QString::fromStdString((root / "shown.bmp").string())).read();
  auto* image1 = chrome.panelWidget->findChild<QLabel*>("Image1");
  ASSERT_NE(image1, nullptr);
  EXPECT_EQ(image1->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            saved.convertToFormat(QImage::Format_RGB32));
  state.chrome = nullptr;
}

// With a person at the screen the chooser offers every device and a chosen
// one is scanned; a cancel asks once more, and a second cancel saves
// an empty picture.
TEST_F(ScannerTest, ChooserPicksOrCancels) {
  unsetenv("VANTOREL_UNATTENDED");
  configure("test", "mode Gray\ntest-picture \"Grid\"\nresolution 25.0");
  const struct {
    std::vector<std::string> answers;  // a device's label, or "" to cancel
    bool scanned;
  } cases[] = {
      {{"Noname frontend-tester (test:1)"}, true},
      {{"", "Noname frontend-tester (test:0)"}, true},
      {{"", ""}, false},
  };
  for (const auto& c : cases) {
    size_t asked = 0;
    QStringList offered;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible() || asked >= c.answers.size()) return;
      offered = dialog->comboBoxItems();
      const std::string choice = c.answers[asked++];
      if (choice.empty()) {
        dialog->reject();
      } else {
        dialog->setTextValue(QString::fromStdString(choice));
        dialog->accept();
      }
    });
    answer.start(10);
    const fs::path bmp = root / "chosen.bmp";
    ASSERT_EQ(acquire(bmp), "");
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(offered,
              QStringList({"Noname frontend-tester (test:0)", "Noname frontend-tester (test:1)"}));
    EXPECT_EQ(fs::file_size(bmp) > 54, c.scanned);
  }
}

TEST_F(ScannerTest, NoScannerSavesAnEmptyPicture) {
  configure("", "");
  ASSERT_EQ(acquire(root / "none.bmp"), "");
  EXPECT_EQ(fs::file_size(root / "none.bmp"), 54u);
}

// A device that fails while scanning is an error, and no file is written.
TEST_F(ScannerTest, ScannerFailureIsAnError) {
  configure("test", "enable-test-options true\nread-status-code \"SANE_STATUS_JAMMED\"");
  EXPECT_EQ(acquire(root / "jam.bmp"), "Cannot read from the scanner: Document feeder jammed");
  EXPECT_FALSE(fs::exists(root / "jam.bmp"));
}

}  // namespace
}  // namespace vantorel
