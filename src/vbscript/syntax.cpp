/*
 * Turns source text into the Program tree the interpreter walks. tokenize makes one pass over the
 * text and produces identifiers, literal values, operators and end-of-line tokens, each with its
 * line number; comments, Rem and line continuations are dropped there. Parser then reads that
 * token vector by recursive descent, with one method per statement form and one per precedence
 * level, lower-casing names for lookup while keeping the spelled form for messages. Counters on
 * the parser bound nesting depth, mark open one-line Ifs and track enclosing Do, For and procedure
 * kinds, so Exit statements are checked while parsing. Every failure throws SyntaxError with a
 * number, a text and a line.
 */
#include "vbscript/syntax.h"

#include <QDate>

namespace vantorel::vbscript {
namespace {

enum class Tok { Ident, Number, String, Date, Op, EndOfLine, EndOfText };

struct Token {
  Tok kind = Tok::EndOfText;
  QString text;  // identifiers and operators; identifiers as spelled
  // The literal's value for Number, String and Date tokens.
  Variant value;
  int line = 1;
};

// Nesting past this is refused as "too complex" instead of deepening the
// native stack without bound.
constexpr int kMaxNesting = 200;

// Every lexical and grammar error leaves through here.
[[noreturn]] void fail(int number, const std::string& text, int line) {
  throw SyntaxError(number, text, line);
}

// Identifiers are ASCII only: a letter first, then letters, digits or underscores.
bool identStart(QChar c) {
  return c.isLetter() && c.unicode() < 128;
}
bool identPart(QChar c) {
  return (c.isLetterOrNumber() && c.unicode() < 128) || c == '_';
}

// Scans once, left to right. The stream always ends with EndOfLine then EndOfText, so the last
// statement is terminated and the parser can look one token past any identifier.
std::vector<Token> tokenize(const QString& s) {
  std::vector<Token> out;
  int line = 1;
  int i = 0;
  const int n = s.size();
  auto push = [&](Tok kind, QString text, Variant value = Variant()) {
    Token t;
    t.kind = kind;
    t.text = std::move(text);
    t.value = std::move(value);
    t.line = line;
    out.push_back(std::move(t));
  };
  // Rem starts a comment only where a statement may start: at the beginning, after a line end or
  // after a colon. Anywhere else it is an ordinary identifier.
  auto atStatementStart = [&] {
    return out.empty() || out.back().kind == Tok::EndOfLine ||
           (out.back().kind == Tok::Op && out.back().text == ":");
  };
  while (i < n) {
    const QChar c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Each newline becomes its own token and advances the line count used in error messages.
    if (c == '\n') {
      push(Tok::EndOfLine, QString());
      ++line;
      ++i;
      continue;
    }
    // The comment runs to the newline, which is kept so the statement still ends.
    if (c == '\'') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    // An underscore followed by blank space or the end of text joins the next line to this one.
    if (c == '_' && (i + 1 >= n || s[i + 1] == ' ' || s[i + 1] == '\t' || s[i + 1] == '\r' ||
                     s[i + 1] == '\n')) {
      // A line continuation: the rest of the line must be blank.
      int j = i + 1;
      while (j < n && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) ++j;
      if (j < n && s[j] != '\n') fail(1032, "Invalid character", line);
      // The newline is swallowed, so no EndOfLine token appears, but the line count still
      // advances.
      if (j < n) ++line;
      i = j + 1;
      continue;
    }
    if (identStart(c)) {
      int j = i;
      while (j < n && identPart(s[j])) ++j;
      const QString word = s.mid(i, j - i);
      if (word.compare(QLatin1String("rem"), Qt::CaseInsensitive) == 0 && atStatementStart()) {
        while (j < n && s[j] != '\n') ++j;
        i = j;
        continue;
      }
      push(Tok::Ident, word);
      i = j;
      continue;
    }
    // A number is digits, an optional fraction and an optional exponent. An exponent counts only
    // if a digit follows its sign, so in 2e the e becomes the next token. Whole values up to
    // 2147483647 become integers; 3000000000, 1.5 and 1e3 become doubles.
    if (c.isDigit() || (c == '.' && i + 1 < n && s[i + 1].isDigit())) {
      int j = i;
      while (j < n && s[j].isDigit()) ++j;
      bool isReal = false;
      if (j < n && s[j] == '.') {
        isReal = true;
        ++j;
        while (j < n && s[j].isDigit()) ++j;
      }
      if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        int k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < n && s[k].isDigit()) {
          isReal = true;
          j = k;
          while (j < n && s[j].isDigit()) ++j;
        }
      }
      const QString digits = s.mid(i, j - i);
      bool ok = false;
      const double d = digits.toDouble(&ok);
      // Infinite values such as 1e999 are refused.
      if (!ok || !std::isfinite(d)) fail(1002, "Syntax error", line);
      if (!isReal && d <= 2147483647.0)
        push(Tok::Number, digits, Variant::integer(static_cast<int64_t>(d)));
      else
        push(Tok::Number, digits, Variant::number(d));
      i = j;
      continue;
    }
    // &H and &O literals. Values up to 0xFFFF without a trailing & are 16-bit integers, so &HFFFF
    // is -1. Larger values, or a trailing &, give a 32-bit Long, so &H10000 is 65536 and
    // &HFFFFFFFF is -1. With no digits after the prefix nothing matches here, and & is read as an
    // operator.
    if (c == '&' && i + 1 < n &&
        (s[i + 1] == 'h' || s[i + 1] == 'H' || s[i + 1] == 'o' || s[i + 1] == 'O')) {
      const bool hex = s[i + 1].toLower() == 'h';
      int j = i + 2;
      while (j < n && (hex ? isxdigit(s[j].toLatin1()) : (s[j] >= '0' && s[j] <= '7'))) ++j;
      if (j > i + 2) {
        const QString digits = s.mid(i + 2, j - i - 2);
        bool ok = false;
        const qulonglong v = digits.toULongLong(&ok, hex ? 16 : 8);
        // Anything beyond 32 bits is a syntax error.
        if (!ok || v > 0xFFFFFFFFull) fail(1002, "Syntax error", line);
        const bool longForm = j < n && s[j] == '&';
        if (longForm) ++j;
        Variant value = (!longForm && v <= 0xFFFF) ? Variant::integer(static_cast<int16_t>(v))
                                                   : Variant::longValue(static_cast<int32_t>(v));
        push(Tok::Number, s.mid(i, j - i), value);
        i = j;
        continue;
      }
    }
    // A string ends at the next lone quote on the same line, and two quotes in a row stand for
    // one. The text goes into the token's value, not its text.
    if (c == '"') {
      QString text;
      int j = i + 1;
      for (;;) {
        if (j >= n || s[j] == '\n') fail(1033, "Unterminated string constant", line);
        if (s[j] == '"') {
          if (j + 1 < n && s[j + 1] == '"') {
            text += '"';
            j += 2;
            continue;
          }
          break;
        }
        text += s[j++];
      }
      push(Tok::String, QString(), Variant::string(text));
      i = j + 1;
      continue;
    }
    // A date literal must close on the same line and pass parseDate.
    if (c == '#') {
      const int close = s.indexOf('#', i + 1);
      const int eol = s.indexOf('\n', i + 1);
      double serial = 0;
      if (close < 0 || (eol >= 0 && eol < close) || !parseDate(s.mid(i + 1, close - i - 1), serial))
        fail(1032, "Invalid character", line);
      push(Tok::Date, QString(), Variant::date(serial));
      i = close + 1;
      continue;
    }
    // Two-character operators are tried before single ones, so <= is not read as < then =.
    static const QString two[] = {"<>", "<=", ">="};
    bool matched = false;
    for (const QString& op : two) {
      if (s.mid(i, 2) == op) {
        push(Tok::Op, op);
        i += 2;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (QString("+-*/\\^&=<>(),.:").contains(c)) {
      push(Tok::Op, QString(c));
      ++i;
      continue;
    }
    // Anything else is refused, such as an underscore not followed by blank space, or a non-ASCII
    // letter.
    fail(1032, "Invalid character", line);
  }
  push(Tok::EndOfLine, QString());
  push(Tok::EndOfText, QString());
  return out;
}

// Recursive-descent parser over the token vector; pos_ indexes the current token.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Option Explicit is recognised only before any other statement; an Option found later raises
  // 1042. Public or Private before Function or Sub, and Public Default or Private Default before
  // them, are skipped. Elsewhere these words reach statement(), which reads them as Dim at top
  // level.
  Program program() {
    Program p;
    skipLines();
    if (isWord("option")) {
      next();
      expectWord("explicit", 1002, "Syntax error");
      p.optionExplicit = true;
      endStatement();
    }
    while (peek().kind != Tok::EndOfText) {
      skipLines();
      if (peek().kind == Tok::EndOfText) break;
      // Access words before declarations.
      if (isWord("public") || isWord("private")) {
        // Looking one token ahead is in range, because an identifier is never the last token.
        const Token& after = t_[pos_ + 1];
        if (after.kind == Tok::Ident && (word(after, "function") || word(after, "sub"))) {
          next();
        } else if (after.kind == Tok::Ident && word(after, "default")) {
          next();
          next();
        }
      }
      if (isWord("function") || isWord("sub")) {
        auto proc = procedure();
        // Duplicate names within one program are refused here; addCode checks against earlier
        // programs.
        for (const auto& existing : p.procedures)
          if (existing->name == proc->name) fail(1041, "Name redefined", proc->line);
        p.procedures.push_back(std::move(proc));
        continue;
      }
      if (isWord("option")) fail(1042, "Must be first statement on the line", peek().line);
      statementInto(p.body, true);
    }
    return p;
  }

