// flash.net.FileReference and FileReferenceList: a movie asks the user for
// local files through the host's FileChooser and hears the answer, between
// frames, as onSelect or onCancel of the object's listeners. Without a
// chooser every dialog counts as dismissed. A download asks for the place
// to save through the chooser too, then reads the address as every load
// does (http and https through the host's Fetcher) and writes the file;
// an upload posts the chosen file as a form. Their events (onOpen,
// onProgress, onComplete, onHTTPError, onIOError) come between frames,
// after the frame's scripts, like those of the other loads.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

// What the fetcher tells of a request: how far it got, then its answer.
struct Arrival {
  bool done = false;
  FetchResult result;
  int64_t sofar = 0;
  int64_t total = -1;      // unknown
  bool abandoned = false;  // cancelled: the request stops as it next reports
};

// A download or upload under way. A cancelled transfer is forgotten, and
// its request with it.
struct Transfer {
  bool upload = false;
  std::string url;     // as the movie gave it
  std::string target;  // a download's chosen path
  std::string field;   // an upload's form field
  std::string source;  // an upload's file, as chosen when it was asked for
  std::string name;
  bool started = false;
  double bytes = 0;      // an upload's file size
  double reported = -1;  // the bytes the last onProgress told
  std::shared_ptr<Arrival> arrival = std::make_shared<Arrival>();
};

// What a file chosen by the user tells the movie; nothing until then.
struct FileData : NativeData {
  bool chosen = false;
  std::string path;
  std::string name;
  std::string type;  // the extension with its dot, empty when none
  double size = 0;
  double modifiedMs = 0;
  // One at a time: a new download or upload replaces the one under way.
  std::shared_ptr<Transfer> transfer;
  bool dialogWaiting = false;
};

FileData* fileData(const Value& v) {
  Object* o = v.asObject();
  return o && o->native ? dynamic_cast<FileData*>(o->native.get()) : nullptr;
}

