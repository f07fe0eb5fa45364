#pragma once

#include <QPointer>
#include <chrono>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

struct MovieArea;
namespace media {
class WebControl;
}

// The web browser over the movie: the current one is what commands drive;
// a new load leaves the earlier one where it is.
struct BrowserState : FamilyState {
  explicit BrowserState(MovieArea* area) : area(area) {}

  MovieArea* area;
  QPointer<media::WebControl> current;
  std::vector<QPointer<media::WebControl>> made;
  // How long reading the page source waits for the page and its snapshot.
  std::chrono::milliseconds pageSourceLimit{30000};

  void stop() override;
};

// The Internet shortcuts (*.url) directly in the folder, in the order the
// file system lists them: "name;address" items joined by ",".
std::string favouritesList(const std::string& folder);

void addBrowserCommands(CommandTable& table, BrowserState& state);
const Family& browserFamily();

}  // namespace vantorel
