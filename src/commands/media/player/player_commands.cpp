/*
 * Registers three parallel command sets, vantorel.mp, vantorel.qt and vantorel.rm, in the "player"
 * family over one shared PlayerState. addSet adds the common commands once per Kind, varying their
 * texts, time units and behaviour, and then adds that kind's own extra commands. A load makes new
 * MediaPlayerControl widgets parented to the movie area, records them in made, and sets the kind's
 * current pointer; every other command reaches only that current player. RealPlayer uses two
 * controls: a panel that gets the source and plays, and an image window made with the panel as its
 * console. stop() stops the player of every control made that still exists.
 */
#include "commands/media/player/player_commands.h"

#include <QMediaPlayer>
#include <QVideoWidget>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/placement.h"
#include "platform/media/media_player_control.h"

namespace vantorel {
namespace {

using media::MediaPlayerControl;
using P = ParamSpec;

// Every command of all three sets registers under this family name.
constexpr const char* kFamily = "player";

// The three sets differ in what a load sets up, in their time units and in
// which commands they have.
enum class Kind { WindowsMedia, QuickTime, Real };

struct KindInfo {
  const char* prefix;  // "vantorel.mp"...
  const char* what;    // for the messages
};

// Real breaks out to the return after the switch, so the function returns something on every path,
// even for a value outside the enum.
KindInfo info(Kind kind) {
  switch (kind) {
    case Kind::WindowsMedia:
      return {"vantorel.mp", "Windows Media"};
    case Kind::QuickTime:
      return {"vantorel.qt", "QuickTime"};
    case Kind::Real:
      break;
  }
  return {"vantorel.rm", "RealPlayer"};
}

QWidget& movieArea(PlayerState& state) {
  if (!state.area || !state.area->widget)
    throw CommandError("There is no movie area to place a player in");
  return *state.area->widget;
}

// The control a command drives: the current player of its set (for
// RealPlayer the control panel, or with `image` the image window).
MediaPlayerControl& current(PlayerState& state, Kind kind, bool image = false) {
  // Each kind has its own current pointer, so loading a QuickTime player leaves the Windows Media
  // one current for the mp commands.
  MediaPlayerControl* control = nullptr;
  switch (kind) {
    case Kind::WindowsMedia:
      control = state.windowsMedia;
      break;
    case Kind::QuickTime:
      control = state.quickTime;
      break;
    case Kind::Real:
      // Only the Real kind uses the image flag; size, size_per, fullscreen and normalsize pass
      // true so they act on the image window and not the panel.
      control = image ? state.realImage : state.realPanel;
      break;
  }
  // For QuickTime the message reads: There is no QuickTime player: "vantorel.qtload" loads one
  // first.
  if (!control)
    throw CommandError(std::string("There is no ") + info(kind).what + " player: \"" +
                       info(kind).prefix + "load\" loads one first");
  return *control;
}

// A runtime_error from the constructor becomes a CommandError, and in that case nothing is added
// to made. console is the panel when the RealPlayer image window is made.
MediaPlayerControl* make(PlayerState& state, QWidget& area, MediaPlayerControl* console = nullptr) {
  MediaPlayerControl* control = nullptr;
  try {
    control = new MediaPlayerControl(&area, console);
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
  // A new control starts at the area's top-left corner, hidden until inserted.
  control->hide();
  control->move(0, 0);
  // Every control is kept, including ones a later load replaced as current, so PlayerState::stop
  // reaches them all.
  state.made.emplace_back(control);
  return control;
}

struct Pixels {
  int left, top, width, height;
};
// Parameters 1 to 4, the same order as the load and size commands declare.
Pixels readPixels(Call& call) {
  Pixels p;
  p.left = call.integer32(1);
  p.top = call.integer32(2);
  p.width = call.integer32(3);
  p.height = call.integer32(4);
  return p;
}
struct Percent {
  std::string horizontal, vertical;
  int width, height;
};
Percent readPercent(Call& call) {
  Percent p;
  p.horizontal = call.value(1);
  p.vertical = call.value(2);
  p.width = call.integer32(3);
  p.height = call.integer32(4);
  return p;
}
// Negative sizes are clamped to 0 before the resize.
void place(QWidget& control, const Pixels& p) {
  control.move(p.left, p.top);
  control.resize(std::max(p.width, 0), std::max(p.height, 0));
}
// The rule is computed against the area's size at the time of the call.
void place(QWidget& control, QWidget& area, const Percent& p) {
  applyPlacement(control, placeByRule(p.horizontal, p.vertical, p.width, p.height, area.width(),
                                      area.height()));
}

// The parameter text goes through media::mediaUrl before the player receives it.
QUrl source(Call& call, int k) {
  return media::mediaUrl(QString::fromStdString(call.value(k)));
}

// Loads for each set, in pixels or by placement.
void load(PlayerState& state, Kind kind, const std::optional<Pixels>& pixels,
          const std::optional<Percent>& percent, const QUrl& url) {
  // The area is looked up first, so a load without a movie area makes no control.
  QWidget& area = movieArea(state);
  // Callers pass exactly one of pixels and percent; put applies whichever one is set.
  auto put = [&](MediaPlayerControl& control) {
    if (pixels)
      place(control, *pixels);
    else
      place(control, area, *percent);
  };
  switch (kind) {
    case Kind::WindowsMedia: {
      MediaPlayerControl* control = make(state, area);
      put(*control);
      // The Windows Media control runs without its controls; the size command hides them again
      // after placing.
      control->setControlsVisible(false);
      control->show();
      state.windowsMedia = control;
      // The player starts on its own once opened.
      control->setSource(url);
      control->play();
      break;
    }
    case Kind::QuickTime: {
      // The controller shows until the movie hides it; playing waits for "play".
      MediaPlayerControl* control = make(state, area);
      put(*control);
      control->show();
      state.quickTime = control;
      control->setSource(url);
      break;
    }
    case Kind::Real: {
      // The panel is made first so the image window can take it as its console. The panel hides
      // its video and takes its size hint, while the image window hides its controls and takes the
      // requested placement.
      MediaPlayerControl* panel = make(state, area);
      MediaPlayerControl* image = make(state, area, panel);
      panel->setVideoVisible(false);
      panel->resize(panel->sizeHint().width(), panel->sizeHint().height());
      image->setControlsVisible(false);
      put(*image);
      // In pixels the panel stays out of sight; placed by rule it shows at
      // its own place and size.
      panel->setVisible(!pixels);
      image->show();
      state.realPanel = panel;
      state.realImage = image;
      // The source is set and play is called on the panel only, not on the image window.
      panel->setSource(url);
      // The picture keeps its shape inside the image window.
      image->video().setAspectRatioMode(Qt::KeepAspectRatio);
      panel->play();
      break;
    }
  }
}

// Real closes through its panel and hides the image window as well. The current pointers are not
// cleared, so later commands still reach the closed player.
void closePlayer(PlayerState& state, Kind kind) {
  MediaPlayerControl* control = kind == Kind::WindowsMedia ? state.windowsMedia.data()
                                : kind == Kind::QuickTime  ? state.quickTime.data()
                                                           : state.realPanel.data();
  // Before any load there is nothing to close, and the command does nothing without an error.
  if (!control) return;
  control->stop();
  control->hide();
  if (kind == Kind::Real && state.realImage) state.realImage->hide();
}

// Whole seconds for Windows Media, milliseconds for the other two.
int64_t timeOut(Kind kind, qint64 milliseconds) {
  // Windows Media gives whole seconds rounded half to even, so 1500 ms becomes 2 and 2500 ms also
  // becomes 2; the other kinds give milliseconds unchanged.
  if (kind == Kind::WindowsMedia) return roundHalfEven(double(milliseconds) / 1000.0);
  return milliseconds;
}
qint64 timeIn(Kind kind, int64_t value) {
  // Seconds are scaled to milliseconds for the player, so 90 becomes 90000.
  if (kind == Kind::WindowsMedia) return qint64(value) * 1000;
  return qint64(value);
}

void addSet(CommandTable& table, PlayerState& state, Kind kind) {
  const std::string prefix = info(kind).prefix;
  const std::string what = info(kind).what;
  // This flag only shapes the summary texts; behaviour is chosen by kind.
  const bool real = kind == Kind::Real;
  // Names are the kind's prefix plus the short name, for example "vantorel.qt" + "load".
  auto add = [&](const std::string& name, std::vector<ParamSpec> params, std::string summary,
                 std::function<void(Call&)> handler) {
    table.add({prefix + name, kFamily, std::move(params), std::move(summary), std::move(handler)});
  };
  const std::vector<ParamSpec> pixels = {P{"left"}, P{"top"}, P{"width"}, P{"height"}};
  const std::vector<ParamSpec> percent = {P{"horizontal"}, P{"vertical"}, P{"width percent"},
                                          P{"height percent"}};
  // Adds the file or URL as parameter 5, which is where the load handlers read it.
  auto withSource = [](std::vector<ParamSpec> params, const char* name) {
    params.push_back(P{name});
    return params;
  };

  add("load", withSource(pixels, "file or URL"),
      "Puts a new " + what + " player over the movie at the pixel place and size" +
          (real ? " (its control panel hidden)" : "") + " and opens the file or URL" +
          (kind == Kind::QuickTime ? "" : ", which starts playing") +
          ". An earlier player stays where it is.",
      [&state, kind](Call& call) {
        const Pixels p = readPixels(call);
        const QUrl url = source(call, 5);
        load(state, kind, p, std::nullopt, url);
      });
  add("load_per", withSource(percent, "file or URL"),
      "As " + prefix +
          "load, placed by alignment (\"l\", \"c\", \"r\"; \"t\", \"c\", \"b\") and "
          "percentages of the movie area" +
          (real ? "; the control panel shows at the area's top-left corner" : "") + ".",
      [&state, kind](Call& call) {
        const Percent p = readPercent(call);
        const QUrl url = source(call, 5);
        load(state, kind, std::nullopt, p, url);
      });
  add("size", pixels,
      "Moves and sizes the current " + what + " player" +
          (kind == Kind::WindowsMedia ? " and hides its controls." : "."),
      [&state, kind](Call& call) {
        const Pixels p = readPixels(call);
        MediaPlayerControl& control = current(state, kind, true);
        place(control, p);
        // Only Windows Media hides its controls again after a resize; for RealPlayer the image
        // flag means the image window moves, not the panel.
        if (kind == Kind::WindowsMedia) control.setControlsVisible(false);
      });
  add("size_per", percent,
      "Places the current " + what + " player by alignment and percentages of the movie area.",
      [&state, kind](Call& call) {
        const Percent p = readPercent(call);
        MediaPlayerControl& control = current(state, kind, true);
        // movieArea() throws when the area is gone, and is called after current() so a missing
        // player is reported first.
        place(control, movieArea(state), p);
      });
  add("play", {}, "Plays the current " + what + " player.",
      [&state, kind](Call&) { current(state, kind).play(); });
  add("stop", {},
      "Stops the current " + what + " player" +
          (kind == Kind::QuickTime ? " where it is." : ", back at the start."),
      [&state, kind](Call&) {
        MediaPlayerControl& control = current(state, kind);
        // QuickTime's stop pauses and keeps the position; the other two stop, which the summary
        // describes as back at the start.
        kind == Kind::QuickTime ? control.pause() : control.stop();
      });
  add("mute", {P{"\"true\" or \"false\""}},
      "Mutes (\"true\") or unmutes (\"false\") the current " + what +
          " player; other texts do "
          "nothing.",
      [&state, kind](Call& call) {
        const std::string on = call.value(1);
        MediaPlayerControl& control = current(state, kind);
        // Only the exact lowercase texts count, so "True" or "1" leaves the mute state as it is.
        if (on == "true") control.setMuted(true);
        if (on == "false") control.setMuted(false);
      });
  // The unit names the parameter and fills the summaries, matching the conversions in timeIn and
  // timeOut.
  const std::string unit = kind == Kind::WindowsMedia ? "seconds" : "milliseconds";
  add("setposition", {P{unit}},
      "Moves the current " + what + " player to the position in " + unit + ".",
      [&state, kind](Call& call) {
        const auto s = localeSeparators();
        // Parsed with the locale's separators, then converted by timeIn, so a Windows Media value
        // of 12 moves to 12000 ms.
        const int64_t at = lenientInteger(call.value(1), s.decimal, s.thousands);
        current(state, kind).setPosition(timeIn(kind, at));
      });
  add("getposition", {P{"result", ParamMode::Name}},
      "Writes the current " + what + " player's position in whole " + unit + ".",
      [&state, kind](Call& call) {
        const std::string result = call.name(1);
        call.writeNumber(result, timeOut(kind, current(state, kind).position()));
      });
  add("duration", {P{"result", ParamMode::Name}},
      "Writes the length of the current " + what + " player's media in whole " + unit +
          " (0 while it is not known).",
      [&state, kind](Call& call) {
        const std::string result = call.name(1);
        // Converted like the position; the summary gives 0 for a length that is not yet known.
        call.writeNumber(result, timeOut(kind, current(state, kind).duration()));
      });
  add("close", {},
      "Stops the current " + what +
          " player and takes it off the movie; it stays the current "
          "one. Does nothing before a load.",
      [&state, kind](Call&) { closePlayer(state, kind); });
  add("installed", {P{"result", ParamMode::Name}},
      "Writes \"true\" when a " + what + " player can be made here, else \"false\".",
      [](Call& call) {
        const std::string result = call.name(1);
        bool made = false;
        try {
          // Any exception while checking counts as "false", so this command never fails, and it
          // needs no current player.
          made = media::mediaPlayersAvailable();
        } catch (...) {
        }
        call.writeBool(result, made);
      });

  // Each kind adds its own extra commands after the common ones.
  switch (kind) {
    case Kind::WindowsMedia:
      add("pause", {}, "Pauses the current Windows Media player.",
          [&state](Call&) { current(state, Kind::WindowsMedia).pause(); });
      add("fastforward", {}, "Plays the current Windows Media player five times as fast.",
          [&state](Call&) { current(state, Kind::WindowsMedia).fastForward(); });
      add("fastreverse", {}, "Steps the current Windows Media player backwards.",
          [&state](Call&) { current(state, Kind::WindowsMedia).fastReverse(); });
      add("fullscreen", {}, "Shows the current Windows Media player's picture on the whole screen.",
          [&state](Call&) { current(state, Kind::WindowsMedia).setFullScreen(true); });
      add("nomenu", {}, "Switches the current Windows Media player's right-click menu off.",
          [&state](Call&) { current(state, Kind::WindowsMedia).setContextMenuEnabled(false); });
      break;
    case Kind::QuickTime:
      add("showcontrol", {}, "Shows the current QuickTime player's controller.",
          [&state](Call&) { current(state, Kind::QuickTime).setControlsVisible(true); });
      add("hidecontrol", {}, "Hides the current QuickTime player's controller.",
          [&state](Call&) { current(state, Kind::QuickTime).setControlsVisible(false); });
      break;
    case Kind::Real:
      add("pause", {}, "Pauses the current RealPlayer player.",
          [&state](Call&) { current(state, Kind::Real).pause(); });
      // Full screen acts on the image window, while pause above acts on the panel that plays the
      // source.
      add("fullscreen", {}, "Shows the current RealPlayer picture on the whole screen.",
          [&state](Call&) { current(state, Kind::Real, true).setFullScreen(true); });
      add("normalsize", {},
          "Gives the current RealPlayer image window the picture's own size (leaving full "
          "screen).",
          [&state](Call&) { current(state, Kind::Real, true).originalSize(); });
      break;
  }
}

}  // namespace

// Stops the player behind each control that still exists, without hiding the controls or clearing
// the current pointers.
void PlayerState::stop() {
  for (auto& control : made)
    if (control) control->player().stop();
}

void addPlayerCommands(CommandTable& table, PlayerState& state) {
  // All three sets go into the same table and share one PlayerState.
  addSet(table, state, Kind::WindowsMedia);
  addSet(table, state, Kind::QuickTime);
  addSet(table, state, Kind::Real);
}

const Family& playerFamily() {
  // Built once on first use, and every state it makes gets the MovieArea found in the context.
  static const Family family = makeFamily<PlayerState>(
      kFamily,
      [](FamilyContext& ctx) { return std::make_unique<PlayerState>(ctx.find<MovieArea>()); },
      addPlayerCommands);
  return family;
}

}  // namespace vantorel
