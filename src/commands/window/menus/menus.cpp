/*
 * Builds the host window's menu bar, right-click menu, tray menu, status bars and flat menu style
 * for the movie's commands. MenuState::attach must run before the commands: it creates the
 * widgets, and host() throws until then. Items and headers are found by caption, ignoring case and
 * '&' hotkey marks, and clicking an item jumps the player to a label made from its caption. Adding
 * the first header or the first status bar makes the window taller by the space they take, so the
 * movie keeps its size, and then asks the host to refit. panelArea and movieArea give the host
 * those layouts.
 */
#include "commands/window/menus/menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <algorithm>

#include "bridge/call.h"
#include "bridge/callbacks.h"
#include "bridge/errors.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "menus";

QString qt(const std::string& text) {
  return QString::fromStdString(text);
}

// Example: "&File" matches "file", and "Save && Exit" matches "save & exit".
bool sameCaption(const QString& caption, const std::string& wanted) {
  return QString::compare(qt(stripHotkeys(caption.toStdString())), qt(stripHotkeys(wanted)),
                          Qt::CaseInsensitive) == 0;
}

// Returns the first match, so removing by a duplicate caption removes the earliest item.
QAction* findItem(const QList<QAction*>& actions, const std::string& caption) {
  for (QAction* a : actions)
    if (sameCaption(a->text(), caption)) return a;
  return nullptr;
}

// Removed from the menu at once so it can no longer be found or clicked.
void destroyAction(QWidget& owner, QAction* action) {
  owner.removeAction(action);
  // Later: the click that led here may still be on its way out of the action.
  action->deleteLater();
}

QAction* addDivider(QMenu& menu) {
  QAction* divider = menu.addSeparator();
  divider->setText(QStringLiteral("-"));  // found by the caption "-" like any item
  return divider;
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The %1 part is the menus' background, with one of two gradients chosen by the flag.
QString flatStyleSheet(bool gradient) {
  const QString column = gradient ? QStringLiteral(
                                        "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #fefefe, "
                                        "stop:0.09 #c4c3ac, stop:0.0901 #fcfcf9, stop:1 #fcfcf9)")
                                  : QStringLiteral(
                                        "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #efede6, "
                                        "stop:0.09 #efede6, stop:0.0901 #fcfcf9, stop:1 #fcfcf9)");
  return QStringLiteral(
             "QMenuBar { background: #f6f6f3; border: none; }"
             "QMenuBar::item { background: transparent; padding: 3px 8px; }"
             "QMenuBar::item:selected { background: #c1d2ee; border: 1px solid #316ac5; }"
             "QMenu { background: %1; border: 1px solid #8a867a; padding: 1px; }"
             "QMenu::item { padding: 3px 24px 3px 28px; border: 1px solid transparent; }"
             "QMenu::item:selected { background: #c1d2ee; border: 1px solid #316ac5; color: black; "
             "}"
             "QMenu::item:disabled { color: #8d8d8d; }"
             "QMenu::separator { height: 1px; background: #c5c2b8; margin: 2px 2px 2px 28px; }")
      .arg(column);
}

}  // namespace

// A single '&' is dropped and "&&" becomes one '&', so "&Save && Exit" gives "Save & Exit"; a lone
// '&' at the end is dropped.
std::string stripHotkeys(const std::string& caption) {
  std::string out;
  out.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != '&') {
      out += caption[i];
    } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
      out += '&';
      ++i;
    }
  }
  return out;
}

// The QPointers are null for objects the host window has already destroyed, which makes these
// deletes do nothing.
MenuState::~MenuState() {
  delete xpMenu_.data();
  delete contextMenu_.data();
  delete mainMenu_.data();
}

void MenuState::attach(ChromeHost& host) {
  host_ = &host;
  QWidget* window = host.window();

  // The bar starts hidden; updateMenuBar shows it when the first header arrives.
  mainMenu_ = new QMenuBar(window);
  mainMenu_->setObjectName(QStringLiteral("MainMenu1"));
  // In the window on every desktop, so that the window's growth is known.
  mainMenu_->setNativeMenuBar(false);
  mainMenu_->hide();

  contextMenu_ = new QMenu(window);
  contextMenu_->setObjectName(QStringLiteral("PopupMenu2"));

  tray_.attach(host);

  // A plain object that only holds the flat style's "active" and "gradient" properties, which
  // applyFlatStyle keeps up to date.
  xpMenu_ = new QObject(window);
  xpMenu_->setObjectName(QStringLiteral("XPMenu1"));
  xpMenu_->setProperty("active", false);
  xpMenu_->setProperty("gradient", true);
}

