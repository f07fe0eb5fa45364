// Short scripts for tables of cases, in a small subset of ActionScript,
// turned into the assembler's action text (docs/assembler.md) the way the
// Flash compilers emit them:
//
//   statements  trace(e)  var n = e  n = e  o.p = e  o[k] = e  return e  e
//               separated by ';' or line ends
//   expressions literals (numbers, '..' or ".." strings, true false null
//               undefined), names, [a, b], {k: v}, function (a, b) { ... },
//               calls, o.p, o[k], new C(..), new o.C(..), unary - ! typeof
//               delete,
//               * / %  + -  < > <= >= instanceof  == != === !==
//
// Anything else is a mistake in the test and throws.
#pragma once

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::test {

// Translates a small script language into the assembler's action text by recursive descent, one
// character cursor at a time. `compile` parses statements to the end of the source and `value`
// parses a single expression; both build a parser over a copy of the text. Each grammar level
// appends to an output string and calls the next-tighter level for its operands: equality,
// relational, additive, multiplicative, unary, then primary with postfix member access and calls.
// All methods share the source and the cursor `pos_`, which only moves back when a statement that
// fails to parse as an assignment is rewound and re-read as an expression. Any text outside the
// grammar throws `std::runtime_error` naming the cursor offset.
class ScriptText {
 public:
  static std::string compile(const std::string& source) {
    ScriptText s(source);
    std::string out;
    s.statements(out, false);
    if (s.pos_ < s.src_.size()) s.fail("unexpected text");
    return out;
  }
  // One expression, its value left on the stack.
  static std::string value(const std::string& source) {
    // Worked example: value("NaN") reads NaN as a plain name and returns "push
    // \"NaN\"\ngetVariable\n", while value("-1") folds into the literal "push -1\n".
    ScriptText s(source);
    std::string out;
    s.expression(out);
    // The expression parser stops at the first token it cannot use without skipping the blanks or
    // comment after it, so they are skipped here before any leftover text is rejected.
    s.skip();
    if (s.pos_ < s.src_.size()) s.fail("unexpected text");
    return out;
  }

 private:
  explicit ScriptText(const std::string& source) : src_(source) {}

  // The message carries `pos_`, the byte offset where parsing stopped, so a bad case in a table
  // can be located.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("script text at " + std::to_string(pos_) + ": " + what);
  }

  // Blanks and comments; line ends too unless they end a statement.
  void skip(bool lines = true) {
    // With `lines` false a newline stops the loop; a `//` comment runs up to its newline but
    // leaves the newline itself unconsumed.
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || (lines && c == '\n')) {
        ++pos_;
      } else if (src_.compare(pos_, 2, "//") == 0) {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }
  // Skips blanks first and matches a raw prefix with no word boundary, so peek("=") is also true
  // in front of "==".
  bool peek(const std::string& t) {
    skip();
    return src_.compare(pos_, t.size(), t) == 0;
  }
  // The cursor moves past the token only on a match; on a miss only the skipped blanks are
  // consumed.
  bool eat(const std::string& t) {
    if (!peek(t)) return false;
    pos_ += t.size();
    return true;
  }
  void expect(const std::string& t) {
    if (!eat(t)) fail("expected " + t);
  }
  // Accepts letters, digits, `_` and `$`, but fails on an empty match or a leading digit, so
  // numbers never reach here as names.
  std::string name() {
    skip();
    size_t start = pos_;
    while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) ||
                                  src_[pos_] == '_' || src_[pos_] == '$'))
      ++pos_;
    if (start == pos_ || std::isdigit(static_cast<unsigned char>(src_[start])))
      fail("expected a name");
    return src_.substr(start, pos_ - start);
  }
  // Unlike `eat`, this demands that no letter, digit or `_` follows, so "typeofx" is read as a
  // name, not as the keyword typeof.
  bool keyword(const std::string& k) {
    skip();
    if (src_.compare(pos_, k.size(), k) != 0) return false;
    size_t after = pos_ + k.size();
    if (after < src_.size() &&
        (std::isalnum(static_cast<unsigned char>(src_[after])) || src_[after] == '_'))
      return false;
    pos_ = after;
    return true;
  }

  // Escapes `"` and `\` with a backslash and writes control bytes as `\xNN` in upper-case hex, so
  // a newline becomes `\x0A`; bytes from 0x80 upward pass unchanged, which keeps UTF-8 sequences
  // intact.
  static std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        q += '\\';
        q += char(c);
      } else if (c < 0x20 || c == 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        q += buf;
      } else {
        q += char(c);
      }
    }
    return q + "\"";
  }

  // Leading `;` and newline separators are consumed before each statement; inside a block the loop
  // stops in front of `}` and leaves it for the caller to expect.
  void statements(std::string& out, bool inBlock) {
    while (true) {
      skip();
      while (pos_ < src_.size() && (src_[pos_] == ';' || src_[pos_] == '\n')) {
        ++pos_;
        skip();
      }
      if (pos_ >= src_.size() || (inBlock && peek("}"))) return;
      statement(out);
    }
  }

  // A `var` statement emits the name, then the value, then defineLocal, the order the assembler's
  // defineLocal reads them from the stack.
  void statement(std::string& out) {
    if (keyword("var")) {
      std::string n = name();
      out += "push " + quoted(n) + "\n";
      expect("=");
      expression(out);
      out += "defineLocal\n";
      return;
    }
    if (keyword("return")) {
      expression(out);
      out += "return\n";
      return;
    }
    // The assignment attempt may consume a name and member keys before it decides otherwise, so
    // the cursor is rewound and the same text is parsed again as an expression whose value is then
    // popped.
    size_t start = pos_;
    if (assignment(out)) return;
    pos_ = start;
    expression(out);
    out += "pop\n";
  }

  // `name = v`, `a.b.c = v`, `a[k] = v`; false (and nothing written) when
  // the statement is not an assignment.
  bool assignment(std::string& out) {
    skip();
    if (pos_ >= src_.size() || !(std::isalpha(static_cast<unsigned char>(src_[pos_])) ||
                                 src_[pos_] == '_' || src_[pos_] == '$'))
      return false;
    std::string base = name();
    // These words start expressions handled by `primary`, so they must not be taken as an
    // assignment target.
    if (base == "new" || base == "typeof" || base == "function") return false;
    std::vector<std::string> keys;
    while (true) {
      if (eat(".")) {
        keys.push_back("push " + quoted(name()) + "\n");
      } else if (eat("[")) {
        std::string k;
        expression(k);
        expect("]");
        keys.push_back(k);
      } else {
        break;
      }
    }
    // `==` is excluded so that `a == b` stays an expression statement; `peek` has already skipped
    // blanks, so `++pos_` consumes exactly the `=`.
    if (!peek("=") || peek("==")) return false;
    ++pos_;
    // For a keyed target the base object is fetched, every key but the last is applied with
    // getMember, and the last key is left on the stack under the value: `o.p.q = 1` gives push
    // "o", getVariable, push "p", getMember, push "q", push 1, setMember.
    std::string code = "push " + quoted(base) + "\n";
    if (!keys.empty()) {
      code += "getVariable\n";
      for (size_t i = 0; i + 1 < keys.size(); ++i) code += keys[i] + "getMember\n";
      code += keys.back();
    }
    expression(code);
    out += code + (keys.empty() ? "setVariable\n" : "setMember\n");
    return true;
  }

  // Called after the opening parenthesis has been consumed; each argument is compiled apart and
  // then appended last-first, so the first argument ends up nearest the top of the stack, and
  // `count` reports how many there were.
  void arguments(std::string& out, int& count) {
    std::vector<std::string> args;
    if (!eat(")")) {
      do {
        std::string a;
        expression(a);
        args.push_back(a);
      } while (eat(","));
      expect(")");
    }
    for (auto it = args.rbegin(); it != args.rend(); ++it) out += *it;
    count = int(args.size());
  }

  void expression(std::string& out) { equality(out); }

  // Three-character operators are tried before their two-character prefixes, otherwise `===` would
  // be read as `==` followed by a stray `=`; operators of one level associate to the left through
  // the loop.
  void equality(std::string& out) {
    relational(out);
    while (true) {
      if (eat("===")) {
        relational(out);
        out += "strictEquals\n";
      } else if (eat("!==")) {
        relational(out);
        out += "strictEquals\nnot\n";
      } else if (eat("==")) {
        relational(out);
        out += "equals2\n";
      } else if (eat("!=")) {
        relational(out);
        out += "equals2\nnot\n";
      } else {
        return;
      }
    }
  }

  void relational(std::string& out) {
    additive(out);
    while (true) {
      // `a <= b` is emitted as not(a > b) and `a >= b` as not(a < b); as at the equality level,
      // the two-character forms are tried before `<` and `>`.
      if (eat("<=")) {
        additive(out);
        out += "greater\nnot\n";
      } else if (eat(">=")) {
        additive(out);
        out += "less2\nnot\n";
      } else if (eat("<")) {
        additive(out);
        out += "less2\n";
      } else if (eat(">")) {
        additive(out);
        out += "greater\n";
      } else if (keyword("instanceof")) {
        additive(out);
        out += "instanceOf\n";
      } else {
        return;
      }
    }
  }

  void additive(std::string& out) {
    multiplicative(out);
    while (true) {
      if (eat("+")) {
        multiplicative(out);
        out += "add2\n";
      } else if (eat("-")) {
        multiplicative(out);
        out += "subtract\n";
      } else {
        return;
      }
    }
  }

  void multiplicative(std::string& out) {
    unary(out);
    while (true) {
      if (eat("*")) {
        unary(out);
        out += "multiply\n";
      } else if (eat("/")) {
        unary(out);
        out += "divide\n";
      } else if (eat("%")) {
        unary(out);
        out += "modulo\n";
      } else {
        return;
      }
    }
  }

  void unary(std::string& out) {
    // A minus directly before a digit becomes a negative literal, still open to postfix access;
    // any other operand `x` is built as 0 - x.
    if (eat("-")) {
      skip();
      if (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) {
        std::string e = "push -" + number() + "\n";
        postfix(e);
        out += e;
        return;
      }
      out += "push 0\n";
      unary(out);
      out += "subtract\n";
    } else if (eat("!")) {
      unary(out);
      out += "not\n";
    } else if (keyword("typeof")) {
      unary(out);
      out += "typeof\n";
    } else if (keyword("delete")) {
      // The reference's last read becomes the deletion.
      std::string e;
      // For example, `delete a.length` compiles to push "a", getVariable, push "length",
      // getMember, and the trailing getMember is swapped for delete; `delete x` ends in
      // getVariable and becomes delete2; an operand ending in a call fails.
      primary(e);
      postfix(e);
      for (auto [read, del] :
           {std::pair{"getMember\n", "delete\n"}, {"getVariable\n", "delete2\n"}}) {
        std::string r = read;
        if (e.size() >= r.size() && e.compare(e.size() - r.size(), r.size(), r) == 0) {
          out += e.substr(0, e.size() - r.size()) + del;
          return;
        }
      }
      fail("delete needs a name or a member");
    } else {
      // Calls rearrange what came before them, so each operand is built
      // apart and then appended.
      std::string e;
      primary(e);
      postfix(e);
      out += e;
    }
  }

  // Takes hex after 0x, or a run of digits, dots, exponent marks and a sign only just after e or
  // E, so "8.64e15" and "1e-3" are read whole; the text is copied without checking that it forms a
  // valid number.
  std::string number() {
    size_t start = pos_;
    if (src_.compare(pos_, 2, "0x") == 0 || src_.compare(pos_, 2, "0X") == 0) {
      pos_ += 2;
      while (pos_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
    } else {
      while (pos_ < src_.size() && (std::isdigit(static_cast<unsigned char>(src_[pos_])) ||
                                    src_[pos_] == '.' || src_[pos_] == 'e' || src_[pos_] == 'E' ||
                                    ((src_[pos_] == '-' || src_[pos_] == '+') &&
                                     (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E'))))
        ++pos_;
    }
    return src_.substr(start, pos_ - start);
  }

  void primary(std::string& out) {
    skip();
    if (pos_ >= src_.size()) fail("expected an expression");
    char c = src_[pos_];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      out += "push " + number() + "\n";
    } else if (c == '"' || c == '\'') {
      ++pos_;
      std::string s;
      while (pos_ < src_.size() && src_[pos_] != c) {
        if (src_[pos_] == '\\' && pos_ + 1 < src_.size()) {
          char e = src_[++pos_];
          if (e == 'n') {
            s += '\n';
          } else if (e == 't') {
            s += '\t';
          } else if (e == 'u' || e == 'x') {
            size_t digits = e == 'u' ? 4 : 2;
            unsigned cp = unsigned(std::stoul(src_.substr(pos_ + 1, digits), nullptr, 16));
            pos_ += digits;
            appendUtf8(s, cp);
          } else {
            s += e;
          }
          ++pos_;
        } else {
          s += src_[pos_++];
        }
      }
      if (pos_ >= src_.size()) fail("unterminated string");
      ++pos_;
      out += "push " + quoted(s) + "\n";
    } else if (eat("(")) {
      expression(out);
      expect(")");
    } else if (eat("[")) {
      std::vector<std::string> items;
      if (!eat("]")) {
        do {
          std::string e;
          expression(e);
          items.push_back(e);
        } while (eat(","));
        expect("]");
      }
      // Array items are appended last-first, then their count, as initArray reads them.
      for (auto it = items.rbegin(); it != items.rend(); ++it) out += *it;
      out += "push " + std::to_string(items.size()) + "\ninitArray\n";
    } else if (eat("{")) {
      int n = 0;
      if (!eat("}")) {
        do {
          skip();
          if (src_[pos_] == '"' || src_[pos_] == '\'') {
            std::string k;
            primary(k);
            out += k;
          } else {
            out += "push " + quoted(name()) + "\n";
          }
          expect(":");
          expression(out);
          ++n;
        } while (eat(","));
        expect("}");
      }
      // Each key is pushed before its value, in source order, and the pair count follows for
      // initObject.
      out += "push " + std::to_string(n) + "\ninitObject\n";
    } else if (keyword("new")) {
      std::vector<std::string> path{name()};
      while (eat(".")) path.push_back(name());
      expect("(");
      int n = 0;
      arguments(out, n);
      out += "push " + std::to_string(n) + "\n";
      // A bare class name uses newObject; for `new a.b.C(..)` the root is read with getVariable,
      // the middle names with getMember, and the last name is left for newMethod.
      if (path.size() == 1) {
        out += "push " + quoted(path[0]) + "\nnewObject\n";
      } else {
        out += "push " + quoted(path[0]) + "\ngetVariable\n";
        for (size_t i = 1; i + 1 < path.size(); ++i)
          out += "push " + quoted(path[i]) + "\ngetMember\n";
        out += "push " + quoted(path.back()) + "\nnewMethod\n";
      }
    } else if (keyword("function")) {
      expect("(");
      std::string params;
      if (!eat(")")) {
        do {
          params += " " + name();
        } while (eat(","));
        expect(")");
      }
      expect("{");
      // Functions are emitted anonymous, with an empty name and their parameters, and the body is
      // compiled until the closing brace.
      out += "function ''" + params + "\n";
      statements(out, true);
      expect("}");
      out += "end\n";
    } else {
      std::string n = name();
      if (n == "true" || n == "false" || n == "null" || n == "undefined") {
        out += "push " + n + "\n";
      } else if (eat("(")) {
        int count = 0;
        arguments(out, count);
        if (n == "trace") {
          if (count != 1) fail("trace takes one value");
          // trace leaves nothing on the stack, so undefined is pushed to give it a value like any
          // other call; a trace statement then pops it.
          out += "trace\npush undefined\n";
        } else {
          out += "push " + std::to_string(count) + ", " + quoted(n) + "\ncallFunction\n";
        }
      } else {
        out += "push " + quoted(n) + "\ngetVariable\n";
      }
    }
  }

  void postfix(std::string& out) {
    while (true) {
      if (eat(".")) {
        std::string member = name();
        if (eat("(")) {
          std::string args;
          int n = 0;
          arguments(args, n);
          // callMethod wants the arguments below the object.
          std::string object = out;
          // Worked example: `e.duplicateMovieClip("e2", 6)` yields push 6, push "e2", push 2, push
          // "e", getVariable, push "duplicateMovieClip", callMethod.
          out = args + "push " + std::to_string(n) + "\n" + object + "push " + quoted(member) +
                "\ncallMethod\n";
        } else {
          out += "push " + quoted(member) + "\ngetMember\n";
        }
      } else if (eat("[")) {
        expression(out);
        expect("]");
        out += "getMember\n";
      } else if (eat("(")) {
        std::string args;
        int n = 0;
        arguments(args, n);
        std::string fn = out;
        // Calling a computed value, such as `a[k]()` or `(f)()`, uses callMethod with an undefined
        // method name, which calls the value itself.
        out = args + "push " + std::to_string(n) + "\n" + fn + "push undefined\ncallMethod\n";
      } else {
        return;
      }
    }
  }

  static void appendUtf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xc0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3f));
    } else {
      s += char(0xe0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3f));
      s += char(0x80 | (cp & 0x3f));
    }
  }

  std::string src_;
  // Shared cursor into `src_`, advanced by every reader; it moves back only on the rewind in
  // `statement`.
  size_t pos_ = 0;
};

}  // namespace vantorel::test
