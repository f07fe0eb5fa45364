/*
 * Turns SWF records and tags into bytes, each writing its own fields into an FSWFStream. Tags
 * build their body in a separate stream first, so WriteTagHeader can put the body length in front
 * of it. FDTDefineShape needs its calls in order: fill styles, then FinishStyles, then shape
 * records, then writing. That order matters because records take their index widths from the
 * finished style arrays. FObjCollection keeps tags in the order added and counts ShowFrame tags,
 * and Movie wraps them in a file header whose length covers every byte.
 */
#include "imaging/swf/swf_objects.h"

#include <algorithm>
#include <cstdlib>

#include "platform/files/atomic_file.h"

namespace vantorel::imaging::swf {

void FColor::WriteToStream(FSWFStream& s) const {
  s.WriteByte(red);
  s.WriteByte(green);
  s.WriteByte(blue);
}

// The 5-bit width comes first, then four fields of that width. Example: a 640×480-pixel frame is
// 12800×9600 twips, so signedBits gives 1 + 14 = 15, which the movie header's minimum raises to
// 16.
void FRect::WriteToStream(FSWFStream& s, int minimumBits) const {
  const int bits = std::max(minimumBits, signedBits({xmin, xmax, ymin, ymax}));
  s.WriteBits(bits, 5);
  s.WriteBits(xmin, bits);
  s.WriteBits(xmax, bits);
  s.WriteBits(ymin, bits);
  s.WriteBits(ymax, bits);
  s.FlushBits();
}

// Scale and rotate parts appear only when their flag is set, each with its own 5-bit width, while
// the translation is always written. A default matrix is therefore two zero flags, width 1 and two
// one-bit zeros: 9 bits padded to two bytes.
void FMatrix::WriteToStream(FSWFStream& s) const {
  s.WriteBits(hasScale ? 1 : 0, 1);
  if (hasScale) {
    const int bits = signedBits({scaleX, scaleY});
    s.WriteBits(bits, 5);
    s.WriteBits(scaleX, bits);
    s.WriteBits(scaleY, bits);
  }
  s.WriteBits(hasRotate ? 1 : 0, 1);
  if (hasRotate) {
    const int bits = signedBits({rotateSkew0, rotateSkew1});
    s.WriteBits(bits, 5);
    s.WriteBits(rotateSkew0, bits);
    s.WriteBits(rotateSkew1, bits);
  }
  const int bits = signedBits({translateX, translateY});
  s.WriteBits(bits, 5);
  s.WriteBits(translateX, bits);
  s.WriteBits(translateY, bits);
  s.FlushBits();
}

void FFillStyleBitmap::WriteToStream(FSWFStream& s) const {
  // 0x40 marks a repeating bitmap fill and 0x41 a clipped one.
  s.WriteByte(repeat_ ? 0x40 : 0x41);
  s.WriteWord(bitmapId_);
  matrix_.WriteToStream(s);
}

namespace {
// Counts under 255 take one byte. 255 is an escape meaning a 16-bit count follows, so 300 styles
// are written as 255 and then the word 300, and exactly 255 also takes the escaped form.
void writeStyleCount(FSWFStream& s, size_t count) {
  if (count < 255) {
    s.WriteByte(uint32_t(count));
  } else {
    if (count > 0xffff) throw SwfError("more than 65535 styles in one shape");
    s.WriteByte(255);
    s.WriteWord(uint32_t(count));
  }
}
}  // namespace

void FFillStyleArray::WriteToStream(FSWFStream& s) const {
  writeStyleCount(s, styles_.size());
  for (const auto& style : styles_) style->WriteToStream(s);
}

void FLineStyleArray::WriteToStream(FSWFStream& s) const {
  writeStyleCount(s, 0);
}

// The five flags after the type bit say which optional fields follow. Style indices use the widths
// set through SetFillBits and SetLineBits; before they are set the width is 0, and any index other
// than 0 throws in WriteBits.
void FShapeRecChange::WriteToStream(FSWFStream& s) const {
  s.WriteBits(0, 1);  // a non-edge record
  s.WriteBits(0, 1);  // no new style arrays
  s.WriteBits(change_.lineStyle ? 1 : 0, 1);
  s.WriteBits(change_.fillStyle1 ? 1 : 0, 1);
  s.WriteBits(change_.fillStyle0 ? 1 : 0, 1);
  s.WriteBits(change_.moveTo ? 1 : 0, 1);
  if (change_.moveTo) {
    const auto [x, y] = *change_.moveTo;
    const int bits = signedBits({x, y});
    s.WriteBits(bits, 5);
    s.WriteBits(x, bits);
    s.WriteBits(y, bits);
  }
  if (change_.fillStyle0) s.WriteBits(*change_.fillStyle0, fillBits_);
  if (change_.fillStyle1) s.WriteBits(*change_.fillStyle1, fillBits_);
  if (change_.lineStyle) s.WriteBits(*change_.lineStyle, lineBits_);
}

// The check is done in 64 bits so std::abs cannot overflow on the most negative int32. 65535 needs
// 17 signed bits, the most the 4-bit width field (bits − 2) can describe.
FShapeRecEdgeStraight::FShapeRecEdgeStraight(int32_t dx, int32_t dy) : dx_(dx), dy_(dy) {
  if (std::abs(int64_t(dx)) > kLargestDelta || std::abs(int64_t(dy)) > kLargestDelta)
    throw SwfError("straight edge longer than 65535 twips");
}

void FShapeRecEdgeStraight::WriteToStream(FSWFStream& s) const {
  // The width is at least 2 because the field stores bits − 2. Example: dx = 100, dy = 0 gives 8
  // bits, width field 6, general flag 0, vertical flag 0, then 100 in 8 bits.
  const int bits = std::max(2, signedBits({dx_, dy_}));
  s.WriteBits(1, 1);  // edge
  s.WriteBits(1, 1);  // straight
  s.WriteBits(bits - 2, 4);
  const bool general = dx_ != 0 && dy_ != 0;
  s.WriteBits(general ? 1 : 0, 1);
  if (general) {
    s.WriteBits(dx_, bits);
    s.WriteBits(dy_, bits);
  } else {
    s.WriteBits(dx_ == 0 ? 1 : 0, 1);
    s.WriteBits(dx_ == 0 ? dy_ : dx_, bits);
  }
}

void FShapeRecEnd::WriteToStream(FSWFStream& s) const {
  // A non-edge type bit with all five flags clear ends the shape.
  s.WriteBits(0, 6);
  s.FlushBits();
}

// Indices run 1..Count: 1 fill needs 1 bit, 3 fills need 2 bits and 0 fills need 0 bits. The 4-bit
// fields written later cap each width at 15.
FShapeWStyle::FShapeWStyle(FFillStyleArray fills, FLineStyleArray lines)
    : fills_(std::move(fills)),
      lines_(lines),
      fillBits_(unsignedBits(fills_.Count())),
      lineBits_(unsignedBits(lines_.Count())) {
  if (fillBits_ > 15 || lineBits_ > 15) throw SwfError("too many styles for the style bits");
}

void FShapeWStyle::WriteToStream(FSWFStream& s) const {
  fills_.WriteToStream(s);
  lines_.WriteToStream(s);
  s.WriteBits(fillBits_, 4);
  s.WriteBits(lineBits_, 4);
  for (const auto& record : records_) record->WriteToStream(s);
  s.FlushBits();
}

void FDTDefineBitsJPEG2::WriteToStream(FSWFStream& s) const {
  // The id is inside the body, so the tag length counts it. The JPEG bytes go in as an external
  // block that Size counts, followed by a closing end-of-image marker.
  FSWFStream body;
  body.WriteWord(ID());
  // An empty image before the picture, as Flash's own JPEG tags carry it.
  for (uint32_t b : {0xFFu, 0xD9u, 0xFFu, 0xD8u}) body.WriteByte(b);
  body.AppendExternal(jpeg_);
  body.WriteByte(0xFF);
  body.WriteByte(0xD9);
  s.WriteTagHeader(kTagDefineBitsJPEG2, body);
}

void FDTDefineShape::AddFillStyle(std::unique_ptr<FAFillStyle> style) {
  if (shape_) throw SwfError("fill style added after the styles were finished");
  fills_.Add(std::move(style));
}

void FDTDefineShape::FinishStyles() {
  if (shape_) throw SwfError("shape styles finished twice");
  shape_ = std::make_unique<FShapeWStyle>(std::move(fills_), lines_);
}

// Each record takes the final widths before it is stored, so its indices match the widths the
// shape header declares.
void FDTDefineShape::AddShapeRecord(std::unique_ptr<FShapeRec> record) {
  if (!shape_) throw SwfError("shape record added before the styles were finished");
  record->SetFillBits(shape_->FillBits());
  record->SetLineBits(shape_->LineBits());
  shape_->Add(std::move(record));
}

void FDTDefineShape::WriteToStream(FSWFStream& s) const {
  if (!shape_) throw SwfError("shape written before its styles were finished");
  FSWFStream body;
  body.WriteWord(ID());
  bounds_.WriteToStream(body);
  shape_->WriteToStream(body);
  s.WriteTagHeader(kTagDefineShape, body);
}

void FCTSetBackgroundColor::WriteToStream(FSWFStream& s) const {
  FSWFStream body;
  colour_.WriteToStream(body);
  s.WriteTagHeader(kTagSetBackgroundColor, body);
}

void FCTPlaceObject2::WriteToStream(FSWFStream& s) const {
  // The eight flag bits fill exactly one byte, so the depth word starts byte-aligned. Id 0 clears
  // the character flag and sets the move flag.
  FSWFStream body;
  body.WriteBits(0, 1);  // clip actions
  body.WriteBits(0, 1);  // clip depth
  body.WriteBits(0, 1);  // name
  body.WriteBits(0, 1);  // ratio
  body.WriteBits(0, 1);  // colour transform
  body.WriteBits(matrix_ ? 1 : 0, 1);
  body.WriteBits(id_ != 0 ? 1 : 0, 1);
  body.WriteBits(id_ == 0 ? 1 : 0, 1);  // move
  body.WriteWord(depth_);
  if (id_ != 0) body.WriteWord(id_);
  if (matrix_) matrix_->WriteToStream(body);
  s.WriteTagHeader(kTagPlaceObject2, body);
}

void FCTShowFrame::WriteToStream(FSWFStream& s) const {
  // An empty body gives the short header 1×64 + 0 = 64, written as 0x40 0x00.
  s.WriteTagHeader(kTagShowFrame, {});
}

void FObjCollection::Add(std::unique_ptr<FObj> tag) {
  if (tag->IsShowFrame()) ++frames_;
  tags_.push_back(std::move(tag));
}

FSWFStream FObjCollection::Movie(int32_t frameWidthTwips, int32_t frameHeightTwips,
                                 int frameRate) const {
  FSWFStream body;
  for (const auto& tag : tags_) tag->WriteToStream(body);
  body.WriteTagHeader(kTagEnd, {});

  // The frame rectangle keeps at least 16 bits a field (a 21-byte header),
  // and takes more when the frame is larger than 16 signed bits hold.
  FSWFStream rest;
  FRect{0, frameWidthTwips, 0, frameHeightTwips}.WriteToStream(rest, 16);
  // Whole frames per second go in the high byte, so 12 becomes 0x0C00; rates above 255 keep only
  // the low 8 bits.
  rest.WriteWord(uint32_t(frameRate & 0xff) << 8);  // 8.8 fixed point
  rest.WriteWord(uint32_t(frames_));
  // The 8 covers the signature, the version byte and this length field itself.
  const uint64_t length = 8 + rest.Size() + body.Size();
  if (length > 0xffffffffu) throw SwfError("SWF movie larger than 4 GB");

  FSWFStream movie;
  for (char c : {'F', 'W', 'S'}) movie.WriteByte(uint8_t(c));
  movie.WriteByte(kFileVersion);
  movie.WriteDWord(uint32_t(length));
  movie.AppendStream(rest);
  movie.AppendStream(body);
  return movie;
}

void FObjCollection::SaveToFile(const std::string& fileName, int32_t frameWidthTwips,
                                int32_t frameHeightTwips, int frameRate) const {
  // Commit runs only after every piece has been written, so any throw from Movie or write skips
  // it.
  const FSWFStream movie = Movie(frameWidthTwips, frameHeightTwips, frameRate);
  files::AtomicFile file(fileName);
  movie.SaveTo([&](std::string_view piece) { file.write(piece); });
  file.commit();
}

}  // namespace vantorel::imaging::swf
