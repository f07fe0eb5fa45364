/*
 * Carries callback actions out on the player, most of them wrapped in reported(). A std::exception
 * from a write or a jump then goes to the application's report instead of reaching the caller.
 * postToUi and runOnUi hand tasks to the QCoreApplication's thread; with no application instance,
 * both run the task at once on the calling thread.
 */
#include "bridge/callbacks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "bridge/dispatcher.h"
#include "bridge/fields.h"
#include "bridge/log.h"

namespace vantorel {
namespace {

template <typename F>
void reported(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    reportApplicationError(e.what());
  }
}

}  // namespace

void CallbackVariable::write(Player& player, const std::string& text) const {
  reported([&] { writeVariable(player, name_, text); });
}

void CallbackLabel::jump(Player& player) const { jumpToLabel(player, label_); }

std::string labelFromCaption(const std::string& caption) {
  std::string label = caption;
  // Only the first "&" is removed: "Sa&ve" becomes "Save", and "&&Exit" becomes "&Exit".
  const size_t amp = label.find('&');
  if (amp != std::string::npos) label.erase(amp, 1);
  return label;
}

void jumpToLabel(Player& player, const std::string& label) {
  reported([&] {
    if (log::commandsEnabled()) log::command("goto / " + oneLine(label));
    player.gotoLabel("/", label);
  });
}

void writePairs(Player& player, const std::vector<std::pair<std::string, std::string>>& pairs) {
  reported([&] {
    // The whole loop sits inside one reported(), so a failing write skips every pair after it.
    for (const auto& [name, value] : pairs) writeVariable(player, name, value);
  });
}

void postToUi(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    task();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void runOnUi(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  // On the UI thread the task runs directly, since a blocking queued call from the thread that
  // must run it would wait forever.
  if (!app || QThread::currentThread() == app->thread()) {
    task();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(task), Qt::BlockingQueuedConnection);
}

}  // namespace vantorel
