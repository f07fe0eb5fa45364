/*
 * Turns a JPEG file into a one-frame movie: readPicture loads the whole file into shared bytes,
 * jpegSize decodes them to check the format and get width and height, and writePictureMovie passes
 * the same bytes and size to a MovieBuilder. The builder calls run in a fixed order: create,
 * background, shape, placement, frame count, then save. Any std::exception from the builder
 * becomes a CommandError. addSwfWriterCommands registers the single command, and swfwriterFamily
 * builds the family once, with an empty state.
 */
#include "commands/imaging/swfwriter/swfwriter_commands.h"

#include <QSize>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "bridge/call.h"
#include "bridge/errors.h"
#include "imaging/file_names.h"
#include "imaging/picture_files.h"
#include "imaging/swf/movie_builder.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "swfwriter";
constexpr uint32_t kWhite = 0xffffff;
constexpr int kFrameRate = 10;

// The picture's bytes, read once: the movie is written straight from them.
imaging::swf::SharedBytes readPicture(const std::string& path) {
  // The error_code overload keeps is_regular_file from throwing, so a missing path, a folder and
  // an unreadable path all end as the same "Cannot open file" error.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    throw CommandError("Cannot open file " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError("Cannot open file " + path);
  // The istreambuf_iterator pair copies every byte unformatted, including newlines and NULs, into
  // the buffer the movie later embeds.
  auto bytes = std::make_shared<imaging::swf::Bytes>(std::istreambuf_iterator<char>(in),
                                                     std::istreambuf_iterator<char>());
  return bytes;
}

}  // namespace

std::string writePictureMovie(const std::string& picture) {
  const imaging::swf::SharedBytes bytes = readPicture(picture);
  // Decoding proves the file a JPEG picture and gives its size.
  const QSize size = imaging::pictures::jpegSize(
      picture, reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::string movieName = imaging::movieNameFor(picture);

  imaging::swf::MovieBuilder builder;
  try {
    builder.CreateMovie();
    builder.SetBackground(kWhite);
    // The shape sits at the origin with the picture's own width and height, and SaveMovie uses
    // that same size, so the picture exactly fills the stage.
    const uint16_t shape = builder.AddJpegShape(bytes, 0, 0, size.width(), size.height());
    builder.PlaceCharacter(shape, std::nullopt, 1);
    builder.AddFrames(1);
    builder.SaveMovie(movieName, size.width(), size.height(), kFrameRate);
  } catch (const std::exception& e) {
    // Builder failures keep their message text and reach the caller as a CommandError.
    throw CommandError(e.what());
  }
  return movieName;
}

void addSwfWriterCommands(CommandTable& table, SwfWriterState&) {
  table.add({"vantorel.jpgtoswf",
             kFamily,
             {ParamSpec{"JPEG file"}},
             "Writes a one-frame movie showing the JPEG picture at its size beside it: the "
             "picture's name with \".swf\" in place of its extension (\".jpg\", \".jpeg\" or any "
             "other), or added when it has none.",
             [](Call& call) { writePictureMovie(call.path(1)); }});
}

const Family& swfwriterFamily() {
  static const Family family = makeFamily<SwfWriterState>(
      "swfwriter", [](FamilyContext&) { return std::make_unique<SwfWriterState>(); },
      addSwfWriterCommands);
  return family;
}

}  // namespace vantorel
