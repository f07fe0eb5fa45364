/*
 * Hosts one embedded widget, created by class name or from a document file, shown when run,
 * optionally moved into a window of its own, and saved to or loaded from a file. The object sits
 * in the container's layout except while ownWindow_ holds it, and returnFromWindow brings it back
 * before it is replaced, hidden or closed. running_ decides whether the object is visible once
 * placed. documentPath_ and documentSuffix_ record the file behind a document control. saveToFile
 * stores those bytes with the class name, stored properties and list items, and loadFromFile
 * rebuilds the object from them.
 */
#include "commands/media/controls/control_container.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextEdit>
#include <QVBoxLayout>
#include <stdexcept>

#include "bridge/errors.h"
#include "commands/media/controls/automation.h"
#include "commands/media/controls/control_classes.h"
#include "platform/files/whole_file.h"
#include "platform/media/media_player_control.h"
#include "platform/media/web_control.h"

namespace vantorel::controls {
namespace {

// Written without its terminating NUL, so a saved file begins with exactly these characters.
// kFormat follows and must match on load.
constexpr char kMagic[] = "VANTOREL-CONTROL\n";
constexpr quint32 kFormat = 1;

// The window an object opens in; closing it puts the object back.
class OwnWindow : public QWidget {
 public:
  // With the owner as parent and the Qt::Window flag, the window is top-level yet tied to the
  // owner. WA_DeleteOnClose frees it after closing, and closed_ runs first so the object can leave
  // the window before then.
  OwnWindow(QWidget* owner, std::function<void()> closed)
      : QWidget(owner, Qt::Window), closed_(std::move(closed)) {
    setAttribute(Qt::WA_DeleteOnClose);
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (closed_) closed_();
    event->accept();
  }

