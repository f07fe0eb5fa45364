#pragma once

#include <QPointer>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

struct MovieArea;
namespace media {
class MediaPlayerControl;
}

// The three player command sets ("mp", "qt", "rm") over one media player
// control. Each set has its current player; a new load leaves the earlier
// one where it is.
struct PlayerState : FamilyState {
  explicit PlayerState(MovieArea* area) : area(area) {}

  MovieArea* area;
  QPointer<media::MediaPlayerControl> windowsMedia;
  QPointer<media::MediaPlayerControl> quickTime;
  // The pair: the control panel drives the player, the image window shows it.
  QPointer<media::MediaPlayerControl> realPanel;
  QPointer<media::MediaPlayerControl> realImage;
  // Every player made, so that the app's close silences them all.
  std::vector<QPointer<media::MediaPlayerControl>> made;

  void stop() override;
};

void addPlayerCommands(CommandTable& table, PlayerState& state);
const Family& playerFamily();

}  // namespace vantorel
