/*
 * Reads and writes the resource archive appended to an executable. ArchiveWriter::build lays out
 * the body and trailer, and fromFile, fromBytes and fromOwnExecutable find the trailer through
 * locate, check the body with parseBody and keep the entries plus the offset where the executable
 * ends. locate bounds the body by the real file size before anything is allocated. parseBody
 * checks the CRC first, then every length against the bytes left, so no field can point outside
 * the body. Lookups walk the entries in order and compare type and name ignoring ASCII case, the
 * same rule that add and parseBody use to reject duplicates.
 */
#include "platform/resources/resource_archive.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace vantorel::resources {
namespace {

constexpr std::string_view kTrailerMagic{"VTRPACK\x1A", 8};
constexpr std::string_view kBodyMagic{"VTRRES01", 8};
constexpr uint32_t kFormatVersion = 1;
// These are the sizes of the fixed parts: the trailer is 8+4+4+8+8 bytes, the body header is the
// magic plus a 4-byte count, and an entry header is 2+2+4+8 bytes.
constexpr size_t kTrailerSize = 32;
constexpr size_t kBodyHeaderSize = 12;
constexpr size_t kEntryHeaderSize = 16;

// This is a little-endian read of `width` bytes at `at` with no bounds check, so every caller must
// first make sure that at + width lies inside `bytes`.
uint64_t readLe(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return v;
}

// Appends the low `width` bytes of v, least significant first, and drops any higher bytes; type
// and name lengths fit their 2-byte fields because add caps them at 255.
void writeLe(std::string& out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Location {
  uint64_t offset;
  uint64_t size;
  uint32_t crc;
};

[[noreturn]] void damaged(const std::string& label, const std::string& why) {
  throw ArchiveError("Damaged resource archive in " + label + ": " + why);
}

// Reads the trailer. No trailer magic: no archive. Otherwise the offset and
// size must describe exactly the bytes between the executable and the
// trailer, which bounds everything read later by the real file size.
std::optional<Location> locate(std::string_view trailer, uint64_t fileSize,
                               const std::string& label) {
  if (trailer.substr(0, kTrailerMagic.size()) != kTrailerMagic) return std::nullopt;
  const auto version = static_cast<uint32_t>(readLe(trailer, 8, 4));
  if (version != kFormatVersion) {
    damaged(label, "unsupported format version " + std::to_string(version));
  }
  Location loc{readLe(trailer, 16, 8), readLe(trailer, 24, 8),
               static_cast<uint32_t>(readLe(trailer, 12, 4))};
  // Callers pass only files of at least kTrailerSize bytes, so this cannot wrap. Example: a
  // 1000-byte file has room 968, so a 100-byte body must start exactly at 868; a size above 968 is
  // rejected before room - size is computed.
  const uint64_t room = fileSize - kTrailerSize;
  if (loc.size > room || loc.offset != room - loc.size) {
    damaged(label, "offset " + std::to_string(loc.offset) + " and size " +
                       std::to_string(loc.size) + " do not match a file of " +
                       std::to_string(fileSize) + " bytes");
  }
  // A body under 12 bytes cannot hold its magic and count, and parseBody relies on this when it
  // subtracts kBodyHeaderSize.
  if (loc.size < kBodyHeaderSize) damaged(label, "archive is too short");
  return loc;
}

std::vector<ResourceEntry> parseBody(std::string_view body, uint32_t crc,
                                     const std::string& label) {
  // The checksum covers the whole body, so it is compared before any field inside is read.
  if (crc32(body) != crc) damaged(label, "checksum mismatch");
  if (body.substr(0, kBodyMagic.size()) != kBodyMagic) damaged(label, "bad archive magic");
  const uint64_t count = readLe(body, 8, 4);
  // Each entry takes at least 16 header bytes, so a count above (size - 12) / 16 cannot be real;
  // testing it first keeps reserve from asking for more than the body could describe.
  if (count > (body.size() - kBodyHeaderSize) / kEntryHeaderSize) {
    damaged(label, "entry count " + std::to_string(count) + " is larger than the archive");
  }
  std::vector<ResourceEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  size_t pos = kBodyHeaderSize;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string which = "entry " + std::to_string(i + 1);
    // The test subtracts pos from the size rather than adding to pos, which cannot overflow
    // because pos never passes body.size() here.
    if (body.size() - pos < kEntryHeaderSize) damaged(label, which + " is cut short");
    const uint64_t typeLength = readLe(body, pos, 2);
    const uint64_t nameLength = readLe(body, pos + 2, 2);
    const uint64_t dataLength = readLe(body, pos + 8, 8);
    pos += kEntryHeaderSize;
    // Each test subtracts only what the previous test proved fits, so huge 64-bit lengths are
    // rejected instead of wrapping. The 4 reserved bytes at pos + 4 are skipped unread.
    const uint64_t left = body.size() - pos;
    if (typeLength > left || nameLength > left - typeLength ||
        dataLength > left - typeLength - nameLength) {
      damaged(label, which + " runs past the end of the archive");
    }
    if (typeLength == 0 || nameLength == 0) damaged(label, which + " has no type or name");
    ResourceEntry entry;
    entry.type = body.substr(pos, typeLength);
    pos += typeLength;
    entry.name = body.substr(pos, nameLength);
    pos += nameLength;
    entry.data = body.substr(pos, dataLength);
    pos += dataLength;
    // This scan applies the same case-blind uniqueness rule as ArchiveWriter::add, so an archive
    // the writer could not have produced is refused.
    for (const ResourceEntry& other : entries) {
      if (equalsIgnoreCase(other.type, entry.type) && equalsIgnoreCase(other.name, entry.name)) {
        damaged(label, "resource " + entry.name + " appears twice");
      }
    }
    entries.push_back(std::move(entry));
  }
  // The trailer's size must equal exactly the bytes the entries use.
  if (pos != body.size()) damaged(label, "unexpected bytes after the last entry");
  return entries;
}

// Where the program part of an ELF executable ends: its section header
// table is the last thing a linker writes. 0 when the bytes are no 64-bit
// little-endian ELF file.
uint64_t elfImageEnd(std::string_view header) {
  // The full 64-byte ELF64 header is needed; anything shorter, or without the ELF identification
  // bytes, gives 0.
  if (header.size() < 64 || header.substr(0, 4) != std::string_view("\x7f"
                                                                     "ELF",
                                                                     4))
    return 0;
  // Byte 4 is the ELF class (2 is 64-bit) and byte 5 the data encoding (1 is little-endian).
  if (header[4] != 2 || header[5] != 1) return 0;
  // These are the header fields for the section header table's offset, entry size and entry count.
  // Their product is at most 65535 * 65535, computed in 64 bits.
  const uint64_t sectionTable = readLe(header, 0x28, 8);
  const uint64_t entrySize = readLe(header, 0x3A, 2);
  const uint64_t entries = readLe(header, 0x3C, 2);
  return sectionTable + entrySize * entries;
}

// The comparison is ASCII-only and independent of locale; bytes outside a-z, including UTF-8, must
// match exactly.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

uint32_t crc32(std::string_view bytes, uint32_t crc) {
  // The 256-entry table is a function-local static, built once on the first call.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting before and after the loop lets a previous result be passed back as `crc` to continue
  // over more bytes: crc32(b, crc32(a)) equals the CRC of a followed by b.
  crc = ~crc;
  for (char ch : bytes) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// This follows the same path as fromFile for data already in memory; with no archive, the whole
// input counts as the executable.
ResourceArchive ResourceArchive::fromBytes(std::string_view file, const std::string& label) {
  ResourceArchive archive;
  archive.executableSize_ = file.size();
  // A file shorter than a trailer carries no archive, and that is not an error.
  if (file.size() < kTrailerSize) return archive;
  auto loc = locate(file.substr(file.size() - kTrailerSize), file.size(), label);
  if (!loc) return archive;
  archive.entries_ = parseBody(file.substr(loc->offset, loc->size), loc->crc, label);
  // The offset becomes the executable size only after parseBody returned, and the packer strips an
  // old archive from this point.
  archive.executableSize_ = loc->offset;
  return archive;
}

ResourceArchive ResourceArchive::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ArchiveError("Cannot open " + path + ": " + std::strerror(errno));
  // The size comes from seeking to the end; tellg gives -1 when that fails.
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) throw ArchiveError("Cannot read " + path);
  const auto fileSize = static_cast<uint64_t>(end);

