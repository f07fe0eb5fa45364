// The movie's event path: order across threads, delivery only from the event
// loop (never inside an action's own code), jumps into clips that are gone,
// and an app that closes with events and work still pending.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "countdown_family.h"
#include "player/widget/player_widget.h"
#include "support/fake_player.h"
#include "swfasm/assembler.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Turns the event loop until `done` or about five seconds.
template <typename F>
bool spinUntil(F done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

class RecordingPlayer : public testing::FakePlayer {
 public:
  std::vector<std::string> writes;
  void setVariable(const std::string& path, const std::string& value) override {
    writes.push_back(path + "=" + value);
    FakePlayer::setVariable(path, value);
  }
};

TEST(MovieEvents, ArriveInPostedOrderFromManyThreadsAndOnlyFromTheLoop) {
  RecordingPlayer player;
  MovieEvents events(player);
  std::mutex order;  // makes "posted before" one order across the threads
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        std::lock_guard lock(order);
        events.setVariable("t" + std::to_string(t), std::to_string(next++));
      }
    });
  for (auto& t : threads) t.join();
  // Nothing reaches the movie until the UI thread's loop turns.
  EXPECT_TRUE(player.writes.empty());
  EXPECT_EQ(events.pending(), 1200u);
  ASSERT_TRUE(spinUntil([&] { return player.writes.size() == 1200; }));
  for (size_t i = 0; i < player.writes.size(); ++i) {
    const std::string& w = player.writes[i];
    EXPECT_EQ(w.substr(w.find('=') + 1), std::to_string(i)) << "delivery " << i;
  }
}

TEST(MovieEvents, SlotsAreReadWhenTheEventArrivesAndPairsKeepTheirOrder) {
  RecordingPlayer player;
  MovieEvents events(player);
  CallbackVariable slot;
  slot.set("first");
  events.writeSlot(slot, "1");
  slot.set("second");  // a new start of the same work before delivery
  events.setPairs({{"a", "x"}, {"b", "y"}, {"a", "z"}});
  ASSERT_TRUE(spinUntil([&] { return player.writes.size() == 4; }));
  EXPECT_EQ(player.writes, (std::vector<std::string>{"second=1", "a=x", "b=y", "a=z"}));
}

TEST(MovieEvents, ClosingDropsWhatIsPendingAndReleasesWaitingWorkers) {
  RecordingPlayer player;
  MovieEvents events(player);
  for (int i = 0; i < 50; ++i) events.setVariable("v", std::to_string(i));
  bool answered = true;
  std::thread worker([&] { answered = events.call([](Player& p) { p.setVariable("w", "1"); }); });
  // Wait for the worker's event without turning the loop.
  for (int i = 0; i < 5000 && events.pending() < 51; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(events.pending(), 51u);
  events.close();
  worker.join();
  EXPECT_FALSE(answered);
  events.setVariable("late", "1");
  QCoreApplication::processEvents();
  EXPECT_EQ(events.pending(), 0u);
  EXPECT_EQ(player.variables.count("late"), 0u);
  EXPECT_EQ(player.variables.count("w"), 0u);
}

TEST(MovieEvents, AWorkerWaitsForTheMoviesAnswer) {
  RecordingPlayer player;
  player.variables["q"] = "41";
  MovieEvents events(player);
  std::string seen;
  bool ran = false;
  std::thread worker([&] { ran = events.call([&](Player& p) { seen = p.getVariable("q"); }); });
  ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen, "41");
}

