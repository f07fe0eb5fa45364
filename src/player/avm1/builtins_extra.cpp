// Host-facing built-ins: AsBroadcaster, Key, Mouse, Stage, System,
// Selection, Color, Sound, TextFormat, LoadVars, SharedObject, Date.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "player/avm1/vm.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

// Builds the host objects that scripts see and puts them on the global object when installExtras
// runs. One set of broadcaster natives (add, remove, broadcast) is made first and shared by Key,
// Mouse, Stage, Selection, System.IME, AsBroadcaster.initialize and the MovieClipLoader prototype,
// while each object keeps its own _listeners array. Stage reads sizes and the scale mode from the
// VM's host cast to a Stage, but keeps align, displayState and showMenu only inside its accessor
// closures. Date stores a millisecond count as the object's numeric primitive and converts it with
// makeTime and civil. LoadVars and SharedObject move name/value data between script objects and
// local text.
void installSound(Vm& vm);
void installColor(Vm& vm);
void installTextFormat(Vm& vm);
void installPrintJob(Vm& vm);
void installTextSnapshot(Vm& vm);
void installColorTransform(Vm& vm);
void installTextFieldProperties(Vm& vm);

namespace {

// Out-of-range indexes give undefined, so natives can read optional arguments without checking the
// count first.
Value arg(const std::vector<Value>& a, size_t i) {
  return i < a.size() ? a[i] : Value();
}
// Assumes the VM's host object is the Stage; every Stage property and LoadVars.load reach the host
// through this cast.
Stage& stageOf(Vm& vm) {
  return static_cast<Stage&>(vm.host);
}

// Accessor pair defined like addProperty, for host objects.
void accessor(Vm& vm, Object* o, const std::string& name, NativeFn get, NativeFn set = nullptr) {
  // Sets both accessors on the slot for this key, leaving the setter null when none is given; only
  // kDontDelete is set, so the property still enumerates.
  Property& p = o->props().insert(vm.key(name), name);
  p.getter = vm.makeFunction(std::move(get));
  p.setter = set ? vm.makeFunction(std::move(set)) : nullptr;
  p.flags = kDontDelete;
}

// ---- AsBroadcaster -------------------------------------------------------------

NativeFn constant(Value v) {
  // v is captured by value, so each call returns the same value whatever this or the arguments
  // are.
  return [v](Vm&, const Value&, std::vector<Value>&) -> Value { return v; };
}

// Each broadcaster receives these same three Function objects rather than its own copies.
struct Broadcaster {
  Function* add;
  Function* remove;
  Function* broadcast;
};

Broadcaster installBroadcaster(Vm& vm) {
  // A constructor in name only: movies use its static methods.
  Object* ab = vm.makeClass("AsBroadcaster", vm.makeObject(), constant(Value()));
  Broadcaster b;
  // The list is worked on through its own methods (push, splice) and
  // addListener goes through the object's removeListener, so a listener is
  // never listed twice and movies that replace those methods see them used.
  b.add = vm.defineMethod(ab, "addListener",
                          [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                            Value l = arg(args, 0);
                            // A non-object this is ignored but the call still reports success.
                            if (!self.isObject()) return Value(true);
                            // Removing first means that adding a listener already present moves it
                            // to the end instead of listing it twice.
                            vm.callMethod(self, "removeListener", {l});
                            Value list = vm.getValue(self, "_listeners");
                            // If _listeners has been replaced by a non-object, the add is dropped
                            // without notice.
                            if (list.isObject()) vm.callMethod(list, "push", {l});
                            return Value(true);
                          });
  b.remove = vm.defineMethod(ab, "removeListener",
                             [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                               Object* o = self.asObject();
                               Value list = o ? vm.get(o, "_listeners") : Value();
                               if (!list.isObject()) return Value(false);
                               // Matching uses loose equality and only the first match is spliced
                               // out: with [a, b, a], removing a leaves [b, a].
                               auto items = vm.arrayItems(list.asObject());
                               Value l = arg(args, 0);
                               for (size_t i = 0; i < items.size(); ++i) {
                                 if (!vm.looseEquals(items[i], l)) continue;
                                 vm.callMethod(list, "splice", {Value(double(i)), Value(1)});
                                 return Value(true);
                               }
                               return Value(false);
                             });
  b.broadcast = vm.defineMethod(ab, "broadcastMessage",
                                [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                                  Object* o = self.asObject();
                                  Object* list = o ? vm.get(o, "_listeners").asObject() : nullptr;
                                  // With no message name given, nothing is sent.
                                  if (!list || args.empty()) return Value();
                                  std::string name = vm.toString(args[0]);
                                  // Every argument after the message name is passed on to each
                                  // listener's method.
                                  std::vector<Value> rest(args.begin() + 1, args.end());
                                  // auto holds a local copy of the list, so listeners added or
                                  // removed by a handler only count from the next broadcast.
                                  auto items = vm.arrayItems(list);
                                  for (auto& l : items) vm.callMethod(l, name, rest);
                                  // Returns true when at least one listener was listed and
                                  // undefined for an empty list, whatever the listeners did.
                                  return items.empty() ? Value() : Value(true);
                                });
  // Gives any object the shared natives and a new empty list; initializing the same object again
  // throws away the listeners it had.
  vm.defineMethod(ab, "initialize", [b](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Object* o = arg(args, 0).asObject();
    if (!o) return Value();
    vm.put(o, "broadcastMessage", Value(b.broadcast), kDontEnum);
    vm.put(o, "addListener", Value(b.add), kDontEnum);
    vm.put(o, "removeListener", Value(b.remove), kDontEnum);
    vm.put(o, "_listeners", Value(vm.makeArray()), kDontEnum);
    return Value();
  });
  return b;
}

// Puts the same four hidden properties as initialize on a new object; an empty globalName only
// returns it, as System.IME uses.
Object* makeBroadcaster(Vm& vm, const Broadcaster& b, const std::string& globalName) {
  Object* o = vm.makeObject();
  vm.put(o, "broadcastMessage", Value(b.broadcast), kDontEnum);
  vm.put(o, "addListener", Value(b.add), kDontEnum);
  vm.put(o, "removeListener", Value(b.remove), kDontEnum);
  vm.put(o, "_listeners", Value(vm.makeArray()), kDontEnum);
  if (!globalName.empty()) vm.put(vm.global, globalName, Value(o), kDontEnum);
  return o;
}

// ---- Date ----------------------------------------------------------------------

// Dates keep milliseconds since 1970 UTC; local time is UTC here so that a
// movie behaves the same on every machine it runs on. Times follow
// ECMA-262 (15.9.1): fields are made whole numbers first, and a time more
// than 8.64e15 ms either side of 1970 is no date (NaN), so every stored
// time maps to a real day, month and year.
double timeClip(double t) {
  // 8.64e15 ms is 1e8 days; infinities, NaN and anything past that bound become NaN.
  if (!std::isfinite(t) || std::fabs(t) > 8.64e15) return std::nan("");
  // Adding 0.0 turns a truncated negative zero, for example from -0.4, into +0.
  return std::trunc(t) + 0.0;
}

double toInteger(double v) {
  // NaN becomes 0 and fractions are cut toward zero, so -2.7 gives -2.
  return std::isnan(v) ? 0 : std::trunc(v);
}

// Fields may overflow: months outside 0..11 carry into the year, and days, hours, minutes, seconds
// and ms are simply added, so (2000, 12, 1) is January 2001 and day 0 is the last day of the month
// before.
double makeTime(double y, double mon, double d, double h, double mi, double s, double ms) {
  if (!std::isfinite(y) || !std::isfinite(mon) || !std::isfinite(d) || !std::isfinite(h) ||
      !std::isfinite(mi) || !std::isfinite(s) || !std::isfinite(ms))
    return std::nan("");
  y = toInteger(y);
  mon = toInteger(mon);
  // Carries whole years out of the month: mon 13 gives ym = y + 1 and mn 1, and mon -1 gives ym =
  // y - 1 and mn 11.
  double ym = y + std::floor(mon / 12);
  // Past a few hundred thousand years no day can be found (and the day
  // count below would not fit its integers).
  if (std::fabs(ym) > 1e7) return std::nan("");
  double mn = mon - std::floor(mon / 12) * 12;
  // Days from the civil date (Howard Hinnant's algorithm, March-based year).
  long long yy = (long long)ym - (mn < 2);
  long long era = (yy >= 0 ? yy : yy - 399) / 400;
  long long yoe = yy - era * 400;
  // mp counts months from March as 0, and doy is the day within that March-based year; January
  // gives mp = 10 and doy = 306.
  long long mp = ((long long)mn + 10) % 12;
  long long doy = (153 * mp + 2) / 5;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years; for 2000-01-01, doe = 146037 and days =
  // 10957, with d - 1 making day 1 add nothing.
  double days = double(era * 146097 + doe - 719468) + toInteger(d) - 1;
  double time =
      toInteger(h) * 3600000.0 + toInteger(mi) * 60000.0 + toInteger(s) * 1000.0 + toInteger(ms);
  // Clipping catches totals that pass the year check but still lie beyond 8.64e15 ms.
  return timeClip(days * 86400000.0 + time);
}

// Fields follow script conventions: month 0..11, day 1..31, weekday 0 for Sunday.
struct Civil {
  double year, month, day, hours, minutes, seconds, ms, weekday;
};

Civil civil(double t) {
  // Inverse of makeTime; floor keeps times before 1970 on the right day, so -1 ms is day -1 with
  // rem 86399999, that is 1969-12-31 23:59:59.999.
  double days = std::floor(t / 86400000.0);
  double rem = t - days * 86400000.0;
  long long z = (long long)days + 719468;
  // Integer division truncates toward zero, so negative day counts are shifted by hand to floor
  // into the earlier era.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Continuing the example, 10957 days gives z 730425, era 4, doe 146037, yoe 399, doy 306, mp 10,
  // d 1 and m 1, so year 1999 + 1 = 2000 and month 0.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based mp back into months 1..12.
  long long m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.year = double(y + (m <= 2));
  c.month = double(m - 1);
  c.day = double(d);
  c.hours = std::floor(rem / 3600000.0);
  c.minutes = std::floor(std::fmod(rem, 3600000.0) / 60000.0);
  c.seconds = std::floor(std::fmod(rem, 60000.0) / 1000.0);
  c.ms = std::fmod(rem, 1000.0);
  // 1970-01-01 was a Thursday, hence +4; fmod keeps the sign, so day -5 gives -1, shifted to 6,
  // Saturday 1969-12-27.
  double wd = std::fmod(days + 4, 7);
  if (wd < 0) wd += 7;
  c.weekday = wd;
  return c;
}

// The time of a date; other objects with a number inside (a Number the
// methods were moved to) are read as dates too, within the same range.
double dateValue(const Value& self) {
  Object* o = self.asObject();
  // Anything without a numeric primitive reads as NaN, which the methods treat as an invalid date.
  if (!o || !o->hasPrimitive || !o->primitive.isNumber()) return std::nan("");
  return timeClip(o->primitive.asNumber());
}

void installDate(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.dateProto = proto;
  // No arguments gives the host's current time, one argument is read as milliseconds, and two or
  // more fill year, month, day, hours, minutes, seconds and ms, with missing fields defaulting to
  // day 1 and zeros.
  auto construct = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    Object* o = vm.makeObject();
    o->setProto(vm.dateProto);
    o->hasPrimitive = true;
    double t;
    if (args.empty()) {
      t = vm.host.dateNow();
    } else if (args.size() == 1) {
      t = timeClip(vm.toNumber(args[0]));
    } else {
      double f[7] = {0, 0, 1, 0, 0, 0, 0};
      for (size_t i = 0; i < 7 && i < args.size(); ++i) f[i] = vm.toNumber(args[i]);
      // Years 0..99 mean 1900..1999, so new Date(99, 0) is January 1999.
      if (f[0] >= 0 && f[0] <= 99) f[0] += 1900;
      t = makeTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    }
    o->primitive = Value(t);
    return Value(o);
  };
  // Calling Date without new ignores its arguments and returns the current time as a string.
  auto call = [construct](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    std::vector<Value> none;
    Value d = construct(vm, self, none);
    return Value(vm.toString(d));
  };
  Function* ctor = vm.makeClass("Date", proto, call, construct);
  // Takes the same fields as the constructor but returns the number, not a Date: Date.UTC(2000) is
  // 946684800000.
  vm.defineMethod(ctor, "UTC", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    double f[7] = {0, 0, 1, 0, 0, 0, 0};
    for (size_t i = 0; i < 7 && i < args.size(); ++i) f[i] = vm.toNumber(args[i]);
    if (f[0] >= 0 && f[0] <= 99) f[0] += 1900;
    return Value(makeTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
  });
  // getX and getUTCX get identical bodies since local time is UTC; vm is captured by reference but
  // only used while installDate runs.
  auto getter = [&](const char* name, double Civil::*field) {
    for (std::string n : {std::string("get") + name, std::string("getUTC") + name}) {
      vm.defineMethod(proto, n, [field](Vm&, const Value& self, std::vector<Value>&) -> Value {
        double t = dateValue(self);
        if (std::isnan(t)) return Value(t);
        return Value(civil(t).*field);
      });
    }
  };
  getter("FullYear", &Civil::year);
  getter("Month", &Civil::month);
  getter("Date", &Civil::day);
  getter("Day", &Civil::weekday);
  getter("Hours", &Civil::hours);
  getter("Minutes", &Civil::minutes);
  getter("Seconds", &Civil::seconds);
  getter("Milliseconds", &Civil::ms);
  vm.defineMethod(proto, "getYear", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    double t = dateValue(self);
    // Counts from 1900, so the year 2000 gives 100.
    return std::isnan(t) ? Value(t) : Value(civil(t).year - 1900);
  });
  vm.defineMethod(proto, "getTime", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    return Value(dateValue(self));
  });
  vm.defineMethod(proto, "valueOf", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    return Value(dateValue(self));
  });
  // Always 0 because local time is UTC here.
  vm.defineMethod(proto, "getTimezoneOffset", constant(Value(0)));
  vm.defineMethod(proto, "setTime",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o) return Value();
                    // Any object can take a time here; a non-numeric argument stores NaN.
                    o->hasPrimitive = true;
                    o->primitive = Value(timeClip(vm.toNumber(arg(args, 0))));
                    return o->primitive;
                  });
  // setX(values...) writes fields starting at one position.
  auto setter = [&](const char* name, int first, int count) {
    for (std::string n : {std::string("set") + name, std::string("setUTC") + name}) {
      vm.defineMethod(proto, n,
                      [first, count](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                        Object* o = self.asObject();
                        if (!o) return Value();
                        // Current fields are overwritten from position first and rebuilt through
                        // makeTime, so overflow carries: setHours(25) moves to 01:00 the next day.
                        // An invalid date starts from 1970-01-01 00:00.
                        double t = dateValue(self);
                        if (std::isnan(t)) t = 0;
                        Civil c = civil(t);
                        double f[7] = {c.year, c.month, c.day, c.hours, c.minutes, c.seconds, c.ms};
                        // Arguments past count are ignored; fewer arguments keep the current
                        // values of the later fields.
                        for (int i = 0; i < count && size_t(i) < args.size(); ++i)
                          f[first + i] = vm.toNumber(args[size_t(i)]);
                        o->hasPrimitive = true;
                        o->primitive = Value(makeTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
                        return o->primitive;
                      });
    }
  };
  // Field positions are year 0 through ms 6, so setFullYear takes year, month, day and setHours
  // takes hours through ms.
  setter("FullYear", 0, 3);
  setter("Month", 1, 2);
  setter("Date", 2, 1);
  setter("Hours", 3, 4);
  setter("Minutes", 4, 3);
  setter("Seconds", 5, 2);
  setter("Milliseconds", 6, 1);
  vm.defineMethod(proto, "toString", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    double t = dateValue(self);
    if (std::isnan(t)) return Value("Invalid Date");
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Civil c = civil(t);
    char buf[96];
    // civil gives whole weekday and month indices for the tables; t = 0 prints "Thu Jan 1 00:00:00
    // GMT+0000 1970".
    std::snprintf(buf, sizeof buf, "%s %s %d %02d:%02d:%02d GMT+0000 %d", days[int(c.weekday)],
                  months[int(c.month)], int(c.day), int(c.hours), int(c.minutes), int(c.seconds),
                  int(c.year));
    return Value(buf);
  });
}

