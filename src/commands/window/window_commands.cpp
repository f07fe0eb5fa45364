/*
 * Registers the "window" family's commands. Each handler reads its parameters from a Call and acts
 * on the host window, the player or the family's WindowCommandState. windowFamily builds that
 * state once with the WindowHost taken from the family context, and addWindowCommands captures
 * pointers to host and state in the handlers that need them. Geometry commands work on the outer
 * frame rectangle. The mask is kept as an RGB32 image in the state so that later additions paint
 * onto it, and hiding the caption stores the frame margins so that the caption can be put back.
 */
#include "commands/window/window_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QBitmap>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bridge/nested_wait.h"
#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/message_box.h"
#include "platform/desktop/taskbar.h"
#include "platform/files/whole_file.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "window";
namespace fs = std::filesystem;

// Every window command goes through this, so a host without a window becomes a CommandError rather
// than a null dereference.
QWidget& windowOf(WindowHost& host) {
  QWidget* w = host.window();
  if (!w) throw CommandError("There is no host window");
  return *w;
}

// Without arguments, or with any mode but "ask", the window closes straight away. With "ask", an
// OK/Cancel box shows the message, and anything but OK returns before the exit state is touched.
void exitCommand(Call& call, WindowHost& host) {
  if (call.hasArguments()) {
    const std::string mode = call.value(1);
    const std::string message = call.value(2);
    if (mode == "ask") {
      MessageBoxRequest box;
      box.text = message;
      box.caption = applicationTitle();
      box.icon = MessageIcon::Information;
      box.buttons = MessageButtons::OkCancel;
      if (showMessageBox(box, host.window()) != MessageAnswer::Ok) return;
    }
  }
  // Both flags are set before the close request is made.
  ExitState& exit = host.exitState();
  exit.exitRequested = true;
  exit.forcedExit = true;
  host.requestClose();
}

void setVarCommand(Call& call) {
  // Both by value: parameter 1 names the variable holding the target name.
  const std::string name = call.value(1);
  const std::string value = call.value(2);
  call.write(name, value);
}

// The box carries only the number as text and the application title as caption; its other fields
// keep their defaults.
void versionCommand(Call& call, WindowHost& host) {
  const int version = call.player().flashVersion();
  MessageBoxRequest box;
  box.text = std::to_string(version);
  box.caption = applicationTitle();
  showMessageBox(box, host.window());
}

// Blending is switched on before the text is parsed, so a non-integer still leaves it on and shows
// the box. An integer outside 0 to 255, such as 300, shows no box and leaves the opacity as it
// was.
void alphaCommand(Call& call, WindowHost& host) {
  const std::string text = call.value(1);
  host.setAlphaBlending(true);
  int64_t opacity;
  try {
    opacity = strictInteger(text);
  } catch (const CommandError&) {
    MessageBoxRequest box;
    box.text = "Alpha values can only be integers between 0 and 255.";
    box.caption = applicationTitle();
    showMessageBox(box, host.window());
    return;
  }
  if (opacity >= 0 && opacity <= 255) host.setOpacity(static_cast<int>(opacity));
}

// Outer size and place: the frame around the client area counts.
QSize frameExtra(const QWidget& w) {
  // Example: a frame of 810 x 640 around a client of 800 x 600 gives an extra of 10 x 40.
  const QRect frame = w.frameGeometry(), inner = w.geometry();
  return {frame.width() - inner.width(), frame.height() - inner.height()};
}

// An outer width of 500 with a 10-pixel extra resizes the client to 490 wide. The result never
// goes below 1, so a width of 0 or less gives a 1-pixel client.
void setOuterWidth(QWidget& w, int width) {
  w.resize(std::max(1, width - frameExtra(w).width()), w.height());
}
void setOuterHeight(QWidget& w, int height) {
  w.resize(w.width(), std::max(1, height - frameExtra(w).height()));
}

