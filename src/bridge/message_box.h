#pragma once
// Message boxes for commands and the error trap. In an unattended run
// (VANTOREL_UNATTENDED=1) no box is shown: the answer is the button named in
// VANTOREL_ANSWER when the box has it, else Ignore for a box that offers it,
// else the default button; the box's text goes to the command log.

#include <string>

class QWidget;

namespace vantorel {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons {
  Ok,
  OkCancel,
  AbortIgnore,
  AbortRetryIgnore,
  YesNo,
  YesNoCancel,
  RetryCancel
};
enum class MessageAnswer { Ok, Cancel, Abort, Retry, Ignore, Yes, No };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
};

bool unattended();

// The first button of the set is the default one. A box without a parent
// belongs to the owner window, when one is set, and is centred over it. A
// box shown to a person runs the window's events and counts as a wait
// (nested_wait.h): past the limit it is not shown, its text goes to the log
// and CommandError is thrown.
MessageAnswer showMessageBox(const MessageBoxRequest& request, QWidget* parent = nullptr);

// The host window, which owns the boxes of the error trap and of every
// command that names no parent; null for none. Forgotten when it is destroyed.
void setMessageBoxOwner(QWidget* owner);

const char* answerName(MessageAnswer answer);  // "OK", "Cancel", "Abort", ...

// The caption boxes get when the caller names none: the application title.
std::string applicationTitle();

}  // namespace vantorel
