// The script commands (JavaScript and VBScript functions run while the
// event loop turns, under a time limit) and the cipher commands against
// vectors from an independent implementation (blowfish_vectors.py).
#include <dirent.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <regex>

#include "bridge/nested_wait.h"
#include "commands/system/files/command_fixture.h"
#include "commands/system/scripts/scripts_commands.h"

namespace vantorel::testing {
namespace {

// Fixture for the script and cipher commands. `js` and `vbs` put the program and its arguments
// into variables, run the command, and return either the result, "error: " plus the error text, or
// "(nothing written)". The fixture's own `state` is passed in, so tests can change its limits or
// stop it.
class ScriptsTest : public CommandFixture {
 protected:
  // The timers and the event loop turning during a script need a `QCoreApplication`, made once per
  // process. Its argc and argv are static because the application keeps them; it is never deleted.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "scripts_commands_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  void SetUp() override {
    CommandFixture::SetUp();
    addScriptsCommands(table, state);
  }
  // Returns the sorted names in a directory under the test root, without "." and "..", or nothing
  // if it cannot be opened. The tests use it to show that no stray files remain.
  std::vector<std::string> entries(const std::string& relative) {
    std::vector<std::string> out;
    if (DIR* d = opendir(path(relative).c_str())) {
      while (const dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs "vantorel.runjscript" on the program with three arguments.
  std::string js(const std::string& program, const std::string& a = "2", const std::string& b = "3",
                 const std::string& c = "") {
    var("p") = program;
    var("a") = a;
    var("b") = b;
    var("c") = c;
    // "r" is erased so that a run that writes no result shows as "(nothing written)" rather than a
    // stale value.
    player.variables.erase("r");
    const std::string error = errorOf("vantorel.runjscript", "p,a,b,c,r");
    if (!error.empty()) return "error: " + error;
    return has("r") ? var("r") : "(nothing written)";
  }
  std::string vbs(const std::string& program, const std::string& function = "f") {
    var("p") = program;
    var("fn") = function;
    // The five arguments are the texts "2" to "6", so `f(a, b)` receives "2" and "3".
    for (int i = 1; i <= 5; ++i) var("a" + std::to_string(i)) = std::to_string(i + 1);
    player.variables.erase("r");
    const std::string error = errorOf("vantorel.runvbscript", "p,fn,a1,a2,a3,a4,a5,r");
    if (!error.empty()) return "error: " + error;
    return has("r") ? var("r") : "(nothing written)";
  }
  ScriptsState state;
};

TEST_F(ScriptsTest, JavaScriptResults) {
  // The arguments arrive as strings, so a + b + c concatenates to "23". Undefined and null become
  // "", booleans become "True"/"False", and arrays are joined with commas. `main` may be a
  // declared function or a var, let or const binding.
  const std::pair<const char*, const char*> cases[] = {
      {"function main(a, b, c) { return Number(a) + Number(b); }", "5"},
      {"function main(a, b, c) { return a + b + c; }", "23"},
      {"function main() { return arguments.length; }", "3"},
      {"function main(a, b, c) { return typeof c + ':' + c.length; }", "string:0"},
      {"function main() { }", ""},
      {"function main() { return null; }", ""},
      {"function main() { return true; }", "True"},
      {"function main() { return 1 < 0; }", "False"},
      {"function main() { return 0.1 + 0.2; }", "0.3"},
      {"function main() { return 1e21; }", "1E+21"},
      {"function main() { return -7 / 2; }", "-3.5"},
      {"function main() { return [1, 'two']; }", "1,two"},
      {"function main() { return {}; }", "[object Object]"},
      {"function main() { return 'Grüße, 日本'; }", "Grüße, 日本"},
      {"var k = 4;\nfunction helper(x) { return x * k; }\nfunction main(a) { return helper(a); }",
       "8"},
      {"var main = function (a, b) { return b + a; };", "32"},
      {"const main = (a, b) => `${a}-${b}`;", "2-3"},
      {"let main = function (a) { return a.repeat(3); };", "222"},
  };
  for (const auto& [program, expected] : cases) EXPECT_EQ(js(program), expected) << program;
}

TEST_F(ScriptsTest, JavaScriptErrorsCarryTheEnginesText) {
  // These are regular expressions, hence the escaped parentheses. The line number is appended as "
  // (line N)" when there is one; a missing or non-callable `main` has none.
  const std::pair<const char*, const char*> cases[] = {
      {"function main() {\n  throw new Error('boom');\n}", "Error: boom \\(line 2\\)"},
      {"function main() {\n  return nosuch(1);\n}",
       "ReferenceError: nosuch is not defined \\(line 2\\)"},
      {"var x = 1;", "ReferenceError: main is not defined"},
      {"var main = 5;", "TypeError: main is not a function"},
      {"function main() {\n\n  throw 'plain text';\n}", "plain text \\(line 3\\)"},
      // The engine's own words, with the line.
      {"function main() {\n  return (1 + ;\n}", "SyntaxError: .+ \\(line 2\\)"},
      {"\nfunction main() {\n  var x = null;\n  return x.y;\n}", "TypeError: .+ \\(line 4\\)"},
      {"function main() {\n  return main();\n}", "RangeError: .+"},
  };
  for (const auto& [program, pattern] : cases) {
    const std::string answer = js(program);
    EXPECT_TRUE(std::regex_match(answer, std::regex(std::string("error: ") + pattern)))
        << program << " gave " << answer;
    EXPECT_FALSE(has("r")) << "no result is written after an error: " << program;
  }
}

TEST_F(ScriptsTest, JavaScriptRunsShareNothing) {
  const char* program =
      "var runs = (typeof runs === 'undefined') ? 1 : runs + 1;\n"
      "this.seen = (this.seen || 0) + 1;\n"
      "function main() { return runs + '/' + seen; }";
  // The second run again gives "1/1", so each run starts from a fresh global scope.
  EXPECT_EQ(js(program), "1/1");
  EXPECT_EQ(js(program), "1/1");
  // No host objects reach the script.
  EXPECT_EQ(js("function main() { return typeof require + typeof Qt + typeof XMLHttpRequest; }"),
            "undefinedundefinedundefined");
}

TEST_F(ScriptsTest, ScriptsStoppedAtTheTimeLimit) {
  // The message names the configured limit, here 300 milliseconds.
  state.limits.time = std::chrono::milliseconds(300);
  const std::string stopped = "error: The script ran longer than 300 milliseconds and was stopped";
  EXPECT_EQ(js("function main() { while (true) {} }"), stopped);
  // A loop at the top level is stopped too, before `main` is ever called.
  EXPECT_EQ(js("while (true) {}\nfunction main() { return 1; }"), stopped);
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n Do\n Loop\nEnd Function"), stopped);
  // Errors resumed past with On Error Resume Next do not keep the loop running past the limit.
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n On Error Resume Next\n Do\n  x = 1 / 0\n Loop\n"
                "End Function"),
            stopped);
  // Later scripts run normally.
  EXPECT_EQ(js("function main(a, b) { return a * b; }"), "6");
}

// The engines have no heap limit of their own: the watchdog stops a script
// whose memory grows past the allowance.
TEST_F(ScriptsTest, ScriptsStoppedWhenTheyTakeTooMuchMemory) {
  // 64 << 20 bytes is 64 MiB, which the message reports as "64 MB".
  state.limits.memory = size_t(64) << 20;
  const std::string stopped = "error: The script took more than 64 MB of memory and was stopped";
  EXPECT_EQ(js("function main() { var a = []; for (;;) a.push(new Array(10000).fill(1.5)); }"),
            stopped);
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n Dim all()\n n = 0\n Do\n  ReDim Preserve all(n)\n"
                "  all(n) = Space(100000)\n  n = n + 1\n Loop\nEnd Function"),
            stopped);
  // Small allocations still run normally after a stop.
  EXPECT_EQ(js("function main() { return new Array(1000).fill(1).length; }"), "1000");
}

