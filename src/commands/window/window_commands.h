#pragma once

#include <QImage>
#include <QMargins>
#include <QRegion>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "commands/window/window_host.h"

namespace vantorel {

// State of the window family kept between calls.
struct WindowCommandState : FamilyState {
  WindowHost* host = nullptr;
  QImage mask;  // "Image2": the current window-shape bitmap
  // "vantorel.hidecaption": whether it took the caption away; then the
  // window's style, its outer height and the frame the window manager had
  // put around it (the frame comes back the same).
  bool captionHidden = false;
  bool framelessBeforeHiddenCaption = false;
  int heightBeforeHiddenCaption = 0;
  QMargins frameBeforeHiddenCaption;
};

// Window and movie commands.
void addWindowCommands(CommandTable& table, WindowHost& host, WindowCommandState& state);
// The family: needs the WindowHost service.
const Family& windowFamily();

// A window region from a mask picture: every pixel of the top-left pixel's
// colour is cut away, all others stay.
QRegion maskRegion(const QImage& mask);
// The pixels of `image` whose colour is not `key`, as row runs.
QRegion regionWithoutColour(const QImage& image, QRgb key);

// The player's base for a folder: a file URL ending with "/".
std::string folderBaseUrl(const std::string& folder);

}  // namespace vantorel
