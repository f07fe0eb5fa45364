/*
 * Registers the widget classes a movie can embed by name, and builds the widgets that show
 * document files. A sorted table pairs each name with a factory and the meta-object that
 * automation searches. The small subclasses here add invokable item methods that Qt's list widgets
 * do not expose by name. makeDocumentControl picks a widget by the file's MIME type.
 * controlsReference walks the same table and meta-objects to write the Markdown reference of
 * properties, movie types and methods.
 */
#include "commands/media/controls/control_classes.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDial>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QImageReader>
#include <QKeySequenceEdit>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMetaProperty>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimeEdit>
#include <QToolBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineSettings>
#include <algorithm>
#include <stdexcept>

#include "platform/media/media_player_control.h"
#include "platform/media/web_control.h"

namespace vantorel::controls {

// Lists whose items a movie fills through methods: Qt keeps adding items
// out of the meta-object's reach, so these add the calls by name.
class ListWidgetControl : public QListWidget {
  Q_OBJECT
 public:
  using QListWidget::QListWidget;
  // These wrappers make item handling reachable by name through findMethods in automation.
  Q_INVOKABLE void addItem(const QString& text) { QListWidget::addItem(text); }
  Q_INVOKABLE void insertItem(int row, const QString& text) { QListWidget::insertItem(row, text); }
  // takeItem hands the item to the caller, so it is deleted here. An out-of-range row gives null,
  // and deleting null does nothing.
  Q_INVOKABLE void removeItem(int row) { delete takeItem(row); }
  // An out-of-range row gives empty text rather than an error.
  Q_INVOKABLE QString itemText(int row) const {
    const QListWidgetItem* it = item(row);
    return it ? it->text() : QString();
  }
};

class ComboBoxControl : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  Q_INVOKABLE void addItem(const QString& text) { QComboBox::addItem(text); }
  Q_INVOKABLE void insertItem(int index, const QString& text) {
    QComboBox::insertItem(index, text);
  }
  Q_INVOKABLE void removeItem(int index) { QComboBox::removeItem(index); }
  Q_INVOKABLE QString itemText(int index) const { return QComboBox::itemText(index); }
};

class TableWidgetControl : public QTableWidget {
  Q_OBJECT
 public:
  using QTableWidget::QTableWidget;
  // setItem takes ownership of the new item and replaces whatever item the cell held.
  Q_INVOKABLE void setItemText(int row, int column, const QString& text) {
    setItem(row, column, new QTableWidgetItem(text));
  }
  Q_INVOKABLE QString itemText(int row, int column) const {
    const QTableWidgetItem* it = item(row, column);
    return it ? it->text() : QString();
  }
};

class TreeWidgetControl : public QTreeWidget {
  Q_OBJECT
 public:
  using QTreeWidget::QTreeWidget;
  // A top-level item with its first column's text.
  Q_INVOKABLE void addItem(const QString& text) {
    addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
  }
  // Reads the first column of the top-level item at that index; nested items are not reached.
  Q_INVOKABLE QString itemText(int index) const {
    const QTreeWidgetItem* it = topLevelItem(index);
    return it ? it->text(0) : QString();
  }
};

namespace {

// Registers W under the given movie-facing name. The factory makes a parentless W, and the
// meta-object is W's own, so wrapper methods declared in W are visible.
template <typename W>
ControlClass entry(const char* name) {
  return {name, [] { return static_cast<QWidget*>(new W); }, &W::staticMetaObject};
}

// The view enables plugins and the built-in PDF viewer in its settings before it is handed out.
media::WebControl* makeWebView() {
  auto* view = new media::WebControl(nullptr);
  view->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
  view->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
  return view;
}

}  // namespace

