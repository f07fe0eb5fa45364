/*
 * Runs parsed programs by walking their statement and expression trees directly. Interpreter::Impl
 * holds one global scope, a stack of Frame pointers whose top decides where names resolve, every
 * added program's procedures by lower-case name, the Err object and the built-ins' shared state.
 * addCode parses a text, registers its procedures, hoists its Dim declarations and executes its
 * top-level statements; run later calls one procedure with text arguments. Each statement goes
 * through execute, which polls the stop flag, stamps errors with the statement's line and, under
 * On Error Resume Next, stores them in Err and moves on. ByRef parameters point into the caller's
 * variables or array elements, and Pins keep those arrays from being resized until the call
 * returns.
 */
#include "vbscript/interpreter.h"

#include <unordered_map>

#include "vbscript/builtins.h"
#include "vbscript/syntax.h"

namespace vantorel::vbscript {
namespace {

// The Err object: the last error caught under On Error Resume Next.
class ErrObject : public Object {
 public:
  QString typeName() const override { return QStringLiteral("ErrObject"); }
  // Member names arrive lower-cased, and an empty name is the default member, Number. Number takes
  // no arguments. Raise takes one to three arguments and throws a ScriptError with the given
  // number; the text is the third argument when present and not Empty, else the number's standard
  // description. Raise 0 raises 5, and any other member raises 438.
  Variant call(const QString& name, std::vector<Variant>& args) override {
    if (name.isEmpty() || name == "number") {
      if (!args.empty()) raise(450, "Number");
      return Variant::longValue(number);
    }
    if (name == "description") return Variant::string(description);
    if (name == "source") return Variant::string(source);
    if (name == "clear") {
      clear();
      return Variant();
    }
    if (name == "raise") {
      if (args.empty() || args.size() > 3) raise(450, "Raise");
      const int64_t n = args[0].toLong();
      if (n == 0) raise(5, "Raise");
      std::string text =
          args.size() > 2 && !args[2].isEmpty() ? args[2].toUtf8() : errorDescription(int(n));
      throw ScriptError(static_cast<int>(n), text);
    }
    raise(438, name.toStdString());
  }
  // Writes go to Number (also the default member), Description or Source, and other names raise
  // 438. A written Number is stored through toLong.
  void assign(const QString& name, const Variant& value) override {
    if (name == "number" || name.isEmpty())
      number = value.toLong();
    else if (name == "description")
      description = value.toText();
    else if (name == "source")
      source = value.toText();
    else
      raise(438, name.toStdString());
  }
  // Resets all three fields. It runs for Err.Clear, for every On Error statement and at the start
  // of each run().
  void clear() {
    number = 0;
    description.clear();
    source.clear();
  }
  int64_t number = 0;
  QString description;
  QString source;
};

// One variable. When ref is set, get() reaches the caller's variable or array element instead of
// value, so the callee's assignments change it. Constant slots refuse writes (501) and are not
// handed out for ByRef.
struct Slot {
  Variant value;
  Variant* ref = nullptr;  // a ByRef parameter: the caller's variable
  bool constant = false;
  Variant& get() { return ref ? *ref : value; }
};

using Scope = std::unordered_map<QString, Slot, NameHash>;

// How a statement ended. Exit Do and Exit For travel up through execute until the matching loop
// consumes them; ExitProcedure travels up to enter, which just returns the result.
enum class Flow { Normal, ExitDo, ExitFor, ExitProcedure };

// One procedure activation. The global frame has no procedure, and its names live in
// Impl::globals, not in locals. resumeNext belongs to each frame: an error inside a callee that
// has none ends the callee, and the caller's execute then records it and goes on with its own next
// statement.
struct Frame {
  const Procedure* procedure = nullptr;  // null: the code outside procedures
  Scope locals;
  // The Function's return value, written through the Function's own name.
  Slot result;
  bool resumeNext = false;
};

// An array whose element a call holds by reference: it must not be resized
// or dropped meanwhile.
struct Pin {
  std::shared_ptr<Array> array;
  // Adds a lock on the array for this Pin's lifetime; ReDim and Erase raise 10 while any lock
  // remains. A moved-from Pin holds null and releases nothing, so a growing vector of Pins never
  // unlocks an array twice.
  explicit Pin(std::shared_ptr<Array> a) : array(std::move(a)) { ++array->locks; }
  Pin(Pin&& other) noexcept = default;
  ~Pin() {
    if (array) --array->locks;
  }
};

// Turns zero-based indexes into a position in items, with the first index varying fastest. For
// sizes {3, 2} and index {2, 1}: offset = 1*3 + 2 = 5. A wrong number of indexes, an array with no
// dimensions or any index outside 0..size-1 raises 9.
int64_t elementOffset(const Array& a, const std::vector<int64_t>& index) {
  if (a.sizes.empty() || index.size() != a.sizes.size()) raise(9);
  int64_t offset = 0;
  for (size_t k = a.sizes.size(); k-- > 0;) {
    if (index[k] < 0 || index[k] >= a.sizes[k]) raise(9);
    offset = offset * a.sizes[k] + index[k];
  }
  return offset;
}

// Takes upper bounds, so each dimension holds u+1 elements. A bound of -1 gives an empty dimension
// and anything lower raises 9. The running product is checked against kMaxArrayElements after each
// dimension (7). Dim a(2, 3) gives sizes {3, 4} and 12 Empty items.
std::shared_ptr<Array> newArray(const std::vector<int64_t>& upper) {
  auto a = std::make_shared<Array>();
  int64_t total = 1;
  for (const int64_t u : upper) {
    if (u < -1) raise(9);
    a->sizes.push_back(u + 1);
    total *= (u + 1);
    if (total > kMaxArrayElements) raise(7);
  }
  a->items.resize(static_cast<size_t>(total));
  return a;
}

}  // namespace

// All interpreter state. frames starts with the global frame and grows by one pointer per active
// procedure call; each procedure's Frame lives on enter's native stack.
struct Interpreter::Impl {
  explicit Impl(const std::atomic<bool>* stop) : stop(stop), err(std::make_shared<ErrObject>()) {
    frames.push_back(&global);
  }

