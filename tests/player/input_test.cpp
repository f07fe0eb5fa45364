// User input through the PlayerWidget: buttons, clips acting as buttons,
// mouse and key listeners, focus and Tab order, typing into input fields,
// dragging and the player's context menu. Movies are built here; events
// are synthesised and sent to the widget as Qt would deliver them.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include "player/display/button.h"
#include "player/display/display_object.h"
#include "player/render/tag_writer.h"
#include "player/swf_builder.h"
#include "player/widget/key_map.h"
#include "player/widget/player_widget.h"

namespace vantorel::player {
namespace {

using render::test::ButtonAction;
using render::test::ButtonRecordLayout;
using render::test::EditTextOptions;
using render::test::TagWriter;
using test::Actions;
using test::Tags;

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "player_input_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kGrey = 0x808080;

// PlaceObject2 with a character, a translation (twips) and a name.
std::vector<uint8_t> placeAt(uint16_t id, uint16_t depth, int tx, int ty, const std::string& name) {
  TagWriter w;
  w.u8(0x26).u16(depth).u16(id).matrix(1, 1, tx, ty).str(name);
  return w.data();
}

// obj.method(args already pushed, last first)
Actions& callMethod(Actions& a, const std::string& object, const std::string& method, int nargs) {
  a.push(double(nargs)).push(object).getVar().push(method).op(0x52);
  return a;
}

// obj.name = function () { body }
Actions& setHandler(Actions& a, const std::string& object, const std::string& name,
                    const Actions& body) {
  a.push(object).getVar().push(name).defineFunction("", {}, body).op(0x4F);
  return a;
}

Actions traceText(const std::string& text) {
  return Actions().push(text).trace();
}

// A widget showing a movie at its own size (550 x 400: one pixel is 20
// twips), with the first frame run and trace output collected.
class InputTest : public ::testing::Test {
 protected:
  // Returns what the first frame traced.
  std::string load(const std::vector<uint8_t>& bytes) {
    widget.resize(550, 400);
    widget.setTraceHandler([this](const std::string& s) { traced += s + "\n"; });
    widget.engine().loadBytes(bytes);
    widget.engine().advanceFrame();
    return take();
  }
  avm1::Object* child(const std::string& name) {
    avm1::Vm& vm = widget.engine().stage().vm();
    return widget.engine().stage().root()->asMovieClip()->childByName(vm, name);
  }
  void setProperty(const std::string& object, const std::string& name, avm1::Value v) {
    avm1::Object* o = child(object);
    ASSERT_NE(o, nullptr) << object;
    widget.engine().stage().vm().set(o, name, v);
  }
  void mouse(QEvent::Type type, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(b)
                            : type == QEvent::MouseMove      ? heldButtons
                                                             : Qt::MouseButtons();
    if (type == QEvent::MouseButtonPress) heldButtons = b;
    if (type == QEvent::MouseButtonRelease) heldButtons = Qt::NoButton;
    QMouseEvent e(type, QPointF(p), widget.mapToGlobal(QPointF(p)),
                  type == QEvent::MouseMove ? Qt::NoButton : b, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &e);
  }
  void move(int x, int y) { mouse(QEvent::MouseMove, QPoint(x, y)); }
  void press(int x, int y) { mouse(QEvent::MouseButtonPress, QPoint(x, y)); }
  void release(int x, int y) { mouse(QEvent::MouseButtonRelease, QPoint(x, y)); }
  void click(int x, int y) {
    move(x, y);
    press(x, y);
    release(x, y);
  }
  void key(int qtKey, const QString& text = QString(),
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, qtKey, mods, text);
    QCoreApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, mods, text);
    QCoreApplication::sendEvent(&widget, &up);
  }
  void type(const QString& text) {
    for (QChar c : text) key(Qt::Key_A + (c.toUpper().unicode() - 'A'), QString(c));
  }
  QRgb pixel(int x, int y) { return widget.grab().toImage().pixel(x, y) & 0xffffff; }
  std::string take() {
    std::string t = traced;
    traced.clear();
    return t;
  }

  PlayerWidget widget;
  std::string traced;
  Qt::MouseButtons heldButtons;
};

// Shapes 1..3: red, green, blue squares of 100 px; button 10 shows red up,
// green over, blue down, hit on the red square, at (100, 100) px.
Tags buttonLibrary(const std::vector<ButtonAction>& actions) {
  Tags t;
  t.tag(2, render::test::squareShape(1, 0, 0, 2000, kRed));
  t.tag(2, render::test::squareShape(2, 0, 0, 2000, kGreen));
  t.tag(2, render::test::squareShape(3, 0, 0, 2000, kBlue));
  t.tag(34, render::test::button2(10,
                                  {{button_state::Up, 1, 1},
                                   {button_state::Over, 2, 1},
                                   {button_state::Down, 3, 1},
                                   {button_state::Hit, 1, 1}},
                                  actions));
  return t;
}

ButtonAction tracing(uint16_t cond, const std::string& word) {
  return {cond, traceText(word).end()};
}

