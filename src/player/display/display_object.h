#pragma once
// Things on the display list. Each is also a script object: its variables
// are its properties, and its display properties (_x, _alpha, ...) and
// children by instance name are looked up through the object hooks.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/avm1/object.h"
#include "player/display/text_css.h"
#include "player/display/text_format.h"
#include "player/swf/filters.h"
#include "player/swf/movie.h"

namespace vantorel::player {

class Stage;
class MovieClip;
class Drawing;
class TextField;
class Button;

// onClipEvent flags as stored in PlaceObject2/3 clip actions.
namespace clip_event {
enum : uint32_t {
  KeyUp = 1u << 31,
  KeyDown = 1u << 30,
  MouseUp = 1u << 29,
  MouseDown = 1u << 28,
  MouseMove = 1u << 27,
  Unload = 1u << 26,
  EnterFrame = 1u << 25,
  Load = 1u << 24,
  DragOver = 1u << 23,
  RollOut = 1u << 22,
  RollOver = 1u << 21,
  ReleaseOutside = 1u << 20,
  Release = 1u << 19,
  Press = 1u << 18,
  Initialize = 1u << 17,
  Data = 1u << 16,
  Construct = 1u << 10,
  KeyPress = 1u << 9,
  DragOut = 1u << 8,
};
}

struct ClipAction {
  uint32_t events = 0;
  uint8_t keyCode = 0;
  avm1::Code code;
};

// A colour transform multiplier (or _alpha) in percent as the player keeps
// it: SWF colour transforms hold multipliers as signed 8.8 fixed-point
// numbers, so a value is cut to a 256th of the whole and wraps at 16 bits
// (_alpha = 30 reads back 29.6875).
inline double cxformPercent(double percent) {
  if (!std::isfinite(percent)) return 0;
  int16_t fixed = int16_t(uint16_t(uint32_t(avm1::toInt32(percent * 256 / 100))));
  return fixed * 100.0 / 256;
}

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;  // tx, ty in twips
};

inline Matrix toMatrix(const MatrixRecord& m) {
  return {m.a, m.b, m.c, m.d, m.tx, m.ty};
}

// Volume and channel mix of the sounds a clip plays, in percent, as
// scripts set them through Sound; out-of-range values are kept.
struct SoundTransform {
  int32_t volume = 100;
  int32_t ll = 100, lr = 0, rl = 0, rr = 100;  // left-to-left, ...
};

// Whether the filled outline of a shape character covers a point of its
// space (twips); empty for characters that are not shapes. The outline is
// read once and kept with the movie.
std::optional<bool> shapeCovers(Movie& movie, uint16_t id, double x, double y);

class DisplayObject : public avm1::Object {
 public:
  DisplayObject(Stage& stage, avm1::Object* proto) : avm1::Object(proto), stage(stage) {}
  DisplayObject* asDisplayObject() override { return this; }
  virtual MovieClip* asMovieClip() { return nullptr; }
  virtual TextField* asTextField() { return nullptr; }
  virtual Button* asButton() { return nullptr; }
  std::string className() const override { return "DisplayObject"; }

  bool getSpecial(avm1::Vm& vm, const std::string& name, avm1::Value& out) override;
  bool getSpecialAfter(avm1::Vm& vm, const std::string& name, avm1::Value& out) override;
  bool setSpecial(avm1::Vm& vm, const std::string& name, const avm1::Value& v) override;
  void traceRefs(std::vector<avm1::Object*>& out) override;

  // Display property by its GetProperty index; false when unknown.
  bool getProperty(avm1::Vm& vm, int index, avm1::Value& out);
  bool setProperty(avm1::Vm& vm, int index, const avm1::Value& v);

  MovieClip* rootClip();  // _root of this object's level
  // The box around this object and its contents in its own space (twips);
  // false when it has no extent.
  bool localBox(double& x0, double& y0, double& x1, double& y1);
  // The box around this object in another object's space (the stage's
  // when null), in twips; false when there is none.
  bool boxIn(DisplayObject* space, double& x0, double& y0, double& x1, double& y1);
  // Turns a point in the stage's space into this object's own (twips);
  // false when a transform on the way cannot be undone.
  bool stageToLocal(double& x, double& y);
  // Whether a point in the stage's space (twips) lies on a filled part of
  // this object or what it contains.
  bool hitsShapeAt(double x, double y, int nesting = 0);
  std::string targetPath() const;  // "_level0.a.b"
  std::string slashPath() const;   // "/a/b"

