#pragma once
// Qt key codes to the key codes Flash movies see (Key.getCode).

#include <Qt>

namespace vantorel::player {

// 0 for a key Flash has no code for.
int flashKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);

}  // namespace vantorel::player
