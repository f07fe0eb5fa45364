#pragma once
// The standard dialogs on behalf of the movie: message boxes, the file-open
// dialog, the folder browser, the tips window and printing a text. Every
// dialog is modal to the host window. In an unattended run
// (VANTOREL_UNATTENDED=1) no dialog waits for a person: docs/unattended.md
// gives the answers, and each dialog's text goes to the command log.

#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "commands/window/chrome_host.h"
#include "commands/window/dialogs/tips_window.h"

class QWidget;

namespace vantorel {

// The file-open dialog's settings; they stay set for later calls.
struct FileDialogSettings {
  std::string folder;            // initial folder; empty: the current directory
  std::string title;             // empty: "Open"
  std::string defaultExtension;  // added to a typed name without extension
  std::string filterList;        // "Text|*.txt|All|*.*"
  std::string okCaption;         // empty: the dialog's own
  std::string fileTypeCaption;   // empty: the dialog's own
};

class DialogState : public FamilyState {
 public:
  DialogState() = default;
  DialogState(const DialogState&) = delete;
  DialogState& operator=(const DialogState&) = delete;
  ~DialogState();

  // The dialogs become modal to the host window. Before it, they have no parent.
  void attach(ChromeHost& host) { host_ = &host; }

  FileDialogSettings fileSettings;
  // The tips window's check box, kept between calls (ticked at start).
  bool showTipsOnStartup = true;

  // "OpenDialog1", created on first use and set up from fileSettings.
  QFileDialog* openDialog();
  // "JvSelectDirectory1", starting at `folder` ("/" when empty).
  QFileDialog* folderBrowser(const std::string& folder);
  // "JvTipsOfDay1".
  TipsWindow* tipsWindow();

  // The host window, or null before attach().
  QWidget* parentWindow() const;

 private:
  ChromeHost* host_ = nullptr;
  QPointer<QFileDialog> open_;
  QPointer<QFileDialog> folder_;
  QPointer<TipsWindow> tips_;
};

// Qt name filters for a filter list of description and pattern pairs
// separated by "|". "*.*" means every file, as it does on Windows.
QStringList nameFilters(const std::string& filterList);

void addDialogCommands(CommandTable& table, DialogState& state);
// The family: attaches to the ChromeHost service.
const Family& dialogsFamily();

}  // namespace vantorel
