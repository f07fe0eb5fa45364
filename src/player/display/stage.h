#pragma once
// The stage: levels, the clock-driven frame loop, timeline tag processing
// and the action queue. Knows nothing of Qt; the widget and the headless
// runner both drive it through Engine.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/avm1/vm.h"
#include "player/bitmap/pixels.h"
#include "player/display/display_object.h"
#include "player/display/input.h"
#include "player/fetcher.h"
#include "player/file_chooser.h"
#include "player/sound/mixer.h"
#include "player/swf/movie.h"

namespace vantorel::player {

class Stage : public avm1::Host {
 public:
  using TraceHandler = std::function<void(const std::string&)>;
  using UrlHandler = std::function<void(const std::string& url, const std::string& target)>;

  Stage();
  ~Stage() override;

  // Loads a movie into level 0, replacing whatever played before. While a
  // script is held it still runs on the old movie's objects: the new movie
  // then takes over at the first frame after every held script returned.
  void loadRoot(std::shared_ptr<Movie> movie);
  void loadLevel(int level, std::shared_ptr<Movie> movie);
  void loadIntoClip(MovieClip* clip, std::shared_ptr<Movie> movie);
  void unloadLevel(int level);
  bool hasMovie() const { return root_ != nullptr; }
  const Movie* rootMovie() const { return rootMovie_.get(); }

  // One tick of the movie clock: every clip runs its frame, then the
  // queued actions run.
  void advance();
  // Runs queued actions (after host-initiated jumps).
  void runActionQueue();

  // Whether a script is held by the host: it called out (fscommand) and
  // the host has not returned. The host may keep the window's events going
  // meanwhile, so frames, handlers and further commands run inside the held
  // script; everything here is written to be entered again that way.
  bool scriptHeld() const { return heldScripts_ > 0; }

  avm1::Vm& vm() { return *vm_; }

  // Timeline operations.
  void gotoFrame(MovieClip* clip, int frame, bool play);  // frame 0-based
  void runClipFrame(MovieClip* clip, bool runActions);
  MovieClip* createEmptyClip(MovieClip* parent, const std::string& name, int depth);
  DisplayObject* attachSymbol(MovieClip* parent, const std::string& exportName,
                              const std::string& name, int depth, avm1::Object* init);
  DisplayObject* duplicate(DisplayObject* src, const std::string& name, int depth,
                           avm1::Object* init);
  TextField* createTextField(MovieClip* parent, const std::string& name, int depth, double x,
                             double y, double w, double h);
  void removeObject(DisplayObject* d);
  // Places a character as a child the way a placement tag does (buttons
  // build their states with it).
  DisplayObject* placeCharacter(MovieClip* parent, const std::shared_ptr<Movie>& movie, uint16_t id,
                                int depth, const Matrix& m);
  void setPlacedMatrix(DisplayObject* d, const Matrix& m);
  void swapDepths(DisplayObject* d, int newDepth);
  void queueActions(DisplayObject* clip, const avm1::Code& code, int priority = 1);
  void queueHandler(DisplayObject* clip, const std::string& name, int priority = 1);
  // inOrder: queue with the frame scripts, so tag order decides.
  void dispatchClipEvent(DisplayObject* d, uint32_t event, bool inOrder = false);
  // The player's report of a script error nothing caught.
  void reportUncaught(const avm1::Value& v);

  // Text field variable binding.
  void updateBoundText(TextField* tf);
  std::vector<TextField*> boundFields;

  // Text for LoadVars and XML objects, read as the player does, on a later
  // frame: the object's onData then gets the text, or undefined when it
  // could not be read. Its size is what getBytesLoaded and getBytesTotal
  // tell from then on.
  void loadText(avm1::Object* target, const std::string& url, const std::string& method = "GET",
                const std::string& body = std::string(),
                const std::string& contentType = std::string());

