#pragma once
// The parsed form of one SWF movie: header, the main timeline's frames and
// the character dictionary. Tag bodies stay in the decompressed byte buffer
// and are referenced by offset, so parsing is cheap and nothing is copied.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/swf/bits.h"

namespace vantorel::player {

// A movie that cannot be read: bad signature, truncated data, lengths that
// point outside the file.
class MovieError : public std::runtime_error {
 public:
  explicit MovieError(const std::string& message) : std::runtime_error(message) {}
};

using ByteBuffer = std::shared_ptr<const std::vector<uint8_t>>;

struct TagRef {
  uint16_t code = 0;
  uint32_t offset = 0;  // start of the body in the movie's buffer
  uint32_t length = 0;
};

// Frames of a timeline: the control tags of each frame in file order.
struct Timeline {
  std::vector<std::vector<TagRef>> frames;
  std::vector<std::pair<std::string, int>> labels;  // label, 0-based frame
  // Ended by an End tag right after a ShowFrame: only then does the
  // playhead loop back; an unfinished sprite waits on its last frame.
  bool complete = true;
  // A sprite's frame count as its DefineSprite tag gives it (what
  // _totalframes reports); -1 for the main timeline.
  int declaredFrames = -1;
  // The stream sound's format from the timeline's SoundStreamHead, when it
  // has one: its blocks play as the frames that hold them do.
  bool hasStream = false;
  uint8_t streamFlags = 0;  // the format byte, as in DefineSound
  int findLabel(const std::string& label) const;  // -1 when absent
};

enum class CharacterKind {
  Shape,
  Sprite,
  EditText,
  Button,
  Text,
  Bitmap,
  Sound,
  Font,
  Video,
  Other
};

// An embedded video stream: DefineVideoStream's settings and the packet of
// each VideoFrame tag met so far, by frame number.
struct VideoStreamInfo {
  int frameCount = 0;
  int width = 0, height = 0;  // pixels
  int deblocking = 0;         // 0: as the packets say, 1 off, 2.. on
  bool smoothing = false;
  int codec = 0;
  std::map<uint16_t, TagRef> packets;  // the codec's bytes of each frame
};

struct EditTextInfo {
  Rect bounds;
  std::string variable;
  std::string initialText;
  bool html = false, multiline = false, wordWrap = false, password = false;
  bool readOnly = false, border = false, selectable = true;
  bool useOutlines = false;  // draws with the font's embedded glyphs
  bool autoSize = false;     // fits its text, keeping the left edge
  uint16_t fontHeight = 240;
  uint32_t textColor = 0xff000000;
  int maxLength = 0;
  uint16_t fontId = 0;  // 0: none given
  bool hasLayout = false;
  int align = 0;  // 0 left, 1 right, 2 center, 3 justify
  int leftMargin = 0, rightMargin = 0, indent = 0, leading = 0;  // twips
  // From CSMTextSettings: 0 normal, 1 advanced; grid fit 0 none, 1 pixel,
  // 2 subpixel.
  int antiAlias = 0, gridFit = 1;
  double thickness = 0, sharpness = 0;
};

struct ShapeOutline;
struct Movie;

struct Character {
  CharacterKind kind = CharacterKind::Other;
  uint16_t id = 0;
  Rect bounds;
  std::shared_ptr<Timeline> timeline;  // sprites
  std::shared_ptr<EditTextInfo> editText;
  std::string fontName;             // fonts
  std::vector<uint16_t> fontCodes;  // fonts: glyph index -> character code
  // Fonts: how text in them is laid out, in glyph units (1024 to the em,
  // 20480 for DefineFont3); no advances when the font has no layout.
  struct FontLayout {
    double emUnits = 1024;
    bool bold = false, italic = false;
    double ascent = 0, descent = 0, leading = 0;
    std::vector<double> advances;  // by glyph index
    std::map<std::pair<uint16_t, uint16_t>, double> kerning;  // by character codes
  };
  std::shared_ptr<const FontLayout> fontLayout;
  // Static text: the glyph indices of each text record and their font.
  struct GlyphRun {
    uint16_t fontId = 0;
    std::vector<uint16_t> glyphs;
  };
  std::vector<GlyphRun> glyphRuns;
  std::shared_ptr<VideoStreamInfo> video;  // video streams
  // Shapes and buttons: the defining tag, read when needed.
  TagRef definition;
  // Shapes: the outline, once a hit test needed it.
  std::shared_ptr<const ShapeOutline> outline;
  // Event sounds: samples per channel and the rate they play at; the
  // DefineSound tag is their definition.
  uint32_t soundSamples = 0;
  double soundRate = 0;
  TagRef buttonColour;  // DefineButtonCxform of a first-kind button
  TagRef buttonSound;   // DefineButtonSound: a sound for each state change
  // A character taken from another movie by ImportAssets: that movie and
  // its id there define it.
  std::shared_ptr<Movie> importedFrom;
  uint16_t importedId = 0;
};

// An ImportAssets tag: the movie named by url lends the characters it
// exports under these names, to be known here by these ids.
struct AssetImport {
  std::string url;
  std::vector<std::pair<uint16_t, std::string>> characters;
};

struct Movie {
  int version = 0;
  uint32_t declaredLength = 0;
  Rect frame;
  double frameRate = 12;
  int frameCount = 1;
  uint32_t backgroundColour = 0xffffffff;  // 0xAARRGGBB; white until set
  // From the ScriptLimits tag: how deep calls may nest, the running action
  // list included; 0 when the movie does not say.
  int maxRecursionDepth = 0;
  ByteBuffer data;
  Timeline main;
  std::map<uint16_t, Character> characters;
  std::map<std::string, uint16_t> exports;  // export name -> character id
  std::vector<AssetImport> imports;
  // Sprites whose init actions have run: the first DoInitAction met for a
  // sprite runs, once for this loaded movie; later ones for it do not.
  std::set<uint16_t> initActionsRun;
  std::string url;  // where the movie came from
  // Event sounds decoded to 44.1 kHz stereo, once each.
  std::map<uint16_t, std::shared_ptr<const std::vector<int16_t>>> decodedSounds;

