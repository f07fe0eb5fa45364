#pragma once
// The desktop's panels (dock windows), which stand in for the taskbar.

namespace vantorel::platform {

// Hides or shows every dock window of the X11 desktop. Without an X server
// there is no taskbar, and nothing to do.
void setTaskbarHidden(bool hidden);

}  // namespace vantorel::platform
