#pragma once
// The container a movie embeds a control in: it holds one object (a widget
// made by class name or for a document file), shows it once the object
// runs, sends it verbs, and saves and loads it in a storage format of its
// own.

#include <QPointer>
#include <QString>
#include <QTemporaryFile>
#include <QWidget>
#include <memory>

namespace vantorel::controls {

// The verbs a container sends (their numbers are the OLE ones).
enum Verb : int {
  kVerbPrimary = 0,
  kVerbShow = -1,
  kVerbOpen = -2,
  kVerbHide = -3,
  kVerbUIActivate = -4,
  kVerbInPlaceActivate = -5,
  kVerbDiscardUndoState = -6,
};

class ControlContainer : public QWidget {
  Q_OBJECT

 public:
  explicit ControlContainer(QWidget* parent);
  ~ControlContainer() override;

  // The object, made by class name; not shown until it runs. Throws
  // CommandError("Invalid class string ...") for a name not registered.
  void createObject(const QString& className);
  // The built-in control for the document's type. Throws CommandError.
  void createFromFile(const QString& path);
  // Puts the object in its running state: shown in the container.
  void run();
  QWidget* object() const { return object_; }
  const QString& className() const { return className_; }

  // The object's own verbs, for the custom verb's index: 0 activates it,
  // 1 opens it in a window of its own.
  static const std::vector<int>& verbList();
  // Throws CommandError("Invalid object verb") for a verb the object lacks.
  void doVerb(int verb);
  // The object closes (back from its own window) and the container hides.
  void close();

  // The object in the container's storage format: class, document, properties.
  void saveToFile(const QString& path);
  // An object written by saveToFile() replaces the current one (shown when
  // the current one was). Throws CommandError and keeps the current object
  // for a file that is not such an object.
  void loadFromFile(const QString& path);
  // The object's document in its own format (pictures by the name's
  // extension, text, HTML for .htm/.html, the original file for sound,
  // video). Throws CommandError when the object has none.
  void saveAsDocument(const QString& path);

 private:
  void setObject(QWidget* object, const QString& className);
  void openInWindow();
  // The document file's bytes; empty for an object made by class name.
  QByteArray documentBytes() const;
  void returnFromWindow();

  QPointer<QWidget> object_;
  QString className_;
  QString documentSuffix_;  // its extension, to know its type again
  QString documentPath_;    // where the object reads it (a private copy once loaded)
  std::unique_ptr<QTemporaryFile> documentCopy_;
  QPointer<QWidget> ownWindow_;  // while opened in a window of its own
  bool running_ = false;
};

}  // namespace vantorel::controls
