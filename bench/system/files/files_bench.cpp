// Builds a tree of N files (default 100,000) in a temporary folder, then
// times whole runs side by side: "vantorel.findfile" against
// `find -iname` (our masks ignore letter case, as Windows does) and
// "vantorel.getfoldersize" against `du -sb`. Each run is repeated and the
// best and median times are printed with the results, so that both sides
// are seen to agree on what they found.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "bridge/command_table.h"
#include "commands/system/files/file_commands.h"
#include "support/fake_player.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times in milliseconds of one series of runs: the fastest one and the middle one of the sorted
// list.
struct Timing {
  double best = 0, median = 0;
};

// runs must be at least one, since the result reads the first element of the sorted times.
Timing timeRuns(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // Index size/2 gives the third of five runs; with four runs it takes the upper of the two middle
  // values.
  return {ms.front(), ms[ms.size() / 2]};
}

// Runs a shell command and returns all of its standard output. If the pipe cannot be opened, it
// returns an empty text; the exit status is ignored.
std::string runTool(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// 100 top folders of 10 subfolders each; every fourth file ends in .txt and
// carries a few bytes.
long buildTree(const std::string& root, long files) {
  const long leaves = 1000;
  // The count is rounded up: 100,000 files give 100 per leaf, while 100,001 give 101, and the made
  // < files checks then stop before the last leaves fill.
  const long perLeaf = (files + leaves - 1) / leaves;
  // made also counts files whose open failed, because it advances in the loop header. bytes counts
  // only bytes actually written.
  long made = 0, bytes = 0;
  const std::string content = "some bytes\n";
  for (long top = 0; top < 100 && made < files; ++top) {
    const std::string topDir = root + "/d" + std::to_string(top);
    mkdir(topDir.c_str(), 0755);
    for (long sub = 0; sub < 10 && made < files; ++sub) {
      const std::string leaf = topDir + "/s" + std::to_string(sub);
      mkdir(leaf.c_str(), 0755);
      for (long i = 0; i < perLeaf && made < files; ++i, ++made) {
        // f0, f4, f8 and so on end in .txt, so 100 files per leaf give 25 .txt files and the
        // default tree has 25,000.
        const std::string name = leaf + "/f" + std::to_string(i) + (i % 4 == 0 ? ".txt" : ".dat");
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) continue;
        // Each file holds 0, 1 or 2 copies of the 11-byte text by i % 3. For example, i = 2 makes
        // 22 bytes in two writes.
        const size_t size = static_cast<size_t>(i % 3) * content.size();
        for (size_t w = 0; w < size; w += content.size())
          if (write(fd, content.data(), content.size()) > 0)
            bytes += static_cast<long>(content.size());
        close(fd);
      }
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are the file count, then the number of runs; a non-numeric text reads as 0.
  const long files = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // The temporary folder and the whole tree are removed when dir goes out of scope at the end of
  // main.
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::string root = dir.path().toStdString() + "/tree";
  mkdir(root.c_str(), 0755);
  std::printf("building %ld files under %s ...\n", files, root.c_str());
  const auto built = Clock::now();
  const long bytes = buildTree(root, files);
  std::printf("built in %.0f ms (%ld bytes in files)\n\n",
              std::chrono::duration<double, std::milli>(Clock::now() - built).count(), bytes);

  vantorel::testing::FakePlayer player;
  vantorel::BridgeState bridge;
  vantorel::CommandTable table;
  vantorel::FilesState state;
  vantorel::addFileCommands(table, state);
  // The Call is made without a row, so reads are not checked against declared parameters; the
  // handler is looked up by name and called directly.
  auto run = [&](const std::string& command, const std::string& arguments) {
    vantorel::Call call(player, bridge, command, arguments);
    table.find(command)->handler(call);
  };
  // The argument lists name these variables, and each command's result is read back from "r".
  player.variables["p"] = root + "/*.txt";
  player.variables["folder"] = root;

  // A first walk of each kind fills the page cache for both sides.
  runTool("find '" + root + "' -iname '*.txt' | wc -l");

  std::string found;
  const Timing ours = timeRuns(runs, [&] {
    run("vantorel.findfile", "p,r");
    found = player.variables["r"];
  });
  // Results are separated by ";", so "a;b;c" counts 3 and an empty result counts 0.
  const long ourCount = found.empty() ? 0 : std::count(found.begin(), found.end(), ';') + 1;
  std::string findOut;
  const Timing theirs =
      timeRuns(runs, [&] { findOut = runTool("find '" + root + "' -iname '*.txt'"); });
  // find prints one path per line, so counting newlines counts the paths it found.
  const long findCount = std::count(findOut.begin(), findOut.end(), '\n');
  std::printf("%-34s %10s %10s %10s\n", "whole run", "best ms", "median ms", "found");
  std::printf("%-34s %10.1f %10.1f %10ld\n", "vantorel.findfile *.txt", ours.best, ours.median,
              ourCount);
  std::printf("%-34s %10.1f %10.1f %10ld\n", "find -iname '*.txt'", theirs.best, theirs.median,
              findCount);

  std::string size;
  const Timing oursSize = timeRuns(runs, [&] {
    run("vantorel.getfoldersize", "folder,r");
    size = player.variables["r"];
  });
  std::string duOut;
  const Timing du = timeRuns(runs, [&] { duOut = runTool("du -sb '" + root + "'"); });
  std::printf("%-34s %10.1f %10.1f %10s\n", "vantorel.getfoldersize", oursSize.best,
              oursSize.median, size.c_str());
  std::printf("%-34s %10.1f %10.1f %10s\n", "du -sb", du.best, du.median,
              duOut.substr(0, duOut.find('\t')).c_str());
  std::printf(
      "\n(du -sb also counts the folders' own sizes; getfoldersize counts file bytes only.\n"
      " The tools' times include starting a process.)\n");
  // Exit code 2 means the two file counts differ; the folder sizes are printed but not compared.
  return ourCount == findCount ? 0 : 2;
}
