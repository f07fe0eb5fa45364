#pragma once
// Reading and writing the picture files of the imaging commands. Pictures
// are written whole or not at all.

#include <QImage>

#include <string>

namespace vantorel::imaging::pictures {

enum class Kind { Bmp, Jpeg, Png };

// Throws CommandError "Cannot open file <path>" for a missing or unreadable
// file and "<path> is not a valid <kind> picture: ..." for one that does not
// decode as that kind.
QImage load(const std::string& path, Kind kind);
// The size from decoding the whole picture; the second form decodes bytes
// already read (`path` names them in errors).
QSize jpegSize(const std::string& path);
QSize jpegSize(const std::string& path, const char* bytes, size_t size);

// `quality`: 1..100 for JPEG, the zlib level 0..9 for PNG; -1 the default.
// An empty picture is a BMP without pixels (other kinds refuse it). Throws
// CommandError "Cannot create file <path>" when it cannot be written.
void save(const QImage& image, const std::string& path, Kind kind, int quality = -1);
// The bytes that save() writes.
QByteArray encode(const QImage& image, Kind kind, int quality = -1);

}  // namespace vantorel::imaging::pictures
