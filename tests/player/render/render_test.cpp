#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>

#include "player/engine.h"
#include "player/render/library.h"
#include "player/render/renderer.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_render_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }

  // Plays the movie for `frames` frames and draws it at its own size.
  QImage draw(const std::string& source, int frames = 1, RenderOptions options = {}) {
    engine_ = std::make_unique<Engine>();
    engine_->loadBytes(swfasm::assemble(source));
    for (int i = 0; i < frames; ++i) engine_->advanceFrame();
    QImage image(engine_->frameWidth(), engine_->frameHeight(),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgb(QRgb(0xff000000u | engine_->backgroundColour())));
    QPainter painter(&image);
    renderer_.render(painter, engine_->stage(), image.rect(), options);
    painter.end();
    return image;
  }

  std::unique_ptr<Engine> engine_;
  Renderer renderer_;
};

// Exact colour at a point, as 0xRRGGBB (alpha dropped on opaque images).
uint32_t at(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xffffff; }

TEST_F(RenderTest, SolidRectanglesInSpritesAtTheirPlaces) {
  QImage img = draw(R"(
size 100 80
background #336699
rect 1 40 20 #ff0000
sprite 2
  place 1 1 at 5 5
end
place 1 1 at 10 10
place 2 2 at 50 40
)");
  EXPECT_EQ(at(img, 2, 2), 0x336699u);
  EXPECT_EQ(at(img, 20, 20), 0xff0000u);
  EXPECT_EQ(at(img, 60, 50), 0xff0000u);
  EXPECT_EQ(at(img, 54, 44), 0x336699u);
}

}  // namespace
}  // namespace vantorel::player::render