void describeFile(FileData& d, const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  d.chosen = true;
  d.path = path;
  d.name = p.filename().string();
  d.type = p.extension().string();
  std::error_code ec;
  auto bytes = fs::file_size(p, ec);
  d.size = ec ? 0 : double(bytes);
  auto written = fs::last_write_time(p, ec);
  if (!ec) {
    // The file clock's epoch differs; measure from now on both clocks.
    auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
                     written - fs::file_time_type::clock::now()) +
                 std::chrono::system_clock::now().time_since_epoch();
    d.modifiedMs = double(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
}

// The type list of browse: absent means all files; otherwise a non-empty
// array of objects, each with its own non-empty description and extension
// (read through getters; a getter that throws leaves the field missing,
// while a toString that throws reaches the script). False when invalid.
bool readTypeList(Vm& vm, const std::vector<Value>& args, std::vector<FileFilter>& out) {
  if (args.empty()) return true;
  Object* list = args[0].asObject();
  if (!list) return false;
  uint32_t n = vm.arrayLength(list);
  if (n == 0) return false;
  auto field = [&vm](Object* o, const char* name, Value& v) {
    if (!vm.hasOwn(o, name)) return false;
    try {
      v = vm.get(o, name);
    } catch (ScriptThrow&) {
      return false;
    }
    return !v.isUndefined();
  };
  for (uint32_t i = 0; i < n; ++i) {
    Object* f = vm.element(list, i).asObject();
    if (!f) return false;
    Value desc, ext, mac;
    if (!field(f, "description", desc) || !field(f, "extension", ext)) return false;
    FileFilter filter{vm.toString(desc), vm.toString(ext), {}};
    if (filter.description.empty() || filter.extension.empty()) return false;
    if (field(f, "macType", mac)) filter.macType = vm.toString(mac);
    out.push_back(std::move(filter));
  }
  return true;
}

void broadcast(Vm& vm, Object* self, const char* event, std::vector<Value> extra = {}) {
  std::vector<Value> args{Value(event), Value(self)};
  for (auto& v : extra) args.push_back(v);
  vm.call(Value(broadcasterFunctions(vm).broadcast), Value(self), std::move(args));
}

// The player's own limit for a file to upload.
constexpr uintmax_t kMaxUploadBytes = 100u * 1024u * 1024u;

bool isHttp(const std::string& url) {
  std::string head = url.substr(0, 8);
  for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

bool readWhole(const std::string& path, std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxUploadBytes) return false;
  std::ifstream in(path, std::ios::binary);
  out.assign(size_t(size), '\0');
  in.read(out.data(), std::streamsize(size));
  return in && size_t(in.gcount()) == size_t(size);
}

// Writes data to path whole or not at all: into a new file beside it,
// renamed over the path once complete, so that a failure leaves neither a
// half-written file nor a damaged earlier one.
bool writeWhole(const std::string& path, const std::string& data, std::string& error) {
  namespace fs = std::filesystem;
  static unsigned serial = 0;
  const fs::path dir = fs::path(path).parent_path();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (dir /
            (".vantorel-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".part"))
               .string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  int failure = 0;
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    done += size_t(n);
  }
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (!failure) return true;
  ::unlink(temp.c_str());
  error = std::strerror(failure);
  return false;
}

// A form's quoted value as browsers write it: quotes and line breaks
// escaped.
std::string quotedFormValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// The upload's body: one form field holding the file, as the player sends
// it; boundary is set to one that the data does not contain.
std::string uploadForm(const std::string& field, const std::string& fileName,
                       const std::string& data, std::string& boundary) {
  unsigned n = 0;
  do {
    boundary =
        "----------VantorelFormBoundary" + std::to_string(::getpid()) + "x" + std::to_string(n++);
  } while (data.find(boundary) != std::string::npos);
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quotedFormValue(field) +
         "\"; filename=\"" + quotedFormValue(fileName) +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" + boundary +
         "--\r\n";
}

// Sends the transfer's request: http(s) through the host's fetcher (none:
// it fails), a local address read at once for a download (nothing can be
// posted to a file).
void startFetch(Stage& stage, Transfer& t, FetchRequest request) {
  FetchResult& r = t.arrival->result;
  const std::string abs = stage.absoluteUrl(t.url);
  if (isHttp(abs) && stage.fetcher) {
    request.url = abs;
    // Once the transfer is forgotten the request is abandoned.
    std::weak_ptr<Arrival> state = t.arrival;
    request.progress = [state](int64_t sofar, int64_t total) {
      auto s = state.lock();
      if (!s || s->abandoned) return false;
      s->sofar = sofar;
      s->total = total;
      return true;
    };
    stage.fetcher->start(request, [state](FetchResult result) {
      if (auto s = state.lock()) {
        s->result = std::move(result);
        s->done = true;
      }
    });
    return;
  }
  if (isHttp(abs)) {
    r.error = "no network reader";
  } else if (t.upload) {
    r.error = "only http and https addresses take uploads";
  } else {
    r.ok = stage.readLocalText && stage.readLocalText(t.url, r.data);
    if (!r.ok) r.error = "cannot read the file";
  }
  t.arrival->done = true;
}

// Forgets the object's transfer under way, stopping its request.
void dropTransfer(FileData& d) {
  if (d.transfer) d.transfer->arrival->abandoned = true;
  d.transfer.reset();
}

// A transfer's turn between frames, kept with the file dialogs (which
// keep its object alive): it starts an upload, waits for the answer, then
// tells the listeners how it ended. A cancelled transfer is dropped.
struct TransferPoll {
  Vm* vm;
  Object* owner;
  std::shared_ptr<Transfer> transfer;
  void operator()() const;
};

void queueTransfer(Vm& vm, Object* o, std::shared_ptr<Transfer> t) {
  stageOf(vm).fileDialogs.push_back({o, TransferPoll{&vm, o, std::move(t)}});
}

void beginUpload(Vm& vm, Object* o, FileData& d, const std::shared_ptr<Transfer>& t) {
  t->started = true;
  std::string data;
  if (!readWhole(t->source, data)) {
    d.transfer.reset();
    stageOf(vm).log("Cannot upload " + t->source + ": the file cannot be read");
    return broadcast(vm, o, "onIOError");
  }
  t->bytes = double(data.size());
  FetchRequest request;
  request.method = "POST";
  std::string boundary;
  request.body = uploadForm(t->field, t->name, data, boundary);
  request.contentType = "multipart/form-data; boundary=" + boundary;
  startFetch(stageOf(vm), *t, std::move(request));
  queueTransfer(vm, o, t);
  broadcast(vm, o, "onOpen");
}

// onProgress for what arrived since the last frame. An upload counts the
// file's bytes in the form sent; a whole not known yet is told as 0.
void reportProgress(Vm& vm, Object* o, Transfer& t) {
  const Arrival& a = *t.arrival;
  if (a.sofar <= 0) return;
  double sofar = double(a.sofar), total = a.total > 0 ? double(a.total) : 0;
  if (t.upload && total > 0) {
    sofar = std::floor(t.bytes * std::min(sofar / total, 1.0));
    total = t.bytes;
  }
  if (sofar == t.reported) return;
  t.reported = sofar;
  broadcast(vm, o, "onProgress", {Value(sofar), Value(total)});
}

void finishTransfer(Vm& vm, Object* o, FileData& d, const std::shared_ptr<Transfer>& t) {
  Stage& stage = stageOf(vm);
  FetchResult& r = t->arrival->result;
  if (!r.ok || r.httpStatus >= 400) {
    d.transfer.reset();
    stage.log((t->upload ? "Cannot upload to " : "Cannot download ") + t->url +
              (r.error.empty() ? std::string() : ": " + r.error));
    if (r.httpStatus >= 400) return broadcast(vm, o, "onHTTPError", {Value(double(r.httpStatus))});
    return broadcast(vm, o, "onIOError");
  }
  // A listener of onProgress may still cancel; one that throws ends it.
  struct Release {
    FileData& d;
    const std::shared_ptr<Transfer>& t;
    ~Release() {
      if (d.transfer == t) d.transfer.reset();
    }
  } release{d, t};
  const double total = t->upload ? t->bytes : double(r.data.size());
  if (t->reported != total) {
    t->reported = total;
    broadcast(vm, o, "onProgress", {Value(total), Value(total)});
  }
  if (d.transfer != t) return;
  d.transfer.reset();
  if (!t->upload) {
    std::string error;
    if (!writeWhole(t->target, r.data, error)) {
      stage.log("Cannot write " + t->target + ": " + error);
      return broadcast(vm, o, "onIOError");
    }
    describeFile(d, t->target);
  }
  broadcast(vm, o, "onComplete");
}

void TransferPoll::operator()() const {
  FileData* d = fileData(Value(owner));
  if (!d || d->transfer != transfer) return;
  if (!transfer->started) return beginUpload(*vm, owner, *d, transfer);
  if (transfer->arrival->done) return finishTransfer(*vm, owner, *d, transfer);
  queueTransfer(*vm, owner, transfer);
  reportProgress(*vm, owner, *transfer);
}

// Opens the dialog for self between frames; false when one is already
// waiting to be shown (the player shows one at a time; transfers under way
// do not count).
bool openDialog(Vm& vm, Object* self, std::function<void()> show) {
  Stage& stage = stageOf(vm);
  for (const auto& waiting : stage.fileDialogs)
    if (!waiting.show.target<TransferPoll>()) return false;
  stage.fileDialogs.push_back({self, std::move(show)});
  return true;
}

// The last part of an address's path: "http://a/b/c.zip?x#y" gives "c.zip".
std::string fileNameOf(std::string url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t slash = url.find_last_of("/\\");
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// A property read from the chosen file; undefined before a choice.
void fileAccessor(Vm& vm, Object* proto, const char* name, Value (*read)(Vm&, const FileData&)) {
  accessor(vm, proto, name, [read](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    FileData* d = fileData(self);
    return d && d->chosen ? read(vm, *d) : Value();
  });
}

Value makeDate(Vm& vm, double ms) {
  return vm.construct(vm.get(vm.global, "Date"), {Value(ms)});
}

Object* makeFileReference(Vm& vm, const std::string& path) {
  Object* net = flashPackage(vm, "net");
  Value ctor = vm.get(net, "FileReference");
  Object* o = vm.construct(ctor, {}).asObject();
  if (!o) return nullptr;
  if (!o->native) o->native = std::make_unique<FileData>();
  if (FileData* d = fileData(Value(o))) describeFile(*d, path);
  return o;
}

void listenerMethods(Vm& vm, Object* proto) {
  Broadcaster b = broadcasterFunctions(vm);
  vm.put(proto, "addListener", Value(b.add), kDontEnum);
  vm.put(proto, "removeListener", Value(b.remove), kDontEnum);
}

NativeFn withListeners(bool file) {
  return [file](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    if (Object* o = self.asObject()) {
      vm.put(o, "_listeners", Value(vm.makeArray()), kDontEnum);
      if (file && !o->native) o->native = std::make_unique<FileData>();
    }
    return Value();
  };
}

void installFileReferenceClass(Vm& vm, Object* net) {
  Object* proto = vm.makeObject();
  listenerMethods(vm, proto);
  Function* ctor = vm.makeClass("FileReference", proto, withListeners(true), nullptr, false);
  vm.put(net, "FileReference", Value(ctor), kDontEnum);

  fileAccessor(vm, proto, "creationDate",
               [](Vm& vm, const FileData& d) { return makeDate(vm, d.modifiedMs); });
  fileAccessor(vm, proto, "modificationDate",
               [](Vm& vm, const FileData& d) { return makeDate(vm, d.modifiedMs); });
  // Creator codes exist only on the Macintosh.
  fileAccessor(vm, proto, "creator", [](Vm&, const FileData&) { return Value::null(); });
  fileAccessor(vm, proto, "name", [](Vm&, const FileData& d) { return Value(d.name); });
  fileAccessor(vm, proto, "size", [](Vm&, const FileData& d) { return Value(d.size); });
  fileAccessor(vm, proto, "type", [](Vm&, const FileData& d) {
    return d.type.empty() ? Value::null() : Value(d.type);
  });

  // browse(typelist): one file to open. False while a dialog is waiting.
  vm.defineMethod(proto, "browse", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    FileData* d = fileData(self);
    std::vector<FileFilter> filters;
    if (!o || !d || !readTypeList(vm, args, filters)) return Value(false);
    const bool opened = openDialog(vm, o, [&vm, o, filters] {
      FileChooser* chooser = stageOf(vm).fileChooser;
      std::vector<std::string> paths;
      FileData* d = fileData(Value(o));
      if (d) d->dialogWaiting = false;
      if (chooser) paths = chooser->chooseToOpen(filters, false);
      if (paths.empty() || !d) return broadcast(vm, o, "onCancel");
      describeFile(*d, paths.front());
      broadcast(vm, o, "onSelect");
    });
    d->dialogWaiting = opened;
    return Value(opened);
  });
  // download(url, defaultName): asks where to save, offering the given
  // name or else the address's own file name; onSelect once a place is
  // chosen (the name known from then on, the rest of the file's
  // properties once it is written), then onOpen as the transfer starts;
  // onCancel when the dialog is dismissed. False without an address or
  // while a dialog is waiting; a transfer under way stops.
  vm.defineMethod(proto, "download", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    FileData* d = fileData(self);
    Value url = arg(args, 0);
    if (!o || !d || url.isUndefined() || url.isNull() || vm.toString(url).empty())
      return Value(false);
    Value given = arg(args, 1);
    std::string name = given.isUndefined() || given.isNull() ? std::string() : vm.toString(given);
    const std::string address = vm.toString(url);
    if (name.empty()) name = fileNameOf(address);
    const bool opened = openDialog(vm, o, [&vm, o, name, address] {
      Stage& stage = stageOf(vm);
      const std::string path = stage.fileChooser ? stage.fileChooser->chooseToSave(name) : "";
      FileData* d = fileData(Value(o));
      if (d) d->dialogWaiting = false;
      if (path.empty() || !d) return broadcast(vm, o, "onCancel");
      d->chosen = true;
      d->path = path;
      d->name = std::filesystem::path(path).filename().string();
      d->type = std::filesystem::path(path).extension().string();
      d->size = d->modifiedMs = 0;
      auto t = std::make_shared<Transfer>();
      t->url = address;
      t->target = path;
      t->started = true;
      d->transfer = t;
      startFetch(stage, *t, FetchRequest());
      queueTransfer(vm, o, t);
      broadcast(vm, o, "onSelect");
      // Unless a listener cancelled it.
      if (d->transfer == t) broadcast(vm, o, "onOpen");
    });
    d->dialogWaiting = opened;
    if (opened) dropTransfer(*d);
    return Value(opened);
  });
  // upload(url, fieldName): posts the chosen file to the address as a
  // form, its data in the field "Filedata" unless another name is given;
  // onOpen as it starts, between frames. False without a chosen file or an
  // address, or while the object's download dialog is waiting; a transfer
  // under way stops.
  vm.defineMethod(proto, "upload", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    FileData* d = fileData(self);
    Value url = arg(args, 0);
    if (!o || !d || !d->chosen || d->path.empty() || d->dialogWaiting || url.isUndefined() ||
        url.isNull() || vm.toString(url).empty())
      return Value(false);
    Value field = arg(args, 1);
    auto t = std::make_shared<Transfer>();
    t->upload = true;
    t->url = vm.toString(url);
    t->field = field.isUndefined() || field.isNull() ? std::string() : vm.toString(field);
    if (t->field.empty()) t->field = "Filedata";
    t->source = d->path;
    t->name = d->name;
    dropTransfer(*d);
    d->transfer = t;
    queueTransfer(vm, o, t);
    return Value(true);
  });
  // Stops the transfer under way; nothing more is heard of it and a
  // download leaves no file.
  vm.defineMethod(proto, "cancel", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    if (FileData* d = fileData(self)) dropTransfer(*d);
    return Value();
  });
}

