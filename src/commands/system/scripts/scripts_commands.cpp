/*
 * Binds the script and cipher commands to the command table. The two script commands read their
 * parameters on the calling thread, give runWithLimits a body that runs the interpreter on the
 * script thread, and write the result only when a value comes back. The four cipher commands pass
 * texts or whole files through the Blowfish functions and Base64; the text forms write a result
 * variable, the file forms write whole files.
 */
#include "commands/system/scripts/scripts_commands.h"

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "commands/system/scripts/blowfish.h"
#include "commands/system/scripts/jscript.h"
#include "platform/files/whole_file.h"
#include "vbscript/interpreter.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "scripts";

// Parameters 1 to 4 are the program and three arguments; the JavaScript entry point is always
// main.
void runJScript(Call& call, ScriptsState& state) {
  const std::string program = call.value(1);
  std::vector<std::string> arguments;
  for (int k = 2; k <= 4; ++k) arguments.push_back(call.value(k));
  const std::string result = call.name(5);
  const auto answer =
      scripts::runWithLimits(state.running, state.limits, [&](scripts::StopSignal& stop) {
        return scripts::runJavaScript(program, "main", arguments, stop);
      });
  // No value means the run was stopped as the app closes; the result variable is then left as it
  // was.
  if (answer) call.write(result, *answer);
}

void runVBScript(Call& call, ScriptsState& state) {
  const std::string program = call.value(1);
  const std::string function = call.value(2);
  std::vector<std::string> arguments;
  for (int k = 3; k <= 7; ++k) arguments.push_back(call.value(k));
  const std::string result = call.name(8);
  const auto answer = scripts::runWithLimits(
      state.running, state.limits, [&](scripts::StopSignal& stop) -> std::string {
        // The interpreter polls the stop flag it is given, so a limit or the app closing ends the
        // run.
        vbscript::Interpreter interpreter(&stop.flag());
        try {
          interpreter.addCode(program);
          return vbscript::Interpreter::resultText(interpreter.run(function, arguments));
        } catch (const vbscript::Failure& e) {
          // Interpreter failures become CommandError on the script thread; runWithLimits rethrows
          // it on the calling thread.
          throw CommandError(e.what());
        }
      });
  if (answer) call.write(result, *answer);
}

// Decrypted bytes reach the movie as text: bytes that are no UTF-8 (a
// text encrypted on Windows, a wrong pass phrase) are read in the Windows
// code page rather than lost.
std::string plainText(const std::string& bytes) {
  return ansiText(bytes);
}

void encryptText(Call& call) {
  const std::string phrase = call.value(1);
  const std::string plain = call.value(2);
  const std::string result = call.name(3);
  // The ciphertext has the plaintext's length, so a five-byte text gives eight Base64 characters.
  call.write(result, cipher::toBase64(cipher::encrypt(phrase, plain)));
}

void decryptText(Call& call) {
  const std::string phrase = call.value(1);
  const std::string text = call.value(2);
  const std::string result = call.name(3);
  // fromBase64 never fails and a wrong pass phrase still yields bytes, so this writes text of some
  // kind and never reports a bad phrase.
  call.write(result, plainText(cipher::decrypt(phrase, cipher::fromBase64(text))));
}

// The whole-file writer of the text commands: a temporary file beside the
// target renamed over it, so the target appears whole or not at all; an
// existing target keeps its permissions and DOS attributes, a read-only one
// is refused as on Windows, a symbolic link is written through.
void writeWhole(const std::string& target, const std::string& bytes) {
  files::writeWholeFile(target, bytes);
}

void encryptFile(Call& call) {
  const std::string phrase = call.value(1);
  const std::string source = call.path(2);
  const std::string target = call.path(3);
  const std::string plain = files::readWholeFile(source);
  // The file's bytes are encrypted as they are, with no text conversion, and stored as one Base64
  // line.
  writeWhole(target, cipher::toBase64(cipher::encrypt(phrase, plain)));
}

void decryptFile(Call& call) {
  const std::string phrase = call.value(1);
  const std::string source = call.path(2);
  const std::string target = call.path(3);
  const std::string text = files::readWholeFile(source);
  // Unlike decryptText, the bytes are written unconverted, so with the same pass phrase the source
  // file's bytes come back unchanged.
  writeWhole(target, cipher::decrypt(phrase, cipher::fromBase64(text)));
}

// Starts with a space because it is appended to each cipher command's own description.
constexpr const char* kCasualOnly =
    " Blowfish (key: SHA-1 of the pass phrase; CFB-8 from a vector fixed by the key; Base64 "
    "without line breaks). It keeps texts from casual reading only: the same text and pass phrase "
    "always give the same ciphertext, and nothing detects tampering.";

}  // namespace

// The script descriptions name 10 seconds and 1 GB, the RunLimits defaults; they are only text and
// must change with the limits. The lambdas capture state by reference, so both script commands
// share this state's limits and running-script list.
void addScriptsCommands(CommandTable& table, ScriptsState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;
  table.add({"vantorel.runjscript",
             kFamily,
             {P{"program", value}, P{"argument1", value}, P{"argument2", value},
              P{"argument3", value}, P{"result", name}},
             "Runs the JavaScript program's function main with the three arguments (texts) in a "
             "fresh engine and writes its return value as text; the movie plays on meanwhile; "
             "stopped with an error after 10 seconds or past 1 GB of memory.",
             [&state](Call& call) { runJScript(call, state); }});
  table.add(
      {"vantorel.runvbscript",
       kFamily,
       {P{"program", value}, P{"function", value}, P{"argument1", value}, P{"argument2", value},
        P{"argument3", value}, P{"argument4", value}, P{"argument5", value}, P{"result", name}},
       "Runs the named function of the VBScript program with the five arguments (texts) "
       "and writes its return value as text; errors name their line; scripts reach no "
       "objects, files or programs (CreateObject fails); stopped with an error after 10 "
       "seconds or past 1 GB of memory.",
       [&state](Call& call) { runVBScript(call, state); }});
  table.add({"vantorel.blowfishenc",
             kFamily,
             {P{"passphrase", value, true}, P{"text", value}, P{"result", name}},
             std::string("Encrypts the text; writes the ciphertext in Base64.") + kCasualOnly,
             encryptText});
  table.add({"vantorel.blowfishdec",
             kFamily,
             {P{"passphrase", value, true}, P{"ciphertext", value}, P{"result", name}},
             std::string("Decrypts Base64 ciphertext; a wrong pass phrase gives unreadable text, "
                         "not an error.") +
                 kCasualOnly,
             decryptText});
  table.add({"vantorel.blowfishenc_file",
             kFamily,
             {P{"passphrase", value, true}, P{"source", value}, P{"target", value}},
             std::string("Encrypts the whole source file into the target as one line of Base64; "
                         "the target appears whole or not at all.") +
                 kCasualOnly,
             encryptFile});
  table.add({"vantorel.blowfishdec_file",
             kFamily,
             {P{"passphrase", value, true}, P{"source", value}, P{"target", value}},
             std::string("Decrypts a file written by vantorel.blowfishenc_file into the target's "
                         "bytes; the target appears whole or not at all.") +
                 kCasualOnly,
             decryptFile});
}

// Built once on the first call; the factory makes a new ScriptsState each time it runs, whose
// stop() stops every script registered with it.
const Family& scriptsFamily() {
  static const Family family = makeFamily<ScriptsState>(
      "scripts", [](FamilyContext&) { return std::make_unique<ScriptsState>(); },
      addScriptsCommands);
  return family;
}

}  // namespace vantorel
