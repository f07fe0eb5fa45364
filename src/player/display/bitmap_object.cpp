#include "player/display/bitmap_object.h"

#include "player/display/stage.h"

namespace vantorel::player {

BitmapObject* attachBitmap(Stage& stage, MovieClip* parent, std::shared_ptr<bitmap::Pixels> pixels,
                           int depth, BitmapObject::Snapping snapping, bool smoothing) {
  if (!parent || !pixels) return nullptr;
  if (DisplayObject* old = parent->childAtDepth(depth)) stage.removeObject(old);
  avm1::Vm& vm = stage.vm();
  vm.checkHeap();
  auto* b = vm.heap.make<BitmapObject>(stage, vm.objectProto);
  b->movie = parent->movie;
  b->parent = parent;
  b->depth = depth;
  b->placedByScript = true;
  // Its extent counts in the clip's bounds as a character's would.
  b->bounds = Rect{0, pixels->width() * 20, 0, pixels->height() * 20};
  b->pixels = std::move(pixels);
  b->snapping = snapping;
  b->smoothing = smoothing;
  parent->children[depth] = b;
  return b;
}

}  // namespace vantorel::player
