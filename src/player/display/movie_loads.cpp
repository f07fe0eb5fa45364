// Movies that scripts load into clips and levels, and the reads behind
// every load: local files by the engine, http(s) through the host's
// fetcher.

#include <algorithm>
#include <cctype>

#include "player/display/stage.h"

namespace vantorel::player {

using avm1::Object;
using avm1::Value;

namespace {

bool hasScheme(const std::string& url) {
  size_t colon = url.find(':');
  // One letter before the colon is a drive, not a scheme.
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return false;
  }
  return url.find('/') == std::string::npos || url.find('/') > colon;
}

bool isHttp(const std::string& url) {
  std::string head = url.substr(0, 8);
  for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// Whether bytes start like a movie (plain, zlib or LZMA compressed).
bool looksLikeMovie(const std::string& data) {
  // A plain, zlib or LZMA movie starts with 'F', 'C' or 'Z' followed by "WS". Anything shorter
  // than 8 bytes is rejected before its bytes are indexed.
  if (data.size() < 8 || data[1] != 'W' || data[2] != 'S') return false;
  return data[0] == 'F' || data[0] == 'C' || data[0] == 'Z';
}

// What a target becomes when what was read shows nothing: a picture, text
// or any other data. The player shows an empty clip then.
std::shared_ptr<Movie> emptyMovie(int version, const std::string& url, uint32_t length) {
  auto m = std::make_shared<Movie>();
  m->version = version;
  m->url = url;
  m->declaredLength = length;
  return m;
}

}  // namespace

// Backslashes become slashes in both the URL and the base. A URL that already has a scheme is
// returned unchanged.
std::string Stage::absoluteUrl(const std::string& url) const {
  std::string u = url;
  for (char& c : u)
    if (c == '\\') c = '/';
  if (hasScheme(u)) return u;
  // baseUrl is used only when it carries a scheme; otherwise the root movie's URL is used, and
  // otherwise there is no base.
  std::string base = !baseUrl.empty() && hasScheme(baseUrl) ? baseUrl
                     : rootMovie_                           ? rootMovie_->url
                                                            : std::string();
  for (char& c : base)
    if (c == '\\') c = '/';
  if (!base.empty() && !hasScheme(base) && base[0] == '/') base = "file://" + base;
  // With no base, a leading-slash path becomes a file URL and anything else stays relative.
  if (base.empty()) return u.size() && u[0] == '/' ? "file://" + u : u;
  // baseUrl names a directory, so a trailing '/' is added to keep its last segment when the file
  // name is cut off below. A movie URL gets no slash, so its file name is dropped.
  if (!baseUrl.empty() && base == baseUrl && base.back() != '/') base += '/';
  if (!u.empty() && u[0] == '/') {
    // From the base's host on.
    size_t authority = base.find("://");
    size_t path = authority == std::string::npos ? 0 : base.find('/', authority + 3);
    return (path == std::string::npos ? base : base.substr(0, path)) + u;
  }
  size_t query = base.find_first_of("?#");
  std::string dir = base.substr(0, query);
  return dir.substr(0, dir.find_last_of('/') + 1) + u;
}

bool Stage::pollFetch(Fetch& f) {
  // The pair holds a done flag and the result. It is shared so the fetcher's callback can fill it
  // in later.
  if (!f.state) f.state = std::make_shared<std::pair<bool, FetchResult>>();
  // The read starts only on the first poll. Later polls only report the done flag.
  if (!f.started) {
    f.started = true;
    const std::string abs = absoluteUrl(f.request.url);
    FetchResult& r = f.state->second;
    if (isHttp(abs)) {
      if (fetcher) {
        FetchRequest request = f.request;
        request.url = abs;
        // Variables sent by GET go in the query.
        if (request.method != "POST" && !request.body.empty()) {
          request.url += (abs.find('?') == std::string::npos ? "?" : "&") + request.body;
          request.body.clear();
        }
        // The callback holds only a weak reference, so a result that arrives after the Fetch is
        // gone is dropped.
        std::weak_ptr<std::pair<bool, FetchResult>> state = f.state;
        fetcher->start(request, [state](FetchResult result) {
          if (auto s = state.lock()) {
            s->second = std::move(result);
            s->first = true;
          }
        });
      } else {
        r.error = "no network reader";
        f.state->first = true;
      }
    } else {
      // A local read gets the URL as the script gave it and is finished on the first poll.
      r.ok = readLocalText && readLocalText(f.request.url, r.data);
      if (!r.ok) r.error = "cannot read the file";
      f.state->first = true;
    }
  }
  return f.state->first;
}

DisplayObject* Stage::loadTarget(const Value& target, int& lvl) {
  // lvl stays -1 unless the target turns out to be a level's root clip.
  lvl = -1;
  if (Object* o = target.asObject()) {
    DisplayObject* d = o->asDisplayObject();
    if (!d || !d->asMovieClip() || d->removed) return nullptr;
    // A clip with no parent is a level root, so its level is reported.
    if (!d->parent) lvl = d->level;
    return d;
  }
  if (target.isNumber()) {
    double n = target.asNumber();
    // This test also fails for NaN. A value like 2.7 is truncated to level 2.
    if (!(n >= 0 && n < 1e6)) return nullptr;
    lvl = int(n);
    return level(lvl);
  }
  if (!target.isString()) return nullptr;
  std::string path = vm_->toString(target);
  std::string lower = path;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The match ignores case, as in "_Level3" giving 3. The size limit allows one to five digits, so
  // the value fits atoi.
  if (lower.rfind("_level", 0) == 0 && lower.size() > 6 && lower.size() < 12 &&
      std::all_of(lower.begin() + 6, lower.end(), ::isdigit)) {
    lvl = std::atoi(lower.c_str() + 6);
    return level(lvl);
  }
  if (!root_) return nullptr;
  avm1::Activation act;
  // The path is resolved from the root clip with a fresh activation whose target, base and scope
  // are all the root.
  act.target = act.base = root_;
  act.scope = std::make_shared<avm1::Scope>(avm1::Scope{avm1::ScopeKind::Target, root_, nullptr});
  Object* o = vm_->resolveTargetPath(&act, root_, path);
  DisplayObject* d = o ? o->asDisplayObject() : nullptr;
  if (!d || !d->asMovieClip()) return nullptr;
  if (!d->parent) lvl = d->level;
  return d;
}

void Stage::loadMovie(const std::string& url, MovieClip* into, int lvl, Object* loader) {
  // Loading into a level's root clip is treated as loading into that level.
  if (into && !into->parent) {
    lvl = into->level;
    into = nullptr;
  }
  // A load with neither a clip nor a level is dropped. Otherwise it is only queued, and its fetch
  // starts in finishMovieLoads.
  if (!into && lvl < 0) return;
  MovieLoad load;
  load.into = into;
  load.level = lvl;
  load.url = url;
  load.loader = loader;
  load.fetch.request.url = url;
  movieLoads_.push_back(std::move(load));
}

void Stage::unloadMovie(MovieClip* into, int lvl) {
  if (into && !into->parent) {
    lvl = into->level;
    into = nullptr;
  }
  // An empty URL marks an unload. It is queued so it keeps its place among pending loads.
  MovieLoad load;
  load.into = into;
  load.level = lvl;
  movieLoads_.push_back(std::move(load));
}

void Stage::tellLoader(Object* loader, const char* event, std::vector<Value> args) {
  if (!loader) return;
  // The event name goes first, as broadcastMessage expects.
  args.insert(args.begin(), Value(event));
  try {
    // Script throws and aborts are reported or logged here and go no further. The action queue
    // runs after every event.
    vm_->callMethod(Value(loader), "broadcastMessage", args);
  } catch (avm1::ScriptThrow& thrown) {
    reportUncaught(thrown.value);
  } catch (avm1::ScriptAbort& abort) {
    log(abort.message);
  }
  runActionQueue();
}

bool Stage::finishMovieLoads() {
  // Returns false when there is no pending load and no pending onLoadInit.
  if (movieLoads_.empty() && awaitingInit_.empty()) return false;
  struct LoadScripts {
    avm1::Vm& vm;
    explicit LoadScripts(avm1::Vm& v) : vm(v) { vm.enterScript(); }
    ~LoadScripts() { vm.leaveScript(); }
  } scripts{*vm_};
  // The movies loaded last time have run their first frame now.
  auto inits = std::move(awaitingInit_);
  // The list is cleared after the move, so loads finished in this pass collect in an empty list
  // for the next call.
  awaitingInit_.clear();
  for (auto& [loader, target] : inits)
    if (!target->removed) tellLoader(loader, "onLoadInit", {Value(target)});
  // In the order asked: one still on its way holds those after it. Those
  // asked for by the handlers meanwhile wait for the next frame.
  for (size_t n = movieLoads_.size(); n > 0 && !movieLoads_.empty(); --n) {
    // Unloads have no URL and need no fetch.
    if (!movieLoads_.front().url.empty() && !pollFetch(movieLoads_.front().fetch)) break;
    // The entry is taken off the queue before it is finished, because finishing can clear the
    // queue or let handlers add to it.
    MovieLoad load = std::move(movieLoads_.front());
    movieLoads_.erase(movieLoads_.begin());
    finishMovieLoad(load);
  }
  return true;
}

void Stage::finishMovieLoad(MovieLoad& load) {
  MovieClip* into = load.into;
  // A removed target gets no change and no loader event.
  if (into && into->removed) return;  // nothing left to load into
  if (load.url.empty()) {
    if (!into) {
      unloadLevel(load.level);
    } else {
      // The loop runs over a copy of the children, so it does not depend on removeObject leaving
      // the map alone.
      for (auto& [d, c] : std::map<int, DisplayObject*>(into->children)) removeObject(c);
      into->timeline = nullptr;
    }
    return;
  }
  const FetchResult& r = load.fetch.state->second;
  const std::string shown = absoluteUrl(load.url);
  // Version 8 is used for empty movies when there is no root movie.
  const int version = rootMovie_ ? rootMovie_->version : 8;
  std::shared_ptr<Movie> movie;
  std::string error = r.error, code = "URLNotFound";
  if (r.ok) {
    // Data that was read but is not a movie counts as a success: it becomes an empty movie whose
    // declared length is the byte count.
    if (!looksLikeMovie(r.data)) {
      movie = emptyMovie(version, shown, uint32_t(r.data.size()));
    } else if (movieFromBytes) {
      try {
        movie = movieFromBytes(std::vector<uint8_t>(r.data.begin(), r.data.end()), load.url);
        // The parser receives the URL as given; the stored URL is then made absolute.
        movie->url = shown;
      } catch (const std::exception& e) {
        error = e.what();
        code = "LoadNeverCompleted";
      }
    }
  }
  DisplayObject* target = into ? static_cast<DisplayObject*>(into) : level(load.level);
  if (!movie) {
    log("Cannot load movie " + load.url + ": " + error);
    // Without a loader the failure is only logged, and the target is left as it is.
    if (!load.loader) return;
    // The target was emptied when the load began; it shows the address.
    if (into) loadIntoClip(into, emptyMovie(version, shown, 0));
    tellLoader(load.loader, "onLoadError",
               {target ? Value(target) : Value(), Value(code), Value(r.httpStatus)});
    return;
  }
  if (into) {
    loadIntoClip(into, movie);
  } else if (load.level == 0) {
    // A new root replaces every level, those still to load included.
    replaceRootInPlace(movie);
    // Clearing the queue also stops the loop in finishMovieLoads.
    movieLoads_.clear();
    target = root_;
  } else {
    unloadLevel(load.level);
    target = makeRootClip(movie, load.level);
  }
  if (!load.loader) return;
  // All bytes are present, so progress reports loaded and total both as the full size.
  const double bytes = double(r.data.size());
  tellLoader(load.loader, "onLoadStart", {Value(target)});
  tellLoader(load.loader, "onLoadProgress", {Value(target), Value(bytes), Value(bytes)});
  tellLoader(load.loader, "onLoadComplete", {Value(target), Value(r.httpStatus)});
  // onLoadInit is sent by the next finishMovieLoads, after the movie's first frame has run.
  awaitingInit_.emplace_back(load.loader, target);
}

// A script's load into level 0: every level goes, the script machine and
// its globals stay.
void Stage::replaceRootInPlace(std::shared_ptr<Movie> movie) {
  // The loop runs over a copy of the levels, so it does not depend on unloadLevel leaving the map
  // alone. The root is unloaded last and then rebuilt at level 0.
  for (auto& [l, c] : std::map<int, MovieClip*>(levels))
    if (l != 0) unloadLevel(l);
  if (root_) {
    unloadTree(root_);
    levels.erase(0);
  }
  rootMovie_ = movie;
  root_ = makeRootClip(movie, 0);
}

}  // namespace vantorel::player
