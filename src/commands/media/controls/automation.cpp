/*
 * Reaches a widget's properties and methods by name at run time through Qt's meta-object system.
 * Names are matched without regard to case. Each incoming value passes through converted() into
 * the type the property or parameter declares, so text from a movie can become a number, colour,
 * date, enumeration or URL. getProperty and invokeMethod hand enumerations back as plain integers,
 * and variantText turns any result into text for the movie. Failures surface as CommandError
 * carrying the movie-facing message.
 */
#include "commands/media/controls/automation.h"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QKeySequence>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QUrl>

#include "bridge/convert.h"
#include "bridge/errors.h"

namespace vantorel::controls {
namespace {

// An exact-case match wins. Otherwise the first property in meta-object index order (base classes
// first) whose name matches ignoring case is used, e.g. "WindowTitle" finds windowTitle. The
// result is -1 when none matches.
int findProperty(const QMetaObject& meta, const std::string& name) {
  const QByteArray wanted = QByteArray::fromStdString(name);
  const int exact = meta.indexOfProperty(wanted.constData());
  if (exact >= 0) return exact;
  for (int i = 0; i < meta.propertyCount(); ++i)
    if (qstricmp(meta.property(i).name(), wanted.constData()) == 0) return i;
  return -1;
}

// Collects every public method or slot of that name in any letter case, overloads included;
// signals and constructors are skipped.
std::vector<QMetaMethod> findMethods(const QMetaObject& meta, const std::string& name) {
  std::vector<QMetaMethod> found;
  for (int i = 0; i < meta.methodCount(); ++i) {
    const QMetaMethod m = meta.method(i);
    if (m.access() != QMetaMethod::Public || m.methodType() == QMetaMethod::Signal ||
        m.methodType() == QMetaMethod::Constructor)
      continue;
    if (m.name().compare(QByteArray::fromStdString(name), Qt::CaseInsensitive) == 0)
      found.push_back(m);
  }
  return found;
}

[[noreturn]] void typeMismatch(const std::string& name, const QVariant& value, const char* type) {
  throw CommandError("Type mismatch: " + name + " takes " + type + ", not '" +
                     value.toString().toStdString() + "'");
}

// `value` in the type `type`: the empty value gives the type's own empty
// value; enumerations take their number or key names.
QVariant converted(const std::string& name, const QVariant& value, QMetaType type,
                   const QMetaEnum* enumeration) {
  // A QVariant target takes the value as it stands, whatever its type.
  if (type.id() == QMetaType::QVariant) return value;
  // The empty value, which typedValue gives for an unknown type word, becomes the target type's
  // default: 0, false or empty text.
  if (!value.isValid()) return QVariant(type);
  if (enumeration && enumeration->isValid()) {
    // Text is tried as a number first, so "2" gives 2. Otherwise a flag enumeration accepts
    // several key names joined by |, e.g. "AlignLeft|AlignTop", and a plain enumeration accepts a
    // single key.
    if (value.typeId() == QMetaType::QString) {
      bool ok = false;
      const QByteArray keys = value.toString().toUtf8();
      int number = keys.toInt(&ok);
      if (!ok)
        number = enumeration->isFlag() ? enumeration->keysToValue(keys.constData(), &ok)
                                       : enumeration->keyToValue(keys.constData(), &ok);
      if (!ok) typeMismatch(name, value, enumeration->name());
      return number;
    }
    // Non-text values such as integers and booleans are taken as the enumeration's number
    // directly.
    return value.toInt();
  }
  QVariant result = value;
  if (type.id() == QMetaType::QColor && value.typeId() == QMetaType::QString) {
    const QColor colour = QColor::fromString(value.toString());
    if (!colour.isValid()) typeMismatch(name, value, "a colour");
    return colour;
  }
  // The whole text becomes a one-item list; a movie sends no way to give several items.
  if (type.id() == QMetaType::QStringList) return QStringList{value.toString()};
  if (type.id() == QMetaType::QKeySequence)
    return QVariant::fromValue(QKeySequence(value.toString()));
  if (type.id() == QMetaType::QUrl && value.typeId() == QMetaType::QString)
    return QUrl(value.toString());
  // Generic conversion covers every other target; a conversion QVariant itself refuses becomes a
  // type mismatch here.
  if (!result.convert(type)) typeMismatch(name, value, type.name());
  // Text that is not a number does not silently become 0.
  if (value.typeId() == QMetaType::QString) {
    switch (type.id()) {
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Short:
      case QMetaType::UShort:
      case QMetaType::Double:
      case QMetaType::Float: {
        // Parsing as a double covers every numeric target: "12" and " 3.5 " pass, while "12abc" is
        // refused.
        bool ok = false;
        value.toString().trimmed().toDouble(&ok);
        if (!ok) typeMismatch(name, value, type.name());
        break;
      }
      case QMetaType::QDate:
      case QMetaType::QTime:
      case QMetaType::QDateTime:
        // Bad text may give either an invalid variant or a valid variant holding an invalid date
        // or time, such as a day that does not exist; both are refused.
        if (!result.isValid() || (type.id() == QMetaType::QDate && !result.toDate().isValid()) ||
            (type.id() == QMetaType::QTime && !result.toTime().isValid()) ||
            (type.id() == QMetaType::QDateTime && !result.toDateTime().isValid()))
          typeMismatch(name, value, type.name());
        break;
      default:
        break;
    }
  }
  return result;
}

[[noreturn]] void unknownName(const std::string& name) {
  throw CommandError("Unknown name: " + name);
}

}  // namespace

QVariant typedValue(const std::string& type, const std::string& text) {
  // Only these three type words produce a value. "boolean" with any other text, and any other type
  // word, fall through to the empty QVariant.
  if (type == "string") return QString::fromStdString(text);
  if (type == "integer") {
    // The text is parsed with the current locale's separators and then narrowed to 32 bits.
    const Separators s = localeSeparators();
    return static_cast<int32_t>(lenientInteger(text, s.decimal, s.thousands));
  }
  if (type == "boolean") {
    if (text == "true") return true;
    if (text == "false") return false;
  }
  return QVariant();
}

std::string variantText(const QVariant& value) {
  // The empty value gives empty text, not an error.
  if (!value.isValid()) return "";
  switch (value.typeId()) {
    case QMetaType::Bool:
      return boolText(value.toBool());
    case QMetaType::Double:
    case QMetaType::Float:
      // Uses 15 significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
      return QString::number(value.toDouble(), 'g', 15).toStdString();
    case QMetaType::QDate:
      return value.toDate().toString(Qt::ISODate).toStdString();
    case QMetaType::QTime:
      return value.toTime().toString(Qt::ISODate).toStdString();
    case QMetaType::QDateTime:
      return value.toDateTime().toString(Qt::ISODate).toStdString();
    case QMetaType::QColor:
      return value.value<QColor>().name().toStdString();
    case QMetaType::QKeySequence:
      return value.value<QKeySequence>().toString().toStdString();
    case QMetaType::QStringList:
      // Items are joined with CR LF, one per line.
      return value.toStringList().join("\r\n").toStdString();
    default:
      break;
  }
  // Enumerations not caught above come out as their number, matching what getProperty returns.
  if (value.metaType().flags() & QMetaType::IsEnumeration)
    return std::to_string(value.toLongLong());
  if (value.canConvert<QString>()) return value.toString().toStdString();
  // This is reached only for types with no conversion to QString.
  throw CommandError(std::string("Could not convert variant of type (") + value.typeName() +
                     ") into type (String)");
}

// Refuses, in turn, an unknown name, a read-only property, a value converted() rejects, and a
// write the property itself turns down.
void setProperty(QObject& object, const std::string& name, const QVariant& value) {
  const int index = findProperty(*object.metaObject(), name);
  if (index < 0) unknownName(name);
  const QMetaProperty p = object.metaObject()->property(index);
  if (!p.isWritable()) throw CommandError("The property " + name + " cannot be set");
  const QMetaEnum enumeration = p.enumerator();
  // The enumerator is passed only for enumeration properties, so key names are looked up only
  // there.
  const QVariant v = converted(name, value, p.metaType(), p.isEnumType() ? &enumeration : nullptr);
  if (!p.write(&object, v)) typeMismatch(name, value, p.typeName());
}

QVariant getProperty(QObject& object, const std::string& name) {
  const int index = findProperty(*object.metaObject(), name);
  if (index < 0) unknownName(name);
  const QMetaProperty p = object.metaObject()->property(index);
  const QVariant v = p.read(&object);
  // Enumeration values come back as int, so variantText writes them as decimal.
  if (p.isEnumType()) return v.toInt();
  return v;
}

QVariant invokeMethod(QObject& object, const std::string& name,
                      const std::vector<QVariant>& arguments) {
  const std::vector<QMetaMethod> methods = findMethods(*object.metaObject(), name);
  if (methods.empty()) {
    // A property read as a method without arguments.
    if (arguments.empty() && findProperty(*object.metaObject(), name) >= 0)
      return getProperty(object, name);
    unknownName(name);
  }
  const QMetaMethod* method = nullptr;
  // Overloads are told apart only by argument count. When several share that count, the last one
  // in meta-object order is used.
  for (const QMetaMethod& m : methods)
    if (m.parameterCount() == int(arguments.size())) method = &m;
  if (!method)
    throw CommandError("Invalid number of parameters: " + name + " does not take " +
                       std::to_string(arguments.size()));
  std::vector<QVariant> values;
  values.reserve(arguments.size());
  // Parameters are converted like property values, but without enumeration key names.
  for (size_t k = 0; k < arguments.size(); ++k)
    values.push_back(converted(name, arguments[k], method->parameterMetaType(int(k)), nullptr));
  // The type names must outlive the call.
  std::vector<QByteArray> typeNames;
  for (size_t k = 0; k < values.size(); ++k) typeNames.push_back(method->parameterTypeName(int(k)));
  // Ten slots, as many as QMetaMethod::invoke takes. Slots left unfilled carry no type name, and
  // invoke uses only the leading named ones.
  QGenericArgument args[10];
  for (size_t k = 0; k < values.size(); ++k) {
    const QMetaType type = method->parameterMetaType(int(k));
    // A QVariant parameter is given the QVariant itself; any other parameter gets a pointer to the
    // converted value's payload.
    args[k] =
        QGenericArgument(typeNames[k].constData(),
                         type.id() == QMetaType::QVariant ? &values[k] : values[k].constData());
  }
  QVariant result;
  QGenericReturnArgument returned;
  // The method writes its return straight into result. A QVariant return goes into the variant
  // itself. Any other non-void type goes into the data of a default value of that type made
  // beforehand. A void method leaves result empty.
  if (method->returnMetaType().id() == QMetaType::QVariant) {
    returned = QGenericReturnArgument("QVariant", &result);
  } else if (method->returnMetaType().id() != QMetaType::Void) {
    result = QVariant(method->returnMetaType());
    returned = QGenericReturnArgument(method->typeName(), result.data());
  }
  if (!method->invoke(&object, Qt::DirectConnection, returned, args[0], args[1], args[2], args[3],
                      args[4], args[5], args[6], args[7], args[8], args[9]))
    throw CommandError("The method " + name + " failed");
  // Enumeration results, like enumeration properties, come back as int.
  if (result.metaType().flags() & QMetaType::IsEnumeration) return result.toInt();
  return result;
}

}  // namespace vantorel::controls
