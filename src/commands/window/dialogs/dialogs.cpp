/*
 * Runs the movie's standard dialogs and registers their commands. DialogState builds the file-open
 * dialog, the folder browser and the tips window once, on first use, parented to the host window
 * once attach() has run, and keeps the file-dialog settings and the tips check box between calls.
 * Each command handler reads its parameters from the Call, runs the dialog and writes the answer
 * back through the Call. In an unattended run it writes the answer taken from the environment
 * instead and logs a line that describes the dialog. The file and folder dialogs put the process's
 * current directory back afterwards. dialogsFamily creates the state, registers the commands and
 * attaches the state to the ChromeHost service.
 */
#include "commands/window/dialogs/dialogs.h"

#include "bridge/nested_wait.h"

#include <strings.h>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "bridge/call.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/message_box.h"
#include "commands/window/dialogs/print_text.h"
#include "commands/window/dialogs/tips_window.h"

namespace vantorel {
namespace {

// The family name given to every row these commands add to the command table.
constexpr const char* kFamily = "dialogs";

QString qt(const std::string& text) {
  return QString::fromStdString(text);
}

// The process's current directory, put back after a file or folder dialog.
class CurrentDirectory {
 public:
  // The error_code overload records a failure instead of throwing, so a missing current directory
  // only shows up later, in restore().
  CurrentDirectory() { path_ = std::filesystem::current_path(error_); }
  // Throws the input/output error when the directory is gone.
  void restore() const {
    // A failure to read the directory at construction and a failure to change back into it both
    // end in the same CommandError, so either one fails the command.
    std::error_code error = error_;
    if (!error) std::filesystem::current_path(path_, error);
    if (error)
      throw CommandError("I/O error: cannot return to the current directory \"" + path_.string() +
                         "\": " + error.message());
  }

