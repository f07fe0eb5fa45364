/*
 * Runs the dialog commands against the real host in unattended mode, where answers come from
 * VANTOREL_ANSWER and VANTOREL_ANSWER_PATH and every box and dialog is recorded in the log. A few
 * tests clear unattended mode and use whenShown to act on the live modal dialog from the event
 * loop. Standalone tests check the pure helpers nameFilters, splitLines and printLines. DialogTest
 * makes a temporary folder with a "sub" directory and restores the working directory and
 * unattended mode afterwards, because some tests change both.
 */
#include <QCheckBox>
#include <QFileDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>

#include "chrome_fixture.h"
#include "commands/window/dialogs/dialogs.h"
#include "commands/window/dialogs/print_text.h"
#include "commands/window/dialogs/tips_window.h"

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

// SetUp attaches both the menus and the dialogs to one host. TearDown returns to the saved working
// directory before deleting the folder, then turns unattended mode back on for the next test.
class DialogTest : public ChromeTest {
 protected:
  void SetUp() override {
    ChromeTest::SetUp();
    addDialogCommands(table, dialogs);
    menus.attach(host);
    dialogs.attach(host);
    home = fs::current_path();
    folder = fs::temp_directory_path() / ("vantorel-dialogs-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
  }
  void TearDown() override {
    fs::current_path(home);
    fs::remove_all(folder);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    ChromeTest::TearDown();
  }
  // Runs `act` on the dialog once it is up, the way a person would.
  template <typename Dialog, typename F>
  void whenShown(F act) {
    // singleShot(0) queues act to run once the event loop spins, which happens inside the modal
    // dialog's own loop. An ASSERT failure there leaves only the lambda, not the test.
    QTimer::singleShot(0, [act] {
      auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      act(dialog);
    });
  }

  MenuState menus;
  TestHost host{player, menus};
  DialogState dialogs;
  fs::path home;
  fs::path folder;
};

// Only the five lower-case kind words show a box: OK writes "true" and Cancel writes "false". An
// unknown or differently cased kind, or an empty one, writes nothing and shows nothing.
TEST_F(DialogTest, PromptAdvancedKinds) {
  struct Case {
    const char* kind;
    const char* answer;
    const char* written;  // nullptr: nothing written, no box
    const char* icon;
  } cases[] = {
      {"alert", "OK", "true", "[warning]"},
      {"error", "Cancel", "false", "[error]"},
      {"info", "OK", "true", "[information]"},
      {"confirm", "Cancel", "false", "[question]"},
      {"empty", "OK", "true", "[none]"},
      {"Alert", "OK", nullptr, nullptr},
      {"", "OK", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The log is cleared for each case, so logHas sees only that case's box.
    std::filesystem::remove(logPath);
    log::reset();
    player.variables = {{"msg", "Go on?"}, {"kind", c.kind}, {"r", "unchanged"}};
    setenv("VANTOREL_ANSWER", c.answer, 1);
    run("vantorel.prompt_adv", "msg,kind,r");
    if (c.written) {
      EXPECT_EQ(player.variables["r"], c.written) << c.kind;
      EXPECT_TRUE(logHas(std::string("messagebox ") + c.icon)) << c.kind << logText();
      EXPECT_TRUE(logHas("Go on? -> " + std::string(c.answer))) << logText();
    } else {
      EXPECT_EQ(player.variables["r"], "unchanged") << c.kind;
      EXPECT_FALSE(logHas("messagebox")) << c.kind << logText();
    }
  }
  // Plain prompt takes a quoted literal and shows it with no icon. The unattended answer is OK
  // because VANTOREL_ANSWER is still OK from the last case.
  run("vantorel.prompt", R"("Hello")");
  EXPECT_TRUE(logHas("messagebox [none]")) << logText();
  EXPECT_TRUE(logHas(": Hello -> OK")) << logText();
}

// With no answer path, the unattended dialog cancels and writes empty text. A relative answer path
// is resolved against the folder set by browsefiledir, and the default extension goes only on
// names without one: "notes" gives notes.txt, while "sub/a.md" keeps its own.
TEST_F(DialogTest, BrowseFileAnswersAndCancels) {
  player.variables = {{"r", "old"}};
  run("vantorel.browsefile", "r");
  EXPECT_EQ(player.variables["r"], "");  // cancelled writes empty text
  EXPECT_TRUE(logHas("filedialog Open")) << logText();

  player.variables["dir"] = folder.string();
  run("vantorel.browsefiledir", "dir");
  run("vantorel.browsefile_defext", R"("txt")");
  setenv("VANTOREL_ANSWER_PATH", "notes", 1);
  run("vantorel.browsefile", "r");
  EXPECT_EQ(player.variables["r"], (folder / "notes.txt").string());
  setenv("VANTOREL_ANSWER_PATH", "sub/a.md", 1);
  run("vantorel.browsefile", "r");
  EXPECT_EQ(player.variables["r"], (folder / "sub/a.md").string());
  // A cancel answer wins over the answer path that is still set.
  setenv("VANTOREL_ANSWER", "cancel", 1);
  run("vantorel.browsefile", "r");
  EXPECT_EQ(player.variables["r"], "");
  EXPECT_FALSE(logHas("messagebox")) << logText();
}

// Each setting stays in DialogState, so both runs of the loop see the same dialog setup. The "|"
// list becomes Qt filters, "*.*" becomes "*", and the backslash directory is shown as "/tmp".
TEST_F(DialogTest, FileDialogSettingsStayForLaterCalls) {
  player.variables = {{"dir", R"(\tmp)"}};
  run("vantorel.browsefile_filterlist", R"("Text files|*.txt|Pictures|*.jpg;*.png|All|*.*")");
  run("vantorel.browsefiletitle", R"("Pick one")");
  run("vantorel.browsefile_buttontext", R"("Take")");
  run("vantorel.browsefile_filtertext", R"("Kind:")");
  run("vantorel.browsefiledir", "dir");
  const QStringList filters{"Text files (*.txt)", "Pictures (*.jpg *.png)", "All (*)"};
  for (int i = 0; i < 2; ++i) {
    player.variables["r"] = "x";
    run("vantorel.browsefile", "r");
    QFileDialog* dialog = dialogs.openDialog();
    EXPECT_EQ(dialog->objectName(), "OpenDialog1");
    EXPECT_EQ(dialog->nameFilters(), filters);
    EXPECT_EQ(dialog->windowTitle(), "Pick one");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Take");
    EXPECT_EQ(dialog->labelText(QFileDialog::FileType), "Kind:");
    EXPECT_EQ(dialog->directory().absolutePath(), "/tmp");
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  }
  EXPECT_EQ(dialogs.fileSettings.filterList, "Text files|*.txt|Pictures|*.jpg;*.png|All|*.*");
  const std::string log = logText();
  const std::string line =
      "filedialog Pick one [Text files (*.txt) | Pictures (*.jpg *.png) | "
      "All (*)] in /tmp -> Cancel";
  // The second search starts past the first match, so the check passes only if the line was logged
  // once for each of the two runs.
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
}

// The list holds description|patterns pairs. Patterns separated by ";" become space-separated, an
// unpaired trailing description is dropped, and "*.*" becomes "*".
TEST(NameFilters, PairsBecomeQtFilters) {
  struct Case {
    const char* list;
    QStringList filters;
  } cases[] = {
      {"", {}},
      {"Text|*.txt", {"Text (*.txt)"}},
      {"All files|*.*", {"All files (*)"}},
      {"Pics|*.jpg; *.png|Dangling", {"Pics (*.jpg *.png)"}},
      {"Text (*.txt)|*.txt", {"Text (*.txt) (*.txt)"}},  // shown without the details
  };
  for (const Case& c : cases) EXPECT_EQ(nameFilters(c.list), c.filters) << c.list;
}

// The real dialog changes the working directory while it is open, and the command must restore it
// afterwards. In the second half, the folder to restore is removed during the dialog, so the empty
// result is written first and the I/O error is reported after.
TEST_F(DialogTest, RealFileDialogRestoresTheCurrentDirectory) {
  unsetenv("VANTOREL_UNATTENDED");
  fs::current_path(folder);
  const std::string chosen = (folder / "sub" / "picked.txt").string();
  whenShown<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), "OpenDialog1");
    fs::current_path(folder / "sub");  // as a native dialog may do
    dialog->selectFile(QString::fromStdString(chosen));
    static_cast<QDialog*>(dialog)->accept();
  });
  player.variables = {{"r", ""}};
  run("vantorel.browsefile", "r");
  EXPECT_EQ(player.variables["r"], chosen);
  EXPECT_EQ(fs::current_path(), folder);

  // The directory to go back to is gone: the result is written, then the error.
  whenShown<QFileDialog>([&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->objectName(), "JvSelectDirectory1");
    EXPECT_EQ(dialog->directory().absolutePath(),
              QString::fromStdString((folder / "sub").string()));
    fs::current_path(home);
    fs::remove_all(folder);
    setenv("VANTOREL_UNATTENDED", "1", 1);  // the error box that follows
    dialog->reject();
  });
  player.variables = {{"start", (folder / "sub").string()}, {"r", "old"}};
  run("vantorel.browsefolderdir", "start,r");
  EXPECT_EQ(player.variables["r"], "");
  EXPECT_TRUE(logHas("I/O error: cannot return to the current directory")) << logText();
}