  const std::atomic<bool>* stop;
  std::shared_ptr<ErrObject> err;
  // Owns every parsed Program, so the Procedure pointers in procedures stay valid for the
  // interpreter's lifetime.
  std::vector<std::unique_ptr<Program>> programs;
  // Procedures of every added program by lower-case name; addCode refuses a name already present.
  std::unordered_map<QString, const Procedure*, NameHash> procedures;
  // Variables of the code outside procedures, kept across addCode and run calls.
  Scope globals;
  Frame global;
  std::vector<Frame*> frames;
  // Once any added program declares Option Explicit, it holds for all later code.
  bool optionExplicit = false;
  BuiltinContext builtins;

  // Where the outermost call into the interpreter began.
  const char* stackTop = nullptr;

  // The innermost active frame; names resolve against it first.
  Frame& frame() { return *frames.back(); }

  // Called before each statement and each loop pass. It throws Stopped, which is not a
  // ScriptError, so On Error Resume Next does not catch it.
  void tick() {
    if (stop && stop->load(std::memory_order_relaxed)) throw Stopped();
  }

  // ----- variables

  Slot* findSlot(const QString& name) {
    // Inside a Function, the Function's own name means the return slot. After that come locals,
    // then globals. Code outside procedures sees only globals. Null means the name is no variable.
    Frame& f = frame();
    if (f.procedure) {
      if (f.procedure->isFunction && name == f.procedure->name) return &f.result;
      const auto it = f.locals.find(name);
      if (it != f.locals.end()) return &it->second;
    }
    const auto g = globals.find(name);
    return g == globals.end() ? nullptr : &g->second;
  }

  // Where new names go: the procedure's locals, or globals outside procedures.
  Scope& currentScope() { return frame().procedure ? frame().locals : globals; }

  // operator[] creates an Empty slot for a new name. unordered_map keeps existing elements at the
  // same address across such inserts, and ByRef references rely on this.
  Slot& declare(const QString& name) { return currentScope()[name]; }

  // An assignment target must be a writable variable. Constants and the names of procedures,
  // built-ins or named constants raise 501. An unknown name raises 500 under Option Explicit and
  // is otherwise created in the current scope.
  Slot& slotForWrite(const Expr& e) {
    if (Slot* s = findSlot(e.name)) {
      if (s->constant) raise(501, e.spelled.toStdString());
      return *s;
    }
    if (procedures.count(e.name) || findBuiltin(e.name) || findConstant(e.name))
      raise(501, e.spelled.toStdString());
    if (optionExplicit) raise(500, e.spelled.toStdString());
    return declare(e.name);
  }

  // Evaluates each index in order and converts it with toLong; an index expression may run script
  // code.
  std::vector<int64_t> indexes(const std::vector<ExprPtr>& args) {
    std::vector<int64_t> out;
    out.reserve(args.size());
    for (const auto& a : args) out.push_back(evaluate(*a).toLong());
    return out;
  }

