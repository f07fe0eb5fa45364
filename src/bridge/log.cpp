/*
 * Writes the command log and the trace output, each to the file an environment variable names or
 * else to stderr. Every entry point takes one mutex and reads the environment on first use, and
 * again after reset().
 */
#include "bridge/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vantorel::log {
namespace {

struct Sink {
  std::FILE* file = nullptr;
  bool owned = false;

  // An unset or empty variable, or a file that fopen cannot open, leaves the sink on stderr; owned
  // stays false then, so close() never closes stderr.
  void open(const char* variable) {
    const char* path = std::getenv(variable);
    if (path && *path) {
      file = std::fopen(path, "a");
      owned = file != nullptr;
    }
    if (!file) file = stderr;
  }
  void close() {
    if (owned) std::fclose(file);
    file = nullptr;
    owned = false;
  }
  // Flushed after every line, so each line reaches the file before the call returns.
  void writeLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
  }
};

struct State {
  std::mutex mutex;
  bool loaded = false;
  bool commands = false;
  Sink log;
  Sink trace;

  void load() {
    if (loaded) return;
    const char* what = std::getenv("VANTOREL_LOG");
    // A substring test: "net,commands" turns the command log on just as "commands" does.
    commands = what && std::string_view(what).find("commands") != std::string_view::npos;
    log.open("VANTOREL_LOG_FILE");
    trace.open("VANTOREL_TRACE_FILE");
    loaded = true;
  }
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool commandsEnabled() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.load();
  return s.commands;
}

void command(const std::string& line) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.load();
  if (s.commands) s.log.writeLine(line);
}

void always(const std::string& line) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.load();
  s.log.writeLine(line);
}

void trace(const std::string& text) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.load();
  s.trace.writeLine(text);
}

// Reads nothing itself; the next call of another function reopens both sinks from the variables as
// they are then.
void reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.log.close();
  s.trace.close();
  s.loaded = false;
}

}  // namespace vantorel::log
