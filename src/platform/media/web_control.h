#pragma once
// The embedded web browser control: a web view that knows whether it is
// loading, navigates named frames and windows, and opens the windows a page
// asks for as windows of its own.

#include <QUrl>
#include <QWebEngineView>

namespace vantorel::media {

// What a movie gives as an address: a URL with a scheme, a local file (a
// Windows path with "\" too, relative to the current folder), or a host
// name to which "http://" is added. Invalid for the empty text.
QUrl browserUrl(const QString& text);

class WebControl : public QWebEngineView {
  Q_OBJECT
  Q_PROPERTY(bool busy READ isBusy)
  Q_PROPERTY(QString address READ address)
  Q_PROPERTY(bool registerAsBrowser READ registerAsBrowser WRITE setRegisterAsBrowser)

 public:
  explicit WebControl(QWidget* parent);

  bool isBusy() const { return busy_; }
  QString address() const { return url().toString(); }
  // Whether window.open() and target names of other pages may find it.
  bool registerAsBrowser() const { return registerAsBrowser_; }
  void setRegisterAsBrowser(bool on) { registerAsBrowser_ = on; }

  // Loads the address; false (nothing done) when it is not a valid one.
  Q_INVOKABLE bool navigate(const QString& address);
  // Loads the URL in the frame or window named `target`: "", "_self",
  // "_top" and "_parent" are this view; a frame of the page by that name;
  // else a window of that name, opened when there is none.
  void navigateTarget(const QUrl& url, const QString& target);

 protected:
  QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

 private:
  bool busy_ = false;
  bool registerAsBrowser_ = false;
};

}  // namespace vantorel::media
