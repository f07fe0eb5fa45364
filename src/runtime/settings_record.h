#pragma once
// The settings record: fixed lines written by the packer's author, which
// shape the host window and set the player's properties. Applying it is a
// pure step here (lines in, effects out); the host window carries the
// effects out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/movie_file.h"

namespace vantorel {

// A line ends at CR, LF or CR LF.
std::vector<std::string> splitRecordLines(const std::string& text);

enum class BorderStyle { Single, Sizeable, Dialog, ToolWindow, SizeableToolWindow, None };

// What the input filter, the close rules and the fades read later.
struct SettingsState {
  bool maximiseAtFirstActivation = false;
  bool offScreenStart = false;
  bool customPosition = false;
  int customTop = 0;
  int customLeft = 0;
  bool leftDrag = false;
  bool noInput = false;
  bool rightDrag = false;
  bool contextMenuOnRightClick = false;
  bool transparency = false;
  int targetOpacity = 0;
  bool fadeIn = false;
  int fadeInStep = 0;
  bool fadeOut = false;
  int fadeOutStep = 0;
  bool keepFrameSize = false;
  FrameSize frame;
};

struct WindowSettings {
  bool transparentBackground = false;  // line 0 "TBG": colour key on
  std::optional<BorderStyle> border;
  std::optional<std::string> caption;  // also the application title
  std::optional<bool> stayOnTop;
  std::optional<FrameSize> clientSize;  // "MIN" / "FLA"
  std::optional<FrameSize> outerSize;   // "CUS": width from line 6, height from line 5
  std::optional<bool> centreOnScreen;   // "CEN": true; otherwise centred on the desktop
  std::optional<uint32_t> panelColour;  // 0x00BBGGRR
  std::optional<uint32_t> colourKey;
  std::optional<bool> trayIcon;
  std::optional<bool> removeTaskbarButton;
};

struct PlayerSettings {
  std::optional<std::string> wmode;
  std::optional<std::string> quality;
  std::optional<bool> menu;
  std::optional<std::string> base;
  std::optional<int> scaleMode;
  std::optional<std::string> bgColor;
  std::optional<bool> loop;
};

struct AppliedSettings {
  SettingsState state;
  WindowSettings window;
  PlayerSettings player;
  // A line that does not convert stops the lines after it.
  std::optional<std::string> error;
};

// Applies lines 0 to 32 in order. Lines the record does not have have no
// effect at all.
AppliedSettings applySettingsRecord(const std::vector<std::string>& lines, FrameSize frame);

// Line 29: the window is a pop-up without dialog frame.
bool popupStyle(const std::vector<std::string>& lines);

// Line 14, read again at every close request.
enum class CloseRule { Any, NoKeyExit, OnlyForced };
CloseRule closeRule(const std::vector<std::string>& lines);

}  // namespace vantorel
