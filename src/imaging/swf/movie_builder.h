#pragma once
// Builds the one-frame movie that shows a JPEG picture at its pixel size,
// step by step over one collection of tags.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imaging/swf/swf_objects.h"

namespace vantorel::imaging::swf {

class MovieBuilder {
 public:
  void CreateMovie();
  // `colour`: low byte red, then green, then blue.
  void SetBackground(uint32_t colour);
  // The picture as a clipped bitmap fill of a rectangle at (x, y) pixels of
  // the given size; answers the shape's character id.
  uint16_t AddJpegShape(SharedBytes jpeg, int x, int y, int width, int height);
  // The same from a file; 0 and nothing added when the file does not exist.
  uint16_t AddJpegShape(const std::string& path, int x, int y, int width, int height);
  // Character id 0 moves what `depth` holds.
  void PlaceCharacter(uint16_t characterId, std::optional<FMatrix> matrix, uint16_t depth);
  void AddFrames(int count);
  // Width and height in pixels; throws as FObjCollection::SaveToFile does.
  void SaveMovie(const std::string& fileName, int width, int height, int frameRate);
  // The whole file in memory, as SaveMovie would write it.
  Bytes MovieBytes(int width, int height, int frameRate) const;
  void ReleaseMovie();

 private:
  FObjCollection& movie();
  // Each movie numbers its characters from 1.
  uint16_t nextCharacterId();

  std::unique_ptr<FObjCollection> movie_;
  uint16_t lastCharacterId_ = 0;
};

}  // namespace vantorel::imaging::swf