  Stage& stage;
  std::string name;
  int depth = 0;
  MovieClip* parent = nullptr;
  uint16_t characterId = 0;
  std::shared_ptr<Movie> movie;
  // The movie whose character the timeline placed, kept when another movie
  // is loaded into the clip: the timeline still knows the clip as its own.
  std::shared_ptr<Movie> placedFrom;
  Matrix matrix;
  double xscale = 100, yscale = 100, rotation = 0;
  double alpha = 100;
  bool visible = true;
  Rect bounds;
  int ratio = 0;
  int placeFrame = -1;  // the parent's frame that placed it
  bool removed = false;
  int unloadsPending = 0;  // unload handlers still to run see it as alive
  // Taken off the timeline while it has unload handlers: it waits below
  // the timeline depths until the frame's actions have run.
  bool leaving = false;
  bool placedByScript = false;
  // A script set its position, scale or rotation: placement tags move it no
  // more.
  bool transformedByScript = false;
  bool initialized = false;
  bool enabled = true;
  avm1::Value focusRect = avm1::Value::null();  // _focusrect of objects other than roots
  avm1::Value tabIndex;                         // undefined until set
  int level = -1;                               // level number for level roots
  std::vector<ClipAction> clipActions;
  SoundTransform sound;
  // A colour transform a script gave the object (Color.setRGB,
  // setTransform); it takes the place of the timeline's. Multipliers as
  // fractions, offsets in colour steps: red, green, blue, alpha each.
  bool hasScriptColour = false;
  double colourMul[4] = {1, 1, 1, 1};
  double colourAdd[4] = {0, 0, 0, 0};
  // Bitmap filters from the placing tag, or from a script's `filters`,
  // which the timeline changes no more.
  std::vector<Filter> filters;
  bool filtersFromScript = false;
  // Private copies of the filter objects a script assigned, for the getter.
  std::vector<avm1::Object*> filterObjects;
  uint32_t filtersSerial = 0;  // changes with each script assignment
  // setMask: the object whose filled outlines this one shows through, and
  // the object this one masks (a mask itself is not drawn).
  DisplayObject* maskObject = nullptr;
  DisplayObject* maskOwner = nullptr;
};

class MovieClip : public DisplayObject {
 public:
  MovieClip(Stage& stage, avm1::Object* proto) : DisplayObject(stage, proto) {}
  MovieClip* asMovieClip() override { return this; }
  std::string className() const override { return "MovieClip"; }
  bool getSpecialAfter(avm1::Vm& vm, const std::string& name, avm1::Value& out) override;
  void enumerateExtra(avm1::Vm& vm, std::vector<std::string>& out) override;
  void traceRefs(std::vector<avm1::Object*>& out) override;

  int totalFrames() const { return timeline ? std::max<int>(1, int(timeline->frames.size())) : 1; }
  DisplayObject* childByName(avm1::Vm& vm, const std::string& name);
  DisplayObject* childAtDepth(int d) {
    auto it = children.find(d);
    return it == children.end() ? nullptr : it->second;
  }

  std::shared_ptr<const Timeline> timeline;
  int currentFrame = -1;  // 0-based; -1 before the first frame ran
  bool playing = true;
  std::map<int, DisplayObject*> children;
  // What scripts drew with the drawing API; null until they draw.
  std::shared_ptr<Drawing> drawing;
  avm1::Object* dragBounds = nullptr;
  bool hasDefinedSize = false;
};

class TextField : public DisplayObject {
 public:
  TextField(Stage& stage, avm1::Object* proto) : DisplayObject(stage, proto) {}
  TextField* asTextField() override { return this; }
  std::string className() const override { return "TextField"; }
  bool getSpecial(avm1::Vm& vm, const std::string& name, avm1::Value& out) override;
  bool setSpecial(avm1::Vm& vm, const std::string& name, const avm1::Value& v) override;
  void enumerateExtra(avm1::Vm& vm, std::vector<std::string>& out) override;
  void traceRefs(std::vector<avm1::Object*>& out) override;

  // The text the field shows; bound to `variable` when set.
  std::string text;
  std::string variable;
  bool html = false, multiline = false, wordWrap = false, password = false;
  bool selectable = true, border = false, background = false, embedFonts = false;
  bool readOnly = false;
  uint32_t backgroundColor = 0xffffff, borderColor = 0, textColor = 0;
  int maxChars = 0;
  std::string autoSize = "none";
  std::string type = "dynamic";
  double width = 100, height = 100;
  // Formats: the one new text takes, and one per character of the text.
  TextFormat newFormat = TextFormat::fieldDefaults();
  std::vector<TextFormat>& formats();
  // Shows HTML text: its plain characters, and its last paragraph's
  // alignment for new text.
  void applyHtml(const std::string& html, const HtmlStyles* styles = nullptr);
  // The style sheet HTML text is formatted with; a field with one cannot
  // be edited by the user, and gives back its HTML as it was set.
  avm1::Object* styleSheet = nullptr;
  std::optional<std::string> htmlSource;
  // Formats the HTML again with the sheet's styles as they are now.
  void restyle(avm1::Vm& vm);
  // The text as HTML, in the player's spelling.
  std::string htmlText();
  // Replaces the text and gives each character its own format.
  void setStyledText(std::string text, std::vector<TextFormat> formats);
  bool condenseWhite = false;
  // The first line shown (1 up) and the horizontal scroll in pixels, as
  // scripts set them; read back clamped to what the text allows.
  int scrollLine = 1;
  int hscrollPixels = 0;
  struct ScrollState {
    int scroll = 1, maxScroll = 1, bottomScroll = 1;
    double hscroll = 0, maxHScroll = 0;
  };
  ScrollState scrollState();
  // How far the box's corner is from the origin, in twips of the parent.
  double boxOffset(bool x) const;
  // The characters input may type, as scripts gave them; none: any.
  std::optional<std::string> restrictChars;
  // Glyph rendering settings; kept for scripts, the renderer ignores them.
  std::string antiAliasType = "normal", gridFitType = "pixel";
  double thickness = 0, sharpness = 0;
  // Selection in characters, kept while the field is not focused; the
  // caret is at selEnd (where a Shift selection moves). -1 until the field
  // first has one.
  int selBegin = -1, selEnd = -1;

 private:
  std::vector<TextFormat> charFormats;
  std::string formattedText;  // the text charFormats belong to
};

}  // namespace vantorel::player
