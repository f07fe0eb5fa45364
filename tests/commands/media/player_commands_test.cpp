// The media player families on a real X server, with a generated tone
// played into a private PulseAudio null output and recorded from its monitor.

#include "commands/media/player/player_commands.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMediaPlayer>
#include <QVideoWidget>
#include <QWidget>
#include <set>

#include "bridge/bridge_state.h"
#include "bridge/placement.h"
#include "commands/media/media_test_app.h"
#include "platform/media/media_player_control.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

using media::MediaPlayerControl;

// Each test gets a fresh window, movie area, player state and command table, while the temporary
// folder, the PulseAudio server and the tone file are created once and shared by the whole suite.
class PlayerCommands : public ::testing::Test {
 protected:
  // Runs once before the first test, so every test plays the same tone file into the same server;
  // the server keeps its files in the "pulse" folder inside the temporary folder.
  static void SetUpTestSuite() {
    dir = new QTemporaryDir;
    pulse = new testing::PulseServer((dir->path() + "/pulse").toStdString());
    tone = (dir->path() + "/tone.wav").toStdString();
    // Three seconds long, which is what the duration checks expect ("3" for Windows Media, "3000"
    // for QuickTime) and long enough to seek to the 2 second mark.
    testing::writeToneWav(tone, 3);
  }
  // The server is deleted before the folder, so it stops while its files still exist under the
  // temporary directory.
  static void TearDownTestSuite() {
    delete pulse;
    delete dir;
  }
  void SetUp() override {
    // Every test depends on this server, so a dead server stops the test here with a plain message
    // instead of failing later at a sound check.
    ASSERT_TRUE(pulse->running()) << "the private PulseAudio server did not start";
    // 555x374 is the area that every placement below is computed from; for example, "c","c",50,50
    // gives 138,94,278,187, the same result as in the placement rule table.
    window_.resize(555, 374);
    movieArea_.widget = &window_;
    window_.show();
    state_ = std::make_unique<PlayerState>(&movieArea_);
    addPlayerCommands(table_, *state_);
  }
  // Stops whatever the test left loaded before the fixture's members are destroyed.
  void TearDown() override { state_->stop(); }
  // Returns the command's error text, which is empty on success; that is why the tests compare
  // against "".
  std::string run(const std::string& command, const std::string& args = "") {
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  // Runs with the arguments given as literal texts (each one a variable).
  std::string runWith(const std::string& command, const std::vector<std::string>& values) {
    // For example, {"1","2","x3"} stores a1="1", a2="2", a3="x3" and runs the command with
    // "a1,a2,a3".
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string name = "a" + std::to_string(i + 1);
      player_.variables[name] = values[i];
      args += (i ? "," : "") + name;
    }
    return run(command, args);
  }
  std::string result(const std::string& command) {
    // Erased first, so a value left by an earlier call cannot pass for this command's result.
    player_.variables.erase("r");
    const std::string error = run(command, "r");
    // If the command succeeds without writing r, operator[] inserts an empty value and returns it.
    return error.empty() ? player_.variables["r"] : "error: " + error;
  }
  std::vector<MediaPlayerControl*> shown() {
    // Only direct children that are visible are counted, so a player hidden by a close command
    // drops out of the list while it still exists.
    std::vector<MediaPlayerControl*> list;
    for (auto* c : window_.findChildren<MediaPlayerControl*>(Qt::FindDirectChildrenOnly))
      if (c->isVisible()) list.push_back(c);
    return list;
  }

  static QTemporaryDir* dir;
  static testing::PulseServer* pulse;
  static std::string tone;
  QWidget window_;
  MovieArea movieArea_;
  std::unique_ptr<PlayerState> state_;
  CommandTable table_;
  testing::FakePlayer player_;
  BridgeState bridge_;
};
QTemporaryDir* PlayerCommands::dir;
testing::PulseServer* PlayerCommands::pulse;
std::string PlayerCommands::tone;

// Covers all three families before anything is loaded: play reports that there is none,
// getposition names the family's load command, close does nothing and succeeds, and installed
// answers "true".
TEST_F(PlayerCommands, BeforeAnyLoadOnlyCloseAndTheProbesWork) {
  for (const char* prefix : {"vantorel.mp", "vantorel.qt", "vantorel.rm"}) {
    const std::string p = prefix;
    EXPECT_NE(run(p + "play").find("There is no"), std::string::npos) << p;
    EXPECT_NE(run(p + "getposition", "r").find(p + "load\" loads one first"), std::string::npos);
    EXPECT_EQ(run(p + "close"), "") << p;
    EXPECT_EQ(result(p + "installed"), "true") << p;
  }
  EXPECT_EQ(runWith("vantorel.mpload", {"1", "2", "x3", "4", tone}),
            "'x3' is not a valid integer value");
  EXPECT_TRUE(shown().empty());
}