 private:
  const Token& peek() const { return t_[pos_]; }
  // Never moves past the final EndOfText, so peek() stays valid at the end of the stream.
  const Token& next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
  static bool word(const Token& t, const char* w) {
    return t.kind == Tok::Ident && t.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
  }
  bool isWord(const char* w) const { return word(peek(), w); }
  bool isOp(const char* op) const { return peek().kind == Tok::Op && peek().text == op; }
  bool acceptWord(const char* w) {
    if (!isWord(w)) return false;
    next();
    return true;
  }
  bool acceptOp(const char* op) {
    if (!isOp(op)) return false;
    next();
    return true;
  }
  void expectWord(const char* w, int number, const std::string& text) {
    if (!acceptWord(w)) fail(number, text, peek().line);
  }
  void expectOp(const char* op, int number, const std::string& text) {
    if (!acceptOp(op)) fail(number, text, peek().line);
  }
  bool atEndOfStatement() const {
    return peek().kind == Tok::EndOfLine || peek().kind == Tok::EndOfText || isOp(":");
  }
  // A statement ends at a colon, a line end or the end of text. Inside a one-line If the line end
  // is left for the If to consume, and Else may also end a statement there. Anything else raises
  // 1025.
  void endStatement() {
    if (isOp(":")) {
      next();
      return;
    }
    if (peek().kind == Tok::EndOfLine) {
      // Inside a one-line If the line's end belongs to the If.
      if (singleLine_ == 0) next();
      return;
    }
    if (peek().kind == Tok::EndOfText) return;
    if (singleLine_ > 0 && isWord("else")) return;
    fail(1025, "Expected end of statement", peek().line);
  }
  // Blank lines and stray colons between statements are skipped.
  void skipLines() {
    while (peek().kind == Tok::EndOfLine || isOp(":")) next();
  }

