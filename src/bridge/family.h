#pragma once
// A command family as one descriptor: its name (the same as its folder, and
// what `vantorel-pack --allow` names), how to build its state, its rows in
// the command table, and an optional step once the host window exists. The
// runtime lists every family once (runtime/families.cpp).

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "bridge/command_table.h"

namespace vantorel {

class MovieEvents;

// A family's state: flags, slots, current objects, and every thread,
// socket, timer and child process its commands start. Building it opens
// nothing; commands open what they need.
class FamilyState {
 public:
  virtual ~FamilyState() = default;
  // Ends the family's background work for good: threads joined, sockets,
  // servers and child processes closed, unfinished files removed. Called
  // once as the app closes, after the movie's events were closed; it must
  // not wait for the movie.
  virtual void stop() {}
};

// What the app offers the families: the movie's event path and services
// looked up by type (the host window's interfaces, the package, the
// command line). A family asks only for what it uses.
class FamilyContext {
 public:
  explicit FamilyContext(MovieEvents* events = nullptr) : events_(events) {}

  // The event path; throws when the context has none (the reference table).
  MovieEvents& events() const {
    if (!events_) throw std::logic_error("no movie events in this context");
    return *events_;
  }
  bool hasEvents() const { return events_ != nullptr; }

  template <typename T>
  void provide(T& service) {
    services_[std::type_index(typeid(T))] = &service;
  }
  template <typename T>
  T* find() const {
    const auto it = services_.find(std::type_index(typeid(T)));
    return it == services_.end() ? nullptr : static_cast<T*>(it->second);
  }
  template <typename T>
  T& need() const {
    if (T* s = find<T>()) return *s;
    throw std::logic_error(std::string("no service ") + typeid(T).name() + " in this context");
  }

 private:
  MovieEvents* events_;
  std::unordered_map<std::type_index, void*> services_;
};

// The command line after the program's name.
struct StartArguments {
  std::vector<std::string> list;
};

// The local address listeners and servers bind: the package may narrow it
// (for example to 127.0.0.1); empty means every interface.
struct ListenAddress {
  std::string address;
};

// The host window's caption as it is now.
struct WindowTitle {
  std::function<std::string()> read;
};

struct Family {
  std::string name;
  std::function<std::unique_ptr<FamilyState>(FamilyContext&)> makeState;
  std::function<void(CommandTable&, FamilyState&)> addRows;
  // Once the host window exists (menus, dialogs); may be empty.
  std::function<void(FamilyState&, FamilyContext&)> attach;
};

// A descriptor over a concrete state type.
template <typename State>
Family makeFamily(std::string name, std::function<std::unique_ptr<State>(FamilyContext&)> make,
                  void (*rows)(CommandTable&, State&),
                  void (*attach)(State&, FamilyContext&) = nullptr) {
  Family f;
  f.name = std::move(name);
  f.makeState = [make = std::move(make)](FamilyContext& ctx) -> std::unique_ptr<FamilyState> {
    return make(ctx);
  };
  f.addRows = [rows](CommandTable& table, FamilyState& state) {
    rows(table, static_cast<State&>(state));
  };
  if (attach)
    f.attach = [attach](FamilyState& state, FamilyContext& ctx) {
      attach(static_cast<State&>(state), ctx);
    };
  return f;
}

// The states of every family of one app, built from the descriptors.
class FamilySet {
 public:
  FamilySet(const std::vector<const Family*>& families, FamilyContext& context);
  ~FamilySet();
  FamilySet(const FamilySet&) = delete;
  FamilySet& operator=(const FamilySet&) = delete;

  // Every family's rows; each row carries its family's name.
  void addRows(CommandTable& table);
  void attach();
  // Stops every family's work, newest family first; once.
  void stop();

  template <typename State>
  State& state(const std::string& name) {
    for (auto& e : entries_)
      if (e.family->name == name) return static_cast<State&>(*e.state);
    throw std::logic_error("no family " + name);
  }
  std::vector<std::string> names() const;

 private:
  struct Entry {
    const Family* family;
    std::unique_ptr<FamilyState> state;
  };
  FamilyContext& context_;
  std::vector<Entry> entries_;
  bool stopped_ = false;
};

}  // namespace vantorel