  // The variable or array element an expression names, for writing or for
  // passing by reference; null when it names none. `pins` receives the
  // arrays whose elements are referenced.
  Variant* reference(const Expr& e, std::vector<Pin>* pins, bool forWrite) {
    // A bare name. Writing creates it where allowed. Reading gives null for unknown names and
    // constants, so a ByRef call falls back to passing a value.
    if (e.kind == ExprKind::Name) {
      if (forWrite) return &slotForWrite(e).get();
      Slot* s = findSlot(e.name);
      return s && !s->constant ? &s->get() : nullptr;
    }
    // An indexed name must already be a variable holding an array. Inside a Function its own name
    // is the return slot, not an array, so f(x) there is a call. Reads give null and writes raise
    // 13.
    if (e.kind == ExprKind::Apply && !e.args.empty()) {
      if (e.left->kind == ExprKind::Name) {
        Slot* s = findSlot(e.left->name);
        if (!s || (frame().procedure && s == &frame().result)) {
          if (forWrite) raise(13, e.left->spelled.toStdString());
          return nullptr;
        }
        if (!s->get().isArray()) {
          if (forWrite) raise(13, e.left->spelled.toStdString());
          return nullptr;
        }
      } else if (e.left->kind != ExprKind::Apply) {
        return nullptr;
      }
      // For a(1)(2), the inner a(1) must itself be an element holding an array.
      Variant* base = reference(*e.left, pins, false);
      if (!base || !base->isArray()) {
        if (forWrite) raise(13);
        return nullptr;
      }
      const std::vector<int64_t> index = indexes(e.args);
      // The indexes may have changed the array; look again.
      if (!base->isArray()) raise(13);
      std::shared_ptr<Array>& array = base->arrayRef();
      // callProcedure holds the pins until the call returns, so the array behind this pointer
      // cannot be resized while the callee writes through it.
      Variant* element = &array->items[static_cast<size_t>(elementOffset(*array, index))];
      if (pins) pins->emplace_back(array);
      return element;
    }
    return nullptr;
  }

  // ----- expressions

  Variant evaluate(const Expr& e) {
    // Binary operands are evaluated left then right, and always both, so And and Or do not
    // short-circuit. A member without arguments, such as Err.Number, is a call with no arguments.
    switch (e.kind) {
      case ExprKind::Constant:
        return e.value;
      case ExprKind::Paren:
        return evaluate(*e.left);
      case ExprKind::Unary: {
        const Variant v = evaluate(*e.left);
        return e.op == 'n' ? logicalNot(v) : negate(v);
      }
      case ExprKind::Binary: {
        const Variant l = evaluate(*e.left);
        const Variant r = evaluate(*e.right);
        return binary(e.binary, l, r);
      }
      case ExprKind::Compare:
        return comparison(e);
      case ExprKind::Name:
        return nameValue(e);
      case ExprKind::Member: {
        std::vector<Variant> none;
        return memberCall(e, none);
      }
      case ExprKind::Apply:
        return apply(e);
    }
    return Variant();
  }

  // Is compares object identity and needs objects on both sides (424). Nothing is an object with a
  // null reference, so x Is Nothing works. The other operators use the sign from compare, and a
  // Null operand makes the whole comparison Null.
  Variant comparison(const Expr& e) {
    const Variant l = evaluate(*e.left);
    const Variant r = evaluate(*e.right);
    if (e.compareOp == "is") {
      if (!l.isObject() || !r.isObject()) raise(424);
      return Variant::boolean(l.objectRef() == r.objectRef());
    }
    bool null = false;
    const int c = compare(l, r, null);
    if (null) return Variant::null();
    const QString& op = e.compareOp;
    bool answer = false;
    if (op == "=")
      answer = c == 0;
    else if (op == "<>")
      answer = c != 0;
    else if (op == "<")
      answer = c < 0;
    else if (op == ">")
      answer = c > 0;
    else if (op == "<=")
      answer = c <= 0;
    else
      answer = c >= 0;
    return Variant::boolean(answer);
  }

  // A bare name resolves in this order: variable, procedure (called with no arguments), Err, named
  // constant, built-in (a refused one raises 429 in callBuiltin). An unknown name gives Empty, or
  // raises 500 under Option Explicit.
  Variant nameValue(const Expr& e) {
    if (Slot* s = findSlot(e.name)) return s->get();
    if (const auto p = procedures.find(e.name); p != procedures.end()) {
      const std::vector<ExprPtr> none;
      return callProcedure(*p->second, none);
    }
    if (e.name == "err") return Variant::object(err);
    if (const Variant* c = findConstant(e.name)) return *c;
    std::vector<Variant> none;
    if (findBuiltin(e.name) || refusedBuiltin(e.name)) return callBuiltin(e, none);
    if (optionExplicit) raise(500, e.spelled.toStdString());
    return Variant();
  }