std::vector<ButtonAction> allTransitions() {
  return {tracing(button_cond::IdleToOverUp, "rollOver"),
          tracing(button_cond::OverUpToIdle, "rollOut"),
          tracing(button_cond::OverUpToOverDown, "press"),
          tracing(button_cond::OverDownToOverUp, "release"),
          tracing(button_cond::OverDownToOutDown, "dragOut"),
          tracing(button_cond::OutDownToOverDown, "dragOver"),
          tracing(button_cond::OutDownToIdle, "releaseOutside"),
          tracing(uint16_t('k' << 1), "key k")};
}

TEST_F(InputTest, ButtonRunsTransitionActionsAndShowsItsStates) {
  Tags t = buttonLibrary(allTransitions());
  t.tag(26, placeAt(10, 1, 2000, 2000, "btn")).showFrame();
  load(test::movie(t, 6));
  EXPECT_EQ(pixel(150, 150), kRed);

  struct Step {
    const char* what;
    std::function<void()> act;
    std::string traces;
    uint32_t colour;
  };
  const Step steps[] = {
      {"over", [&] { move(150, 150); }, "rollOver\n", kGreen},
      {"down", [&] { press(150, 150); }, "press\n", kBlue},
      {"drag out", [&] { move(300, 300); }, "dragOut\n", kGreen},
      {"drag back", [&] { move(150, 150); }, "dragOver\n", kBlue},
      {"release", [&] { release(150, 150); }, "release\n", kGreen},
      {"away", [&] { move(300, 300); }, "rollOut\n", kRed},
      {"press, leave", [&] { move(150, 150), press(150, 150), move(300, 300); },
       "rollOver\npress\ndragOut\n", kGreen},
      {"release outside", [&] { release(300, 300); }, "releaseOutside\n", kRed},
      {"key condition", [&] { key(Qt::Key_K, "k"); }, "key k\n", kRed},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(take(), s.traces) << s.what;
    EXPECT_EQ(pixel(150, 150), s.colour) << s.what;
  }
}

// A first-kind button takes the colours of its DefineButtonCxform.
TEST_F(InputTest, FirstKindButtonColourTransform) {
  Tags t;
  t.tag(2, render::test::squareShape(1, 0, 0, 2000, kRed));
  TagWriter b;
  b.u16(10);
  b.u8(button_state::Up | button_state::Hit).u16(1).u16(1).matrix(1, 1, 0, 0);
  b.u8(0).u8(0);  // no records more, no actions
  t.tag(7, b.data());
  TagWriter cx;  // red * 0, blue + 255
  cx.u16(10).ub(1, 1).ub(1, 1).ub(10, 4);
  cx.sb(0, 10).sb(256, 10).sb(256, 10);
  cx.sb(0, 10).sb(0, 10).sb(255, 10).align();
  t.tag(23, cx.data());
  t.tag(26, placeAt(10, 1, 2000, 2000, "btn")).showFrame();
  load(test::movie(t, 6));
  EXPECT_EQ(pixel(150, 150), kBlue);
}

// Buttons that contain themselves or end early build what they can and
// never take the player down.
TEST_F(InputTest, DamagedButtonsDoNoHarm) {
  Tags t;
  t.tag(2, render::test::squareShape(1, 0, 0, 2000, kRed));
  t.tag(34, render::test::button2(10,
                                  {{button_state::Up | button_state::Over, 10, 1},
                                   {button_state::Up | button_state::Hit, 1, 2},
                                   {button_state::Over, 10, 3}},
                                  {tracing(button_cond::OverDownToOverUp, "still works")}));
  // A body cut off inside its records.
  std::vector<uint8_t> cut = render::test::button2(11, {{button_state::Up, 1, 1}}, {});
  cut.resize(cut.size() - 4);
  t.tag(34, cut);
  // Condition actions whose sizes point outside the body.
  std::vector<uint8_t> wild = render::test::button2(
      12, {{button_state::Up | button_state::Hit, 1, 1}},
      {tracing(button_cond::OverUpToOverDown, "a"), tracing(button_cond::OverUpToOverDown, "b")});
  wild[wild.size() - 12] = 0xff;
  t.tag(34, wild);
  // A colour tag with half of its button id.
  t.tag(23, {10});
  t.tag(26, placeAt(10, 1, 2000, 2000, "self"));
  t.tag(26, placeAt(11, 2, 8000, 2000, "cut"));
  t.tag(26, placeAt(12, 3, 8000, 5000, "wild")).showFrame();
  load(test::movie(t, 6));
  EXPECT_EQ(pixel(150, 150), kRed);
  click(150, 150);
  EXPECT_EQ(take(), "still works\n");
  click(450, 150);
  click(450, 300);
  for (int i = 0; i < 3; ++i) widget.engine().advanceFrame();
  EXPECT_EQ(widget.getVariable("_framesloaded"), "1");
}

