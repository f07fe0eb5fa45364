// The real desktop services against private servers: XRandR and the root
// window on Xvfb, the volume on a private PulseAudio.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>

#include "commands/system/control/pulse_server.h"
#include "commands/system/control/x11_recorder.h"
#include "commands/system/info/xvfb_server.h"
#include "platform/control/system_services.h"

namespace vantorel {
namespace {

TEST(XrandrDisplay, SwitchesToAModeTheOutputHasAndBackAfterFullScreen) {
  testing::XvfbServer server("1024x768x24");
  if (!server.running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
  testing::X11Recorder x(server.display());
  auto display = control::makeXrandrDisplay();
  // The 1024x768 output has no 640x480 mode, so the switch is refused.
  EXPECT_FALSE(display->setMode(640, 480)) << "a mode the output does not have";
  // A zero width is refused too.
  EXPECT_FALSE(display->setMode(0, 480));
  EXPECT_EQ(x.screenSize(), (std::pair<int, int>{1024, 768}));
  // The test skips rather than fails when this Xvfb cannot take a new mode.
  if (!x.addMode(800, 600)) GTEST_SKIP() << "this Xvfb cannot add modes";
  ASSERT_TRUE(display->setMode(800, 600));
  EXPECT_EQ(x.screenSize(), (std::pair<int, int>{800, 600}));
  ASSERT_TRUE(display->setMode(1024, 768));
  EXPECT_EQ(x.screenSize(), (std::pair<int, int>{1024, 768}));
  // Full screen: the depth cannot change; 32 names the pixels of depth 24.
  EXPECT_FALSE(display->setFullScreenMode(800, 600, 16));
  // The refused depth 16 left the screen at 1024x768.
  EXPECT_EQ(x.screenSize(), (std::pair<int, int>{1024, 768}));
  ASSERT_TRUE(display->setFullScreenMode(800, 600, 32));
  EXPECT_EQ(x.screenSize(), (std::pair<int, int>{800, 600}));
  // Restoring returns to the size that was set before full screen.
  display->restoreFullScreen();
  EXPECT_EQ(x.screenSize(), (std::pair<int, int>{1024, 768}));
}

TEST(RootBackground, ThePictureIsCentredAndStaysAtEachDepth) {
  QTemporaryDir dir;
  const std::string picture = (dir.path() + "/red.png").toStdString();
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  ASSERT_TRUE(red.save(QString::fromStdString(picture)));
  for (const char* screen : {"320x200x24", "320x200x16"}) {
    SCOPED_TRACE(screen);
    testing::XvfbServer server(screen);
    if (!server.running()) VANTOREL_SKIP_OR_FAIL("Xvfb is not available");
    testing::X11Recorder x(server.display());
    auto wallpaper = control::makeDesktopWallpaper();
    wallpaper->setRootBackground(picture);
    // (160, 100) is the centre of the 320x200 screen, inside the red picture.
    EXPECT_EQ(x.rootPixel(160, 100), 0xFF0000u);
    // A centred 40x20 picture covers x 140..179 and y 90..109, so (5, 5) is background and reads
    // black.
    EXPECT_EQ(x.rootPixel(5, 5), 0x000000u);
    const uint64_t first = x.rootPixmapProperty();
    // Setting the background also publishes a root pixmap id.
    EXPECT_NE(first, 0u);
    // Without a desktop environment, the desktop form draws there too; the
    // pixmap before is replaced.
    unsetenv("XDG_CURRENT_DESKTOP");
    wallpaper->setDesktopWallpaper(picture);
    EXPECT_NE(x.rootPixmapProperty(), first);
    EXPECT_EQ(x.rootPixel(160, 100), 0xFF0000u);
    // A picture file that does not exist raises runtime_error.
    EXPECT_THROW(wallpaper->setRootBackground(picture + ".missing"), std::runtime_error);
  }
}

TEST(PulseVolume, ChannelsRoundTripOnThePrivateServer) {
  QTemporaryDir dir;
  // The private server points PULSE_SERVER at itself while it lives.
  testing::PulseServer pulse(std::filesystem::path(dir.path().toStdString()) / "pulse");
  if (!pulse.running()) VANTOREL_SKIP_OR_FAIL("pulseaudio is not available (sound server)");
  auto volume = control::makePulseVolume();
  const auto before = volume->read();
  ASSERT_TRUE(before);
  // 65535 per channel is full volume on a fresh server.
  EXPECT_EQ(*before, (control::ChannelVolumes{65535, 65535}));  // 100 %
  for (const control::ChannelVolumes v :
       {control::ChannelVolumes{65535, 32768}, control::ChannelVolumes{0, 12345},
        control::ChannelVolumes{512, 0}}) {
    volume->write(v);
    const auto after = volume->read();
    ASSERT_TRUE(after);
    // A difference of one step is allowed for rounding on the server.
    EXPECT_NEAR(after->left, v.left, 1);
    EXPECT_NEAR(after->right, v.right, 1);
  }
}

TEST(PulseVolume, NoServerMeansNoDevice) {
  QTemporaryDir dir;
  // The socket path names nothing, so no server can be reached.
  setenv("PULSE_SERVER", (dir.path() + "/none").toStdString().c_str(), 1);
  auto volume = control::makePulseVolume();
  // With no server, read gives no value.
  EXPECT_FALSE(volume->read());
  volume->write({1, 1});  // nothing to do, nothing fails
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // A QGuiApplication exists before any test runs and for the whole run.
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