  // The target must be an object (424) and not Nothing (91). The member name reaches the object
  // lower-cased.
  Variant memberCall(const Expr& e, std::vector<Variant>& args) {
    const Variant target = evaluate(*e.left);
    if (!target.isObject()) raise(424, e.left->spelled.toStdString());
    if (!target.objectRef()) raise(91);
    return target.objectRef()->call(e.name, args);
  }

  // name(args) can mean several things; they are tried in the order below.
  Variant apply(const Expr& e) {
    const Expr& callee = *e.left;
    // For o.m(args), the arguments are evaluated before the object expression.
    if (callee.kind == ExprKind::Member) {
      std::vector<Variant> args;
      for (const auto& a : e.args) args.push_back(evaluate(*a));
      return memberCall(callee, args);
    }
    if (callee.kind == ExprKind::Name) {
      const Frame& f = frame();
      // Inside Function f, f(x) calls f again rather than reading its return slot.
      const bool ownFunction =
          f.procedure && f.procedure->isFunction && callee.name == f.procedure->name;
      Slot* s = ownFunction ? nullptr : findSlot(callee.name);
      if (s) {
        const Variant& v = s->get();
        // After the indexes run, the slot is looked up again, since an index expression may call
        // code that replaces the variable.
        if (v.isArray()) {
          const std::vector<int64_t> index = indexes(e.args);
          Slot* again = findSlot(callee.name);
          if (!again || !again->get().isArray()) raise(13, callee.spelled.toStdString());
          const Array& a = *again->get().arrayRef();
          return a.items[static_cast<size_t>(elementOffset(a, index))];
        }
        // x() with no arguments is just the variable's value. An object given arguments has them
        // passed to its default member, and anything else raises 13.
        if (e.args.empty()) return v;
        if (v.isObject() && v.objectRef()) {
          std::vector<Variant> args;
          for (const auto& a : e.args) args.push_back(evaluate(*a));
          return v.objectRef()->call(QString(), args);
        }
        raise(13, callee.spelled.toStdString());
      }
      // Procedures receive the argument expressions, not their values, so callProcedure can bind
      // ByRef parameters.
      if (const auto p = procedures.find(callee.name); p != procedures.end())
        return callProcedure(*p->second, e.args);
      if (callee.name == "err") {
        if (!e.args.empty()) raise(450, "Err");
        return Variant::object(err);
      }
      std::vector<Variant> args;
      if (findBuiltin(callee.name) || refusedBuiltin(callee.name)) {
        for (const auto& a : e.args) args.push_back(evaluate(*a));
        return callBuiltin(callee, args);
      }
      // No variable, procedure or built-in has this name: 35.
      raise(35, callee.spelled.toStdString());
    }
    // A chain such as a(1)(2): index what the inner part gives.
    const Variant base = evaluate(callee);
    // The inner part is evaluated to a copy, so this path only reads.
    if (!base.isArray()) raise(13);
    const Array& a = *base.arrayRef();
    return a.items[static_cast<size_t>(elementOffset(a, indexes(e.args)))];
  }

  // A refused function raises 429 with the reason from refusedBuiltin before any count check.
  // Otherwise the argument count must lie within minArgs..maxArgs (450). All built-ins share the
  // interpreter's BuiltinContext.
  Variant callBuiltin(const Expr& callee, std::vector<Variant>& args) {
    if (const char* why = refusedBuiltin(callee.name))
      throw ScriptError(429, callee.spelled.toStdString() + " is not available: " + why);
    const Builtin* b = findBuiltin(callee.name);
    if (int(args.size()) < b->minArgs || int(args.size()) > b->maxArgs)
      raise(450, callee.spelled.toStdString());
    return b->fn(builtins, args);
  }

