#pragma once
// Program icons: where Windows reads the icon a program carries, a packed
// program carries its application icon as the resource MAINICON (a PNG or
// ICO file from vantorel-pack --icon); a program without one shows the
// Vantorel icon, drawn here.

#include <QIcon>
#include <QImage>
#include <string>
#include <vector>

namespace vantorel::resources {
class ResourceArchive;
}

namespace vantorel::platform {

// The Vantorel icon, drawn at `size` × `size` pixels.
QImage vantorelIcon(int size);

// The pictures of a program's icon, largest first: those of its packed
// application icon when that reads as a picture, else the Vantorel icon in
// the usual sizes.
std::vector<QImage> programIconImages(const resources::ResourceArchive& archive);

// The same as an icon for windows and the tray (needs a GUI application).
QIcon programIcon(const resources::ResourceArchive& archive);

// The largest picture as a PNG file for launchers to name, kept under
// $XDG_DATA_HOME/vantorel/icons and named after its content, so that
// programs with the same icon share one file. Written whole or not at all;
// throws std::runtime_error when it cannot be written.
std::string programIconFile(const resources::ResourceArchive& archive);

}  // namespace vantorel::platform