void sizeCommand(Call& call, WindowHost& host) {
  QWidget& w = windowOf(host);
  // The width is set before the height is read: a bad height leaves the
  // new width in place.
  setOuterWidth(w, call.integer32(1));
  setOuterHeight(w, call.integer32(2));
}

// As with the size, left is applied before top is read, so a bad top leaves the window moved
// sideways. Each move keeps the other coordinate of the current frame.
void positionCommand(Call& call, WindowHost& host) {
  QWidget& w = windowOf(host);
  const int left = call.integer32(1);
  w.move(left, w.frameGeometry().top());
  const int top = call.integer32(2);
  w.move(w.frameGeometry().left(), top);
}

void pause(int milliseconds) { waitFor(std::chrono::milliseconds(milliseconds)); }

// Each round moves the frame 2 pixels down-right of where it started, then 2 up-left, with a 10 ms
// pause after each, so a count of 3 makes six moves. A count of 0 or less moves nothing but still
// puts the window back at its starting point.
void shakeCommand(Call& call, WindowHost& host) {
  QWidget& w = windowOf(host);
  const int64_t count = call.integer(1);
  const QPoint home = w.frameGeometry().topLeft();
  for (int64_t i = 0; i < count; ++i) {
    w.move(home + QPoint(2, 2));
    pause(10);
    w.move(home - QPoint(2, 2));
    pause(10);
  }
  w.move(home);
}