// The real engine: events posted while an action runs reach the movie after
// the action, or inside a command that waits, never between two of its
// actions.
class EngineEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("vantorel-events-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    widget = std::make_unique<player::PlayerWidget>();
    events = std::make_unique<MovieEvents>(*widget);
    context = std::make_unique<FamilyContext>(events.get());
    families = std::make_unique<FamilySet>(std::vector<const Family*>{&example::countdownFamily()},
                                           *context);
    families->addRows(table);
    table.add({"vantorel.post_now", "test", {}, "posts an event and returns", [this](Call&) {
                 events->setVariable("a", "event");
               }});
    table.add({"vantorel.post_and_wait",
               "test",
               {},
               "posts an event from a thread and waits",
               [this](Call&) {
                 std::thread([this] { events->setVariable("b", "during"); }).join();
                 QEventLoop loop;
                 QTimer::singleShot(50, &loop, &QEventLoop::quit);
                 loop.exec();
               }});
    dispatcher = std::make_unique<Dispatcher>(table, *widget, bridge);
    widget->setFSCommandHandler(
        [this](const std::string& c, const std::string& a) { dispatcher->onFSCommand(c, a); });
    widget->setTraceHandler([this](const std::string& t) { traces.push_back(t); });
  }
  void TearDown() override {
    events->close();
    families->stop();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  void load(const std::string& source) {
    auto bytes = swfasm::assemble(source);
    widget->engine().loadBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  fs::path folder;
  std::unique_ptr<player::PlayerWidget> widget;
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> traces;
};

TEST_F(EngineEvents, NeverInsideAnActionButInsideACommandThatWaits) {
  load(R"(
version 6
size 100 100
rate 30
frame
doaction
  push "a"
  push "before"
  setVariable
  push "b"
  push "before"
  setVariable
  fscommand "vantorel.post_now" ""
  push "a"
  getVariable
  trace
  fscommand "vantorel.post_and_wait" ""
  push "b"
  getVariable
  trace
  stop
end
)");
  widget->engine().advanceFrame();
  EXPECT_EQ(traces, (std::vector<std::string>{"before", "during"}));
  // The first event was delivered in the second command's wait, after the
  // action had moved on.
  EXPECT_EQ(widget->getVariable("a"), "event");
}

TEST_F(EngineEvents, AJumpIntoAClipThatIsGoneIsDropped) {
  load(R"(
version 6
size 100 100
rate 30
sprite 10
  frame
  doaction
    stop
  end
  frame "lbl"
  doaction
    push "door at lbl"
    trace
    stop
  end
end
frame
place 10 1 "door"
doaction
  stop
end
frame
remove 1
doaction
  stop
end
)");
  widget->engine().advanceFrame();
  widget->engine().advanceFrame();
  traces.clear();
  events->gotoLabel("/door", "lbl");
  ASSERT_TRUE(spinUntil([&] { return !traces.empty(); }));
  EXPECT_EQ(traces, std::vector<std::string>{"door at lbl"});
  widget->gotoFrame(1);  // the frame without the door
  events->gotoLabel("/door", "lbl");
  events->setVariable("after", "1");
  ASSERT_TRUE(spinUntil([&] { return events->pending() == 0; }));
  EXPECT_EQ(traces.size(), 1u);
  EXPECT_EQ(widget->getVariable("after"), "1");  // later events still arrive
}

// The example family end to end: steps arrive in order, the file appears
// whole, the movie jumps at the end; a close while it counts stops the
// thread and leaves no file behind.
TEST_F(EngineEvents, CountdownReportsStepsAndWritesItsFileWhole) {
  load(R"(
version 6
size 100 100
rate 30
frame
doaction
  stop
end
frame "finished"
doaction
  push "finished at "
  push "step"
  getVariable
  add2
  trace
  stop
end
)");
  widget->engine().advanceFrame();
  const std::string file = (folder / "steps.txt").string();
  widget->setVariable("path", file);
  dispatcher->onFSCommand("vantorel.example_countdown", R"("20",step,path,"finished")");
  ASSERT_TRUE(spinUntil([&] { return !traces.empty(); }));
  EXPECT_EQ(traces, std::vector<std::string>{"finished at 0"});
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected;
  for (int n = 20; n >= 0; --n) expected += std::to_string(n) + "\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(EngineEvents, ClosingWhileWorkRunsLeavesNoThreadAndNoFile) {
  load("version 6\nsize 100 100\nframe\ndoaction\n  stop\nend\n");
  widget->engine().advanceFrame();
  widget->setVariable("path", (folder / "long.txt").string());
  dispatcher->onFSCommand("vantorel.example_countdown", R"("100000",step,path,"x")");
  auto& state = families->state<example::CountdownState>("countdown");
  ASSERT_TRUE(spinUntil([&] {
    try {
      return widget->getVariable("step") != "100000";
    } catch (const CommandError&) {
      return false;  // no step has arrived yet
    }
  }));
  events->close();
  families->stop();
  EXPECT_FALSE(state.worker.running());
  EXPECT_TRUE(fs::is_empty(folder));  // neither the file nor its temporary part
}

TEST_F(EngineEvents, ABadCountFailsTheCommandAndStartsNothing) {
  load("version 6\nsize 100 100\nframe\ndoaction\n  stop\nend\n");
  widget->engine().advanceFrame();
  bridge.trapErrors = true;
  widget->setVariable("path", (folder / "x.txt").string());
  dispatcher->onFSCommand("vantorel.example_countdown", R"("-1",step,path,"x")");
  EXPECT_FALSE(families->state<example::CountdownState>("countdown").worker.running());
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
