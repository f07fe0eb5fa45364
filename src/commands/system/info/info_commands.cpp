/*
 * Registers the "info" family's commands. Each command reads something from the clock, the screen,
 * the X11 desktop, the processor, memory, the network, the command line or the environment, then
 * writes it as text into the variable named by one of its parameters. Handlers read their
 * parameters from the Call by position and write results with write, writeBool or writeNumber. The
 * display-mode, window-list and long-time helpers are exposed so the host and tests can call them
 * directly. The only state is InfoState's optional argument list, which vantorel.cmdparameters
 * reads; when it is unset, /proc/self/cmdline is read on each call.
 */
#include "commands/system/info/info_commands.h"

#include <unistd.h>
#include <QCursor>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "platform/system/icmp_echo.h"
#include "platform/system/system_info.h"
#include "platform/x11/x11_desktop.h"

namespace vantorel {

namespace {

// Family tag passed with every command this file adds to the table.
constexpr const char* kFamily = "info";

// Sort key of one character in the platform's textual order: punctuation
// before digits before letters, letters without case.
int collationKey(char c) {
  // Digits map to 100–109 and letters to 200–225, so 'b' and 'B' both give 201. Any other byte
  // maps to a negative key: '-' (45) gives 45 - 256 = -211, and bytes above 127 give -128..-1.
  // Either way it sorts before every digit.
  if (c >= '0' && c <= '9') return 100 + (c - '0');
  if (c >= 'A' && c <= 'Z') return 200 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 200 + (c - 'a');
  return static_cast<unsigned char>(c) - 256;  // punctuation first
}

// Compares the texts key by key, and a text that is a prefix of the other sorts first. Since case
// is ignored, entries differing only in letter case are equivalent for std::sort.
bool textBefore(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return collationKey(x) < collationKey(y);
  });
}

// A host-supplied list wins. Otherwise /proc/self/cmdline is split at NUL bytes. For example,
// "prog\0a\0b\0" gives "prog", "a", "b", and the final NUL adds no empty entry because the loop
// stops once start reaches the size. An empty or unreadable file gives an empty list.
std::vector<std::string> programArguments(const InfoState& state) {
  if (state.arguments) return *state.arguments;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Without a terminating NUL, the remaining text became the last argument above, so the loop
    // ends here.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!out.empty()) out.erase(out.begin());  // the program itself: index 0 is its full path
  return out;
}

// readlink does not add a terminator, so only the n bytes it returned are used. A failed read
// gives "".
std::string executablePath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Qt reports geometry in device-independent pixels, so it is scaled by the device pixel ratio and
// rounded: 1280 at ratio 1.5 gives 1920. Without a QGuiApplication or a primary screen, 0 and 0
// are written.
void getResolution(Call& call) {
  const std::string widthName = call.name(1);
  const std::string heightName = call.name(2);
  int width = 0, height = 0;
  if (qGuiApp && QGuiApplication::primaryScreen()) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen->devicePixelRatio();
    width = static_cast<int>(std::lround(screen->geometry().width() * ratio));
    height = static_cast<int>(std::lround(screen->geometry().height() * ratio));
  }
  call.write(widthName, std::to_string(width));
  call.write(heightName, std::to_string(height));
}

// The X11 pointer query comes first. QCursor is used only when that query yields nothing and a
// QGuiApplication exists, and otherwise 0,0 is written.
void getMousePosition(Call& call) {
  const std::string xName = call.name(1);
  const std::string yName = call.name(2);
  int x = 0, y = 0;
  if (auto p = x11::pointerPosition()) {
    x = p->first;
    y = p->second;
  } else if (qGuiApp) {
    const QPoint p = QCursor::pos();
    x = p.x();
    y = p.y();
  }
  call.write(xName, std::to_string(x));
  call.write(yName, std::to_string(y));
}

// The time-out is read as a 32-bit integer and passed in milliseconds to icmpEcho, whose success
// is written as a boolean.
void ping(Call& call) {
  const std::string host = call.value(1);
  const int timeout = call.integer32(2);
  const std::string result = call.name(3);
  call.writeBool(result, icmpEcho(host, timeout));
}

}  // namespace