  // Arguments must match the parameter count exactly (450). A ByRef parameter binds to the
  // caller's variable or array element when the argument names one. Otherwise, and for ByVal, it
  // gets the evaluated value. Binding runs in the caller's frame, before enter pushes the new one.
  Variant callProcedure(const Procedure& p, const std::vector<ExprPtr>& argExprs) {
    if (argExprs.size() != p.params.size()) raise(450, p.spelled.toStdString());
    std::vector<Pin> pins;
    std::vector<Slot> bound(p.params.size());
    for (size_t i = 0; i < p.params.size(); ++i) {
      const Expr& arg = *argExprs[i];
      Variant* ref = p.params[i].byRef ? reference(arg, &pins, false) : nullptr;
      // Without Option Explicit, an undeclared bare name passed ByRef is created in the caller's
      // scope, so the callee's writes land in a new caller variable. Names of procedures,
      // built-ins, constants and Err are left out.
      if (!ref && p.params[i].byRef && arg.kind == ExprKind::Name && !optionExplicit &&
          !procedures.count(arg.name) && !findBuiltin(arg.name) && !findConstant(arg.name) &&
          !refusedBuiltin(arg.name) && arg.name != "err" && !findSlot(arg.name))
        ref = &declare(arg.name).get();  // a variable used first as an output parameter
      if (ref)
        bound[i].ref = ref;
      else
        bound[i].value = evaluate(arg);
    }
    // pins outlives enter and releases its array locks only after the callee returns or throws.
    return enter(p, std::move(bound));
  }

  // Raises 28 when the frame count passes kMaxCallDepth or the native stack used since stackTop
  // passes kStackBudget. That use is measured as the distance between two locals' addresses, which
  // counts on the stack growing downward.
  Variant enter(const Procedure& p, std::vector<Slot> bound) {
    const char here = 0;
    if (static_cast<int>(frames.size()) > kMaxCallDepth ||
        (stackTop && static_cast<size_t>(stackTop - &here) > kStackBudget))
      raise(28);
    // The Frame lives on this native stack. Pop removes its pointer from frames on every exit,
    // exceptions included.
    Frame f;
    f.procedure = &p;
    for (size_t i = 0; i < p.params.size(); ++i) f.locals[p.params[i].name] = std::move(bound[i]);
    frames.push_back(&f);
    struct Pop {
      std::vector<Frame*>& frames;
      ~Pop() { frames.pop_back(); }
    } pop{frames};
    // Each call hoists its Dims afresh into its new locals and then runs the body. An Exit
    // Function or Exit Sub flow just ends execute. The result is the return slot's value, Empty if
    // it was never assigned.
    hoist(p.body);
    execute(p.body);
    return f.result.value;
  }

  // ----- statements

  // Declarations hold for their whole procedure (or the whole program),
  // wherever the Dim stands: they are made before the first statement runs.
  void hoist(const Block& block) {
    // Walks nested bodies too (If and Select branches, Else parts, loop bodies), so a Dim inside a
    // loop is declared once up front, with its bounds evaluated then. A failed Dim reports the
    // Dim's own line.
    for (const StmtPtr& s : block) {
      if (s->kind == StmtKind::Dim) {
        try {
          dim(*s);
        } catch (ScriptError& e) {
          if (e.line == 0) e.line = s->line;
          throw;
        }
      }
      for (const Branch& b : s->branches) hoist(b.body);
      hoist(s->elseBody);
      hoist(s->body);
    }
  }

  // Each statement first polls the stop flag. A ScriptError takes the line of the innermost
  // statement it passed through. Under this frame's On Error Resume Next it is stored in Err, with
  // a fixed source text, and the block carries on with the next statement.
  Flow execute(const Block& block) {
    for (const StmtPtr& s : block) {
      Flow flow = Flow::Normal;
      try {
        tick();
        flow = statement(*s);
      } catch (ScriptError& e) {
        if (e.line == 0) e.line = s->line;
        if (!frame().resumeNext) throw;
        err->number = e.number;
        err->description = QString::fromStdString(e.what());
        err->source = QStringLiteral("Microsoft VBScript runtime error");
        continue;
      }
      // A non-Normal flow ends this block at once and travels up to the loop or procedure that
      // handles it.
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  Flow statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Assign:
        assign(s);
        return Flow::Normal;
      case StmtKind::Call:
        evaluate(*s.target);
        return Flow::Normal;
      case StmtKind::Dim:
        dim(s);
        return Flow::Normal;
      case StmtKind::ReDim:
        redim(s);
        return Flow::Normal;
      case StmtKind::Const:
        constant(s);
        return Flow::Normal;
      case StmtKind::If:
        return ifStatement(s);
      case StmtKind::Select:
        return selectStatement(s);
      case StmtKind::For:
        return forStatement(s);
      case StmtKind::ForEach:
        return forEachStatement(s);
      case StmtKind::Do:
        return doStatement(s);
      case StmtKind::While:
        return whileStatement(s);
      // The parser has already checked that each Exit stands inside a matching construct.
      case StmtKind::Exit:
        return s.exitKind == 'd'   ? Flow::ExitDo
               : s.exitKind == 'f' ? Flow::ExitFor
                                   : Flow::ExitProcedure;
      // Both On Error forms clear Err; GoTo 0 turns resuming off for this frame only.
      case StmtKind::OnError:
        frame().resumeNext = s.resumeNext;
        err->clear();
        return Flow::Normal;
      case StmtKind::Erase:
        erase(s);
        return Flow::Normal;
      // Without an argument, the seed is derived from nowSerial() times 86400.
      case StmtKind::Randomize:
        builtins.randomize(s.value ? evaluate(*s.value).toDouble() : nowSerial() * 86400.0);
        return Flow::Normal;
    }
    return Flow::Normal;
  }