  // Words that cannot name variables or procedures, matched case-insensitively. Member names after
  // a dot are not checked against this list.
  static bool reserved(const QString& w) {
    static const char* words[] = {
        "and",      "call",   "case", "const",  "dim",   "do",       "each",     "else",   "elseif",
        "empty",    "end",    "eqv",  "erase",  "error", "exit",     "explicit", "false",  "for",
        "function", "if",     "imp",  "in",     "is",    "loop",     "mod",      "next",   "not",
        "nothing",  "null",   "on",   "option", "or",    "preserve", "private",  "public", "redim",
        "resume",   "select", "set",  "step",   "sub",   "then",     "to",       "true",   "until",
        "wend",     "while",  "xor",  "class",  "with",  "new"};
    for (const char* r : words)
      if (w.compare(QLatin1String(r), Qt::CaseInsensitive) == 0) return true;
    return false;
  }

  // Returns the name lower-cased for lookups and, when asked, its spelling for messages. A
  // reserved word raises 1010.
  QString identifier(QString* spelled = nullptr) {
    const Token& t = peek();
    if (t.kind != Tok::Ident || reserved(t.text)) fail(1010, "Expected identifier", t.line);
    next();
    if (spelled) *spelled = t.text;
    return t.text.toLower();
  }

  // Counts one nesting level for as long as it lives, and entering level 201 raises 1002.
  // Statements, expressions, parentheses, Not and signs each take a level.
  struct Depth {
    explicit Depth(Parser& p) : p(p) {
      if (++p.depth_ > kMaxNesting) fail(1002, "Program too deeply nested", p.peek().line);
    }
    ~Depth() { --p.depth_; }
    Parser& p;
  };

