#pragma once
// Draws the engine's display list with QPainter: shapes, bitmaps, text,
// matrices, colour transforms and clip layers, fitted into a target
// rectangle by the stage scale mode.

#include <QPainter>
#include <QRect>
#include <QTransform>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/render/effects.h"
#include "player/render/library.h"
#include "player/render/text_layout.h"

namespace vantorel::player {
class Engine;
class Stage;
class DisplayObject;
class MovieClip;
class TextField;
class VideoObject;
class BitmapObject;
struct Timeline;
struct Movie;
}  // namespace vantorel::player

namespace vantorel::player::render {

enum class ScaleMode { ShowAll, NoBorder, ExactFit, NoScale };

struct RenderOptions {
  ScaleMode scaleMode = ScaleMode::ShowAll;
  bool antialias = true;  // false for "Low" quality
};

// "ShowAll", "NoBorder", "ExactFit", "NoScale" (any case); ShowAll otherwise.
ScaleMode scaleModeFromName(const std::string& name);
// 0 show all, 1 no border, 2 exact fit, 3 no scale; show all otherwise.
ScaleMode scaleModeFromNumber(int mode);
// The options an engine's Scale, ScaleMode and Quality properties ask for,
// seen on their own: a Scale text other than "ShowAll" wins over ScaleMode.
RenderOptions optionsFor(const Engine& engine);

// The control's Scale text and ScaleMode number are two faces of one
// setting, so whichever changed since it was last looked at counts.
class ScaleSetting {
 public:
  ScaleMode update(const std::string& scale, int mode);

 private:
  bool seen_ = false;
  std::string scale_;
  int mode_ = 0;
  ScaleMode current_ = ScaleMode::ShowAll;
};

// Maps stage twips to target pixels.
QTransform stageTransform(const Rect& frame, const QRect& target, ScaleMode mode);

// The device shift that makes Qt's aliased fills cover the pixels whose
// centres lie inside a shape, left and top edges inclusive.
QTransform alignedFillShift();

class Renderer {
 public:
  Renderer();
  ~Renderer();

  // Draws every level of the stage; the caller paints the background.
  void render(QPainter& painter, Stage& stage, const QRect& target, const RenderOptions& options);

  // The same picture as render(), drawn from the last one kept when nothing
  // on the stage that drawing reads has changed since.
  void renderCached(QPainter& painter, Stage& stage, const QRect& target,
                    const RenderOptions& options);

  // Draws a display object's contents with `world` mapping its twips to
  // the device, its own matrix, colour transform, filters and blend mode
  // left out (BitmapData.draw); smoothing smooths the bitmaps in it.
  void renderObject(QPainter& painter, DisplayObject* d, const QTransform& world,
                    const ColorTransform& cx, bool smoothing);

  // The drawable dictionary of a movie, built on first use.
  Library& library(const std::shared_ptr<Movie>& movie);

  // Whether a character's filled outlines cover a point of its space (twips).
  bool contains(const std::shared_ptr<Movie>& movie, uint16_t id, QPointF point, int ratio);
  // The caret position nearest a point of a text field (its own pixels).
  int fieldIndexAt(DisplayObject* field, QPointF point);

 private:
  struct PlaceState {
    ColorTransform colorTransform;
    int clipDepth = 0;
    std::vector<Filter> filters;
    BlendMode blendMode = BlendMode::Normal;
    bool cacheAsBitmap = false;
  };
  struct TimelineStates {
    std::weak_ptr<const Timeline> owner;
    std::vector<std::map<int, PlaceState>> afterFrame;
  };

  void drawClipChildren(QPainter& painter, MovieClip* clip, const QTransform& world,
                        const ColorTransform& cx, int nesting);
  void drawObject(QPainter& painter, DisplayObject* d, const QTransform& parentWorld,
                  const ColorTransform& parentCx, const PlaceState& place, int nesting = 0);
  void drawContent(QPainter& painter, DisplayObject* d, const QTransform& world,
                   const QTransform& parentWorld, const ColorTransform& cx, int nesting);
  void drawLayered(QPainter& painter, DisplayObject* d, const QTransform& world,
                   const QTransform& parentWorld, const ColorTransform& cx, const PlaceState& place,
                   int nesting);
  void drawCharacter(QPainter& painter, Library& lib, uint16_t id, const QTransform& world,
                     const ColorTransform& cx, int nesting, int ratio = 0);
  void drawShape(QPainter& painter, Library& lib, const Shape& shape, const QTransform& world,
                 const ColorTransform& cx);
  void drawStaticText(QPainter& painter, Library& lib, const StaticText& text,
                      const QTransform& world, const ColorTransform& cx);
  void drawTextField(QPainter& painter, DisplayObject* d, const QTransform& world,
                     const ColorTransform& cx);
  void drawStaticSprite(QPainter& painter, Library& lib, uint16_t id, const QTransform& world,
                        const ColorTransform& cx, int nesting);
  void addMaskGeometry(QPainterPath& out, DisplayObject* d, const QTransform& parentWorld,
                       int nesting);
  void addCharacterGeometry(QPainterPath& out, Library& lib, uint16_t id, const QTransform& world,
                            int nesting, int ratio = 0);
  const PlaceState& placeStateOf(DisplayObject* d);
  void drawFocusRect(QPainter& painter, DisplayObject* d, const QTransform& parentWorld);
  FieldLook lookOf(DisplayObject* field, const ColorTransform& cx);
  std::shared_ptr<const FieldLook::Laid> laidOut(TextField& field, Library* lib,
                                                 const EditTextDef* def, int alpha,
                                                 const ColorTransform& cx);
  // A bitmap with a colour transform applied, kept for the next frames.
  const QImage& tinted(const QImage& image, const ColorTransform& cx);
  // A BitmapData a clip shows (attachBitmap).
  void drawAttachedBitmap(QPainter& painter, const BitmapObject& b, const QTransform& world,
                          const ColorTransform& cx);
  // A Video object's picture (render/video.cpp).
  void drawVideo(QPainter& painter, VideoObject& video, const QTransform& world,
                 const ColorTransform& cx);

  std::map<const Movie*, std::pair<std::weak_ptr<Movie>, std::unique_ptr<Library>>> libraries_;
  std::map<const Timeline*, TimelineStates> timelines_;
  uint64_t signature(Stage& stage, const QRect& target, const RenderOptions& options);

  QImage frame_;
  uint64_t frameSignature_ = 0;
  struct Tint {
    qint64 imageKey;
    ColorTransform cx;
    QImage image;
  };
  std::vector<Tint> tints_;  // most recently used last
  RenderOptions options_;
  Stage* stage_ = nullptr;  // while render() runs
  double stageZoom_ = 1;    // stage pixels to device pixels
  QTransform stageWorld_;   // stage twips to device pixels
  int layers_ = 0;          // blend or filter layers being drawn into
};

// Draws the engine's stage with its own options through one renderer kept
// for the process (the user-interface thread only).
void renderEngine(QPainter& painter, Engine& engine, const QRect& target);
// The stage-twips-to-pixels transform renderEngine draws the engine with.
QTransform engineTransform(Engine& engine, const QRect& target);
// The caret position nearest a point of a text field (its own pixels).
int textIndexAt(TextField* field, double x, double y);
// Hit testing of characters for the engine, through the same renderer.
bool characterContains(const std::shared_ptr<Movie>& movie, uint16_t id, double x, double y,
                       int ratio);

}  // namespace vantorel::player::render
