// Video: pictures decoded from small FLV files ffmpeg makes at test time
// (Sorenson H.263 and Screen video), an embedded stream in a made-up
// movie, and NetStream playing a file into a Video object.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "player/engine.h"
#include "player/render/renderer.h"
#include "player/render/tag_writer.h"
#include "player/video/decoder.h"
#include "player/video/flv.h"
#include "swfasm/assembler.h"

namespace vantorel::player::render {
namespace {

using test::TagWriter;
using video::Container;
using video::Decoder;
using video::FlvFile;
using video::Picture;

class Video : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "player_video_test";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  }
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vantorel-video-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // An FLV of `frames` pictures, each a solid colour in turn from `colours`
  // (0xRRGGBB), at 10 frames a second.
  std::vector<uint8_t> makeFlv(const std::string& name, const std::vector<uint32_t>& colours, int w,
                               int h, const std::string& codec = "flv") {
    // One source of the first colour; each later frame is filled over.
    auto hex = [](uint32_t c) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%06x", unsigned(c));
      return std::string(buf);
    };
    std::string filter = "color=c=" + hex(colours[0]) + ":s=" + std::to_string(w) + "x" +
                         std::to_string(h) + ":r=10:d=" + std::to_string(colours.size() / 10.0);
    for (size_t i = 1; i < colours.size(); ++i)
      filter +=
          ",drawbox=c=" + hex(colours[i]) + ":t=fill:enable='eq(n," + std::to_string(i) + ")'";
    auto out = dir / name;
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"" + filter +
                      "\" -c:v " + codec + " -q:v 2 -g 100 " + out.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  QImage draw() {
    QImage image(engine->frameWidth(), engine->frameHeight(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgb(QRgb(0xff000000u | engine->backgroundColour())));
    QPainter painter(&image);
    renderer.render(painter, engine->stage(), image.rect(), {});
    painter.end();
    return image;
  }

  std::filesystem::path dir;
  std::unique_ptr<Engine> engine;
  Renderer renderer;
};

::testing::AssertionResult near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > tolerance) {
      char buf[80];
      std::snprintf(buf, sizeof buf, "got #%06x, want #%06x", unsigned(got & 0xffffff),
                    unsigned(want & 0xffffff));
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

// Decodes every packet of a file; the pictures in order.
std::vector<Picture> decodeAll(const std::vector<uint8_t>& bytes, const FlvFile& flv) {
  std::vector<Picture> pictures;
  std::unique_ptr<Decoder> decoder;
  for (const auto& p : flv.video) {
    if (!decoder) decoder = Decoder::create(p.codec, Container::Flv);
    if (!decoder) break;
    Picture pic;
    if (decoder->decode(bytes.data() + p.offset, p.size, pic)) pictures.push_back(pic);
  }
  return pictures;
}

TEST_F(Video, FlvFramesDecodeToTheirColours) {
  const std::vector<uint32_t> colours = {0xc02020, 0x20c040, 0x3040d0, 0x808080, 0xffffff};
  struct Case {
    const char* codec;
    int codecId;
    int tolerance;
  } cases[] = {// drawbox fills in YUV: even screen video sees its rounding
               {"flv", video::kH263, 8},
               {"flashsv", video::kScreen, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    auto bytes = makeFlv(std::string("colours-") + c.codec + ".flv", colours, 48, 32, c.codec);
    FlvFile flv = video::parseFlv(bytes.data(), bytes.size());
    ASSERT_TRUE(flv.valid);
    ASSERT_EQ(flv.video.size(), colours.size());
    EXPECT_TRUE(flv.video[0].keyframe);
    for (size_t i = 0; i < flv.video.size(); ++i) {
      EXPECT_EQ(flv.video[i].codec, c.codecId);
      EXPECT_EQ(flv.video[i].timeMs, 100 * i);
    }
    if (c.codecId == video::kH263) {
      // The picture header says what the FLV tag says.
      for (const auto& p : flv.video)
        EXPECT_EQ(video::isKeyframe(p.codec, Container::Flv, bytes.data() + p.offset, p.size),
                  p.keyframe);
    }
    auto pictures = decodeAll(bytes, flv);
    ASSERT_EQ(pictures.size(), colours.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(pictures[i].width, 48);
      ASSERT_EQ(pictures[i].height, 32);
      for (auto [x, y] : {std::pair{0, 0}, {24, 16}, {47, 31}})
        EXPECT_TRUE(near(pictures[i].pixels[size_t(y * 48 + x)], colours[i], c.tolerance));
      EXPECT_EQ(pictures[i].pixels[0] >> 24, 0xffu);
    }
  }
}

TEST_F(Video, MetadataAndDamagedFiles) {
  auto bytes = makeFlv("meta.flv", {0x102030, 0x405060}, 32, 16);
  FlvFile flv = video::parseFlv(bytes.data(), bytes.size());
  ASSERT_FALSE(flv.scripts.empty());
  EXPECT_EQ(flv.scripts[0].name, "onMetaData");
  std::map<std::string, double> numbers;
  for (const auto& [name, v] : flv.scripts[0].value.members)
    if (v.type == video::AmfValue::Type::Number) numbers[name] = v.number;
  EXPECT_EQ(numbers["width"], 32);
  EXPECT_EQ(numbers["height"], 16);
  EXPECT_EQ(numbers["videocodecid"], 2);

  // A file cut anywhere keeps the whole tags before the cut.
  for (size_t cut : {size_t(0), size_t(5), size_t(13), bytes.size() / 2, bytes.size() - 1}) {
    FlvFile part = video::parseFlv(bytes.data(), cut);
    EXPECT_EQ(part.valid, cut >= 9);
    EXPECT_LE(part.video.size(), flv.video.size());
    for (const auto& p : part.video) EXPECT_LE(p.offset + p.size, cut);
  }
  EXPECT_EQ(flv.video.size(), 2u);
  std::vector<uint8_t> notFlv = {'F', 'W', 'S', 1, 0, 0, 0, 0, 9};
  EXPECT_FALSE(video::parseFlv(notFlv.data(), notFlv.size()).valid);

  // Damaged packets give no picture and leave the last one alone; codecs
  // without a decoder give none.
  for (int codec : {video::kH263, video::kScreen, video::kVp6, video::kVp6Alpha}) {
    SCOPED_TRACE(codec);
    auto d = Decoder::create(codec, Container::Flv);
    ASSERT_TRUE(d);
    Picture pic;
    pic.width = 7;
    std::vector<uint8_t> junk(64, 0xa5);
    EXPECT_FALSE(d->decode(junk.data(), junk.size(), pic));
    EXPECT_FALSE(d->decode(nullptr, 0, pic));
    EXPECT_EQ(pic.width, 7);
  }
  EXPECT_FALSE(Decoder::create(1, Container::Swf));
  EXPECT_FALSE(Decoder::create(7, Container::Flv));
}

TEST_F(Video, LimitedRangeColourConversion) {
  struct Case {
    uint8_t y, u, v, a;
    uint32_t want;  // premultiplied ARGB
  } cases[] = {
      {16, 128, 128, 255, 0xff000000},   // black
      {235, 128, 128, 255, 0xffffffff},  // white
      {0, 128, 128, 255, 0xff000000},    // below black clamps
      {126, 128, 128, 255, 0xff808080},  // middle grey
      {81, 90, 240, 255, 0xfffe0000},    // red
      {145, 54, 34, 255, 0xff00ff01},    // green
      {41, 240, 110, 255, 0xff0000ff},   // blue
      {235, 128, 128, 128, 0x80808080},  // half-clear white, premultiplied
      {235, 128, 128, 0, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.y));
    // A 2x2 picture of one colour: every pixel the same.
    uint8_t y[4] = {c.y, c.y, c.y, c.y}, a[4] = {c.a, c.a, c.a, c.a};
    uint32_t out[4];
    video::yuvToArgb(2, 2, y, 2, &c.u, 1, &c.v, 1, a, 2, out);
    for (uint32_t p : out) {
      EXPECT_EQ(p >> 24, c.want >> 24);
      EXPECT_TRUE(near(p, c.want, 1));
    }
  }
}

// A movie with an embedded stream of two frames (taken from an FLV ffmpeg
// made), placed at 10,10 and shown at twice its size; the second frame
// moves the ratio on.
TEST_F(Video, EmbeddedStreamFollowsTheRatio) {
  auto bytes = makeFlv("embed.flv", {0xd02020, 0x2040e0}, 32, 16);
  FlvFile flv = video::parseFlv(bytes.data(), bytes.size());
  ASSERT_EQ(flv.video.size(), 2u);
  std::string src = "size 100 60\nbackground #000000\n";
  TagWriter def;
  def.u16(1).u16(2).u16(64).u16(32).u8(0).u8(video::kH263);
  src += "tag 60 " + def.hex() + "\n";
  for (int i = 0; i < 2; ++i) {
    TagWriter frame;
    frame.u16(1).u16(uint16_t(i));
    frame.bytes(std::vector<uint8_t>(
        bytes.begin() + long(flv.video[size_t(i)].offset),
        bytes.begin() + long(flv.video[size_t(i)].offset + flv.video[size_t(i)].size)));
    src += "tag 61 " + frame.hex() + "\n";
  }
  // PlaceObject2 with a ratio: depth 1, character 1 at (10, 10).
  TagWriter place;
  place.u8(0x02 | 0x04 | 0x10).u16(1).u16(1).ub(0, 1).ub(0, 1).ub(10, 5).sb(200, 10).sb(200, 10);
  place.align().u16(0);
  src += "tag 26 " + place.hex() + "\nframe\n";
  TagWriter move;
  move.u8(0x01 | 0x10).u16(1).u16(1);
  src += "tag 26 " + move.hex() + "\n";
  engine = std::make_unique<Engine>();
  engine->loadBytes(swfasm::assemble(src));
  engine->advanceFrame();
  QImage first = draw();
  EXPECT_TRUE(near(first.pixel(40, 25), 0xd02020, 8));
  EXPECT_TRUE(near(first.pixel(72, 40), 0xd02020, 8));  // stretched to 64x32
  EXPECT_EQ(first.pixel(80, 50) & 0xffffff, 0u);
  EXPECT_EQ(first.pixel(5, 5) & 0xffffff, 0u);
  engine->advanceFrame();
  QImage second = draw();
  EXPECT_TRUE(near(second.pixel(40, 25), 0x2040e0, 8));
}

// NetStream plays a file into a Video object from the library: statuses,
// metadata, time, and the pictures on the movie clock.
TEST_F(Video, NetStreamPlaysAFileIntoAVideo) {
  auto bytes = makeFlv("clip.flv", {0xe0e020, 0x20e0e0, 0xe020e0}, 32, 32);
  std::string src = "version 8\nsize 64 64\nbackground #000000\nrate 10\n";
  TagWriter def;
  def.u16(1).u16(0).u16(32).u16(32).u8(0).u8(0);
  src += "tag 60 " + def.hex() + "\nplace 1 1 \"vid\"\n";
  src += R"(doaction
  push "nc"
  push 0, "NetConnection"
  newobject
  setvariable
  push null, 1, "nc"
  getvariable
  push "connect"
  callmethod
  trace
  push "ns"
  push "nc"
  getvariable
  push 1, "NetStream"
  newobject
  setvariable
  push "ns"
  getvariable
  push "onStatus"
  function '' i
    push "i"
    getvariable
    push "code"
    getmember
    trace
  end
  setmember
  push "ns"
  getvariable
  push "onMetaData"
  function '' m
    push "meta "
    push "m"
    getvariable
    push "width"
    getmember
    add2
    trace
  end
  setmember
  push "ns"
  getvariable
  push 1, "vid"
  getvariable
  push "attachVideo"
  callmethod
  pop
  push "CLIP", 1, "ns"
  getvariable
  push "play"
  callmethod
  pop
  push "missing"
  push "nc"
  getvariable
  push 1, "NetStream"
  newobject
  setvariable
  push "missing"
  getvariable
  push "onStatus"
  push "ns"
  getvariable
  push "onStatus"
  getmember
  setmember
  push "missing.flv", 1, "missing"
  getvariable
  push "play"
  callmethod
  pop
end
frame
frame
frame
frame
frame
frame
doaction
  push true, 1, "ns"
  getvariable
  push "pause"
  callmethod
  pop
  push 0.1, 1, "ns"
  getvariable
  push "seek"
  callmethod
  pop
  push "ns"
  getvariable
  push "time"
  getmember
  trace
  stop
end
)";
  // Files are named as the movie names them; a full path needs no base.
  src.replace(src.find("CLIP"), 4, (dir / "clip.flv").string());
  auto swf = swfasm::assemble(src);
  engine = std::make_unique<Engine>();
  std::string traces;
  engine->setTraceHandler([&](const std::string& t) { traces += t + "\n"; });
  std::ofstream(dir / "clip.flv", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  engine->loadBytes(swf, (dir / "movie.swf").string());
  engine->advanceFrame();
  engine->advanceFrame();
  EXPECT_TRUE(near(draw().pixel(16, 16), 0xe0e020, 8));
  for (int i = 0; i < 2; ++i) engine->advanceFrame();
  EXPECT_TRUE(near(draw().pixel(16, 16), 0xe020e0, 8));
  // Frame 7 pauses the ended stream and seeks back to its second picture,
  // which the next frame shows and keeps.
  for (int i = 0; i < 4; ++i) engine->advanceFrame();
  EXPECT_TRUE(near(draw().pixel(16, 16), 0x20e0e0, 8));
  engine->advanceFrame();
  EXPECT_TRUE(near(draw().pixel(16, 16), 0x20e0e0, 8));
  EXPECT_EQ(traces,
            "true\nNetStream.Play.Start\nNetStream.Buffer.Full\nmeta 32\n"
            "NetStream.Play.StreamNotFound\n"
            "NetStream.Play.Stop\nNetStream.Buffer.Flush\nNetStream.Buffer.Empty\n"
            "0.1\nNetStream.Pause.Notify\nNetStream.Seek.Notify\n");
}

}  // namespace
}  // namespace vantorel::player::render