// Drops every 't' outside quoted literals from the locale's long time format. Quote characters are
// kept, so literal text stays valid. For example, "HH:mm:ss t" becomes "HH:mm:ss " and is trimmed
// to "HH:mm:ss", while a 't' inside '...' survives.
std::string localLongTime() {
  const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  // The long format carries the time zone ("t"); the clock text has none.
  QString clean;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u't') continue;
    clean.append(c);
  }
  return QLocale::system().toString(QTime::currentTime(), clean.trimmed()).toStdString();
}

std::string displayModeList() {
  std::vector<std::string> entries;
  for (const x11::DisplayMode& m : x11::displayModes()) {
    // The colour count is 2 to the bits per pixel: 24 bits gives 16777216, and 64 or more bits,
    // which the shift cannot hold, gives 0.
    const unsigned long long colours = m.bitsPerPixel >= 64 ? 0 : 1ULL << m.bitsPerPixel;
    entries.push_back(std::to_string(m.width) + "x" + std::to_string(m.height) + ":" +
                      std::to_string(colours));
  }
  // Sorted as text, not by number, so "1024x768:..." comes before "800x600:..." because '1'
  // precedes '8'.
  std::sort(entries.begin(), entries.end(), textBefore);
  return separatedList(entries, ",");
}

std::string windowListText() {
  std::string out;
  for (const x11::TopLevelWindow& w : x11::topLevelWindows()) {
    // Untitled, hidden and zero-sized windows are skipped.
    if (w.title.empty() || !w.visible || w.width <= 0 || w.height <= 0) continue;
    // Titles are read into a buffer of 255 characters.
    QString title = QString::fromStdString(w.title);
    // Keeps 255 UTF-16 units, or 254 when the 255th unit is a high surrogate, so that a surrogate
    // pair is never split.
    if (title.size() > 255) title.truncate(title.at(254).isHighSurrogate() ? 254 : 255);
    // Every entry begins with ";", so a non-empty result starts with ";" and an empty one means no
    // window qualified.
    out += ";" + title.toStdString() + "," + std::to_string(w.id);
  }
  return out;
}

