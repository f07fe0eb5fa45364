#pragma once
// The language's built-in functions, looked up by lower-case name.

#include <QString>
#include <cstdint>
#include <vector>

#include "vbscript/variant.h"

namespace vantorel::vbscript {

// State the built-ins keep between calls within one interpreter.
struct BuiltinContext {
  uint32_t seed = 0x50000;  // Rnd's generator, as the language starts it
  uint32_t lastRandom = 0x50000;
  void randomize(double value);
};

struct Builtin {
  int minArgs;
  int maxArgs;
  Variant (*fn)(BuiltinContext&, std::vector<Variant>&);
};

const Builtin* findBuiltin(const QString& name);

// The language's named constants (vbCrLf, vbTextCompare, vbObjectError...);
// nullptr for other names.
const Variant* findConstant(const QString& name);

// Why a function the language has is not offered here (nullptr when it is
// not one of them): the script would reach objects, files, programs or
// windows outside itself.
const char* refusedBuiltin(const QString& name);

}  // namespace vantorel::vbscript