void loadSwfCommand(Call& call) {
  const std::string path = slashPath(call.value(1));
  // From the current folder plus the path (an absolute path names the file
  // itself) to the same place under the temporary folder, where the movie
  // then finds it as the temporary folder plus the path.
  const fs::path source = (fs::current_path() / path).lexically_normal();
  const fs::path target = fs::path(QDir::tempPath().toStdString() + "/" + path).lexically_normal();
  // The descriptor opened here is the one both checked with fstat and copied, so the file tested
  // is the file read.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CommandError("Cannot copy " + source.string() + ": " + std::strerror(errno));
  // Closes the descriptor on every way out, including each throw below.
  const std::unique_ptr<int, void (*)(int*)> in(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat st {};
  // Folders and other non-regular files are refused as "not a file".
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw CommandError("Cannot copy " + source.string() + ": not a file");
  std::error_code ec;
  // A path that leads back to the file itself: it is in place already, and
  // replacing it would first lose it.
  if (fs::equivalent(source, target, ec)) return;
  // Missing folders on the way to the target are made first.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  // The old copy is replaced in one rename, never left half-written.
  if (!files::replaceFileWith(target.string(), 0,
                              [fd](int out) { return files::copyFileContents(fd, out); }))
    throw CommandError("Cannot copy " + source.string() + " to " + target.string());
}

// Whatever the file's own layout, the result is RGB32, so the stored mask always has one pixel
// format.
QImage loadBitmap(const std::string& path) {
  QImage image;
  if (!image.load(QString::fromStdString(path)))
    throw CommandError("Cannot load the picture " + path);
  return image.convertToFormat(QImage::Format_RGB32);
}

// The picture replaces any earlier mask in the state, and later maskadd calls paint onto this
// copy.
void maskOnCommand(Call& call, WindowHost& host, WindowCommandState& state) {
  const std::string path = call.path(1);
  QWidget& w = windowOf(host);
  state.mask = loadBitmap(path);
  w.setMask(maskRegion(state.mask));
}

// Parameters and the picture are read before the mask check, so a bad file is reported ahead of a
// missing mask. Only the picture's top-left 40 x 40 pixels are drawn, placed at x, y. The region
// is then rebuilt from the whole image, keyed again on its top-left pixel, so a piece drawn over
// that corner changes the colour cut away.
void maskAddCommand(Call& call, WindowHost& host, WindowCommandState& state) {
  const int x = call.integer32(1);
  const int y = call.integer32(2);
  const std::string path = call.path(3);
  QWidget& w = windowOf(host);
  const QImage piece = loadBitmap(path);
  if (state.mask.isNull()) throw CommandError("There is no window mask to add to");
  QPainter painter(&state.mask);
  painter.drawImage(QPoint(x, y), piece, QRect(0, 0, 40, 40));
  painter.end();
  w.setMask(maskRegion(state.mask));
}

// The monitor number is read with the locale's separators and counts from 0. A value outside the
// screen list throws before the window moves.
void showInScreenCommand(Call& call, WindowHost& host) {
  const Separators s = localeSeparators();
  const int64_t n = lenientInteger(call.value(1), s.decimal, s.thousands);
  QWidget& w = windowOf(host);
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (n < 0 || n >= screens.size())
    throw CommandError("List index out of bounds (" + std::to_string(n) + ")");
  const QRect area = screens[static_cast<int>(n)]->geometry();
  QRect frame = w.frameGeometry();
  // Keep the size; shift the least needed to lie wholly on that monitor.
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  if (frame.top() < area.top()) frame.moveTop(area.top());
  w.move(frame.topLeft());
}

// "false" keeps the frame size with scale mode 0, whatever parameter 2 says. "true" sets mode 2
// for an exact fit of "true", mode 0 for "false", and keeps the mode for any other word. Any other
// first word changes nothing, but every call still refits.
void allowScaleCommand(Call& call, WindowHost& host) {
  const std::string allow = call.value(1);
  const std::string exact = call.value(2);
  if (allow == "false") {
    host.setKeepFrameSize(true);
    call.player().setScaleMode(0);
  } else if (allow == "true") {
    if (exact == "true") call.player().setScaleMode(2);
    else if (exact == "false") call.player().setScaleMode(0);
    host.setKeepFrameSize(false);
  }
  host.refit();
}

// Takes the window manager's frame away or gives it back without unmapping
// the window: a window mapped again straight after it was withdrawn races
// the window manager, which may then leave it unmanaged.
void setFrameless(QWidget& w, bool frameless) {
  Qt::WindowFlags flags = w.windowFlags();
  flags.setFlag(Qt::FramelessWindowHint, frameless);
  QWindow* handle = w.windowHandle();
  // A visible window with a native window gets the flags set on both directly, which does not hide
  // it the way setWindowFlags does. A window not shown yet takes the ordinary path.
  if (handle && w.isVisible()) {
    w.overrideWindowFlags(flags);
    handle->setFlags(flags);
  } else {
    w.setWindowFlags(flags);
  }
}

// The window manager frames, unframes and places in its own time: lets
// events run until the window is where it was put, with the frame expected,
// a few seconds at most, so that a manager that never answers cannot hang
// the movie.
void waitForPlacement(QWidget& w, const QRect& outer, const QRect& client) {
  waitFor([&] { return w.frameGeometry() == outer && w.geometry() == client; },
          std::chrono::milliseconds(2000));
}

// The state flag makes a repeated "true" or "false" do nothing, and other words are ignored.
// Example: an outer rectangle at 100,50 of 800 x 600 around a client at 104,80 of 792 x 566 stores
// margins 4, 30, 4, 4 and a height of 600. Restoring after the window grew to 900 wide gives a
// frame at 100,50 of 900 x 600 and a client at 104,80 of 892 x 566.
void hideCaptionCommand(Call& call, WindowHost& host, WindowCommandState& state) {
  const std::string hide = call.value(1);
  QWidget& w = windowOf(host);
  const QRect outer = w.frameGeometry(), client = w.geometry();
  if (hide == "true" && !state.captionHidden) {
    // The window keeps its outer rectangle; the client takes all of it.
    state.captionHidden = true;
    state.framelessBeforeHiddenCaption = w.windowFlags().testFlag(Qt::FramelessWindowHint);
    state.heightBeforeHiddenCaption = outer.height();
    state.frameBeforeHiddenCaption =
        QMargins(client.left() - outer.left(), client.top() - outer.top(),
                 outer.right() - client.right(), outer.bottom() - client.bottom());
    setFrameless(w, true);
    w.setGeometry(outer);
    if (w.isVisible()) waitForPlacement(w, outer, outer);
  } else if (hide == "false" && state.captionHidden) {
    // The frame comes back around the client, at the same place, as wide as
    // the window is now and as high (outside) as it was before the caption
    // went: the client goes where that frame leaves room for it.
    const QMargins frame = state.frameBeforeHiddenCaption;
    const QRect restored(outer.left(), outer.top(), outer.width(), state.heightBeforeHiddenCaption);
    const QRect inside = restored.marginsRemoved(frame);
    state.captionHidden = false;
    // The window's normal style: a window made without a border stays so.
    setFrameless(w, state.framelessBeforeHiddenCaption);
    w.setGeometry(inside);
    if (w.isVisible()) waitForPlacement(w, restored, inside);
  }
}

// Both variable names are read before the window is looked up. The size is the outer frame's, as
// vantorel.size sets it, and the position is the frame's top-left.
void sizeOrPositionResult(Call& call, WindowHost& host, bool size) {
  const std::string first = call.name(1);
  const std::string second = call.name(2);
  QWidget& w = windowOf(host);
  const QRect frame = w.frameGeometry();
  call.writeNumber(first, size ? frame.width() : frame.left());
  call.writeNumber(second, size ? frame.height() : frame.top());
}

}  // namespace

