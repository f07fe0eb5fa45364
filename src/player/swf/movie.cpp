#include "player/swf/movie.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace vantorel::player {

namespace {

// The reader marks truncation instead of throwing; the places where the
// format cannot go on without the data turn that into a movie error.
void requireData(const BitReader& r) {
  if (!r.ok()) throw MovieError("The movie is damaged: data ends unexpectedly");
}

std::vector<uint8_t> inflateBody(const std::vector<uint8_t>& in, uint32_t declared) {
  if (declared > kMaxMovieBytes) throw MovieError("The movie is too large");
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), in.data(), 8);
  out.resize(std::max<uint32_t>(declared, 8));
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw MovieError("Cannot start decompression");
  zs.next_in = const_cast<Bytef*>(in.data() + 8);
  zs.avail_in = uInt(in.size() - 8);
  zs.next_out = out.data() + 8;
  zs.avail_out = uInt(out.size() - 8);
  int rc = inflate(&zs, Z_FINISH);
  size_t produced = 8 + zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) {
    throw MovieError("The movie is damaged: compressed data is invalid");
  }
  if (produced < 8 + 13) throw MovieError("The movie is damaged: compressed data is invalid");
  out.resize(produced);
  return out;
}

void parseEditText(BitReader& r, Character& c) {
  auto info = std::make_shared<EditTextInfo>();
  info->bounds = r.rect();
  c.bounds = info->bounds;
  uint8_t f1 = r.u8();
  uint8_t f2 = r.u8();
  bool hasText = f1 & 0x80;
  info->wordWrap = f1 & 0x40;
  info->multiline = f1 & 0x20;
  info->password = f1 & 0x10;
  info->readOnly = f1 & 0x08;
  bool hasColor = f1 & 0x04;
  bool hasMaxLength = f1 & 0x02;
  bool hasFont = f1 & 0x01;
  bool hasFontClass = f2 & 0x80;
  bool hasLayout = f2 & 0x20;
  info->selectable = !(f2 & 0x10);
  info->border = f2 & 0x08;
  info->html = f2 & 0x02;
  info->useOutlines = f2 & 0x01;
  info->autoSize = f2 & 0x40;
  if (hasFont) info->fontId = r.u16();
  if (hasFontClass) r.strToEnd();
  if (hasFont || hasFontClass) info->fontHeight = r.u16();
  if (hasColor) {
    uint8_t rr = r.u8(), g = r.u8(), b = r.u8(), a = r.u8();
    info->textColor = (uint32_t(a) << 24) | (uint32_t(rr) << 16) | (uint32_t(g) << 8) | b;
  }
  if (hasMaxLength) info->maxLength = r.u16();
  if (hasLayout) {
    info->hasLayout = true;
    info->align = r.u8();
    info->leftMargin = r.u16();
    info->rightMargin = r.u16();
    info->indent = r.u16();
    info->leading = int16_t(r.u16());
  }
  info->variable = r.strToEnd();
  if (hasText) info->initialText = r.strToEnd();
  requireData(r);
  c.editText = info;
}

class Parser {
 public:
  Parser(Movie& movie) : movie_(movie), buf_(*movie.data) {}

