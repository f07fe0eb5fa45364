// A small text assembler for SWF movies with ActionScript 1 byte code.
//
// Tests, fixtures and the sample movies are written in it, so that every
// movie the project ships or checks against has a readable source. The
// format is described in docs/assembler.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::swfasm {

// Assembles a whole movie. Throws std::runtime_error("line N: ...") when the
// source is wrong; never returns a partial movie.
std::vector<uint8_t> assemble(const std::string& source);

}  // namespace vantorel::swfasm