// ---- files for LoadVars and SharedObject -----------------------------------------

std::string urlDecode(const std::string& s) {
  return unescapeUrl(s);
}

// Splits on & and then at the first =, storing values as strings: "a=1&&b&=x" sets a to "1" and b
// to "", skipping the empty pair and the empty key.
void decodeVariables(Vm& vm, Object* target, const std::string& text) {
  size_t p = 0;
  while (p <= text.size()) {
    size_t amp = text.find('&', p);
    std::string pair = text.substr(p, amp == std::string::npos ? std::string::npos : amp - p);
    size_t eq = pair.find('=');
    if (!pair.empty()) {
      std::string k = urlDecode(pair.substr(0, eq));
      std::string v = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
      // vm.set overwrites any property of the same name already on the target.
      if (!k.empty()) vm.set(target, k, Value(v));
    }
    if (amp == std::string::npos) break;
    p = amp + 1;
  }
}

std::filesystem::path sharedObjectFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // An empty XDG_DATA_HOME counts as unset; with no HOME either, the system temp folder is used.
  if (data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME")) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / "vantorel" / "shared-objects";
}

// Names may not step outside the folder.
bool safeName(const std::string& n) {
  // Allows at most 200 characters, drawn only from letters, digits, underscore, hyphen and dot, so
  // no path separator can appear.
  if (n.empty() || n.size() > 200) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return false;
  return n != "." && n != "..";
}

}  // namespace

