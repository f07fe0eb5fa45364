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
                                                     // Stream sounds and MP3
                                                     // files play; nothing
                                                     // records or shows video.
                                                     {"hasStreamingAudio", Value(true)},
                                                     {"hasAudioEncoder", Value(false)},
                                                     {"hasEmbeddedVideo", Value(false)},
                                                     {"hasStreamingVideo", Value(false)},
                                                     {"hasVideoEncoder", Value(false)},
                                                     {"hasAccessibility", Value(false)},
                                                     {"isDebugger", Value(false)},
                                                     {"localFileReadDisable", Value(false)},
                                                     {"avHardwareDisable", Value(true)},
                                                     {"hasPrinting", Value(false)}};
  for (auto& [n, v] : capValues) vm.put(caps, n, v);
  Object* security = vm.makeObject();
  vm.put(system, "security", Value(security));
  vm.put(security, "sandboxType", Value("localWithFile"));
  vm.defineMethod(security, "allowDomain", constant(Value()));
  vm.defineMethod(security, "allowInsecureDomain", constant(Value()));
  vm.defineMethod(security, "loadPolicyFile", constant(Value()));
  Object* ime = makeBroadcaster(vm, "");
  vm.put(system, "IME", Value(ime));
  vm.put(system, "useCodepage", Value(false));
  vm.defineMethod(system, "setClipboard", constant(Value()));
  vm.defineMethod(system, "showSettings", constant(Value()));
}

}  // namespace vantorel::player::avm1
