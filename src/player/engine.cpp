#include "player/engine.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/errors.h"

namespace vantorel::player {

namespace {

constexpr size_t kMaxFileBytes = 64u * 1024u * 1024u;

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MovieError("Cannot open movie file " + path);
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) throw MovieError("Cannot read movie file " + path);
  if (size_t(size) > kMaxFileBytes) throw MovieError("The movie file is too large: " + path);
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (!in) throw MovieError("Cannot read movie file " + path);
  return bytes;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Engine::Engine() {
  stage_.fsCommandHandler = [this](const std::string& command, const std::string& args) {
    raiseFSCommand(command, args);
  };
  stage_.movieFromBytes = [this](std::vector<uint8_t> bytes, const std::string& url) {
    auto movie = parseMovie(std::move(bytes));
    // Imports are named relative to where the movie was read from.
    std::string path = resolveUrl(url);
    movie->url = path.find("://") == std::string::npos ? "file://" + path : path;
    linkImports(*movie, importLoader());
    return movie;
  };
  stage_.readLocalText = [this](const std::string& url, std::string& text) {
    std::string path = resolveUrl(url);
    if (path.find("://") != std::string::npos) return false;
    // Only a whole regular file of a sane size; a folder or a device
    // fails like a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string data(size_t(size), '\0');
    in.read(data.data(), std::streamsize(size));
    if (size_t(in.gcount()) != size_t(size)) return false;
    text = std::move(data);
    return true;
  };
}

Engine::~Engine() = default;

void Engine::loadFile(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  loadBytes(readFileBytes(p), p);
  moviePath_ = p;
}

void Engine::loadBytes(std::vector<uint8_t> bytes, const std::string& url) {
  auto movie = parseMovie(std::move(bytes));
  movie->url = url;
  linkImports(*movie, importLoader());
  stage_.loadRoot(movie);
}

// Imported movies are named relative to the movie that imports them; one
// that cannot be read lends nothing.
MovieLoader Engine::importLoader() {
  return [this](const std::string& url, const Movie& importer) -> std::shared_ptr<Movie> {
    std::string path;
    std::string from = importer.url;
    if (from.rfind("file://", 0) == 0) from = from.substr(7);
    if (url.find("://") == std::string::npos && !url.empty() && url[0] != '/' && !from.empty() &&
        base_.empty()) {
      path = directoryOf(from) + url;
    } else {
      path = resolveUrl(url);
    }
    if (path.find("://") != std::string::npos) return nullptr;
    try {
      auto movie = parseMovie(readFileBytes(path));
      movie->url = "file://" + path;
      return movie;
    } catch (const MovieError& e) {
      stage_.log("Cannot import from " + url + ": " + e.what());
      return nullptr;
    }
  };
}

double Engine::frameRate() const {
  return stage_.rootMovie() ? stage_.rootMovie()->frameRate : 12.0;
}

int Engine::frameWidth() const {
  const Movie* m = stage_.rootMovie();
  return m ? (m->frame.xMax - m->frame.xMin) / 20 : 550;
}

int Engine::frameHeight() const {
  const Movie* m = stage_.rootMovie();
  return m ? (m->frame.yMax - m->frame.yMin) / 20 : 400;
}

uint32_t Engine::backgroundColour() const {
  const Movie* m = stage_.rootMovie();
  return m ? (m->backgroundColour & 0xffffff) : 0xffffff;
}

int Engine::swfVersion() const {
  return stage_.rootMovie() ? stage_.rootMovie()->version : 0;
}

int Engine::totalFrames() const {
  return stage_.rootMovie() ? int(stage_.rootMovie()->main.frames.size()) : 0;
}

void Engine::advanceFrame() {
  // With Loop off the main timeline holds its last frame instead of
  // starting over.
  if (!loop_ && stage_.levels.count(0)) {
    MovieClip* root = stage_.levels[0];
    if (root && root->playing && root->totalFrames() > 1 &&
        root->currentFrame >= root->totalFrames() - 1)
      root->playing = false;
  }
  stage_.advance();
  stage_.mixFrame();
}

void Engine::setScriptTimeLimit(std::chrono::milliseconds limit) {
  // Kept by the stage, so a movie loaded afterwards runs under it too.
  stage_.scriptTimeLimit = limit;
  if (stage_.hasMovie()) stage_.vm().scriptTimeLimit = limit;
}

avm1::Activation Engine::rootActivation() {
  avm1::Activation act;
  DisplayObject* root = stage_.root();
  act.target = act.base = root;
  act.thisv = avm1::Value(root);
  act.version = stage_.vm().rootVersion;
  act.scope = std::make_shared<avm1::Scope>(
      avm1::Scope{avm1::ScopeKind::Target, root,
                  std::make_shared<avm1::Scope>(
                      avm1::Scope{avm1::ScopeKind::Global, stage_.vm().global, nullptr})});
  return act;
}

void Engine::runQueued() {
  stage_.runActionQueue();
}

std::string Engine::getVariable(const std::string& path) {
  if (!stage_.hasMovie()) throw CommandError(kUnspecifiedError);
  auto& vm = stage_.vm();
  avm1::Activation act = rootActivation();
  try {
    // The variable must exist; a missing one is the player's failure.
    std::string target, var = path;
    size_t idx = path.find_last_of(":.");
    avm1::Object* holder = stage_.root();
    if (idx != std::string::npos && !(path[idx] == '.' && idx > 0 && path[idx - 1] == '.')) {
      target = path.substr(0, idx);
      var = path.substr(idx + 1);
      holder = target.empty() ? stage_.root() : vm.resolveTargetPath(&act, stage_.root(), target);
    }
    avm1::Value v;
    if (holder && vm.has(holder, var)) {
      v = vm.get(holder, var);
    } else if (idx == std::string::npos) {
      v = vm.getVariable(act, path);
    }
    if (v.isUndefined()) throw CommandError(kUnspecifiedError);
    int saved = vm.version;
    vm.version = std::max(vm.rootVersion, 6);
    std::string text = vm.toString(v);
    vm.version = saved;
    return text;
  } catch (avm1::ScriptAbort& a) {
    stage_.log(a.message);
    throw CommandError(kUnspecifiedError);
  } catch (avm1::ScriptThrow&) {
    throw CommandError(kUnspecifiedError);
  }
}

void Engine::setVariable(const std::string& path, const std::string& value) {
  if (!stage_.hasMovie()) throw CommandError(kUnspecifiedError);
  avm1::Activation act = rootActivation();
  try {
    stage_.vm().setVariable(act, path, avm1::Value(value));
  } catch (avm1::ScriptAbort& a) {
    stage_.log(a.message);
  } catch (avm1::ScriptThrow&) {
  }
  for (TextField* tf : std::vector<TextField*>(stage_.boundFields))
    if (!tf->removed) stage_.updateBoundText(tf);
}

void Engine::gotoLabel(const std::string& target, const std::string& label) {
  if (!stage_.hasMovie()) throw CommandError(kUnspecifiedError);
  MovieClip* clip = nullptr;
  if (target.empty() || target == "/") {
    clip = stage_.root()->asMovieClip();
  } else {
    avm1::Activation act = rootActivation();
    avm1::Object* o = stage_.vm().resolveTargetPath(&act, stage_.root(), target);
    clip = o && o->asDisplayObject() ? o->asDisplayObject()->asMovieClip() : nullptr;
  }
  if (!clip || !clip->timeline) throw CommandError(kUnspecifiedError);
  int frame = clip->timeline->findLabel(label);
  if (frame < 0) throw CommandError(kUnspecifiedError);
  stage_.gotoFrame(clip, frame, clip->playing);
  runQueued();
}

void Engine::gotoFrame(int frame) {
  if (!stage_.hasMovie()) throw CommandError(kUnspecifiedError);
  MovieClip* root = stage_.root()->asMovieClip();
  if (frame < 0 || frame >= root->totalFrames()) throw CommandError(kUnspecifiedError);
  stage_.gotoFrame(root, frame, root->playing);
  runQueued();
}

void Engine::play() {
  if (!stage_.hasMovie()) throw CommandError(kUnspecifiedError);
  stage_.root()->asMovieClip()->playing = true;
}

int Engine::frameNum() {
  if (!stage_.hasMovie()) return 0;
  return std::max(stage_.root()->asMovieClip()->currentFrame, 0);
}

void Engine::setMovie(const std::string& path) {
  try {
    loadFile(resolveUrl(path));
  } catch (MovieError& e) {
    throw CommandError(e.what());
  }
}

void Engine::setBase(const std::string& base) {
  base_ = base;
  stage_.baseUrl = base;
}

std::string Engine::resolveUrl(const std::string& url) const {
  std::string u = url;
  for (char& c : u)
    if (c == '\\') c = '/';
  if (u.rfind("file:///", 0) == 0) {
    u = u.substr(7);
  } else if (u.rfind("file://", 0) == 0) {
    u = u.substr(7);
    if (u.rfind("localhost/", 0) == 0) u = u.substr(9);
  }
  if (!u.empty() && u[0] == '/') return u;
  if (u.find("://") != std::string::npos) return u;
  std::string base = base_;
  for (char& c : base)
    if (c == '\\') c = '/';
  if (base.rfind("file://", 0) == 0) base = base.substr(7);
  if (!base.empty()) {
    if (base.back() != '/') base += '/';
    return base + u;
  }
  if (!moviePath_.empty()) return directoryOf(moviePath_) + u;
  return u;
}

std::shared_ptr<Movie> Engine::readMovie(const std::string& url) {
  std::string path = resolveUrl(url);
  if (path.find("://") != std::string::npos) {
    throw MovieError("Only local movies can be loaded: " + url);
  }
  auto movie = parseMovie(readFileBytes(path));
  movie->url = "file://" + path;
  linkImports(*movie, importLoader());
  return movie;
}

void Engine::loadMovie(int layer, const std::string& url) {
  if (layer < 0) throw CommandError(kUnspecifiedError);
  std::shared_ptr<Movie> movie;
  try {
    movie = readMovie(url);
  } catch (MovieError& e) {
    throw CommandError(e.what());
  }
  if (layer == 0 || !stage_.hasMovie()) {
    stage_.loadRoot(movie);
    moviePath_ = resolveUrl(url);
  } else {
    stage_.loadLevel(layer, movie);
  }
}

}  // namespace vantorel::player
