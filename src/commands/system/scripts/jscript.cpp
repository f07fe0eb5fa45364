#include "commands/system/scripts/jscript.h"

#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

#include "bridge/errors.h"
#include "commands/system/scripts/script_run.h"
#include "vbscript/variant.h"

namespace vantorel::scripts {
namespace {

// Names under which the host reaches the function and its arguments; no
// program of the movie's would choose them.
constexpr const char* kArguments = "__vantorel_arguments";
constexpr const char* kKind = "__vantorel_kind";
constexpr const char* kFunction = "__vantorel_function";

[[noreturn]] void raise(const QJSValue& thrown, const QStringList& trace) {
  std::string text = thrown.toString().toStdString();
  int line = thrown.property("lineNumber").toInt();
  if (line <= 0 && !trace.isEmpty()) {
    // "function:line:column:file"
    const QStringList parts = trace.first().split(':');
    if (parts.size() > 1) line = parts[1].toInt();
  }
  if (line > 0) text += " (line " + std::to_string(line) + ")";
  throw CommandError(text);
}

// As the host's variant conversion shows them: numbers with 15 significant
// digits, booleans as "True" and "False".
std::string resultText(const QJSValue& value) {
  if (value.isUndefined() || value.isNull()) return std::string();
  if (value.isBool()) return value.toBool() ? "True" : "False";
  if (value.isNumber()) return vbscript::numberText(value.toNumber());
  return value.toString().toStdString();
}

}  // namespace

std::string runJavaScript(const std::string& program, const std::string& function,
                          const std::vector<std::string>& arguments, StopSignal& stop) {
  QJSEngine engine;
  stop.attach(&engine);
  struct Detach {
    StopSignal& stop;
    ~Detach() { stop.detach(); }
  } detach{stop};

  // The function is looked up by a line after the program, in the same
  // script, so that one declared with let or const (which later scripts do
  // not see) is found as well as var and function declarations.
  const QString name = QString::fromStdString(function);
  const QString lookup =
      QString("\n;this.%1 = typeof %3; if (this.%1 === 'function') this.%2 = %3;")
          .arg(kKind, kFunction, name);
  QStringList trace;
  const QJSValue loaded =
      engine.evaluate(QString::fromStdString(program) + lookup, QString(), 1, &trace);
  if (stop.requested()) return std::string();
  if (!trace.isEmpty() || loaded.isError()) raise(loaded, trace);
  const QString kind = engine.globalObject().property(kKind).toString();
  if (kind == "undefined") throw CommandError("ReferenceError: " + function + " is not defined");
  if (kind != "function") throw CommandError("TypeError: " + function + " is not a function");

  QJSValue list = engine.newArray(static_cast<uint>(arguments.size()));
  for (size_t i = 0; i < arguments.size(); ++i)
    list.setProperty(static_cast<quint32>(i), QString::fromStdString(arguments[i]));
  engine.globalObject().setProperty(kArguments, list);
  QString call = QString(kFunction) + "(";
  for (size_t i = 0; i < arguments.size(); ++i)
    call += QString("%1%2[%3]").arg(i ? "," : "").arg(kArguments).arg(i);
  call += ")";
  trace.clear();
  const QJSValue result = engine.evaluate(call, QString(), 1, &trace);
  if (stop.requested()) return std::string();
  if (!trace.isEmpty() || result.isError()) raise(result, trace);
  return resultText(result);
}

}  // namespace vantorel::scripts
