#include "commands/system/scripts/jscript.h"

#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

#include "bridge/errors.h"
#include "commands/system/scripts/script_run.h"
#include "vbscript/variant.h"

namespace vantorel::scripts {
namespace {

// The name under which the arguments reach the call; no program of the
// movie's would choose it.
constexpr const char* kArguments = "__vantorel_arguments";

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

  QStringList trace;
  const QJSValue loaded = engine.evaluate(QString::fromStdString(program), QString(), 1, &trace);
  if (stop.requested()) return std::string();
  if (!trace.isEmpty() || loaded.isError()) raise(loaded, trace);

  const QString name = QString::fromStdString(function);
  if (!engine.globalObject().hasProperty(name))
    throw CommandError("ReferenceError: " + function + " is not defined");
  if (!engine.globalObject().property(name).isCallable())
    throw CommandError("TypeError: " + function + " is not a function");

  QJSValue list = engine.newArray(static_cast<uint>(arguments.size()));
  for (size_t i = 0; i < arguments.size(); ++i)
    list.setProperty(static_cast<quint32>(i), QString::fromStdString(arguments[i]));
  engine.globalObject().setProperty(kArguments, list);
  QString call = name + "(";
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
