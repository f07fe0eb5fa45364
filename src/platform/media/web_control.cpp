/*
 * Resolves a movie's address text into a URL, loads it into this view or into a named frame or
 * window, and tracks whether a load is in progress. The busy flag is set by the engine's load
 * start and finish signals and also directly by the navigation calls, so it reads true from the
 * moment a load is asked for. Frame and window targets are handed to the page's own JavaScript.
 * Windows the page asks for become new top-level views of this same class.
 */
#include "platform/media/web_control.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QWebEnginePage>

namespace vantorel::media {

QUrl browserUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QUrl();
  // A scheme of one letter, as in "C:\dir\page.html", is not taken as a URL, so Windows drive
  // paths fall through to the file handling below.
  const QUrl url(trimmed, QUrl::StrictMode);
  if (url.isValid() && url.scheme().size() > 1) return url;
  QString path = trimmed;
  path.replace('\\', '/');
  const QFileInfo file(QDir::current(), path);
  // Explicit paths become file URLs even when the file is missing; other text is a file URL only
  // when such a file exists in the current folder.
  if (path.startsWith('/') || path.startsWith("./") || path.startsWith("../") || file.exists())
    return QUrl::fromLocalFile(file.absoluteFilePath());
  return QUrl::fromUserInput(trimmed);
}

WebControl::WebControl(QWidget* parent) : QWebEngineView(parent) {
  connect(this, &QWebEngineView::loadStarted, this, [this] { busy_ = true; });
  connect(this, &QWebEngineView::loadFinished, this, [this] { busy_ = false; });
}

bool WebControl::navigate(const QString& address) {
  const QUrl url = browserUrl(address);
  if (!url.isValid()) return false;
  // Busy from now on, not only once the engine reports the start.
  busy_ = true;
  load(url);
  return true;
}

void WebControl::navigateTarget(const QUrl& url, const QString& target) {
  if (target.isEmpty() || target == "_self" || target == "_top" || target == "_parent") {
    busy_ = true;
    load(url);
    return;
  }
  // The page itself knows its frames; window.open() finds or opens the window.
  const QString u = QString::fromUtf8(
      QJsonDocument::fromVariant(QVariantList{url.toString()}).toJson(QJsonDocument::Compact));
  const QString t = QString::fromUtf8(
      QJsonDocument::fromVariant(QVariantList{target}).toJson(QJsonDocument::Compact));
  page()->runJavaScript(QString("(function(u, t) {"
                                "  var f = null;"
                                "  try { f = window.frames[t]; } catch (e) {}"
                                "  if (f && f !== window) f.location.href = u;"
                                "  else window.open(u, t);"
                                "})(%1[0], %2[0]);")
                            .arg(u, t));
}

QWebEngineView* WebControl::createWindow(QWebEnginePage::WebWindowType) {
  // A window of its own that closes with the host window.
  auto* view = new WebControl(window());
  view->setWindowFlag(Qt::Window);
  view->setAttribute(Qt::WA_DeleteOnClose);
  // At least 400 by 300, else the opener's size; the requested window type is not used.
  view->resize(size().expandedTo(QSize(400, 300)));
  view->show();
  return view;
}

}  // namespace vantorel::media
