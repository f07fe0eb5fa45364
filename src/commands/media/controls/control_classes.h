#pragma once
// The controls a movie can embed by class name: the standard Qt widgets
// under their own class names, a web view ("QWebEngineView") and a media
// player ("QMediaPlayer"). Names are compared without regard to case, as
// class names of embedded objects always were.

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;
struct QMetaObject;

namespace vantorel::controls {

struct ControlClass {
  QString name;
  std::function<QWidget*()> make;
  const QMetaObject* meta;  // what the movie reaches by name
};

const std::vector<ControlClass>& controlClasses();
// The class of that name, or null.
const ControlClass* findControlClass(const QString& name);

// A widget that shows a document file: the built-in control for its type
// (pictures, plain text, HTML, sound and video). `className` gets the
// class it is. Throws std::runtime_error when no control shows the type.
QWidget* makeDocumentControl(const QString& path, QString& className);

// The properties of every class with their types, as docs/controls.md has them.
std::string controlsReference();

}  // namespace vantorel::controls
