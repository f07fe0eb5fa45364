// The movie's file dialogs as Qt file dialogs: the type list read as Qt
// name filters, and choices made in the real dialogs (typed into them as a
// user would) reaching the movie's onSelect and onCancel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "player/engine.h"
#include "player/script_text.h"
#include "player/widget/file_dialogs.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

TEST(FileDialogs, TypeListsBecomeQtNameFilters) {
  struct Case {
    std::vector<FileFilter> filters;
    QStringList expected;
  } cases[] = {
      {{}, {}},
      {{{"Images", "*.jpg;*.png", ""}}, {"Images (*.jpg *.png)"}},
      {{{"Text", "*.txt", "TEXT"}, {"All", "*.*", ""}}, {"Text (*.txt)", "All (*.*)"}},
      // Patterns repeated in the description give way to the list.
      {{{"Images (*.jpg, *.png)", " *.jpg ; *.png ;", ""}}, {"Images (*.jpg *.png)"}},
      {{{"Report (final)", "*.txt", ""}}, {"Report (final) (*.txt)"}},
      {{{"(*.txt)", "*.txt", ""}}, {"(*.txt) (*.txt)"}},
      {{{"  Two\n lines ", "*.a", ""}}, {"Two lines (*.a)"}},
      // A pattern with a blank cannot be written for Qt; a filter left with
      // none is not offered.
      {{{"Spaced", "*.a b;*.c", ""}, {"Nothing", " ; ", ""}}, {"Spaced (*.c)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(nameFilters(c.filters), c.expected);
}

// What a test does with the next dialog shown.
using Answer = std::function<void(QFileDialog&)>;

TEST(FileDialogs, ChoicesInTheDialogsReachTheMovie) {
  int argc = 1;
  char name[] = "file_dialogs_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vantorel-dialogs-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "12345";
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "b.txt") << "bb";

  // Each dialog, once shown, is answered by the next answer; what it
  // offered is kept.
  std::deque<Answer> answers;
  struct Seen {
    QStringList filters;
    QFileDialog::FileMode mode;
    QFileDialog::AcceptMode accept;
    QString typed;  // the name the dialog offered
  };
  std::vector<Seen> seen;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    // A dialog nobody expected is dismissed rather than left to wait.
    if (answers.empty()) answers.push_back([](QFileDialog& d) { d.reject(); });
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    seen.push_back({dialog->nameFilters(), dialog->fileMode(), dialog->acceptMode(), edit->text()});
    Answer answer = std::move(answers.front());
    answers.pop_front();
    answer(*dialog);
  });
  driver.start(20);
  auto type = [](const QString& text) {
    return [text](QFileDialog& d) {
      d.findChild<QLineEdit*>("fileNameEdit")->setText(text);
      // Through QDialog, as the dialog's own button does: the file
      // dialog checks what was typed first.
      static_cast<QDialog&>(d).accept();
    };
  };
  const QString folder = QString::fromStdString(dir.string());
  answers.push_back(type(folder + "/notes.txt"));
  answers.push_back([](QFileDialog& d) { d.reject(); });
  answers.push_back([&](QFileDialog& d) {
    d.setDirectory(folder);
    type("\"a.txt\" \"b.txt\"")(d);
  });
  answers.push_back(type(folder + "/saved.pdf"));
  answers.push_back([](QFileDialog& d) { d.reject(); });

  QtFileChooser chooser;
  Engine e;
  e.setFileChooser(&chooser);
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  // One script a frame, then an empty frame to show the last dialog.
  const char* scripts[] = {
      R"as(
        var f = new flash.net.FileReference()
        f.addListener({onSelect: function (x) { trace("select " + x.name + " " + x.size) },
                       onCancel: function (x) { trace("cancel") }})
        f.browse([{description: "Text", extension: "*.txt"},
                  {description: "Images (*.png)", extension: "*.png;*.jpg"}])
      )as", "f.browse()",
      R"as(
        var m = new flash.net.FileReferenceList()
        m.addListener({onSelect: function (x) {
          trace("list " + x.fileList.length + " " + x.fileList[0].name + " " + x.fileList[1].size)
        }})
        m.browse()
      )as",
      R"as(
        var d = new flash.net.FileReference()
        d.addListener({onSelect: function (x) { trace("save " + (x == d)) },
                       onCancel: function (x) { trace("save cancelled") }})
        d.download("http://127.0.0.1/files/report.pdf?week=2#top")
      )as", "d.download('http://127.0.0.1/x', 'mine.txt')",
  };
  std::string source = "version 8\n";
  for (const char* script : scripts)
    source += "frame\ndoaction\n" + test::ScriptText::compile(script) + "end\n";
  e.loadBytes(swfasm::assemble(source + "frame\n"));
  for (int i = 0; i < 6; ++i) e.advanceFrame();
  driver.stop();
  fs::remove_all(dir);

  EXPECT_EQ(out, "select notes.txt 5\ncancel\nlist 2 a.txt 2\nsave true\nsave cancelled\n");
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].filters, QStringList({"Text (*.txt)", "Images (*.png *.jpg)"}));
  EXPECT_EQ(seen[0].mode, QFileDialog::ExistingFile);
  EXPECT_EQ(seen[0].accept, QFileDialog::AcceptOpen);
  EXPECT_EQ(seen[1].filters, QFileDialog().nameFilters());  // all files
  EXPECT_EQ(seen[2].mode, QFileDialog::ExistingFiles);
  EXPECT_EQ(seen[3].accept, QFileDialog::AcceptSave);
  EXPECT_EQ(seen[3].typed, "report.pdf");
  EXPECT_EQ(seen[4].typed, "mine.txt");
}

}  // namespace
}  // namespace vantorel::player