  // Parses a Function or Sub through its End line. A parameter may carry ByVal or ByRef and an
  // empty () array mark, which is accepted and ignored. A repeated parameter name raises 1041.
  // inProcedure_ lets Exit Function and Exit Sub be checked against the procedure kind. A Function
  // or Sub before the End raises 1024, since procedures don't nest.
  std::unique_ptr<Procedure> procedure() {
    auto proc = std::make_unique<Procedure>();
    proc->line = peek().line;
    proc->isFunction = isWord("function");
    next();
    proc->name = identifier(&proc->spelled);
    if (acceptOp("(")) {
      if (!acceptOp(")")) {
        do {
          Parameter param;
          if (acceptWord("byval"))
            param.byRef = false;
          else
            acceptWord("byref");
          param.name = identifier();
          if (acceptOp("(")) expectOp(")", 1006, "Expected ')'");
          for (const auto& other : proc->params)
            if (other.name == param.name) fail(1041, "Name redefined", peek().line);
          proc->params.push_back(std::move(param));
        } while (acceptOp(","));
        expectOp(")", 1006, "Expected ')'");
      }
    }
    endStatement();
    inProcedure_ = proc->isFunction ? 'f' : 's';
    const char* closing = proc->isFunction ? "function" : "sub";
    for (;;) {
      skipLines();
      // Reaching the end of text before the End line raises 1014.
      if (peek().kind == Tok::EndOfText)
        fail(proc->isFunction ? 1014 : 1014,
             proc->isFunction ? "Expected 'End Function'" : "Expected 'End Sub'", peek().line);
      if (isWord("end") && word(t_[pos_ + 1], closing)) {
        next();
        next();
        endStatement();
        break;
      }
      if (isWord("function") || isWord("sub")) fail(1024, "Expected statement", peek().line);
      statementInto(proc->body, false);
    }
    inProcedure_ = 0;
    return proc;
  }

  // Statements up to the word that closes or divides a construct (not
  // consumed); the caller checks it is the one it expects.
  Block block() {
    static const char* stops[] = {"end",    "next", "loop",     "wend", "else",
                                  "elseif", "case", "function", "sub"};
    Block body;
    for (;;) {
      skipLines();
      // At the end of text the statements read so far are returned, and the caller's expect then
      // reports the missing closing word.
      if (peek().kind == Tok::EndOfText) return body;
      for (const char* w : stops)
        if (isWord(w)) return body;
      statementInto(body, false);
    }
  }

  // Only top-level statements may be Public or Private declarations.
  void statementInto(Block& body, bool topLevel) {
    Depth depth(*this);
    StmtPtr s = statement(topLevel);
    if (s) body.push_back(std::move(s));
  }

  // A statement takes the line of its first token.
  StmtPtr make(StmtKind kind) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = peek().line;
    return s;
  }

