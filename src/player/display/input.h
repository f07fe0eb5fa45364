#pragma once
// What the player knows about the user's mouse and keyboard, and the
// operations the widget (or a test) drives it with. Positions are stage
// twips: the root movie's frame, before the window's scaling.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantorel::player {

class Stage;
class DisplayObject;
class MovieClip;
class TextField;
namespace avm1 {
class Object;
}

enum class CursorShape { Arrow, Hand, IBeam, Hidden };

// Flash key codes the engine itself acts on.
namespace key_code {
enum : int {
  Backspace = 8,
  Tab = 9,
  Enter = 13,
  Shift = 16,
  Control = 17,
  Alt = 18,
  Escape = 27,
  Space = 32,
  PageUp = 33,
  PageDown = 34,
  End = 35,
  Home = 36,
  Left = 37,
  Up = 38,
  Right = 39,
  Down = 40,
  Insert = 45,
  Delete = 46,
};
}

struct InputState {
  double mouseX = 0, mouseY = 0;  // stage twips
  bool buttonDown = false;
  DisplayObject* hover = nullptr;    // the active object under the pointer
  DisplayObject* pressed = nullptr;  // what the press in progress went to
  DisplayObject* focus = nullptr;    // keyboard focus
  bool focusShown = false;           // focus came by keyboard: draw its rectangle
  bool focusRect = true;             // the movie's global _focusrect
  bool selectingWithMouse = false;
  std::set<int> keysDown;
  int lastKeyCode = 0, lastAscii = 0;
  bool mouseHidden = false;
  // startDrag: the clip follows the pointer, kept at its grab offset.
  MovieClip* drag = nullptr;
  double dragOffsetX = 0, dragOffsetY = 0;  // twips, parent space
  bool dragConstrained = false;
  double dragLeft = 0, dragTop = 0, dragRight = 0, dragBottom = 0;  // twips, parent space
  // _droptarget: the innermost clip under the pointer when the last dragged
  // clip last moved (kept after stopDrag, as the player does).
  DisplayObject* lastDragged = nullptr;
  DisplayObject* dropTarget = nullptr;

  void addRoots(std::vector<avm1::Object*>& roots) const;
  void forget(DisplayObject* d);  // drops references to a removed object
};

namespace input {

// Pointer and buttons. Each runs the scripts the event causes.
void mouseMove(Stage& stage, double x, double y);
void mouseDown(Stage& stage);
void mouseUp(Stage& stage);
void mouseWheel(Stage& stage, int delta);
// A key went down or up: Flash key code and the character it gives (0
// for none). Typing into a focused input field comes through typeText.
void keyDown(Stage& stage, int code, int ascii, bool shift, bool control);
void keyUp(Stage& stage, int code, int ascii);
// Text typed by the user: goes into the focused input field, if any.
void typeText(Stage& stage, const std::string& utf8);

// Focus. Returns false when the object cannot take focus.
bool setFocus(Stage& stage, DisplayObject* d, bool byKeyboard = false);
void moveFocus(Stage& stage, bool backwards);
bool isFocusable(Stage& stage, DisplayObject* d);
TextField* focusedTextField(Stage& stage);
void setSelection(Stage& stage, int begin, int end);
// A script's replaceSel: the field's selection gives way to the text, which
// goes in as it is (no restrict, no length limit) and fires no onChanged.
void replaceSel(Stage& stage, TextField* tf, const std::string& utf8);

CursorShape cursor(Stage& stage);

// Dragging with startDrag / stopDrag (rectangle in the parent's pixels).
void startDrag(Stage& stage, MovieClip* clip, bool lockCenter, bool constrain, double left,
               double top, double right, double bottom);
void stopDrag(Stage& stage);

// The pointer position in an object's own coordinates (pixels).
void mouseIn(Stage& stage, DisplayObject* d, double& x, double& y);

// Whether the stage point (twips) hits what the object draws.
bool hitTest(Stage& stage, DisplayObject* d, double x, double y);

// Flash key code of the character a key code names, for key conditions.
int keyConditionCode(int code, int ascii);

}  // namespace input
}  // namespace vantorel::player
