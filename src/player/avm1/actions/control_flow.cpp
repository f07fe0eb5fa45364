// Actions that steer the flow: the end of a list, jumps and branches,
// with blocks, try blocks and throw.

#include <algorithm>
#include <memory>

#include "player/avm1/actions/action_run.h"

namespace vantorel::player::avm1 {

// End
ActionRun::Step ActionRun::endAction() {
  return Step::End;
}

// Jump
ActionRun::Step ActionRun::jump() {
  if (len >= 2) next = uint32_t(int64_t(next) + int16_t(data[body] | (data[body + 1] << 8)));
  return Step::Next;
}

// If
ActionRun::Step ActionRun::ifAction() {
  bool c = vm.toBoolean(pop());
  if (c && len >= 2) next = uint32_t(int64_t(next) + int16_t(data[body] | (data[body + 1] << 8)));
  return Step::Next;
}

// Throw
ActionRun::Step ActionRun::throwAction() {
  throw ScriptThrow{pop()};
}

// With
ActionRun::Step ActionRun::with() {
  if (vm.blockNesting >= 64) throw ScriptAbort{"Blocks are nested too deeply"};
  BlockGuard blockGuard(vm.blockNesting);
  Value o = pop();
  uint32_t size = len >= 2 ? uint32_t(data[body] | (data[body + 1] << 8)) : 0;
  uint32_t wb = next, we = std::min(next + size, end);
  Object* obj = vm.toObject(o);
  // The player keeps at most 15 entries in a scope chain (the global
  // object and the timeline included); a with block that would go
  // deeper is passed over, like one on no object.
  int chain = 0;
  for (Scope* sc = act.scope.get(); sc; sc = sc->parent.get()) ++chain;
  if (!obj || chain >= 15) {
    next = we;
    return Step::Next;
  }
  auto saved = act.scope;
  act.scope = std::make_shared<Scope>(Scope{ScopeKind::With, obj, saved});
  uint32_t p = wb;
  Vm::Flow f;
  try {
    f = vm.run(act, wb, we, p);
  } catch (...) {
    act.scope = saved;
    throw;
  }
  act.scope = saved;
  if (f == Vm::Flow::Return) return Step::Return;
  next = p;
  return Step::Next;
}

// Try
ActionRun::Step ActionRun::tryAction() {
  if (len < 7) return Step::Next;
  if (vm.blockNesting >= 64) throw ScriptAbort{"Blocks are nested too deeply"};
  BlockGuard blockGuard(vm.blockNesting);
  uint8_t flags = data[body];
  uint32_t trySize = uint32_t(data[body + 1] | (data[body + 2] << 8));
  uint32_t catchSize = uint32_t(data[body + 3] | (data[body + 4] << 8));
  uint32_t finallySize = uint32_t(data[body + 5] | (data[body + 6] << 8));
  uint32_t p = body + 7;
  bool catchInRegister = flags & 4;
  std::string catchName;
  uint8_t catchReg = 0;
  if (catchInRegister) {
    catchReg = p < lim ? data[p] : 0;
  } else {
    catchName = readStr(p, lim);
  }
  uint32_t tb = next, te = std::min(tb + trySize, end);
  uint32_t ce = std::min(te + ((flags & 1) ? catchSize : 0), end);
  uint32_t fe = std::min(ce + ((flags & 2) ? finallySize : 0), end);
  uint32_t cont = fe;
  Vm::Flow flow = Vm::Flow::Normal;
  bool pendingThrow = false;
  Value thrown;
  size_t stackSize = st.size();
  uint32_t q = tb;
  try {
    flow = vm.run(act, tb, te, q);
    // Compilers end the try block with a jump over the catch block,
    // to where the finally block starts: the try block simply ended.
    if (q != te && q != ce) cont = q;
  } catch (ScriptThrow& t) {
    st.resize(std::min(st.size(), stackSize));
    if (flags & 1) {
      if (catchInRegister) {
        if (Value* r = reg(catchReg)) *r = t.value;
      } else {
        defineLocal(catchName, t.value);
      }
      uint32_t cq = te;
      try {
        flow = vm.run(act, te, ce, cq);
        if (cq != ce) cont = cq;
      } catch (ScriptThrow& t2) {
        pendingThrow = true;
        thrown = t2.value;
      }
    } else {
      pendingThrow = true;
      thrown = t.value;
    }
  }
  if (flags & 2) {
    Value savedReturn = act.returnValue;
    uint32_t fq = ce;
    Vm::Flow ff = vm.run(act, ce, fe, fq);
    if (ff == Vm::Flow::Return) return Step::Return;
    act.returnValue = savedReturn;
    if (fq != fe) cont = fq;
  }
  if (pendingThrow) throw ScriptThrow{thrown};
  if (flow == Vm::Flow::Return) return Step::Return;
  next = cont;
  return Step::Next;
}

}  // namespace vantorel::player::avm1