  // Picks the statement form by its first word.
  StmtPtr statement(bool topLevel) {
    const Token& t = peek();
    if (t.kind != Tok::Ident) fail(1024, "Expected statement", t.line);
    // Public and Private declare variables only at top level, and any of the three may be followed
    // by Const.
    if (isWord("dim") || isWord("public") || isWord("private")) {
      if (!isWord("dim") && !topLevel) fail(1024, "Expected statement", t.line);
      next();
      if (acceptWord("const")) return constant();
      auto s = make(StmtKind::Dim);
      do s->declarators.push_back(declarator(false));
      while (acceptOp(","));
      endStatement();
      return s;
    }
    if (acceptWord("const")) return constant();
    // ReDim needs bounds for each name (1005), and Preserve is recorded for the interpreter.
    if (isWord("redim")) {
      auto s = make(StmtKind::ReDim);
      next();
      s->preserve = acceptWord("preserve");
      do s->declarators.push_back(declarator(true));
      while (acceptOp(","));
      endStatement();
      return s;
    }
    // Erase takes exactly one name.
    if (isWord("erase")) {
      auto s = make(StmtKind::Erase);
      next();
      Declarator d;
      d.name = identifier(&d.spelled);
      s->declarators.push_back(std::move(d));
      endStatement();
      return s;
    }
    if (isWord("if")) return ifStatement();
    if (isWord("select")) return selectStatement();
    if (isWord("for")) return forStatement();
    if (isWord("do")) return doStatement();
    if (isWord("while")) {
      auto s = make(StmtKind::While);
      next();
      s->limit = expression();
      endStatement();
      s->body = block();
      expectWord("wend", 1018, "Expected 'Wend'");
      endStatement();
      return s;
    }
    // Exit Do and Exit For need an enclosing loop of that kind somewhere up the nesting being
    // parsed. Exit Function and Exit Sub need the matching procedure kind.
    if (isWord("exit")) {
      auto s = make(StmtKind::Exit);
      next();
      if (acceptWord("do")) {
        if (doDepth_ == 0) fail(1039, "Invalid 'exit' statement", s->line);
        s->exitKind = 'd';
      } else if (acceptWord("for")) {
        if (forDepth_ == 0) fail(1039, "Invalid 'exit' statement", s->line);
        s->exitKind = 'f';
      } else if (acceptWord("function")) {
        if (inProcedure_ != 'f') fail(1039, "Invalid 'exit' statement", s->line);
        s->exitKind = 'p';
      } else if (acceptWord("sub")) {
        if (inProcedure_ != 's') fail(1039, "Invalid 'exit' statement", s->line);
        s->exitKind = 'p';
      } else {
        fail(1039, "Invalid 'exit' statement", s->line);
      }
      endStatement();
      return s;
    }
    // Only On Error Resume Next and On Error GoTo 0 are accepted; GoTo must be followed by the
    // number 0.
    if (isWord("on")) {
      auto s = make(StmtKind::OnError);
      next();
      expectWord("error", 1002, "Syntax error");
      if (acceptWord("resume")) {
        expectWord("next", 1002, "Syntax error");
        s->resumeNext = true;
      } else {
        expectWord("goto", 1002, "Syntax error");
        if (peek().kind != Tok::Number || peek().value.toDouble() != 0)
          fail(1002, "Syntax error", s->line);
        next();
      }
      endStatement();
      return s;
    }
    if (isWord("randomize")) {
      auto s = make(StmtKind::Randomize);
      next();
      if (!atEndOfStatement()) s->value = expression();
      endStatement();
      return s;
    }
    // These forms are refused by name, with a message naming the word.
    if (isWord("class") || isWord("with") || isWord("property") || isWord("execute") ||
        isWord("executeglobal"))
      fail(1002, "'" + t.text.toStdString() + "' is not supported by this interpreter", t.line);
    if (isWord("set")) {
      auto s = make(StmtKind::Assign);
      next();
      s->isSet = true;
      s->target = reference();
      expectOp("=", 1011, "Expected '='");
      s->value = expression();
      endStatement();
      return s;
    }
    if (isWord("call")) {
      auto s = make(StmtKind::Call);
      next();
      s->target = reference();
      endStatement();
      return s;
    }
    // No other reserved word may start a statement.
    if (reserved(t.text)) fail(1024, "Expected statement", t.line);
    auto s = make(StmtKind::Call);
    ExprPtr target = reference();
    // A leading reference followed by = is always an assignment, whether it reads x = v, x(i) = v
    // or o.p = v.
    if (acceptOp("=")) {
      s->kind = StmtKind::Assign;
      s->target = std::move(target);
      s->value = expression();
      endStatement();
      return s;
    }
    // A call without "Call": "Name a, b"; "Name(a)" passes a by value.
    std::vector<ExprPtr> args;
    // Name(a) alone, or followed by more arguments, takes a as a parenthesised argument. The Paren
    // node makes reference() give null, so a ByRef parameter receives a copy. Name(a) followed by
    // Else in a one-line If counts the same.
    if (target->kind == ExprKind::Apply && target->args.size() == 1 &&
        (atEndOfStatement() || isOp(",") || isWord("else"))) {
      auto paren = std::make_unique<Expr>();
      paren->kind = ExprKind::Paren;
      paren->line = target->line;
      paren->left = std::move(target->args[0]);
      args.push_back(std::move(paren));
      target = std::move(target->left);
      if (acceptOp(",")) do
          args.push_back(expression());
        while (acceptOp(","));
    } else if (!atEndOfStatement() && !isWord("else")) {
      // f(1, 2) followed by more arguments raises 1025.
      if (target->kind == ExprKind::Apply) fail(1025, "Expected end of statement", peek().line);
      do args.push_back(expression());
      while (acceptOp(","));
    }
    // Every call statement ends up as an Apply node. A bare Name or o.m gets one with no
    // arguments, while f(1, 2) already is one.
    if (!args.empty() || target->kind != ExprKind::Apply) {
      auto call = std::make_unique<Expr>();
      call->kind = ExprKind::Apply;
      call->line = target->line;
      call->left = std::move(target);
      call->args = std::move(args);
      target = std::move(call);
    }
    s->target = std::move(target);
    endStatement();
    return s;
  }

  // Each name = value pair stores its value expression in bounds[0], which the interpreter's Const
  // handling reads.
  StmtPtr constant() {
    auto s = make(StmtKind::Const);
    do {
      Declarator d;
      d.name = identifier(&d.spelled);
      expectOp("=", 1011, "Expected '='");
      d.bounds.push_back(expression());
      s->declarators.push_back(std::move(d));
    } while (acceptOp(","));
    endStatement();
    return s;
  }