// The answer path is taken relative to the start folder. browsefolder starts at "/", so "sub"
// gives "/sub". With no answer path, the result is empty text.
TEST_F(DialogTest, FolderBrowserUnattended) {
  player.variables = {{"r", "old"}, {"start", folder.string()}};
  setenv("VANTOREL_ANSWER_PATH", "sub", 1);
  run("vantorel.browsefolderdir", "start,r");
  EXPECT_EQ(player.variables["r"], (folder / "sub").string());
  run("vantorel.browsefolder", "r");  // starts at the root
  EXPECT_EQ(player.variables["r"], "/sub");
  EXPECT_TRUE(logHas("folderbrowser Browse for Folder in / -> /sub")) << logText();
  unsetenv("VANTOREL_ANSWER_PATH");
  run("vantorel.browsefolder", "r");
  EXPECT_EQ(player.variables["r"], "");
}

// Tips are split on ";". For "a;;b;" the inner empty tip is kept and the trailing one is dropped.
// The check box state outlives each call: "Unticked" clears it, and a run with no answer leaves it
// as it was.
TEST_F(DialogTest, TipsSplitOnSemicolonsAndKeepTheCheckBox) {
  player.variables = {{"tips", "One;Two;Three"}};
  run("vantorel.showtips", "tips,r");
  TipsWindow* window = dialogs.tipsWindow();
  EXPECT_EQ(window->objectName(), "JvTipsOfDay1");
  EXPECT_EQ(window->windowTitle(), "Tips and Tricks");
  EXPECT_EQ(window->tips(), QStringList({"One", "Two", "Three"}));
  EXPECT_EQ(player.variables["r"], "true");
  EXPECT_TRUE(logHas("tips Tips and Tricks: 3 tips: One | Two | Three -> ticked")) << logText();

  setenv("VANTOREL_ANSWER", "Unticked", 1);
  player.variables["tips"] = "a;;b;";
  run("vantorel.showtips", "tips,r");
  EXPECT_EQ(window->tips(), QStringList({"a", "", "b"}));
  EXPECT_EQ(player.variables["r"], "false");
  unsetenv("VANTOREL_ANSWER");
  run("vantorel.showtips", "tips,r");  // the box stays as it was left
  EXPECT_EQ(player.variables["r"], "false");

  // A person steps through the tips and ticks the box again.
  unsetenv("VANTOREL_UNATTENDED");
  player.variables["tips"] = "One;Two";
  whenShown<TipsWindow>([](TipsWindow* w) {
    EXPECT_EQ(w->checkBox()->text(), "&Show Tips on startup");
    EXPECT_FALSE(w->checkBox()->isChecked());
    EXPECT_EQ(w->shownText(), "One");
    // Two clicks on Next with two tips wrap around to the first tip.
    w->nextButton()->click();
    EXPECT_EQ(w->shownText(), "Two");
    w->nextButton()->click();
    EXPECT_EQ(w->shownText(), "One");
    w->checkBox()->setChecked(true);
    EXPECT_EQ(w->closeButton()->text(), "&Close");
    w->closeButton()->click();
  });
  run("vantorel.showtips", "tips,r");
  EXPECT_EQ(player.variables["r"], "true");
}

