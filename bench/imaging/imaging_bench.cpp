// Makes a W x H JPEG picture (default 4000 x 3000) in a temporary folder and
// times whole runs side by side, best and median of several:
// - the SWF writer on it against a plain copy of the file (the movie carries
//   the picture's bytes unchanged, so a copy is the floor);
// - "vantorel.setjpgsize" to 40% of the size in each mode against
//   ImageMagick's convert (JPEG in, BMP out) with the matching filter:
//   nearest neighbour = Point, draft = Box, spline = Cubic (a B-spline).
// ImageMagick is /usr/bin/convert unless VANTOREL_CONVERT names another.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "commands/imaging/capture/capture_commands.h"
#include "commands/imaging/swfwriter/swfwriter_commands.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timing {
  double best = 0, median = 0;
};

Timing timeRuns(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

void row(const std::string& what, const Timing& t, const std::string& note) {
  std::printf("%-44s best %9.1f ms  median %9.1f ms  %s\n", what.c_str(), t.best, t.median,
              note.c_str());
}

std::string sizeOf(const fs::path& p) {
  std::error_code e;
  return fs::exists(p, e) ? std::to_string(fs::file_size(p, e)) + " bytes" : "missing";
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int height = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int runs = 5;
  // Pictures only: no display needed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const fs::path jpeg = root / "picture.jpg";
  {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, Qt::red);
    gradient.setColorAt(0.5, Qt::green);
    gradient.setColorAt(1, Qt::blue);
    p.fillRect(image.rect(), gradient);
    for (int i = 0; i < 200; ++i)
      p.fillRect((i * 37) % width, (i * 91) % height, 60, 40, QColor::fromHsv(i % 360, 200, 200));
    p.end();
    image.save(QString::fromStdString(jpeg.string()), "JPEG", 90);
  }
  std::printf("picture %d x %d, %s; %d runs each\n\n", width, height, sizeOf(jpeg).c_str(), runs);

  // Each timing before the size it reports: arguments have no order.
  const Timing swf = timeRuns(runs, [&] { vantorel::writePictureMovie(jpeg.string()); });
  row("vantorel.jpgtoswf", swf, sizeOf(root / "picture.swf"));
  const Timing copy = timeRuns(
      runs, [&] { fs::copy_file(jpeg, root / "copy.jpg", fs::copy_options::overwrite_existing); });
  row("plain copy of the JPEG file", copy, sizeOf(root / "copy.jpg"));
  std::printf("\n");

  vantorel::CommandTable table;
  vantorel::CaptureState state;
  vantorel::addCaptureCommands(table, state);
  vantorel::testing::FakePlayer player;
  vantorel::BridgeState bridge;
  const char* convertEnv = std::getenv("VANTOREL_CONVERT");
  const std::string convert = convertEnv && *convertEnv ? convertEnv : "/usr/bin/convert";
  const int w = width * 2 / 5, h = height * 2 / 5;
  const struct {
    const char* mode;
    const char* name;
    const char* filter;
  } modes[] = {{"1", "nearest", "Point"}, {"2", "draft", "Box"}, {"3", "spline", "Cubic"}};
  for (const auto& m : modes) {
    const fs::path ours = root / (std::string("ours-") + m.name + ".bmp");
    player.variables = {{"s", jpeg.string()},
                        {"w", std::to_string(w)},
                        {"h", std::to_string(h)},
                        {"t", ours.string()},
                        {"m", m.mode}};
    std::string error;
    const Timing resized = timeRuns(runs, [&] {
      error =
          vantorel::testing::runCommand(table, player, bridge, "vantorel.setjpgsize", "s,w,h,t,m");
    });
    row(std::string("vantorel.setjpgsize, ") + m.name, resized,
        error.empty() ? sizeOf(ours) : error);
    const fs::path theirs = root / (std::string("im-") + m.name + ".bmp");
    const std::string command = convert + " '" + jpeg.string() + "' -filter " + m.filter +
                                " -resize " + std::to_string(w) + "x" + std::to_string(h) +
                                "! 'BMP3:" + theirs.string() + "' 2>/dev/null";
    int status = 0;
    const Timing converted = timeRuns(runs, [&] { status = std::system(command.c_str()); });
    row(std::string("convert -filter ") + m.filter, converted,
        status == 0 ? sizeOf(theirs) : "convert failed (" + convert + ")");
  }
  return 0;
}
