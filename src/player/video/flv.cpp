#include "player/video/flv.h"

#include <cstring>

namespace vantorel::player::video {

namespace {

constexpr int kMaxAmfDepth = 64;

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

bool readString(const uint8_t* data, size_t size, size_t& pos, std::string& out, bool longForm) {
  int lengthBytes = longForm ? 4 : 2;
  if (size - pos < size_t(lengthBytes)) return false;
  size_t n = be(data + pos, lengthBytes);
  pos += size_t(lengthBytes);
  if (size - pos < n) return false;
  out.assign(reinterpret_cast<const char*>(data + pos), n);
  pos += n;
  return true;
}

// Members up to the empty name and object-end marker.
bool readMembers(const uint8_t* data, size_t size, size_t& pos, AmfValue& out, int depth) {
  while (true) {
    std::string name;
    if (!readString(data, size, pos, name, false)) return false;
    if (name.empty() && pos < size && data[pos] == 9) {
      ++pos;
      return true;
    }
    AmfValue v;
    if (!readAmf0(data, size, pos, v, depth + 1)) return false;
    out.members.push_back({std::move(name), std::move(v)});
  }
}

}  // namespace

bool readAmf0(const uint8_t* data, size_t size, size_t& pos, AmfValue& out, int depth) {
  if (depth > kMaxAmfDepth || pos >= size) return false;
  uint8_t marker = data[pos++];
  switch (marker) {
    case 0: {  // number: a big-endian double
      if (size - pos < 8) return false;
      uint64_t bits = (uint64_t(be(data + pos, 4)) << 32) | be(data + pos + 4, 4);
      std::memcpy(&out.number, &bits, 8);
      out.type = AmfValue::Type::Number;
      pos += 8;
      return true;
    }
    case 1:
      if (pos >= size) return false;
      out.type = AmfValue::Type::Boolean;
      out.boolean = data[pos++] != 0;
      return true;
    case 2:
    case 12:
      out.type = AmfValue::Type::String;
      return readString(data, size, pos, out.string, marker == 12);
    case 3:
      out.type = AmfValue::Type::Object;
      return readMembers(data, size, pos, out, depth);
    case 5:
      out.type = AmfValue::Type::Null;
      return true;
    case 6:
      out.type = AmfValue::Type::Undefined;
      return true;
    case 8:  // mixed array: a count the writers do not keep to, then members
      if (size - pos < 4) return false;
      pos += 4;
      out.type = AmfValue::Type::Object;
      return readMembers(data, size, pos, out, depth);
    case 10: {
      if (size - pos < 4) return false;
      uint32_t n = be(data + pos, 4);
      pos += 4;
      out.type = AmfValue::Type::Array;
      for (uint32_t i = 0; i < n; ++i) {
        AmfValue v;
        if (!readAmf0(data, size, pos, v, depth + 1)) return false;
        out.items.push_back(std::move(v));
      }
      return true;
    }
    case 11: {  // date: milliseconds, then a time zone the player ignores
      if (size - pos < 10) return false;
      uint64_t bits = (uint64_t(be(data + pos, 4)) << 32) | be(data + pos + 4, 4);
      std::memcpy(&out.number, &bits, 8);
      out.type = AmfValue::Type::Date;
      pos += 10;
      return true;
    }
    default:
      return false;
  }
}

FlvFile parseFlv(const uint8_t* data, size_t size) {
  FlvFile file;
  if (!data || size < 9 || std::memcmp(data, "FLV", 3) != 0) return file;
  file.valid = true;
  size_t pos = be(data + 5, 4);
  if (pos < 9) pos = 9;
  // Each tag follows the previous one's size.
  while (pos <= size && size - pos >= 4 + 11) {
    pos += 4;
    const uint8_t* t = data + pos;
    uint8_t type = t[0] & 0x1f;
    size_t length = be(t + 1, 3);
    uint32_t time = be(t + 4, 3) | (uint32_t(t[7]) << 24);
    size_t body = pos + 11;
    if (size - body < length) break;
    file.lastTimeMs = time;
    if (type == 9 && length >= 1) {
      FlvVideoPacket p;
      p.timeMs = time;
      p.codec = data[body] & 0x0f;
      p.keyframe = (data[body] >> 4) == 1;
      p.offset = body + 1;
      p.size = length - 1;
      // Frame type 5 carries a command, not a picture.
      if ((data[body] >> 4) != 5) file.video.push_back(p);
    } else if (type == 18) {
      size_t at = body;
      AmfValue name;
      FlvScriptTag s;
      s.timeMs = time;
      if (readAmf0(data, body + length, at, name) && name.type == AmfValue::Type::String &&
          readAmf0(data, body + length, at, s.value)) {
        s.name = name.string;
        file.scripts.push_back(std::move(s));
      }
    }
    pos = body + length;
  }
  return file;
}

}  // namespace vantorel::player::video
