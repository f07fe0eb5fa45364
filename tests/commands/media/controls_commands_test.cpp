// Controls embedded by class name or from a document file, driven through
// properties and methods by name, on a real X server.

#include "commands/media/controls/controls_commands.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <fstream>

#include "bridge/bridge_state.h"
#include "bridge/placement.h"
#include "commands/media/controls/control_classes.h"
#include "commands/media/controls/control_container.h"
#include "commands/media/media_test_app.h"
#include "platform/media/web_control.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

using controls::ControlContainer;

// Each test gets a fresh temporary folder, a shown 555×374 window as the movie area, a
// ControlsState on it, and the control commands in table_.
class ControlsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    window_.resize(555, 374);
    movieArea_.widget = &window_;
    window_.show();
    state_ = std::make_unique<ControlsState>(&movieArea_);
    addControlsCommands(table_, *state_);
  }
  void TearDown() override { state_->stop(); }
  // Values become variables a1, a2, …, and resultName, when given, is added as the last argument.
  // For example, {"text"} with "r" gives "a1,r"; no values with "r" gives "r".
  std::string runWith(const std::string& command, const std::vector<std::string>& values,
                      const std::string& resultName = "") {
    std::string args;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string name = "a" + std::to_string(i + 1);
      player_.variables[name] = values[i];
      args += (i ? "," : "") + name;
    }
    if (!resultName.empty()) args += (args.empty() ? "" : ",") + resultName;
    return testing::runCommand(table_, player_, bridge_, command, args);
  }
  // The command's result variable, or the error.
  std::string ask(const std::string& command, const std::vector<std::string>& values) {
    // Erased first, so a failed or silent command cannot leave an earlier value in r.
    player_.variables.erase("r");
    const std::string error = runWith(command, values, "r");
    return error.empty() ? player_.variables["r"] : "error: " + error;
  }
  std::string property(const std::string& name) {
    return ask("vantorel.activex_getproperty", {name});
  }
  // The arguments are property name, type word and value, in that order.
  std::string set(const std::string& name, const std::string& type, const std::string& value) {
    return runWith("vantorel.activex_setproperty", {name, type, value});
  }
  // Fills parameter slot n, which activex_runmethod reads later.
  std::string slot(int n, const std::string& type, const std::string& value) {
    return runWith("vantorel.activex_addmethodparam", {std::to_string(n), type, value});
  }
  // The widget inside the current container, or null before any insert.
  QWidget* object() { return state_->current ? state_->current->object() : nullptr; }
  std::string path(const char* name) { return (dir_.path() + "/" + name).toStdString(); }

  QTemporaryDir dir_;
  QWidget window_;
  MovieArea movieArea_;
  std::unique_ptr<ControlsState> state_;
  CommandTable table_;
  testing::FakePlayer player_;
  BridgeState bridge_;
};

TEST_F(ControlsCommands, NamesThatAreNotRegisteredAndCommandsBeforeAnInsert) {
  EXPECT_EQ(set("text", "string", "x"),
            "There is no control: \"vantorel.activexinsert\" inserts one first");
  EXPECT_EQ(runWith("vantorel.activex_doverb_show", {}),
            "There is no control: \"vantorel.activexinsert\" inserts one first");
  // The empty name and near misses of real class names are rejected with the name echoed back;
  // after these failures no automation object exists.
  for (const char* name : {"NoSuchControl", "", "MSComctlLib.ProgCtrl.2", "QLabel2"})
    EXPECT_EQ(runWith("vantorel.activexinsert", {"0", "0", "10", "10", name}),
              std::string("Invalid class string: ") + name);
  EXPECT_EQ(state_->automation, nullptr);
  // A bad number is reported even though the class name is valid.
  EXPECT_EQ(runWith("vantorel.activexinsert", {"0", "0", "1o", "10", "QLabel"}),
            "'1o' is not a valid integer value");
}