 private:
  std::filesystem::path path_;
  std::error_code error_;
};

// An unset variable and an empty one both come back as empty text, and callers treat them alike.
std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Unattended file and folder dialogs: VANTOREL_ANSWER=Cancel cancels, else
// VANTOREL_ANSWER_PATH is chosen (relative to the dialog's folder), else
// the dialog is cancelled.
std::optional<QFileInfo> unattendedChoice(const QDir& folder) {
  // The comparison ignores case, so "cancel" also cancels, and it wins over any
  // VANTOREL_ANSWER_PATH.
  if (strcasecmp(environment("VANTOREL_ANSWER").c_str(), "Cancel") == 0) return std::nullopt;
  const std::string path = environment("VANTOREL_ANSWER_PATH");
  if (path.empty()) return std::nullopt;
  // A relative answer is resolved against the dialog's folder and an absolute one is kept as it
  // is; cleanPath then removes "." and "..", so folder /home/a with answer "../b.txt" gives
  // /home/b.txt.
  return QFileInfo(QDir::cleanPath(QFileInfo(folder, qt(path)).absoluteFilePath()));
}

// Empty text is the only cancel signal: callers cannot tell cancelling from accepting with nothing
// selected.
std::string runFileDialog(QFileDialog& dialog, const char* what) {
  if (unattended()) {
    std::string chosen;
    if (std::optional<QFileInfo> choice = unattendedChoice(dialog.directory())) {
      // With default suffix "txt", the answer "notes" becomes "notes.txt" and "notes.md" stays as
      // it is; the folder browser and existing folders never get a suffix.
      QString path = choice->absoluteFilePath();
      // A typed name without extension gets the default one, as in the dialog.
      if (dialog.fileMode() != QFileDialog::Directory && !dialog.defaultSuffix().isEmpty() &&
          choice->suffix().isEmpty() && !choice->isDir())
        path += QLatin1Char('.') + dialog.defaultSuffix();
      chosen = path.toStdString();
    }
    // The log line has the form: what, title, the filters in brackets for file dialogs, the
    // folder, then "->" and the chosen path or "Cancel".
    std::string line = std::string(what) + " " + oneLine(dialog.windowTitle().toStdString());
    if (dialog.fileMode() != QFileDialog::Directory)
      line += " [" + oneLine(dialog.nameFilters().join(QStringLiteral(" | ")).toStdString()) + "]";
    log::always(line + " in " + oneLine(dialog.directory().absolutePath().toStdString()) + " -> " +
                (chosen.empty() ? std::string("Cancel") : oneLine(chosen)));
    return chosen;
  }
  // The NestedWait object lives for the whole modal exec() call.
  const NestedWait wait;
  // Any result other than Accepted, such as Escape or the close box, counts as cancelling.
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  // Only the first selected file is returned.
  return files.isEmpty() ? std::string() : files.first().toStdString();
}

// The current directory is captured before the dialog runs and restored after the result is
// written, so a failed restore throws after the variable is already set.
void browseFile(Call& call, DialogState& state) {
  const std::string result = call.name(1);
  const CurrentDirectory current;
  QFileDialog* dialog = state.openDialog();
  // Clears the earlier choice so the dialog does not start with the last chosen name selected.
  dialog->selectFile(QString());
  const std::string chosen = runFileDialog(*dialog, "filedialog");
  call.write(result, chosen);
  current.restore();
}

void browseFolder(Call& call, DialogState& state, const std::string& start,
                  const std::string& result) {
  const CurrentDirectory current;
  QFileDialog* dialog = state.folderBrowser(start);
  const std::string chosen = runFileDialog(*dialog, "folderbrowser");
  call.write(result, chosen);
  current.restore();
}

void showTips(Call& call, DialogState& state) {
  std::string text = call.value(1);
  const std::string result = call.name(2);
  // Turning ';' into CR lets splitLines split the tips: "a;b;" gives two tips "a" and "b" because
  // a trailing break adds no line, while "a;;b" keeps an empty tip in the middle.
  for (char& c : text)
    if (c == ';') c = '\r';
  QStringList tips;
  for (const std::string& tip : splitLines(text)) tips << qt(tip);

  TipsWindow* window = state.tipsWindow();
  window->setTips(tips);
  // The check box starts at the answer kept from the last call, which is ticked at first.
  window->setShowOnStartup(state.showTipsOnStartup);
  bool ticked = state.showTipsOnStartup;
  if (unattended()) {
    const std::string answer = environment("VANTOREL_ANSWER");
    // Any other answer, or none at all, leaves the kept state as it is.
    if (strcasecmp(answer.c_str(), "Unticked") == 0) ticked = false;
    if (strcasecmp(answer.c_str(), "Ticked") == 0) ticked = true;
    log::always("tips " + window->windowTitle().toStdString() + ": " + std::to_string(tips.size()) +
                " tips: " + oneLine(tips.join(QStringLiteral(" | ")).toStdString()) + " -> " +
                (ticked ? "ticked" : "unticked"));
  } else {
    const NestedWait wait;
    window->exec();
    ticked = window->showOnStartup();
  }
  // Kept so that the next showtips call opens with this answer.
  state.showTipsOnStartup = ticked;
  call.writeBool(result, ticked);
}

void printVar(Call& call, QWidget* parent) {
  const std::string text = call.value(1);
  const std::string ask = call.value(2);
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  // Without a default printer the command fails before any dialog is shown.
  if (info.isNull()) throw CommandError("There is no default printer currently selected");
  QPrinter printer(info);
  printer.setDocName(qt(applicationTitle()));
  // Only the exact text "true" shows the print dialog, so "True" prints straight away.
  if (ask == "true") {
    // The answer is not used: printing follows either way.
    if (unattended()) {
      log::always("printdialog " + oneLine(printer.printerName().toStdString()) + " -> OK");
    } else {
      QPrintDialog dialog(&printer, parent);
      const NestedWait wait;
      dialog.exec();
    }
  }
  // Printing follows even when the dialog is cancelled; settings made in the dialog are applied to
  // the QPrinter object because the dialog was given that printer.
  printLines(printer, splitLines(text));
}

void promptAdvanced(Call& call, QWidget* parent) {
  const std::string message = call.value(1);
  const std::string kind = call.value(2);
  const std::string result = call.name(3);
  MessageBoxRequest box;
  box.text = message;
  box.caption = applicationTitle();
  box.buttons = MessageButtons::OkCancel;
  if (kind == "alert") {
    box.icon = MessageIcon::Warning;
  } else if (kind == "error") {
    box.icon = MessageIcon::Error;
  } else if (kind == "info") {
    box.icon = MessageIcon::Information;
  } else if (kind == "confirm") {
    box.icon = MessageIcon::Question;
  } else if (kind == "empty") {
    box.icon = MessageIcon::None;
  } else {
    // An unknown kind shows nothing and leaves the result variable untouched.
    return;
  }
  // Any answer other than Ok, such as Cancel, writes false.
  call.writeBool(result, showMessageBox(box, parent) == MessageAnswer::Ok);
}

}  // namespace

// Example: "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)" and "All (*)"; "Text|*.txt|All"
// gives only the first; empty text splits into one part and gives no filters.
QStringList nameFilters(const std::string& filterList) {
  const QStringList parts = qt(filterList).split(QLatin1Char('|'));
  QStringList filters;
  // A description without its pattern at the end is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    }
    filters << parts.at(i) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  return filters;
}

// The QPointers become null if the host window has already destroyed these dialogs as its
// children, and deleting null does nothing.
DialogState::~DialogState() {
  delete open_.data();
  delete folder_.data();
  delete tips_.data();
}

QWidget* DialogState::parentWindow() const {
  return host_ ? host_->window() : nullptr;
}

// Built only once, but every call applies all of fileSettings again, so each setting command takes
// effect at once through this call.
QFileDialog* DialogState::openDialog() {
  if (!open_) {
    open_ = new QFileDialog(parentWindow());
    open_->setObjectName(QStringLiteral("OpenDialog1"));
    // Qt's own dialog: the native ones cannot take button and label captions.
    open_->setOption(QFileDialog::DontUseNativeDialog);
    // The movie's descriptions are shown as they are, like on Windows.
    open_->setOption(QFileDialog::HideNameFilterDetails);
    open_->setFileMode(QFileDialog::AnyFile);
    open_->setAcceptMode(QFileDialog::AcceptOpen);
  }
  const FileDialogSettings& s = fileSettings;
  open_->setWindowTitle(s.title.empty() ? QStringLiteral("Open") : qt(s.title));
  open_->setDirectory(s.folder.empty() ? QDir::currentPath() : qt(s.folder));
  open_->setDefaultSuffix(qt(s.defaultExtension));
  const QStringList filters = nameFilters(s.filterList);
  // An empty or unpaired filter list shows every file.
  if (filters.isEmpty()) {
    open_->setNameFilter(QStringLiteral("*"));
  } else {
    open_->setNameFilters(filters);
  }
  open_->setLabelText(QFileDialog::Accept,
                      s.okCaption.empty() ? QStringLiteral("&Open") : qt(s.okCaption));
  open_->setLabelText(QFileDialog::FileType, s.fileTypeCaption.empty()
                                                 ? QStringLiteral("Files of type:")
                                                 : qt(s.fileTypeCaption));
  return open_;
}

QFileDialog* DialogState::folderBrowser(const std::string& folder) {
  if (!folder_) {
    folder_ = new QFileDialog(parentWindow());
    folder_->setObjectName(QStringLiteral("JvSelectDirectory1"));
    folder_->setOption(QFileDialog::DontUseNativeDialog);
    folder_->setOption(QFileDialog::ShowDirsOnly);
    folder_->setFileMode(QFileDialog::Directory);
    folder_->setWindowTitle(QStringLiteral("Browse for Folder"));
  }
  // Clears the last selection; the browser starts at "/" when no folder is given, unlike the open
  // dialog, which starts at the current directory.
  folder_->selectFile(QString());
  folder_->setDirectory(folder.empty() ? QStringLiteral("/") : qt(folder));
  return folder_;
}

TipsWindow* DialogState::tipsWindow() {
  if (!tips_) tips_ = new TipsWindow(parentWindow());
  return tips_;
}

void addDialogCommands(CommandTable& table, DialogState& state) {
  using P = ParamSpec;
  const auto value = ParamMode::Value;
  const auto name = ParamMode::Name;
  // Adds one command row under this family's name.
  auto row = [&](const char* command, std::vector<ParamSpec> params, const char* summary,
                 std::function<void(Call&)> handler) {
    table.add({command, kFamily, std::move(params), summary, std::move(handler)});
  };
  // Builds a handler for one settings field through a pointer to member: it stores the first
  // parameter, then calls openDialog so the dialog is created or updated right away.
  auto fileSetting = [&state](std::string FileDialogSettings::*field) {
    return [&state, field](Call& c) {
      state.fileSettings.*field = c.value(1);
      state.openDialog();
    };
  };

  row("vantorel.prompt", {P{"message", value}}, "Shows a message box with an OK button.",
      [&state](Call& c) {
        MessageBoxRequest box;
        box.text = c.value(1);
        box.caption = applicationTitle();
        showMessageBox(box, state.parentWindow());
      });
  row("vantorel.prompt_adv", {P{"message", value}, P{"kind", value}, P{"result", name}},
      "Asks with OK and Cancel and the icon of the kind (\"alert\", \"error\", \"info\", "
      "\"confirm\", \"empty\"); writes \"true\" for OK.",
      [&state](Call& c) { promptAdvanced(c, state.parentWindow()); });
  row("vantorel.browsefile", {P{"result", name}},
      "Shows the file-open dialog; writes the chosen path, or empty text when cancelled.",
      [&state](Call& c) { browseFile(c, state); });
  row("vantorel.browsefiledir", {P{"folder", value}}, "Sets the file-open dialog's initial folder.",
      [&state](Call& c) {
        // Unlike the other settings, the folder is read with path() and not with value().
        state.fileSettings.folder = c.path(1);
        state.openDialog();
      });
  row("vantorel.browsefiletitle", {P{"title", value}}, "Sets the file-open dialog's title.",
      fileSetting(&FileDialogSettings::title));
  row("vantorel.browsefile_defext", {P{"extension", value}},
      "Sets the extension added to a typed file name that has none.",
      fileSetting(&FileDialogSettings::defaultExtension));
  row("vantorel.browsefile_filterlist", {P{"filters", value}},
      "Sets the file-open dialog's filters: description|pattern|description|pattern...",
      fileSetting(&FileDialogSettings::filterList));
  row("vantorel.browsefile_buttontext", {P{"caption", value}},
      "Sets the caption of the file-open dialog's OK button.",
      fileSetting(&FileDialogSettings::okCaption));
  row("vantorel.browsefile_filtertext", {P{"caption", value}},
      "Sets the caption of the file-open dialog's file-type label.",
      fileSetting(&FileDialogSettings::fileTypeCaption));
  row("vantorel.browsefolder", {P{"result", name}},
      "Shows the folder browser; writes the chosen folder, or empty text when cancelled.",
      [&state](Call& c) {
        const std::string result = c.name(1);
        // An empty start folder makes the browser open at "/".
        browseFolder(c, state, "", result);
      });
  row("vantorel.browsefolderdir", {P{"folder", value}, P{"result", name}},
      "Shows the folder browser starting at a folder; writes the chosen folder, or empty text.",
      [&state](Call& c) {
        const std::string start = c.path(1);
        const std::string result = c.name(2);
        browseFolder(c, state, start, result);
      });
  row("vantorel.showtips", {P{"tips", value}, P{"result", name}},
      "Shows the tips window (tips separated by \";\"); writes whether \"Show Tips on startup\" "
      "stayed ticked.",
      [&state](Call& c) { showTips(c, state); });
  row("vantorel.printvar", {P{"text", value}, P{"ask", value}},
      "Prints a text on the default printer, line by line; \"true\" shows the print dialog "
      "first.",
      [&state](Call& c) { printVar(c, state.parentWindow()); });
}


const Family& dialogsFamily() {
  // The static is built once on first call; the attach step hands the state the ChromeHost service
  // from the family context.
  static const Family family = makeFamily<DialogState>(
      "dialogs", [](FamilyContext&) { return std::make_unique<DialogState>(); }, addDialogCommands,
      [](DialogState& state, FamilyContext& ctx) { state.attach(ctx.need<ChromeHost>()); });
  return family;
}

}  // namespace vantorel