  const uint8_t* bytes(const TagRef& t) const { return data->data() + t.offset; }
};

// Limit on the decompressed size of a movie, so a small compressed file
// cannot claim gigabytes.
inline constexpr uint32_t kMaxMovieBytes = 256u * 1024u * 1024u;

// Reads a whole movie; throws MovieError when it is malformed.
std::shared_ptr<Movie> parseMovie(std::vector<uint8_t> bytes);

// The movie and id that really define a character, imports followed.
void resolveCharacter(std::shared_ptr<Movie>& movie, uint16_t& id);

// Gives an importing movie the characters its imports name, each from the
// movie load reads (given the URL as the tag writes it and the importing
// movie); names that movie does not export stay undefined, as does
// everything when it cannot be read. The lending movies' own imports are
// followed a few levels deep.
using MovieLoader =
    std::function<std::shared_ptr<Movie>(const std::string& url, const Movie& importer)>;
void linkImports(Movie& movie, const MovieLoader& load, int depth = 0);

// SWF tag codes used by the engine.
namespace tag {
enum : uint16_t {
  End = 0,
  ShowFrame = 1,
  DefineShape = 2,
  PlaceObject = 4,
  RemoveObject = 5,
  DefineBits = 6,
  DefineButton = 7,
  SetBackgroundColor = 9,
  DefineFont = 10,
  DefineText = 11,
  DoAction = 12,
  DefineSound = 14,
  DefineFontInfo = 13,
  DefineFont2 = 48,
  DefineFontInfo2 = 62,
  DefineFont3 = 75,
  DefineShape2 = 22,
  PlaceObject2 = 26,
  RemoveObject2 = 28,
  DefineShape3 = 32,
  DefineText2 = 33,
  DefineButtonCxform = 23,
  DefineButton2 = 34,
  DefineEditText = 37,
  DefineSprite = 39,
  FrameLabel = 43,
  DefineMorphShape = 46,
  ExportAssets = 56,
  ImportAssets = 57,
  ImportAssets2 = 71,
  DoInitAction = 59,
  ScriptLimits = 65,
  CSMTextSettings = 74,
  PlaceObject3 = 70,
  DefineShape4 = 83,
  DefineMorphShape2 = 84,
  JpegTables = 8,
  DefineBitsLossless = 20,
  DefineBitsJpeg2 = 21,
  DefineBitsJpeg3 = 35,
  DefineBitsLossless2 = 36,
  DefineBitsJpeg4 = 90,
  StartSound = 15,
  DefineButtonSound = 17,
  SoundStreamHead = 18,
  SoundStreamBlock = 19,
  SoundStreamHead2 = 45,
  StartSound2 = 89,
  DefineVideoStream = 60,
  VideoFrame = 61,
};
}

}  // namespace vantorel::player
