// The player's own right-click menu: zoom, quality, playback and About.
// It opens without blocking (QMenu::popup), so unattended runs never wait.

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>

#include "player/widget/player_widget.h"

namespace vantorel::player {

void PlayerWidget::contextMenuEvent(QContextMenuEvent* event) {
  // A mouse-made menu request whose right press the host's filter took
  // (it shows its own menu then) opens nothing here.
  bool pressed = rightPressed_;
  rightPressed_ = false;
  if (event->reason() == QContextMenuEvent::Mouse && !pressed) {
    event->ignore();
    return;
  }
  openContextMenu(event->globalPos(), event->pos());
  event->accept();
}

void PlayerWidget::zoomBy(double factor, const QPointF& centre) {
  QTransform next = zoom_ * QTransform::fromTranslate(-centre.x(), -centre.y()) *
                    QTransform::fromScale(factor, factor) *
                    QTransform::fromTranslate(centre.x(), centre.y());
  // Never smaller than the whole movie.
  zoom_ = next.m11() <= 1.0001 ? QTransform() : next;
  update();
}

void PlayerWidget::stepFrame(int delta) {
  Stage& stage = engine_.stage();
  MovieClip* root = stage.levels.count(0) ? stage.levels[0] : nullptr;
  if (!root) return;
  stage.gotoFrame(root, std::max(0, root->currentFrame + delta), false);
  stage.runActionQueue();
  update();
}

void PlayerWidget::openContextMenu(const QPoint& globalPos, const QPoint& localPos) {
  if (menu_) menu_->deleteLater();
  auto* menu = new QMenu(this);
  menu->setObjectName("PlayerContextMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu_ = menu;
  Stage& stage = engine_.stage();
  MovieClip* root = stage.levels.count(0) ? stage.levels[0] : nullptr;
  // The movie may turn the full menu off itself (Stage.showMenu).
  bool movieAllows = true;
  if (engine_.hasMovie()) {
    try {
      avm1::Vm& vm = stage.vm();
      if (avm1::Object* st = vm.get(vm.global, "Stage").asObject())
        movieAllows = vm.toBoolean(vm.get(st, "showMenu"));
    } catch (...) {
      // A script error in a getter leaves the menu as the host set it.
    }
  }
  if (engine_.menu() && engine_.hasMovie() && movieAllows) {
    QPointF centre = localPos;
    menu->addAction("Zoom In", this, [this, centre] { zoomBy(2, centre); });
    QAction* out = menu->addAction("Zoom Out", this, [this, centre] { zoomBy(0.5, centre); });
    out->setEnabled(zoom() > 1);
    QAction* all = menu->addAction("Show All", this, [this] {
      zoom_ = QTransform();
      update();
    });
    all->setEnabled(zoom() > 1);
    menu->addSeparator();
    QMenu* quality = menu->addMenu("Quality");
    auto* group = new QActionGroup(quality);
    for (const char* level : {"Low", "Medium", "High"}) {
      QAction* a = quality->addAction(level, this, [this, level] { setQuality2(level); });
      a->setCheckable(true);
      a->setChecked(QString::fromStdString(engine_.quality()).compare(level, Qt::CaseInsensitive) ==
                    0);
      group->addAction(a);
    }
    menu->addSeparator();
    QAction* play = menu->addAction("Play", this, [this] {
      Stage& st = engine_.stage();
      MovieClip* r = st.levels.count(0) ? st.levels[0] : nullptr;
      if (!r) return;
      r->playing = !r->playing;
    });
    play->setCheckable(true);
    play->setChecked(root && root->playing);
    QAction* loop = menu->addAction("Loop", this, [this] { engine_.setLoop(!engine_.loop()); });
    loop->setCheckable(true);
    loop->setChecked(engine_.loop());
    menu->addSeparator();
    menu->addAction("Rewind", this, [this] {
      Stage& st = engine_.stage();
      MovieClip* r = st.levels.count(0) ? st.levels[0] : nullptr;
      if (!r) return;
      st.gotoFrame(r, 0, false);
      st.runActionQueue();
      update();
    });
    menu->addAction("Forward", this, [this] { stepFrame(1); });
    menu->addAction("Back", this, [this] { stepFrame(-1); });
    menu->addSeparator();
  }
  menu->addAction("About Vantorel Player", this, [this] {
    emit aboutRequested();
    // Shown without waiting, like the menu itself.
    auto* box = new QMessageBox(QMessageBox::Information, "About Vantorel Player",
                                "Vantorel Player\nA Flash movie runtime.", QMessageBox::Ok, this);
    box->setObjectName("AboutPlayerBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
  });
  menu->popup(globalPos);
}

}  // namespace vantorel::player