TEST_F(PlayerCommands, WindowsMediaPlaysPositionsMeasuresAndMutes) {
  // Recording starts before the load so the first samples of the tone are captured; a peak above
  // 4000 shows that the 12000-amplitude sine actually reached the null output.
  pulse->record();
  ASSERT_EQ(runWith("vantorel.mpload", {"10", "20", "200", "100", tone}), "");
  MediaPlayerControl* mp = state_->windowsMedia;
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->parentWidget(), &window_);
  // A Windows Media load places the control at the given pixels and hides its controls.
  EXPECT_EQ(mp->geometry(), QRect(10, 20, 200, 100));
  EXPECT_FALSE(mp->controlsVisible());
  ASSERT_TRUE(testing::eventually([&] { return mp->isPlaying() && mp->position() > 500; }))
      << "the tone did not start playing";
  ASSERT_TRUE(testing::eventually([&] { return pulse->loudest() > 4000; }))
      << "no sound reached the null output";
  pulse->stopRecording();
  EXPECT_EQ(result("vantorel.mpduration"), "3");

  ASSERT_EQ(run("vantorel.mppause"), "");
  ASSERT_EQ(runWith("vantorel.mpsetposition", {"2"}), "");
  ASSERT_TRUE(testing::eventually([&] { return std::abs(mp->position() - 2000) < 200; }));
  EXPECT_EQ(result("vantorel.mpgetposition"), "2");
  EXPECT_EQ(mp->player().playbackState(), QMediaPlayer::PausedState);

  // Only the exact words switch sound.
  const struct {
    const char* word;
    bool muted;
  } mutes[] = {{"true", true}, {"yes", true}, {"TRUE", true}, {"false", false}, {"1", false}};
  for (const auto& m : mutes) {
    EXPECT_EQ(runWith("vantorel.mpmute", {m.word}), "");
    EXPECT_EQ(mp->isMuted(), m.muted) << m.word;
  }

  ASSERT_EQ(run("vantorel.mpnomenu"), "");
  EXPECT_FALSE(mp->contextMenuEnabled());
  // From 2 seconds back to the start, through the places between.
  ASSERT_GE(mp->position(), 1800);
  // Records every position seen while rewinding from about 2000 ms; at least three distinct values
  // means the position moved back through points in between instead of jumping straight to 0.
  std::set<qint64> seen;
  ASSERT_EQ(run("vantorel.mpfastreverse"), "");
  ASSERT_TRUE(testing::eventually([&] {
    seen.insert(mp->position());
    return mp->position() == 0;
  })) << "fast reverse did not reach the start";
  EXPECT_GE(seen.size(), 3u);
  EXPECT_FALSE(mp->isPlaying());
  ASSERT_EQ(run("vantorel.mpfastforward"), "");
  // Fast forward sets the playback rate to 5 and plays; a later play puts the rate back to 1.
  EXPECT_EQ(mp->playbackRate(), 5.0);
  EXPECT_TRUE(testing::eventually([&] { return mp->isPlaying(); }));
  ASSERT_EQ(run("vantorel.mpplay"), "");
  EXPECT_EQ(mp->playbackRate(), 1.0);
  ASSERT_EQ(run("vantorel.mpfullscreen"), "");
  EXPECT_TRUE(mp->isFullScreen());
  // Leaves full screen so the window is back to normal before teardown.
  mp->setFullScreen(false);
}

// A second load adds a new control and leaves the first one visible; the size and close commands
// act only on the newest one.
TEST_F(PlayerCommands, RepeatedLoadsLeaveEarlierPlayersAndCloseDetaches) {
  ASSERT_EQ(runWith("vantorel.mpload", {"0", "0", "100", "50", tone}), "");
  MediaPlayerControl* first = state_->windowsMedia;
  ASSERT_EQ(runWith("vantorel.mpload_per", {"c", "c", "50", "50", tone}), "");
  MediaPlayerControl* second = state_->windowsMedia;
  ASSERT_NE(first, second);
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_EQ(second->geometry(), QRect(138, 94, 278, 187));

  ASSERT_EQ(runWith("vantorel.mpsize", {"5", "6", "70", "80"}), "");
  EXPECT_EQ(second->geometry(), QRect(5, 6, 70, 80));
  EXPECT_EQ(first->geometry(), QRect(0, 0, 100, 50));
  ASSERT_EQ(runWith("vantorel.mpsize_per", {"r", "b", "100", "100"}), "");
  EXPECT_EQ(second->geometry(), QRect(0, 0, 555, 374));
  // An unknown letter leaves that side alone.
  ASSERT_EQ(runWith("vantorel.mpsize_per", {"L", "b", "50", "50"}), "");
  // The previous geometry was 0,0,555,374, so the unknown "L" keeps left at 0; "b" with 50% gives
  // height 187 and top 374-187=187, and the width is 277.5, rounded to 278.
  EXPECT_EQ(second->geometry(), QRect(0, 187, 278, 187));

  ASSERT_EQ(run("vantorel.mpclose"), "");
  EXPECT_EQ(shown(), std::vector<MediaPlayerControl*>{first});
  EXPECT_EQ(state_->windowsMedia, second);
  EXPECT_EQ(second->player().playbackState(), QMediaPlayer::StoppedState);
  // The detached player is still the one driven.
  ASSERT_EQ(run("vantorel.mpplay"), "");
  EXPECT_TRUE(testing::eventually([&] { return second->isPlaying(); }));
  EXPECT_EQ(run("vantorel.mpclose"), "");
  EXPECT_EQ(run("vantorel.mpclose"), "");
}