// A press that starts on one button can be released on a menu button.
TEST_F(InputTest, MenuButtonsTakeAPressFromElsewhere) {
  Tags t = buttonLibrary({tracing(button_cond::OverDownToOutDown, "plain drag out")});
  const std::vector<ButtonRecordLayout> records = {
      {button_state::Up, 1, 1}, {button_state::Down, 3, 1}, {button_state::Hit, 1, 1}};
  t.tag(34, render::test::button2(11, records,
                                  {tracing(button_cond::IdleToOverDown, "menu over"),
                                   tracing(button_cond::OverDownToIdle, "menu out"),
                                   tracing(button_cond::OverDownToOverUp, "menu release")},
                                  true));
  t.tag(34, render::test::button2(12, records,
                                  {tracing(button_cond::IdleToOverDown, "not a menu"),
                                   tracing(button_cond::OverDownToOverUp, "not a menu")}));
  t.tag(26, placeAt(10, 1, 2000, 2000, "plain"));
  t.tag(26, placeAt(11, 2, 6000, 2000, "menu"));
  t.tag(26, placeAt(12, 3, 6000, 5000, "other")).showFrame();
  load(test::movie(t, 6));
  move(150, 150);
  press(150, 150);
  move(350, 150);
  EXPECT_EQ(take(), "plain drag out\nmenu over\n");
  EXPECT_EQ(pixel(350, 150), kBlue);  // shown pressed
  move(350, 300);
  EXPECT_EQ(take(), "menu out\n");
  move(350, 150);
  release(350, 150);
  EXPECT_EQ(take(), "menu over\nmenu release\n");

  // The same over a button that is no menu item: nothing.
  move(150, 150);
  press(150, 150);
  move(350, 300);
  release(350, 300);
  EXPECT_EQ(take(), "plain drag out\n");
}

