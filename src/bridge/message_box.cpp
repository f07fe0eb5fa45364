/*
 * Shows a command's message box with Qt, or answers it without a person when the run is unattended
 * or no QApplication exists, logging the icon, caption, text and answer instead. A button set
 * expands into an ordered list of answers whose first is the default, and that list is mapped to
 * Qt standard buttons and back from the result of exec. A shown box counts as a nested wait while
 * it is open; one refused for depth is logged before the error is passed on.
 */
#include "bridge/message_box.h"

#include <strings.h>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/nested_wait.h"

namespace vantorel {
namespace {

// A QPointer: once the owner window is destroyed it reads as null and boxes get no parent.
QPointer<QWidget>& owner() {
  static QPointer<QWidget> window;
  return window;
}

// Never empty, so front() is valid in every caller; the fallback is reached only for a value
// outside the enumerators.
std::vector<MessageAnswer> buttonsOf(MessageButtons set) {
  using A = MessageAnswer;
  switch (set) {
    case MessageButtons::Ok:
      return {A::Ok};
    case MessageButtons::OkCancel:
      return {A::Ok, A::Cancel};
    case MessageButtons::AbortIgnore:
      return {A::Abort, A::Ignore};
    case MessageButtons::AbortRetryIgnore:
      return {A::Abort, A::Retry, A::Ignore};
    case MessageButtons::YesNo:
      return {A::Yes, A::No};
    case MessageButtons::YesNoCancel:
      return {A::Yes, A::No, A::Cancel};
    case MessageButtons::RetryCancel:
      return {A::Retry, A::Cancel};
  }
  return {A::Ok};
}

QMessageBox::StandardButton qtButton(MessageAnswer a) {
  switch (a) {
    case MessageAnswer::Ok:
      return QMessageBox::Ok;
    case MessageAnswer::Cancel:
      return QMessageBox::Cancel;
    case MessageAnswer::Abort:
      return QMessageBox::Abort;
    case MessageAnswer::Retry:
      return QMessageBox::Retry;
    case MessageAnswer::Ignore:
      return QMessageBox::Ignore;
    case MessageAnswer::Yes:
      return QMessageBox::Yes;
    case MessageAnswer::No:
      return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

const char* iconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::None:
      return "none";
    case MessageIcon::Information:
      return "information";
    case MessageIcon::Warning:
      return "warning";
    case MessageIcon::Error:
      return "error";
    case MessageIcon::Question:
      return "question";
  }
  return "none";
}

// VANTOREL_ANSWER is compared case-insensitively with the offered names: "yes" picks Yes from
// YesNoCancel, but for OkCancel it matches nothing and the answer is Ok, the first button.
MessageAnswer unattendedAnswer(const std::vector<MessageAnswer>& offered) {
  if (const char* wanted = std::getenv("VANTOREL_ANSWER")) {
    for (MessageAnswer a : offered)
      if (strcasecmp(wanted, answerName(a)) == 0) return a;
  }
  for (MessageAnswer a : offered)
    if (a == MessageAnswer::Ignore) return a;
  return offered.front();
}

}  // namespace

bool unattended() {
  const char* v = std::getenv("VANTOREL_UNATTENDED");
  // Any non-empty value other than "0" counts, "false" included.
  return v && *v && std::string_view(v) != "0";
}

const char* answerName(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Ok:
      return "OK";
    case MessageAnswer::Cancel:
      return "Cancel";
    case MessageAnswer::Abort:
      return "Abort";
    case MessageAnswer::Retry:
      return "Retry";
    case MessageAnswer::Ignore:
      return "Ignore";
    case MessageAnswer::Yes:
      return "Yes";
    case MessageAnswer::No:
      return "No";
  }
  return "OK";
}

std::string applicationTitle() {
  if (!QCoreApplication::instance()) return {};
  return QCoreApplication::applicationName().toStdString();
}

void setMessageBoxOwner(QWidget* window) {
  owner() = window;
}

MessageAnswer showMessageBox(const MessageBoxRequest& request, QWidget* parent) {
  const std::vector<MessageAnswer> offered = buttonsOf(request.buttons);
  // A QCoreApplication without widgets cannot show a box, so it answers as an unattended run does.
  if (unattended() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
    const MessageAnswer answer = unattendedAnswer(offered);
    log::always("messagebox [" + std::string(iconName(request.icon)) + "] " +
                oneLine(request.caption) + ": " + oneLine(request.text) + " -> " +
                answerName(answer));
    return answer;
  }
  // The box runs the window's events while it is open: it counts as a
  // wait. One that cannot be shown leaves its text in the log.
  std::optional<NestedWait> wait;
  try {
    // Held in an optional so its throw is caught here for the log, while a wait that succeeds
    // lives until the function returns, after exec.
    wait.emplace();
  } catch (const CommandError& e) {
    log::always("messagebox [" + std::string(iconName(request.icon)) + "] " +
                oneLine(request.caption) + ": " + oneLine(request.text) +
                " -> not shown: " + e.what());
    throw;
  }
  QMessageBox box(parent ? parent : owner().data());
  box.setText(QString::fromStdString(request.text));
  box.setWindowTitle(QString::fromStdString(request.caption));
  switch (request.icon) {
    case MessageIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MessageIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  QMessageBox::StandardButtons buttons;
  for (MessageAnswer a : offered) buttons |= qtButton(a);
  box.setStandardButtons(buttons);
  box.setDefaultButton(qtButton(offered.front()));
  // exec returns the value of the pressed standard button, matched against each offered one.
  const int result = box.exec();
  for (MessageAnswer a : offered)
    if (result == qtButton(a)) return a;
  // Closed without a button: the box's escape answer.
  for (MessageAnswer a : offered)
    if (a == MessageAnswer::Cancel || a == MessageAnswer::Ignore || a == MessageAnswer::No)
      return a;
  // Only the Ok set gets here. The offered order decides the loop above: a YesNoCancel box closed
  // without a button answers No, met before Cancel.
  return offered.front();
}

}  // namespace vantorel
