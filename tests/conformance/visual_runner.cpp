// Renders every movie listed in a picture conformance INDEX with the engine
// and compares the last frame with the expected picture. Each movie states
// its own tolerance in test.toml: one or more checks of a largest channel
// difference and how many pixels may exceed it. Beside that strict result a
// loose one is counted, which forgives edge and rounding differences: a
// movie matches loosely when at most 1% of its pixels differ by more than 48
// in a channel. Each movie runs in a child process, so a crash or hang fails
// only that movie. The floor file holds the loose and strict rates the set
// may not fall below.
//
// Usage: visual_runner DIR FLOOR_FILE [--verbose] [--save OUTDIR] [NAME...]

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player/engine.h"
#include "player/render/bitmaps.h"
#include "player/render/renderer.h"

namespace {

constexpr int kLooseChannel = 48;
constexpr double kLooseShare = 0.01;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Check {
  int tolerance = 0;
  long maxOutliers = 0;
};

struct MovieChecks {
  long frames = 1;
  std::vector<Check> checks;
  std::string quality = "high";
  int viewportWidth = 0, viewportHeight = 0;
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The few keys of test.toml that matter for a picture; a line-based reading
// is enough for these files.
MovieChecks readChecks(const std::string& toml) {
  MovieChecks setup;
  std::istringstream in(toml);
  std::string line, section;
  auto number = [](const std::string& text, const char* key) -> long {
    size_t k = text.find(key);
    if (k == std::string::npos) return -1;
    size_t eq = text.find('=', k);
    return eq == std::string::npos ? -1 : std::atol(text.c_str() + eq + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line;
      if (line == "[[image_comparisons.output.checks]]") setup.checks.push_back({});
      if (line == "[image_comparisons.output]") setup.checks.push_back({});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (section.empty() && (key == "num_frames" || key == "num_ticks")) {
      setup.frames = std::max(1L, std::atol(value.c_str()));
    } else if (section.rfind("[image_comparisons.output", 0) == 0 ||
               section == "[[image_comparisons.output.checks]]") {
      if (setup.checks.empty()) continue;
      if (key == "tolerance") setup.checks.back().tolerance = std::atoi(value.c_str());
      if (key == "max_outliers") setup.checks.back().maxOutliers = std::atol(value.c_str());
    } else if (section == "[player_options]") {
      if (key == "with_renderer") {
        size_t q = value.find("quality");
        size_t open = q == std::string::npos ? q : value.find('"', q);
        size_t close = open == std::string::npos ? open : value.find('"', open + 1);
        if (close != std::string::npos) setup.quality = value.substr(open + 1, close - open - 1);
      } else if (key == "viewport_dimensions") {
        setup.viewportWidth = int(number(value, "width"));
        setup.viewportHeight = int(number(value, "height"));
      }
    }
  }
  if (setup.checks.empty()) setup.checks.push_back({});
  return setup;
}

struct Result {
  bool strict = false;
  bool loose = false;
  double looseShare = 1;  // share of pixels beyond the loose channel limit
  int largest = 255;      // largest channel difference
  std::string note;
};

Result compare(const QImage& actualIn, const QImage& expectedIn, const MovieChecks& setup) {
  Result r;
  QImage actual = actualIn.convertToFormat(QImage::Format_ARGB32);
  QImage expected = expectedIn.convertToFormat(QImage::Format_ARGB32);
  if (actual.size() != expected.size()) {
    r.note = "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) +
             " instead of " + std::to_string(expected.width()) + "x" +
             std::to_string(expected.height());
    return r;
  }
  std::vector<long> beyond(setup.checks.size(), 0);
  long loose = 0;
  int largest = 0;
  for (int y = 0; y < actual.height(); ++y) {
    auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      int d =
          std::max({std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                    std::abs(qBlue(a[x]) - qBlue(e[x])), std::abs(qAlpha(a[x]) - qAlpha(e[x]))});
      largest = std::max(largest, d);
      if (d > kLooseChannel) ++loose;
      for (size_t i = 0; i < setup.checks.size(); ++i)
        if (d > setup.checks[i].tolerance) ++beyond[i];
    }
  }
  double pixels = double(actual.width()) * actual.height();
  r.largest = largest;
  r.looseShare = pixels > 0 ? loose / pixels : 0;
  r.loose = r.looseShare <= kLooseShare;
  r.strict = true;
  for (size_t i = 0; i < setup.checks.size(); ++i)
    if (beyond[i] > setup.checks[i].maxOutliers) r.strict = false;
  return r;
}

// Plays the movie and draws its last frame at the size the test was taken.
QImage renderMovie(const std::string& movie, const MovieChecks& setup) {
  vantorel::player::Engine engine;
  engine.setQuality2(setup.quality);
  engine.setLogHandler([](const std::string&) {});
  // As the application has it: BitmapData draws clips and loads JPEGs.
  vantorel::player::render::installBitmapSupport(engine.stage());
  if (setup.viewportWidth > 0) engine.setViewportSize(setup.viewportWidth, setup.viewportHeight);
  engine.loadFile(movie);
  engine.setScriptTimeLimit(std::chrono::milliseconds(3000));
  for (long i = 0; i < setup.frames && !engine.quitRequested(); ++i) engine.advanceFrame();
  int w = setup.viewportWidth > 0 ? setup.viewportWidth : std::max(1, engine.frameWidth());
  int h = setup.viewportHeight > 0 ? setup.viewportHeight : std::max(1, engine.frameHeight());
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor::fromRgb(QRgb(0xff000000u | engine.backgroundColour())));
  QPainter painter(&image);
  vantorel::player::render::Renderer renderer;
  renderer.render(painter, engine.stage(), image.rect(),
                  vantorel::player::render::optionsFor(engine));
  painter.end();
  return image;
}

std::string runChild(const std::string& base, const MovieChecks& setup, const std::string& saveTo) {
  QImage expected(QString::fromStdString(base + "/output.expected.png"));
  if (expected.isNull()) return "0 0 1 255 no expected picture";
  Result r;
  try {
    QImage actual = renderMovie(base + "/test.swf", setup);
    if (!saveTo.empty()) actual.save(QString::fromStdString(saveTo), "PNG");
    r = compare(actual, expected, setup);
  } catch (const std::exception& e) {
    r.note = std::string("engine error: ") + e.what();
  }
  char line[128];
  std::snprintf(line, sizeof line, "%d %d %.6f %d ", r.strict ? 1 : 0, r.loose ? 1 : 0,
                r.looseShare, r.largest);
  return line + r.note;
}

// The child's one result line, or a failed result when it died or hung.
Result runIsolated(const std::string& base, const MovieChecks& setup, const std::string& saveTo) {
  Result failed;
  int fds[2];
  if (pipe(fds) != 0) {
    failed.note = "pipe failed";
    return failed;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = runChild(base, setup, saveTo);
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  bool timedOut = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (timedOut) {
    failed.note = "timed out";
    return failed;
  }
  if (!WIFEXITED(status) || out.empty()) {
    failed.note = "crashed";
    return failed;
  }
  Result r;
  int strict = 0, loose = 0;
  int used = 0;
  if (std::sscanf(out.c_str(), "%d %d %lf %d %n", &strict, &loose, &r.looseShare, &r.largest,
                  &used) < 4) {
    failed.note = "unreadable result";
    return failed;
  }
  r.strict = strict != 0;
  r.loose = loose != 0;
  r.note = out.substr(size_t(used));
  return r;
}

// "loose N" and "strict N" lines, percentages.
void readFloor(const std::string& path, double& loose, double& strict) {
  loose = strict = 0;
  std::istringstream in(readText(path));
  std::string key;
  double value;
  while (in >> key >> value) {
    if (key == "loose") loose = value;
    if (key == "strict") strict = value;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR FLOOR_FILE [--verbose] [--save OUTDIR] [NAME...]\n",
                 argv[0]);
    return 2;
  }
  // Fonts need a GUI application; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int guiArgc = 1;
  QGuiApplication app(guiArgc, argv);
  std::string dir = argv[1];
  std::string floorFile = argv[2];
  bool verbose = false;
  std::string saveDir;
  std::vector<std::string> only;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verbose") {
      verbose = true;
    } else if (a == "--save" && i + 1 < argc) {
      saveDir = argv[++i];
    } else {
      only.push_back(a);
    }
  }
  std::vector<std::string> names = only;
  if (names.empty()) {
    std::ifstream index(dir + "/INDEX");
    if (!index) {
      std::fprintf(stderr, "Cannot read %s/INDEX\n", dir.c_str());
      return 2;
    }
    std::string line;
    while (std::getline(index, line))
      if (!trim(line).empty()) names.push_back(trim(line));
  }
  int strictPassed = 0, loosePassed = 0;
  for (const auto& name : names) {
    std::string base = dir + "/" + name;
    MovieChecks setup = readChecks(readText(base + "/test.toml"));
    std::string saveTo;
    if (!saveDir.empty()) {
      std::string flat = name;
      std::replace(flat.begin(), flat.end(), '/', '-');
      QDir().mkpath(QString::fromStdString(saveDir));
      saveTo = saveDir + "/" + flat + ".png";
    }
    Result r = runIsolated(base, setup, saveTo);
    strictPassed += r.strict;
    loosePassed += r.loose;
    if (verbose || !r.loose) {
      std::printf("%-6s %-5s %-48s off %6.2f%%  largest %3d  %s\n", r.strict ? "PASS" : "FAIL",
                  r.loose ? "loose" : "", name.c_str(), 100 * r.looseShare, r.largest,
                  r.note.c_str());
    }
  }
  double n = double(std::max<size_t>(1, names.size()));
  double loose = 100.0 * loosePassed / n, strict = 100.0 * strictPassed / n;
  std::printf("Loose matches: %d of %zu movies: %.1f%%\n", loosePassed, names.size(), loose);
  std::printf("Within their own tolerance: %d of %zu movies: %.1f%%\n", strictPassed, names.size(),
              strict);
  if (!only.empty()) return loosePassed == int(names.size()) ? 0 : 1;
  double looseFloor, strictFloor;
  readFloor(floorFile, looseFloor, strictFloor);
  int status = 0;
  if (loose + 1e-9 < looseFloor) {
    std::printf("The loose match rate fell below the floor of %.1f%%\n", looseFloor);
    status = 1;
  }
  if (strict + 1e-9 < strictFloor) {
    std::printf("The rate within tolerance fell below the floor of %.1f%%\n", strictFloor);
    status = 1;
  }
  return status;
}