  // Reads tags from [start, end) into a timeline; sprites recurse once per
  // nesting level, which the depth limit keeps bounded.
  void readTimeline(size_t start, size_t end, Timeline& tl, int depth) {
    if (depth > 32) throw MovieError("The movie is damaged: sprites nested too deeply");
    BitReader r(buf_.data(), end);
    r.skip(start);
    requireData(r);
    std::vector<TagRef> current;
    bool pending = false;
    bool ended = false;
    while (r.remaining() >= 2) {
      uint16_t head = r.u16();
      uint16_t code = head >> 6;
      uint32_t len = head & 0x3f;
      if (len == 0x3f) len = r.u32();
      requireData(r);
      if (len > r.remaining()) {
        throw MovieError("The movie is damaged: tag " + std::to_string(code) +
                         " is longer than the data left");
      }
      TagRef t{code, uint32_t(r.pos()), len};
      r.skip(len);
      if (code == tag::End) {
        ended = true;
        break;
      }
      switch (code) {
        case tag::ShowFrame:
          tl.frames.push_back(std::move(current));
          current.clear();
          pending = false;
          break;
        case tag::FrameLabel: {
          BitReader lr(buf_.data(), t.offset + t.length);
          lr.skip(t.offset);
          tl.labels.emplace_back(lr.strToEnd(), int(tl.frames.size()));
          break;
        }
        case tag::SetBackgroundColor:
          if (depth == 0 && len >= 3) {
            const uint8_t* p = buf_.data() + t.offset;
            movie_.backgroundColour =
                0xff000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
          }
          break;
        case tag::ScriptLimits:
          if (depth == 0 && len >= 2) {
            const uint8_t* p = buf_.data() + t.offset;
            int limit = p[0] | (p[1] << 8);
            // Zero would stop every script; keep at least one level.
            movie_.maxRecursionDepth = std::max(limit, 1);
          }
          break;
        case tag::DoAction:
        case tag::DoInitAction:
        case tag::PlaceObject:
        case tag::PlaceObject2:
        case tag::PlaceObject3:
        case tag::RemoveObject:
        case tag::RemoveObject2:
        case tag::StartSound:
        case tag::StartSound2:
        case tag::SoundStreamBlock:
          current.push_back(t);
          pending = true;
          break;
        case tag::SoundStreamHead:
        case tag::SoundStreamHead2:
          // Playback hint first, then the format the blocks are in.
          if (len >= 4) {
            tl.hasStream = true;
            tl.streamFlags = buf_[t.offset + 1];
          }
          break;
        case tag::DefineSprite:
          if (depth == 0) defineSprite(t, depth);
          break;
        case tag::ExportAssets:
          exportAssets(t);
          break;
        case tag::ImportAssets:
        case tag::ImportAssets2:
          // SWF 8 movies import with the second form only.
          if (depth == 0 && (code == tag::ImportAssets2 || movie_.version < 8)) importAssets(t);
          break;
        default:
          defineOther(t);
          break;
      }
    }
    if (depth > 0) tl.complete = ended && !pending;
    if (pending) tl.frames.push_back(std::move(current));
  }

 private:
  void defineSprite(const TagRef& t, int depth) {
    BitReader r(buf_.data(), t.offset + t.length);
    r.skip(t.offset);
    Character c;
    c.kind = CharacterKind::Sprite;
    c.id = r.u16();
    // The tags are what plays; the count is what scripts are told.
    uint16_t declared = r.u16();
    requireData(r);
    c.timeline = std::make_shared<Timeline>();
    c.timeline->declaredFrames = declared;
    // Kept so init actions can tell whether the sprite is defined yet.
    c.definition = t;
    readTimeline(r.pos(), t.offset + t.length, *c.timeline, depth + 1);
    movie_.characters[c.id] = std::move(c);
  }

  void exportAssets(const TagRef& t) {
    BitReader r(buf_.data(), t.offset + t.length);
    r.skip(t.offset);
    uint16_t count = r.u16();
    requireData(r);
    for (uint16_t i = 0; i < count && r.remaining() >= 2; ++i) {
      uint16_t id = r.u16();
      movie_.exports[r.strToEnd()] = id;
    }
  }

  void importAssets(const TagRef& t) {
    BitReader r(buf_.data(), t.offset + t.length);
    r.skip(t.offset);
    AssetImport import;
    import.url = r.strToEnd();
    if (t.code == tag::ImportAssets2) r.u16();  // two reserved bytes
    uint16_t count = r.u16();
    requireData(r);
    for (uint16_t i = 0; i < count && r.remaining() >= 2; ++i) {
      uint16_t id = r.u16();
      import.characters.emplace_back(id, r.strToEnd());
    }
    movie_.imports.push_back(std::move(import));
  }

