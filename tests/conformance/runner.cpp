// Runs every movie listed in the conformance INDEX through the engine and
// compares its trace output with the expected output byte for byte. Each
// movie runs in a child process, so a crash or hang fails only that movie.
//
// Usage: conformance_runner DIR FLOOR_FILE [--list-failures] [NAME...]

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "player/engine.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An expected-output file saved with Windows line endings throughout says
// nothing about the movie's traces; read it as plain newlines. A file that
// mixes both keeps its carriage returns, since a trace may print one.
std::string withPlainNewlines(std::string text) {
  size_t lines = 0, crlf = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    ++lines;
    if (i > 0 && text[i - 1] == '\r') ++crlf;
  }
  if (lines == 0 || crlf != lines) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// num_frames or num_ticks from test.toml; 1 when neither is given.
long framesFor(const std::string& toml) {
  std::istringstream in(toml);
  std::string line;
  while (std::getline(in, line)) {
    for (const char* key : {"num_frames", "num_ticks"}) {
      if (line.rfind(key, 0) == 0) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) return std::atol(line.c_str() + eq + 1);
      }
    }
  }
  return 1;
}

// The viewport a movie asks for under [player_options]; 0 when none.
void viewportFor(const std::string& toml, int& width, int& height) {
  width = height = 0;
  size_t at = toml.find("viewport_dimensions");
  if (at == std::string::npos) return;
  size_t end = toml.find('}', at);
  std::string options = toml.substr(at, end == std::string::npos ? std::string::npos : end - at);
  auto number = [&](const char* key) {
    size_t k = options.find(key);
    size_t eq = k == std::string::npos ? k : options.find('=', k);
    return eq == std::string::npos ? 0 : std::atoi(options.c_str() + eq + 1);
  };
  width = number("width");
  height = number("height");
}

std::string runChild(const std::string& movie, long frames, int viewportWidth, int viewportHeight) {
  vantorel::player::Engine engine;
  engine.setViewportSize(viewportWidth, viewportHeight);
  std::string out;
  engine.setTraceHandler([&](const std::string& t) {
    out += t;
    out += '\n';
  });
  try {
    // Served as file:///NAME from its folder, the address the expected
    // output was recorded with (it shows in _url); what it loads is read
    // from the same folder.
    size_t slash = movie.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : movie.substr(0, slash);
    std::string bytes = readText(movie);
    if (bytes.empty()) throw std::runtime_error("Cannot open movie file " + movie);
    engine.setBase(folder);
    engine.loadBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                     "file:///" + movie.substr(slash + 1));
    engine.setScriptTimeLimit(std::chrono::milliseconds(3000));
    for (long i = 0; i < frames && !engine.quitRequested(); ++i) engine.advanceFrame();
  } catch (const std::exception& e) {
    out += std::string("<engine error: ") + e.what() + ">\n";
  }
  return out;
}

// Output of one movie, or an error marker when the child died or hung.
std::string runIsolated(const std::string& movie, long frames, int viewportWidth,
                        int viewportHeight) {
  int fds[2];
  if (pipe(fds) != 0) return "<pipe failed>";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = runChild(movie, frames, viewportWidth, viewportHeight);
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[65536];
  bool timedOut = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, int(left.count()));
    if (r <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
    if (out.size() > 64 * 1024 * 1024) break;
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (timedOut) return out + "<timed out>";
  if (!WIFEXITED(status)) return out + "<crashed>";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR FLOOR_FILE [--verbose] [NAME...]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  std::string floorFile = argv[2];
  bool verbose = false;
  std::vector<std::string> only;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verbose")
      verbose = true;
    else
      only.push_back(a);
  }
  std::vector<std::string> names;
  if (!only.empty()) {
    names = only;
  } else {
    std::ifstream index(dir + "/INDEX");
    if (!index) {
      std::fprintf(stderr, "Cannot read %s/INDEX\n", dir.c_str());
      return 2;
    }
    std::string line;
    while (std::getline(index, line))
      if (!line.empty()) names.push_back(line);
  }
  int passed = 0;
  std::vector<std::string> failed;
  for (const auto& name : names) {
    std::string base = dir + "/" + name;
    std::string toml = readText(base + "/test.toml");
    long frames = framesFor(toml);
    int viewportWidth, viewportHeight;
    viewportFor(toml, viewportWidth, viewportHeight);
    std::string expected = withPlainNewlines(readText(base + "/output.txt"));
    std::string actual = runIsolated(base + "/test.swf", frames, viewportWidth, viewportHeight);
    if (actual == expected) {
      ++passed;
    } else {
      failed.push_back(name);
      if (verbose) {
        std::printf("==== %s: expected\n%s==== got\n%s", name.c_str(), expected.c_str(),
                    actual.c_str());
      }
    }
  }
  for (const auto& f : failed) std::printf("FAIL %s\n", f.c_str());
  double rate = names.empty() ? 0 : 100.0 * passed / double(names.size());
  std::printf("Passed %d of %zu movies: %.1f%%\n", passed, names.size(), rate);
  if (!only.empty()) return failed.empty() ? 0 : 1;
  double floor = std::atof(readText(floorFile).c_str());
  if (rate + 1e-9 < floor) {
    std::printf("The pass rate fell below the floor of %.1f%%\n", floor);
    return 1;
  }
  return 0;
}
