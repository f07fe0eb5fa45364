#pragma once
// The preview window: plays the preview movie inside another program's
// window (the screen-saver settings' preview area), given by its X11
// window id, and ends when that window goes away.

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantorel {

namespace player {
class PlayerWidget;
}
namespace resources {
class ResourceArchive;
}

// The parent window from the command line: "/C:<id>" as the first
// argument, or "/P" followed by the id as the second. Throws
// std::runtime_error for an id that is not a decimal number.
uint64_t previewParent(const std::vector<std::string>& arguments);

class PreviewWindow : public QWidget {
  Q_OBJECT

 public:
  PreviewWindow(std::shared_ptr<const resources::ResourceArchive> resources,
                std::vector<std::string> arguments);
  ~PreviewWindow() override;

  // Embeds the player into the parent window and starts the preview movie.
  // Errors are reported; the preview then stays empty.
  void start();

  player::PlayerWidget& player() { return *player_; }
  uint64_t parentId() const { return parent_; }

 private:
  void watchParent();

  std::shared_ptr<const resources::ResourceArchive> resources_;
  std::vector<std::string> arguments_;
  player::PlayerWidget* player_ = nullptr;  // "ShockwaveFlash1"
  QWindow* foreign_ = nullptr;
  QTimer watch_;
  uint64_t parent_ = 0;
};

}  // namespace vantorel