  // Movies loaded by scripts (loadMovie, loadMovieNum, MovieClipLoader),
  // into a clip or a level (into null). Read between frames in the order
  // asked, as the player does: the target changes only then, a loader
  // hears onLoadStart, onLoadProgress and onLoadComplete at once and
  // onLoadInit after the new movie's first frame ran; a file that is
  // missing or not a movie it can read gives onLoadError and the log's
  // message, never more.
  void loadMovie(const std::string& url, MovieClip* into, int level, avm1::Object* loader);
  // Unloads a level (into null) or empties a clip, between frames too.
  void unloadMovie(MovieClip* into, int level);
  // The clip or level a loader's target names, seen from the root.
  DisplayObject* loadTarget(const avm1::Value& target, int& level);
  // The host's reader for http and https addresses; none: they fail.
  Fetcher* fetcher = nullptr;
  // The host's file dialogs; none: every dialog counts as dismissed.
  FileChooser* fileChooser = nullptr;
  // File dialogs movies opened, shown between frames after the frame's
  // scripts, one at a time; the objects they report to are kept.
  struct FileDialog {
    avm1::Object* owner;
    std::function<void()> show;
  };
  std::vector<FileDialog> fileDialogs;
  // Makes a movie of bytes read for loadMovie from an address (with its
  // imports linked); throws MovieError when they are not a movie it can read.
  std::function<std::shared_ptr<Movie>(std::vector<uint8_t> bytes, const std::string& url)>
      movieFromBytes;
  // The address a movie asked for, made absolute against the movie that
  // asked (what _url of the loaded movie shows).
  std::string absoluteUrl(const std::string& url) const;
  // Whether anything asked for is still on its way.
  bool loading() const { return !textLoads_.empty() || !movieLoads_.empty(); }
  // Intervals and timeouts (setInterval / setTimeout).
  int addInterval(avm1::Object* obj, avm1::Value fn, std::string method,
                  std::vector<avm1::Value> args, double ms, bool once);
  void clearInterval(int id);

  // Host interface.
  void trace(const std::string& text) override;
  void getUrl(const std::string& url, const std::string& target, int method, bool loadTarget,
              bool loadVariables, DisplayObject* clip) override;
  DisplayObject* level(int n) override;
  DisplayObject* root() override { return root_; }
  void log(const std::string& message) override;

  TraceHandler traceHandler;
  TraceHandler logHandler;
  UrlHandler urlHandler;  // getURL that is not a load into this player
  // fscommand(): command and its argument text.
  std::function<void(const std::string&, const std::string&)> fsCommandHandler;
  // Reads a local text file for LoadVars; false when it cannot.
  std::function<bool(const std::string& url, std::string& text)> readLocalText;
  std::string baseUrl;  // relative addresses resolve against it
  bool quitRequested = false;
  // Empty clips measured in another clip's space give 0x7FFFFFF twips until code of version 8 or
  // later measures a clip that way (or a clip with something in it); from then on the float path's
  // 0x8000000 for the rest of the run, for code of every version.
  bool emptyBoundsRounded = false;
  // The host's limit on one script's running time; kept for every movie
  // loaded into level 0 later (0: the script machine's own default).
  std::chrono::milliseconds scriptTimeLimit{0};
  double frameRate() const { return rootMovie_ ? rootMovie_->frameRate : 12; }

  // The movie clock, read by getTimer, timers and dates. Paced by frames,
  // each frame moves it on by one frame interval, so runs repeat exactly;
  // real, it follows the steady clock from the movie's start, as the
  // player's does however late its frames come, and the host runs the
  // timers between frames (runTimers, msUntilNextTimer).
  void setRealClock(bool on);
  bool realClock() const { return realClock_; }
  double now() const;  // milliseconds since the movie started
  double dateNow() override;
  // Runs the timers due now (real clock only; frames run them on either).
  void runTimers();
  // Milliseconds until the next timer is due; negative when none waits.
  double msUntilNextTimer() const;

  // Listeners for Key, Mouse, Stage and Selection broadcasts.
  std::vector<DisplayObject*> execList;  // instantiation order; run newest first

  std::map<int, MovieClip*> levels;
  // The area the player shows the movie in, in pixels (0: the movie's own
  // size), and how the movie is fitted into it.
  int viewportWidth = 0, viewportHeight = 0;
  std::string scaleMode = "showAll";
  // The stage size scripts see: the viewport's when the movie is not
  // scaled, else the movie's.
  int stageWidth() const;
  int stageHeight() const;
  // What a Sound without an owner controls: every sound of the player.
  SoundTransform globalSound;

