#pragma once
// One action list being run: the state every action works on (the
// activation, the stack, the bytes of the action at hand) and the
// interpreter's function for each action. The actions live in files by
// theme beside this header; interpreter.cpp dispatches to them by code.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "player/avm1/action_codes.h"
#include "player/avm1/vm.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

// super: looks up from the prototype above the method's home object and
// calls with the original this.
class SuperObject : public Object {
 public:
  SuperObject(Value self, Object* home) : Object(nullptr), self(std::move(self)), home(home) {}
  bool getSpecial(Vm& vm, const std::string& name, Value& out) override {
    Object* start = home ? home->proto() : nullptr;
    if (!start) return true;
    Value fn = vm.get(start, name);
    out = fn;
    return true;
  }
  void traceRefs(std::vector<Object*>& out) override {
    Object::traceRefs(out);
    if (auto* o = self.asObject()) out.push_back(o);
    if (home) out.push_back(home);
  }
  Value self;
  Object* home;
};

struct BlockGuard {
  int& n;
  explicit BlockGuard(int& nesting) : n(nesting) { ++n; }
  ~BlockGuard() { --n; }
};

struct DepthGuard {
  int& d;
  explicit DepthGuard(int& depth) : d(depth) { ++d; }
  ~DepthGuard() { --d; }
};

struct ActionRun {
  // What an action tells the loop: go on at next, return from the code,
  // or end the list.
  enum class Step { Next, Return, End };

  ActionRun(Vm& vm, Activation& act, uint32_t end, uint32_t codeEnd)
      : vm(vm),
        act(act),
        data(act.code.data->data()),
        st(act.stack),
        stackBase(act.stackBase),
        stage(static_cast<Stage&>(vm.host)),
        end(end),
        codeEnd(codeEnd) {}

  Vm& vm;
  Activation& act;
  const uint8_t* data;
  std::vector<Value>& st;
  const size_t stackBase;
  Stage& stage;
  uint32_t end;
  const uint32_t codeEnd;

  // The action at hand: its code, where its body starts, its length, where
  // the next action starts (a jump changes it) and where its body ends.
  ActionCode op = ActionCode::End;
  uint32_t body = 0;
  uint32_t len = 0;
  uint32_t next = 0;
  uint32_t lim = 0;

  Value pop() {
    if (st.size() <= stackBase) return Value();
    Value v = std::move(st.back());
    st.pop_back();
    return v;
  }
  void push(Value v) {
    if (st.size() > 1000000) throw ScriptAbort{"A script's stack grew beyond the player's limit"};
    st.push_back(std::move(v));
  }
  Value* reg(uint8_t r) {
    if (act.hasLocalRegisters)
      return r < act.localRegisters.size() ? &act.localRegisters[r] : nullptr;
    return r < 4 ? &vm.globalRegisters[r] : nullptr;
  }
  MovieClip* targetClip() { return act.target ? act.target->asMovieClip() : nullptr; }
  std::vector<Value> popArgs();
  std::string readStr(uint32_t& p, uint32_t limit) {
    uint32_t s = p;
    while (p < limit && data[p] != 0) ++p;
    std::string r(reinterpret_cast<const char*>(data + s), p - s);
    if (p < limit) ++p;
    return r;
  }
  void defineLocal(const std::string& name, const Value& v);
  void declareLocal(const std::string& name, const Value& v);
  void frameTarget(const Value& fvIn, MovieClip*& clip, int& frame);
  void setTarget(Object* o);
  DisplayObject* clipOperand(const Value& t);
  // The bit operations, told apart by op.
  Step bitwise();

#define VANTOREL_ACTION_HANDLER(name, code, handler) Step handler();
  VANTOREL_ACTION_CODES(VANTOREL_ACTION_HANDLER)
#undef VANTOREL_ACTION_HANDLER
};

}  // namespace vantorel::player::avm1
