#pragma once
// The SWF object library: value records, shape building blocks and the tag
// classes of a one-frame picture movie, each writing itself to an
// FSWFStream exactly as the SWF file format lays it out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/swf/swf_stream.h"

namespace vantorel::imaging::swf {

inline constexpr int kTwipsPerPixel = 20;
inline constexpr int32_t kUnityScale = 65536;
inline constexpr int kFileVersion = 4;

// Tag codes.
enum TagCode : int {
  kTagEnd = 0,
  kTagShowFrame = 1,
  kTagDefineShape = 2,
  kTagSetBackgroundColor = 9,
  kTagDefineBitsJPEG2 = 21,
  kTagPlaceObject2 = 26,
};

struct FColor {
  uint8_t red = 0, green = 0, blue = 0;
  // From a colour value whose low byte is red, then green, then blue.
  static FColor fromBgr(uint32_t value) {
    return {uint8_t(value & 0xff), uint8_t((value >> 8) & 0xff), uint8_t((value >> 16) & 0xff)};
  }
  void WriteToStream(FSWFStream& s) const;
};

struct FRect {
  int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  // `minimumBits`: the movie header keeps at least 16 bits a field.
  void WriteToStream(FSWFStream& s, int minimumBits = 0) const;
};

struct FMatrix {
  bool hasScale = false;
  int32_t scaleX = kUnityScale, scaleY = kUnityScale;  // 16.16
  bool hasRotate = false;
  int32_t rotateSkew0 = 0, rotateSkew1 = 0;  // 16.16
  int32_t translateX = 0, translateY = 0;    // twips
  void WriteToStream(FSWFStream& s) const;
};

class FAFillStyle {
 public:
  virtual ~FAFillStyle() = default;
  virtual void WriteToStream(FSWFStream& s) const = 0;
};
class FFillStyle : public FAFillStyle {};

class FFillStyleBitmap : public FFillStyle {
 public:
  FFillStyleBitmap(bool repeat, uint16_t bitmapId, FMatrix matrix)
      : repeat_(repeat), bitmapId_(bitmapId), matrix_(matrix) {}
  void WriteToStream(FSWFStream& s) const override;

 private:
  bool repeat_;
  uint16_t bitmapId_;
  FMatrix matrix_;
};

class FFillStyleArray {
 public:
  void Add(std::unique_ptr<FAFillStyle> style) { styles_.push_back(std::move(style)); }
  size_t Count() const { return styles_.size(); }
  void WriteToStream(FSWFStream& s) const;

 private:
  std::vector<std::unique_ptr<FAFillStyle>> styles_;
};

// Picture movies draw no outlines: the array carries its count only.
class FLineStyleArray {
 public:
  size_t Count() const { return 0; }
  void WriteToStream(FSWFStream& s) const;
};

class FShapeRec {
 public:
  virtual ~FShapeRec() = default;
  virtual void WriteToStream(FSWFStream& s) const = 0;
  virtual void SetFillBits(int) {}
  virtual void SetLineBits(int) {}
};

class FShapeRecChange : public FShapeRec {
 public:
  struct Change {
    std::optional<std::pair<int32_t, int32_t>> moveTo;  // twips
    std::optional<uint32_t> fillStyle0, fillStyle1, lineStyle;
  };
  explicit FShapeRecChange(Change change) : change_(change) {}
  void WriteToStream(FSWFStream& s) const override;
  void SetFillBits(int bits) override { fillBits_ = bits; }
  void SetLineBits(int bits) override { lineBits_ = bits; }

 private:
  Change change_;
  int fillBits_ = 0, lineBits_ = 0;
};

class FShapeRecEdgeStraight : public FShapeRec {
 public:
  // The format holds at most 17 bits a delta.
  static constexpr int32_t kLargestDelta = 65535;
  FShapeRecEdgeStraight(int32_t dx, int32_t dy);
  void WriteToStream(FSWFStream& s) const override;

 private:
  int32_t dx_, dy_;
};

class FShapeRecEnd : public FShapeRec {
 public:
  void WriteToStream(FSWFStream& s) const override;
};

class FShapeWStyle {
 public:
  FShapeWStyle(FFillStyleArray fills, FLineStyleArray lines);
  int FillBits() const { return fillBits_; }
  int LineBits() const { return lineBits_; }
  void Add(std::unique_ptr<FShapeRec> record) { records_.push_back(std::move(record)); }
  void WriteToStream(FSWFStream& s) const;

 private:
  FFillStyleArray fills_;
  FLineStyleArray lines_;
  int fillBits_, lineBits_;
  std::vector<std::unique_ptr<FShapeRec>> records_;
};

// Tags.
class FObj {
 public:
  virtual ~FObj() = default;
  virtual void WriteToStream(FSWFStream& s) const = 0;
  virtual bool IsShowFrame() const { return false; }
};

// Defining tags carry a character id.
class FDT : public FObj {
 public:
  explicit FDT(uint16_t characterId) : id_(characterId) {}
  uint16_t ID() const { return id_; }

 private:
  uint16_t id_;
};
class FCT : public FObj {};

class FDTDefineBitsJPEG2 : public FDT {
 public:
  FDTDefineBitsJPEG2(uint16_t characterId, SharedBytes jpeg)
      : FDT(characterId), jpeg_(std::move(jpeg)) {}
  void WriteToStream(FSWFStream& s) const override;

 private:
  SharedBytes jpeg_;
};

class FDTDefineShape : public FDT {
 public:
  FDTDefineShape(uint16_t characterId, FRect bounds) : FDT(characterId), bounds_(bounds) {}
  void AddFillStyle(std::unique_ptr<FAFillStyle> style);
  void FinishStyles();
  void AddShapeRecord(std::unique_ptr<FShapeRec> record);
  void WriteToStream(FSWFStream& s) const override;

 private:
  FRect bounds_;
  FFillStyleArray fills_;
  FLineStyleArray lines_;
  std::unique_ptr<FShapeWStyle> shape_;  // set by FinishStyles
};

class FCTSetBackgroundColor : public FCT {
 public:
  explicit FCTSetBackgroundColor(FColor colour) : colour_(colour) {}
  void WriteToStream(FSWFStream& s) const override;

 private:
  FColor colour_;
};

class FCTPlaceObject2 : public FCT {
 public:
  // Character id 0 moves what the depth holds instead of placing a character.
  FCTPlaceObject2(uint16_t characterId, uint16_t depth, std::optional<FMatrix> matrix = {})
      : id_(characterId), depth_(depth), matrix_(matrix) {}
  void WriteToStream(FSWFStream& s) const override;

 private:
  uint16_t id_, depth_;
  std::optional<FMatrix> matrix_;
};

class FCTShowFrame : public FCT {
 public:
  void WriteToStream(FSWFStream& s) const override;
  bool IsShowFrame() const override { return true; }
};

class FObjCollection {
 public:
  void Add(std::unique_ptr<FObj> tag);
  int FrameCount() const { return frames_; }
  // The whole file: header (frame size in twips, frame rate in frames per
  // second), every tag in order, the End tag.
  FSWFStream Movie(int32_t frameWidthTwips, int32_t frameHeightTwips, int frameRate) const;
  // The movie into `fileName`, whole or not at all (throws
  // std::runtime_error naming the file when it cannot be written).
  void SaveToFile(const std::string& fileName, int32_t frameWidthTwips, int32_t frameHeightTwips,
                  int frameRate) const;

 private:
  std::vector<std::unique_ptr<FObj>> tags_;
  int frames_ = 0;
};

}  // namespace vantorel::imaging::swf
