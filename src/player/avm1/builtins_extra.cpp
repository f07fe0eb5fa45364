// Host-facing built-ins: AsBroadcaster, Key, Mouse, Stage, System.

#include "player/avm1/vm.h"

namespace vantorel::player::avm1 {

void installExtras(Vm&) {}

}  // namespace vantorel::player::avm1
