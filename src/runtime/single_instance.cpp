#include "runtime/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cstdlib>

namespace vantorel {
namespace {

std::string runtimeFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir && QDir(dir).exists()) return dir;
  return QDir::tempPath().toStdString();
}

QString serverName(const std::string& lockPath) {
  // Local server names are paths here too; keep it next to the lock.
  return QString::fromStdString(lockPath + ".sock");
}

}  // namespace

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SingleInstance::lockPath() const {
  return runtimeFolder() + "/vantorel-" + std::to_string(::getuid()) + "-" + name_ + ".lock";
}

bool SingleInstance::acquire() {
  const std::string path = lockPath();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return true;  // no lock to be had: better to run than to refuse
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  server_ = new QLocalServer(this);
  QLocalServer::removeServer(serverName(path));
  server_->listen(serverName(path));
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::readyRead, socket, [socket] {
        const QString title = QString::fromUtf8(socket->readAll()).trimmed();
        // Only a window that still carries the program name as its title is
        // the one a later start looks for.
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (!w->isVisible() || w->windowTitle() != title) continue;
          if (w->isMinimized()) w->showNormal();
          w->raise();
          w->activateWindow();
        }
        socket->disconnectFromServer();
      });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return true;
}

void SingleInstance::notifyFirst() {
  QLocalSocket socket;
  socket.connectToServer(serverName(lockPath()));
  if (!socket.waitForConnected(500)) return;
  socket.write(QByteArray::fromStdString(name_));
  socket.waitForBytesWritten(500);
  socket.disconnectFromServer();
}

}  // namespace vantorel