  // a(2, 3) records its bound expressions. a() records an array with no bounds, which Dim takes as
  // a dynamic array and ReDim refuses with 1005.
  Declarator declarator(bool needsBounds) {
    Declarator d;
    d.name = identifier(&d.spelled);
    if (acceptOp("(")) {
      d.isArray = true;
      if (!acceptOp(")")) {
        do d.bounds.push_back(expression());
        while (acceptOp(","));
        expectOp(")", 1006, "Expected ')'");
      }
    }
    if (needsBounds && d.bounds.empty()) fail(1005, "Expected '('", peek().line);
    return d;
  }

  // Anything after Then on the same line, or a colon there, selects the one-line form.
  StmtPtr ifStatement() {
    auto s = make(StmtKind::If);
    next();
    Branch first;
    first.condition = expression();
    expectWord("then", 1017, "Expected 'Then'");
    if (!atEndOfStatement() || isOp(":")) {
      // One line: statements up to the line's end, an Else part after them.
      acceptOp(":");
      // singleLine_ keeps endStatement from consuming the line end until the whole If, Else part
      // included, has been read.
      ++singleLine_;
      singleLine(first.body);
      s->branches.push_back(std::move(first));
      if (acceptWord("else")) {
        s->hasElse = true;
        singleLine(s->elseBody);
      }
      --singleLine_;
      endStatement();
      return s;
    }
    // Block form: the first body, any ElseIf branches, at most one Else, then End If.
    s->branches.push_back(std::move(first));
    s->branches.back().body = block();
    for (;;) {
      if (acceptWord("elseif")) {
        Branch b;
        b.condition = expression();
        expectWord("then", 1017, "Expected 'Then'");
        // ElseIf ... Then must end its line; a one-line ElseIf is not accepted.
        if (!atEndOfStatement()) fail(1025, "Expected end of statement", peek().line);
        b.body = block();
        s->branches.push_back(std::move(b));
        continue;
      }
      if (acceptWord("else")) {
        s->hasElse = true;
        s->elseBody = block();
        // Only End If may follow the Else part.
        if (isWord("elseif") || isWord("else")) fail(1014, "Expected 'End If'", peek().line);
      }
      break;
    }
    if (!(isWord("end") && word(t_[pos_ + 1], "if"))) fail(1014, "Expected 'End If'", peek().line);
    next();
    next();
    endStatement();
    return s;
  }

  // Collects statements until the line ends or an Else starts. Each statement's own endStatement
  // consumes the colons between them.
  void singleLine(Block& body) {
    while (peek().kind != Tok::EndOfLine && peek().kind != Tok::EndOfText && !isWord("else")) {
      Depth depth(*this);
      body.push_back(statement(false));
    }
  }

  // Each Case line holds one or more values to compare. Case Else closes the list; a Case after it
  // leaves block() stopped at case, so End Select is reported missing.
  StmtPtr selectStatement() {
    auto s = make(StmtKind::Select);
    next();
    expectWord("case", 1021, "Expected 'Case'");
    s->value = expression();
    endStatement();
    skipLines();
    while (isWord("case")) {
      next();
      if (acceptWord("else")) {
        // A colon may follow Case Else on the same line.
        acceptOp(":");
        s->hasElse = true;
        s->elseBody = block();
        break;
      }
      Branch b;
      do b.values.push_back(expression());
      while (acceptOp(","));
      if (!atEndOfStatement()) fail(1025, "Expected end of statement", peek().line);
      b.body = block();
      s->branches.push_back(std::move(b));
    }
    if (!(isWord("end") && word(t_[pos_ + 1], "select")))
      fail(1014, "Expected 'End Select'", peek().line);
    next();
    next();
    endStatement();
    return s;
  }

  // Parses For Each var In expr, or For var = start To limit with an optional Step. forDepth_
  // covers the body so Exit For checks know they are inside a For.
  StmtPtr forStatement() {
    auto s = make(StmtKind::For);
    next();
    if (acceptWord("each")) {
      s->kind = StmtKind::ForEach;
      s->variable = identifier(&s->variableSpelled);
      expectWord("in", 1046, "Expected 'In'");
      s->limit = expression();
    } else {
      s->variable = identifier(&s->variableSpelled);
      expectOp("=", 1011, "Expected '='");
      s->value = expression();
      expectWord("to", 1013, "Expected 'To'");
      s->limit = expression();
      if (acceptWord("step")) s->step = expression();
    }
    endStatement();
    ++forDepth_;
    s->body = block();
    --forDepth_;
    expectWord("next", 1020, "Expected 'Next'");
    // "Next i", as Visual Basic writes it, names the loop's own counter.
    if (peek().kind == Tok::Ident && !reserved(peek().text) && peek().text.toLower() == s->variable)
      next();
    // A different name after Next is left unread and raises 1025 here.
    endStatement();
    return s;
  }

