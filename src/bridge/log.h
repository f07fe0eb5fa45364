#pragma once
// The command log (VANTOREL_LOG=commands, to stderr or VANTOREL_LOG_FILE)
// and the movie's trace output (stderr or VANTOREL_TRACE_FILE).

#include <string>

namespace vantorel::log {

bool commandsEnabled();
// One line to the command log, when it is on.
void command(const std::string& line);
// One line to the command log's sink even when the log is off: things an
// unattended run must not swallow (message boxes answered without a person).
void always(const std::string& line);
// One trace() text; a "\n" follows it.
void trace(const std::string& text);

// Re-reads the environment (tests change it between cases).
void reset();

}  // namespace vantorel::log
