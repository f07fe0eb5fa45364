/*
 * Assembles a movie tag by tag into one owned collection. CreateMovie must come first, because
 * every other step goes through movie(), which throws while no movie exists. Character ids count
 * up from 1 and are reset by CreateMovie and ReleaseMovie. AddJpegShape adds two characters, a
 * bitmap and a rectangle filled with it, converting pixel arguments to twips. PlaceCharacter and
 * AddFrames then add display tags, and SaveMovie or MovieBytes write out the collection at the
 * given pixel size.
 */
#include "imaging/swf/movie_builder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vantorel::imaging::swf {

FObjCollection& MovieBuilder::movie() {
  if (!movie_) throw SwfError("no movie is being built");
  return *movie_;
}

uint16_t MovieBuilder::nextCharacterId() {
  // Ids run from 1 to 65535; the counter refuses to wrap back to 0, the id that PlaceCharacter
  // uses to move what a depth holds.
  if (lastCharacterId_ == 0xffff) throw SwfError("more than 65535 characters in one movie");
  return ++lastCharacterId_;
}

void MovieBuilder::CreateMovie() {
  movie_ = std::make_unique<FObjCollection>();
  lastCharacterId_ = 0;
}

void MovieBuilder::SetBackground(uint32_t colour) {
  movie().Add(std::make_unique<FCTSetBackgroundColor>(FColor::fromBgr(colour)));
}

uint16_t MovieBuilder::AddJpegShape(const std::string& path, int x, int y, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  // An unopenable file answers 0 before any id is taken, so the numbering is unchanged.
  if (!in) return 0;
  auto bytes =
      std::make_shared<Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return AddJpegShape(std::move(bytes), x, y, width, height);
}

namespace {
// One straight edge, split where it is longer than the format's 17-bit
// deltas hold (pictures wider or taller than 3276 pixels).
void addEdge(FDTDefineShape& shape, int32_t dx, int32_t dy) {
  const int64_t longest = std::max(std::abs(int64_t(dx)), std::abs(int64_t(dy)));
  // Ceiling division: an edge 2.5 times the largest delta splits into 3 pieces, and a zero-length
  // edge still gives one record.
  const int64_t pieces = std::max<int64_t>(1, (longest + FShapeRecEdgeStraight::kLargestDelta - 1) /
                                                  FShapeRecEdgeStraight::kLargestDelta);
  int32_t doneX = 0, doneY = 0;
  for (int64_t i = 1; i <= pieces; ++i) {
    // Each endpoint is computed from the total, so rounding never accumulates and the pieces add
    // up exactly to dx, dy.
    const auto x = int32_t(int64_t(dx) * i / pieces), y = int32_t(int64_t(dy) * i / pieces);
    shape.AddShapeRecord(std::make_unique<FShapeRecEdgeStraight>(x - doneX, y - doneY));
    doneX = x;
    doneY = y;
  }
}
}  // namespace

uint16_t MovieBuilder::AddJpegShape(SharedBytes jpeg, int x, int y, int width, int height) {
  FObjCollection& collection = movie();
  // The bitmap takes the lower id and is added before the shape that fills with it.
  const uint16_t bitmapId = nextCharacterId();
  collection.Add(std::make_unique<FDTDefineBitsJPEG2>(bitmapId, std::move(jpeg)));

  const int32_t left = x * kTwipsPerPixel, top = y * kTwipsPerPixel;
  const int32_t w = width * kTwipsPerPixel, h = height * kTwipsPerPixel;
  auto shape =
      std::make_unique<FDTDefineShape>(nextCharacterId(), FRect{left, left + w, top, top + h});
  FMatrix scale;
  scale.hasScale = true;
  scale.scaleX = scale.scaleY = kTwipsPerPixel * kUnityScale;
  // Fill style 1 names no bitmap; the picture is fill style 2.
  shape->AddFillStyle(std::make_unique<FFillStyleBitmap>(false, 0xffff, scale));
  // The placed fill keeps the same scale and adds the rectangle's corner, so the picture's origin
  // sits at (left, top).
  FMatrix placed = scale;
  placed.translateX = left;
  placed.translateY = top;
  shape->AddFillStyle(std::make_unique<FFillStyleBitmap>(false, bitmapId, placed));
  shape->FinishStyles();

  FShapeRecChange::Change start;
  // The outline starts at the bottom-right corner and runs left, up, right and down back to it,
  // filled with style 2 and with no line.
  start.moveTo = {{left + w, top + h}};
  start.fillStyle1 = 2;
  start.lineStyle = 0;
  shape->AddShapeRecord(std::make_unique<FShapeRecChange>(start));
  addEdge(*shape, -w, 0);
  addEdge(*shape, 0, -h);
  addEdge(*shape, w, 0);
  addEdge(*shape, 0, h);
  shape->AddShapeRecord(std::make_unique<FShapeRecEnd>());

  // The id is read before ownership of the shape moves into the collection.
  const uint16_t id = shape->ID();
  collection.Add(std::move(shape));
  return id;
}

void MovieBuilder::PlaceCharacter(uint16_t characterId, std::optional<FMatrix> matrix,
                                  uint16_t depth) {
  movie().Add(std::make_unique<FCTPlaceObject2>(characterId, depth, matrix));
}

void MovieBuilder::AddFrames(int count) {
  for (int i = 0; i < count; ++i) movie().Add(std::make_unique<FCTShowFrame>());
}

void MovieBuilder::SaveMovie(const std::string& fileName, int width, int height, int frameRate) {
  movie().SaveToFile(fileName, width * kTwipsPerPixel, height * kTwipsPerPixel, frameRate);
}

Bytes MovieBuilder::MovieBytes(int width, int height, int frameRate) const {
  if (!movie_) throw SwfError("no movie is being built");
  // movie() is non-const, so this const method repeats its check.
  return movie_->Movie(width * kTwipsPerPixel, height * kTwipsPerPixel, frameRate).Contents();
}

void MovieBuilder::ReleaseMovie() {
  // Drops every tag; each later step throws until CreateMovie runs again.
  movie_.reset();
  lastCharacterId_ = 0;
}

}  // namespace vantorel::imaging::swf
