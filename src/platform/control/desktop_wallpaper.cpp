// The wallpaper: the desktop environment's own setting where one runs
// (GNOME and its relatives, MATE, Xfce, KDE Plasma), else the X11 root
// window's background. Programs are run with argument lists, never a shell.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QUrl>
#include <stdexcept>

#include "platform/control/system_services.h"
#include "platform/control/x11_root_background.h"

namespace vantorel::control {

namespace {

// Fails on a 10-second timeout, a crash or a nonzero exit; kill stops a program still running
// after the timeout.
void run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    process.kill();
    throw std::runtime_error("The wallpaper cannot be set: " + program.toStdString() + " failed");
  }
}

// Returns an empty string on any failure, for calls whose failure is allowed.
QString output(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// XDG_CURRENT_DESKTOP may list several names separated by colons; each whole entry is compared,
// ignoring case.
bool desktopIs(const QStringList& desktops, const char* name) {
  return desktops.contains(QString(name), Qt::CaseInsensitive);
}

// A string literal for Plasma's script engine.
QString scriptString(const QString& text) {
  QString out = "\"";
  for (const QChar c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c.unicode() < 0x20)
      out += QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
    else
      out += c;
  }
  return out + "\"";
}

class DesktopWallpaper : public WallpaperService {
 public:
  void setDesktopWallpaper(const std::string& imagePath) override {
    // The picture is loaded once before any setting changes, so an unreadable file changes
    // nothing.
    const QString path = QFileInfo(QString::fromStdString(imagePath)).absoluteFilePath();
    if (QImage(path).isNull())
      throw std::runtime_error("Cannot load the picture '" + imagePath + "'");
    const QString uri = QUrl::fromLocalFile(path).toString();
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':');
    // The first matching branch wins, so a list naming both Cinnamon and GNOME goes to Cinnamon.
    if (desktopIs(desktops, "X-Cinnamon") || desktopIs(desktops, "Cinnamon")) {
      run("gsettings", {"set", "org.cinnamon.desktop.background", "picture-uri", uri});
      run("gsettings", {"set", "org.cinnamon.desktop.background", "picture-options", "centered"});
    } else if (desktopIs(desktops, "MATE")) {
      // This key takes a plain path rather than a URI.
      run("gsettings", {"set", "org.mate.background", "picture-filename", path});
      run("gsettings", {"set", "org.mate.background", "picture-options", "centered"});
    } else if (desktopIs(desktops, "GNOME") || desktopIs(desktops, "Unity") ||
               desktopIs(desktops, "Budgie") || desktopIs(desktops, "Pantheon")) {
      run("gsettings", {"set", "org.gnome.desktop.background", "picture-uri", uri});
      // Newer GNOME keeps a second picture for its dark style.
      output("gsettings", {"set", "org.gnome.desktop.background", "picture-uri-dark", uri});
      run("gsettings", {"set", "org.gnome.desktop.background", "picture-options", "centered"});
    } else if (desktopIs(desktops, "XFCE")) {
      // Xfce keeps one property per monitor and workspace, so every listed last-image property is
      // set. If none are listed, or the listing fails, the call throws.
      const QStringList properties =
          output("xfconf-query", {"-c", "xfce4-desktop", "-l"}).split('\n', Qt::SkipEmptyParts);
      bool any = false;
      for (const QString& property : properties) {
        if (property.endsWith("/last-image")) {
          run("xfconf-query", {"-c", "xfce4-desktop", "-p", property, "-s", path});
          any = true;
        } else if (property.endsWith("/image-style")) {
          run("xfconf-query", {"-c", "xfce4-desktop", "-p", property, "-s", "1"});
        }
      }
      if (!any) throw std::runtime_error("The wallpaper cannot be set: Xfce names no backdrop");
    } else if (desktopIs(desktops, "KDE")) {
      // The URI is quoted through scriptString because it is pasted into script text.
      const QString script =
          "for (const d of desktops()) { d.wallpaperPlugin = 'org.kde.image';"
          " d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
          " d.writeConfig('Image', " +
          scriptString(uri) + "); d.writeConfig('FillMode', 6); }";
      run("qdbus",
          {"org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript", script});
    } else {
      // Any desktop not named above falls back to the root window.
      setX11RootBackground(path.toStdString());
    }
  }

  void setRootBackground(const std::string& imagePath) override { setX11RootBackground(imagePath); }
};

}  // namespace

std::unique_ptr<WallpaperService> makeDesktopWallpaper() {
  return std::make_unique<DesktopWallpaper>();
}

}  // namespace vantorel::control
