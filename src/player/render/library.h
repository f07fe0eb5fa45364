#pragma once
// The drawable side of one movie's dictionary. Built straight from the
// movie's bytes (the engine's parser keeps only what scripts need), and
// parsed lazily: a definition is decoded the first time it is drawn, then
// cached for the movie's lifetime.

#include <QColor>
#include <QGradientStops>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QTransform>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/swf/movie.h"

namespace vantorel::player::render {

// Multiply, then add, per channel (add terms in 0..255 units).
struct ColorTransform {
  double rMul = 1, gMul = 1, bMul = 1, aMul = 1;
  double rAdd = 0, gAdd = 0, bAdd = 0, aAdd = 0;

  bool isIdentity() const {
    return rMul == 1 && gMul == 1 && bMul == 1 && aMul == 1 && rAdd == 0 && gAdd == 0 &&
           bAdd == 0 && aAdd == 0;
  }
  QColor apply(const QColor& c) const;
  // Applies this transform after `inner`: outer(inner(c)).
  ColorTransform after(const ColorTransform& inner) const;
  bool operator==(const ColorTransform&) const = default;
};

struct FillStyle {
  enum class Type { Solid, Linear, Radial, Focal, Bitmap };
  Type type = Type::Solid;
  QColor color;
  QTransform matrix;  // gradient square or bitmap pixels -> shape twips
  QGradientStops stops;
  int spread = 0;  // 0 pad, 1 reflect, 2 repeat
  double focal = 0;
  uint16_t bitmapId = 0;
  bool repeat = true, smooth = true;
};

struct LineStyle {
  double width = 20;  // twips
  QColor color;
  Qt::PenCapStyle startCap = Qt::RoundCap, endCap = Qt::RoundCap;
  Qt::PenJoinStyle join = Qt::RoundJoin;
  double miterLimit = 3;
  bool hasFill = false;
  FillStyle fill;
  bool scaleStroke = true;  // false when the line keeps its width under scaling
  // With one of these false the width follows only the other axis's scale.
  bool scaleH = true, scaleV = true;
};

// One drawing step of a shape, in drawing order.
struct ShapePart {
  QPainterPath path;  // twips, shape space
  bool isLine = false;
  FillStyle fill;
  LineStyle line;
};

struct Shape {
  QRectF bounds;
  std::vector<ShapePart> parts;
};

struct Font {
  std::string name;
  bool bold = false, italic = false;
  double emUnits = 1024;  // glyph units per em (DefineFont3 uses 20480)
  std::vector<QPainterPath> glyphs;
  std::vector<uint16_t> codes;                  // glyph index -> character code
  std::map<uint16_t, int> indexByCode;          // character code -> glyph index
  std::vector<double> advances;                 // glyph units; empty without layout
  double ascent = 0, descent = 0, leading = 0;  // glyph units
};

struct TextRun {
  uint16_t fontId = 0;
  QColor color;
  double x = 0, y = 0, height = 0;             // twips
  std::vector<std::pair<int, double>> glyphs;  // glyph index, advance in twips
};

struct StaticText {
  QRectF bounds;
  QTransform matrix;
  std::vector<TextRun> runs;
};

struct EditTextDef {
  QRectF bounds;  // twips
  uint16_t fontId = 0;
  std::string fontClass;
  double height = 240;  // twips
  std::optional<QColor> color;
  int align = 0;  // 0 left, 1 right, 2 centre, 3 justify
  double leftMargin = 0, rightMargin = 0, indent = 0, leading = 0;  // twips
  bool wordWrap = false, multiline = false, password = false, border = false;
  bool useOutlines = false, html = false, hasLayout = false;
  std::string initialText;
};

struct ButtonRecord {
  uint16_t characterId = 0;
  int depth = 0;
  QTransform matrix;
  ColorTransform colorTransform;
};

struct ButtonDef {
  std::vector<ButtonRecord> upState;  // depth order
};

enum class DrawKind { None, Shape, MorphShape, Sprite, Text, EditText, Button, Bitmap, Font };

class Library {
 public:
  explicit Library(std::shared_ptr<const Movie> movie);

  DrawKind kind(uint16_t id) const;
  const Shape* shape(uint16_t id);
  // A morph shape at ratio 0..65535; the last ratio drawn stays cached.
  const Shape* morphShape(uint16_t id, int ratio);
  const QImage* bitmap(uint16_t id);
  const Font* font(uint16_t id);
  const StaticText* text(uint16_t id);
  const EditTextDef* editText(uint16_t id);
  const ButtonDef* button(uint16_t id);

  const Movie& movie() const { return *movie_; }

 private:
  void index(size_t start, size_t end, int nesting);
  const TagRef* find(uint16_t id) const;

  std::shared_ptr<const Movie> movie_;
  std::map<uint16_t, TagRef> defs_;
  std::map<uint16_t, TagRef> fontInfos_;
  TagRef jpegTables_;
  std::map<uint16_t, std::unique_ptr<Shape>> shapes_;
  std::map<uint16_t, std::pair<int, std::unique_ptr<Shape>>> morphs_;
  std::map<uint16_t, std::unique_ptr<QImage>> bitmaps_;
  std::map<uint16_t, std::unique_ptr<Font>> fonts_;
  std::map<uint16_t, std::unique_ptr<StaticText>> texts_;
  std::map<uint16_t, std::unique_ptr<EditTextDef>> editTexts_;
  std::map<uint16_t, std::unique_ptr<ButtonDef>> buttons_;
};

// Parsing entry points, kept free so tests and fuzzers can reach them.
// Each returns an empty result for a damaged body rather than throwing.
// A gradient's colour stops from its records in the order the movie gives
// them: the ramp walks the records, reaching each colour at its ratio, or at
// once when an earlier record already passed that ratio (a hard edge);
// `linearRgb` mixes the colours in linear light.
QGradientStops gradientRamp(const std::vector<std::pair<int, QColor>>& records, bool linearRgb);

Shape parseShape(const uint8_t* body, size_t size, int shapeVersion);
// A glyph outline (a shape without styles; fill style 1 is the glyph).
// A morph shape (`version2` for DefineMorphShape2) mixed at t in 0..1.
Shape parseMorphShape(const uint8_t* body, size_t size, bool version2, double t);
QPainterPath parseGlyph(const uint8_t* body, size_t size);
QImage decodeLossless(const uint8_t* body, size_t size, bool withAlpha);
QImage decodeJpeg(const uint8_t* body, size_t size, int code, const uint8_t* tables,
                  size_t tablesSize);

}  // namespace vantorel::player::render