void installExtras(Vm& vm) {
  // Made first, since every broadcaster below reuses these natives.
  Broadcaster b = installBroadcaster(vm);
  const uint8_t ro = kDontEnum | kDontDelete | kReadOnly;

  // Key
  Object* key = makeBroadcaster(vm, b, "Key");
  const std::pair<const char*, int> keys[] = {
      {"ALT", 18},    {"BACKSPACE", 8}, {"CAPSLOCK", 20}, {"CONTROL", 17}, {"DELETEKEY", 46},
      {"DOWN", 40},   {"END", 35},      {"ENTER", 13},    {"ESCAPE", 27},  {"HOME", 36},
      {"INSERT", 45}, {"LEFT", 37},     {"PGDN", 34},     {"PGUP", 33},    {"RIGHT", 39},
      {"SHIFT", 16},  {"SPACE", 32},    {"TAB", 9},       {"UP", 38}};
  // Key constants are read-only, hidden from enumeration and undeletable.
  for (auto& [n, c] : keys) vm.put(key, n, Value(c), ro);
  // These key queries always answer false.
  vm.defineMethod(key, "isToggled", constant(Value(false)));
  vm.defineMethod(key, "isAccessible", constant(Value(false)));

  // Key, Mouse and Selection methods come with the stage's input handling.
  makeBroadcaster(vm, b, "Mouse");

  // Stage
  Object* stage = makeBroadcaster(vm, b, "Stage");
  // Held in shared_ptrs captured by the getter and setter, so both see one value that lasts
  // between calls; neither value reaches the Stage.
  auto align = std::make_shared<std::string>("");
  auto showMenu = std::make_shared<bool>(true);
  // Width and height are read from the stage on each access; their setters take the value and drop
  // it.
  accessor(
      vm, stage, "width",
      [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
        return Value(double(stageOf(vm).stageWidth()));
      },
      [](Vm&, const Value&, std::vector<Value>&) { return Value(); });
  accessor(
      vm, stage, "height",
      [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
        return Value(double(stageOf(vm).stageHeight()));
      },
      [](Vm&, const Value&, std::vector<Value>&) { return Value(); });
  accessor(
      vm, stage, "align", [align](Vm&, const Value&, std::vector<Value>&) { return Value(*align); },
      [align](Vm& vm, const Value&, std::vector<Value>& args) {
        std::string s = vm.toString(arg(args, 0));
        std::string out;
        // Keeps only L, T, R and B in that fixed order, each at most once and regardless of case:
        // "br" becomes "RB" and "xyz" becomes empty.
        for (char want : {'L', 'T', 'R', 'B'}) {
          for (char c : s) {
            if (std::toupper(static_cast<unsigned char>(c)) == want) {
              out += want;
              break;
            }
          }
        }
        *align = out;
        return Value();
      });
  accessor(
      vm, stage, "scaleMode",
      [](Vm& vm, const Value&, std::vector<Value>&) { return Value(stageOf(vm).scaleMode); },
      [](Vm& vm, const Value& self, std::vector<Value>& args) {
        std::string s = vm.toString(arg(args, 0));
        std::string l;
        for (char c : s) l += char(std::tolower(static_cast<unsigned char>(c)));
        Stage& st = stageOf(vm);
        // Sizes taken before the change let the comparison below tell whether the new mode changed
        // what scripts see.
        int oldWidth = st.stageWidth(), oldHeight = st.stageHeight();
        // An unknown mode falls back to the default, showAll.
        if (l == "exactfit")
          st.scaleMode = "exactFit";
        else if (l == "noborder")
          st.scaleMode = "noBorder";
        else if (l == "noscale")
          st.scaleMode = "noScale";
        else
          st.scaleMode = "showAll";
        // Listeners hear at once when the size scripts see has changed.
        if (st.stageWidth() != oldWidth || st.stageHeight() != oldHeight)
          vm.callMethod(self, "broadcastMessage", {Value("onResize")});
        return Value();
      });
  // "normal" or "fullScreen", read without regard to case; other values
  // change nothing.
  auto displayState = std::make_shared<std::string>("normal");
  accessor(
      vm, stage, "displayState",
      [displayState](Vm&, const Value&, std::vector<Value>&) { return Value(*displayState); },
      [displayState](Vm& vm, const Value&, std::vector<Value>& args) {
        std::string l;
        for (char c : vm.toString(arg(args, 0)))
          l += char(std::tolower(static_cast<unsigned char>(c)));
        if (l == "normal") *displayState = "normal";
        if (l == "fullscreen") *displayState = "fullScreen";
        return Value();
      });
  accessor(
      vm, stage, "showMenu",
      [showMenu](Vm&, const Value&, std::vector<Value>&) { return Value(*showMenu); },
      [showMenu](Vm& vm, const Value&, std::vector<Value>& args) {
        *showMenu = vm.toBoolean(arg(args, 0));
        return Value();
      });

  // System
  Object* system = vm.makeObject();
  // System is hidden from enumeration; capabilities hold fixed values rather than readings of the
  // machine.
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
  // Put with default flags, so scripts can enumerate and overwrite them.
  for (auto& [n, v] : capValues) vm.put(caps, n, v);
  Object* security = vm.makeObject();
  vm.put(system, "security", Value(security));
  vm.put(security, "sandboxType", Value("localWithFile"));
  vm.defineMethod(security, "allowDomain", constant(Value()));
  vm.defineMethod(security, "allowInsecureDomain", constant(Value()));
  vm.defineMethod(security, "loadPolicyFile", constant(Value()));
  // An empty name keeps IME off the global object; it is reached only through System.IME.
  Object* ime = makeBroadcaster(vm, b, "");
  vm.put(system, "IME", Value(ime));
  vm.put(system, "useCodepage", Value(false));
  vm.defineMethod(system, "setClipboard", constant(Value()));
  vm.defineMethod(system, "showSettings", constant(Value()));

  // Selection
  makeBroadcaster(vm, b, "Selection");

  installTextFormat(vm);
  installPrintJob(vm);
  installTextSnapshot(vm);
  installColorTransform(vm);
  installTextFieldProperties(vm);

  installColor(vm);
  installSound(vm);

  // LoadVars: local files only.
  Object* lvp = vm.makeObject();
  vm.loadVarsProto = lvp;
  // The constructor does nothing; instances get every method from the prototype.
  vm.makeClass("LoadVars", lvp, constant(Value()));
  vm.defineMethod(lvp, "decode", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    if (Object* o = self.asObject()) decodeVariables(vm, o, vm.toString(arg(args, 0)));
    return Value();
  });
  // Joins enumerable non-function properties as escaped name=value pairs with &, in enumeration
  // order; decode reads them back with every value as a string.
  vm.defineMethod(lvp, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    Object* o = self.asObject();
    if (!o) return Value("");
    std::string out;
    auto names = vm.enumerate(o);
    for (auto& n : names) {
      Value v = vm.get(o, n);
      if (v.asObject() && v.asObject()->asFunction()) continue;
      if (!out.empty()) out += "&";
      out += escapeUrl(n) + "=" + escapeUrl(vm.toString(v));
    }
    return Value(out);
  });
  // Reads synchronously through the stage's readLocalText callback; with no callback or a failed
  // read nothing is decoded, yet loaded is set to false and onLoad(false) still runs.
  vm.defineMethod(lvp, "load", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o || args.empty()) return Value(false);
    Stage& st = stageOf(vm);
    std::string path = vm.toString(args[0]);
    std::string text;
    bool ok = st.readLocalText && st.readLocalText(path, text);
    if (ok) decodeVariables(vm, o, text);
    vm.set(o, "loaded", Value(ok));
    vm.callMethod(Value(o), "onLoad", {Value(ok)});
    // Returns true whenever a path argument was given, whether or not the read worked.
    return Value(true);
  });
  // Sending and byte counts are not done: these return false or undefined.
  vm.defineMethod(lvp, "send", constant(Value(false)));
  vm.defineMethod(lvp, "sendAndLoad", constant(Value(false)));
  vm.defineMethod(lvp, "getBytesLoaded", constant(Value()));
  vm.defineMethod(lvp, "getBytesTotal", constant(Value()));

  // SharedObject: kept as name=value lines in the user's data folder.
  Object* so = vm.makeClass("SharedObject", vm.makeObject(), constant(Value()));
  vm.defineMethod(so, "getLocal", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    std::string name = vm.toString(arg(args, 0));
    // Names that safeName refuses give null instead of an object.
    if (!safeName(name)) return Value::null();
    Object* o = vm.makeObject();
    Object* data = vm.makeObject();
    vm.put(o, "data", Value(data));
    // The name is kept hidden so that flush and clear can find the same file again.
    vm.put(o, "__name", Value(name), kDontEnum);
    // A missing file leaves data empty, as the first getline fails.
    std::ifstream in(sharedObjectFolder() / (name + ".sol.txt"));
    std::string line;
    while (std::getline(in, line)) {
      // Each line is type, tab, escaped key, tab, escaped value; the second tab is searched after
      // the first, and lines without both are skipped.
      size_t a = line.find('\t'), c = line.find('\t', a == std::string::npos ? 0 : a + 1);
      if (a == std::string::npos || c == std::string::npos) continue;
      std::string type = line.substr(0, a), key = unescapeUrl(line.substr(a + 1, c - a - 1));
      std::string val = unescapeUrl(line.substr(c + 1));
      // Numbers go through strtod and only "true" reads as true; lines with any other type are
      // ignored.
      if (type == "n")
        vm.set(data, key, Value(std::strtod(val.c_str(), nullptr)));
      else if (type == "b")
        vm.set(data, key, Value(val == "true"));
      else if (type == "s")
        vm.set(data, key, Value(val));
      else if (type == "null")
        vm.set(data, key, Value::null());
    }
    // Each getLocal call makes new method functions on its own object.
    vm.defineMethod(o, "flush", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      Object* o = self.asObject();
      Object* data = o ? vm.get(o, "data").asObject() : nullptr;
      if (!data) return Value(false);
      std::string name = vm.toString(vm.get(o, "__name"));
      std::error_code ec;
      // Errors creating the folder are ignored here; they show up when the write below fails.
      std::filesystem::create_directories(sharedObjectFolder(), ec);
      std::string out;
      for (auto& k : vm.enumerate(data)) {
        Value v = vm.get(data, k);
        // Only numbers, booleans, strings and null are saved; undefined, objects and functions are
        // dropped, so nested objects do not survive a flush.
        const char* type = v.isNumber()   ? "n"
                           : v.isBool()   ? "b"
                           : v.isString() ? "s"
                           : v.isNull()   ? "null"
                                          : nullptr;
        if (!type) continue;
        out += std::string(type) + "\t" + escapeUrl(k) + "\t" + escapeUrl(vm.toString(v)) + "\n";
      }
      // Write whole or not at all.
      auto path = sharedObjectFolder() / (name + ".sol.txt");
      // Writes to name.sol.txt.part and renames it over the target, so a failed write leaves the
      // previous file in place.
      auto tmp = path;
      tmp += ".part";
      {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out;
        if (!f) return Value(false);
      }
      std::filesystem::rename(tmp, path, ec);
      // True only when the rename succeeded.
      return Value(!ec);
    });
    vm.defineMethod(o, "clear", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      Object* o = self.asObject();
      if (!o) return Value();
      // Installs a new empty data object; code still holding the old one keeps its values.
      vm.put(o, "data", Value(vm.makeObject()));
      std::error_code ec;
      // Removal errors, such as a file never flushed, are ignored.
      std::filesystem::remove(
          sharedObjectFolder() / (vm.toString(vm.get(o, "__name")) + ".sol.txt"), ec);
      return Value();
    });
    vm.defineMethod(o, "getSize", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
      Object* data = self.asObject() ? vm.get(self.asObject(), "data").asObject() : nullptr;
      // Reports 16 per enumerable key, so three keys give 48.
      return Value(double(data ? vm.enumerate(data).size() * 16 : 0));
    });
    return Value(o);
  });

  // MovieClipLoader: loads into clips and tells its listeners.
  Object* mclProto = vm.makeObject();
  // The prototype shares the broadcaster natives but has no _listeners; the constructor gives each
  // instance its own list.
  vm.put(mclProto, "broadcastMessage", Value(b.broadcast), kDontEnum);
  vm.put(mclProto, "addListener", Value(b.add), kDontEnum);
  vm.put(mclProto, "removeListener", Value(b.remove), kDontEnum);
  vm.makeClass("MovieClipLoader", mclProto,
               [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                 if (Object* o = self.asObject())
                   vm.put(o, "_listeners", Value(vm.makeArray({self})), kDontEnum);
                 return Value();
               });
  vm.defineMethod(
      mclProto, "loadClip", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
        // Both a URL and a target are needed.
        if (args.size() < 2) return Value(false);
        Value t = args[1];
        Object* o = t.asObject();
        DisplayObject* d = o ? o->asDisplayObject() : nullptr;
        std::string url = vm.toString(args[0]);
        // A clip with a parent loads by its target path into that parent, a clip without one loads
        // into its own level, and a number names a level.
        if (d && d->parent) {
          vm.host.getUrl(url, d->targetPath(), 0, true, false, d->parent);
        } else if (d) {
          vm.host.getUrl(url, "_level" + std::to_string(d->level), 0, false, false, d);
        } else if (t.isNumber()) {
          vm.host.getUrl(url, "_level" + std::to_string(vm.toInt(t)), 0, false, false, nullptr);
        } else {
          // Any other value is used as a target string with the root clip passed.
          vm.host.getUrl(url, vm.toString(t), 0, true, false, vm.host.root());
        }
        // Reports true once the request has gone to the host; unloadClip also always answers true.
        return Value(true);
      });
  vm.defineMethod(mclProto, "unloadClip", constant(Value(true)));
  vm.defineMethod(mclProto, "getProgress", [](Vm& vm, const Value&, std::vector<Value>&) -> Value {
    Object* r = vm.makeObject();
    // Progress is always reported as 0 of 0 bytes.
    vm.set(r, "bytesLoaded", Value(0));
    vm.set(r, "bytesTotal", Value(0));
    return Value(r);
  });

  // Date is installed last, after all other built-ins in this function.
  installDate(vm);
}

}  // namespace vantorel::player::avm1
