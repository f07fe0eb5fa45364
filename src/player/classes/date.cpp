// Date: times as milliseconds since 1970, in UTC.

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

// Dates keep milliseconds since 1970 UTC; local time is UTC here so that a
// movie behaves the same on every machine it runs on. Times follow
// ECMA-262 (15.9.1): fields are made whole numbers first, and a time more
// than 8.64e15 ms either side of 1970 is no date (NaN), so every stored
// time maps to a real day, month and year.
double timeClip(double t) {
  if (!std::isfinite(t) || std::fabs(t) > 8.64e15) return std::nan("");
  return std::trunc(t) + 0.0;
}

double toInteger(double v) {
  return std::isnan(v) ? 0 : std::trunc(v);
}

double makeTime(double y, double mon, double d, double h, double mi, double s, double ms) {
  if (!std::isfinite(y) || !std::isfinite(mon) || !std::isfinite(d) || !std::isfinite(h) ||
      !std::isfinite(mi) || !std::isfinite(s) || !std::isfinite(ms))
    return std::nan("");
  y = toInteger(y);
  mon = toInteger(mon);
  double ym = y + std::floor(mon / 12);
  // Past a few hundred thousand years no day can be found (and the day
  // count below would not fit its integers).
  if (std::fabs(ym) > 1e7) return std::nan("");
  double mn = mon - std::floor(mon / 12) * 12;
  // Days from the civil date (Howard Hinnant's algorithm, March-based year).
  long long yy = (long long)ym - (mn < 2);
  long long era = (yy >= 0 ? yy : yy - 399) / 400;
  long long yoe = yy - era * 400;
  long long mp = ((long long)mn + 10) % 12;
  long long doy = (153 * mp + 2) / 5;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double days = double(era * 146097 + doe - 719468) + toInteger(d) - 1;
  double time =
      toInteger(h) * 3600000.0 + toInteger(mi) * 60000.0 + toInteger(s) * 1000.0 + toInteger(ms);
  return timeClip(days * 86400000.0 + time);
}

struct Civil {
  double year, month, day, hours, minutes, seconds, ms, weekday;
};

Civil civil(double t) {
  double days = std::floor(t / 86400000.0);
  double rem = t - days * 86400000.0;
  long long z = (long long)days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.year = double(y + (m <= 2));
  c.month = double(m - 1);
  c.day = double(d);
  c.hours = std::floor(rem / 3600000.0);
  c.minutes = std::floor(std::fmod(rem, 3600000.0) / 60000.0);
  c.seconds = std::floor(std::fmod(rem, 60000.0) / 1000.0);
  c.ms = std::fmod(rem, 1000.0);
  double wd = std::fmod(days + 4, 7);
  if (wd < 0) wd += 7;
  c.weekday = wd;
  return c;
}

// The time of a date; other objects with a number inside (a Number the
// methods were moved to) are read as dates too, within the same range.
double dateValue(const Value& self) {
  Object* o = self.asObject();
  if (!o || !o->hasPrimitive || !o->primitive.isNumber()) return std::nan("");
  return timeClip(o->primitive.asNumber());
}

// Date's methods work on objects that hold a time (dates, and other
// wrappers the methods were moved to); on anything else, an object that
// merely inherits from a date among them, they do nothing and give
// undefined.
bool holdsTime(const Value& self) {
  Object* o = self.asObject();
  return o && o->hasPrimitive && o->primitive.isNumber();
}

}  // namespace

void installDate(Vm& vm) {
  Object* proto = vm.makeObject();
  vm.dateProto = proto;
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
      if (f[0] >= 0 && f[0] <= 99) f[0] += 1900;
      t = makeTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    }
    o->primitive = Value(t);
    return Value(o);
  };
  auto call = [construct](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    std::vector<Value> none;
    Value d = construct(vm, self, none);
    return Value(vm.toString(d));
  };
  Function* ctor = vm.makeClass("Date", proto, call, construct);
  vm.defineMethod(ctor, "UTC", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    double f[7] = {0, 0, 1, 0, 0, 0, 0};
    for (size_t i = 0; i < 7 && i < args.size(); ++i) f[i] = vm.toNumber(args[i]);
    if (f[0] >= 0 && f[0] <= 99) f[0] += 1900;
    return Value(makeTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
  });
  auto getter = [&](const char* name, double Civil::*field) {
    for (std::string n : {std::string("get") + name, std::string("getUTC") + name}) {
      vm.defineMethod(proto, n, [field](Vm&, const Value& self, std::vector<Value>&) -> Value {
        if (!holdsTime(self)) return Value();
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
    if (!holdsTime(self)) return Value();
    double t = dateValue(self);
    return std::isnan(t) ? Value(t) : Value(civil(t).year - 1900);
  });
  vm.defineMethod(proto, "getTime", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    return Value(dateValue(self));
  });
  vm.defineMethod(proto, "valueOf", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    return Value(dateValue(self));
  });
  vm.defineMethod(proto, "getTimezoneOffset", constant(Value(0)));
  vm.defineMethod(proto, "setTime",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* o = self.asObject();
                    if (!o) return Value();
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
                        if (!holdsTime(self)) return Value();
                        double t = dateValue(self);
                        if (std::isnan(t)) t = 0;
                        Civil c = civil(t);
                        double f[7] = {c.year, c.month, c.day, c.hours, c.minutes, c.seconds, c.ms};
                        for (int i = 0; i < count && size_t(i) < args.size(); ++i)
                          f[first + i] = vm.toNumber(args[size_t(i)]);
                        o->hasPrimitive = true;
                        o->primitive = Value(makeTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
                        return o->primitive;
                      });
    }
  };
  setter("FullYear", 0, 3);
  setter("Month", 1, 2);
  setter("Date", 2, 1);
  setter("Hours", 3, 4);
  setter("Minutes", 4, 3);
  setter("Seconds", 5, 2);
  setter("Milliseconds", 6, 1);
  // setYear(y): a year from 0 to 99 counts from 1900.
  vm.defineMethod(proto, "setYear", [](Vm& vm, const Value& self, std::vector<Value>& args) {
    if (!holdsTime(self)) return Value();
    double t = dateValue(self);
    if (std::isnan(t)) t = 0;
    Civil c = civil(t);
    double y = vm.toNumber(arg(args, 0));
    if (y >= 0 && y <= 99) y += 1900;
    Object* o = self.asObject();
    o->primitive = Value(makeTime(y, c.month, c.day, c.hours, c.minutes, c.seconds, c.ms));
    return o->primitive;
  });
  vm.defineMethod(proto, "toString", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    double t = dateValue(self);
    if (std::isnan(t)) return Value("Invalid Date");
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Civil c = civil(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %s %d %02d:%02d:%02d GMT+0000 %d", days[int(c.weekday)],
                  months[int(c.month)], int(c.day), int(c.hours), int(c.minutes), int(c.seconds),
                  int(c.year));
    return Value(buf);
  });
}

}  // namespace vantorel::player::avm1