TEST_F(ScriptsTest, TheLimitIsTenSeconds) {
  // No limit is set here, so the default of 10 seconds applies and this test takes that long.
  EXPECT_EQ(js("function main() { for (;;) {} }"),
            "error: The script ran longer than 10 seconds and was stopped");
}

// The script runs on a thread of its own: the event loop turns meanwhile,
// so the movie plays on and may call further commands.
TEST_F(ScriptsTest, EventsRunWhileAScriptRuns) {
  bool ranDuringTheScript = false;
  std::string nested;
  // Fires after 20 ms, during the 500 ms busy wait below. The nested command reads a = "7" and b =
  // "3", which `js` has already set, so g gives 7 * 3 = 21.
  QTimer::singleShot(20, [&] {
    ranDuringTheScript = true;
    // A command nested inside the waiting one.
    var("np") = "Function g(a, b, c, d, e)\n g = a * b\nEnd Function";
    var("nf") = "g";
    run("vantorel.runvbscript", "np,nf,a,b,a,a,a,nr");
    nested = var("nr");
  });
  EXPECT_EQ(js("function main(a) { var t = Date.now(); while (Date.now() - t < 500) {} "
               "return a; }",
               "7"),
            "7");
  EXPECT_TRUE(ranDuringTheScript);
  EXPECT_EQ(nested, "21");
}

