// Session end through systemd-logind: PowerOff and Reboot on the manager,
// Terminate on this process's session.

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <stdexcept>

#include "platform/control/system_services.h"

namespace vantorel::control {

namespace {

const QString kService = "org.freedesktop.login1";
const QString kManagerPath = "/org/freedesktop/login1";
const QString kManager = "org.freedesktop.login1.Manager";

[[noreturn]] void fail(const QString& reason) {
  throw std::runtime_error("The session cannot be ended: " + reason.toStdString());
}

class LogindSession : public SessionService {
 public:
  // Throws through fail when the system bus is unreachable or logind answers with an error.
  void end(SessionEnd action) override {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) fail(bus.lastError().message());
    QDBusMessage request;
    switch (action) {
      case SessionEnd::PowerOff:
      case SessionEnd::Reboot:
        // Interactive: the desktop may ask for a password first.
        request =
            QDBusMessage::createMethodCall(kService, kManagerPath, kManager,
                                           action == SessionEnd::PowerOff ? "PowerOff" : "Reboot");
        // The boolean argument is the interactive flag described above.
        request << true;
        break;
      case SessionEnd::Logoff:
        // Logoff ends the session that holds this process, found before the call is built.
        request = QDBusMessage::createMethodCall(kService, sessionPath(bus),
                                                 "org.freedesktop.login1.Session", "Terminate");
        break;
    }
    // The event loop turns while logind (and perhaps a password prompt)
    // answers.
    const QDBusMessage reply = bus.call(request, QDBus::BlockWithGui);
    if (reply.type() == QDBusMessage::ErrorMessage) fail(reply.errorMessage());
  }

 private:
  // Asks logind which session holds this process; an error or an empty reply throws.
  static QString sessionPath(QDBusConnection& bus) {
    QDBusMessage request =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManager, "GetSessionByPID");
    request << static_cast<uint>(::getpid());
    const QDBusMessage reply = bus.call(request, QDBus::BlockWithGui);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
      fail(reply.errorMessage());
    // The reply's first argument is the session's object path.
    return qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
  }
};

}  // namespace

std::unique_ptr<SessionService> makeLogindSession() {
  return std::make_unique<LogindSession>();
}

}  // namespace vantorel::control
