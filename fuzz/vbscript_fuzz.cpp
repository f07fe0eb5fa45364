// VBScript programs as a movie may send them: compiled and run (a function
// "f" with two arguments), each run stopped after 100 ms as the script
// commands stop theirs at their time limit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "vbscript/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string program(reinterpret_cast<const char*>(data), size);
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) stop = true;
  });
  try {
    vantorel::vbscript::Interpreter interpreter(&stop);
    interpreter.addCode(program);
    vantorel::vbscript::Interpreter::resultText(interpreter.run("f", {"2", "abc"}));
  } catch (const vantorel::vbscript::Failure&) {
  } catch (const vantorel::vbscript::Stopped&) {
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  return 0;
}
