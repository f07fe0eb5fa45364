#pragma once
// A player for command tests: variables in a map, jumps recorded.

#include <map>
#include <string>
#include <vector>

#include "bridge/errors.h"
#include "bridge/player.h"

namespace vantorel::testing {

class FakePlayer : public Player {
 public:
  std::map<std::string, std::string> variables;
  // gotoLabel("_root", "end") is stored as "_root end".
  std::vector<std::string> labelJumps;  // "target label"
  std::vector<int> frameJumps;
  std::vector<std::pair<int, std::string>> loadedMovies;
  int currentFrame = 0;
  int version = 8;
  int plays = 0;
  // Property values as last set.
  std::string movie, wmode, base, scale, bgColor, quality;
  bool loop = false, menu = false;
  int scaleMode = 0;

  std::string getVariable(const std::string& path) override {
    auto it = variables.find(path);
    // A missing variable throws kUnspecifiedError rather than answering "", so commands meet a
    // failed read as an error.
    if (it == variables.end()) throw CommandError(kUnspecifiedError);
    return it->second;
  }
  void setVariable(const std::string& path, const std::string& value) override {
    variables[path] = value;
  }
  void gotoLabel(const std::string& target, const std::string& label) override {
    labelJumps.push_back(target + " " + label);
  }
  void gotoFrame(int frame) override { frameJumps.push_back(frame); }
  void play() override { ++plays; }
  void loadMovie(int layer, const std::string& url) override { loadedMovies.emplace_back(layer, url); }
  int flashVersion() override { return version; }
  int frameNum() override { return currentFrame; }
  void setMovie(const std::string& path) override { movie = path; }
  void setLoop(bool on) override { loop = on; }
  void setScaleMode(int mode) override { scaleMode = mode; }
  void setWMode(const std::string& mode) override { wmode = mode; }
  void setMenu(bool on) override { menu = on; }
  void setBase(const std::string& b) override { base = b; }
  void setScale(const std::string& s) override { scale = s; }
  void setBGColor(const std::string& c) override { bgColor = c; }
  void setQuality2(const std::string& q) override { quality = q; }

  // Lets a test raise the FSCommand event as the movie would.
  void fsCommand(const std::string& command, const std::string& args) { raiseFSCommand(command, args); }
};

}  // namespace vantorel::testing
