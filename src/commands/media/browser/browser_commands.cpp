/*
 * Puts web browser controls over the movie area and drives the latest one. make creates each
 * control as a child of the area widget, adds it to state.made and makes it state.current. Every
 * other command reaches the control through current(), which throws until a load has happened;
 * stop() halts every control that was made. Query commands write into the named result.
 * getbrowserdata waits for loading and then for the page's asynchronous HTML. Favourites are read
 * from and written to .url files in the Favorites folder, using a small INI reader. Bad addresses
 * raise ControlError, so browsergoto can drop only those.
 */
#include "commands/media/browser/browser_commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <strings.h>
#include <QDir>
#include <QInputDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWebEngineHistory>
#include <QWebEnginePage>

#include <cctype>
#include <fstream>
#include <optional>

#include "bridge/call.h"
#include "bridge/errors.h"
#include "bridge/log.h"
#include "bridge/message_box.h"
#include "bridge/nested_wait.h"
#include "bridge/placement.h"
#include "platform/files/shell_folders.h"
#include "platform/files/whole_file.h"
#include "platform/media/web_control.h"

namespace vantorel {
namespace {

using media::WebControl;
using P = ParamSpec;

constexpr const char* kFamily = "browser";
// Printing a page hands it to the print system; no print job waits longer.
constexpr std::chrono::seconds kPrintLimit{120};

// An error the browser control itself reports (a bad address): the guarded
// commands swallow these and only these.
class ControlError : public CommandError {
 public:
  using CommandError::CommandError;
};

// Both load commands and the percentage placements need this; it fails when there is no area or
// the area has no widget.
QWidget& movieArea(BrowserState& state) {
  if (!state.area || !state.area->widget)
    throw CommandError("There is no movie area to place a browser in");
  return *state.area->widget;
}

WebControl& current(BrowserState& state) {
  if (!state.current)
    throw CommandError("There is no browser: \"vantorel.browserload\" loads one first");
  return *state.current;
}

// Only browsergoto_target uses this, and it does not catch the ControlError, so a bad address
// reaches the caller there.
QUrl addressOf(const std::string& text) {
  const QUrl url = media::browserUrl(QString::fromStdString(text));
  if (!url.isValid()) throw ControlError("The address '" + text + "' is not valid");
  return url;
}

void navigate(WebControl& view, const std::string& address) {
  if (!view.navigate(QString::fromStdString(address)))
    throw ControlError("The address '" + address + "' is not valid");
}

// The new control starts at 0,0 and callers reposition it. Earlier controls stay in made and on
// screen; only current moves to the new one.
WebControl& make(BrowserState& state, QWidget& area) {
  auto* view = new WebControl(&area);
  view->move(0, 0);
  state.made.emplace_back(view);
  state.current = view;
  return *view;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 0x7f on platforms where char
  // is signed.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value of `key` in `[section]` of a Windows INI file: names compared
// without case, blanks around the value dropped, one pair of quotes too.
std::string iniValue(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool inSection = false;
  auto trim = [](std::string s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
  };
  while (std::getline(in, line)) {
    // Dropping the trailing CR lets files with CRLF line endings compare like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (!t.empty() && t[0] == '[') {
      const size_t end = t.find(']');
      // For example, "[ InternetShortcut ]" matches "internetshortcut". A "[" with no "]" sets
      // inSection to false, so keys after it are skipped until the next valid header.
      inSection = end != std::string::npos && lower(trim(t.substr(1, end - 1))) == lower(section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = t.find('=');
    // Lines without "=" are skipped. The first matching key returns at once, so a later duplicate
    // is never seen.
    if (eq == std::string::npos || lower(trim(t.substr(0, eq))) != lower(key)) continue;
    std::string value = trim(t.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  // A file that cannot be opened fails the first getline, so it gives the same empty string as a
  // missing key.
  return "";
}

void print(WebControl& view, const std::string& ask) {
  // Any other text returns before the printer is looked up, so it never raises the "no default
  // printer" error.
  if (ask != "true" && ask != "false") return;
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) throw CommandError("There is no default printer currently selected");
  QPrinter printer(info);
  printer.setDocName(view.title());
  if (ask == "true") {
    // Unattended runs log the printer name and print with no dialog, as if OK had been pressed.
    if (unattended()) {
      log::always("printdialog " + printer.printerName().toStdString() + " -> OK");
    } else {
      QPrintDialog dialog(&printer, view.window());
      const NestedWait wait;
      // Cancelling the dialog returns without printing. The NestedWait is held for the whole modal
      // exec.
      if (dialog.exec() != QDialog::Accepted) return;
    }
  }
  bool done = false;
  // The guard becomes null if the control is destroyed during the wait, which ends the wait early.
  const QPointer<WebControl> guard(&view);
  const auto connection =
      QObject::connect(&view, &QWebEngineView::printFinished, [&done] { done = true; });
  view.print(&printer);
  // The printer must outlive the engine's use of it.
  waitFor([&] { return done || !guard; }, kPrintLimit);
  // Disconnecting stops the lambda, which holds a reference to the local done, from running after
  // return. A destroyed control has already dropped the connection.
  if (guard) QObject::disconnect(connection);
}

std::string pageSource(BrowserState& state, WebControl& view) {
  // One deadline covers both waits. For example, with a 30 s limit and a 25 s load, the HTML gets
  // the remaining 5 s.
  const auto until = std::chrono::steady_clock::now() + state.pageSourceLimit;
  const QPointer<WebControl> guard(&view);
  const auto seconds = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(state.pageSourceLimit).count());
  if (!waitFor([&] { return !guard || !guard->isBusy(); }, state.pageSourceLimit) || !guard)
    throw CommandError("The page did not finish loading within " + seconds + " seconds");
  // A shared_ptr is used because the toHtml callback may arrive after a timeout has left this
  // function; it still writes into storage that exists.
  auto html = std::make_shared<std::optional<QString>>();
  view.page()->toHtml([html](const QString& text) { *html = text; });
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  // The 1 ms floor gives waitFor a positive limit even when loading used up all the time.
  if (!waitFor([&] { return html->has_value(); }, std::max(left, std::chrono::milliseconds(1))))
    throw CommandError("The page source did not arrive within " + seconds + " seconds");
  // The snapshot stays in the temporary folder, as the page saved it.
  const std::string path = QDir::tempPath().toStdString() + "/temp.htm";
  try {
    // The text is written to temp.htm and read back, so the command returns exactly what is in the
    // file.
    files::writeWholeFile(path, (*html)->toStdString());
    return files::readWholeFile(path);
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

// A file name for a favourite's title: characters Windows refuses in names
// become "_", so the folder can be shared with Windows.
std::string favouriteFileName(const std::string& title) {
  std::string name = title;
  for (char& c : name)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos || (c >= 0 && c < 0x20))
      c = '_';
  return name;
}

void addFavourite(const std::string& url, const std::string& title, QWidget* parent) {
  // An empty title falls back to the URL as the proposed name.
  std::string name = title.empty() ? url : title;
  if (unattended()) {
    const char* answer = std::getenv("VANTOREL_ANSWER");
    // VANTOREL_ANSWER equal to "Cancel", in any letter case, cancels; any other value, or none,
    // counts as OK.
    const bool cancel = answer && strcasecmp(answer, "Cancel") == 0;
    log::always("addfavorite " + name + " " + url + (cancel ? " -> Cancel" : " -> OK"));
    if (cancel) return;
  } else {
    bool ok = false;
    const NestedWait wait;
    const QString chosen = QInputDialog::getText(
        parent, QObject::tr("Add Favorite"),
        QObject::tr("Add %1 to your favourites as:").arg(QString::fromStdString(url)),
        QLineEdit::Normal, QString::fromStdString(name), &ok);
    // Cancel or an all-blank answer adds nothing. Otherwise the trimmed answer replaces the name.
    if (!ok || chosen.trimmed().isEmpty()) return;
    name = chosen.trimmed().toStdString();
  }
  const std::string folder = files::shellFolderPath(files::ShellFolder::Favorites);
  if (folder.empty()) throw CommandError("There is no Favorites folder (no home folder)");
  // mkpath also creates missing parent folders. Its result is ignored; a failure shows up when the
  // file is written.
  QDir().mkpath(QString::fromStdString(folder));
  try {
    // The CRLF [InternetShortcut] / URL= layout is what iniValue reads back in favouritesList.
    files::writeWholeFile(folder + favouriteFileName(name) + ".url",
                          "[InternetShortcut]\r\nURL=" + url + "\r\n");
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

// A folder that cannot be opened gives an empty list. Items come in readdir order, unsorted, and
// names or URLs containing "," or ";" are written as they are.
std::string favouritesList(const std::string& folder) {
  std::vector<std::string> items;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() < 4 || lower(name.substr(name.size() - 4)) != ".url") continue;
      const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
      struct stat st {};
      // Entries that fail stat, and folders named like "x.url", are skipped.
      if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      std::string display = name;
      // Only the first ".url" in any case is erased: "News.URL" shows as "News", and "x.url.url"
      // shows as "x.url".
      display.erase(lower(name).find(".url"), 4);
      items.push_back(display + ";" + iniValue(path, "InternetShortcut", "URL"));
    }
    closedir(dir);
  }
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) list += (i ? "," : "") + items[i];
  return list;
}

// Every control ever made is stopped; entries that test false are skipped.
void BrowserState::stop() {
  for (auto& view : made)
    if (view) view->stop();
}

void addBrowserCommands(CommandTable& table, BrowserState& state) {
  // This helper prefixes "vantorel." and tags every command with the browser family.
  auto add = [&](const std::string& name, std::vector<ParamSpec> params, std::string summary,
                 std::function<void(Call&)> handler) {
    table.add(
        {"vantorel." + name, kFamily, std::move(params), std::move(summary), std::move(handler)});
  };
  const std::vector<ParamSpec> pixels = {P{"left"}, P{"top"}, P{"width"}, P{"height"}};
  const std::vector<ParamSpec> percent = {P{"horizontal"}, P{"vertical"}, P{"width percent"},
                                          P{"height percent"}};
  auto withUrl = [](std::vector<ParamSpec> params) {
    params.push_back(P{"URL"});
    return params;
  };
  // Parameters 1–2 are alignment texts and 3–4 are integer percentages; the load variant reads its
  // URL from parameter 5.
  auto readPercent = [](Call& call) {
    const std::string h = call.value(1);
    const std::string v = call.value(2);
    const int p = call.integer32(3);
    const int q = call.integer32(4);
    return std::tuple{h, v, p, q};
  };

  add("browserload", withUrl(pixels),
      "Puts a new web browser over the movie at the pixel place and size and loads the URL. An "
      "earlier browser stays where it is.",
      [&state](Call& call) {
        const int left = call.integer32(1), top = call.integer32(2);
        const int width = call.integer32(3), height = call.integer32(4);
        const std::string url = call.value(5);
        // The control becomes current before navigating, so if the address is refused it stays
        // current at its place with its starting size.
        WebControl& view = make(state, movieArea(state));
        view.move(left, top);
        view.setRegisterAsBrowser(true);
        view.show();
        navigate(view, url);
        // Sizing comes after navigate, so a refused address skips it. Negative sizes clamp to 0.
        view.resize(std::max(width, 0), std::max(height, 0));
      });
  add("browserload_per", withUrl(percent),
      "As vantorel.browserload, placed by alignment (\"l\", \"c\", \"r\"; \"t\", \"c\", \"b\") "
      "and percentages of the movie area.",
      [&state, readPercent](Call& call) {
        const auto [h, v, p, q] = readPercent(call);
        const std::string url = call.value(5);
        QWidget& area = movieArea(state);
        WebControl& view = make(state, area);
        view.show();
        navigate(view, url);
        // Placement follows navigate, so a refused address leaves the new control at 0,0.
        applyPlacement(view, placeByRule(h, v, p, q, area.width(), area.height()));
      });
  add("browsersize", pixels, "Moves and sizes the current browser.", [&state](Call& call) {
    const int left = call.integer32(1), top = call.integer32(2);
    const int width = call.integer32(3), height = call.integer32(4);
    WebControl& view = current(state);
    view.move(left, top);
    view.resize(std::max(width, 0), std::max(height, 0));
  });
  add("browsersize_per", percent,
      "Places the current browser by alignment and percentages of the movie area.",
      [&state, readPercent](Call& call) {
        const auto [h, v, p, q] = readPercent(call);
        WebControl& view = current(state);
        QWidget& area = movieArea(state);
        applyPlacement(view, placeByRule(h, v, p, q, area.width(), area.height()));
      });
  add("browsergoto", {P{"URL"}},
      "Loads the URL in the current browser; an address the browser refuses is ignored.",
      [&state](Call& call) {
        const std::string url = call.value(1);
        // current() sits outside the try, so a missing browser still raises; only errors from the
        // address are swallowed.
        WebControl& view = current(state);
        try {
          navigate(view, url);
        } catch (const ControlError&) {
        }
      });
  add("browsergoto_target", {P{"URL"}, P{"target"}},
      "Loads the URL in the frame or window of the given name (\"_self\" or empty: the "
      "browser itself; a window of that name opens when there is none).",
      [&state](Call& call) {
        const std::string url = call.value(1);
        const std::string target = call.value(2);
        WebControl& view = current(state);
        view.navigateTarget(addressOf(url), QString::fromStdString(target));
      });
  add("browserback", {}, "Goes back in the current browser's history (nothing when it cannot).",
      [&state](Call&) { current(state).back(); });
  add("browserforward", {},
      "Goes forward in the current browser's history (nothing when it cannot).",
      [&state](Call&) { current(state).forward(); });
  add("browserrefresh", {}, "Loads the current page again.",
      [&state](Call&) { current(state).reload(); });
  add("browserstop", {}, "Stops loading the current page.",
      [&state](Call&) { current(state).stop(); });
  add("browserprint", {P{"\"true\" or \"false\""}},
      "Prints the current page on the default printer: \"true\" after the print dialog, "
      "\"false\" at once; other texts do nothing.",
      [&state](Call& call) {
        const std::string ask = call.value(1);
        WebControl& view = current(state);
        // current() is checked before print inspects the text, so a missing browser raises an
        // error even for texts print would ignore.
        print(view, ask);
      });
  add("browserisbusy", {P{"result", ParamMode::Name}},
      "Writes \"true\" while the current browser is loading, else \"false\".",
      [&state](Call& call) {
        const std::string result = call.name(1);
        call.writeBool(result, current(state).isBusy());
      });
  add("browseraddress", {P{"result", ParamMode::Name}}, "Writes the current browser's address.",
      [&state](Call& call) {
        const std::string result = call.name(1);
        call.write(result, current(state).address().toStdString());
      });
  add("browsertitle", {P{"result", ParamMode::Name}}, "Writes the current page's title.",
      [&state](Call& call) {
        const std::string result = call.name(1);
        call.write(result, current(state).title().toStdString());
      });
  add("getbrowserdata", {P{"result", ParamMode::Name}},
      "Waits (the movie playing on) until the current page has loaded, saves its source as "
      "temp.htm in the temporary folder and writes it. Gives up with an error after 30 seconds.",
      [&state](Call& call) {
        const std::string result = call.name(1);
        WebControl& view = current(state);
        call.write(result, pageSource(state, view));
      });
  add("browserfavorites", {P{"result", ParamMode::Name}},
      "Writes the Internet shortcuts (*.url) of the Favorites folder as \"name;address\" items "
      "joined by \",\".",
      [](Call& call) {
        const std::string result = call.name(1);
        const std::string folder = files::shellFolderPath(files::ShellFolder::Favorites);
        // An empty Favorites path gives an empty result here, while browseraddfavorite raises an
        // error for the same case.
        call.write(result, folder.empty() ? "" : favouritesList(folder));
      });
  add("browseraddfavorite", {P{"URL"}, P{"title"}},
      "Asks the user, then adds the URL to the Favorites folder as an Internet shortcut under "
      "the title (or the name the user gives it).",
      [&state](Call& call) {
        const std::string url = call.value(1);
        const std::string title = call.value(2);
        // No current browser is needed. Without an area the dialog has no parent window.
        QWidget* parent = state.area && state.area->widget ? state.area->widget->window() : nullptr;
        addFavourite(url, title, parent);
      });
  add("browserclose", {}, "Takes the current browser off the movie; it stays the current one.",
      [&state](Call&) { current(state).hide(); });
}

const Family& browserFamily() {
  // The static local builds the family once; each state is built with the MovieArea found in the
  // context.
  static const Family family = makeFamily<BrowserState>(
      kFamily,
      [](FamilyContext& ctx) { return std::make_unique<BrowserState>(ctx.find<MovieArea>()); },
      addBrowserCommands);
  return family;
}

}  // namespace vantorel