// A QuickTime load shows the controller, does not start playing, and reports duration and position
// in milliseconds.
TEST_F(PlayerCommands, QuickTimeShowsItsControllerAndCountsMilliseconds) {
  ASSERT_EQ(runWith("vantorel.qtload", {"1", "2", "300", "120", tone}), "");
  MediaPlayerControl* qt = state_->quickTime;
  ASSERT_TRUE(qt);
  EXPECT_TRUE(qt->controlsVisible());
  EXPECT_EQ(qt->geometry(), QRect(1, 2, 300, 120));
  ASSERT_TRUE(testing::eventually([&] { return qt->duration() > 0; }));
  EXPECT_FALSE(qt->isPlaying());
  EXPECT_EQ(result("vantorel.qtduration"), "3000");
  // Lenient: the thousands separator reads as the decimal one.
  ASSERT_EQ(runWith("vantorel.qtsetposition", {"1,500"}), "");
  // "1,500" is read as 1.5 and becomes a position of 1 ms; "1500" becomes 1500 ms.
  ASSERT_TRUE(testing::eventually([&] { return qt->position() == 1; }));
  ASSERT_EQ(runWith("vantorel.qtsetposition", {"1500"}), "");
  ASSERT_TRUE(testing::eventually([&] { return qt->position() == 1500; }));
  EXPECT_EQ(result("vantorel.qtgetposition"), "1500");
  ASSERT_EQ(run("vantorel.qthidecontrol"), "");
  EXPECT_FALSE(qt->controlsVisible());
  ASSERT_EQ(run("vantorel.qtshowcontrol"), "");
  EXPECT_TRUE(qt->controlsVisible());
  ASSERT_EQ(run("vantorel.qtplay"), "");
  ASSERT_TRUE(testing::eventually([&] { return qt->isPlaying(); }));
  // QuickTime's stop keeps the place.
  ASSERT_EQ(run("vantorel.qtstop"), "");
  EXPECT_EQ(qt->player().playbackState(), QMediaPlayer::PausedState);
  EXPECT_GE(qt->position(), 1500);
  // Commands the QuickTime set does not have.
  for (const char* missing : {"vantorel.qtpause", "vantorel.qtfullscreen", "vantorel.qtnomenu"})
    EXPECT_EQ(table_.find(missing), nullptr) << missing;
}

// A plain load hides the panel and shows the image, which keeps the aspect ratio; the pair plays
// on its own and shares one sound, so muting through rmmute shows on the image.
TEST_F(PlayerCommands, RealPlayerPairShowsItsPanelOnlyWhenPlacedByRule) {
  ASSERT_EQ(runWith("vantorel.rmload", {"10", "10", "160", "120", tone}), "");
  MediaPlayerControl* panel = state_->realPanel;
  MediaPlayerControl* image = state_->realImage;
  ASSERT_TRUE(panel && image);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(image->isVisible());
  EXPECT_EQ(image->geometry(), QRect(10, 10, 160, 120));
  EXPECT_EQ(image->video().aspectRatioMode(), Qt::KeepAspectRatio);
  ASSERT_TRUE(testing::eventually([&] { return panel->isPlaying(); }));
  ASSERT_EQ(run("vantorel.rmpause"), "");
  EXPECT_EQ(panel->player().playbackState(), QMediaPlayer::PausedState);
  ASSERT_EQ(runWith("vantorel.rmmute", {"true"}), "");
  EXPECT_TRUE(image->isMuted());  // one sound for the pair

  ASSERT_EQ(runWith("vantorel.rmload_per", {"r", "t", "50", "50", tone}), "");
  EXPECT_NE(state_->realPanel, panel);
  EXPECT_TRUE(state_->realPanel->isVisible());
  EXPECT_EQ(state_->realPanel->pos(), QPoint(0, 0));
  // "r" with 50% width: width 277.5 rounds to 278, and left is 555-278=277; "t" puts the top at 0.
  EXPECT_EQ(state_->realImage->geometry(), QRect(277, 0, 278, 187));
  ASSERT_EQ(runWith("vantorel.rmsize", {"3", "4", "50", "60"}), "");
  EXPECT_EQ(state_->realImage->geometry(), QRect(3, 4, 50, 60));
  ASSERT_EQ(run("vantorel.rmclose"), "");
  EXPECT_FALSE(state_->realPanel->isVisible());
  EXPECT_FALSE(state_->realImage->isVisible());
  EXPECT_EQ(state_->realPanel->player().playbackState(), QMediaPlayer::StoppedState);
  // The first pair's picture is still on the movie.
  EXPECT_TRUE(image->isVisible());
}

}  // namespace
}  // namespace vantorel

// The application is built before InitGoogleTest, so the X server and QApplication exist before
// any widget, and QApplication removes its own arguments from argc/argv before gtest reads them.
int main(int argc, char** argv) {
  vantorel::testing::MediaTestApp app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
