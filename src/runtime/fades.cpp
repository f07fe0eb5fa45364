#include "runtime/fades.h"

#include <cstdlib>

namespace vantorel {

std::vector<int> fadeInSteps(int target, int step) {
  std::vector<int> shown;
  if (target <= 1) return shown;
  if (step > 0) {
    for (int v = 1; v < target; v += step) shown.push_back(v);
  }
  shown.push_back(target);
  return shown;
}

std::vector<int> fadeOutSteps(int target, int step) {
  std::vector<int> shown;
  if (target <= 1) return shown;
  if (step <= 0) return {target};
  for (int v = target; v > 1; v -= step) shown.push_back(v);
  return shown;
}

bool movedFarEnough(int startX, int startY, int x, int y) {
  return std::abs(x - startX) > 5 || std::abs(y - startY) > 5;
}

}  // namespace vantorel
