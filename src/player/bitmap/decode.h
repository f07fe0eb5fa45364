#pragma once
// Bitmaps of a movie's library as BitmapData pixels: the lossless
// formats decoded here (zlib only), the place of a definition found by its
// id. JPEG needs an image decoder, which the drawing side has.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "player/bitmap/pixels.h"
#include "player/swf/movie.h"

namespace vantorel::player::bitmap {

// Bitmaps larger than this are refused: a tiny tag must not make us
// allocate gigabytes.
constexpr uint64_t kMaxPixels = 8192ull * 8192ull;

// Inflates zlib data into `out`, already sized to what the data should
// give. Data cut short leaves the rest of `out` as it was; false only when
// nothing could be read.
bool inflateInto(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out);

// A DefineBitsLossless body (DefineBitsLossless2 when withAlpha): 8-bit
// colour-mapped, 15-bit or 24-bit pixels; with alpha, colour maps of RGBA
// and premultiplied ARGB pixels. Null for a body that is damaged or
// claims more pixels than its data could hold; data cut short leaves the
// rest transparent. Without alpha the bitmap is opaque.
std::unique_ptr<Pixels> decodeLossless(const uint8_t* body, size_t size, bool withAlpha);

// The tag that defines bitmap `id` among the movie's top-level tags, and
// the JPEGTables tag DefineBits pictures share (length 0 when there is
// none). False when no bitmap has that id.
bool findBitmapDefinition(const Movie& movie, uint16_t id, TagRef& definition, TagRef& tables);

}  // namespace vantorel::player::bitmap