  // The value is computed before the target is located. Set needs an object (424). A plain
  // assignment of an object stores its default member instead, and Nothing there raises 91.
  void assign(const Stmt& s) {
    Variant value = evaluate(*s.value);
    if (s.isSet && !value.isObject()) raise(424);
    if (!s.isSet && value.isObject()) {
      // An object's default property.
      if (!value.objectRef()) raise(91);
      std::vector<Variant> none;
      value = value.objectRef()->call(QString(), none);
    }
    const Expr& t = *s.target;
    // o.p = v hands the write to the object's assign.
    if (t.kind == ExprKind::Member) {
      const Variant target = evaluate(*t.left);
      if (!target.isObject()) raise(424);
      if (!target.objectRef()) raise(91);
      target.objectRef()->assign(t.name, value);
      return;
    }
    // x() = v writes x itself.
    if (t.kind == ExprKind::Apply && t.args.empty() && t.left->kind == ExprKind::Name) {
      *reference(*t.left, nullptr, true) = std::move(value);
      return;
    }
    // Any other target must be a variable or an array element; o.m(1) = v and the like give null
    // and raise 501.
    Variant* target = reference(t, nullptr, true);
    if (!target) raise(501);
    *target = std::move(value);
  }

  // A name already in the scope is skipped, so hoist and the later in-place run of the same Dim
  // can both happen and the second changes nothing. Dim a() makes a dynamic empty array. Dim a(n)
  // makes a fixed one, which ReDim refuses (10). A plain name gets an Empty slot.
  void dim(const Stmt& s) {
    for (const Declarator& d : s.declarators) {
      Scope& scope = currentScope();
      if (scope.count(d.name)) continue;  // declarations hold once per scope
      Slot& slot = scope[d.name];
      if (d.isArray) {
        std::vector<int64_t> upper;
        for (const auto& b : d.bounds) upper.push_back(evaluate(*b).toLong());
        auto array = upper.empty() ? std::make_shared<Array>() : newArray(upper);
        array->fixed = !upper.empty();
        slot.value = Variant::array(std::move(array));
      }
    }
  }

  // Bounds are evaluated first, then the variable is found or created in the current scope. The
  // new array is built before the old one is checked, so bad bounds raise 9 or 7 and leave the
  // variable as it was.
  void redim(const Stmt& s) {
    for (const Declarator& d : s.declarators) {
      std::vector<int64_t> upper;
      for (const auto& b : d.bounds) upper.push_back(evaluate(*b).toLong());
      Slot* slot = findSlot(d.name);
      if (!slot) slot = &declare(d.name);
      if (slot->constant) raise(501, d.spelled.toStdString());
      Variant& v = slot->get();
      std::shared_ptr<Array> fresh = newArray(upper);
      if (v.isArray()) {
        const Array& old = *v.arrayRef();
        // Fixed arrays, and arrays pinned by a running ByRef call, cannot be replaced.
        if (old.fixed || old.locks > 0) raise(10);
        // Preserve keeps the rank and every dimension but the last. An array with no dimensions,
        // such as one just erased, skips these checks and keeps nothing.
        if (s.preserve && !old.sizes.empty()) {
          if (old.sizes.size() != fresh->sizes.size()) raise(9);
          for (size_t k = 0; k + 1 < old.sizes.size(); ++k)
            if (old.sizes[k] != fresh->sizes[k]) raise(9);
          // The last dimension varies slowest: the kept elements lead.
          const size_t keep = std::min(old.items.size(), fresh->items.size());
          // Example: ReDim Preserve from (2, 1) to (2, 3). The old sizes {3, 2} hold 6 items and
          // the new sizes {3, 4} hold 12, so items 0..5 move across at the same positions.
          for (size_t i = 0; i < keep; ++i) fresh->items[i] = std::move(v.arrayRef()->items[i]);
        }
      }
      v = Variant();
      v = Variant::array(std::move(fresh));
    }
  }

