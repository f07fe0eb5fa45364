#pragma once
// What the menu, tray, status bar and dialog commands need from the host
// window. The host window implements it; tests implement it with a plain
// window holding a panel. window(), requestClose() and refit() mean what
// they mean in WindowHost, so one implementation serves both.

class QWidget;

namespace vantorel {

class Player;

class ChromeHost {
 public:
  virtual ~ChromeHost() = default;

  // The top-level host window ("TForm1"): parent of the menu bar, the
  // menus, the tray icon and every dialog.
  virtual QWidget* window() = 0;
  // "Panel2", the panel behind the player; status bars sit at its bottom.
  virtual QWidget* panel() = 0;
  // Clicks on menu items and balloons jump the movie to a label.
  virtual Player& player() = 0;
  // The close request with the close rules, as the close box makes it
  // (the tray menu's exit item).
  virtual void requestClose() = 0;
  // The fit, now: Panel2 goes where MenuState::panelArea says (below the
  // menu bar) and the player where MenuState::movieArea says (above the
  // status bars).
  virtual void refit() = 0;
  // Takes the window's button off the taskbar (after a balloon times out).
  virtual void hideTaskbarButton() = 0;
};

}  // namespace vantorel