ChromeHost& MenuState::host() const {
  // Every command calls this first so that it fails with a clear error before attach().
  if (!host_) throw CommandError("The host window is not ready for menus yet");
  return *host_;
}

QRect MenuState::panelArea(const QSize& client) {
  // With no visible bar the panel gets the whole client area.
  if (!mainMenu_ || mainMenu_->isHidden()) return QRect(QPoint(0, 0), client);
  int height = mainMenu_->heightForWidth(client.width());
  if (height <= 0) height = mainMenu_->sizeHint().height();
  // Falls back to the size hint when the bar gives no height for this width, then clamps the
  // result to the client height.
  height = std::clamp(height, 0, std::max(0, client.height()));
  mainMenu_->setGeometry(0, 0, client.width(), height);
  mainMenu_->raise();
  // Example: client 800x600 with a 22-high bar places the bar at (0,0,800,22) and returns the
  // panel area (0,22,800,578).
  return QRect(0, height, client.width(), client.height() - height);
}

QRect MenuState::movieArea(const QSize& panelClient) {
  return statusBars_.place(panelClient);
}

void MenuState::popupContextMenu(const QPoint& globalPos) {
  // Right clicks show nothing until a context item has been added.
  if (contextBuilt_ && contextMenu_) contextMenu_->popup(globalPos);
}

QMenu& MenuState::header(const std::string& caption) const {
  // Called only for its error before attach().
  host();
  for (QAction* a : mainMenu_->actions())
    if (a->menu() && sameCaption(a->text(), caption)) return *a->menu();
  throw CommandError("Menu header " + quoted(caption) + " not found");
}

QAction* MenuState::addItem(QMenu& menu, const std::string& caption) {
  // A caption of one hyphen is the menus' own way of writing a separator.
  if (caption == "-") return addDivider(menu);
  QAction* item = menu.addAction(qt(caption));
  // The label is worked out once, from the caption given at insertion.
  const std::string label = labelFromCaption(caption);
  // The item is the connection's context, so the connection ends when the item is deleted.
  QObject::connect(item, &QAction::triggered, item, [this, label] {
    if (host_) jumpToLabel(host_->player(), label);
  });
  return item;
}

void MenuState::updateMenuBar() {
  const bool wanted = !mainMenu_->actions().isEmpty();
  // Returns early when the bar's visibility is already right; it is shown while there are headers
  // and hidden when the last one goes.
  if (wanted == !mainMenu_->isHidden()) return;
  mainMenu_->setVisible(wanted);
}

void MenuState::insertHeader(const std::string& caption) {
  ChromeHost& h = host();
  // Measured before the bar appears. Example: a panel 600 high that drops to 578 once a 22-high
  // bar shows makes the window grow by 22.
  const QSize before = h.panel()->size();
  auto* menu = new QMenu(qt(caption), mainMenu_);
  mainMenu_->addMenu(menu);
  updateMenuBar();
  // Only the first header ever grows the window; showing the bar again after removing every header
  // does not.
  if (!firstHeaderDone_) {
    // The first header brings the menu bar: the window grows by the bar so
    // that the movie keeps its size.
    firstHeaderDone_ = true;
    QWidget* window = h.window();
    const int grow = before.height() - panelArea(window->size()).height();
    if (grow > 0) window->resize(window->width(), window->height() + grow);
  }
  h.refit();
}

void MenuState::insertItem(const std::string& headerCaption, const std::string& caption) {
  addItem(header(headerCaption), caption);
}

void MenuState::insertDivider(const std::string& headerCaption) {
  addDivider(header(headerCaption));
}

void MenuState::removeHeader(const std::string& headerCaption) {
  QMenu& menu = header(headerCaption);
  mainMenu_->removeAction(menu.menuAction());
  // Deleted later, as items are, since the removal may come from one of its own clicks.
  menu.deleteLater();
  updateMenuBar();
  // The window is not made smaller after a header is removed; refit gives the space back to the
  // panel.
  host().refit();
}

