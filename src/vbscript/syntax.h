#pragma once
// The program tree of a VBScript text and the parser that builds it.

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "vbscript/variant.h"

namespace vantorel::vbscript {

// A compilation error: the text cannot be read as a program.
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(int number, const std::string& description, int line)
      : std::runtime_error(description), number(number), line(line) {}
  int number;
  int line;
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind {
  Constant,  // value
  Name,      // name
  Apply,     // target(args): call or index
  Member,    // target.name
  Unary,     // op on left ('-' or 'n' for Not)
  Binary,    // left op right
  Compare,   // left op right, op one of = <> < > <= >= Is
  Paren,     // (left): never passed by reference
};

struct Expr {
  ExprKind kind;
  int line = 0;
  Variant value;
  QString name;     // lower case
  QString spelled;  // as written, for messages
  ExprPtr left, right;
  std::vector<ExprPtr> args;
  char op = 0;
  BinaryOp binary = BinaryOp::Add;
  QString compareOp;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

enum class StmtKind {
  Assign,
  Call,
  Dim,
  ReDim,
  Const,
  If,
  Select,
  For,
  ForEach,
  Do,
  While,
  Exit,
  OnError,
  Erase,
  Randomize
};

struct Declarator {
  QString name;
  QString spelled;
  bool isArray = false;         // written with "()"
  std::vector<ExprPtr> bounds;  // upper bounds; empty for "a()" or a plain variable
};

struct Branch {
  ExprPtr condition;            // If/ElseIf
  std::vector<ExprPtr> values;  // Case
  Block body;
};

struct Stmt {
  StmtKind kind;
  int line = 0;
  ExprPtr target, value;  // Assign; Call (target); For (value = start)
  bool isSet = false;
  std::vector<Declarator> declarators;  // Dim, ReDim, Const (bounds[0] = value), Erase
  bool preserve = false;
  std::vector<Branch> branches;  // If, Select
  Block elseBody;
  bool hasElse = false;
  QString variable;  // For, ForEach
  QString variableSpelled;
  ExprPtr limit, step;    // For: To, Step; ForEach: limit = collection; Do/While: limit = condition
  bool testFirst = true;  // Do: condition at the top
  bool until = false;
  Block body;
  char exitKind = 0;  // 'd' Do, 'f' For, 'p' Function/Sub
  bool resumeNext = false;
};

struct Parameter {
  QString name;
  bool byRef = true;
};

struct Procedure {
  QString name;
  QString spelled;
  bool isFunction = false;
  std::vector<Parameter> params;
  Block body;
  int line = 0;
};

struct Program {
  std::vector<std::unique_ptr<Procedure>> procedures;
  Block body;
  bool optionExplicit = false;
};

// Throws SyntaxError with the line of the fault. Nesting deeper than the
// parser allows is an error too, never a crash.
Program parse(const QString& source);

}  // namespace vantorel::vbscript
