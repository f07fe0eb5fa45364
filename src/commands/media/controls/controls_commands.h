#pragma once

#include <QPointer>
#include <QVariant>
#include <array>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

struct MovieArea;
namespace controls {
class ControlContainer;
}

// Controls embedded over the movie: the current container, the object the
// property and method commands reach, and ten parameter slots that keep
// their values between calls.
struct ControlsState : FamilyState {
  explicit ControlsState(MovieArea* area) : area(area) {}

  MovieArea* area;
  QPointer<controls::ControlContainer> current;
  QPointer<QObject> automation;
  std::array<QVariant, 10> parameterSlots;
  std::vector<QPointer<controls::ControlContainer>> made;

  // Players stop and pages stop loading.
  void stop() override;
};

void addControlsCommands(CommandTable& table, ControlsState& state);
const Family& controlsFamily();

}  // namespace vantorel