  // A condition may follow Do or Loop, but not both (1025). until marks Until, and testFirst is
  // turned off only for the Loop form.
  StmtPtr doStatement() {
    auto s = make(StmtKind::Do);
    next();
    if (isWord("while") || isWord("until")) {
      s->until = isWord("until");
      next();
      s->limit = expression();
    }
    endStatement();
    ++doDepth_;
    s->body = block();
    --doDepth_;
    expectWord("loop", 1019, "Expected 'Loop'");
    if (isWord("while") || isWord("until")) {
      if (s->limit) fail(1025, "Expected end of statement", peek().line);
      s->until = isWord("until");
      s->testFirst = false;
      next();
      s->limit = expression();
    }
    endStatement();
    return s;
  }

  // name, name(args), name.member, chains of them.
  ExprPtr reference() {
    // Suffixes bind left to right, so a(1).b(2) becomes Apply(Member(Apply(a, 1), b), 2). The name
    // after a dot may be any identifier, reserved words included, and is lower-cased like other
    // names.
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Name;
    e->line = peek().line;
    e->name = identifier(&e->spelled);
    for (;;) {
      if (isOp("(")) {
        next();
        auto apply = std::make_unique<Expr>();
        apply->kind = ExprKind::Apply;
        apply->line = e->line;
        apply->left = std::move(e);
        if (!acceptOp(")")) {
          do apply->args.push_back(expression());
          while (acceptOp(","));
          expectOp(")", 1006, "Expected ')'");
        }
        e = std::move(apply);
        continue;
      }
      if (isOp(".")) {
        next();
        auto member = std::make_unique<Expr>();
        member->kind = ExprKind::Member;
        member->line = e->line;
        const Token& t = peek();
        if (t.kind != Tok::Ident) fail(1010, "Expected identifier", t.line);
        next();
        member->name = t.text.toLower();
        member->spelled = t.text;
        member->left = std::move(e);
        e = std::move(member);
        continue;
      }
      return e;
    }
  }