  ResourceArchive archive;
  archive.executableSize_ = fileSize;
  if (fileSize < kTrailerSize) return archive;
  std::string trailer(kTrailerSize, '\0');
  in.seekg(static_cast<std::streamoff>(fileSize - kTrailerSize));
  if (!in.read(trailer.data(), kTrailerSize)) throw ArchiveError("Cannot read " + path);
  auto loc = locate(trailer, fileSize, path);
  if (!loc) {
    // No trailer. Resources right after the program mean a package whose
    // end was cut off, not a bare runtime.
    std::string header(64, '\0');
    in.seekg(0);
    if (in.read(header.data(), 64)) {
      const uint64_t end = elfImageEnd(header);
      // An ELF end of 0 means the header was not 64-bit little-endian ELF, so the probe is
      // skipped. The bound keeps the 8-byte magic read inside the file.
      if (end > 0 && end + kBodyMagic.size() <= fileSize) {
        std::string magic(kBodyMagic.size(), '\0');
        in.seekg(static_cast<std::streamoff>(end));
        if (in.read(magic.data(), static_cast<std::streamsize>(magic.size())) &&
            magic == kBodyMagic)
          throw ArchiveError("The package " + path +
                             " is damaged: it was cut short and its resources cannot be read");
      }
    }
    // With no trailer and no body magic after the program, the file is a bare runtime: the archive
    // stays empty and executableSize is the file size.
    return archive;
  }

