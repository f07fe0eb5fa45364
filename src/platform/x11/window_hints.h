#pragma once
// Start-up hints for a program's first window (title, place, size, show
// state). An X11 program makes its own windows, so the hints are applied
// from outside once its first top-level window appears.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vantorel::x11 {

struct WindowHints {
  enum class Show { Hide, Minimise, Maximise, Normal };
  std::string title;  // empty: the program's own
  int left = 0, top = 0;
  int width = 0, height = 0;  // 0: the program's own size (X11 has no empty windows)
  Show show = Show::Normal;
};

// Watches, on a thread of its own with its own connection to $DISPLAY, for
// the first top-level window whose _NET_WM_PID is `pid`, and applies `hints`
// to it. The watch ends when the window is found, when `pidfd` reports that
// the process has ended, or after `patience`. Takes ownership of `pidfd`
// (-1: none). Without a display it does nothing.
void applyWhenWindowAppears(pid_t pid, int pidfd, WindowHints hints,
                            std::chrono::milliseconds patience = std::chrono::seconds(15));

}  // namespace vantorel::x11