TEST_F(ControlsCommands, PropertiesSetAndReadBackThroughTheirTypes) {
  // The class name matches regardless of case.
  ASSERT_EQ(runWith("vantorel.activexinsert", {"5", "6", "200", "30", "qlineedit"}), "");
  auto* edit = qobject_cast<QLineEdit*>(object());
  ASSERT_TRUE(edit);
  EXPECT_EQ(state_->current->geometry(), QRect(5, 6, 200, 30));
  EXPECT_EQ(state_->current->parentWidget(), &window_);
  // The cases show the conversion rules. Property names ignore case. Integers are lenient, so
  // "12.7" reads 12 and "-3x0" reads -30. Only the exact word "true" is true; "True" sets the
  // empty value, which reads back as false. An unknown type word also sets the empty value. Values
  // are converted to the property's own type. Enum and flag names read back as numbers: AlignRight
  // (2) | AlignVCenter (128) gives 130, and Password gives 2.
  struct Case {
    const char *name, *type, *value, *read;
  } cases[] = {
      {"text", "string", "hello, world", "hello, world"},
      {"TEXT", "string", "any case", "any case"},
      {"maxLength", "integer", "12.7", "12"},
      {"maxLength", "integer", "-3x0", "-30"},  // lenient
      {"readOnly", "boolean", "true", "true"},
      {"readOnly", "boolean", "True", "false"},  // not the word: the empty value
      {"text", "float", "ignored", ""},          // unknown type: the empty value
      {"text", "integer", "42", "42"},           // converted to the property's type
      {"alignment", "string", "AlignRight|AlignVCenter", "130"},
      {"alignment", "integer", "1", "1"},
      {"echoMode", "string", "Password", "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.name, c.type, c.value), "") << c.name << " " << c.value;
    EXPECT_EQ(property(c.name), c.read) << c.name << " " << c.value;
  }
  // The last "text" case above set 42.
  EXPECT_EQ(edit->text(), "42");
  EXPECT_EQ(set("noSuchProperty", "string", "x"), "Unknown name: noSuchProperty");
  EXPECT_EQ(property("noSuchProperty"), "error: Unknown name: noSuchProperty");
  EXPECT_EQ(set("echoMode", "string", "Sideways"),
            "Type mismatch: echoMode takes EchoMode, not 'Sideways'");
  EXPECT_EQ(set("maxLength", "string", "many"), "Type mismatch: maxLength takes int, not 'many'");
  // A property that exists but cannot be written has its own message.
  EXPECT_EQ(set("acceptableInput", "boolean", "true"),
            "The property acceptableInput cannot be set");
  // QWidget's own properties reach every control.
  EXPECT_EQ(set("toolTip", "string", "tip"), "");
  EXPECT_EQ(edit->toolTip(), "tip");
}

TEST_F(ControlsCommands, MethodsTakeTheSlotsInReverseOrder) {
  ASSERT_EQ(runWith("vantorel.activexinsert_per", {"c", "c", "50", "50", "QCalendarWidget"}), "");
  auto* calendar = qobject_cast<QCalendarWidget*>(object());
  ASSERT_TRUE(calendar);
  // Centred at 50%, the control is half the 555×374 area, 278×187 after rounding, placed in the
  // middle.
  EXPECT_EQ(state_->current->geometry(), QRect(138, 94, 278, 187));
  EXPECT_TRUE(calendar->isVisible());  // placed by rule: running at once
  // setCurrentPage(year, month): slot 2 is the first argument, slot 1 the last.
  ASSERT_EQ(slot(1, "integer", "5"), "");
  ASSERT_EQ(slot(2, "integer", "2031"), "");
  ASSERT_EQ(slot(3, "string", "not passed"), "");
  ASSERT_EQ(runWith("vantorel.activex_runmethod", {"setCurrentPage", "2"}), "");
  EXPECT_EQ(calendar->yearShown(), 2031);
  EXPECT_EQ(calendar->monthShown(), 5);
  // Three slots for setDateRange(min, max) is one too many.
  EXPECT_EQ(runWith("vantorel.activex_runmethod", {"setDateRange", "3"}),
            "Invalid number of parameters: setDateRange does not take 3");
  ASSERT_EQ(slot(2, "string", "2024-01-01"), "");
  ASSERT_EQ(slot(1, "string", "2024-12-31"), "");
  // Method names ignore case.
  ASSERT_EQ(runWith("vantorel.activex_runmethod", {"SETDATERANGE", "2"}), "");
  EXPECT_EQ(property("minimumDate"), "2024-01-01");
  EXPECT_EQ(property("maximumDate"), "2024-12-31");
  ASSERT_EQ(set("selectedDate", "string", "2024-05-17"), "");
  EXPECT_EQ(property("selectedDate"), "2024-05-17");
  // Dates convert only from the yyyy-MM-dd form.
  EXPECT_EQ(set("selectedDate", "string", "17.5.2024"),
            "Type mismatch: selectedDate takes QDate, not '17.5.2024'");
  // n = 0 calls without arguments whatever the slots hold.
  ASSERT_EQ(runWith("vantorel.activex_runmethod", {"showToday", "0"}), "");
  EXPECT_EQ(runWith("vantorel.activex_runmethod", {"noSuchMethod", "0"}),
            "Unknown name: noSuchMethod");
  // Slot numbers must lie between 1 and 10, and parameter counts between 0 and 10.
  for (const char* bad : {"0", "11", "-1"})
    EXPECT_EQ(slot(std::stoi(bad), "string", "x"),
              std::string("The parameter slot ") + bad + " is not between 1 and 10");
  EXPECT_EQ(runWith("vantorel.activex_runmethod", {"showToday", "11"}),
            "The number of parameters 11 is not between 0 and 10");

  // The slots outlive the control: a list filled with what they still hold.
  ASSERT_EQ(runWith("vantorel.activexinsert_per", {"l", "t", "20", "20", "QListWidget"}), "");
  ASSERT_EQ(runWith("vantorel.activex_runmethod", {"addItem", "1"}), "");  // slot 1: 2024-12-31
  ASSERT_EQ(slot(1, "string", "second"), "");
  ASSERT_EQ(runWith("vantorel.activex_runmethod", {"addItem", "1"}), "");
  ASSERT_EQ(slot(1, "integer", "1"), "");
  // The _ret form writes the method's return value to r. A method without one, such as clear,
  // gives an empty value.
  EXPECT_EQ(ask("vantorel.activex_runmethod_ret", {"itemText", "1"}), "second");
  ASSERT_EQ(slot(1, "integer", "0"), "");
  EXPECT_EQ(ask("vantorel.activex_runmethod_ret", {"itemText", "1"}), "2024-12-31");
  EXPECT_EQ(ask("vantorel.activex_runmethod_ret", {"count", "0"}), "2");
  EXPECT_EQ(ask("vantorel.activex_runmethod_ret", {"clear", "0"}), "");
  EXPECT_EQ(property("count"), "0");
}

TEST_F(ControlsCommands, VerbsShowHideOpenAndRefuseWhatTheObjectLacks) {
  ASSERT_EQ(runWith("vantorel.activexinsert", {"0", "0", "100", "30", "QLineEdit"}), "");
  QWidget* edit = object();
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->isVisible());  // not run yet
  struct Case {
    const char* command;
    const char* verb;
    bool visible;
    bool ownWindow;
  } cases[] = {
      {"vantorel.activex_doverb_show", nullptr, true, false},
      {"vantorel.activex_doverb_hide", nullptr, false, false},
      {"vantorel.activex_doverb_inplaceactivate", nullptr, true, false},
      {"vantorel.activex_doverb_custom", "1", true, true},  // the object's verb 1: open
      {"vantorel.activex_doverb_hide", nullptr, false, false},
      {"vantorel.activex_doverb_open", nullptr, true, true},
      {"vantorel.activex_doverb_custom", "0", true, true},  // primary, still in its window
      {"vantorel.activex_doverb_uiactivate", nullptr, true, true},
      {"vantorel.activex_doverb_primary", nullptr, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    if (c.verb) args.push_back(c.verb);
    ASSERT_EQ(runWith(c.command, args), "") << c.command;
    EXPECT_EQ(edit->isVisible(), c.visible) << c.command << " " << (c.verb ? c.verb : "");
    EXPECT_EQ(edit->window() != &window_, c.ownWindow)
        << c.command << " " << (c.verb ? c.verb : "");
  }
  for (const char* verb : {"2", "7", "-7"})
    EXPECT_EQ(runWith("vantorel.activex_doverb_custom", {verb}), "Invalid object verb") << verb;
  // Closing brings it back from its window and hides the container.
  ASSERT_EQ(runWith("vantorel.activex_close", {}), "");
  EXPECT_EQ(edit->parentWidget(), state_->current);
  EXPECT_FALSE(state_->current->isVisible());

  auto* line = qobject_cast<QLineEdit*>(edit);
  line->setText("a");
  line->insert("b");
  ASSERT_TRUE(line->isUndoAvailable());
  // The undo history is dropped while the text stays.
  ASSERT_EQ(runWith("vantorel.activex_doverb_discardundostate", {}), "");
  EXPECT_FALSE(line->isUndoAvailable());
  EXPECT_EQ(line->text(), "ab");
}

TEST_F(ControlsCommands, SaveAndLoadInOurOwnFormat) {
  ASSERT_EQ(runWith("vantorel.activexinsert_per", {"l", "t", "50", "50", "QListWidget"}), "");
  for (const char* item : {"one", "two, three"}) {
    ASSERT_EQ(slot(1, "string", item), "");
    ASSERT_EQ(runWith("vantorel.activex_runmethod", {"addItem", "1"}), "");
  }
  ASSERT_EQ(set("currentRow", "integer", "1"), "");
  ASSERT_EQ(set("toolTip", "string", "not kept: the container's business"), "");
  // activex_save writes the control in its own format. activex_savedoc writes the document: list
  // items one per line with CRLF, commas kept.
  ASSERT_EQ(runWith("vantorel.activex_save", {path("list.ctl")}), "");
  ASSERT_EQ(runWith("vantorel.activex_savedoc", {path("list.txt")}), "");
  QFile doc(QString::fromStdString(path("list.txt")));
  ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
  EXPECT_EQ(doc.readAll(), "one\r\ntwo, three\r\n");

  ASSERT_EQ(runWith("vantorel.activexinsert_per", {"r", "b", "50", "50", "QSlider"}), "");
  QWidget* slider = object();
  // Not a saved control, or no file at all: the slider stays.
  std::ofstream(path("junk.ctl")) << "VANTOREL-CONTROL\ngarbage";
  EXPECT_EQ(runWith("vantorel.activex_load", {path("junk.ctl")}),
            "The file " + path("junk.ctl") + " does not hold a saved control");
  EXPECT_EQ(runWith("vantorel.activex_load", {path("missing.ctl")}),
            "Cannot open file " + path("missing.ctl"));
  // A document whose type would name a path is refused too.
  {
    // The braces close the file before the load reads it. The stream follows the save layout but
    // carries a class name with a path in it.
    QFile hostile(QString::fromStdString(path("hostile.ctl")));
    ASSERT_TRUE(hostile.open(QIODevice::WriteOnly));
    hostile.write("VANTOREL-CONTROL\n");
    QDataStream out(&hostile);
    out.setVersion(QDataStream::Qt_6_4);
    out << quint32(1) << QString("QPlainTextEdit") << QByteArray("text") << QString("/../../evil")
        << QVariantMap() << QStringList();
  }
  EXPECT_EQ(runWith("vantorel.activex_load", {path("hostile.ctl")}),
            "The file " + path("hostile.ctl") + " does not hold a saved control");
  // Failed loads leave the slider as the current control.
  EXPECT_EQ(object(), slider);
  ASSERT_EQ(runWith("vantorel.activex_load", {path("list.ctl")}), "");
  // The loaded control is a subclass of QListWidget. It is shown, becomes the automation object,
  // and keeps its items and current row.
  EXPECT_EQ(object()->metaObject()->superClass()->className(), std::string("QListWidget"));
  EXPECT_TRUE(object()->isVisible());
  EXPECT_EQ(state_->automation, object());
  EXPECT_EQ(property("count"), "2");
  EXPECT_EQ(property("currentRow"), "1");
  ASSERT_EQ(slot(1, "integer", "1"), "");
  EXPECT_EQ(ask("vantorel.activex_runmethod_ret", {"itemText", "1"}), "two, three");
}

TEST_F(ControlsCommands, DocumentFilesOpenInTheirBuiltInControls) {
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(path("red.png"))));
  std::ofstream(path("notes.txt")) << "line one\nline two\n";
  std::ofstream(path("page.html")) << "<html><body><h1>Heading</h1></body></html>";
  // The length 5 keeps the leading zero byte, which would otherwise end the string.
  std::ofstream(path("data.bin"), std::ios::binary) << std::string("\x00\x01\x02\xff\xfe", 5);

  // A picture opens in a QLabel at its own 40×20 size, not the 80×40 box.
  ASSERT_EQ(runWith("vantorel.activexinsertfromfile", {"1", "2", "80", "40", path("red.png")}), "");
  auto* label = qobject_cast<QLabel*>(object());
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(label->pixmap().size(), QSize(40, 20));
  // The .bmp extension makes savedoc write the picture in that format; one pixel is checked for
  // red.
  ASSERT_EQ(runWith("vantorel.activex_savedoc", {path("copy.bmp")}), "");
  EXPECT_EQ(QImage(QString::fromStdString(path("copy.bmp"))).pixelColor(3, 3), QColor(Qt::red));
  // Saved and loaded, the picture comes along.
  ASSERT_EQ(runWith("vantorel.activex_save", {path("picture.ctl")}), "");
  ASSERT_EQ(
      runWith("vantorel.activexinsertfromfile_per", {"c", "c", "10", "10", path("notes.txt")}), "");
  auto* text = qobject_cast<QPlainTextEdit*>(object());
  ASSERT_TRUE(text);
  EXPECT_EQ(property("plainText"), "line one\nline two\n");
  ASSERT_EQ(runWith("vantorel.activex_load", {path("picture.ctl")}), "");
  ASSERT_TRUE(qobject_cast<QLabel*>(object()));
  EXPECT_EQ(qobject_cast<QLabel*>(object())->pixmap().size(), QSize(40, 20));

  ASSERT_EQ(runWith("vantorel.activexinsertfromfile", {"0", "0", "80", "40", path("page.html")}),
            "");
  EXPECT_NE(property("html").find("Heading"), std::string::npos);
  // The refusal names the file's detected MIME type.
  EXPECT_EQ(runWith("vantorel.activexinsertfromfile", {"0", "0", "8", "4", path("data.bin")}),
            "No control can show the file " + path("data.bin") + " (application/octet-stream)");
  EXPECT_EQ(runWith("vantorel.activexinsertfromfile", {"0", "0", "8", "4", path("none.png")}),
            "Cannot open file " + path("none.png"));
}