  void defineOther(const TagRef& t) {
    BitReader r(buf_.data(), t.offset + t.length);
    r.skip(t.offset);
    Character c;
    switch (t.code) {
      case tag::DefineShape:
      case tag::DefineShape2:
      case tag::DefineShape3:
      case tag::DefineShape4:
      case tag::DefineMorphShape:
      case tag::DefineMorphShape2:
        c.kind = CharacterKind::Shape;
        c.id = r.u16();
        c.bounds = r.rect();
        requireData(r);
        c.definition = t;
        break;
      case tag::DefineText:
      case tag::DefineText2:
        c.kind = CharacterKind::Text;
        c.id = r.u16();
        c.bounds = r.rect();
        requireData(r);
        readGlyphRuns(r, c, t.code == tag::DefineText2);
        break;
      case tag::DefineEditText:
        c.kind = CharacterKind::EditText;
        c.id = r.u16();
        parseEditText(r, c);
        break;
      case tag::DefineButton:
      case tag::DefineButton2:
        c.kind = CharacterKind::Button;
        c.id = r.u16();
        requireData(r);
        c.definition = t;
        break;
      case tag::DefineFont2:
      case tag::DefineFont3: {
        // A damaged font costs its name only, not the movie.
        if (t.length < 5) return;
        c.kind = CharacterKind::Font;
        c.id = r.u16();
        uint8_t flags = r.u8();
        r.u8();  // language
        uint8_t length = r.u8();
        if (length > r.remaining()) length = uint8_t(r.remaining());
        std::string name;
        for (uint8_t i = 0; i < length; ++i) name += char(r.u8());
        // Names are stored with a terminating zero by some tools.
        while (!name.empty() && name.back() == '\0') name.pop_back();
        c.fontName = name;
        readFontCodes(r, c, flags, t.code == tag::DefineFont3 ? 20480 : 1024);
        break;
      }
      case tag::DefineFont:
        if (t.length < 2) return;
        c.kind = CharacterKind::Font;
        c.id = r.u16();
        break;
      case tag::DefineFontInfo:
      case tag::DefineFontInfo2:
        readFontInfo(r, t.code == tag::DefineFontInfo2);
        return;
      case tag::CSMTextSettings: {
        if (t.length < 12) return;
        auto it = movie_.characters.find(r.u16());
        if (it == movie_.characters.end() || !it->second.editText) return;
        EditTextInfo& info = *it->second.editText;
        uint8_t bits = r.u8();
        info.antiAlias = (bits >> 6) & 3;
        info.gridFit = (bits >> 3) & 7;
        uint32_t thickness = r.u32(), sharpness = r.u32();
        float f;
        std::memcpy(&f, &thickness, 4);
        info.thickness = f;
        std::memcpy(&f, &sharpness, 4);
        info.sharpness = f;
        return;
      }
      case tag::DefineSound: {
        if (t.length < 7) return;
        c.kind = CharacterKind::Sound;
        c.id = r.u16();
        static const double kRates[] = {5512.5, 11025, 22050, 44100};
        c.soundRate = kRates[(r.u8() >> 2) & 3];
        c.soundSamples = r.u32();
        c.definition = t;
        break;
      }
      case tag::DefineVideoStream: {
        if (t.length < 10) return;
        c.kind = CharacterKind::Video;
        c.id = r.u16();
        auto info = std::make_shared<VideoStreamInfo>();
        info->frameCount = r.u16();
        info->width = r.u16();
        info->height = r.u16();
        uint8_t flags = r.u8();
        info->deblocking = (flags >> 1) & 7;
        info->smoothing = flags & 1;
        info->codec = r.u8();
        c.bounds = Rect{0, info->width * 20, 0, info->height * 20};
        c.video = std::move(info);
        break;
      }
      case tag::VideoFrame: {
        // Frames belong to the stream defined before them.
        if (t.length < 4) return;
        uint16_t id = r.u16();
        uint16_t frame = r.u16();
        auto it = movie_.characters.find(id);
        if (it != movie_.characters.end() && it->second.video)
          it->second.video->packets[frame] = TagRef{t.code, t.offset + 4, t.length - 4};
        return;
      }
      case tag::DefineButtonSound: {
        uint16_t id = r.u16();
        if (!r.ok()) return;
        auto it = movie_.characters.find(id);
        if (it != movie_.characters.end() && it->second.kind == CharacterKind::Button)
          it->second.buttonSound = t;
        return;
      }
      case tag::DefineButtonCxform: {
        // Colours the whole of a button defined before it.
        uint16_t id = r.u16();
        // A cut-short colour tag costs the button its colours only.
        if (!r.ok()) return;
        auto it = movie_.characters.find(id);
        if (it != movie_.characters.end() && it->second.kind == CharacterKind::Button)
          it->second.buttonColour = t;
        return;
      }
      default:
        return;
    }
    movie_.characters[c.id] = std::move(c);
  }

