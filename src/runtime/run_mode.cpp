#include "runtime/run_mode.h"

#include <algorithm>

namespace vantorel {
namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

RunMode chooseRunMode(const std::vector<std::string>& arguments, const std::string& executablePath) {
  if (!arguments.empty()) {
    const std::string first = upper(arguments.front());
    const std::string head = first.substr(0, 2);
    if (first == "/S") return RunMode::ScreenSaver;
    if (head == "/C" || head == "-C") return RunMode::Configure;
    if (head == "/P") return RunMode::Preview;
  }
  // The last three characters of the path, not the text after the last dot.
  // Linux programs carry no extension, so a file name without one is an
  // application too.
  const std::string tail =
      upper(executablePath.size() >= 3 ? executablePath.substr(executablePath.size() - 3)
                                       : executablePath);
  if (tail == "EXE") return RunMode::Application;
  if (tail == "SCR") return RunMode::Configure;
  const size_t slash = executablePath.rfind('/');
  const std::string fileName =
      slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  if (!fileName.empty() && fileName.find('.') == std::string::npos) return RunMode::Application;
  return RunMode::None;
}

const char* runModeName(RunMode mode) {
  switch (mode) {
    case RunMode::Application: return "application";
    case RunMode::ScreenSaver: return "screen saver";
    case RunMode::Configure: return "configuration";
    case RunMode::Preview: return "preview";
    case RunMode::None: return "none";
  }
  return "none";
}

std::string programBaseName(const std::string& executablePath) {
  const size_t slash = executablePath.rfind('/');
  std::string name =
      slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace vantorel
