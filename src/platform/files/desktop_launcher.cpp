/*
 * Turns shortcut fields into freedesktop launcher text and writes it. desktopEntryText checks the
 * target on disk to choose Type=Application with Exec, or Type=Link with a file URL, and escapes
 * every string value. writeLauncher writes the text through writeWholeFile, then adds execute bits
 * matching the read bits.
 */
#include "platform/files/desktop_launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>

#include "platform/files/whole_file.h"

namespace vantorel::files {
namespace {

// A string value: backslash and control characters escaped.
std::string escapeValue(const std::string& text) {
  // Only backslash, newline, carriage return and tab are escaped; every other byte passes through
  // unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// One quoted Exec argument: `"`, "`", "$" and "\" escaped inside quotes,
// "%" doubled (field codes), then the string-level escaping on top.
std::string execArgument(const std::string& text) {
  // Two layers of escaping. First the quoting inside the Exec value, with "%" doubled so "100%" is
  // not read as a field code. Then escapeValue doubles each backslash again, so the target a\b is
  // written as "a\\\\b".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return escapeValue(quoted);
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // The target must be a regular file that this process may execute, and it must also carry at
  // least one execute bit in its mode.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0 &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

}  // namespace

std::string desktopEntryText(const LauncherFields& f) {
  std::string text = "[Desktop Entry]\n";
  const bool program = isExecutableFile(f.target);
  text += program ? "Type=Application\n" : "Type=Link\n";
  text += "Name=" + escapeValue(f.name) + "\n";
  if (!f.comment.empty()) text += "Comment=" + escapeValue(f.comment) + "\n";
  if (program) {
    text += "Exec=" + execArgument(f.target) + "\n";
  } else {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(f.target));
    text += "URL=" + escapeValue(url.toString(QUrl::FullyEncoded).toStdString()) + "\n";
  }
  if (!f.workingFolder.empty()) text += "Path=" + escapeValue(f.workingFolder) + "\n";
  if (!f.iconFile.empty()) text += "Icon=" + escapeValue(f.iconFile) + "\n";
  // Written even when the index is 0.
  text += "X-Vantorel-IconIndex=" + std::to_string(f.iconIndex) + "\n";
  return text;
}

std::string launcherPath(const std::string& shortcutPath) {
  const size_t n = shortcutPath.size();
  // Names shorter than four characters cannot end in ".lnk" and are returned unchanged. "Foo.LNK"
  // becomes "Foo.desktop".
  if (n >= 4) {
    std::string ending = shortcutPath.substr(n - 4);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ending == ".lnk") return shortcutPath.substr(0, n - 4) + ".desktop";
  }
  return shortcutPath;
}

void writeLauncher(const std::string& path, const LauncherFields& fields) {
  writeWholeFile(path, desktopEntryText(fields));
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    // Execute wherever read is allowed: the desktop trusts it then.
    const mode_t readBits = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    // Shifting the read bits right by two gives the execute bit of the same class: 0400 becomes
    // 0100, so mode 0644 becomes 0755. When stat fails, the mode is left as it is and no error is
    // reported.
    chmod(path.c_str(), (st.st_mode & 07777) | (readBits >> 2));
  }
}

}  // namespace vantorel::files