  // Sound. The mixer plays what timelines, buttons and scripts start; each
  // frame of the clock adds its share of 44.1 kHz stereo to audioOut,
  // which the host takes (kept only while collectAudio is on).
  sound::Mixer mixer;
  bool collectAudio = false;
  sound::Pcm audioOut;
  // How an event sound plays: a StartSound's sound info, or a script's.
  struct SoundStart {
    bool stop = false, noMultiple = false;
    size_t inPoint = 0, outPoint = SIZE_MAX;  // mix frames
    int loops = 1;
    std::vector<sound::EnvelopePoint> envelope;
    size_t offset = 0;  // mix frames into the sound
  };
  // Starts (or stops) a library sound for a clip (null: the whole player)
  // and a script's Sound object; the channel id, 0 when nothing plays.
  int startSound(const std::shared_ptr<Movie>& movie, uint16_t id, DisplayObject* owner,
                 avm1::Object* script, const SoundStart& how);
  // The decoded samples of a library sound, decoded once per movie.
  std::shared_ptr<const sound::Pcm> soundSamples(std::shared_ptr<Movie> movie, uint16_t id);
  // A StartSound or StartSound2 tag, or the sound info of a button state.
  void startSoundTag(DisplayObject* owner, const std::shared_ptr<Movie>& movie, const uint8_t* p,
                     size_t size, bool byClass);
  // A button's DefineButtonSound entry for a state change (0 over to up,
  // 1 up to over, 2 over to down, 3 down to over).
  void buttonSound(DisplayObject* button, int transition);
  void stopAllSounds();
  // Script sound events (loads finished) delivered with the next frame's
  // mix, and the objects they need kept.
  std::vector<std::function<void()>> soundEvents;
  std::vector<avm1::Object*> soundEventObjects;
  // Stops the sounds a clip owns (all when null), or only one character.
  void stopSounds(DisplayObject* owner, bool everyOwner, const Movie* movie, uint16_t id);
  bool streamPlaying() const { return !streams_.empty(); }
  // Mixes one frame's worth of the movie clock.
  void mixFrame();

  // NetStream objects playing or with statuses to tell: each frame moves
  // them on, and they live while listed.
  std::vector<avm1::Object*> netStreams;

  // Mouse, keyboard and focus.
  InputState input;
  // Whether a character's own drawing covers a point of its space (twips);
  // the drawing side installs it. Without it, the character's bounds count.
  std::function<bool(const std::shared_ptr<Movie>& movie, uint16_t id, double x, double y,
                     int ratio)>
      shapeHitTest;
  // The caret position nearest a point of a text field (its own pixels);
  // the drawing side installs it. Without it a click puts the caret last.
  std::function<int(TextField* field, double x, double y)> textIndexAt;
  // BitmapData.draw of a display object: its contents drawn into pixels
  // by the drawing side, which installs it. Without it draw leaves
  // display objects out.
  std::function<void(DisplayObject* source, bitmap::Pixels& into, const bitmap::DrawRequest& how)>
      drawObjectInto;
  // A library bitmap the engine does not decode itself (JPEG), decoded by
  // the drawing side; without it loadBitmap finds lossless bitmaps only.
  std::function<std::unique_ptr<bitmap::Pixels>(const std::shared_ptr<Movie>& movie, uint16_t id)>
      decodeBitmap;
  // BitmapData.applyFilter: one filter drawn over premultiplied pixels in
  // place by the drawing side, which installs it; (originX, originY) is
  // where the source bitmap's (0, 0) falls in them. Without it
  // applyFilter reports that the filter cannot be applied.
  std::function<void(bitmap::Pixels& pixels, const Filter& filter, int originX, int originY)>
      filterPixels;
  // The desktop clipboard as text, for cut, copy and paste in input fields.
  std::function<std::string()> readClipboard;
  std::function<void(const std::string&)> writeClipboard;