  // The glyphs of static text, for scripts that read the text back. A
  // damaged record list keeps what was read before the damage.
  static void readGlyphRuns(BitReader& r, Character& c, bool rgba) {
    r.matrix();
    int glyphBits = r.u8(), advanceBits = r.u8();
    if (!r.ok() || glyphBits > 32 || advanceBits > 32) return;
    uint16_t font = 0;
    while (r.remaining() > 0) {
      uint8_t flags = r.u8();
      if (flags == 0) break;
      if (flags & 0x08) font = r.u16();
      if (flags & 0x04) r.skip(rgba ? 4 : 3);
      if (flags & 0x01) r.u16();
      if (flags & 0x02) r.u16();
      if (flags & 0x08) r.u16();  // height
      Character::GlyphRun run;
      run.fontId = font;
      uint8_t count = r.u8();
      for (uint8_t i = 0; i < count; ++i) {
        run.glyphs.push_back(uint16_t(r.ub(glyphBits)));
        r.ub(advanceBits);
      }
      r.align();
      if (!r.ok()) return;
      c.glyphRuns.push_back(std::move(run));
    }
  }

  // DefineFont2 and 3 after the name: the code of each glyph. A damaged
  // code table keeps the codes read before the damage.
  static void readFontCodes(BitReader& r, Character& c, uint8_t flags, double emUnits) {
    bool wideOffsets = flags & 0x08, wideCodes = flags & 0x04;
    auto layout = std::make_shared<Character::FontLayout>();
    layout->emUnits = emUnits;
    layout->bold = flags & 0x01;
    layout->italic = flags & 0x02;
    c.fontLayout = layout;
    uint16_t glyphs = r.u16();
    size_t tableStart = r.pos();
    uint32_t codesAt = 0;
    // One offset per glyph and then the code table's: glyphs + 1 of them.
    for (uint32_t i = 0; i <= glyphs && r.ok(); ++i) codesAt = wideOffsets ? r.u32() : r.u16();
    if (!r.ok() || glyphs == 0 || tableStart + codesAt < r.pos()) return;
    r.skip(tableStart + codesAt - r.pos());
    for (uint16_t i = 0; i < glyphs; ++i) {
      auto code = wideCodes ? r.u16() : r.u8();
      if (!r.ok()) return;
      c.fontCodes.push_back(code);
    }
    if (!(flags & 0x80)) return;
    // The layout: ascent, descent, leading, one advance per glyph, the
    // glyph bounds and the kerning pairs. A damaged one keeps what was read
    // whole.
    double ascent = r.u16(), descent = r.u16(), leading = int16_t(r.u16());
    if (!r.ok()) return;
    layout->ascent = ascent;
    layout->descent = descent;
    layout->leading = leading;
    std::vector<double> advances;
    for (uint16_t i = 0; i < glyphs && r.ok(); ++i) advances.push_back(int16_t(r.u16()));
    if (!r.ok()) return;
    layout->advances = std::move(advances);
    for (uint16_t i = 0; i < glyphs && r.ok(); ++i) r.rect();
    uint16_t pairs = r.u16();
    for (uint16_t i = 0; i < pairs && r.ok(); ++i) {
      uint16_t a = wideCodes ? r.u16() : r.u8();
      uint16_t b = wideCodes ? r.u16() : r.u8();
      double adjust = int16_t(r.u16());
      if (r.ok()) layout->kerning[{a, b}] = adjust;
    }
  }

