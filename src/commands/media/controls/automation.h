#pragma once
// Late-bound calls on an embedded control: properties and methods found by
// name (any letter case) through Qt's meta-object system, values converted
// to the types the control declares.

#include <QVariant>
#include <string>
#include <vector>

class QObject;

namespace vantorel::controls {

// A movie's typed value: "string", "integer" (lenient, 32 bits) or
// "boolean" (exactly "true" or "false"); anything else is the empty value.
QVariant typedValue(const std::string& type, const std::string& text);

// The value as text: "" for the empty value, "true"/"false", decimal
// numbers, ISO dates. Throws CommandError for values with no text form.
std::string variantText(const QVariant& value);

// Throw CommandError for an unknown name, a value the property's type does
// not take, a property that cannot be set, or a method that fails.
void setProperty(QObject& object, const std::string& name, const QVariant& value);
QVariant getProperty(QObject& object, const std::string& name);
// The arguments in the method's order; the method's result (empty for none).
QVariant invokeMethod(QObject& object, const std::string& name,
                      const std::vector<QVariant>& arguments);

}  // namespace vantorel::controls
