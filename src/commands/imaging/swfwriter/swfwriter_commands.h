#pragma once
// "vantorel.jpgtoswf": a JPEG picture becomes a one-frame Flash movie that
// shows it at its pixel size.

#include <string>

#include "bridge/command_table.h"
#include "bridge/family.h"

namespace vantorel {

struct SwfWriterState : FamilyState {};

void addSwfWriterCommands(CommandTable& table, SwfWriterState& state);
const Family& swfwriterFamily();

// Writes the movie for the JPEG file at `picture` and answers its name;
// throws CommandError when the picture cannot be read or decoded, or the
// movie cannot be written (nothing is left behind then).
std::string writePictureMovie(const std::string& picture);

}  // namespace vantorel
