// Script tables for the engine's tests: each row an expression and what
// trace() prints for it, all compared at once so a failure shows every row.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/engine.h"
#include "player/script_text.h"
#include "swfasm/assembler.h"

namespace vantorel::test {

// Plays one frame of a movie of `version` whose only actions are `actions`
// (assembler text) and gives what it traced, a line each.
inline std::string runActions(const std::string& actions, int version) {
  player::Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(swfasm::assemble("version " + std::to_string(version) + "\nframe\ndoaction\n" +
                               actions + "end\n"));
  e.advanceFrame();
  return out;
}

struct TraceCase {
  const char* expression;
  const char* expected;
};

// Runs `setup`, then traces each expression.
inline void expectTraceTable(const std::string& setup, const std::vector<TraceCase>& cases,
                             int version = 8) {
  std::string script = setup + "\n";
  std::string expected;
  for (const TraceCase& c : cases) {
    script += std::string("trace(") + c.expression + ")\n";
    expected += std::string(c.expected) + "\n";
  }
  EXPECT_EQ(runActions(ScriptText::compile(script), version), expected) << "version " << version;
}

}  // namespace vantorel::test