// The app closing stops running scripts at once; they write nothing, and
// no script starts after that.
TEST_F(ScriptsTest, StopEndsRunningScripts) {
  // Stopping 50 ms in leaves no error and no result, both for the running script and for every
  // later run.
  QTimer::singleShot(50, [&] { state.stop(); });
  EXPECT_EQ(js("function main() { for (;;) {} }"), "(nothing written)");
  EXPECT_EQ(js("function main() { return 1; }"), "(nothing written)");
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n f = 1\nEnd Function"), "(nothing written)");
}

TEST_F(ScriptsTest, RefusedWhenWaitsNestTooDeep) {
  std::vector<std::unique_ptr<NestedWait>> waits;
  // Holding `kMaxNestedWaits` open waits fills the nesting allowance, so the next script is
  // refused with `kTooManyWaits`.
  for (int i = 0; i < kMaxNestedWaits; ++i) waits.push_back(std::make_unique<NestedWait>());
  EXPECT_EQ(js("function main() { return 1; }"), std::string("error: ") + kTooManyWaits);
  // Releasing one wait lets the same script run.
  waits.pop_back();
  EXPECT_EQ(js("function main() { return 1; }"), "1");
}

TEST_F(ScriptsTest, VBScriptCommand) {
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n f = CInt(a) + CInt(b)\nEnd Function"), "5");
  // The function name is matched regardless of case: "join5" finds `Join5`.
  EXPECT_EQ(vbs("Function Join5(a, b, c, d, e)\n Join5 = Join(Array(a, b, c, d, e), \"-\")\n"
                "End Function",
                "join5"),
            "2-3-4-5-6");
  // Adding a ("2") to the date moves it two days; the result is written month/day/year.
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n f = CDate(\"2026-12-13\") + a\nEnd Function"),
            "12/15/2026");
  // "r" is preset so the check below shows that a failed run leaves it as it was.
  var("r") = "old";
  var("p") = "Function f(a, b, c, d, e)\nEnd Function";
  var("fn") = "nosuch";
  EXPECT_EQ(errorOf("vantorel.runvbscript", "p,fn,p,p,p,p,p,r"),
            "VBScript runtime error 35: Sub or Function not defined: 'nosuch'");
  EXPECT_EQ(var("r"), "old");
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n\n f = a / 0\nEnd Function"),
            "error: VBScript runtime error 11 at line 3: Division by zero");
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n If a Then\nEnd Function"),
            "error: VBScript compilation error 1014 at line 3: Expected 'End If'");
  EXPECT_EQ(vbs("Function f(a, b, c, d, e)\n Set fso = CreateObject(\"Scripting.FileSystemObject\")"
                "\nEnd Function"),
            "error: VBScript runtime error 429 at line 2: CreateObject is not available: scripts "
            "here cannot create objects (no files, shells or programs)");
}

// ----- cipher

struct Vector {
  std::string phrase;
  std::string plain;
  std::string base64;
};

// From blowfish_vectors.py (Python's cryptography package).
const Vector kVectors[] = {
    {"secret", "Hello, World!", "s/kmljQC+XgvS/9EBG=="},
    {"secret", "A", "ug=="},
    {"", "eight by", "VPspl4NvaGM="},
    {"", "nine byte", "X+LqCWmzXLra"},
    {"Grüße", "Smörgåsbord, 17 b", "STe4vnednxfdmh3lbpYISZLzIg=="},
};

