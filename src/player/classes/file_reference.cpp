// flash.net.FileReference and FileReferenceList: a movie asks the user for
// local files through the host's FileChooser and hears the answer, between
// frames, as onSelect or onCancel of the object's listeners. Without a
// chooser every dialog counts as dismissed. A download asks for the place
// to save through the chooser too; the transfers themselves (download and
// upload) are not made: a download ends at its onSelect, an upload does
// not start.

#include <chrono>
#include <filesystem>
#include <system_error>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

// What a file chosen by the user tells the movie; nothing until then.
struct FileData : NativeData {
  bool chosen = false;
  std::string name;
  std::string type;  // the extension with its dot, empty when none
  double size = 0;
  double modifiedMs = 0;
};

FileData* fileData(const Value& v) {
  Object* o = v.asObject();
  return o && o->native ? dynamic_cast<FileData*>(o->native.get()) : nullptr;
}

void describeFile(FileData& d, const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  d.chosen = true;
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

// Opens the dialog for self between frames; false when one is already
// waiting to be shown (the player shows one at a time).
bool openDialog(Vm& vm, Object* self, std::function<void()> show) {
  Stage& stage = stageOf(vm);
  if (!stage.fileDialogs.empty()) return false;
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

  // browse(typelist): one file to open.
  vm.defineMethod(proto, "browse", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    std::vector<FileFilter> filters;
    if (!o || !readTypeList(vm, args, filters)) return Value(false);
    return Value(openDialog(vm, o, [&vm, o, filters] {
      FileChooser* chooser = stageOf(vm).fileChooser;
      std::vector<std::string> paths;
      if (chooser) paths = chooser->chooseToOpen(filters, false);
      FileData* d = fileData(Value(o));
      if (paths.empty() || !d) return broadcast(vm, o, "onCancel");
      describeFile(*d, paths.front());
      broadcast(vm, o, "onSelect");
    }));
  });
  // download(url, defaultName): asks where to save, offering the given
  // name or else the address's own file name; onSelect once a place is
  // chosen, onCancel when the dialog is dismissed. False without an
  // address.
  vm.defineMethod(proto, "download", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    Object* o = self.asObject();
    Value url = arg(args, 0);
    if (!o || url.isUndefined() || url.isNull() || vm.toString(url).empty()) return Value(false);
    Value given = arg(args, 1);
    std::string name = given.isUndefined() || given.isNull() ? std::string() : vm.toString(given);
    if (name.empty()) name = fileNameOf(vm.toString(url));
    return Value(openDialog(vm, o, [&vm, o, name] {
      FileChooser* chooser = stageOf(vm).fileChooser;
      const std::string path = chooser ? chooser->chooseToSave(name) : std::string();
      broadcast(vm, o, path.empty() ? "onCancel" : "onSelect");
    }));
  });
  // upload(url): sends the chosen file; no transfer is offered, so it does
  // not start.
  vm.defineMethod(proto, "upload", constant(Value(false)));
  // Nothing is ever under way to stop.
  vm.defineMethod(proto, "cancel", constant(Value()));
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