 private:
  std::function<void()> closed_;
};

// The properties an object keeps in storage: its own (not the container's
// business such as place and size), writable, of a type that can be stored.
std::vector<QMetaProperty> storedProperties(const QObject& object) {
  std::vector<QMetaProperty> list;
  const QMetaObject* meta = object.metaObject();
  // Starts past QWidget's properties, so geometry, visibility and the others the container manages
  // are never stored.
  for (int i = QWidget::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    // The property named "source" is left out; the document file travels separately as raw bytes.
    if (!p.isWritable() || !p.isStored() || p.name() == QByteArray("source")) continue;
    // Only types QDataStream can write inside a QVariantMap are kept. Enumerations need no
    // operators because saveToFile stores them as int.
    if (!p.isEnumType() && !p.metaType().hasRegisteredDataStreamOperators()) continue;
    list.push_back(p);
  }
  return list;
}

void writeFileWhole(const QString& path, const QByteArray& bytes) {
  try {
    files::writeWholeFile(path.toStdString(), std::string_view(bytes.constData(), bytes.size()));
  } catch (const std::runtime_error& e) {
    // File errors reach the movie as CommandError.
    throw CommandError(e.what());
  }
}

}  // namespace

ControlContainer::ControlContainer(QWidget* parent) : QWidget(parent) {
  setObjectName("OleContainer1");
  auto* layout = new QVBoxLayout(this);
  // With no margins, the embedded object fills the container.
  layout->setContentsMargins(0, 0, 0, 0);
}

ControlContainer::~ControlContainer() {
  if (ownWindow_) {
    ownWindow_->disconnect();
    // The window is disconnected and deleted at once; the object inside it is its child and goes
    // with it.
    delete ownWindow_;
  }
}

void ControlContainer::setObject(QWidget* object, const QString& className) {
  // The old object is brought back from its window before it is deleted.
  if (ownWindow_) returnFromWindow();
  delete object_;
  object_ = object;
  className_ = className;
  object->setParent(this);
  layout()->addWidget(object);
  // The object is shown only when the container is running; otherwise it waits for run().
  object->setVisible(running_);
}

void ControlContainer::createObject(const QString& className) {
  const ControlClass* c = findControlClass(className);
  if (!c) throw CommandError("Invalid class string: " + className.toStdString());
  QWidget* object = nullptr;
  try {
    object = c->make();
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
  // An object made by class has no document, so the stored path, suffix and temporary copy are
  // dropped, and the copy's file goes with it.
  documentSuffix_.clear();
  documentPath_.clear();
  documentCopy_.reset();
  // The container is not running, so the new object stays hidden until run or a showing verb.
  running_ = false;
  setObject(object, c->name);
}

void ControlContainer::createFromFile(const QString& path) {
  QString className;
  QWidget* object = nullptr;
  try {
    object = makeDocumentControl(path, className);
  } catch (const std::runtime_error& e) {
    throw CommandError(e.what());
  }
  // The original file is referenced in place, not copied; saveToFile reads it again when saving.
  documentSuffix_ = QFileInfo(path).suffix();
  documentPath_ = QFileInfo(path).absoluteFilePath();
  documentCopy_.reset();
  running_ = false;
  setObject(object, className);
}

void ControlContainer::run() {
  running_ = true;
  // While the object is in its own window, it stays there.
  if (object_ && !ownWindow_) object_->show();
}

const std::vector<int>& ControlContainer::verbList() {
  // Only the primary and open verbs are listed, though doVerb accepts more.
  static const std::vector<int> verbs = {kVerbPrimary, kVerbOpen};
  return verbs;
}

void ControlContainer::doVerb(int verb) {
  if (!object_) throw CommandError("There is no object in the container");
  switch (verb) {
    // Primary and UI-activate show the object and give it focus; show and in-place activate only
    // show it.
    case kVerbPrimary:
    case kVerbUIActivate:
      run();
      show();
      object_->setFocus();
      return;
    case kVerbShow:
    case kVerbInPlaceActivate:
      run();
      show();
      return;
    case kVerbOpen:
      // Open counts as running, so the object is visible when it later comes back to the
      // container.
      running_ = true;
      openInWindow();
      return;
    case kVerbHide:
      if (ownWindow_) returnFromWindow();
      object_->hide();
      return;
    case kVerbDiscardUndoState:
      // What can be undone so far is forgotten.
      if (auto* text = qobject_cast<QTextEdit*>(object_))
        text->document()->clearUndoRedoStacks();
      else if (auto* plain = qobject_cast<QPlainTextEdit*>(object_))
        plain->document()->clearUndoRedoStacks();
      else if (auto* line = qobject_cast<QLineEdit*>(object_))
        line->setText(line->text());
      return;
    default:
      throw CommandError("Invalid object verb");
  }
}

void ControlContainer::openInWindow() {
  // A second open only brings the existing window forward.
  if (ownWindow_) {
    ownWindow_->raise();
    ownWindow_->activateWindow();
    return;
  }
  auto* window = new OwnWindow(this->window(), [this] { returnFromWindow(); });
  window->setWindowTitle(className_);
  // The window is at least 320×240, and larger when the container is.
  window->resize(size().expandedTo(QSize(320, 240)));
  layout()->removeWidget(object_);
  object_->setParent(window);
  window->layout()->addWidget(object_);
  object_->show();
  ownWindow_ = window;
  window->show();
}

void ControlContainer::returnFromWindow() {
  // ownWindow_ is cleared first, so openInWindow, run and setObject stop treating the object as
  // away, even when this runs from the window's own close.
  QWidget* window = ownWindow_;
  ownWindow_ = nullptr;
  // There is nothing to move if there is no object or it is already the container's child.
  if (object_ && object_->parentWidget() != this) {
    object_->setParent(this);
    layout()->addWidget(object_);
    object_->setVisible(running_);
  }
  if (window) {
    static_cast<OwnWindow*>(window)->disconnect();
    window->hide();
    // The window is hidden and deleted later rather than at once, because this also runs inside
    // its own closeEvent. Disconnecting first stops its signals from reaching the container.
    window->deleteLater();
  }
}

void ControlContainer::close() {
  if (ownWindow_) returnFromWindow();
  // Playback and page loading stop before the object is hidden; the object stays in place for a
  // later run.
  if (auto* player = qobject_cast<media::MediaPlayerControl*>(object_)) player->stop();
  if (auto* view = qobject_cast<media::WebControl*>(object_)) view->stop();
  running_ = false;
  if (object_) object_->hide();
  hide();
}

QByteArray ControlContainer::documentBytes() const {
  // The bytes are empty for objects not made from a document.
  if (documentPath_.isEmpty()) return QByteArray();
  // Read when saved, not kept: a video may be large.
  QFile file(documentPath_);
  if (!file.open(QIODevice::ReadOnly))
    throw CommandError("Cannot open file " + documentPath_.toStdString());
  return file.readAll();
}

void ControlContainer::saveToFile(const QString& path) {
  if (!object_) throw CommandError("There is no object in the container");
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // The stream version is fixed, and loadFromFile sets the same one, so the encoding does not
  // follow the running Qt's default.
  out.setVersion(QDataStream::Qt_6_4);
  out.writeRawData(kMagic, int(sizeof kMagic - 1));
  QVariantMap properties;
  for (const QMetaProperty& p : storedProperties(*object_)) {
    const QVariant v = p.read(object_);
    properties.insert(p.name(), p.isEnumType() ? QVariant(v.toInt()) : v);
  }
  // The items of list controls, which no property holds.
  QStringList items;
  // Only objects with a count property and an invokable itemText(int), such as ListWidgetControl
  // and ComboBoxControl, have their items saved.
  if (const QMetaObject* meta = object_->metaObject();
      meta->indexOfProperty("count") >= 0 && meta->indexOfMethod("itemText(int)") >= 0) {
    const int count = object_->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QString text;
      QMetaObject::invokeMethod(object_, "itemText", Qt::DirectConnection,
                                Q_RETURN_ARG(QString, text), Q_ARG(int, i));
      items << text;
    }
  }
  // This field order must match the read in loadFromFile: format, class name, document bytes,
  // suffix, properties, items.
  out << kFormat << className_ << documentBytes() << documentSuffix_ << properties << items;
  writeFileWhole(path, bytes);
}

void ControlContainer::loadFromFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw CommandError("Cannot open file " + path.toStdString());
  const QByteArray bytes = file.readAll();
  const QByteArray magic(kMagic, int(sizeof kMagic - 1));
  auto refuse = [&] {
    throw CommandError("The file " + path.toStdString() + " does not hold a saved control");
  };
  // A file without the marker, with a stream error or with another format number, is refused with
  // the same message.
  if (!bytes.startsWith(magic)) refuse();
  QDataStream in(bytes.mid(magic.size()));
  in.setVersion(QDataStream::Qt_6_4);
  quint32 format = 0;
  QString className, suffix;
  QByteArray document;
  QVariantMap properties;
  QStringList items;
  in >> format >> className >> document >> suffix >> properties >> items;
  if (in.status() != QDataStream::Ok || format != kFormat) refuse();
  // The extension only names the document's type: never a path.
  static const QRegularExpression plainSuffix("^[A-Za-z0-9]{0,16}$");
  // The suffix may be empty or up to 16 letters and digits. It goes into a temporary file name, so
  // separators and dots never reach it.
  if (!plainSuffix.match(suffix).hasMatch()) refuse();