std::string folderBaseUrl(const std::string& folder) {
  std::string path = slashPath(folder);
  // Linux paths begin with "/" already: the URL keeps its three slashes.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path.push_back('/');
  return "file://" + path;
}

// The colour keyed out is the mask's top-left pixel; a null image gives an empty region.
QRegion maskRegion(const QImage& mask) {
  if (mask.isNull()) return {};
  return regionWithoutColour(mask, mask.pixel(0, 0));
}

// Builds the region row by row from runs of pixels whose colour differs from the key, comparing
// only the RGB bits, so alpha never matters. Example: a row of key, A, A, key at y = 5 adds the
// rectangle at x 1, y 5, 2 wide and 1 high.
QRegion regionWithoutColour(const QImage& source, QRgb key) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  QRegion region;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int start = -1;
    // x runs one past the last pixel, where keep is false, so a run that reaches the right edge is
    // still closed and added.
    for (int x = 0; x <= image.width(); ++x) {
      const bool keep = x < image.width() && (row[x] & 0xFFFFFF) != (key & 0xFFFFFF);
      if (keep && start < 0) start = x;
      if (!keep && start >= 0) {
        region += QRect(start, y, x - start, 1);
        start = -1;
      }
    }
  }
  return region;
}

// The handlers keep the raw pointers h and s, so the host and the state have to outlive the
// table's use of them.
void addWindowCommands(CommandTable& table, WindowHost& host, WindowCommandState& state) {
  using P = ParamSpec;
  const auto V = ParamMode::Value;
  const auto N = ParamMode::Name;
  WindowHost* h = &host;
  WindowCommandState* s = &state;
  // Each command is registered under this family's name with its parameter specs, summary and
  // handler.
  auto add = [&](const char* name, std::vector<ParamSpec> params, const char* summary,
                 std::function<void(Call&)> handler) {
    table.add({name, kFamily, std::move(params), summary, std::move(handler)});
  };

  add("vantorel.exit", {P{"mode", V}, P{"message", V}},
      "Closes the window (forced). With mode \"ask\", asks first with the message; Cancel keeps "
      "the window.",
      [h](Call& c) { exitCommand(c, *h); });
  add("vantorel.setvar", {P{"variable", V}, P{"value", V}},
      "Sets the movie variable whose name parameter 1 gives to the value of parameter 2.",
      setVarCommand);
  add("vantorel.traperrors", {}, "Failing commands show nothing from now on.",
      [](Call& c) { c.state().trapErrors = true; });
  add("vantorel.showerrors", {}, "Failing commands show the error box again.",
      [](Call& c) { c.state().trapErrors = false; });
  add("vantorel.version", {}, "Shows the player's version number in a message box.",
      [h](Call& c) { versionCommand(c, *h); });
  add("vantorel.alpha", {P{"opacity", V}},
      "Turns alpha blending on and sets the window's opacity (0 to 255).",
      [h](Call& c) { alphaCommand(c, *h); });
  // Both spellings register the same handler.
  for (const char* name : {"vantorel.setbgcolour", "vantorel.setbgcolor"})
    add(name, {P{"colour", V}}, "Sets the player's background colour (#RRGGBB).",
        [](Call& c) { c.player().setBGColor(c.value(1)); });
  add("vantorel.minimize", {}, "Minimises the application.",
      [h](Call&) { windowOf(*h).showMinimized(); });
  add("vantorel.maximize", {}, "Maximises the window.",
      [h](Call&) { windowOf(*h).showMaximized(); });
  // Raising and activating after showNormal brings the window to the front as well as restoring
  // it.
  add("vantorel.restore", {}, "Restores the window to its normal state and shows it.", [h](Call&) {
    QWidget& w = windowOf(*h);
    w.showNormal();
    w.raise();
    w.activateWindow();
  });
  add("vantorel.size", {P{"width", V}, P{"height", V}},
      "Sets the window's outer width, then its height.", [h](Call& c) { sizeCommand(c, *h); });
  add("vantorel.position", {P{"left", V}, P{"top", V}}, "Moves the window: left, then top.",
      [h](Call& c) { positionCommand(c, *h); });
  add("vantorel.shake", {P{"count", V}}, "Shakes the window count times.",
      [h](Call& c) { shakeCommand(c, *h); });
  add("vantorel.loadswf", {P{"path", V}},
      "Copies a file (path from the current folder, or absolute) to the same path under the "
      "temporary folder.",
      loadSwfCommand);
  add("vantorel.maskon", {P{"bitmap file", V}},
      "Shapes the window: every pixel of the picture's top-left colour is cut away.",
      [h, s](Call& c) { maskOnCommand(c, *h, *s); });
  add("vantorel.maskoff", {}, "Makes the window whole again.",
      [h](Call&) { windowOf(*h).clearMask(); });
  add("vantorel.maskadd", {P{"x", V}, P{"y", V}, P{"bitmap file", V}},
      "Copies the picture's 40 x 40 top-left square into the window mask at x, y.",
      [h, s](Call& c) { maskAddCommand(c, *h, *s); });
  add("vantorel.mousemoveexits", {}, "In a screen-saver run, moving the mouse ends the program.",
      [h](Call&) { h->inputState().mouseMoveExits = true; });
  add("vantorel.keypressexits", {}, "In a screen-saver run, typing a key ends the program.",
      [h](Call&) { h->inputState().keyPressExits = true; });
  add("vantorel.getposition", {P{"left", N}, P{"top", N}},
      "Writes the window's left and top.", [h](Call& c) { sizeOrPositionResult(c, *h, false); });
  add("vantorel.getsize", {P{"width", N}, P{"height", N}},
      "Writes the window's outer width and height.",
      [h](Call& c) { sizeOrPositionResult(c, *h, true); });
  add("vantorel.startdrag", {}, "The left mouse button drags the window.",
      [h](Call&) { h->inputState().leftDrag = true; });
  add("vantorel.stopdrag", {}, "The left mouse button goes to the movie again.",
      [h](Call&) { h->inputState().leftDrag = false; });
  add("vantorel.setwindowtitle", {P{"caption", V}}, "Sets the window's caption.",
      [h](Call& c) { windowOf(*h).setWindowTitle(QString::fromStdString(c.value(1))); });
  // This form turns a folder into a file URL, while baseurl below passes its text unchanged.
  add("vantorel.setswfdir_adv", {P{"folder", V}}, "Sets the player's base to a folder.",
      [](Call& c) { c.player().setBase(folderBaseUrl(c.value(1))); });
  add("vantorel.baseurl", {P{"base URL", V}}, "Sets the player's base URL as given.",
      [](Call& c) { c.player().setBase(c.value(1)); });
  add("vantorel.setswfdir", {}, "Sets the player's base to the current folder.", [](Call& c) {
    c.player().setBase(folderBaseUrl(QDir::currentPath().toStdString()));
  });
  add("vantorel.settransparency", {P{"on", V}, P{"16-bit", V}},
      "Turns the transparent colour key on (\"true\") or off (\"false\").", [h](Call& c) {
        const std::string on = c.value(1);
        c.value(2);  // the display depth cannot change here
        if (on == "true") h->setColourKeyEnabled(true);
        else if (on == "false") h->setColourKeyEnabled(false);
      });
  add("vantorel.settransparentcolor", {P{"colour", V}},
      "Sets the window's transparent colour key (#RRGGBB).",
      [h](Call& c) { h->setColourKey(colourValue(c.value(1))); });
  add("vantorel.showinscreen", {P{"monitor", V}},
      "Moves the window wholly onto monitor n (0 = first).",
      [h](Call& c) { showInScreenCommand(c, *h); });
  add("vantorel.allowscale", {P{"allow", V}, P{"exact fit", V}},
      "\"false\": the movie keeps its frame size, centred; \"true\": it fills the window "
      "(exact fit when parameter 2 is \"true\").",
      [h](Call& c) { allowScaleCommand(c, *h); });
  // The level is read as a 32-bit integer before the movie URL, so a bad level fails first.
  add("vantorel.loadmovie", {P{"level", V}, P{"movie", V}},
      "Loads a movie into a level of the running movie.", [](Call& c) {
        const int level = c.integer32(1);
        const std::string url = c.value(2);
        c.player().loadMovie(level, url);
      });
  // Any word other than "true" or "false" leaves the panels as they are.
  add("vantorel.hidetaskbar", {P{"hide", V}},
      "Hides (\"true\") or shows (\"false\") the desktop's panels.", [](Call& c) {
        const std::string hide = c.value(1);
        if (hide == "true") platform::setTaskbarHidden(true);
        else if (hide == "false") platform::setTaskbarHidden(false);
      });
  add("vantorel.hidecaption", {P{"hide", V}},
      "Removes (\"true\") or restores (\"false\") the window's caption.",
      [h, s](Call& c) { hideCaptionCommand(c, *h, *s); });
  add("vantorel.taskbarblink", {}, "Flashes the application's taskbar button once.",
      [h](Call&) { QApplication::alert(&windowOf(*h), 1000); });
  add("vantorel.setexithandler", {P{"frame label", V}},
      "A close request jumps to this label instead of closing; empty removes it.",
      [h](Call& c) { h->exitState().exitHandler = c.value(1); });
  // Unlike allowscale, this sets the scale by name ("NoScale") rather than by mode number, then
  // refits.
  add("vantorel.setshowallmode", {}, "The player fills the window again, without scaling.",
      [h](Call& c) {
        h->setKeepFrameSize(false);
        c.player().setScale("NoScale");
        h->refit();
      });
}


// Built once, on the first call. Its factory makes a WindowCommandState holding the context's
// WindowHost, and the table step registers the commands against that state.
const Family& windowFamily() {
  static const Family family = makeFamily<WindowCommandState>(
      "window",
      [](FamilyContext& ctx) {
        auto state = std::make_unique<WindowCommandState>();
        state->host = &ctx.need<WindowHost>();
        return state;
      },
      [](CommandTable& table, WindowCommandState& state) {
        addWindowCommands(table, *state.host, state);
      });
  return family;
}

}  // namespace vantorel