 private:
  void runFrameScripts();
  void streamBlock(MovieClip* clip, const TagRef& t);
  void stopStream(MovieClip* clip);
  void soundGains(sound::Channel& c);
  struct StreamState {
    int channel = 0;
    std::unique_ptr<sound::StreamDecoder> decoder;
  };
  std::map<MovieClip*, StreamState> streams_;
  double mixedFrames_ = 0;  // mix frames owed by the clock so far (fraction kept)
  static bool isInstanceOf(const DisplayObject* d, const MovieClip* timeline, uint16_t id);
  struct QueuedAction {
    DisplayObject* clip;
    avm1::Code code;
    std::string handler;
  };
  struct Interval {
    int id;
    avm1::Object* obj;
    avm1::Value fn;
    std::string method;
    std::vector<avm1::Value> args;
    double intervalMs;
    double nextMs;
    bool once;
    bool running = false;  // its call is under way (held by the host)
  };
  class HostCall;

  MovieClip* makeRootClip(std::shared_ptr<Movie> movie, int level);
  DisplayObject* instantiate(MovieClip* parent, const std::shared_ptr<Movie>& movie, uint16_t id,
                             int depth);
  void applyPlace(MovieClip* clip, const TagRef& t, bool fromGoto);
  void applyRemove(MovieClip* clip, const TagRef& t);
  void runFrameTags(MovieClip* clip, int frame, bool runActions);
  void initObject(DisplayObject* d);
  void loadVariablesInto(const std::string& url, const std::string& target, int levelNo,
                         MovieClip* into, DisplayObject* clip);
  avm1::Object* applyRegisteredClass(MovieClip* mc);
  void copyInitObject(DisplayObject* d, avm1::Object* init);
  void unloadTree(DisplayObject* d);
  void removeFromTimeline(DisplayObject* d);
  void finishLeaving();
  void collectGarbage();
  void runIntervals();
  void finishTextLoads();
  void showFileDialogs();
  void decodeVariablesInto(DisplayObject* dest, const std::string& text);
  // Hands the thread to the host for one call out of a running script.
  void callHost(const std::string& what, const std::function<void()>& call);

  std::unique_ptr<avm1::Vm> vm_;
  std::shared_ptr<Movie> rootMovie_;
  MovieClip* root_ = nullptr;
  std::deque<QueuedAction> queue_[3];  // init, construct, normal
  std::vector<Interval> intervals_;
  int nextIntervalId_ = 1;
  double timeMs_ = 0;  // the paced clock
  bool realClock_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // The wall time the paced clock counts from, for dates.
  double startDateMs_ = 0;
  int framesSinceGc_ = 0;
  // One read of an address: local at once, http(s) through the fetcher.
  struct Fetch {
    FetchRequest request;
    bool started = false;
    std::shared_ptr<std::pair<bool, FetchResult>> state;  // done, result
  };
  // Starts it when new; true once its result is there.
  bool pollFetch(Fetch& f);
  struct TextLoad {
    avm1::Object* target;
    std::string url;
    bool intoClip = false;  // loadVariables: decoded into a clip, then its data event
    Fetch fetch;
  };
  std::vector<TextLoad> textLoads_;
  struct MovieLoad {
    MovieClip* into = nullptr;  // null: a level
    int level = -1;
    std::string url;  // empty: an unload
    avm1::Object* loader = nullptr;
    Fetch fetch;
  };
  std::vector<MovieLoad> movieLoads_;
  // Loaded by a MovieClipLoader, waiting for their first frame: onLoadInit.
  std::vector<std::pair<avm1::Object*, DisplayObject*>> awaitingInit_;
  // Returns true when the stage was replaced (a new root).
  bool finishMovieLoads();
  void finishMovieLoad(MovieLoad& load);
  void replaceRootInPlace(std::shared_ptr<Movie> movie);
  void tellLoader(avm1::Object* loader, const char* event, std::vector<avm1::Value> args);
  std::vector<DisplayObject*> leaving_;  // see DisplayObject::leaving
  int heldScripts_ = 0;
  std::shared_ptr<Movie> deferredRoot_;  // see loadRoot
};

}  // namespace vantorel::player
