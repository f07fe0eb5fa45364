#pragma once
// A BitmapData shown in a clip (MovieClip.attachBitmap): it shares the
// bitmap's pixels, so later changes show, and shows nothing once the
// bitmap is disposed. Scripts cannot name it; it holds its depth.

#include <memory>
#include <string>

#include "player/bitmap/pixels.h"
#include "player/display/display_object.h"

namespace vantorel::player {

class BitmapObject : public DisplayObject {
 public:
  enum class Snapping { Auto, Always, Never };
  BitmapObject(Stage& stage, avm1::Object* proto) : DisplayObject(stage, proto) {}
  std::string className() const override { return "Bitmap"; }

  std::shared_ptr<bitmap::Pixels> pixels;
  // Whole device pixels: always, never, or (auto) when it is drawn
  // neither scaled nor rotated.
  Snapping snapping = Snapping::Auto;
  bool smoothing = false;
};

// Puts a bitmap at a depth of a clip's display list, in place of what
// stood there.
BitmapObject* attachBitmap(Stage& stage, MovieClip* parent, std::shared_ptr<bitmap::Pixels> pixels,
                           int depth, BitmapObject::Snapping snapping, bool smoothing);

}  // namespace vantorel::player