void addInfoCommands(CommandTable& table, InfoState& state) {
  using P = ParamSpec;
  // Value parameters supply their text, and name parameters give the name of the variable a result
  // is written to.
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;

  table.add({"vantorel.getlocaltime",
             kFamily,
             {P{"result", name}},
             "Writes the local time in the long time format (no date).",
             [](Call& call) { call.write(call.name(1), localLongTime()); }});
  table.add({"vantorel.getresolution",
             kFamily,
             {P{"width", name}, P{"height", name}},
             "Writes the primary screen's width and height in pixels.",
             getResolution});
  table.add({"vantorel.getcpuspeed",
             kFamily,
             {P{"result", name}},
             "Measures the processor clock for half a second; writes whole MHz.",
             [](Call& call) {
               const std::string result = call.name(1);
               call.writeNumber(result, std::llround(sysinfo::cpuSpeedMHz()));
             }});
  table.add({"vantorel.getramsize",
             kFamily,
             {P{"result", name}},
             "Writes the physical memory in kilobytes.",
             [](Call& call) {
               const std::string result = call.name(1);
               // Bytes are divided by 1024 as a double and formatted with the locale's decimal
               // separator: 8589934592 bytes gives 8388608.
               call.write(result, sysinfo::generalNumberText(
                                      static_cast<double>(sysinfo::totalMemoryBytes()) / 1024.0,
                                      localeSeparators().decimal));
             }});
  table.add({"vantorel.getipaddress",
             kFamily,
             {P{"result", name}},
             "Writes the last IPv4 address the host name resolves to (empty when none).",
             [](Call& call) {
               const std::string result = call.name(1);
               call.write(result, sysinfo::hostAddress());
             }});
  table.add({"vantorel.hdserial",
             kFamily,
             {P{"result", name}},
             "Writes the root file system's serial as XXXX-XXXX (0000-0000 when unknown).",
             [](Call& call) {
               const std::string result = call.name(1);
               call.write(result, sysinfo::hdSerialText());
             }});
  table.add({"vantorel.getosversion",
             kFamily,
             {P{"result", name}},
             "Writes the Windows version class; on Linux always \"other\".",
             [](Call& call) {
               const std::string result = call.name(1);
               call.write(result, sysinfo::versionClass());
             }});
  table.add(
      {"vantorel.getdisplaymodes",
       kFamily,
       {P{"result", name}},
       "Writes the display modes as \"WxH:colours\" entries, sorted as text, joined by \",\".",
       [](Call& call) {
         const std::string result = call.name(1);
         call.write(result, displayModeList());
       }});
  table.add({"vantorel.checkconnection",
             kFamily,
             {P{"result", name}},
             "Writes \"true\" when a network connection is up.",
             [](Call& call) {
               const std::string result = call.name(1);
               call.writeBool(result, sysinfo::connectionState().connected());
             }});
  table.add({"vantorel.checkconnection_adv",
             kFamily,
             {P{"result", name}},
             "Writes how the machine is connected (LAN, modem, proxy) or \"Not connected\".",
             [](Call& call) {
               const std::string result = call.name(1);
               call.write(result, sysinfo::connectionKindText(sysinfo::connectionState()));
             }});
  table.add({"vantorel.checkconnection_ping",
             kFamily,
             {P{"host", value}, P{"timeout", value}, P{"result", name}},
             "Sends one ICMP echo; writes \"true\" when the reply came within the time-out (ms).",
             ping});
  table.add({"vantorel.getwindowlist",
             kFamily,
             {P{"result", name}},
             "Writes \";title,id\" for every visible titled top-level window, topmost first.",
             [](Call& call) {
               const std::string result = call.name(1);
               call.write(result, windowListText());
             }});
  table.add({"vantorel.getmouseposition",
             kFamily,
             {P{"x", name}, P{"y", name}},
             "Writes the pointer's screen position.",
             getMousePosition});
  table.add({"vantorel.cmdparameters",
             kFamily,
             {P{"index", value}, P{"result", name}},
             "Writes command-line argument <index> (0: the program's path; empty past the last).",
             [&state](Call& call) {
               // The index is converted leniently with the locale's separators. An index of 0
               // gives the executable's link target rather than the stored argument list. Negative
               // indexes give "".
               const Separators s = localeSeparators();
               const int64_t index = lenientInteger(call.value(1), s.decimal, s.thousands);
               const std::string result = call.name(2);
               std::string text;
               if (index == 0) {
                 text = executablePath();
               } else if (index > 0) {
                 const auto args = programArguments(state);
                 // Index 1 is the first argument after the program: with arguments {"-x",
                 // "f.dir"}, index 2 gives "f.dir" and index 3 gives "".
                 if (static_cast<uint64_t>(index) <= args.size()) text = args[index - 1];
               }
               call.write(result, text);
             }});
  table.add({"vantorel.getenvvar",
             kFamily,
             {P{"variable", value}, P{"result", name}},
             "Writes the environment variable's value (empty when unset).",
             [](Call& call) {
               const std::string variable = call.value(1);
               const std::string result = call.name(2);
               // An empty name is not passed to getenv and gives "".
               const char* v = variable.empty() ? nullptr : std::getenv(variable.c_str());
               call.write(result, v ? v : "");
             }});
  table.add({"vantorel.setenvvar",
             kFamily,
             {P{"variable", value}, P{"value", value}},
             "Sets an environment variable of this process; programs started later inherit it.",
             [](Call& call) {
               const std::string variable = call.value(1);
               const std::string text = call.value(2);
               // An unusable name ("" or with "=") is refused by the system; as
               // on Windows the refusal is not reported.
               if (!variable.empty() && variable.find('=') == std::string::npos)
                 setenv(variable.c_str(), text.c_str(), 1);
             }});
  table.add({"vantorel.other",
             kFamily,
             {P{"p1", value}, P{"p2", value}, P{"p3", value}},
             "Reads its three parameters and does nothing else.",
             [](Call& call) {
               call.value(1);
               call.value(2);
               call.value(3);
             }});
}


// Built once as a function-local static. The factory copies StartArguments into the state when the
// context holds one; otherwise arguments stays unset and the /proc fallback applies.
const Family& infoFamily() {
  static const Family family = makeFamily<InfoState>(
      "info",
      [](FamilyContext& ctx) {
        auto state = std::make_unique<InfoState>();
        if (const StartArguments* args = ctx.find<StartArguments>()) state->arguments = args->list;
        return state;
      },
      addInfoCommands);
  return family;
}

}  // namespace vantorel