  // Const runs in statement order and is not hoisted. A name already in the current scope,
  // variable or constant, raises 501. The parser stores the value expression in bounds[0].
  void constant(const Stmt& s) {
    for (const Declarator& d : s.declarators) {
      Variant value = evaluate(*d.bounds[0]);
      Scope& scope = currentScope();
      if (scope.count(d.name)) raise(501, d.spelled.toStdString());
      Slot& slot = scope[d.name];
      slot.value = std::move(value);
      slot.constant = true;
    }
  }

  // Only an array variable may be erased (13), and not while pinned (10). A fixed array keeps its
  // shape with every element reset to Empty; a dynamic one loses its dimensions and elements.
  void erase(const Stmt& s) {
    const Declarator& d = s.declarators[0];
    Slot* slot = findSlot(d.name);
    if (!slot || !slot->get().isArray()) raise(13, d.spelled.toStdString());
    Array& a = *slot->get().arrayRef();
    if (a.locks > 0) raise(10);
    if (a.fixed) {
      for (Variant& item : a.items) item = Variant();
    } else {
      a.sizes.clear();
      a.items.clear();
    }
  }

  // The first branch whose condition is true runs; conditions after it are not evaluated.
  Flow ifStatement(const Stmt& s) {
    for (const Branch& b : s.branches)
      if (truth(evaluate(*b.condition))) return execute(b.body);
    if (s.hasElse) return execute(s.elseBody);
    return Flow::Normal;
  }

  // The tested value is evaluated once. Case values are evaluated one at a time, in order, only
  // until one compares equal. A Null comparison never matches.
  Flow selectStatement(const Stmt& s) {
    const Variant value = evaluate(*s.value);
    for (const Branch& b : s.branches) {
      for (const auto& e : b.values) {
        bool null = false;
        if (compare(value, evaluate(*e), null) == 0 && !null) return execute(b.body);
      }
    }
    if (s.hasElse) return execute(s.elseBody);
    return Flow::Normal;
  }

  // Builds a throwaway Name expression so the counter obeys the same rules as an assignment
  // target: constants raise 501, Option Explicit applies and an unknown name is created. The
  // counter is looked up again on each use.
  Variant& loopVariable(const Stmt& s) {
    Expr name;
    name.kind = ExprKind::Name;
    name.name = s.variable;
    name.spelled = s.variableSpelled;
    return slotForWrite(name).get();
  }

  // Start, limit and step are evaluated once, before the first pass. The loop runs while the
  // counter has not passed the limit in the step's direction, and a step of 0 counts as upward.
  // For i = 1 To 3 runs with 1, 2 and 3 and leaves i at 4.
  Flow forStatement(const Stmt& s) {
    const Variant start = evaluate(*s.value);
    const Variant end = evaluate(*s.limit);
    const Variant step = s.step ? evaluate(*s.step) : Variant::integer(1);
    if (start.isNull() || end.isNull() || step.isNull()) raise(94);
    for (const Variant* v : {&start, &end, &step})
      if (!v->isNumeric() && !v->isEmpty() && !v->isString()) raise(13);
    const bool down = step.toDouble() < 0;
    // Adding 0 turns a string or Empty start into a number before it is stored.
    loopVariable(s) = binary(BinaryOp::Add, start, Variant::integer(0));
    for (;;) {
      tick();
      bool null = false;
      const int c = compare(loopVariable(s), end, null);
      // A Null comparison also ends the loop.
      if (null || (down ? c < 0 : c > 0)) break;
      const Flow flow = execute(s.body);
      if (flow == Flow::ExitFor) break;
      if (flow != Flow::Normal) return flow;
      Variant& counter = loopVariable(s);
      // The step is added after the body, so changes the body makes to the counter carry into the
      // next test.
      counter = binary(BinaryOp::Add, counter, step);
    }
    return Flow::Normal;
  }

