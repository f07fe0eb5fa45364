#include "player/render/library.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "player/render/records.h"
#include "player/swf/bits.h"
#include "player/swf/movie.h"

namespace vantorel::player::render {
namespace {

constexpr int kMaxSpriteNesting = 32;

int clampChannel(double v) {
  return std::clamp(int(std::lround(v)), 0, 255);
}

// Movies before version 6 store names in the author's code page; Latin-1
// is the usual one. Later movies use UTF-8.
std::string fontName(const std::string& s, int version) {
  if (version >= 6) return s;
  return QString::fromLatin1(s.data(), qsizetype(s.size())).toStdString();
}

}  // namespace

QColor ColorTransform::apply(const QColor& c) const {
  return QColor(clampChannel(c.red() * rMul + rAdd), clampChannel(c.green() * gMul + gAdd),
                clampChannel(c.blue() * bMul + bAdd), clampChannel(c.alpha() * aMul + aAdd));
}

ColorTransform ColorTransform::after(const ColorTransform& in) const {
  ColorTransform o;
  o.rMul = in.rMul * rMul;
  o.gMul = in.gMul * gMul;
  o.bMul = in.bMul * bMul;
  o.aMul = in.aMul * aMul;
  o.rAdd = in.rAdd * rMul + rAdd;
  o.gAdd = in.gAdd * gMul + gAdd;
  o.bAdd = in.bAdd * bMul + bAdd;
  o.aAdd = in.aAdd * aMul + aAdd;
  return o;
}

Library::Library(std::shared_ptr<const Movie> movie) : movie_(std::move(movie)) {
  const auto& buf = *movie_->data;
  if (buf.size() < 9) return;
  // Header: signature, version, length, frame rectangle, rate, count.
  BitReader r(buf.data(), buf.size());
  r.skip(8);
  int n = int(r.ub(5));
  r.ub(n);
  r.ub(n);
  r.ub(n);
  r.ub(n);
  r.align();
  r.skip(4);
  if (!r.ok()) return;
  index(r.pos(), buf.size(), 0);
}

void Library::index(size_t start, size_t end, int nesting) {
  const auto& buf = *movie_->data;
  BitReader r(buf.data(), end);
  r.seek(start);
  while (r.ok() && r.remaining() >= 2) {
    uint16_t head = r.u16();
    uint16_t code = head >> 6;
    uint32_t length = head & 0x3f;
    if (length == 0x3f) length = r.u32();
    if (!r.ok() || length > r.remaining()) return;
    TagRef t{code, uint32_t(r.pos()), length};
    if (code == 0) return;
    if (code == tag::JpegTables) {
      jpegTables_ = t;
    } else if (code == tag::DefineFontInfo || code == tag::DefineFontInfo2) {
      if (length >= 2) fontInfos_[uint16_t(buf[t.offset] | (buf[t.offset + 1] << 8))] = t;
    } else if (length >= 2) {
      switch (code) {
        case tag::DefineShape:
        case tag::DefineShape2:
        case tag::DefineShape3:
        case tag::DefineShape4:
        case tag::DefineBits:
        case tag::DefineBitsJpeg2:
        case tag::DefineBitsJpeg3:
        case tag::DefineBitsJpeg4:
        case tag::DefineBitsLossless:
        case tag::DefineBitsLossless2:
        case tag::DefineFont:
        case tag::DefineFont2:
        case tag::DefineFont3:
        case tag::DefineText:
        case tag::DefineText2:
        case tag::DefineEditText:
        case tag::DefineButton:
        case tag::DefineButton2:
        case tag::DefineMorphShape:
        case tag::DefineMorphShape2:
        case tag::DefineSprite: {
          uint16_t id = uint16_t(buf[t.offset] | (buf[t.offset + 1] << 8));
          defs_.emplace(id, t);  // the first definition of an id wins
          if (code == tag::DefineSprite && nesting < kMaxSpriteNesting && length > 4)
            index(t.offset + 4, size_t(t.offset) + length, nesting + 1);
          break;
        }
        default:
          break;
      }
    }
    r.skip(length);
  }
}

const TagRef* Library::find(uint16_t id) const {
  auto it = defs_.find(id);
  return it == defs_.end() ? nullptr : &it->second;
}

DrawKind Library::kind(uint16_t id) const {
  const TagRef* t = find(id);
  if (!t) return DrawKind::None;
  switch (t->code) {
    case tag::DefineShape:
    case tag::DefineShape2:
    case tag::DefineShape3:
    case tag::DefineShape4:
      return DrawKind::Shape;
    case tag::DefineMorphShape:
    case tag::DefineMorphShape2:
      return DrawKind::MorphShape;
    case tag::DefineSprite:
      return DrawKind::Sprite;
    case tag::DefineText:
    case tag::DefineText2:
      return DrawKind::Text;
    case tag::DefineEditText:
      return DrawKind::EditText;
    case tag::DefineButton:
    case tag::DefineButton2:
      return DrawKind::Button;
    case tag::DefineFont:
    case tag::DefineFont2:
    case tag::DefineFont3:
      return DrawKind::Font;
    default:
      return DrawKind::Bitmap;
  }
}

const Shape* Library::shape(uint16_t id) {
  auto it = shapes_.find(id);
  if (it != shapes_.end()) return it->second.get();
  const TagRef* t = find(id);
  if (!t || kind(id) != DrawKind::Shape) return nullptr;
  int version = t->code == tag::DefineShape    ? 1
                : t->code == tag::DefineShape2 ? 2
                : t->code == tag::DefineShape3 ? 3
                                               : 4;
  auto s = std::make_unique<Shape>(parseShape(movie_->bytes(*t), t->length, version));
  return shapes_.emplace(id, std::move(s)).first->second.get();
}

const Shape* Library::morphShape(uint16_t id, int ratio) {
  ratio = std::clamp(ratio, 0, 65535);
  auto it = morphs_.find(id);
  if (it != morphs_.end() && it->second.first == ratio) return it->second.second.get();
  const TagRef* t = find(id);
  if (!t || kind(id) != DrawKind::MorphShape) return nullptr;
  auto s = std::make_unique<Shape>(parseMorphShape(
      movie_->bytes(*t), t->length, t->code == tag::DefineMorphShape2, ratio / 65535.0));
  auto& slot = morphs_[id];
  slot = {ratio, std::move(s)};
  return slot.second.get();
}

const QImage* Library::bitmap(uint16_t id) {
  auto it = bitmaps_.find(id);
  if (it != bitmaps_.end()) return it->second.get();
  const TagRef* t = find(id);
  if (!t || kind(id) != DrawKind::Bitmap) return nullptr;
  QImage img;
  if (t->code == tag::DefineBitsLossless || t->code == tag::DefineBitsLossless2) {
    img = decodeLossless(movie_->bytes(*t), t->length, t->code == tag::DefineBitsLossless2);
  } else {
    const uint8_t* tables = jpegTables_.length ? movie_->bytes(jpegTables_) : nullptr;
    img = decodeJpeg(movie_->bytes(*t), t->length, t->code, tables, jpegTables_.length);
  }
  auto p = img.isNull() ? nullptr : std::make_unique<QImage>(std::move(img));
  return bitmaps_.emplace(id, std::move(p)).first->second.get();
}

const Font* Library::font(uint16_t id) {
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return it->second.get();
  const TagRef* t = find(id);
  if (!t || kind(id) != DrawKind::Font) return nullptr;
  auto f = std::make_unique<Font>();
  const uint8_t* body = movie_->bytes(*t);
  BitReader r(body, t->length);
  r.u16();
  auto glyphAt = [&](size_t tableStart, size_t from, size_t to) {
    size_t a = tableStart + from, b = tableStart + to;
    if (a > t->length || b > t->length || b < a) return QPainterPath();
    return parseGlyph(body + a, b - a);
  };
  if (t->code == tag::DefineFont) {
    size_t tableStart = r.pos();
    uint16_t first = r.u16();
    size_t count = first / 2;
    std::vector<size_t> offsets{first};
    for (size_t i = 1; i < count && r.ok(); ++i) offsets.push_back(r.u16());
    offsets.push_back(t->length - tableStart);
    for (size_t i = 0; i < count && r.ok(); ++i)
      f->glyphs.push_back(glyphAt(tableStart, offsets[i], offsets[i + 1]));
    auto info = fontInfos_.find(id);
    if (info != fontInfos_.end()) {
      BitReader ir(movie_->bytes(info->second), info->second.length);
      ir.u16();
      uint8_t nameLen = ir.u8();
      std::string name;
      for (int i = 0; i < nameLen; ++i) name.push_back(char(ir.u8()));
      f->name = fontName(name, movie_->version);
      uint8_t flags = ir.u8();
      f->italic = flags & 0x04;
      f->bold = flags & 0x02;
      bool wide = (flags & 0x01) || info->second.code == tag::DefineFontInfo2;
      if (info->second.code == tag::DefineFontInfo2) ir.u8();
      for (size_t i = 0; i < count && ir.ok(); ++i) f->codes.push_back(wide ? ir.u16() : ir.u8());
    }
  } else {
    uint8_t flags = r.u8();
    bool hasLayout = flags & 0x80, wideOffsets = flags & 0x08, wideCodes = flags & 0x04;
    f->italic = flags & 0x02;
    f->bold = flags & 0x01;
    r.u8();
    uint8_t nameLen = r.u8();
    std::string name;
    for (int i = 0; i < nameLen; ++i) name.push_back(char(r.u8()));
    while (!name.empty() && name.back() == 0) name.pop_back();
    f->name = fontName(name, movie_->version);
    size_t count = r.u16();
    size_t tableStart = r.pos();
    std::vector<size_t> offsets;
    for (size_t i = 0; i < count && r.ok(); ++i) offsets.push_back(wideOffsets ? r.u32() : r.u16());
    size_t codeTable = count ? (wideOffsets ? r.u32() : r.u16()) : 0;
    if (r.ok()) {
      offsets.push_back(codeTable);
      for (size_t i = 0; i < count; ++i)
        f->glyphs.push_back(glyphAt(tableStart, offsets[i], offsets[i + 1]));
      r.seek(tableStart + codeTable);
      for (size_t i = 0; i < count && r.ok(); ++i) f->codes.push_back(wideCodes ? r.u16() : r.u8());
      if (hasLayout && r.ok()) {
        f->ascent = r.u16();
        f->descent = r.u16();
        f->leading = r.s16();
        for (size_t i = 0; i < count && r.ok(); ++i) f->advances.push_back(r.s16());
        if (!r.ok()) f->advances.clear();
      }
    }
    if (t->code == tag::DefineFont3) f->emUnits = 20480;
  }
  for (size_t i = 0; i < f->codes.size(); ++i) f->indexByCode.emplace(f->codes[i], int(i));
  return fonts_.emplace(id, std::move(f)).first->second.get();
}

const StaticText* Library::text(uint16_t id) {
  auto it = texts_.find(id);
  if (it != texts_.end()) return it->second.get();
  const TagRef* t = find(id);
  if (!t || kind(id) != DrawKind::Text) return nullptr;
  auto out = std::make_unique<StaticText>();
  BitReader r(movie_->bytes(*t), t->length);
  bool rgba = t->code == tag::DefineText2;
  r.u16();
  r.align();
  int n = int(r.ub(5));
  double x0 = r.sb(n), x1 = r.sb(n), y0 = r.sb(n), y1 = r.sb(n);
  out->bounds = QRectF(QPointF(x0, y0), QPointF(x1, y1));
  out->matrix = readMatrix(r);
  int glyphBits = r.u8(), advanceBits = r.u8();
  TextRun run;
  run.color = Qt::black;
  double x = 0;
  while (r.ok()) {
    uint8_t flags = r.u8();
    if (flags == 0 || !r.ok()) break;
    if (flags & 0x08) run.fontId = r.u16();
    if (flags & 0x04) {
      int red = r.u8(), green = r.u8(), blue = r.u8();
      run.color = QColor(red, green, blue, rgba ? r.u8() : 255);
    }
    if (flags & 0x01) x = r.s16();
    if (flags & 0x02) run.y = r.s16();
    if (flags & 0x08) run.height = r.u16();
    int count = r.u8();
    run.x = x;
    run.glyphs.clear();
    for (int i = 0; i < count && r.ok(); ++i) {
      int index = int(r.ub(glyphBits));
      double advance = r.sb(advanceBits);
      run.glyphs.emplace_back(index, advance);
      x += advance;
    }
    r.align();
    if (r.ok()) out->runs.push_back(run);
  }
  return texts_.emplace(id, std::move(out)).first->second.get();
}

const EditTextDef* Library::editText(uint16_t id) {
  auto it = editTexts_.find(id);
  if (it != editTexts_.end()) return it->second.get();
  const TagRef* t = find(id);
  if (!t || kind(id) != DrawKind::EditText) return nullptr;
  auto e = std::make_unique<EditTextDef>();
  BitReader r(movie_->bytes(*t), t->length);
  r.u16();
  r.align();
  int n = int(r.ub(5));
  double x0 = r.sb(n), x1 = r.sb(n), y0 = r.sb(n), y1 = r.sb(n);
  r.align();
  e->bounds = QRectF(QPointF(x0, y0), QPointF(x1, y1));
  uint8_t f1 = r.u8(), f2 = r.u8();
  e->wordWrap = f1 & 0x40;
  e->multiline = f1 & 0x20;
  e->password = f1 & 0x10;
  e->border = f2 & 0x08;
  e->html = f2 & 0x02;
  e->useOutlines = f2 & 0x01;
  if (f1 & 0x01) e->fontId = r.u16();
  if (f2 & 0x80) e->fontClass = r.str();
  if ((f1 & 0x01) || (f2 & 0x80)) e->height = r.u16();
  if (f1 & 0x04) {
    int red = r.u8(), green = r.u8(), blue = r.u8(), alpha = r.u8();
    e->color = QColor(red, green, blue, alpha);
  }
  if (f1 & 0x02) r.u16();
  if (f2 & 0x20) {
    e->hasLayout = true;
    e->align = r.u8();
    e->leftMargin = r.u16();
    e->rightMargin = r.u16();
    e->indent = r.u16();
    e->leading = r.s16();
  }
  r.str();
  if (f1 & 0x80) e->initialText = r.str();
  return editTexts_.emplace(id, std::move(e)).first->second.get();
}

const ButtonDef* Library::button(uint16_t id) {
  auto it = buttons_.find(id);
  if (it != buttons_.end()) return it->second.get();
  const TagRef* t = find(id);
  if (!t || kind(id) != DrawKind::Button) return nullptr;
  auto b = std::make_unique<ButtonDef>();
  BitReader r(movie_->bytes(*t), t->length);
  r.u16();
  bool two = t->code == tag::DefineButton2;
  if (two) {
    r.u8();
    r.u16();
  }
  while (r.ok()) {
    uint8_t flags = r.u8();
    if (flags == 0 || !r.ok()) break;
    ButtonRecord rec;
    rec.characterId = r.u16();
    rec.depth = r.u16();
    rec.matrix = readMatrix(r);
    if (two) {
      rec.colorTransform = readColorTransform(r, true);
      // Filters and blend modes are not drawn; skip them only if simple.
      if (flags & 0x10) break;
      if (flags & 0x20) r.u8();
    }
    if (r.ok() && (flags & 0x01)) b->upState.push_back(rec);
  }
  std::stable_sort(b->upState.begin(), b->upState.end(),
                   [](const ButtonRecord& x, const ButtonRecord& y) { return x.depth < y.depth; });
  return buttons_.emplace(id, std::move(b)).first->second.get();
}

}  // namespace vantorel::player::render
