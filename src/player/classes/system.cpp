// System: capabilities, security, IME and the clipboard.

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

void installSystem(Vm& vm) {
  Object* system = vm.makeObject();
  vm.put(vm.global, "System", Value(system), kDontEnum);
  Object* caps = vm.makeObject();
  vm.put(system, "capabilities", Value(caps));
  const std::pair<const char*, Value> capValues[] = {{"os", Value("Linux")},
                                                     {"version", Value("LNX 8,0,0,0")},
                                                     {"manufacturer", Value("Vantorel")},
                                                     {"playerType", Value("StandAlone")},
                                                     {"language", Value("en")},
                                                     {"screenResolutionX", Value(1920)},
                                                     {"screenResolutionY", Value(1080)},
                                                     {"screenDPI", Value(96)},
                                                     {"screenColor", Value("color")},
                                                     {"pixelAspectRatio", Value(1)},
                                                     {"hasAudio", Value(true)},
                                                     {"hasMP3", Value(true)},
                                                     {"hasVideoEncoder", Value(false)},
                                                     {"hasAccessibility", Value(false)},
                                                     {"isDebugger", Value(false)},
                                                     {"localFileReadDisable", Value(false)},
                                                     {"avHardwareDisable", Value(true)},
                                                     {"hasPrinting", Value(false)}};
  for (auto& [n, v] : capValues) vm.put(caps, n, v);
  // The rest of the properties the ActionScript reference lists: no
  // streaming video, screen sharing, embedded video decoding, audio
  // encoding, input method or windowless mode here.
  const std::pair<const char*, bool> moreCaps[] = {
      {"hasStreamingAudio", true}, {"hasStreamingVideo", false}, {"hasEmbeddedVideo", false},
      {"hasAudioEncoder", false},  {"hasScreenPlayback", false}, {"hasScreenBroadcast", false},
      {"hasIME", false},           {"windowlessDisable", true}};
  for (auto& [n, v] : moreCaps) vm.put(caps, n, Value(v));
  // serverString: every capability as the reference's short codes, URL
  // encoded, for a movie to send to a server.
  auto flag = [&](const char* name) {
    Property* p = caps->props().find(vm.key(name));
    return p && p->value.isBool() && p->value.asBool() ? "t" : "f";
  };
  auto text = [&](const char* name) {
    Property* p = caps->props().find(vm.key(name));
    return p ? escapeUrl(vm.toString(p->value)) : std::string();
  };
  const std::pair<const char*, const char*> flagCodes[] = {{"A", "hasAudio"},
                                                           {"SA", "hasStreamingAudio"},
                                                           {"SV", "hasStreamingVideo"},
                                                           {"EV", "hasEmbeddedVideo"},
                                                           {"MP3", "hasMP3"},
                                                           {"AE", "hasAudioEncoder"},
                                                           {"VE", "hasVideoEncoder"},
                                                           {"ACC", "hasAccessibility"},
                                                           {"PR", "hasPrinting"},
                                                           {"SP", "hasScreenPlayback"},
                                                           {"SB", "hasScreenBroadcast"},
                                                           {"DEB", "isDebugger"}};
  std::string server;
  for (auto& [code, name] : flagCodes) server += std::string(code) + "=" + flag(name) + "&";
  server += "V=" + text("version") + "&M=" + text("manufacturer") +
            "&R=" + text("screenResolutionX") + "x" + text("screenResolutionY") +
            "&DP=" + text("screenDPI") + "&COL=" + text("screenColor") +
            "&AR=" + text("pixelAspectRatio") + ".0&OS=" + text("os") + "&L=" + text("language") +
            "&PT=" + text("playerType") + "&AVD=" + flag("avHardwareDisable") +
            "&LFD=" + flag("localFileReadDisable") + "&WD=" + flag("windowlessDisable") +
            "&IME=" + flag("hasIME");
  vm.put(caps, "serverString", Value(server));
  Object* security = vm.makeObject();
  vm.put(system, "security", Value(security));
  vm.put(security, "sandboxType", Value("localWithFile"));
  vm.defineMethod(security, "allowDomain", constant(Value()));
  vm.defineMethod(security, "allowInsecureDomain", constant(Value()));
  vm.defineMethod(security, "loadPolicyFile", constant(Value()));
  Object* ime = makeBroadcaster(vm, "");
  vm.put(system, "IME", Value(ime));
  vm.put(system, "useCodepage", Value(false));
  // Exact domain matching for local settings: on for movies made for
  // Player 7 and later, off for older ones.
  vm.put(system, "exactSettings", Value(vm.rootVersion >= 7));
  vm.defineMethod(system, "setClipboard", constant(Value()));
  vm.defineMethod(system, "showSettings", constant(Value()));
}

}  // namespace vantorel::player::avm1
