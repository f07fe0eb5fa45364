// Array.sort and Array.sortOn. The order of items that compare equal is
// something movies see, so the sort is the player's own: a quicksort that
// takes the first item as its pivot.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"

namespace vantorel::player::avm1 {

namespace {

enum SortFlag { kCaseInsensitive = 1, kDescending = 2, kUnique = 4, kIndexed = 8, kNumeric = 16 };

struct Item {
  uint32_t index;
  Value value;
};

// <0, 0, >0 as a is before, level with, after b.
using Compare = std::function<int(const Value& a, const Value& b, int flags)>;

std::string foldCase(const std::string& s) {
  std::u16string u = toUtf16(s);
  for (auto& c : u) c = toLowerUnit(c);
  return fromUtf16(u);
}

// Numbers compare as numbers under NUMERIC; anything else as text.
int compareByFlags(Vm& vm, const Value& a, const Value& b, int flags) {
  int r;
  if ((flags & kNumeric) && a.isNumber() && b.isNumber()) {
    double x = a.asNumber(), y = b.asNumber();
    r = x < y ? -1 : x > y ? 1 : 0;  // NaN counts as level
  } else {
    std::string x = vm.toString(a), y = vm.toString(b);
    if (a.isUndefined()) x = "undefined";
    if (b.isUndefined()) y = "undefined";
    if (flags & kCaseInsensitive) {
      x = foldCase(x);
      y = foldCase(y);
    }
    int c = x.compare(y);
    r = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return (flags & kDescending) ? -r : r;
}

// The player's quicksort. The larger part is handled by the loop, not by
// recursion, so a long sorted array cannot exhaust the stack.
void quicksort(std::vector<Item>& items, size_t begin, size_t end, const Compare& cmp, int flags) {
  while (end - begin >= 2) {
    if (end - begin == 2) {
      if (cmp(items[begin].value, items[begin + 1].value, flags) > 0)
        std::swap(items[begin], items[begin + 1]);
      return;
    }
    const Value pivot = items[begin].value;
    size_t left = begin + 1, right = end - 1;
    for (;;) {
      while (left < end - 1 && cmp(pivot, items[left].value, flags) > 0) ++left;
      while (right > begin && cmp(pivot, items[right].value, flags) <= 0) --right;
      if (left >= right) break;
      std::swap(items[left], items[right]);
    }
    std::swap(items[begin], items[right]);
    if (right - begin < end - right - 1) {
      quicksort(items, begin, right, cmp, flags);
      begin = right + 1;
    } else {
      quicksort(items, right + 1, end, cmp, flags);
      end = right;
    }
  }
}

Value sortItems(Vm& vm, Object* array, const Compare& compare, int flags, bool sortOn) {
  // Sorted input takes this sort quadratic time: it answers to the
  // script time limit like any loop in a script.
  uint64_t comparisons = 0;
  Compare cmp = [&vm, &compare, &comparisons](const Value& a, const Value& b, int f) {
    if ((++comparisons & 0xfff) == 0 && std::chrono::steady_clock::now() > vm.deadline)
      throw ScriptAbort{"A script in this movie ran longer than the player allows and was stopped"};
    return compare(a, b, f);
  };
  std::vector<Item> items;
  uint32_t n = vm.arrayLength(array);
  items.reserve(n);
  for (uint32_t i = 0; i < n; ++i) items.push_back({i, vm.element(array, i)});
  // sort() turns the ascending result round; sortOn compares descending.
  bool reverse = !sortOn && (flags & kDescending);
  if (!sortOn) flags &= ~kDescending;
  quicksort(items, 0, items.size(), cmp, flags);
  if (reverse) std::reverse(items.begin(), items.end());
  if (flags & kUnique) {
    for (size_t i = 1; i < items.size(); ++i) {
      int c = sortOn ? cmp(items[i - 1].value, items[i].value, flags)
                     : compareByFlags(vm, items[i - 1].value, items[i].value, flags);
      if (c == 0) return Value(0);
    }
  }
  if (flags & kIndexed) {
    std::vector<Value> indexes;
    indexes.reserve(items.size());
    for (auto& it : items) indexes.push_back(Value(double(it.index)));
    return Value(vm.makeArray(indexes));
  }
  for (size_t i = 0; i < items.size(); ++i) vm.set(array, std::to_string(i), items[i].value);
  return Value(array);
}

// A field as sortOn reads it: the object's own stored value; accessors
// are not called.
Value ownField(Vm& vm, Object* o, const std::string& name) {
  if (o->hasPrimitive && o->primitive.isString() && name == "length")
    return Value(double(utf16Length(o->primitive.asString())));
  Property* p = o->props().find(vm.key(name));
  if (!p || p->getter) return Value();
  return p->value;
}

}  // namespace

Value arraySort(Vm& vm, const Value& self, std::vector<Value>& args) {
  Object* array = self.asObject();
  if (!array) return Value();
  // sort(), sort(flags), sort(compare), sort(compare, flags); a number
  // first and a number second means the second holds the flags.
  Value fn;
  int flags = 0;
  if (!args.empty()) {
    const Value& a0 = args[0];
    const Value a1 = args.size() > 1 ? args[1] : Value();
    if (a0.isObject()) {
      fn = a0;
      if (a1.isNumber()) flags = toInt32(a1.asNumber());
    } else if (a0.isNumber()) {
      flags = toInt32(a1.isNumber() ? a1.asNumber() : a0.asNumber());
    } else {
      return Value();
    }
  }
  Compare cmp;
  if (fn.isObject()) {
    cmp = [&vm, fn](const Value& a, const Value& b, int) {
      double r = vm.toNumber(vm.call(fn, Value(), {a, b}));
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    };
  } else {
    cmp = [&vm](const Value& a, const Value& b, int f) { return compareByFlags(vm, a, b, f); };
  }
  return sortItems(vm, array, cmp, flags, false);
}

Value arraySortOn(Vm& vm, const Value& self, std::vector<Value>& args) {
  Object* array = self.asObject();
  if (!array || args.empty()) return Value();
  std::vector<std::pair<std::string, int>> fields;
  if (Object* names = args[0].asObject()) {
    auto plain = [&vm](const Value& a, const Value& b, int f) {
      return compareByFlags(vm, a, b, f);
    };
    if (!names->isArray()) return sortItems(vm, array, plain, 0, true);
    auto list = vm.arrayItems(names);
    if (list.empty()) return self;
    for (auto& n : list) fields.emplace_back(vm.toString(n), 0);
    Value opt = args.size() > 1 ? args[1] : Value();
    Object* optArray = opt.asObject();
    if (optArray && optArray->isArray() && vm.arrayLength(optArray) == fields.size()) {
      auto opts = vm.arrayItems(optArray);
      for (size_t i = 0; i < fields.size(); ++i) fields[i].second = vm.toInt(opts[i]);
    } else if (args.size() > 1 && !opt.isObject()) {
      int f = vm.toInt(opt);
      for (auto& field : fields) field.second = f;
    }
  } else {
    int f = args.size() > 1 && args[1].isNumber() ? toInt32(args[1].asNumber()) : 0;
    fields.emplace_back(vm.toString(args[0]), f);
  }
  auto cmp = [&vm, fields](const Value& a, const Value& b, int mainFlags) {
    Object* x = a.asObject();
    Object* y = b.asObject();
    if (!x || !y) return compareByFlags(vm, a, b, mainFlags);
    for (auto& [name, f] : fields) {
      int c = compareByFlags(vm, ownField(vm, x, name), ownField(vm, y, name), f);
      if (c) return c;
    }
    return 0;
  };
  return sortItems(vm, array, cmp, fields[0].second, true);
}

}  // namespace vantorel::player::avm1