  // The size was checked against the real file size, so this allocation is
  // never larger than the file itself.
  std::string body(static_cast<size_t>(loc->size), '\0');
  in.seekg(static_cast<std::streamoff>(loc->offset));
  if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) {
    throw ArchiveError("Cannot read " + path);
  }
  archive.entries_ = parseBody(body, loc->crc, path);
  archive.executableSize_ = loc->offset;
  return archive;
}

ResourceArchive ResourceArchive::fromOwnExecutable() {
  // Reports name the program's real path.
  char path[4096];
  // readlink does not add a terminating null, so one byte is left free for the one written below.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // When readlink fails or returns nothing, the link itself is opened, and errors then name
  // /proc/self/exe.
  if (n <= 0) return fromFile("/proc/self/exe");
  path[n] = '\0';
  return fromFile(path);
}

std::optional<std::string> ResourceArchive::find(std::string_view type,
                                                 std::string_view name) const {
  for (const ResourceEntry& e : entries_) {
    // The first match in entry order wins, and its data is returned as a copy.
    if (equalsIgnoreCase(e.type, type) && equalsIgnoreCase(e.name, name)) return e.data;
  }
  return std::nullopt;
}

std::string ResourceArchive::require(std::string_view type, std::string_view name) const {
  auto data = find(type, name);
  // This throws std::runtime_error, not ArchiveError, so a handler for archive damage alone will
  // not catch a missing resource.
  if (!data) throw std::runtime_error("Resource " + std::string(name) + " not found");
  return std::move(*data);
}

void ArchiveWriter::add(std::string type, std::string name, std::string data) {
  // These are the checks parseBody applies when reading, so every archive built here reads back:
  // type and name non-empty, at most 255 bytes so the 2-byte length fields hold them, and unique
  // ignoring case.
  if (type.empty() || name.empty()) throw std::invalid_argument("Resource type and name needed");
  if (type.size() > kMaxTypeOrNameLength || name.size() > kMaxTypeOrNameLength) {
    throw std::invalid_argument("Resource name too long: " + name);
  }
  for (const ResourceEntry& e : entries_) {
    if (equalsIgnoreCase(e.type, type) && equalsIgnoreCase(e.name, name)) {
      throw std::invalid_argument("Resource " + name + " given twice");
    }
  }
  entries_.push_back({std::move(type), std::move(name), std::move(data)});
}

std::string ArchiveWriter::build(uint64_t executableSize) const {
  std::string body(kBodyMagic);
  writeLe(body, entries_.size(), 4);
  for (const ResourceEntry& e : entries_) {
    writeLe(body, e.type.size(), 2);
    writeLe(body, e.name.size(), 2);
    // The reserved field is always written as 0.
    writeLe(body, 0, 4);
    writeLe(body, e.data.size(), 8);
    body += e.type;
    body += e.name;
    body += e.data;
  }
  // body stays separate so that its CRC and size can be taken for the trailer.
  std::string out = body;
  out += kTrailerMagic;
  writeLe(out, kFormatVersion, 4);
  writeLe(out, crc32(body), 4);
  // executableSize is stored as the body's offset, so the result must be appended to an executable
  // of exactly that many bytes, or locate will reject it.
  writeLe(out, executableSize, 8);
  writeLe(out, body.size(), 8);
  return out;
}

}  // namespace vantorel::resources