  // DefineFontInfo gives an older font its codes; a damaged one changes
  // nothing it had not read whole.
  void readFontInfo(BitReader& r, bool hasLanguage) {
    uint16_t id = r.u16();
    if (!r.ok()) return;
    auto it = movie_.characters.find(id);
    if (it == movie_.characters.end() || it->second.kind != CharacterKind::Font) return;
    Character& font = it->second;
    uint8_t length = r.u8();
    std::string name;
    for (uint8_t i = 0; i < length; ++i) name += char(r.u8());
    if (!r.ok()) return;
    while (!name.empty() && name.back() == '\0') name.pop_back();
    font.fontName = name;
    bool wideCodes = r.u8() & 0x01;
    if (hasLanguage) r.u8();
    if (!r.ok()) return;
    font.fontCodes.clear();
    while (r.remaining() >= (wideCodes ? 2u : 1u))
      font.fontCodes.push_back(wideCodes ? r.u16() : r.u8());
  }

  Movie& movie_;
  const std::vector<uint8_t>& buf_;
};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int Timeline::findLabel(const std::string& label) const {
  std::string want = lower(label);
  for (const auto& [name, frame] : labels) {
    if (lower(name) == want) return frame;
  }
  return -1;
}

std::shared_ptr<Movie> parseMovie(std::vector<uint8_t> bytes) {
  if (bytes.size() < 8) throw MovieError("Not a Flash movie: the file is too short");
  char sig = char(bytes[0]);
  if ((sig != 'F' && sig != 'C') || bytes[1] != 'W' || bytes[2] != 'S') {
    throw MovieError(sig == 'Z' && bytes[1] == 'W' && bytes[2] == 'S'
                         ? "LZMA-compressed movies are not supported"
                         : "Not a Flash movie: bad signature");
  }
  auto movie = std::make_shared<Movie>();
  movie->version = bytes[3];
  movie->declaredLength = uint32_t(bytes[4]) | (uint32_t(bytes[5]) << 8) |
                          (uint32_t(bytes[6]) << 16) | (uint32_t(bytes[7]) << 24);
  if (sig == 'C') bytes = inflateBody(bytes, movie->declaredLength);
  if (bytes.size() > kMaxMovieBytes) throw MovieError("The movie is too large");
  movie->data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const auto& buf = *movie->data;
  BitReader r(buf.data(), buf.size());
  r.skip(8);
  movie->frame = r.rect();
  uint16_t rate = r.u16();
  movie->frameRate = rate / 256.0;
  if (movie->frameRate <= 0) movie->frameRate = 12;  // a zero rate plays as fast as the host allows
  movie->frameCount = r.u16();
  requireData(r);
  Parser p(*movie);
  p.readTimeline(r.pos(), buf.size(), movie->main, 0);
  if (movie->main.frames.empty()) movie->main.frames.emplace_back();
  return movie;
}

void resolveCharacter(std::shared_ptr<Movie>& movie, uint16_t& id) {
  for (int hops = 0; movie && hops < 8; ++hops) {
    auto it = movie->characters.find(id);
    if (it == movie->characters.end() || !it->second.importedFrom) return;
    id = it->second.importedId;
    movie = it->second.importedFrom;
  }
}

void linkImports(Movie& movie, const MovieLoader& load, int depth) {
  if (depth > 4) return;
  for (const AssetImport& import : movie.imports) {
    std::shared_ptr<Movie> lender;
    try {
      lender = load(import.url, movie);
    } catch (const std::exception&) {
    }
    if (!lender) continue;
    linkImports(*lender, load, depth + 1);
    for (const auto& [id, name] : import.characters) {
      auto exported = lender->exports.find(name);
      if (exported == lender->exports.end()) continue;
      auto defined = lender->characters.find(exported->second);
      if (defined == lender->characters.end()) continue;
      Character c;
      c.kind = defined->second.kind;
      c.id = id;
      c.bounds = defined->second.bounds;
      c.importedFrom = lender;
      c.importedId = exported->second;
      movie.characters[id] = std::move(c);
      // The name it was imported by is its linkage name here (attachMovie).
      movie.exports.emplace(name, id);
    }
  }
}

}  // namespace vantorel::player