void MenuState::removeItem(const std::string& headerCaption, const std::string& caption) {
  QMenu& menu = header(headerCaption);
  QAction* item = findItem(menu.actions(), caption);
  if (!item)
    throw CommandError("Menu item " + quoted(caption) + " not found under " +
                       quoted(headerCaption));
  destroyAction(menu, item);
}

void MenuState::insertContextItem(const std::string& caption) {
  host();
  addItem(*contextMenu_, caption);
  // From now on right clicks show this menu.
  contextBuilt_ = true;
}

void MenuState::insertContextDivider() {
  host();
  addDivider(*contextMenu_);
}

void MenuState::removeContextItem(const std::string& caption) {
  host();
  QAction* item = findItem(contextMenu_->actions(), caption);
  if (!item) throw CommandError("Context menu item " + quoted(caption) + " not found");
  destroyAction(*contextMenu_, item);
}

void MenuState::insertTrayItem(const std::string& caption) {
  host();
  addItem(*tray_.menu(), caption);
}

void MenuState::insertTrayDivider() {
  host();
  addDivider(*tray_.menu());
}

void MenuState::removeTrayItem(const std::string& caption) {
  host();
  QAction* item = findItem(tray_.menu()->actions(), caption);
  if (!item) throw CommandError("Tray menu item " + quoted(caption) + " not found");
  destroyAction(*tray_.menu(), item);
}

void MenuState::addStatusBar() {
  ChromeHost& h = host();
  const QSize panel = h.panel()->size();
  // The movie's height is measured before the bar is added, so the difference is the height the
  // bar takes.
  const int before = movieArea(panel).height();
  statusBars_.create(h.panel());
  if (!firstStatusBarDone_) {
    // As for the first header: the window grows so that the movie keeps its size.
    firstStatusBarDone_ = true;
    QWidget* window = h.window();
    const int grow = before - movieArea(panel).height();
    if (grow > 0) window->resize(window->width(), window->height() + grow);
  }
  h.refit();
}

void MenuState::setFlatStyle(const bool* gradient) {
  host();
  // A null gradient keeps the earlier gradient choice and only turns the style on.
  if (gradient) flatGradient_ = *gradient;
  flatActive_ = true;
  applyFlatStyle();
}

void MenuState::applyFlatStyle() {
  const QString sheet = flatActive_ ? flatStyleSheet(flatGradient_) : QString();
  // Header menus are children of the menu bar and take its sheet.
  for (QWidget* menu :
       {static_cast<QWidget*>(mainMenu_.data()), static_cast<QWidget*>(contextMenu_.data()),
        static_cast<QWidget*>(tray_.menu())})
    if (menu) menu->setStyleSheet(sheet);
  if (xpMenu_) {
    xpMenu_->setProperty("active", flatActive_);
    xpMenu_->setProperty("gradient", flatGradient_);
  }
}