TEST_F(InputTest, ButtonScriptObject) {
  Tags t = buttonLibrary({});
  t.tag(26, placeAt(10, 1, 2000, 2000, "btn"));
  Actions a;
  a.push("btn").getVar().op(0x44).trace();  // typeof btn
  a.push("btn").getVar().push("_x").op(0x4E).trace();
  a.push("btn").getVar().push("_name").op(0x4E).trace();
  a.push("btn").getVar().push("enabled").op(0x4E).trace();
  a.push("btn").getVar().push("useHandCursor").op(0x4E).trace();
  setHandler(a, "btn", "onPress", Actions().push("this").getVar().trace());
  setHandler(a, "btn", "onRelease", traceText("onRelease"));
  setHandler(a, "btn", "onRollOver", traceText("onRollOver"));
  setHandler(a, "btn", "onRollOut", traceText("onRollOut"));
  t.doAction(a).showFrame();
  EXPECT_EQ(load(test::movie(t, 6)), "object\n100\nbtn\ntrue\ntrue\n");

  move(150, 150);
  EXPECT_EQ(widget.cursor().shape(), Qt::PointingHandCursor);
  press(150, 150);
  release(150, 150);
  move(400, 300);
  EXPECT_EQ(take(), "onRollOver\n_level0.btn\nonRelease\nonRollOut\n");
  EXPECT_EQ(widget.cursor().shape(), Qt::ArrowCursor);

  // No hand when the movie says so; nothing at all when disabled.
  setProperty("btn", "useHandCursor", avm1::Value(false));
  move(150, 150);
  EXPECT_EQ(widget.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(take(), "onRollOver\n");
  move(400, 300);
  take();
  setProperty("btn", "enabled", avm1::Value(false));
  click(150, 150);
  EXPECT_EQ(take(), "");
}

// A clip with mouse handlers acts as a button over what it draws; every
// clip and Mouse listener hears the pointer.
TEST_F(InputTest, ClipsAndListenersHearTheMouse) {
  Tags inner;
  inner.tag(26, placeAt(1, 1, 0, 0, "")).showFrame();
  Tags t;
  t.tag(2, render::test::squareShape(1, 0, 0, 2000, kGrey));
  t.sprite(20, 1, inner);
  t.tag(26, placeAt(20, 1, 4000, 2000, "clip"));
  Actions a;
  setHandler(a, "clip", "onPress", traceText("clip press"));
  setHandler(a, "clip", "onRelease",
             Actions().push("clip").getVar().push("_xmouse").op(0x4E).trace());
  setHandler(a, "clip", "onMouseDown", traceText("clip mouseDown"));
  a.push("l").push(0.0).push("Object").op(0x40).setVar();
  setHandler(a, "l", "onMouseDown", traceText("listener down"));
  setHandler(a, "l", "onMouseUp", traceText("listener up"));
  a.push("l").getVar().push("onMouseWheel");
  a.defineFunction("", {"delta"}, Actions().push("delta").getVar().trace()).op(0x4F);
  a.push("l").getVar();
  callMethod(a, "Mouse", "addListener", 1).op(0x17);
  t.doAction(a).showFrame();
  load(test::movie(t, 6));

  move(230, 150);
  press(230, 150);
  release(230, 150);
  EXPECT_EQ(take(), "clip mouseDown\nlistener down\nclip press\nlistener up\n30\n");
  EXPECT_EQ(widget.cursor().shape(), Qt::PointingHandCursor);

  // Outside the clip: the listeners still hear it, the clip does not press.
  click(20, 20);
  EXPECT_EQ(take(), "clip mouseDown\nlistener down\nlistener up\n");
  EXPECT_EQ(widget.cursor().shape(), Qt::ArrowCursor);

  QWheelEvent wheel(QPointF(20, 20), widget.mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&widget, &wheel);
  EXPECT_EQ(take(), "3\n");
}

TEST_F(InputTest, StartDragFollowsThePointer) {
  Tags inner;
  inner.tag(26, placeAt(1, 1, 0, 0, "")).showFrame();
  Tags t;
  t.tag(2, render::test::squareShape(1, 0, 0, 2000, kGrey));
  t.sprite(20, 1, inner);
  t.tag(26, placeAt(20, 1, 2000, 2000, "clip"));
  Actions a;
  // clip.startDrag(false, 0, 0, 300, 200) once the pointer is on it
  Actions drag;
  drag.push(200.0).push(300.0).push(0.0).push(0.0).pushBool(false);
  callMethod(drag, "clip", "startDrag", 5).op(0x17);
  setHandler(a, "clip", "onPress", drag);
  Actions stop;
  callMethod(stop, "clip", "stopDrag", 0).op(0x17);
  setHandler(a, "clip", "onRelease", stop);
  t.doAction(a).showFrame();
  load(test::movie(t, 6));
  move(110, 110);
  press(110, 110);
  move(160, 130);
  EXPECT_EQ(widget.getVariable("clip._x"), "150");
  EXPECT_EQ(widget.getVariable("clip._y"), "120");
  move(500, 390);  // held inside the rectangle
  EXPECT_EQ(widget.getVariable("clip._x"), "300");
  EXPECT_EQ(widget.getVariable("clip._y"), "200");
  move(350, 250);  // back over the clip, so the release is its own
  release(350, 250);
  move(10, 10);
  EXPECT_EQ(widget.getVariable("clip._x"), "300");
}

// _droptarget names the innermost clip under the pointer where the dragged
// clip was let go.
TEST_F(InputTest, DropTargetNamesTheClipUnderThePointer) {
  Tags square;
  square.tag(26, placeAt(1, 1, 0, 0, "")).showFrame();
  Tags holder;
  holder.tag(26, placeAt(20, 1, 0, 0, "inner")).showFrame();
  Tags t;
  t.tag(2, render::test::squareShape(1, 0, 0, 2000, kGrey));
  t.sprite(20, 1, square);
  t.sprite(21, 1, holder);
  t.tag(26, placeAt(21, 1, 6000, 2000, "outer"));
  t.tag(26, placeAt(20, 2, 1000, 1000, "dragged"));
  Actions a;
  Actions drag;
  drag.pushBool(true);
  callMethod(drag, "dragged", "startDrag", 1).op(0x17);
  setHandler(a, "dragged", "onPress", drag);
  Actions drop;
  callMethod(drop, "dragged", "stopDrag", 0).op(0x17);
  drop.push("dragged").getVar().push("_droptarget").op(0x4E).trace();
  setHandler(a, "dragged", "onRelease", drop);
  t.doAction(a).showFrame();
  load(test::movie(t, 6));
  click(60, 60);  // dropped on nothing
  EXPECT_EQ(take(), "\n");
  move(60, 60);
  press(60, 60);
  move(350, 150);
  release(350, 150);
  EXPECT_EQ(take(), "/outer/inner\n");
}

TEST(KeyMap, QtKeysBecomeFlashCodes) {
  const struct {
    int qt;
    Qt::KeyboardModifiers mods;
    int flash;
  } cases[] = {
      {Qt::Key_A, Qt::NoModifier, 65},          {Qt::Key_Z, Qt::ShiftModifier, 90},
      {Qt::Key_0, Qt::NoModifier, 48},          {Qt::Key_5, Qt::KeypadModifier, 101},
      {Qt::Key_F1, Qt::NoModifier, 112},        {Qt::Key_F12, Qt::NoModifier, 123},
      {Qt::Key_Left, Qt::NoModifier, 37},       {Qt::Key_Down, Qt::NoModifier, 40},
      {Qt::Key_Return, Qt::NoModifier, 13},     {Qt::Key_Enter, Qt::KeypadModifier, 13},
      {Qt::Key_Backtab, Qt::ShiftModifier, 9},  {Qt::Key_Delete, Qt::NoModifier, 46},
      {Qt::Key_Semicolon, Qt::NoModifier, 186}, {Qt::Key_Apostrophe, Qt::NoModifier, 222},
      {Qt::Key_Shift, Qt::ShiftModifier, 16},   {Qt::Key_VolumeUp, Qt::NoModifier, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(flashKeyCode(c.qt, c.mods), c.flash) << c.qt;
}

TEST_F(InputTest, KeyListenersAndKeyObject) {
  Actions a;
  a.push("l").push(0.0).push("Object").op(0x40).setVar();
  Actions down;
  callMethod(down, "Key", "getCode", 0).trace();
  callMethod(down, "Key", "getAscii", 0).trace();
  down.push(65.0);
  callMethod(down, "Key", "isDown", 1).trace();
  setHandler(a, "l", "onKeyDown", down);
  Actions up;
  up.push(65.0);
  callMethod(up, "Key", "isDown", 1).trace();
  setHandler(a, "l", "onKeyUp", up);
  a.push("l").getVar();
  callMethod(a, "Key", "addListener", 1).op(0x17);
  load(test::scriptMovie(a, 6));
  key(Qt::Key_A, "a");
  EXPECT_EQ(take(), "65\n97\ntrue\nfalse\n");
  key(Qt::Key_Left);
  EXPECT_EQ(take(), "37\n0\nfalse\nfalse\n");

  // A key still held when the player loses focus counts as released.
  QKeyEvent held(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(&widget, &held);
  take();
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(&widget, &out);
  EXPECT_EQ(take(), "false\n");
}

// Two buttons and an input field: Tab visits them in reading order, or by
// tabIndex when any is set; Enter presses the focused button.
TEST_F(InputTest, TabOrderAndFocus) {
  EditTextOptions field;
  field.variable = "typed";
  Tags t = buttonLibrary({tracing(button_cond::OverDownToOverUp, "released")});
  t.tag(37, render::test::editText(30, field));
  t.tag(26, placeAt(10, 1, 6000, 1000, "right"));
  t.tag(26, placeAt(10, 2, 1000, 1000, "left"));
  t.tag(26, placeAt(30, 3, 1000, 5000, "field"));
  Actions b;
  b.push("l").push(0.0).push("Object").op(0x40).setVar();
  b.push("l").getVar().push("onSetFocus");
  b.defineFunction("", {"oldFocus", "newFocus"}, Actions().push("newFocus").getVar().trace());
  b.op(0x4F);
  b.push("l").getVar();
  callMethod(b, "Selection", "addListener", 1).op(0x17);
  t.doAction(b).showFrame();
  load(test::movie(t, 6));

  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  EXPECT_EQ(take(), "_level0.left\n_level0.right\n_level0.field\n_level0.left\n");
  key(Qt::Key_Backtab, QString(), Qt::ShiftModifier);
  EXPECT_EQ(take(), "_level0.field\n");
  key(Qt::Key_Tab);
  take();
  key(Qt::Key_Return, "\r");
  EXPECT_EQ(take(), "released\n");
  // The yellow rectangle marks the focused button.
  EXPECT_EQ(pixel(49, 60), 0xffff00u);

  // With a tabIndex set, only indexed objects take part, lowest first.
  setProperty("field", "tabIndex", avm1::Value(1));
  setProperty("right", "tabIndex", avm1::Value(2));
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  EXPECT_EQ(take(), "_level0.field\n_level0.right\n");
}

TEST_F(InputTest, TypingIntoAnInputField) {
  Tags t;
  EditTextOptions field;
  field.variable = "typed";
  field.text = "";
  field.maxLength = 6;
  t.tag(37, render::test::editText(30, field));
  t.tag(26, placeAt(30, 1, 1000, 1000, "field"));
  Actions a;
  a.push("field").getVar().push("onChanged");
  a.defineFunction("", {"tf"}, Actions().push("tf").getVar().push("text").op(0x4E).trace());
  a.op(0x4F);
  t.doAction(a).showFrame();
  load(test::movie(t, 6));

  click(60, 60);  // focus, caret at the end
  EXPECT_EQ(widget.cursor().shape(), Qt::IBeamCursor);
  type("abc");
  EXPECT_EQ(widget.getVariable("typed"), "abc");
  EXPECT_EQ(take(), "a\nab\nabc\n");

  struct Case {
    const char* what;
    std::function<void()> act;
    std::string text;
  };
  const Case cases[] = {
      {"backspace", [&] { key(Qt::Key_Backspace); }, "ab"},
      {"home, insert", [&] { key(Qt::Key_Home), type("x"); }, "xab"},
      {"delete", [&] { key(Qt::Key_Delete); }, "xb"},
      {"end, shift left, replace",
       [&] { key(Qt::Key_End), key(Qt::Key_Left, QString(), Qt::ShiftModifier), type("q"); }, "xq"},
      {"max chars", [&] { type("abcdefgh"); }, "xqabcd"},
      {"select all, copy, cut",
       [&] {
         key(Qt::Key_A, QString(), Qt::ControlModifier);
         key(Qt::Key_X, QString(), Qt::ControlModifier);
       },
       ""},
      {"paste twice", [&] { key(Qt::Key_V, QString(), Qt::ControlModifier); }, "xqabcd"},
      {"enter in a single line", [&] { key(Qt::Key_Return, "\r"); }, "xqabcd"},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(widget.getVariable("typed"), c.text) << c.what;
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "xqabcd");

  // Clicking away takes the focus off the field; typing then goes nowhere.
  click(500, 380);
  type("zz");
  EXPECT_EQ(widget.getVariable("typed"), "xqabcd");
}

// A field given a style sheet shows its text but takes no edits.
TEST_F(InputTest, FieldWithAStyleSheetTakesNoEdits) {
  Tags t;
  EditTextOptions field;
  field.variable = "typed";
  field.text = "ab";
  t.tag(37, render::test::editText(30, field));
  t.tag(26, placeAt(30, 1, 1000, 1000, "field"));
  Actions a;
  // field.styleSheet = new TextField.StyleSheet()
  a.push("field").getVar().push("styleSheet").pushInt(0).push("TextField").getVar();
  a.push("StyleSheet").op(0x53).op(0x4F);
  t.doAction(a).showFrame();
  load(test::movie(t, 7));
  click(60, 60);
  const struct {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"typing", [&] { type("x"); }},
      {"backspace", [&] { key(Qt::Key_Backspace); }},
      {"cut", [&] {
         key(Qt::Key_A, QString(), Qt::ControlModifier);
         key(Qt::Key_X, QString(), Qt::ControlModifier);
       }},
  };
  for (const auto& c : cases) {
    c.act();
    EXPECT_EQ(widget.getVariable("typed"), "ab") << c.what;
  }
}

// The click puts the caret under the pointer and a drag selects; the field
// is found where a script moved it.
TEST_F(InputTest, ClickPlacesTheCaretAndDragSelects) {
  Tags t;
  EditTextOptions field;
  field.text = "hello world";
  field.x1 = 6000;
  t.tag(37, render::test::editText(30, field));
  t.tag(26, placeAt(30, 1, 1000, 1000, "field"));
  Actions a;
  a.push("field").getVar().push("_x").push(200.0).op(0x4F);  // field._x = 200
  t.doAction(a).showFrame();
  load(test::movie(t, 6));

  click(52, 60);  // where the field was: nothing there now
  type("q");
  EXPECT_EQ(widget.getVariable("field.text"), "hello world");
  click(202, 60);  // before the first letter
  type("X");
  EXPECT_EQ(widget.getVariable("field.text"), "Xhello world");
  click(499, 60);  // past the last letter
  type("Y");
  EXPECT_EQ(widget.getVariable("field.text"), "Xhello worldY");

  // Press at the start, drag past the end, release: all is selected.
  move(202, 60);
  press(202, 60);
  move(520, 60);
  release(520, 60);
  type("Z");
  EXPECT_EQ(widget.getVariable("field.text"), "Z");
}

// restrict limits what typing puts in; Enter breaks lines only in a
// multiline field.
TEST_F(InputTest, RestrictAndMultiline) {
  Tags t;
  EditTextOptions field;
  field.multiline = true;
  field.y1 = 2000;
  t.tag(37, render::test::editText(30, field));
  t.tag(26, placeAt(30, 1, 1000, 1000, "field")).showFrame();
  load(test::movie(t, 6));
  const struct {
    const char* restrict;
    const char* typed;
    const char* kept;
  } cases[] = {
      {"0-9", "a1b2", "12"},
      {"^a", "abcab", "bcb"},
      {"a-z^m", "lmnM", "ln"},
      {"\\-x", "x-y", "x-"},
  };
  for (const auto& c : cases) {
    setProperty("field", "text", avm1::Value(""));
    setProperty("field", "restrict", avm1::Value(c.restrict));
    click(60, 60);
    type(c.typed);
    EXPECT_EQ(widget.getVariable("field.text"), c.kept) << c.restrict;
  }
  setProperty("field", "restrict", avm1::Value::null());
  setProperty("field", "text", avm1::Value(""));
  click(60, 60);
  type("ab");
  key(Qt::Key_Return, "\r");
  type("c");
  EXPECT_EQ(widget.getVariable("field.text"), "ab\rc");
}

// Password fields draw asterisks; the caret shows where typing goes.
TEST_F(InputTest, PasswordFieldShowsNoText) {
  Tags t;
  EditTextOptions field;
  field.password = true;
  field.variable = "secret";
  t.tag(37, render::test::editText(30, field));
  t.tag(26, placeAt(30, 1, 1000, 1000, "field"));
  t.showFrame();
  load(test::movie(t, 6));
  click(60, 60);
  QImage empty = widget.grab().toImage();
  type("abc");
  EXPECT_EQ(widget.getVariable("secret"), "abc");
  QImage typed = widget.grab().toImage();
  EXPECT_NE(empty, typed);
  // Copying from a password field gives nothing away.
  QGuiApplication::clipboard()->setText("unchanged");
  key(Qt::Key_A, QString(), Qt::ControlModifier);
  key(Qt::Key_C, QString(), Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "unchanged");
}

TEST_F(InputTest, SelectionObjectFollowsScriptFocus) {
  Tags t;
  EditTextOptions field;
  field.text = "hello";
  t.tag(37, render::test::editText(30, field));
  t.tag(26, placeAt(30, 1, 1000, 1000, "field"));
  Actions a;
  a.push("field").getVar();
  callMethod(a, "Selection", "setFocus", 1).trace();
  callMethod(a, "Selection", "getFocus", 0).trace();
  a.push(4.0).push(1.0);
  callMethod(a, "Selection", "setSelection", 2).op(0x17);
  callMethod(a, "Selection", "getBeginIndex", 0).trace();
  callMethod(a, "Selection", "getEndIndex", 0).trace();
  callMethod(a, "Selection", "getCaretIndex", 0).trace();
  t.doAction(a).showFrame();
  EXPECT_EQ(load(test::movie(t, 6)), "true\n_level0.field\n1\n4\n4\n");
  // Typing replaces the selection.
  type("J");
  EXPECT_EQ(widget.getVariable("field.text"), "hJo");
}

TEST_F(InputTest, DisabledWidgetGetsNoInput) {
  Tags t = buttonLibrary(allTransitions());
  t.tag(26, placeAt(10, 1, 2000, 2000, "btn")).showFrame();
  load(test::movie(t, 6));
  widget.setEnabled(false);
  click(150, 150);
  key(Qt::Key_K, "k");
  EXPECT_EQ(take(), "");
  widget.setEnabled(true);
  click(150, 150);
  EXPECT_EQ(take(), "rollOver\npress\nrelease\n");
}

// The pointer maps through the stage scaling as it is now.
TEST_F(InputTest, PointerFollowsTheScaleMode) {
  Tags t = buttonLibrary({tracing(button_cond::OverDownToOverUp, "hit")});
  t.tag(26, placeAt(10, 1, 2000, 2000, "btn")).showFrame();
  load(test::movie(t, 6));
  widget.resize(1100, 800);  // show all: twice the size
  click(300, 300);
  EXPECT_EQ(take(), "hit\n");
  widget.setScaleMode(3);  // no scale: the movie sits in the middle
  click(300, 300);
  EXPECT_EQ(take(), "");
  click(400, 350);
  EXPECT_EQ(take(), "hit\n");
  widget.setScaleMode(0);
  QPointF p = widget.toStage(QPointF(300, 300));
  EXPECT_DOUBLE_EQ(p.x(), 3000);
  EXPECT_DOUBLE_EQ(p.y(), 3000);
}

// hide and show answer whether the pointer was shown before the call.
TEST_F(InputTest, MouseHideAndShow) {
  Actions a;
  callMethod(a, "Mouse", "hide", 0).trace();
  callMethod(a, "Mouse", "hide", 0).trace();
  EXPECT_EQ(load(test::scriptMovie(a, 6)), "1\n0\n");
  move(10, 10);
  EXPECT_EQ(widget.cursor().shape(), Qt::BlankCursor);
  avm1::Vm& vm = widget.engine().stage().vm();
  avm1::Value shown = vm.callMethod(vm.get(vm.global, "Mouse"), "show", {});
  EXPECT_EQ(vm.toNumber(shown), 0);
  move(12, 12);
  EXPECT_EQ(widget.cursor().shape(), Qt::ArrowCursor);
}

// A DefineButton (the first kind) runs its one action list on release; a
// clip's onClipEvent handlers hear the mouse whatever it is over.
TEST_F(InputTest, FirstButtonKindAndClipEvents) {
  Tags t;
  t.tag(2, render::test::squareShape(1, 0, 0, 2000, kRed));
  TagWriter b;
  b.u16(10);
  b.u8(button_state::Up | button_state::Hit).u16(1).u16(1).matrix(1, 1, 0, 0);
  b.u8(0);
  b.bytes(traceText("released").end());
  t.tag(7, b.data());
  t.tag(26, placeAt(10, 1, 2000, 2000, "btn"));
  // An empty clip with onClipEvent(mouseDown) and onClipEvent(mouseUp).
  Tags inner;
  inner.showFrame();
  t.sprite(20, 1, inner);
  // Event flags are stored first byte first, as the engine numbers them.
  auto flags = [](TagWriter& w, uint32_t f) -> TagWriter& {
    return w.u8(f >> 24).u8((f >> 16) & 0xff).u8((f >> 8) & 0xff).u8(f & 0xff);
  };
  TagWriter place;
  place.u8(0x80 | 0x20 | 0x02).u16(2).u16(20).str("watcher");
  place.u16(0);
  flags(place, clip_event::MouseDown | clip_event::MouseUp | clip_event::KeyDown);
  auto down = traceText("clip down").end();
  flags(place, clip_event::MouseDown).u32(uint32_t(down.size())).bytes(down);
  auto up = traceText("clip up").end();
  flags(place, clip_event::MouseUp).u32(uint32_t(up.size())).bytes(up);
  auto keyDown = traceText("clip key").end();
  flags(place, clip_event::KeyDown).u32(uint32_t(keyDown.size())).bytes(keyDown);
  place.u32(0);
  t.tag(26, place.data()).showFrame();
  load(test::movie(t, 6));
  click(150, 150);
  EXPECT_EQ(take(), "clip down\nclip up\nreleased\n");
  click(400, 300);
  EXPECT_EQ(take(), "clip down\nclip up\n");
  key(Qt::Key_Space, " ");
  EXPECT_EQ(take(), "clip key\n");
}

QStringList actionTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) out << a->text();
  return out;
}

QAction* actionNamed(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

TEST_F(InputTest, ContextMenuActsOnTheMovie) {
  Tags t;
  t.doAction(traceText("one")).showFrame();
  t.doAction(traceText("two")).showFrame();
  t.doAction(traceText("three")).showFrame();
  load(test::movie(t, 6));
  auto openMenu = [&] {
    mouse(QEvent::MouseButtonPress, QPoint(100, 100), Qt::RightButton);
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(100, 100),
                        widget.mapToGlobal(QPoint(100, 100)));
    QCoreApplication::sendEvent(&widget, &e);
    mouse(QEvent::MouseButtonRelease, QPoint(100, 100), Qt::RightButton);
    return widget.contextMenu();
  };
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(actionTexts(menu),
            QStringList({"Zoom In", "Zoom Out", "Show All", "Quality", "Play", "Loop", "Rewind",
                         "Forward", "Back", "About Vantorel Player"}));
  EXPECT_TRUE(actionNamed(menu, "Play")->isChecked());
  EXPECT_TRUE(actionNamed(menu, "Loop")->isChecked());
  actionNamed(menu, "Play")->trigger();  // stops
  actionNamed(menu, "Forward")->trigger();
  EXPECT_EQ(take(), "two\n");
  actionNamed(menu, "Back")->trigger();
  EXPECT_EQ(take(), "one\n");
  actionNamed(menu, "Zoom In")->trigger();
  EXPECT_DOUBLE_EQ(widget.zoom(), 2);

  menu = openMenu();
  EXPECT_FALSE(actionNamed(menu, "Play")->isChecked());
  EXPECT_TRUE(actionNamed(menu, "Show All")->isEnabled());
  actionNamed(menu, "Show All")->trigger();
  EXPECT_DOUBLE_EQ(widget.zoom(), 1);
  QMenu* quality = actionNamed(menu, "Quality")->menu();
  ASSERT_NE(quality, nullptr);
  actionNamed(quality, "Low")->trigger();
  EXPECT_EQ(widget.engine().quality(), "Low");
  actionNamed(menu, "Loop")->trigger();
  EXPECT_FALSE(widget.engine().loop());

  // The movie can ask for the short menu too.
  avm1::Vm& vm = widget.engine().stage().vm();
  avm1::Object* stageObject = vm.get(vm.global, "Stage").asObject();
  vm.set(stageObject, "showMenu", avm1::Value(false));
  EXPECT_EQ(actionTexts(openMenu()), QStringList({"About Vantorel Player"}));
  vm.set(stageObject, "showMenu", avm1::Value(true));

  int abouts = 0;
  QObject::connect(&widget, &PlayerWidget::aboutRequested, [&] { ++abouts; });
  widget.setMenu(false);
  menu = openMenu();
  EXPECT_EQ(actionTexts(menu), QStringList({"About Vantorel Player"}));
  actionNamed(menu, "About Vantorel Player")->trigger();
  EXPECT_EQ(abouts, 1);
  auto* box = widget.findChild<QWidget*>("AboutPlayerBox");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isModal());  // never waits
  box->close();

  // The host's filter took the right press: its own menu shows, not ours.
  menu->close();
  QCoreApplication::processEvents();
  QContextMenuEvent bare(QContextMenuEvent::Mouse, QPoint(100, 100),
                         widget.mapToGlobal(QPoint(100, 100)));
  QCoreApplication::sendEvent(&widget, &bare);
  QCoreApplication::processEvents();
  EXPECT_EQ(widget.contextMenu(), nullptr);
}

// Window mode and background take effect when set.
TEST_F(InputTest, BackgroundAndWindowModeApplyAtOnce) {
  Tags t;
  t.showFrame();
  load(test::movie(t, 6));
  widget.setBGColor("#FF0000");
  EXPECT_EQ(pixel(5, 5), 0xff0000u);
  widget.setBGColor("#0000FF");
  EXPECT_EQ(pixel(5, 5), 0x0000ffu);
  widget.setWMode("transparent");
  EXPECT_NE(pixel(5, 5), 0x0000ffu);
}

TEST_F(InputTest, LoopOffHoldsTheLastFrame) {
  Tags t;
  t.doAction(traceText("one")).showFrame();
  t.doAction(traceText("two")).showFrame();
  load(test::movie(t, 6));
  widget.setLoop(false);
  for (int i = 0; i < 3; ++i) widget.engine().advanceFrame();
  EXPECT_EQ(take(), "two\n");
  EXPECT_EQ(widget.frameNum(), 1);
}

}  // namespace
}  // namespace vantorel::player