  // The node takes its left operand's line.
  ExprPtr binaryNode(BinaryOp op, ExprPtr l, ExprPtr r) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Binary;
    e->line = l->line;
    e->binary = op;
    e->left = std::move(l);
    e->right = std::move(r);
    return e;
  }

  // Entry to the precedence ladder, loosest to tightest: Imp, Eqv, Xor, Or, And, Not, comparisons,
  // &, + and -, Mod, integer division, * and /, sign, ^. Each binary level loops, so its operators
  // associate to the left: a - b - c is (a - b) - c.
  ExprPtr expression() {
    Depth depth(*this);
    return logical(0);
  }

  // Imp, Eqv, Xor, Or, And: loosest first.
  ExprPtr logical(int level) {
    static const std::pair<const char*, BinaryOp> ops[] = {{"imp", BinaryOp::Imp},
                                                           {"eqv", BinaryOp::Eqv},
                                                           {"xor", BinaryOp::Xor},
                                                           {"or", BinaryOp::Or},
                                                           {"and", BinaryOp::And}};
    // Level 5 lies past And. Each level above loops on its own word, so a Or b And c groups as a
    // Or (b And c).
    if (level == 5) return notLevel();
    ExprPtr l = logical(level + 1);
    while (isWord(ops[level].first)) {
      next();
      l = binaryNode(ops[level].second, std::move(l), logical(level + 1));
    }
    return l;
  }

  // Not binds looser than comparisons, so Not a = b is Not (a = b). Not may repeat.
  ExprPtr notLevel() {
    if (isWord("not")) {
      Depth depth(*this);
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Unary;
      e->line = peek().line;
      next();
      e->op = 'n';
      e->left = notLevel();
      return e;
    }
    return comparison();
  }

  // Comparisons chain left to right: a = b = c compares the Boolean of a = b with c. Is takes part
  // at the same level.
  ExprPtr comparison() {
    ExprPtr l = concatenation();
    for (;;) {
      QString op;
      if (peek().kind == Tok::Op &&
          (isOp("=") || isOp("<>") || isOp("<") || isOp(">") || isOp("<=") || isOp(">=")))
        op = peek().text;
      else if (isWord("is"))
        op = "is";
      else
        return l;
      next();
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Compare;
      e->line = l->line;
      e->compareOp = op;
      e->left = std::move(l);
      e->right = concatenation();
      l = std::move(e);
    }
  }

  ExprPtr concatenation() {
    ExprPtr l = additive();
    while (acceptOp("&")) l = binaryNode(BinaryOp::Concat, std::move(l), additive());
    return l;
  }

  ExprPtr additive() {
    ExprPtr l = modulo();
    for (;;) {
      if (acceptOp("+"))
        l = binaryNode(BinaryOp::Add, std::move(l), modulo());
      else if (acceptOp("-"))
        l = binaryNode(BinaryOp::Sub, std::move(l), modulo());
      else
        return l;
    }
  }

  ExprPtr modulo() {
    ExprPtr l = integerDivision();
    while (acceptWord("mod")) l = binaryNode(BinaryOp::Mod, std::move(l), integerDivision());
    return l;
  }

  ExprPtr integerDivision() {
    ExprPtr l = multiplicative();
    while (acceptOp("\\")) l = binaryNode(BinaryOp::IntDiv, std::move(l), multiplicative());
    return l;
  }

  ExprPtr multiplicative() {
    ExprPtr l = unary();
    for (;;) {
      if (acceptOp("*"))
        l = binaryNode(BinaryOp::Mul, std::move(l), unary());
      else if (acceptOp("/"))
        l = binaryNode(BinaryOp::Div, std::move(l), unary());
      else
        return l;
    }
  }

  // A leading + is dropped and - becomes a Unary node. Signs sit below ^, so -2 ^ 2 is -(2 ^ 2) =
  // -4.
  ExprPtr unary() {
    if (isOp("-") || isOp("+")) {
      Depth depth(*this);
      const bool minus = isOp("-");
      const int line = peek().line;
      next();
      ExprPtr operand = unary();
      if (!minus) return operand;
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Unary;
      e->line = line;
      e->op = '-';
      e->left = std::move(operand);
      return e;
    }
    return power();
  }

  // "^" binds tighter than the sign before it, and takes a signed operand.
  ExprPtr power() {
    ExprPtr l = primary();
    // ^ associates to the left, so 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64. A sign right after ^ is allowed,
    // so 2 ^ -1 is 2 ^ (-1).
    while (acceptOp("^")) {
      ExprPtr r;
      if (isOp("-") || isOp("+")) {
        Depth depth(*this);
        const bool minus = isOp("-");
        const int line = peek().line;
        next();
        r = power();
        if (minus) {
          auto e = std::make_unique<Expr>();
          e->kind = ExprKind::Unary;
          e->line = line;
          e->op = '-';
          e->left = std::move(r);
          r = std::move(e);
        }
      } else {
        r = primary();
      }
      l = binaryNode(BinaryOp::Pow, std::move(l), std::move(r));
    }
    return l;
  }

  // Makes a literal node from the current token and consumes it.
  ExprPtr constantNode(Variant v) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Constant;
    e->line = peek().line;
    e->value = std::move(v);
    next();
    return e;
  }

  // Literals, parenthesised expressions and references. The Paren node is kept rather than
  // unwrapped, so (x) passed to a ByRef parameter goes by value.
  ExprPtr primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Number:
      case Tok::String:
      case Tok::Date:
        return constantNode(t.value);
      case Tok::Op:
        if (t.text == "(") {
          Depth depth(*this);
          next();
          auto e = std::make_unique<Expr>();
          e->kind = ExprKind::Paren;
          e->line = t.line;
          e->left = expression();
          expectOp(")", 1006, "Expected ')'");
          return e;
        }
        fail(1023, "Expected expression", t.line);
      case Tok::Ident:
        if (word(t, "true")) return constantNode(Variant::boolean(true));
        if (word(t, "false")) return constantNode(Variant::boolean(false));
        if (word(t, "empty")) return constantNode(Variant());
        if (word(t, "null")) return constantNode(Variant::null());
        // Nothing is an object variant with a null reference.
        if (word(t, "nothing")) return constantNode(Variant::object(nullptr));
        if (word(t, "new")) fail(1002, "'New' is not supported by this interpreter", t.line);
        if (reserved(t.text)) fail(1023, "Expected expression", t.line);
        return reference();
      default:
        fail(1023, "Expected expression", t.line);
    }
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  // Current nesting as counted by Depth.
  int depth_ = 0;
  // How many one-line Ifs are open.
  int singleLine_ = 0;
  // doDepth_ and forDepth_ count the enclosing loops being parsed, for the Exit checks.
  int doDepth_ = 0;
  int forDepth_ = 0;
  // 'f' inside a Function, 's' inside a Sub, 0 at top level.
  char inProcedure_ = 0;
};

}  // namespace

// Tokenizes the whole text before parsing it, and either stage may throw SyntaxError.
Program parse(const QString& source) {
  Parser parser(tokenize(source));
  return parser.program();
}

}  // namespace vantorel::vbscript