TEST_F(ControlsCommands, WebViewAndMediaPlayerByName) {
  std::ofstream(path("t.html")) << "<html><head><title>Embedded</title></head><body></body></html>";
  ASSERT_EQ(runWith("vantorel.activexinsert_per", {"c", "c", "80", "80", "QWebEngineView"}), "");
  ASSERT_EQ(slot(1, "string", path("t.html")), "");
  // navigate answers true before the page has loaded, so busy is polled until false.
  EXPECT_EQ(ask("vantorel.activex_runmethod_ret", {"navigate", "1"}), "true");
  ASSERT_TRUE(testing::eventually([&] { return property("busy") == "false"; }));
  EXPECT_EQ(property("title"), "Embedded");

  ASSERT_EQ(runWith("vantorel.activexinsert_per", {"c", "c", "50", "50", "QMediaPlayer"}), "");
  ASSERT_EQ(set("muted", "boolean", "true"), "");
  EXPECT_EQ(property("muted"), "true");
  ASSERT_EQ(set("volume", "integer", "30"), "");
  EXPECT_EQ(property("volume"), "30");
  // The player reads zero duration while it holds no media.
  EXPECT_EQ(property("duration"), "0");
}

TEST_F(ControlsCommands, SoundOpensInThePlayerAndPdfIsRefused) {
  // A 2-second tone, so the player's duration becomes 2000 milliseconds once the file is read.
  testing::writeToneWav(path("tone.wav"), 2);
  ASSERT_EQ(runWith("vantorel.activexinsertfromfile", {"0", "0", "200", "60", path("tone.wav")}),
            "");
  EXPECT_EQ(object()->metaObject()->className(),
            std::string("vantorel::media::MediaPlayerControl"));
  EXPECT_TRUE(testing::eventually([&] { return property("duration") == "2000"; }))
      << property("duration");
  // savedoc on a sound writes a byte-for-byte copy of the file.
  ASSERT_EQ(runWith("vantorel.activex_savedoc", {path("copy.wav")}), "");
  QFile a(QString::fromStdString(path("tone.wav"))), b(QString::fromStdString(path("copy.wav")));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());

  // This Qt has no PDF viewer to embed.
  {
    QPdfWriter pdf(QString::fromStdString(path("doc.pdf")));
    QPainter painter(&pdf);
    painter.drawText(100, 100, "PDF text");
  }
  EXPECT_EQ(runWith("vantorel.activexinsertfromfile", {"0", "0", "300", "200", path("doc.pdf")}),
            "No control can show the file " + path("doc.pdf") + " (application/pdf)");
}

// Compares the generated reference text with docs/controls.md in VANTOREL_SOURCE_DIR. On a
// mismatch it writes the fresh text into VANTOREL_BUILD_DIR and fails. It also checks that every
// registered control has a "## name" heading.
TEST(ControlsReference, DocsListEveryControlWithItsPropertyTypes) {
  const std::string generated = controls::controlsReference();
  const std::string docs = std::string(std::getenv("VANTOREL_SOURCE_DIR")) + "/docs/controls.md";
  std::ifstream in(docs);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text != generated) {
    const std::string fresh = std::string(std::getenv("VANTOREL_BUILD_DIR")) + "/controls.md";
    std::ofstream(fresh) << generated;
    FAIL() << "docs/controls.md is not what the controls declare; the fresh text is in " << fresh;
  }
  for (const controls::ControlClass& c : controls::controlClasses())
    EXPECT_NE(text.find("## " + c.name.toStdString()), std::string::npos) << c.name.toStdString();
}

}  // namespace
}  // namespace vantorel

// The media test application is created before gtest parses the arguments and lives through every
// test.
int main(int argc, char** argv) {
  vantorel::testing::MediaTestApp app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
