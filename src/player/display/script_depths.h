#pragma once
// The depths scripts own. The display list numbers script depth 0 as 16384;
// below it the timeline places its objects.

#include "player/display/display_object.h"

namespace vantorel::player {

// removeMovieClip (and the RemoveSprite action) removes only what stands at
// a script depth from 0 to 1048575: a timeline clip once swapDepths moved
// it there, never one at a timeline depth or beyond.
inline bool removableByScript(const DisplayObject* d) {
  return d && d->parent && d->depth >= 16384 && d->depth - 16384 <= 1048575;
}

}  // namespace vantorel::player
