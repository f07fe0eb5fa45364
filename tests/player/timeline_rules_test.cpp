// The rules of the timeline and the display list as the player keeps them:
// what a jump back keeps, removes and makes anew, the depths of copies, and
// the order of a level's load event. Each case is a movie written in the
// assembler's text form and the trace it must give.

#include <gtest/gtest.h>

#include <string>

#include "player/engine.h"
#include "swfasm/assembler.h"

namespace vantorel::player {
namespace {

// Sprite 10 traces "made" from its first frame, once per instance; sprite
// 11 traces "made 11".
const char* const kSprites = R"(
version 6
frame
sprite 10
  frame
  doaction
    push "made"
    trace
  end
end
sprite 11
  frame
  doaction
    push "made 11"
    trace
  end
end
)";

// Traces typeof NAME.
std::string typeOf(const std::string& name) {
  return "doaction\npush \"" + name + "\"\ngetVariable\ntypeof\ntrace\nend\n";
}

// PlaceObject2 of sprite 10 at depth 1 with a ratio and a one-letter name.
std::string placeWithRatio(int ratio, char name) {
  static const char* const hex = "0123456789abcdef";
  std::string r = {hex[(ratio >> 4) & 15], hex[ratio & 15], hex[(ratio >> 12) & 15],
                   hex[(ratio >> 8) & 15]};
  return "tag 26 3201000a00" + r + std::string{hex[name >> 4], hex[name & 15]} + "00\n";
}

struct Case {
  const char* name;
  std::string timeline;  // after the sprites
  int frames;
  const char* trace;
};

class TimelineRules : public testing::TestWithParam<Case> {};

TEST_P(TimelineRules, Play) {
  const Case& c = GetParam();
  Engine e;
  std::string out;
  e.setTraceHandler([&](const std::string& t) { out += t + "\n"; });
  e.loadBytes(swfasm::assemble(std::string(kSprites) + c.timeline));
  for (int i = 0; i < c.frames; ++i) e.advanceFrame();
  EXPECT_EQ(out, c.trace);
}

const Case kCases[] = {
    // A loop back to the frame that placed a clip keeps that clip.
    {"LoopKeepsTheInstance", "place 10 1 \"a\"\nframe\n" + typeOf("a") + "frame\n", 7,
     "made\nmovieclip\nmovieclip\n"},
    // Going back before a clip was placed removes it; coming to the frame
    // again makes a new one.
    {"LoopRemovesWhatTheFrameLacks", typeOf("a") + "frame\nplace 10 1 \"a\"\nframe\n", 5,
     "undefined\nmade\nundefined\nmade\n"},
    // An instance of the same character with another ratio is another
    // instance: the jump back replaces it...
    {"OtherRatioIsMadeAnew",
     placeWithRatio(0, 'a') + "frame\nremove 1\n" + placeWithRatio(1, 'b') +
         "frame\ndoaction\ngotoFrame 0\nstop\nend\n" + typeOf("a") + typeOf("b"),
     3, "made\nmade\nmovieclip\nundefined\nmade\n"},
    // ...while one with the same character and ratio stays, name and all.
    {"SameCharacterAndRatioStays",
     placeWithRatio(0, 'a') + "frame\nremove 1\n" + placeWithRatio(0, 'b') +
         "frame\ndoaction\ngotoFrame 0\nstop\nend\n" + typeOf("a") + typeOf("b"),
     3, "made\nmade\nundefined\nmovieclip\n"},
    // Clips swapped between timeline depths stay where they are, though
    // each now stands where the frame has the other character.
    {"SwappedClipsStay", R"(place 10 1 "a"
place 11 2 "b"
frame
doaction
  push "b"
  getVariable
  push 1, "a"
  getVariable
  push "swapDepths"
  callMethod
  pop
  push 0, "a"
  getVariable
  push "getDepth"
  callMethod
  trace
end
frame
)",
     5, "made\nmade 11\n-16382\n-16383\n"},
    // A script's clip at a timeline depth the frame fills goes; one at a
    // script depth stays.
    {"ScriptClipsAtTimelineDepthsGo", "place 10 2 \"a\"\n" + typeOf("e") + typeOf("s") + R"(frame
doaction
  push -16382, "e", 2, "_root"
  getVariable
  push "createEmptyMovieClip"
  callMethod
  pop
  push 5, "s", 2, "_root"
  getVariable
  push "createEmptyMovieClip"
  callMethod
  pop
end
frame
)" + typeOf("e"),
     4, "made\nundefined\nundefined\nmovieclip\nmade\nundefined\nmovieclip\n"},
    // So does one at a depth the frame leaves empty.
    {"ScriptClipsAtFreeTimelineDepthsGo", typeOf("d") + R"(frame
doaction
  push -10, "d", 2, "_root"
  getVariable
  push "createEmptyMovieClip"
  callMethod
  pop
end
frame
)" + typeOf("d"),
     4, "undefined\nmovieclip\nundefined\n"},
    // removeMovieClip removes a clip at a script depth only: a timeline
    // clip once swapDepths moved it there.
    {"RemoveMovieClipAtScriptDepthsOnly", R"(place 10 1 "a"
doaction
  push 0, "a"
  getVariable
  push "removeMovieClip"
  callMethod
  pop
  push "a"
  getVariable
  typeof
  trace
  push 3, 1, "a"
  getVariable
  push "swapDepths"
  callMethod
  pop
  push "a"
  getVariable
  removeSprite
  push "a"
  getVariable
  typeof
  trace
  stop
end
)",
     1, "made\nmovieclip\nundefined\n"},
    // attachMovie makes nothing beyond script depths -16384 to 2130690044.
    {"AttachWithinTheDepthRange", R"(tag 56 01000a007300
doaction
  push -16385, "x", "s", 3, "_root"
  getVariable
  push "attachMovie"
  callMethod
  typeof
  trace
  push 2130690045, "y", "s", 3, "_root"
  getVariable
  push "attachMovie"
  callMethod
  typeof
  trace
  push 2130690044, "z", "s", 3, "_root"
  getVariable
  push "attachMovie"
  callMethod
  typeof
  trace
  stop
end
)",
     1, "undefined\nundefined\nmovieclip\nmade\n"},
    // A frame given as a number that is not whole names a label.
    {"FractionalFramesAreLabels", R"(doaction
  push 2.5
  gotoFrame2
  push "_currentframe"
  getVariable
  trace
  push 1.5
  gotoFrame2
  push "_currentframe"
  getVariable
  trace
end
frame
frame "2.5"
frame
)",
     1, "3\n3\n"},
    // A frame given as text may start with a target path, ended by its last
    // colon or dot; with no clip before the dot the text is a label. Call
    // runs the frame's actions at once, a goto's run after the script.
    {"FramesNamedThroughPaths", R"(sprite 12
  frame
  doaction
    stop
  end
  frame
  doaction
    push "a2"
    trace
  end
  frame
  doaction
    push "a3"
    trace
  end
end
place 12 1 "a"
doaction
  push "a.2"
  call
  push "_root.a:3"
  call
  push "/a/2"
  call
  push "_root.a.3"
  gotoFrame2
  push "a._currentframe"
  getVariable
  trace
  push "x.5"
  gotoFrame2
  push "_currentframe"
  getVariable
  trace
end
frame
frame "x.5"
frame
)",
     1, "a2\na3\n3\n3\na3\n"},
    // A clip createEmptyMovieClip makes runs its onConstruct at once; what
    // that throws is reported and the script goes on.
    {"EmptyClipsRunOnConstruct", R"(doaction
  push "MovieClip"
  getVariable
  push "prototype"
  getMember
  push "onConstruct"
  function ''
    push "construct "
    push "this"
    getVariable
    push "_name"
    getMember
    add2
    trace
    push "thrown"
    throw
  end
  setMember
  push 1, "k", 2, "_root"
  getVariable
  push "createEmptyMovieClip"
  callMethod
  pop
  push "after"
  trace
end
)",
     1, "construct k\nWarning: Uncaught exception, thrown\nafter\n"},
    // Init actions run once, for a sprite defined by then: not for one
    // defined later in the file, nor for an id nothing defines.
    {"InitActionsNeedTheirSprite", R"(initaction 12
  push "init 12"
  trace
end
sprite 12
  frame
end
initaction 10
  push "init 10"
  trace
end
initaction 10
  push "init 10 again"
  trace
end
initaction 99
  push "init 99"
  trace
end
frame
)",
     2, "init 10\n"},
    // Once a script has moved a clip, placement tags move it no more; a
    // clip no script moved follows them (both tags move to x 20).
    {"ScriptMovedClipsStayPut", R"(place 10 1 "a"
place 11 2 "b"
doaction
  push "a"
  getVariable
  push "_x", 50
  setMember
end
frame
tag 26 05010014c80000
tag 26 05020014c80000
doaction
  push "a"
  getVariable
  push "_x"
  getMember
  trace
  push "b"
  getVariable
  push "_x"
  getMember
  trace
  stop
end
)",
     2, "made\nmade 11\n50\n20\n"},
    // A level's load event follows its first frame's actions.
    {"LevelLoadsAfterItsFirstFrame", R"(doaction
  push "this"
  getVariable
  push "onLoad"
  function ''
    push "load"
    trace
  end
  setMember
  push "frame"
  trace
end
)",
     2, "frame\nload\n"},
    // CloneSprite takes a depth of the display list, where script depth 0
    // is 16384 (the compiler adds it); duplicateMovieClip a script depth.
    {"CopiesTakeTheirDepths", R"(place 10 1 "a"
doaction
  push "a", "b", 16389
  cloneSprite
  push 0, "b"
  getVariable
  push "getDepth"
  callMethod
  trace
  push 7, "c", 2, "a"
  getVariable
  push "duplicateMovieClip"
  callMethod
  pop
  push 0, "c"
  getVariable
  push "getDepth"
  callMethod
  trace
  stop
end
)",
     1, "made\n5\n7\nmade\nmade\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TimelineRules, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
}  // namespace vantorel::player