// The test is skipped where a default printer exists. Without one, the error is logged before any
// print dialog is shown.
TEST_F(DialogTest, PrintWithoutAPrinterFailsThroughTheTrap) {
  if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a printer";
  player.variables = {{"text", "line"}, {"ask", "true"}};
  run("vantorel.printvar", "text,ask");
  EXPECT_TRUE(logHas("There is no default printer currently selected")) << logText();
  EXPECT_FALSE(logHas("printdialog")) << logText();
}

// splitLines treats CRLF, CR and LF alike, and a final line end adds no empty line. printLines
// returns how many pages it produced, and that number must match the page objects in the PDF.
TEST(PrintText, LinesSplitAndFillPages) {
  application();
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << c.text;

  const fs::path pdf =
      fs::temp_directory_path() / ("vantorel-print-" + std::to_string(::getpid()) + ".pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf.string()));
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Line " + std::to_string(i) + "\r\n";
  const int pages = printLines(printer, splitLines(text));
  EXPECT_GT(pages, 1);
  std::ifstream in(pdf, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.rfind("%PDF", 0), 0u);
  size_t count = 0;
  // The trailing newline in the search string keeps it from also counting "/Type /Pages".
  for (size_t at = content.find("/Type /Page\n"); at != std::string::npos;
       at = content.find("/Type /Page\n", at + 1))
    ++count;
  EXPECT_EQ(count, static_cast<size_t>(pages));
  fs::remove(pdf);
}

}  // namespace
}  // namespace vantorel::testing