const std::vector<ControlClass>& controlClasses() {
  // The table is built once, on the first call, and sorted by name, so the reference lists classes
  // in that order. QString's < compares case-sensitively by code unit, e.g. "QComboBox" sorts
  // before "QCommandLinkButton".
  static const std::vector<ControlClass> classes = [] {
    // Subclasses are registered under the Qt class name they extend, so asking for "QListWidget"
    // gives a ListWidgetControl. The web view and media player need their own factories.
    std::vector<ControlClass> list = {
        entry<QCalendarWidget>("QCalendarWidget"),
        entry<QCheckBox>("QCheckBox"),
        entry<ComboBoxControl>("QComboBox"),
        entry<QCommandLinkButton>("QCommandLinkButton"),
        entry<QDateEdit>("QDateEdit"),
        entry<QDateTimeEdit>("QDateTimeEdit"),
        entry<QDial>("QDial"),
        entry<QDialogButtonBox>("QDialogButtonBox"),
        entry<QDoubleSpinBox>("QDoubleSpinBox"),
        entry<QFontComboBox>("QFontComboBox"),
        entry<QFrame>("QFrame"),
        entry<QGroupBox>("QGroupBox"),
        entry<QKeySequenceEdit>("QKeySequenceEdit"),
        entry<QLCDNumber>("QLCDNumber"),
        entry<QLabel>("QLabel"),
        entry<QLineEdit>("QLineEdit"),
        entry<ListWidgetControl>("QListWidget"),
        entry<QMdiArea>("QMdiArea"),
        entry<QPlainTextEdit>("QPlainTextEdit"),
        entry<QProgressBar>("QProgressBar"),
        entry<QPushButton>("QPushButton"),
        entry<QRadioButton>("QRadioButton"),
        entry<QScrollArea>("QScrollArea"),
        entry<QScrollBar>("QScrollBar"),
        entry<QSlider>("QSlider"),
        entry<QSpinBox>("QSpinBox"),
        entry<QSplitter>("QSplitter"),
        entry<QStackedWidget>("QStackedWidget"),
        entry<QTabWidget>("QTabWidget"),
        entry<TableWidgetControl>("QTableWidget"),
        entry<QTextBrowser>("QTextBrowser"),
        entry<QTextEdit>("QTextEdit"),
        entry<QTimeEdit>("QTimeEdit"),
        entry<QToolBox>("QToolBox"),
        entry<QToolButton>("QToolButton"),
        entry<TreeWidgetControl>("QTreeWidget"),
        entry<QWidget>("QWidget"),
        {"QWebEngineView", [] { return static_cast<QWidget*>(makeWebView()); },
         &media::WebControl::staticMetaObject},
        {"QMediaPlayer",
         [] { return static_cast<QWidget*>(new media::MediaPlayerControl(nullptr)); },
         &media::MediaPlayerControl::staticMetaObject},
    };
    std::sort(list.begin(), list.end(),
              [](const ControlClass& a, const ControlClass& b) { return a.name < b.name; });
    return list;
  }();
  return classes;
}