  // Only arrays can be iterated (451). The array is taken once, and its elements are copied into
  // the loop variable in storage order, first index fastest.
  Flow forEachStatement(const Stmt& s) {
    const Variant collection = evaluate(*s.limit);
    if (!collection.isArray()) raise(451);
    for (const Variant& item : collection.arrayRef()->items) {
      tick();
      loopVariable(s) = item;
      const Flow flow = execute(s.body);
      if (flow == Flow::ExitFor) break;
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  // The condition's truth, inverted for Until.
  bool loopGoesOn(const Stmt& s) {
    const bool c = truth(evaluate(*s.limit));
    return s.until ? !c : c;
  }

  // A Do without a condition repeats until Exit Do or another flow leaves it. A condition is
  // tested before the body (Do While/Until) or after it (Loop While/Until); the parser allows only
  // one of the two.
  Flow doStatement(const Stmt& s) {
    for (;;) {
      tick();
      if (s.limit && s.testFirst && !loopGoesOn(s)) break;
      const Flow flow = execute(s.body);
      if (flow == Flow::ExitDo) break;
      if (flow != Flow::Normal) return flow;
      if (s.limit && !s.testFirst && !loopGoesOn(s)) break;
    }
    return Flow::Normal;
  }

  // While...Wend has no Exit of its own, so every non-Normal flow, Exit Do and Exit For included,
  // passes out to an enclosing construct.
  Flow whileStatement(const Stmt& s) {
    while (true) {
      tick();
      if (!truth(evaluate(*s.limit))) break;
      const Flow flow = execute(s.body);
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }
};

namespace {

std::string describe(int number, int line, const std::string& text, bool compilation) {
  std::string out = compilation ? "VBScript compilation error " : "VBScript runtime error ";
  out += std::to_string(number);
  if (line > 0) out += " at line " + std::to_string(line);
  return out + ": " + text;
}

}  // namespace

Interpreter::Interpreter(const std::atomic<bool>* stop) : impl_(std::make_unique<Impl>(stop)) {}
Interpreter::~Interpreter() = default;

// Parse errors become compilation Failures. Procedure names are checked against earlier programs
// before any is registered, so a rejected program leaves the interpreter unchanged.
void Interpreter::addCode(const std::string& source) {
  auto program = std::make_unique<Program>();
  try {
    *program = parse(QString::fromStdString(source));
  } catch (const SyntaxError& e) {
    throw Failure(describe(e.number, e.line, e.what(), true), e.number, e.line, true);
  }
  for (const auto& p : program->procedures) {
    if (impl_->procedures.count(p->name))
      throw Failure(describe(1041, p->line, "Name redefined", true), 1041, p->line, true);
  }
  for (const auto& p : program->procedures) impl_->procedures[p->name] = p.get();
  impl_->optionExplicit = impl_->optionExplicit || program->optionExplicit;
  const Program& stored = *program;
  // The program is stored before it runs, since the procedure map points into it.
  impl_->programs.push_back(std::move(program));
  // Marks the stack position that enter measures its stack budget from.
  const char top = 0;
  impl_->stackTop = &top;
  try {
    // Top-level statements run in the global frame, and the variables they create stay in globals
    // for later run calls.
    impl_->hoist(stored.body);
    impl_->execute(stored.body);
  } catch (const ScriptError& e) {
    throw Failure(describe(e.number, e.line, e.what(), false), e.number, e.line, false);
  }
}

// The name is lower-cased to match the parser's keys. Fewer texts than parameters raise 450. Each
// parameter gets its text as a value, ByRef or not. Err is cleared and the stack mark reset before
// the call. ScriptErrors become runtime Failures, and Stopped passes through.
Variant Interpreter::run(const std::string& name, const std::vector<std::string>& arguments) {
  const QString key = QString::fromStdString(name).toLower();
  const auto found = impl_->procedures.find(key);
  if (found == impl_->procedures.end()) {
    const std::string text = errorDescription(35) + ": '" + name + "'";
    throw Failure(describe(35, 0, text, false), 35, 0, false);
  }
  const Procedure& p = *found->second;
  if (arguments.size() < p.params.size()) {
    const std::string text = errorDescription(450) + ": '" + name + "'";
    throw Failure(describe(450, 0, text, false), 450, 0, false);
  }
  std::vector<Slot> bound(p.params.size());
  for (size_t i = 0; i < p.params.size(); ++i) bound[i].value = Variant::string(arguments[i]);
  impl_->err->clear();
  const char top = 0;
  impl_->stackTop = &top;
  try {
    return impl_->enter(p, std::move(bound));
  } catch (const ScriptError& e) {
    throw Failure(describe(e.number, e.line, e.what(), false), e.number, e.line, false);
  }
}

std::string Interpreter::resultText(const Variant& value) {
  if (value.isNull() || value.isEmpty()) return std::string();
  if (value.isArray() || value.isObject()) {
    const std::string text = errorDescription(13) + " (the result must be a single value)";
    throw Failure(describe(13, 0, text, false), 13, 0, false);
  }
  return value.toUtf8();
}

}  // namespace vantorel::vbscript
