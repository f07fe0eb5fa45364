#include "runtime/movie_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string_view>

#include <QDir>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vantorel {

std::string temporaryFolder() {
  std::string folder = QDir::tempPath().toStdString();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

void writeWholeFile(const std::string& path, const std::string& data) {
  // A new file of our own: never through a link or a file someone else
  // put there first, and readable by us alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create file " + path);
  std::string_view rest = data;
  bool ok = true;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    throw std::runtime_error("Cannot create file " + path);
  }
}

bool nameTaken(const std::string& path) {
  // A dangling link takes its name too.
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

std::string chooseMovieFileName(const std::string& folder) {

  if (!nameTaken(folder + "rf.swf")) return "rf.swf";
  for (unsigned n = 1;; ++n) {
    const std::string name = "rf" + std::to_string(n) + ".swf";
    if (!nameTaken(folder + name)) return name;
  }
}

namespace {

// The frame rectangle needs at most 17 bytes after the 8-byte header.
constexpr size_t kRectBytes = 17;

std::vector<uint8_t> inflatePrefix(const std::vector<uint8_t>& compressed, size_t wanted) {
  std::vector<uint8_t> out(wanted);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("cannot start decompression");
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_SYNC_FLUSH);
  const size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_OK && rc != Z_STREAM_END) throw std::runtime_error("compressed movie data is damaged");
  out.resize(produced);
  return out;
}

}  // namespace

FrameSize readFrameSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open movie file " + path);
  char header[8];
  if (!in.read(header, 8)) throw std::runtime_error("Movie file " + path + " is too short");
  const std::string signature(header, 3);
  std::vector<uint8_t> rect;
  if (signature == "FWS") {
    rect.resize(kRectBytes);
    in.read(reinterpret_cast<char*>(rect.data()), kRectBytes);
    rect.resize(static_cast<size_t>(in.gcount()));
  } else if (signature == "CWS") {
    std::vector<uint8_t> compressed(4096);
    in.read(reinterpret_cast<char*>(compressed.data()), compressed.size());
    compressed.resize(static_cast<size_t>(in.gcount()));
    rect = inflatePrefix(compressed, kRectBytes);
  } else {
    throw std::runtime_error("File " + path + " is not a Flash movie");
  }
  // A bit field, most significant bit first: 5 bits N, then four N-bit values.
  size_t bit = 0;
  auto read = [&](unsigned count) -> uint32_t {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++bit) {
      const size_t byte = bit / 8;
      if (byte >= rect.size()) throw std::runtime_error("Movie file " + path + " is too short");
      value = (value << 1) | ((rect[byte] >> (7 - bit % 8)) & 1u);
    }
    return value;
  };
  const unsigned n = read(5);
  auto signedValue = [&]() -> int32_t {
    const uint32_t raw = read(n);
    if (n == 0) return 0;
    if (n < 32 && (raw & (1u << (n - 1)))) return static_cast<int32_t>(raw | (~0u << n));
    return static_cast<int32_t>(raw);
  };
  signedValue();  // Xmin
  const int32_t xMax = signedValue();
  signedValue();  // Ymin
  const int32_t yMax = signedValue();
  return FrameSize{xMax / 20, yMax / 20};
}

}  // namespace vantorel
