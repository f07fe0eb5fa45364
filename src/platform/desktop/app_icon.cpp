#include "platform/desktop/app_icon.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/files/shell_folders.h"
#include "platform/files/whole_file.h"
#include "platform/resources/resource_archive.h"

namespace vantorel::platform {
namespace {

// Enough pictures for any real icon; a file claiming more is not one.
constexpr int kMostPictures = 64;

std::vector<QImage> readPictures(const std::string& data) {
  QByteArray bytes(data.data(), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  std::vector<QImage> pictures;
  for (int i = 0; i < kMostPictures; ++i) {
    const QImage picture = reader.read();
    if (!picture.isNull()) pictures.push_back(picture);
    if (!reader.jumpToNextImage()) break;
  }
  return pictures;
}

}  // namespace

QImage vantorelIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a grid of 64 units whatever the size.
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  // A deep blue tile, the colours of the about picture.
  QLinearGradient tile(0, 0, 64, 64);
  tile.setColorAt(0, QColor(0x2f, 0x62, 0xb3));
  tile.setColorAt(1, QColor(0x08, 0x14, 0x30));
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
  // A white V...
  QPainterPath v;
  v.moveTo(12, 14);
  v.lineTo(23, 14);
  v.lineTo(32, 40);
  v.lineTo(41, 14);
  v.lineTo(52, 14);
  v.lineTo(37.5, 52);
  v.lineTo(26.5, 52);
  v.closeSubpath();
  painter.setBrush(QColor(0xf0, 0xf4, 0xff));
  painter.drawPath(v);
  // ...and an orange play mark in its fork.
  QPainterPath play;
  play.moveTo(28.5, 14);
  play.lineTo(38.5, 20);
  play.lineTo(28.5, 26);
  play.closeSubpath();
  painter.setBrush(QColor(0xff, 0x8c, 0x1a));
  painter.drawPath(play);
  return image;
}

std::vector<QImage> programIconImages(const resources::ResourceArchive& archive) {
  std::vector<QImage> pictures;
  if (const auto packed = archive.find(resources::kGroupIcon, resources::kMainIcon))
    pictures = readPictures(*packed);
  if (pictures.empty())
    for (int size : {256, 128, 64, 48, 32, 24, 16}) pictures.push_back(vantorelIcon(size));
  std::stable_sort(pictures.begin(), pictures.end(), [](const QImage& a, const QImage& b) {
    return a.width() * a.height() > b.width() * b.height();
  });
  return pictures;
}

QIcon programIcon(const resources::ResourceArchive& archive) {
  QIcon icon;
  for (const QImage& picture : programIconImages(archive))
    icon.addPixmap(QPixmap::fromImage(picture));
  return icon;
}

std::string programIconFile(const resources::ResourceArchive& archive) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  programIconImages(archive).front().save(&buffer, "PNG");
  const std::string name =
      "vantorel-" +
      QCryptographicHash::hash(png, QCryptographicHash::Sha1).toHex().left(16).toStdString() +
      ".png";
  const std::string data = files::xdgDataHome();
  if (data.empty()) throw std::runtime_error("There is no folder for icons (no home folder)");
  const std::string folder = data + "/vantorel/icons";
  const std::string path = folder + "/" + name;
  std::error_code ec;
  // Named after its content: a file of that name is this icon already.
  if (std::filesystem::is_regular_file(path, ec)) return path;
  std::filesystem::create_directories(folder, ec);
  if (!files::replaceFileAtomically(path, std::string_view(png.constData(), png.size()), 0644))
    throw std::runtime_error("Cannot create file " + path);
  return path;
}

}  // namespace vantorel::platform
