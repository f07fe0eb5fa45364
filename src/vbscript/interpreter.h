#pragma once
// A VBScript interpreter for the script commands: programs of procedures
// and statements over Variant values, with the language's built-in
// functions. Scripts reach nothing outside themselves: no objects, files,
// programs or windows (CreateObject and the like raise a clear error).
// Recursion, text and array sizes are bounded, and a stop flag set from
// another thread ends a run at the next statement.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vbscript/variant.h"

namespace vantorel::vbscript {

// A failed compilation or run, worded for people with the error number and
// the line of the program it happened in.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& text, int number, int line, bool compilation)
      : std::runtime_error(text), number(number), line(line), compilation(compilation) {}
  int number;
  int line;  // 1-based; 0 when no line is involved
  bool compilation;
};

// The stop flag was set while the script ran.
class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("The script was stopped") {}
};

// How deep procedures may call each other, and how much of the native
// stack a run may use ("Out of stack space" past either). Callers run the
// interpreter on a thread with room to spare beyond the budget.
inline constexpr int kMaxCallDepth = 400;
inline constexpr size_t kStackBudget = 4 * 1024 * 1024;

class Interpreter {
 public:
  // `stop` (may be null) is polled between statements.
  explicit Interpreter(const std::atomic<bool>* stop = nullptr);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Compiles the text, adds its procedures and runs its statements outside
  // procedures. Throws Failure or Stopped.
  void addCode(const std::string& source);
  // Calls a Function or Sub by name with texts as its arguments (extra
  // arguments beyond the procedure's parameters are left out) and answers
  // its return value (Empty for a Sub). Throws Failure or Stopped.
  Variant run(const std::string& name, const std::vector<std::string>& arguments);

  // The return value of run() as the host's text: Empty and Null give the
  // empty text; an array or object raises Failure (Type mismatch).
  static std::string resultText(const Variant& value);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::vbscript