void addMenuCommands(CommandTable& table, MenuState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  auto row = [&](const char* name, std::vector<ParamSpec> params, const char* summary,
                 std::function<void(Call&)> handler) {
    table.add({name, kFamily, std::move(params), summary, std::move(handler)});
  };

  row("vantorel.insertmenuheader", {P{"caption", value}},
      "Adds a header at the end of the window's menu bar (the first one makes the window taller "
      "by the menu bar).",
      [&state](Call& c) { state.insertHeader(c.value(1)); });
  row("vantorel.insertmenuitem", {P{"header", value}, P{"caption", value}},
      "Adds an item at the end of a header; clicking it jumps to the label named like the item.",
      [&state](Call& c) {
        const std::string header = c.value(1);
        const std::string caption = c.value(2);
        state.insertItem(header, caption);
      });
  row("vantorel.insertmenudivider", {P{"header", value}},
      "Adds a separator line at the end of a header.",
      [&state](Call& c) { state.insertDivider(c.value(1)); });
  row("vantorel.removemenuheader", {P{"header", value}}, "Removes a header with all its items.",
      [&state](Call& c) { state.removeHeader(c.value(1)); });
  row("vantorel.removemenuitem", {P{"header", value}, P{"caption", value}},
      "Removes the first item of that caption from a header.", [&state](Call& c) {
        const std::string header = c.value(1);
        const std::string caption = c.value(2);
        state.removeItem(header, caption);
      });
  row("vantorel.insertcontextmenuitem", {P{"caption", value}},
      "Adds an item to the right-click menu and lets right clicks show it.",
      [&state](Call& c) { state.insertContextItem(c.value(1)); });
  row("vantorel.insertcontextmenudivider", {}, "Adds a separator to the right-click menu.",
      [&state](Call&) { state.insertContextDivider(); });
  row("vantorel.removecontextmenuitem", {P{"caption", value}},
      "Removes the first item of that caption from the right-click menu.",
      [&state](Call& c) { state.removeContextItem(c.value(1)); });
  row("vantorel.disablecontextmenu", {},
      "Right clicks no longer show the right-click menu (its items stay).", [&state](Call&) {
        state.host();
        state.disableContextMenu();
      });
  row("vantorel.trayinsertmenuitem", {P{"caption", value}},
      "Adds an item at the end of the tray icon's menu.",
      [&state](Call& c) { state.insertTrayItem(c.value(1)); });
  row("vantorel.trayinsertmenudivider", {}, "Adds a separator at the end of the tray icon's menu.",
      [&state](Call&) { state.insertTrayDivider(); });
  row("vantorel.trayremovemenuitem", {P{"caption", value}},
      "Removes the first item of that caption from the tray icon's menu (the exit item too).",
      [&state](Call& c) { state.removeTrayItem(c.value(1)); });
  row("vantorel.showtrayicon", {}, "Shows the tray icon.", [&state](Call&) {
    state.host();
    state.tray().show();
  });
  row("vantorel.hidetrayicon", {}, "Hides the tray icon.", [&state](Call&) {
    state.host();
    state.tray().hide();
  });
  row("vantorel.trayiconballoon",
      {P{"title", value}, P{"text", value}, P{"icon", value}, P{"seconds", value},
       P{"label", value}},
      "Shows a balloon at the tray icon (icon \"none\", \"info\", \"warning\" or \"error\"); "
      "clicking it jumps to the label.",
      [&state](Call& c) {
        const std::string title = c.value(1);
        const std::string text = c.value(2);
        const std::string icon = c.value(3);
        // Read before the host check, so a bad number fails first.
        const int64_t seconds = c.integer(4);
        const std::string label = c.value(5);
        state.host();
        // The label is set before the balloon appears, so a click on it always finds the new
        // label.
        state.tray().balloonLabel().set(label);
        state.tray().showBalloon(title, text, icon, seconds);
      });
  row("vantorel.minimizetotray", {P{"on", value}},
      "\"true\": minimising hides the window to the tray icon; \"false\": normal minimising.",
      [&state](Call& c) {
        const std::string on = c.value(1);
        state.host();
        // Any other word leaves the minimise behaviour unchanged.
        if (on == "true") state.tray().setMinimizeToTray(true);
        if (on == "false") state.tray().setMinimizeToTray(false);
      });
  row("vantorel.statusbar", {},
      "Adds a status bar at the bottom of the window (the first one makes the window taller).",
      [&state](Call&) { state.addStatusBar(); });
  row("vantorel.statusbartext", {P{"text", value}}, "Sets the text of the newest status bar.",
      [&state](Call& c) {
        const std::string text = c.value(1);
        state.host();
        state.statusBars().setText(text);
      });
  row("vantorel.xpmenu", {P{"gradient", value}},
      "Draws the menus in the flat style; \"true\" or \"false\" turns gradient drawing on or off.",
      [&state](Call& c) {
        const std::string word = c.value(1);
        bool gradient = word == "true";
        // Only "true" and "false" set the gradient; any other word just turns the flat style on.
        state.setFlatStyle(word == "true" || word == "false" ? &gradient : nullptr);
      });
}


const Family& menusFamily() {
  static const Family family = makeFamily<MenuState>(
      "menus", [](FamilyContext&) { return std::make_unique<MenuState>(); }, addMenuCommands,
      [](MenuState& state, FamilyContext& ctx) { state.attach(ctx.need<ChromeHost>()); });
  return family;
}

}  // namespace vantorel
