#include "runtime/settings_record.h"

#include "bridge/convert.h"

namespace vantorel {

std::vector<std::string> splitRecordLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

AppliedSettings applySettingsRecord(const std::vector<std::string>& lines, FrameSize frame) {
  AppliedSettings out;
  SettingsState& s = out.state;
  WindowSettings& w = out.window;
  PlayerSettings& p = out.player;
  s.frame = frame;
  const auto has = [&](size_t n) { return n < lines.size(); };
  const auto line = [&](size_t n) -> const std::string& { return lines[n]; };

  try {
    for (size_t n = 0; n <= 32 && has(n); ++n) {
      const std::string& v = line(n);
      switch (n) {
        case 0:
          if (v == "TBG") {
            // The display's colour depth cannot change here; the colour key
            // and the transparent mode are what make the background clear.
            w.transparentBackground = true;
            p.wmode = "transparent";
          }
          break;
        case 1:
          if (v == "BT1") w.border = BorderStyle::Single;
          else if (v == "BT2") w.border = BorderStyle::Sizeable;
          else if (v == "BT3") w.border = BorderStyle::Dialog;
          else if (v == "BT4") w.border = BorderStyle::ToolWindow;
          else if (v == "BT5") w.border = BorderStyle::SizeableToolWindow;
          else if (v == "BT6") w.border = BorderStyle::None;
          else w.border = BorderStyle::Sizeable;
          break;
        case 2: w.caption = v; break;
        case 3: w.stayOnTop = v == "SOT1"; break;
        case 4:
          if (v == "MAX") {
            s.maximiseAtFirstActivation = true;
          } else if (v == "MIN") {
            w.clientSize = frame;
            s.offScreenStart = true;
          } else if (v == "FLA") {
            w.clientSize = frame;
          } else if (v == "CUS") {
            FrameSize outer;
            outer.height = has(5) ? strictInt(line(5)) : 0;
            outer.width = has(6) ? strictInt(line(6)) : 0;
            if (has(5) && has(6)) w.outerSize = outer;
          }
          break;
        case 5:
        case 6: break;  // read with "CUS" in line 4
        case 7:
          if (v == "CEN") w.centreOnScreen = true;
          else if (v == "CUS") s.customPosition = true;
          else w.centreOnScreen = false;
          break;
        case 8: s.customTop = strictInt(v); break;
        case 9: s.customLeft = strictInt(v); break;
        case 10: p.quality = v == "LO" ? "Low" : "High"; break;
        case 11: p.menu = v == "SM1"; break;
        case 12:
          if (v == "LC1") s.leftDrag = true;
          else if (v == "ALLOFF") s.noInput = true;
          break;
        case 13:
          if (v == "RC1") s.rightDrag = true;
          else if (v == "RC3") s.contextMenuOnRightClick = true;
          break;
        case 14: break;  // the close rule is read at each close request
        case 15: s.transparency = v == "TR1"; break;
        case 16: s.targetOpacity = strictInt(v); break;
        case 17: s.fadeIn = v == "FI1"; break;
        case 18: s.fadeInStep = strictInt(v); break;
        case 19: s.fadeOut = v == "FO1"; break;
        case 20: s.fadeOutStep = strictInt(v); break;
        case 21: p.base = v == "NO" ? std::string() : v; break;
        case 22: p.scaleMode = v == "KAR1" ? 2 : 0; break;
        case 23:
          if (v == "SCA1") s.keepFrameSize = true;
          else if (v == "SCA0") s.keepFrameSize = false;
          break;
        case 24:
          if (v != "NO") w.panelColour = colourValue(v);
          break;
        case 25:
          p.bgColor = v;
          w.colourKey = colourValue(v);
          break;
        case 26: break;
        case 27: w.trayIcon = v == "SIT1"; break;
        case 28: w.removeTaskbarButton = v == "SIT1"; break;
        case 29: break;  // applied when the window is made
        case 30:
        case 31: break;
        case 32: p.loop = v == "LM1"; break;
      }
    }
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

bool popupStyle(const std::vector<std::string>& lines) { return lines.size() > 29 && lines[29] == "SC1"; }

CloseRule closeRule(const std::vector<std::string>& lines) {
  if (lines.size() <= 14) return CloseRule::Any;
  const std::string& v = lines[14];
  if (v == "AF4") return CloseRule::OnlyForced;
  if (v == "NOKE") return CloseRule::NoKeyExit;
  return CloseRule::Any;
}

}  // namespace vantorel