  // An empty container counts as running, so an object loaded into it is shown at once; otherwise
  // the current running state carries over.
  const bool wasRunning = running_ || !object_;
  QWidget* object = nullptr;
  std::unique_ptr<QTemporaryFile> copy;
  QString madeClass = className;
  try {
    if (!document.isEmpty()) {
      // The document is written to a temporary file with its old suffix so makeDocumentControl can
      // tell its type. madeClass then takes the class that function picks.
      copy = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/vantorel-XXXXXX." + suffix);
      if (!copy->open() || copy->write(document) != document.size() || !copy->flush())
        throw CommandError("Cannot write the control's document to the temporary folder");
      object = makeDocumentControl(copy->fileName(), madeClass);
    } else {
      const ControlClass* c = findControlClass(className);
      if (!c) throw CommandError("Invalid class string: " + className.toStdString());
      object = c->make();
    }
  } catch (const std::runtime_error& e) {
    // The container is untouched until the new object exists, so a failure here leaves the current
    // object in place.
    throw CommandError(e.what());
  }
  // Items first: properties such as the current row refer to them.
  for (const QString& item : items)
    QMetaObject::invokeMethod(object, "addItem", Qt::DirectConnection, Q_ARG(QString, item));
  for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
    const int index = object->metaObject()->indexOfProperty(it.key().toUtf8().constData());
    // Properties are matched by exact name. Missing names and writes the object refuses are passed
    // over.
    if (index >= 0) object->metaObject()->property(index).write(object, it.value());
  }
  documentSuffix_ = suffix;
  // The temporary copy lives as long as this object uses it; replacing it removes the earlier
  // copy's file.
  documentCopy_ = std::move(copy);
  documentPath_ = documentCopy_ ? documentCopy_->fileName() : QString();
  running_ = wasRunning;
  setObject(object, madeClass);
}

void ControlContainer::saveAsDocument(const QString& path) {
  if (!object_) throw CommandError("There is no object in the container");
  const QString suffix = QFileInfo(path).suffix().toLower();
  const bool html = suffix == "htm" || suffix == "html";
  // A label holding a picture is saved as an image, whose format QPixmap::save picks from the
  // path's suffix.
  if (auto* label = qobject_cast<QLabel*>(object_); label && !label->pixmap().isNull()) {
    if (!label->pixmap().save(path))
      throw CommandError("Cannot save the picture as " + path.toStdString());
    return;
  }
  QByteArray bytes;
  // The edit's current content takes precedence over any document file. A QTextBrowser is a
  // QTextEdit and lands here too, so HTML pages are saved as edited text, and as HTML only for
  // .htm or .html.
  if (auto* text = qobject_cast<QTextEdit*>(object_))
    bytes = (html ? text->toHtml() : text->toPlainText()).toUtf8();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(object_))
    bytes = plain->toPlainText().toUtf8();
  else if (auto* list = qobject_cast<QListWidget*>(object_)) {
    // Each list item becomes one line ending in CR LF.
    for (int i = 0; i < list->count(); ++i) bytes += list->item(i)->text().toUtf8() + "\r\n";
  } else if (!documentPath_.isEmpty())
    bytes = documentBytes();
  else if (const QMetaProperty user = object_->metaObject()->userProperty(); user.isValid())
    bytes = QByteArray::fromStdString(variantText(user.read(object_)));
  else if (object_->metaObject()->indexOfProperty("text") >= 0)
    bytes = object_->property("text").toString().toUtf8();
  else
    throw CommandError("A " + className_.toStdString() + " has no document to save");
  writeFileWhole(path, bytes);
}

}  // namespace vantorel::controls
