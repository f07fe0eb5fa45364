#pragma once
// Readers for the small records shared by several definition tags.

#include <QTransform>

#include "player/render/library.h"
#include "player/swf/bits.h"

namespace vantorel::player::render {

QTransform readMatrix(BitReader& r);
ColorTransform readColorTransform(BitReader& r, bool withAlpha);

}  // namespace vantorel::player::render
