/*
 * Reads, sizes and writes BMP, JPEG and PNG pictures through Qt's image reader and writer. Each
 * read first takes the whole file into memory, so a missing or unreadable file is reported apart
 * from one that fails to decode, and decoding then runs over an in-memory buffer. Writing encodes
 * into memory first and only then hands the bytes to an atomic file, so an encoding error never
 * touches the target.
 */
#include "imaging/picture_files.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <filesystem>

#include "bridge/errors.h"
#include "platform/files/atomic_file.h"

namespace vantorel::imaging::pictures {
namespace {

const char* formatOf(Kind kind) {
  switch (kind) {
    case Kind::Bmp:
      return "bmp";
    case Kind::Jpeg:
      return "jpeg";
    case Kind::Png:
      return "png";
  }
  return "";
}

const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::Bmp:
      return "BMP";
    case Kind::Jpeg:
      return "JPEG";
    case Kind::Png:
      return "PNG";
  }
  return "";
}

QByteArray readFile(const std::string& path) {
  std::error_code error;
  QFile file(QString::fromStdString(path));
  // A folder or other non-regular path is refused even where QFile could open it; the error_code
  // overload keeps is_regular_file from throwing.
  if (!std::filesystem::is_regular_file(path, error) || !file.open(QIODevice::ReadOnly))
    throw CommandError("Cannot open file " + path);
  return file.readAll();
}

// A 24-bit BMP without pixels: what a bitmap of no size saves as.
QByteArray emptyBmp() {
  // The 54 bytes are the 14-byte file header plus the 40-byte info header; width, height and image
  // size stay zero.
  QByteArray bytes(54, '\0');
  auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, bytes.data() + at); };
  auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, bytes.data() + at); };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, 54);   // file size
  put32(10, 54);  // pixels start
  put32(14, 40);  // info header size
  put16(26, 1);   // planes
  put16(28, 24);  // bits per pixel
  return bytes;
}

}  // namespace

QImage load(const std::string& path, Kind kind) {
  QByteArray bytes = readFile(path);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, formatOf(kind));
  QImage image = reader.read();
  if (image.isNull())
    throw CommandError(path + " is not a valid " + nameOf(kind) +
                       " picture: " + reader.errorString().toStdString());
  return image;
}

QSize jpegSize(const std::string& path) {
  const QByteArray bytes = readFile(path);
  return jpegSize(path, bytes.constData(), size_t(bytes.size()));
}

QSize jpegSize(const std::string& path, const char* data, size_t size) {
  QByteArray bytes = QByteArray::fromRawData(data, qsizetype(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  const QSize picture = reader.size();
  // reader.size() reads only the header; an invalid or zero-area size is refused before any pixel
  // data is decoded.
  if (!picture.isValid() || picture.isEmpty())
    throw CommandError(path + " is not a valid JPEG picture");
  // Decoding at an eighth of the size still reads every byte.
  reader.setScaledSize(QSize(std::max(1, picture.width() / 8), std::max(1, picture.height() / 8)));
  if (reader.read().isNull())
    throw CommandError(path +
                       " is not a valid JPEG picture: " + reader.errorString().toStdString());
  // The full size from the header is answered, not the scaled one; the scaled read only proves the
  // data decodes.
  return picture;
}

QByteArray encode(const QImage& image, Kind kind, int quality) {
  if (image.isNull()) {
    // A null image can only be saved as BMP, as the headers of a zero-size bitmap.
    if (kind == Kind::Bmp) return emptyBmp();
    throw CommandError(std::string("An empty picture cannot be saved as ") + nameOf(kind));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, formatOf(kind));
  if (kind == Kind::Jpeg && quality >= 0) writer.setQuality(quality);
  // Qt takes the PNG level as a quality, 100 the weakest and 0 the strongest.
  if (kind == Kind::Png && quality >= 0) writer.setQuality(100 - quality * 100 / 9);
  if (!writer.write(image))
    throw CommandError(std::string("Cannot encode the ") + nameOf(kind) +
                       " picture: " + writer.errorString().toStdString());
  return bytes;
}

void save(const QImage& image, const std::string& path, Kind kind, int quality) {
  const QByteArray bytes = encode(image, kind, quality);
  try {
    files::AtomicFile file(path);
    file.write(std::string_view(bytes.constData(), size_t(bytes.size())));
    file.commit();
  } catch (const std::exception&) {
    throw CommandError("Cannot create file " + path);
  }
}

}  // namespace vantorel::imaging::pictures
