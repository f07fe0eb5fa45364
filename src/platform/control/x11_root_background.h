#pragma once
// The X11 root window's own background, as the wallpaper services set it.

#include <string>

namespace vantorel::control {

// Draws the picture centred on a black screen-sized background and keeps it
// after this program ends (_XROOTPMAP_ID and ESETROOT_PMAP_ID name it, as
// desktop programs expect). Throws when there is no display or the picture
// cannot be read.
void setX11RootBackground(const std::string& imagePath);

}  // namespace vantorel::control