// 512 bytes: every byte value from 0 to 255, twice.
std::string binaryPlain() {
  std::string bytes;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Expected Base64 of `binaryPlain` encrypted with the 100-character key used in `FilesRoundTrip`.
const char* kBinaryBase64 =
    "MP3HSQg4h4zWFJReUHJhYLbTEmh5EALgiuH0fVf+1o9azXWyqKI1KA5Wmy5rh6u2rixRyC3vOF3sFsxKdUP85h84dsUZ"
    "bJg+JIpyDBHakGCf87VNVxskKM4I93QVa6geQ1XcKUM5Zddv08GeBqxaA2UYEPU/0ktWlNOJvkHtLqwFxc8x22QKUBmA"
    "Au9dR4dL61TWMtc1ro23R+lOUFWjE7z3HOn3B4y4YaPQJLNSPS+mZmqZwgQMqjVgGDCsoU8TINRFKkWvyifVSEHP/vk6"
    "Xx8GrxjqVu3s2/PAF0QkZUY69a0dd03cNlNbzQv4dwE4T8fuv+5BzFZzP9vjEfZqEawyymD2EcHq+ZgN/q18ry8UoOIJ"
    "6EQ+zJ3NJWDKEq3cN/FNmuZCkm0JORsBQjYVxsjkYPkE0wz63zhWpbMPn+c4iGxRIEr3wKAn3GuaKQSmmf4yuVGP1nHN"
    "Iev2d+VWpPltMhTjHDp7+QKLyC8kafE4w6OwOT/Ao7hCpeH9+aBCltnptmFo0YC77fKEm6lvyKTfuV61qSDnHQaxo2lv"
    "A6QGUmPnk3/QZ9KFTIgQLsTcQ+i2Qs/zLiUu3kLnXn3WVRSoYqOOqtI7/vJV8mqNRBQYZCqO5Zj810aPGBE//C8AlBIp"
    "MJRTzPEz6JMvzwaY2sjuSWVOUg5BTZK/QkUj+V0=";

TEST_F(ScriptsTest, TextsEncryptToKnownVectorsAndBack) {
  for (const Vector& v : kVectors) {
    var("k") = v.phrase;
    var("t") = v.plain;
    run("vantorel.blowfishenc", "k,t,c");
    EXPECT_EQ(var("c"), v.base64) << v.plain;
    run("vantorel.blowfishenc", "k,t,again");
    // Encryption is deterministic: the same key and text give the same ciphertext.
    EXPECT_EQ(var("again"), var("c")) << "the same text gives the same ciphertext";
    run("vantorel.blowfishdec", "k,c,back");
    EXPECT_EQ(var("back"), v.plain);
  }
}

TEST_F(ScriptsTest, CiphertextKeepsTheLength) {
  var("k") = "length";
  for (size_t n : {0, 1, 2, 3, 7, 8, 9, 64, 1000}) {
    var("t") = std::string(n, 'x');
    run("vantorel.blowfishenc", "k,t,c");
    // Base64 of exactly n bytes: 4 characters per 3 bytes, rounded up.
    EXPECT_EQ(var("c").size(), (n + 2) / 3 * 4) << n;
    EXPECT_EQ(var("c").find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    run("vantorel.blowfishdec", "k,c,back");
    EXPECT_EQ(var("back"), var("t"));
  }
}

TEST_F(ScriptsTest, DecryptionIsLenient) {
  var("k") = "secret";
  // Characters outside the alphabet are skipped.
  var("c") = " s/qv\r\npxZC+Fk*jW/2IVA==";
  run("vantorel.blowfishdec", "k,c,back");
  EXPECT_EQ(var("back"), "Hello, World!");
  // A wrong pass phrase gives other text, not an error; bytes that are no
  // UTF-8 are read in the Windows code page.
  var("c") = "s/kmljQC+XgvS/9EBG==";
  var("wrong") = "Secret";
  // The wrong phrase differs only in case and yields other, non-empty text with no error.
  EXPECT_EQ(errorOf("vantorel.blowfishdec", "wrong,c,other"), "");
  EXPECT_NE(var("other"), "Hello, World!");
  EXPECT_FALSE(var("other").empty());
  // A text encrypted on Windows in its code page (blowfish_vectors.py)
  // arrives as the same characters.
  var("c") = "vKLn92rvkJQPCQ==";
  run("vantorel.blowfishdec", "k,c,windows");
  EXPECT_EQ(var("windows"), "Grüße café");
  // Incomplete groups end the text.
  var("c") = "s/qvp";
  run("vantorel.blowfishdec", "k,c,part");
  EXPECT_EQ(var("part"), "Hel");
  // Parameter 1 of these commands is marked secret.
  EXPECT_TRUE(table.find("vantorel.blowfishenc")->isSecret(1));
  EXPECT_TRUE(table.find("vantorel.blowfishdec_file")->isSecret(1));
}

TEST_F(ScriptsTest, FilesRoundTrip) {
  var("k") = std::string(100, 'x');
  var("src") = path("plain.bin");
  var("enc") = path("cipher.txt");
  var("dec") = path("restored.bin");
  writeFile("plain.bin", binaryPlain());
  run("vantorel.blowfishenc_file", "k,src,enc");
  EXPECT_EQ(readFile("cipher.txt"), kBinaryBase64);
  run("vantorel.blowfishdec_file", "k,enc,dec");
  EXPECT_EQ(readFile("restored.bin"), binaryPlain());

  // A large file: one line of Base64, back to the same bytes.
  std::string big;
  // 300000 varied bytes; its Base64 length, 400000 characters, must arrive as one line.
  for (int i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) >> 3);
  writeFile("plain.bin", big);
  run("vantorel.blowfishenc_file", "k,src,enc");
  const std::string text = readFile("cipher.txt");
  EXPECT_EQ(text.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  run("vantorel.blowfishdec_file", "k,enc,dec");
  EXPECT_EQ(readFile("restored.bin"), big);

  // Empty files stay empty; "\" separators are accepted.
  writeFile("empty.bin", "");
  var("src") = path("empty.bin");
  // The target is given with a "\" separator and still lands as "empty.txt" in the test root.
  var("enc") = root + "\\empty.txt";
  run("vantorel.blowfishenc_file", "k,src,enc");
  EXPECT_TRUE(exists("empty.txt"));
  EXPECT_EQ(readFile("empty.txt"), "");
  // The directory must hold exactly these names, so no temporary pieces of the runs remain.
  EXPECT_EQ(entries(""), (std::vector<std::string>{"cipher.txt", "cwd", "empty.bin", "empty.txt",
                                                   "plain.bin", "restored.bin", "tmp"}));
}

TEST_F(ScriptsTest, FileFailuresLeaveNothingHalfWritten) {
  var("k") = "k";
  var("missing") = path("missing.bin");
  var("target") = path("target.txt");
  EXPECT_EQ(errorOf("vantorel.blowfishenc_file", "k,missing,target"),
            "Cannot open file " + path("missing.bin"));
  EXPECT_EQ(errorOf("vantorel.blowfishdec_file", "k,missing,target"),
            "Cannot open file " + path("missing.bin"));
  // Failing to open the source creates no target.
  EXPECT_FALSE(exists("target.txt"));

  var("src") = path("src.bin");
  writeFile("src.bin", std::string(100000, 'a'));
  var("nofolder") = path("no/such/folder.txt");
  EXPECT_EQ(errorOf("vantorel.blowfishenc_file", "k,src,nofolder"),
            "Cannot create file " + path("no/such/folder.txt"));

  // A disk that fills up: the old target stays as it was, no pieces left.
  writeFile("target.txt", "old content");
  {
    // Writes are capped at 4096 bytes only inside this block, while the output would be (100000 +
    // 2) / 3 * 4 = 133336 bytes.
    FileSizeLimit limit(4096);
    EXPECT_EQ(errorOf("vantorel.blowfishenc_file", "k,src,target"),
              "Cannot create file " + path("target.txt"));
  }
  EXPECT_EQ(readFile("target.txt"), "old content");
  // A read-only target is refused and kept; a writable one keeps its mode.
  chmod(path("target.txt").c_str(), 0444);
  EXPECT_EQ(errorOf("vantorel.blowfishenc_file", "k,src,target"),
            "Cannot create file " + path("target.txt"));
  EXPECT_EQ(readFile("target.txt"), "old content");
  chmod(path("target.txt").c_str(), 0640);
  // After the replacement the target keeps its 0640 mode and holds the full 133336 characters.
  run("vantorel.blowfishenc_file", "k,src,target");
  struct stat st {};
  ASSERT_EQ(stat(path("target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile("target.txt").size(), (100000u + 2) / 3 * 4);
  // Only the source and target remain; no temporary files are left behind.
  EXPECT_EQ(entries(""), (std::vector<std::string>{"cwd", "src.bin", "target.txt", "tmp"}));
}

}  // namespace
}  // namespace vantorel::testing
