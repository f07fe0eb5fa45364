#pragma once
// Reading FLV files: the video packets with their times, and the script
// data tags (onMetaData, cue points) with their AMF0 values.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::player::video {

struct AmfMember;

struct AmfValue {
  enum class Type { Number, Boolean, String, Object, Null, Undefined, Array, Date };
  Type type = Type::Undefined;
  double number = 0;  // numbers, and dates as milliseconds since 1970
  bool boolean = false;
  std::string string;
  // Objects and mixed (ECMA) arrays: named members in file order.
  std::vector<AmfMember> members;
  std::vector<AmfValue> items;  // strict arrays
};

// A named member; a struct rather than a pair, which cannot hold the
// still incomplete AmfValue.
struct AmfMember {
  std::string name;
  AmfValue value;
};

struct FlvVideoPacket {
  uint32_t timeMs = 0;
  int codec = 0;
  bool keyframe = false;
  size_t offset = 0, size = 0;  // the codec's packet inside the file's bytes
};

struct FlvScriptTag {
  uint32_t timeMs = 0;
  std::string name;  // "onMetaData", "onCuePoint", ...
  AmfValue value;    // the first argument
};

struct FlvFile {
  bool valid = false;  // an FLV header was found
  std::vector<FlvVideoPacket> video;
  std::vector<FlvScriptTag> scripts;
  uint32_t lastTimeMs = 0;  // the time of the last tag read
};

// Reads what of an FLV file is whole; a cut-short or damaged file gives the
// tags before the damage.
FlvFile parseFlv(const uint8_t* data, size_t size);

// Reads one AMF0 value at `pos`, moving it past; false at damage or a
// nesting too deep.
bool readAmf0(const uint8_t* data, size_t size, size_t& pos, AmfValue& out, int depth = 0);

}  // namespace vantorel::player::video
