#pragma once
// Video on the display list: a Video object shows an embedded stream's
// frame as its ratio picks it, or the pictures of a NetStream attached to
// it; NetStream plays FLV files on the movie clock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/avm1/object.h"
#include "player/display/display_object.h"
#include "player/swf/movie.h"
#include "player/video/decoder.h"
#include "player/video/flv.h"

namespace vantorel::player {

// What a NetStream object keeps out of the scripts' reach.
struct NetStreamState : avm1::NativeData {
  Stage* stage = nullptr;
  avm1::Object* connection = nullptr;
  std::shared_ptr<const std::string> bytes;  // the file being played
  video::FlvFile flv;
  std::unique_ptr<video::Decoder> decoder;
  int decoderCodec = -1;
  bool playing = false;  // play() found a file and it has not been closed
  bool paused = false;
  bool ended = false;
  double baseMs = 0;        // stream time when the clock last started
  double clockMs = 0;       // the movie clock then; negative until the first frame
  double timeMs = 0;        // stream time now
  double bufferTime = 0.1;  // seconds, as setBufferTime last gave
  size_t nextPacket = 0;    // the first packet not yet decoded
  size_t nextScript = 0;    // the first script tag not yet delivered
  std::vector<std::pair<std::string, std::string>> statuses;  // code, level to report
  video::Picture picture;
  bool hasPicture = false;
  uint64_t serial = 0;  // changes with every new picture
  void traceRefs(std::vector<avm1::Object*>& out) override {
    if (connection) out.push_back(connection);
  }
};

NetStreamState* netStreamOf(avm1::Object* o);

class VideoObject : public DisplayObject {
 public:
  VideoObject(Stage& stage, avm1::Object* proto) : DisplayObject(stage, proto) {}
  std::string className() const override { return "Video"; }
  bool getSpecial(avm1::Vm& vm, const std::string& name, avm1::Value& out) override;
  bool setSpecial(avm1::Vm& vm, const std::string& name, const avm1::Value& v) override;
  void traceRefs(std::vector<avm1::Object*>& out) override;

  // The picture to show now, null when there is none; decodes the
  // embedded stream up to the frame the ratio names when needed.
  const video::Picture* picture();
  // Changes whenever what picture() gives may have changed.
  uint64_t pictureSerial();
  // Drops the picture shown until the next one comes.
  void clear();

  std::shared_ptr<const VideoStreamInfo> stream;  // embedded streams
  avm1::Object* source = nullptr;                 // an attached NetStream
  bool smoothing = false;
  int deblocking = 0;

 private:
  std::unique_ptr<video::Decoder> decoder_;
  int decodedFrame_ = -1;
  video::Picture picture_;
  bool hasPicture_ = false;
  bool cleared_ = false;
  uint64_t clearedAt_ = 0;  // the source's serial when cleared
};

// Builds the Video object a DefineVideoStream character places.
DisplayObject* makeVideoObject(Stage& stage, avm1::Vm& vm,
                               std::shared_ptr<const VideoStreamInfo> info);

// Moves the playing NetStreams on to the movie clock's time: new pictures,
// script data tags and status events.
void advanceNetStreams(Stage& stage);

}  // namespace vantorel::player
