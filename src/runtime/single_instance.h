#pragma once
// One running copy per program name. The first start holds a lock file in
// the user's runtime folder; a later start of the same name asks the first
// one to come to the front when its title is still the program name, and
// then ends.

#include <QObject>
#include <memory>
#include <string>

class QLocalServer;

namespace vantorel {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `name`: the executable's file name without extension.
  explicit SingleInstance(std::string name);
  ~SingleInstance() override;

  // True when this is the first start; it then keeps the lock.
  bool acquire();
  // A later start: asks the first to raise its window; returns at once.
  void notifyFirst();

  std::string lockPath() const;

 private:
  std::string name_;
  int fd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace vantorel
