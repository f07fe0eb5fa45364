#pragma once
// Movies whose scripts call a command that waits ("wait"), for the tests of
// scripts held while the movie plays on. The host answers "wait" by letting
// frames play (the widget's clock, or the test calling advanceFrame).

#include <string>

namespace vantorel::testing {

// Where the held call comes from.
enum class HeldFrom { FrameScript, ButtonHandler, Interval };

inline const char* heldFromName(HeldFrom from) {
  switch (from) {
    case HeldFrom::FrameScript:
      return "FrameScript";
    case HeldFrom::ButtonHandler:
      return "ButtonHandler";
    case HeldFrom::Interval:
      return "Interval";
  }
  return "";
}

// The function `held` keeps fresh objects in every place a script can hold
// one (operand stack, a register, a local, an array, a with block, its
// argument and arguments, this) and nowhere else, calls "wait" with the
// object of the with block as its innermost scope, then traces what each
// holds. While it waits, frames 3 and 4 play 70 times, making garbage each
// time (enough for collections to run), then trace "played 70" and stop.
//
// The button (character 2, on the whole stage) runs `held` on release
// when it is the source; an interval set in frame 1 runs it once.
inline std::string heldScriptMovie(HeldFrom from, int rate = 60) {
  const std::string callHeld = R"(
    push "v", "argument", 1
    initObject
    push "v", "this", 1
    initObject
    push 2, "held"
    getVariable
    push "call"
    callMethod
    pop
)";
  std::string m = "version 8\nsize 200 200\nrate " + std::to_string(rate) + R"(
frame
rect 1 200 200 #336699
button 2
  record 1 up over down hit
  on release
)" + (from == HeldFrom::ButtonHandler ? callHeld : "    push 0\n    pop\n") +
                  R"(  end
end
doaction
  function2 held 4 0 1:arg
    push "v", "register", 1
    initObject
    storeRegister 2
    pop
    push "local", "v", "local", 1
    initObject
    defineLocal
    push "list", "v", "array", 1
    initObject
    push 1
    initArray
    defineLocal
    push "v", "stack", 1
    initObject
    push "v", "with", 1
    initObject
    with
      push "waiting"
      trace
      fscommand "wait" ""
      push "v"
      getVariable
      trace
    end
    push "v"
    getMember
    trace
    push r:2, "v"
    getMember
    trace
    push "local"
    getVariable
    push "v"
    getMember
    trace
    push "list"
    getVariable
    push 0
    getMember
    push "v"
    getMember
    trace
    push r:1, "v"
    getMember
    trace
    push "arguments"
    getVariable
    push 0
    getMember
    push "v"
    getMember
    trace
    push "this"
    getVariable
    push "v"
    getMember
    trace
  end
  push "n", 0
  setVariable
  push "frame 1"
  trace
)" +
                  (from == HeldFrom::Interval ? R"(
  function fire
    push "id"
    getVariable
    push 1, "clearInterval"
    callFunction
    pop
)" + callHeld + R"(  end
  push "id", 1, "fire"
  getVariable
  push 2, "setInterval"
  callFunction
  setVariable
)"
                                              : "") +
                  R"(end
place 2 1 "b"
frame
doaction
)" + (from == HeldFrom::FrameScript ? callHeld : "") +
                  R"(end
frame "loop"
doaction
  push "i", 0
  setVariable
junk:
  push "junk", "a", "b", 1
  initObject
  setVariable
  push "i", "i"
  getVariable
  increment
  setVariable
  push "i"
  getVariable
  push 300
  less2
  if junk
  push "n", "n"
  getVariable
  increment
  setVariable
end
frame
doaction
  push "n"
  getVariable
  push 70
  less2
  not
  if done
  push "loop"
  gotoFrame2 play
  jump out
done:
  push "played ", "n"
  getVariable
  add2
  trace
  stop
out:
end
)";
  return m;
}

// What heldScriptMovie traces, from the first frame to the stop.
inline const char* heldScriptTrace() {
  return "frame 1\nwaiting\nplayed 70\nwith\nstack\nregister\nlocal\narray\nargument\nargument\n"
         "this\n";
}

}  // namespace vantorel::testing
