#pragma once
// What other classes need of a BitmapData object.

#include <memory>

#include "player/avm1/value.h"
#include "player/bitmap/pixels.h"

namespace vantorel::player::avm1 {

// The pixels of a live BitmapData, shared; null for anything else or a
// disposed bitmap.
std::shared_ptr<bitmap::Pixels> sharedPixelsOf(const Value& v);

}  // namespace vantorel::player::avm1