void installFileReferenceListClass(Vm& vm, Object* net) {
  Object* proto = vm.makeObject();
  listenerMethods(vm, proto);
  Function* ctor = vm.makeClass("FileReferenceList", proto, withListeners(false), nullptr, false);
  vm.put(net, "FileReferenceList", Value(ctor), kDontEnum);
  // browse(typelist): several files; fileList holds a FileReference each.
  vm.defineMethod(proto, "browse", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    std::vector<FileFilter> filters;
    if (!o || !readTypeList(vm, args, filters)) return Value(false);
    return Value(openDialog(vm, o, [&vm, o, filters] {
      FileChooser* chooser = stageOf(vm).fileChooser;
      std::vector<std::string> paths;
      if (chooser) paths = chooser->chooseToOpen(filters, true);
      if (paths.empty()) return broadcast(vm, o, "onCancel");
      std::vector<Value> files;
      for (const auto& p : paths)
        if (Object* f = makeFileReference(vm, p)) files.push_back(Value(f));
      vm.set(o, "fileList", Value(vm.makeArray(files)));
      broadcast(vm, o, "onSelect");
    }));
  });
}

}  // namespace

void installFileReference(Vm& vm) {
  Object* net = flashPackage(vm, "net");
  installFileReferenceClass(vm, net);
  installFileReferenceListClass(vm, net);
}

}  // namespace vantorel::player::avm1
