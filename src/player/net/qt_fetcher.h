#pragma once
// The engine's http(s) reader made with Qt Network, for hosts that run a
// Qt event loop (the player widget) or poll one (vantorel-play).

#include <memory>
#include <set>

#include "player/fetcher.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace vantorel::player {

class QtFetcher : public Fetcher {
 public:
  QtFetcher();
  ~QtFetcher() override;
  void start(const FetchRequest& request, Done done) override;
  int pending() const override { return int(replies_.size()); }
  void poll(int timeoutMs) override;

 private:
  std::unique_ptr<QNetworkAccessManager> manager_;
  std::set<QNetworkReply*> replies_;
};

}  // namespace vantorel::player
