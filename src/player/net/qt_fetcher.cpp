#include "player/net/qt_fetcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace vantorel::player {

namespace {

// The same limit as for local files: an answer larger is a failure.
constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 30000;
constexpr const char* kAbandoned = "vantorelAbandoned";

}  // namespace

QtFetcher::QtFetcher() : manager_(std::make_unique<QNetworkAccessManager>()) {}

QtFetcher::~QtFetcher() {
  // Requests under way end unanswered: the engine that asked is going.
  for (QNetworkReply* reply : replies_) {
    reply->disconnect();
    reply->abort();
    delete reply;
  }
  replies_.clear();
}

void QtFetcher::start(const FetchRequest& request, Done done) {
  QNetworkRequest r(QUrl(QString::fromStdString(request.url)));
  r.setTransferTimeout(kTransferTimeoutMs);
  if (!request.contentType.empty())
    r.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromStdString(request.contentType));
  QNetworkReply* reply = request.method == "POST"
                             ? manager_->post(r, QByteArray::fromStdString(request.body))
                             : manager_->get(r);
  replies_.insert(reply);
  const bool sending = request.method == "POST";
  // An abandoned request ends without a word to its asker.
  auto tell = [reply, progress = request.progress](qint64 done, qint64 total) {
    if (progress && !progress(done, total)) {
      reply->setProperty(kAbandoned, true);
      reply->abort();
    }
  };
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, tell, sending](qint64 received, qint64 total) {
                     if (received > kMaxBytes) return reply->abort();
                     // An error page is not the answer's progress.
                     const QVariant status =
                         reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                     if (!sending && !(status.isValid() && status.toInt() >= 400))
                       tell(received, total);
                   });
  if (sending) QObject::connect(reply, &QNetworkReply::uploadProgress, reply, tell);
  QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, done = std::move(done)] {
    replies_.erase(reply);
    reply->deleteLater();
    if (reply->property(kAbandoned).toBool()) return;
    FetchResult result;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.httpStatus = status.isValid() ? status.toInt() : 0;
    if (reply->error() == QNetworkReply::NoError) {
      result.data = reply->readAll().toStdString();
      result.ok = true;
    } else {
      result.error = reply->errorString().toStdString();
    }
    done(std::move(result));
  });
}

void QtFetcher::poll(int timeoutMs) {
  if (replies_.empty() || timeoutMs <= 0) {
    QCoreApplication::processEvents();
    return;
  }
  // Until one request finishes or the time is up.
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  for (QNetworkReply* reply : replies_)
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
  timer.start(timeoutMs);
  loop.exec();
}

}  // namespace vantorel::player
