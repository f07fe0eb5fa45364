#pragma once
// JavaScript programs on Qt's engine: each run builds a fresh engine on the
// calling thread (an engine must be used on the thread that made it), so no
// global survives from one run to the next.

#include <string>
#include <vector>

namespace vantorel::scripts {

class StopSignal;

// Evaluates `program`, then calls its function `function` with the texts
// as arguments. The result is the return value as text (undefined and null
// give the empty text). A syntax error, an uncaught exception or a missing
// function throws CommandError with the engine's text and line.
std::string runJavaScript(const std::string& program, const std::string& function,
                          const std::vector<std::string>& arguments, StopSignal& stop);

}  // namespace vantorel::scripts
