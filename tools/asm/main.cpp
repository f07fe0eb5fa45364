// vantorel-asm: turns an assembler source into a SWF movie.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "swfasm/assembler.h"

namespace {

// Prints usage to the given stream and returns code, so callers can return it directly: 0 on
// stdout for --help, 2 on stderr for bad arguments.
int usage(std::ostream& out, int code) {
  out << "usage: vantorel-asm IN.vasm -o OUT.swf\n"
         "Assembles a movie source (see docs/assembler.md) into a SWF file.\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(std::cout, 0);
    // -o consumes the next argument; a trailing -o with nothing after it falls to the
    // unknown-option branch and exits with 2.
    if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "vantorel-asm: unknown option " << arg << "\n";
      return 2;
    } else if (input.empty()) {
      input = arg;
    } else {
      std::cerr << "vantorel-asm: more than one input file\n";
      return 2;
    }
  }
  // Both an input file and -o are required; if either is missing, usage goes to stderr with exit
  // code 2.
  if (input.empty() || output.empty()) return usage(std::cerr, 2);

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "vantorel-asm: cannot open " << input << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::stringstream source;
  // Reads the whole file, bytes unchanged, into one string for the assembler.
  source << in.rdbuf();

  std::vector<uint8_t> movie;
  try {
    movie = vantorel::swfasm::assemble(source.str());
  } catch (const std::exception& e) {
    // Assembler messages start with "line N: "; skipping those 5 characters prints "IN.vasm:N:
    // message". Other messages follow "IN.vasm:" unchanged.
    std::cerr << input << ":" << e.what() + (std::strncmp(e.what(), "line ", 5) == 0 ? 5 : 0)
              << "\n";
    return 1;
  }
  // Write next to the target and rename, so a failed run never leaves half a movie.
  const std::string temp = output + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(movie.data()),
              static_cast<std::streamsize>(movie.size()));
    out.close();
    // Checking the stream after close catches failed writes and a failed final flush; the partial
    // .part file is then deleted.
    if (!out) {
      std::cerr << "vantorel-asm: cannot write " << output << "\n";
      std::remove(temp.c_str());
      return 1;
    }
  }
  // If the rename fails, the .part file is removed and any earlier OUT.swf is not replaced.
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::cerr << "vantorel-asm: cannot write " << output << ": " << std::strerror(errno) << "\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