// A linear scan. The requested name is trimmed and compared ignoring case, so " qlabel " finds
// QLabel.
const ControlClass* findControlClass(const QString& name) {
  for (const ControlClass& c : controlClasses())
    if (c.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return &c;
  return nullptr;
}

QWidget* makeDocumentControl(const QString& path, QString& className) {
  // The MIME type comes from the file's name and content.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
  const QString name = type.name();
  QFile file(path);
  // The file must be a regular file that opens for reading before any type is tried, even for
  // sound and video, whose bytes are never read here.
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot open file " + path.toStdString());
  // Sound and video are read by their players as they need them.
  auto bytes = [&file] { return file.readAll(); };
  // The order of the tests decides the control: pictures, then HTML, then sound and video, then
  // plain text. HTML is tested before text/plain because a type that inherits both would otherwise
  // land in the plain-text editor.
  if (QImageReader::supportedMimeTypes().contains(name.toUtf8())) {
    QPixmap picture;
    if (!picture.loadFromData(bytes()))
      throw std::runtime_error("The picture " + path.toStdString() + " cannot be read");
    auto* label = new QLabel;
    label->setPixmap(picture);
    // The picture stretches to whatever size the container gives the label.
    label->setScaledContents(true);
    className = "QLabel";
    return label;
  }
  if (type.inherits("text/html") || type.inherits("application/xhtml+xml")) {
    auto* browser = new QTextBrowser;
    // Relative links and images in the page resolve against the file's own folder.
    browser->setSearchPaths({QFileInfo(path).absolutePath()});
    browser->setHtml(QString::fromUtf8(bytes()));
    className = "QTextBrowser";
    return browser;
  }
  if (name.startsWith("audio/") || name.startsWith("video/")) {
    auto* player = new media::MediaPlayerControl(nullptr);
    // The player gets an absolute file URL, so a relative path from the caller still resolves.
    player->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    className = "QMediaPlayer";
    return player;
  }
  if (type.inherits("text/plain")) {
    auto* editor = new QPlainTextEdit;
    editor->setPlainText(QString::fromUtf8(bytes()));
    className = "QPlainTextEdit";
    return editor;
  }
  // Every other type is refused, with its MIME name in the message.
  throw std::runtime_error("No control can show the file " + path.toStdString() + " (" +
                           name.toStdString() + ")");
}

namespace {

// What a movie sends for a property of this type, or "" when none reaches it.
std::string movieType(const QMetaProperty& p) {
  // Flag enumerations also accept names joined by |; the text escapes the bar for a Markdown
  // table.
  if (p.isEnumType()) return p.isFlagType() ? "integer, or names joined by \\|" : "integer or name";
  switch (p.metaType().id()) {
    case QMetaType::Bool:
      return "boolean";
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    // Floating-point types are listed as integer because typedValue can only send whole numbers.
    case QMetaType::Double:
    case QMetaType::Float:
      return "integer";
    case QMetaType::QString:
      return "string";
    case QMetaType::QUrl:
      return "string (URL)";
    case QMetaType::QDate:
      return "string (yyyy-mm-dd)";
    case QMetaType::QTime:
      return "string (hh:mm:ss)";
    case QMetaType::QDateTime:
      return "string (yyyy-mm-ddThh:mm:ss)";
    case QMetaType::QColor:
      return "string (#rrggbb)";
    case QMetaType::QKeySequence:
      return "string (Ctrl+S)";
    case QMetaType::QStringList:
      return "string (one item)";
    // Any other type gets "", and propertyTable leaves the property out.
    default:
      return "";
  }
}

// Lists properties from index `from` on, so passing a base class's propertyCount leaves out what
// that base declares. A table with no rows gives "" rather than a bare header.
std::string propertyTable(const QMetaObject& meta, int from) {
  std::string out = "| Property | Qt type | Movie type | Access |\n|---|---|---|---|\n";
  int rows = 0;
  for (int i = from; i < meta.propertyCount(); ++i) {
    const QMetaProperty p = meta.property(i);
    const std::string type = movieType(p);
    if (type.empty()) continue;
    out += std::string("| ") + p.name() + " | " + p.typeName() + " | " + type + " | " +
           (p.isWritable() ? "read, write" : "read") + " |\n";
    ++rows;
  }
  return rows ? out : "";
}

// Uses the same filter as findMethods in automation, so entries are what invokeMethod can reach
// among methods past `from`. Each entry reads like `addItem(QString)` or `itemText(int) →
// QString`.
std::string methodList(const QMetaObject& meta, int from) {
  std::string out;
  for (int i = from; i < meta.methodCount(); ++i) {
    const QMetaMethod m = meta.method(i);
    if (m.access() != QMetaMethod::Public || m.methodType() == QMetaMethod::Signal ||
        m.methodType() == QMetaMethod::Constructor)
      continue;
    std::string params;
    for (int k = 0; k < m.parameterCount(); ++k)
      params += std::string(k ? ", " : "") + m.parameterTypeName(k).toStdString();
    const std::string returns =
        m.returnMetaType().id() == QMetaType::Void ? "" : " → " + std::string(m.typeName());
    out += std::string(out.empty() ? "" : ", ") + "`" + m.name().toStdString() + "(" + params +
           ")" + returns + "`";
  }
  return out;
}

}  // namespace

std::string controlsReference() {
  std::string out =
      "# Embedded controls\n\n"
      "Generated from the controls' meta-objects; the controls test compares this file with "
      "them.\n\n"
      "\"vantorel.activexinsert\" and \"vantorel.activexinsert_per\" take one of these class "
      "names (any letter case). \"vantorel.activex_setproperty\" and "
      "\"vantorel.activex_addmethodparam\" send a \"string\", \"integer\" or \"boolean\"; the "
      "value is then converted to the property's or parameter's own type (the Movie type "
      "column). A type word other than these three, or \"boolean\" with a text other than "
      "\"true\" or \"false\", sends an empty value, which sets the type's empty value (0, the "
      "empty text, false). Enumerations take their number or their names. "
      "\"vantorel.activex_getproperty\" writes numbers as decimal text, booleans as \"true\" or "
      "\"false\", dates as yyyy-mm-dd and colours as #rrggbb.\n\n"
      "\"vantorel.activexinsertfromfile\" picks the control by the file's type: pictures "
      "QLabel, HTML QTextBrowser, sound and video QMediaPlayer, other text QPlainTextEdit. This "
      "Qt has no PDF viewer to embed: a PDF file is refused like any other type no control "
      "shows.\n\n";
  // QWidget's section lists what every control inherits beyond QObject. Each later section starts
  // past QWidget's members, so it also shows what intermediate Qt bases add.
  const QMetaObject& widget = QWidget::staticMetaObject;
  out += "## QWidget (every control)\n\n" +
         propertyTable(widget, QObject::staticMetaObject.propertyCount()) +
         "\nMethods: " + methodList(widget, QObject::staticMetaObject.methodCount()) + "\n";
  for (const ControlClass& c : controlClasses()) {
    // QWidget already has its own section above.
    if (c.name == "QWidget") continue;
    out += "\n## " + c.name.toStdString() + "\n\n";
    const std::string table = propertyTable(*c.meta, widget.propertyCount());
    // A class that adds nothing reachable says so, instead of showing an empty table.
    out += table.empty() ? "No properties of its own.\n" : table;
    const std::string methods = methodList(*c.meta, widget.methodCount());
    if (!methods.empty()) out += "\nMethods: " + methods + "\n";
  }
  return out;
}

}  // namespace vantorel::controls

#include "control_classes.moc"
