// VBScript programs and what they answer: each case defines Function f and
// is run with the texts "2" and "3" as its first arguments when it takes any.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vbscript/interpreter.h"

namespace vantorel::vbscript {
namespace {

// The result as text, or "error: " and the failure's text.
std::string run(const std::string& program, const std::vector<std::string>& args = {"2", "3"},
                const std::atomic<bool>* stop = nullptr) {
  // A fresh Interpreter per call keeps globals and procedures from one program out of the next;
  // addCode and run both sit inside the try, so compilation errors and errors raised by top-level
  // code come back as text too.
  try {
    Interpreter interpreter(stop);
    interpreter.addCode(program);
    // The two default arguments are the texts "2" and "3", not numbers, which is why several cases
    // below join them as "23".
    return Interpreter::resultText(interpreter.run("f", args));
  } catch (const Failure& e) {
    // Only Failure is turned into text; any other exception leaves run and fails the calling test.
    return std::string("error: ") + e.what();
  }
}

// One named program and the text its function f must answer; the name labels the failure.
struct Case {
  const char* name;
  const char* program;
  const char* expected;
};

// Each case runs separately, so one wrong answer does not hide the others.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(run(c.program), c.expected) << c.name;
}

TEST(VBScript, Procedures) {
  // f(a, b) = a + b gives "23" because both arguments are texts and + joins two texts. In the
  // ByRef case, Bump raises a to 2, Keep works on a copy so b stays 1, and Both multiplies c by 10
  // but only a copy of d, giving "2,1,20,3". Bump (a) passes a copy, so only Call Bump(a) counts.
  // An f with no parameters ignores both arguments, while more parameters than arguments fails.
  check({
      {"function result", "Function f(a, b)\n f = a & b\nEnd Function", "23"},
      {"arguments are texts", "Function f(a, b)\n f = a + b\nEnd Function", "23"},
      {"converted to numbers", "Function f(a, b)\n f = CInt(a) + CLng(b)\nEnd Function", "5"},
      {"ByRef by default, ByVal copies",
       "Sub Bump(x)\n x = x + 1\nEnd Sub\n"
       "Sub Keep(ByVal x)\n x = x + 1\nEnd Sub\n"
       "Sub Both(ByRef x, ByVal y)\n x = x * 10 : y = y * 10\nEnd Sub\n"
       "Function f(p, q)\n Dim a, b, c, d : a = 1 : b = 1 : c = 2 : d = 3\n"
       " Bump a : Keep b : Both c, d\n f = a & \",\" & b & \",\" & c & \",\" & d\nEnd Function",
       "2,1,20,3"},
      {"parentheses pass by value",
       "Sub Bump(x)\n x = x + 1\nEnd Sub\nFunction f(p, q)\n Dim a : a = 1\n Bump (a)\n"
       " Call Bump(a)\n f = a\nEnd Function",
       "2"},
      {"array element by reference",
       "Sub Bump(x)\n x = x + 1\nEnd Sub\nFunction f(p, q)\n Dim a(2) : a(1) = 5\n Bump a(1)\n"
       " f = a(1)\nEnd Function",
       "6"},
      {"recursion",
       "Function fact(n)\n If n <= 1 Then fact = 1 Else fact = n * fact(n - 1)\n"
       "End Function\nFunction f(p, q)\n f = fact(10)\nEnd Function",
       "3628800"},
      {"Exit Function keeps the value so far",
       "Function f(p, q)\n f = \"early\"\n Exit Function\n f = \"late\"\nEnd Function", "early"},
      {"Sub answers nothing", "Sub f(p, q)\n Dim x : x = 1\nEnd Sub", ""},
      {"globals set by the top-level code",
       "Dim g\ng = 40\nFunction f(p, q)\n g = g + CInt(p)\n f = g\nEnd Function", "42"},
      {"fewer parameters than arguments", "Function f()\n f = \"none\"\nEnd Function", "none"},
  });
}

TEST(VBScript, DeclarationsAndArrays) {
  // Dim a(3) gives indexes 0 to 3, so "30". After ReDim Preserve a(3) the new a(2) is Empty and
  // joins as nothing, hence "a-b--d3". In the Option Explicit case a Dim in a branch that never
  // runs still declares, and counter is declared and set by top-level code written after f, yet f
  // sees 1. That shows the top-level code runs before f is called.
  check({
      {"Dim with bounds", "Function f(p, q)\n Dim a(3)\n f = UBound(a) & LBound(a)\nEnd Function",
       "30"},
      {"two dimensions",
       "Function f(p, q)\n Dim m(2, 4)\n m(1, 3) = \"x\"\n f = UBound(m, 1) & UBound(m, 2) & m(1, "
       "3)\n"
       "End Function",
       "24x"},
      {"ReDim Preserve keeps elements",
       "Function f(p, q)\n Dim a()\n ReDim a(1) : a(0) = \"a\" : a(1) = \"b\"\n"
       " ReDim Preserve a(3) : a(3) = \"d\"\n f = Join(a, \"-\") & UBound(a)\nEnd Function",
       "a-b--d3"},
      {"ReDim without Preserve empties",
       "Function f(p, q)\n ReDim a(1) : a(0) = 1\n ReDim a(2)\n f = IsEmpty(a(0)) & UBound(a)\n"
       "End Function",
       "True2"},
      {"arrays are copied on assignment",
       "Function f(p, q)\n Dim a, b : a = Array(1, 2) : b = a : b(0) = 9\n f = a(0) & b(0)\n"
       "End Function",
       "19"},
      {"array of arrays",
       "Function f(p, q)\n Dim a : a = Array(Array(1, 2), Array(3, 4))\n"
       " f = a(1)(0)\nEnd Function",
       "3"},
      {"Erase a dynamic array",
       "Function f(p, q)\n ReDim a(2)\n Erase a\n On Error Resume Next\n x = UBound(a)\n"
       " f = Err.Number\nEnd Function",
       "9"},
      {"Const",
       "Const Greeting = \"hi\", Answer = 42\nFunction f(p, q)\n"
       " f = Greeting & Answer\nEnd Function",
       "hi42"},
      {"subscript out of range", "Function f(p, q)\n Dim a(2)\n f = a(3)\nEnd Function",
       "error: VBScript runtime error 9 at line 3: Subscript out of range"},
      {"ReDim of a fixed array", "Function f(p, q)\n Dim a(2)\n ReDim a(5)\nEnd Function",
       "error: VBScript runtime error 10 at line 3: This array is fixed or temporarily locked"},
      {"assigning a constant", "Const k = 1\nFunction f(p, q)\n k = 2\nEnd Function",
       "error: VBScript runtime error 501 at line 3: Illegal assignment: 'k'"},
      {"declarations hold wherever the Dim stands",
       "Option Explicit\nFunction f(p, q)\n If False Then\n  Dim late\n End If\n late = \"ok\"\n"
       " f = late & counter\nEnd Function\nDim counter\ncounter = 1",
       "ok1"},
      {"Option Explicit", "Option Explicit\nFunction f(p, q)\n Dim a\n a = 1\n b = 2\nEnd Function",
       "error: VBScript runtime error 500 at line 5: Variable is undefined: 'b'"},
  });
}

TEST(VBScript, ControlFlow) {
  // For 10 To 1 Step -3 visits 10, 7, 4 and 1, then leaves i at -2. Step 0.25 from 0 to 1 runs 5
  // times. A For that never runs leaves its counter at the start value 5, and Exit For at j = 4
  // leaves j at 4, hence "54". Do While stops at 3, then Do Until doubles to 6 and 12. While adds
  // 2 until n reaches 6.
  check({
      {"If ElseIf Else",
       "Function g(n)\n If n < 0 Then\n  g = \"neg\"\n ElseIf n = 0 Then\n  g = \"zero\"\n"
       " Else\n  g = \"pos\"\n End If\nEnd Function\n"
       "Function f(p, q)\n f = g(-1) & g(0) & g(5)\nEnd Function",
       "negzeropos"},
      {"one-line If with Else and several statements",
       "Function f(p, q)\n If p = \"2\" Then a = 1 : b = 2 Else a = 3 : b = 4\n"
       " If p = \"x\" Then c = 1 Else c = 5 : d = 6\n f = a & b & c & d\nEnd Function",
       "1256"},
      {"Select Case with lists and Else",
       "Function g(v)\n Select Case v\n  Case 1, 2\n   g = \"small\"\n  Case \"a\"\n   g = "
       "\"letter\"\n"
       "  Case Else\n   g = \"other\"\n End Select\nEnd Function\n"
       "Function f(p, q)\n f = g(2) & g(\"a\") & g(7)\nEnd Function",
       "smallletterother"},
      {"For with negative and fractional Step",
       "Function f(p, q)\n For i = 10 To 1 Step -3\n  s = s & i & \" \"\n Next\n"
       " For x = 0 To 1 Step 0.25\n  n = n + 1\n Next\n f = s & n & \" \" & i\nEnd Function",
       "10 7 4 1 5 -2"},
      {"For never entered, Exit For",
       "Function f(p, q)\n For i = 5 To 1\n  s = \"ran\"\n Next\n For j = 1 To 100\n"
       "  If j = 4 Then Exit For\n Next\n f = s & i & j\nEnd Function",
       "54"},
      {"For Each",
       "Function f(p, q)\n For Each w In Split(\"a b c\")\n  s = w & s\n Next\n f = s\nEnd "
       "Function",
       "cba"},
      {"Do While and Do Until at the top",
       "Function f(p, q)\n i = 0\n Do While i < 3\n  i = i + 1\n Loop\n Do Until i >= 10\n"
       "  i = i * 2\n Loop\n f = i\nEnd Function",
       "12"},
      {"conditions at the bottom run once",
       "Function f(p, q)\n Do\n  n = n + 1\n Loop While False\n Do\n  m = m + 1\n Loop Until True\n"
       " f = n & m\nEnd Function",
       "11"},
      {"Exit Do from an endless loop",
       "Function f(p, q)\n Do\n  k = k + 1\n  If k = 7 Then Exit Do\n Loop\n f = k\nEnd Function",
       "7"},
      {"While Wend", "Function f(p, q)\n While n < 5\n  n = n + 2\n Wend\n f = n\nEnd Function",
       "6"},
      {"nested loops exit only the inner one",
       "Function f(p, q)\n For i = 1 To 3\n  For j = 1 To 3\n   If j = 2 Then Exit For\n"
       "   s = s & i & j & \" \"\n  Next\n Next\n f = s\nEnd Function",
       "11 21 31 "},
  });
}

TEST(VBScript, LayoutOfTheText) {
  // In the "Else If" case the second If is the one-line form on the same line, so the single End
  // If closes only the outer block.
  check({
      {"comments, continuations and statements on one line",
       "' a comment line\nRem another\nFunction f(p, q) : Dim x : x = 1 + _\n   2 ' trailing\n"
       " If x = 3 Then ' the block form despite the comment\n  f = \"yes\" : Rem done\n"
       " End If\nEnd Function",
       "yes"},
      {"Next with its counter, Public and Private procedures",
       "Private Function g(ByVal a, ByRef b)\n g = a + b\nEnd Function\n"
       "Public Function f(p, q)\n For i = 1 To 3\n  s = g(s, i)\n Next i\n f = s\nEnd Function",
       "6"},
      {"Else If nests a one-line If",
       "Function f(p, q)\n If p = \"1\" Then\n  f = \"one\"\n Else If p = \"2\" Then f = \"two\"\n"
       " End If\nEnd Function",
       "two"},
      {"calls chained on a function's answer",
       "Function f(p, q)\n f = Array(\"a\", \"b\", \"c\")(1) & Split(\"x y\")(1)\nEnd Function",
       "by"},
      {"keywords in any case",
       "FUNCTION f(p, q)\n if TRUE then F = \"ok\" ELSE f = \"no\"\nend function", "ok"},
  });
}

TEST(VBScript, ErrorHandling) {
  check({
      {"Resume Next records the error",
       "Function f(p, q)\n On Error Resume Next\n x = 1 / 0\n f = Err.Number & \" \" & "
       "Err.Description & \" \" & x\nEnd Function",
       "11 Division by zero "},
      {"Err.Clear and GoTo 0",
       "Function f(p, q)\n On Error Resume Next\n x = CInt(\"abc\")\n a = Err.Number\n Err.Clear\n"
       " On Error GoTo 0\n f = a & \"/\" & Err.Number\nEnd Function",
       "13/0"},
      {"Err.Raise with a description",
       "Function f(p, q)\n On Error Resume Next\n Err.Raise 1000, \"me\", \"custom\"\n"
       " f = Err.Number & \" \" & Err.Description\nEnd Function",
       "1000 custom"},
      {"an error in a called procedure ends that procedure",
       "Sub s()\n out = out & \"a\"\n x = 1 / 0\n out = out & \"b\"\nEnd Sub\n"
       "Dim out\nFunction f(p, q)\n On Error Resume Next\n s\n out = out & \"c\"\n f = out\n"
       "End Function",
       "ac"},
      {"Err.Raise without a handler", "Function f(p, q)\n\n Err.Raise 5\nEnd Function",
       "error: VBScript runtime error 5 at line 3: Invalid procedure call or argument"},
      {"the innermost line is reported",
       "Function g(n)\n g = 10 / n\nEnd Function\nFunction f(p, q)\n f = g(0)\nEnd Function",
       "error: VBScript runtime error 11 at line 2: Division by zero"},
      {"type mismatch", "Function f(p, q)\n x = \"abc\" * 2\nEnd Function",
       "error: VBScript runtime error 13 at line 2: Type mismatch"},
      {"unknown procedure", "Function f(p, q)\n\n f = Nosuch(1)\nEnd Function",
       "error: VBScript runtime error 35 at line 3: Sub or Function not defined: 'Nosuch'"},
      {"wrong number of arguments",
       "Function g(a)\nEnd Function\nFunction f(p, q)\n f = g(1, 2)\nEnd Function",
       "error: VBScript runtime error 450 at line 4: Wrong number of arguments or invalid "
       "property assignment: 'g'"},
      {"error in top-level code", "Dim a\na = 1\na = a / 0\nFunction f(p, q)\nEnd Function",
       "error: VBScript runtime error 11 at line 3: Division by zero"},
      {"deep recursion is bounded",
       "Function r(n)\n r = r(n + 1)\nEnd Function\nFunction f(p, q)\n f = r(1)\nEnd Function",
       "error: VBScript runtime error 28 at line 2: Out of stack space"},
  });
}

// Cases of one expression each: f = <expression>.
void checkExpressions(const std::vector<std::pair<const char*, const char*>>& cases) {
  for (const auto& [expression, expected] : cases)
    EXPECT_EQ(run(std::string("Function f(p, q)\n f = ") + expression + "\nEnd Function"), expected)
        << expression;
}

TEST(VBScript, OperatorsAndPrecedence) {
  checkExpressions({
      {"2 + 3 * 4", "14"},
      {"2 ^ 3 ^ 2", "64"},
      {"-2 ^ 2", "-4"},
      {"2 * -3", "-6"},
      {"2 ^ -1", "0.5"},
      {"10 / 4", "2.5"},
      {"7 \\ 2", "3"},
      {"-7 \\ 2", "-3"},
      {"7.6 \\ 2", "4"},
      {"7 Mod 3", "1"},
      {"-7 Mod 3", "-1"},
      {"2 * 3 Mod 4", "2"},
      {"5 + 7 \\ 2 * 2", "6"},
      {"1 + 2 & 3", "33"},
      {"\"a\" & 1 + 2", "a3"},
      {"Not 0", "-1"},
      {"Not True", "False"},
      {"True And False", "False"},
      {"6 And 3", "2"},
      {"6 Or 3", "7"},
      {"6 Xor 3", "5"},
      {"True Eqv True", "True"},
      {"False Imp False", "True"},
      {"1 < 2 And 3 > 2", "True"},
      {"Not 1 = 2", "True"},
      {"True Or False And False", "True"},
      {"32767 + 1", "32768"},
      {"TypeName(32767 + 1)", "Long"},
      {"TypeName(2147483647 + 1)", "Double"},
      {"TypeName(p + 1)", "Double"},
      {"0.1 + 0.2", "0.3"},
      {"1 / 3", "0.333333333333333"},
      {"1E+20", "1E+20"},
      {"0.00001", "1E-05"},
      {"123456789012345678", "1.23456789012346E+17"},
      {"&HFF + &O10", "263"},
      {"&HFFFF", "-1"},
      {"5 \\ 0", "error: VBScript runtime error 11 at line 2: Division by zero"},
  });
  // Is compares object references; a number on the left raises error 424.
  EXPECT_EQ(run("Function f(p, q)\n Set o = Nothing\n f = o Is Nothing\nEnd Function"), "True");
  EXPECT_EQ(run("Function f(p, q)\n f = 1 Is Nothing\nEnd Function"),
            "error: VBScript runtime error 424 at line 2: Object required");
}

TEST(VBScript, ComparisonsOfTextsAndNumbers) {
  // Text comparison is by code unit, so "10" < "9" and "a" <> "A". The text p compares equal to
  // the number 2. A text compared with a number counts as greater. Empty equals both 0 and "".
  // StrComp("a", "B") is 1 in binary mode (97 > 66) and -1 with text compare 1.
  checkExpressions({
      {"\"abc\" < \"abd\"", "True"},
      {"\"a\" = \"A\"", "False"},
      {"\"10\" < \"9\"", "True"},
      {"10 < 9", "False"},
      {"p = 2", "True"},
      {"p < 10", "True"},
      {"\"abc\" > 5", "True"},
      {"Empty = 0", "True"},
      {"Empty = \"\"", "True"},
      {"IsNull(Null = 1)", "True"},
      {"StrComp(\"a\", \"B\")", "1"},
      {"StrComp(\"a\", \"B\", 1)", "-1"},
  });
}

TEST(VBScript, VariantConversions) {
  // CInt rounds halves to even: 2.5 gives 2, 3.5 gives 4 and "-1.5" gives -2. VarType codes are 8
  // for a text, 5 for a Double and 0 for Empty, hence "850". Dates print as month/day/year, with a
  // 12-hour clock and AM or PM when a time part is present. Subtracting two dates gives whole
  // days, and the result shows the leap day in February.
  checkExpressions({
      {"IsEmpty(never)", "True"},
      {"never + 1", "1"},
      {"Empty & \"a\"", "a"},
      {"IsNull(Null + 1)", "True"},
      {"Null & \"a\"", "a"},
      {"TypeName(1) & TypeName(100000) & TypeName(1.5) & TypeName(\"s\")",
       "IntegerLongDoubleString"},
      {"TypeName(True) & TypeName(Now) & TypeName(Empty) & TypeName(Null)", "BooleanDateEmptyNull"},
      {"TypeName(Array()) & TypeName(Nothing)", "Variant()Nothing"},
      {"VarType(\"s\") & VarType(1.5) & VarType(Empty)", "850"},
      {"CBool(\"True\") & CBool(\"0\") & CBool(5)", "TrueFalseTrue"},
      {"CInt(2.5) & CInt(3.5) & CInt(\"-1.5\")", "24-2"},
      {"CLng(\"1e3\") + CDbl(\"1.25\")", "1001.25"},
      {"CStr(True)", "True"},
      {"CDate(\"2026-12-13\")", "12/13/2026"},
      {"CDate(\"2026-12-13 14:05:09\")", "12/13/2026 2:05:09 PM"},
      {"CDate(\"10:30\")", "10:30:00 AM"},
      {"CDate(\"13 Dec 2026\") = #12/13/2026#", "True"},
      {"#1/31/2020# + 1", "2/1/2020"},
      {"#3/1/2020# - #2/1/2020#", "29"},
      {"CInt(40000)", "error: VBScript runtime error 6 at line 2: Overflow"},
      {"CStr(Null)", "error: VBScript runtime error 94 at line 2: Invalid use of Null"},
      {"CDate(\"not a date\")", "error: VBScript runtime error 13 at line 2: Type mismatch"},
  });
}

TEST(VBScript, TextFunctions) {
  // Len counts characters, not the bytes of an encoding, so a text with two non-ASCII letters
  // still has length 5. InStrRev with start 3 searches backward from position 3. Replace with
  // start 3 returns only the text from position 3 on: "cabc" without b is "cac". A count of 2
  // replaces only the first two matches. String repeats only the first character of a text, or the
  // character with that code.
  checkExpressions({
      {"Len(\"Grüße\")", "5"},
      {"Len(12345)", "5"},
      {"Mid(\"abcdef\", 2, 3) & \"|\" & Mid(\"abc\", 5) & \"|\" & Mid(\"abcdef\", 3)", "bcd||cdef"},
      {"Left(\"abc\", 2) & Right(\"abc\", 2) & Left(\"abc\", 10)", "abbcabc"},
      {"InStr(\"hello\", \"l\") & InStr(4, \"hello\", \"l\") & InStr(1, \"Hello\", \"h\", 1)",
       "341"},
      {"InStr(\"abc\", \"\") & InStr(\"abc\", \"z\")", "10"},
      {"InStrRev(\"hello\", \"l\") & InStrRev(\"a.b.c\", \".\", 3)", "42"},
      {"Replace(\"a-b-c\", \"-\", \"+\")", "a+b+c"},
      {"Replace(\"aXbxc\", \"x\", \"_\", 1, -1, 1)", "a_b_c"},
      {"Replace(\"abcabc\", \"b\", \"\", 3)", "cac"},
      {"Replace(\"aaa\", \"a\", \"b\", 1, 2)", "bba"},
      {"UCase(\"abc\") & LCase(\"ÄB\")", "ABCäb"},
      {"\"[\" & Trim(\"  x  \") & \"][\" & LTrim(\"  x  \") & \"][\" & RTrim(\"  x  \") & \"]\"",
       "[x][x  ][  x]"},
      {"\"[\" & Space(3) & \"]\" & String(3, \"ab\") & String(2, 65)", "[   ]aaaAA"},
      {"StrReverse(\"abc\")", "cba"},
      {"Asc(\"A\") & Chr(66) & Asc(\"é\")", "65B233"},
      {"Mid(\"abc\", 0)",
       "error: VBScript runtime error 5 at line 2: Invalid procedure call or "
       "argument"},
      {"Asc(\"\")",
       "error: VBScript runtime error 5 at line 2: Invalid procedure call or "
       "argument"},
      {"IsNumeric(\"12.5\") & IsNumeric(\"abc\") & IsNumeric(\" 12 \") & IsNumeric(\"&HFF\") & "
       "IsNumeric(\"\")",
       "TrueFalseTrueTrueFalse"},
      {"IsNull(Null) & IsEmpty(Empty) & IsArray(Array(1)) & IsArray(\"a\")", "TrueTrueTrueFalse"},
  });
}

TEST(VBScript, NamedConstants) {
  // vbCrLf is two characters with codes 13 and 10, and vbTab is 9, hence "213109". With text
  // compare "b" is found at 2; in binary mode it is not found, giving 0. vbObjectError + 1 =
  // -2147221503 puts vbObjectError at -2147221504.
  checkExpressions({
      {"Len(vbCrLf) & Asc(vbCr) & Asc(vbLf) & Asc(vbTab)", "213109"},
      {"vbNewLine = vbCrLf And vbNullString = \"\"", "True"},
      {"InStr(1, \"ABC\", \"b\", vbTextCompare) & InStr(1, \"ABC\", \"b\", vbBinaryCompare)", "20"},
      {"vbObjectError + 1", "-2147221503"},
      {"VarType(\"s\") = vbString And VarType(1.5) = vbDouble", "True"},
      {"Weekday(#12/14/2026#) = vbMonday", "True"},
  });
  // Named constants are read-only like a Const, so assigning one raises error 501.
  EXPECT_EQ(run("Function f(p, q)\n vbCrLf = 1\nEnd Function"),
            "error: VBScript runtime error 501 at line 2: Illegal assignment: 'vbCrLf'");
}

TEST(VBScript, ArrayFunctions) {
  // Split keeps empty pieces between adjacent delimiters, so "a,b,,c" joins as "a|b||c". Split of
  // "" and Array() both give an upper bound of -1. A limit of 2 puts the rest of the text in the
  // last piece.
  checkExpressions({
      {"Join(Split(\"a,b,,c\", \",\"), \"|\")", "a|b||c"},
      {"UBound(Split(\"\"))", "-1"},
      {"Join(Split(\"a b c\", \" \", 2), \"|\")", "a|b c"},
      {"Join(Split(\"aXbxc\", \"x\", -1, 1), \"|\")", "a|b|c"},
      {"UBound(Array(1, 2, 3)) & LBound(Array(1, 2, 3)) & UBound(Array())", "20-1"},
      {"Join(Array(1, \"two\", 3.5))", "1 two 3.5"},
      {"UBound(Array(1), 2)", "error: VBScript runtime error 9 at line 2: Subscript out of range"},
      {"UBound(\"abc\")", "error: VBScript runtime error 13 at line 2: Type mismatch"},
  });
}

TEST(VBScript, NumberFunctions) {
  // Int rounds toward minus infinity and Fix toward zero. Round takes halves to even. Hex and Oct
  // show negative Integers in 16 bits (-1 gives FFFF) and Longs in 32 bits (-40000 gives
  // FFFF63C0).
  checkExpressions({
      {"Abs(-5) & \" \" & Abs(-2.5)", "5 2.5"},
      {"Int(-2.5) & \" \" & Fix(-2.5) & \" \" & Int(2.7)", "-3 -2 2"},
      {"Round(2.5) & \" \" & Round(3.5) & \" \" & Round(-2.5) & \" \" & Round(1.2345, 2)",
       "2 4 -2 1.23"},
      {"Sqr(16) & \" \" & Sqr(2)", "4 1.4142135623731"},
      {"Hex(255) & \" \" & Hex(-1) & \" \" & Hex(-40000) & \" \" & Hex(65536)",
       "FF FFFF FFFF63C0 10000"},
      {"Oct(8) & \" \" & Oct(-1)", "10 177777"},
      {"FormatNumber(1234.5)", "1,234.50"},
      {"FormatNumber(-0.26, 1, 0)", "-.3"},
      {"FormatNumber(1234567.891, 2, -1, 0, 0)", "1234567.89"},
      {"FormatNumber(-5, 0, -1, -1)", "(5)"},
      {"Sqr(-1)",
       "error: VBScript runtime error 5 at line 2: Invalid procedure call or "
       "argument"},
  });
  // The language's generator and its first numbers without Randomize.
  EXPECT_EQ(run("Function f(p, q)\n f = Rnd & \" \" & Rnd & \" \" & Rnd\nEnd Function"),
            "0.7055475 0.533424 0.5795186");
  // f stays Empty, so the text is "", unless a Randomize-seeded value falls outside 0 <= r < 1.
  EXPECT_EQ(run("Function f(p, q)\n Randomize\n For i = 1 To 1000\n  r = Rnd\n"
                "  If r < 0 Or r >= 1 Then f = \"out \" & r\n Next\nEnd Function"),
            "");
}

TEST(VBScript, DateFunctions) {
  // DateAdd by months or years clamps to the last day of the shorter month. DateDiff counts the
  // unit boundaries crossed, not whole elapsed units, so one day across a month or year end gives
  // 1. Int(Now) may equal Date - 1 when midnight passes between the two calls. Time is a fraction
  // of a day, between 0 and 1.
  checkExpressions({
      {"Year(#3/4/2021 5:06:07 PM#) & \" \" & Month(#3/4/2021#) & \" \" & Day(#3/4/2021#)",
       "2021 3 4"},
      {"Hour(#3/4/2021 5:06:07 PM#) & \":\" & Minute(#3/4/2021 5:06:07 PM#) & \":\" & "
       "Second(#3/4/2021 5:06:07 PM#)",
       "17:6:7"},
      {"Weekday(#12/13/2026#) & Weekday(#3/4/2021#) & Weekday(#3/4/2021#, 2)", "154"},
      {"DateAdd(\"m\", 1, #1/31/2021#)", "2/28/2021"},
      {"DateAdd(\"d\", -1, #3/1/2020#)", "2/29/2020"},
      {"DateAdd(\"h\", 25, #1/1/2020#)", "1/2/2020 1:00:00 AM"},
      {"DateAdd(\"yyyy\", 1, #2/29/2020#)", "2/28/2021"},
      {"DateDiff(\"d\", #1/1/2020#, #3/1/2020#)", "60"},
      {"DateDiff(\"m\", #1/31/2020#, #2/1/2020#)", "1"},
      {"DateDiff(\"yyyy\", #12/31/2020#, #1/1/2021#)", "1"},
      {"DateDiff(\"n\", #1/1/2020 10:00#, #1/1/2020 11:30#)", "90"},
      {"DateDiff(\"s\", #1/1/2020#, #1/2/2020#)", "86400"},
      {"TypeName(Now) & TypeName(Date) & TypeName(Time)", "DateDateDate"},
      {"Int(Now) = Date Or Int(Now) = Date - 1", "True"},
      {"Time < 1 And Time >= 0", "True"},
      {"MonthName(2) & MonthName(12, True) & WeekdayName(1) & WeekdayName(1, True, vbMonday)",
       "FebruaryDecSundayMon"},
      {"DateValue(#3/4/2021 5:06:07 PM#) & \"|\" & TimeValue(#3/4/2021 5:06:07 PM#)",
       "3/4/2021|5:06:07 PM"},
      {"DateAdd(\"x\", 1, Now)",
       "error: VBScript runtime error 5 at line 2: Invalid procedure "
       "call or argument"},
  });
}

TEST(VBScript, SyntaxErrorsNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Function f(p, q)\n If p Then\n  f = 1\nEnd Function",
       "error: VBScript compilation error 1014 at line 4: Expected 'End If'"},
      {"Function f(p, q)\n x = (1 + 2\nEnd Function",
       "error: VBScript compilation error 1006 at line 2: Expected ')'"},
      {"Function f(p, q)\n\n x = \"open\nEnd Function",
       "error: VBScript compilation error 1033 at line 3: Unterminated string constant"},
      {"Function f(p, q)\n For i = 1 To 3\n  x = i\nEnd Function",
       "error: VBScript compilation error 1020 at line 4: Expected 'Next'"},
      {"Function f(p, q)\n x = 1 $ 2\nEnd Function",
       "error: VBScript compilation error 1032 at line 2: Invalid character"},
      {"Function f(p, q)\n Exit Do\nEnd Function",
       "error: VBScript compilation error 1039 at line 2: Invalid 'exit' statement"},
      {"Function f(p, q)\n If p Then x = 1 _\n  Else x = 2\n y = \nEnd Function",
       "error: VBScript compilation error 1023 at line 4: Expected expression"},
      {"Class C\nEnd Class",
       "error: VBScript compilation error 1002 at line 1: 'Class' is not supported by this "
       "interpreter"},
      {"Function f(a)\nEnd Function\nFunction f(b)\nEnd Function",
       "error: VBScript compilation error 1041 at line 3: Name redefined"},
      {"Function f(p, q)\n f = 1 +\nEnd Function",
       "error: VBScript compilation error 1023 at line 2: Expected expression"},
      {"Function f(p, q)\n Do\n  x = 1\n Loop Until\nEnd Function",
       "error: VBScript compilation error 1023 at line 4: Expected expression"},
  };
  // 5000 nested parentheses must be refused with error 1002 by the parser's depth check, not by
  // overflowing the native stack.
  for (const auto& [program, expected] : cases) EXPECT_EQ(run(program), expected) << program;
  // Nesting deeper than the parser takes is refused, not a crash.
  const std::string deep = "Function f(p, q)\n f = " + std::string(5000, '(') + "1" +
                           std::string(5000, ')') + "\nEnd Function";
  EXPECT_EQ(run(deep),
            "error: VBScript compilation error 1002 at line 2: Program too deeply nested");
}

TEST(VBScript, NothingOutsideTheScript) {
  // Each of these functions raises error 429 instead of reaching outside the interpreter. Very
  // large texts and arrays raise error 7 before memory is taken: ReDim a(100000, 1000) asks for
  // 100001 x 1001 elements.
  checkExpressions({
      {"CreateObject(\"Scripting.FileSystemObject\")",
       "error: VBScript runtime error 429 at line 2: CreateObject is not available: scripts here "
       "cannot create objects (no files, shells or programs)"},
      {"GetObject(\"winmgmts:\")",
       "error: VBScript runtime error 429 at line 2: GetObject is not available: scripts here "
       "cannot reach objects outside the script"},
      {"MsgBox(\"hi\")",
       "error: VBScript runtime error 429 at line 2: MsgBox is not available: scripts here show "
       "no windows"},
      {"String(100000000, \"x\")", "error: VBScript runtime error 7 at line 2: Out of memory"},
  });
  EXPECT_EQ(run("Function f(p, q)\n ReDim a(100000, 1000)\nEnd Function"),
            "error: VBScript runtime error 7 at line 2: Out of memory");
  // Error 429 is an ordinary runtime error, so On Error Resume Next catches it and Err.Number
  // reads 429.
  EXPECT_EQ(
      run("Function f(p, q)\n On Error Resume Next\n Set o = CreateObject(\"WScript.Shell\")\n"
          " f = Err.Number\nEnd Function"),
      "429");
}

TEST(VBScript, DeepExpressionsInDeepRecursionAreBounded) {
  // Each level nests its call deep inside an expression: the native stack
  // budget ends it, not a crash.
  const std::string program = "Function r(n)\n r = " + std::string(80, '(') + "r(n + 1)" +
                              std::string(80, ')') +
                              "\nEnd Function\n"
                              "Function f(p, q)\n f = r(1)\nEnd Function";
  // Each recursion level nests its call 80 parentheses deep, so native stack use per level is
  // larger than in the plain recursion case. Error 28 must still come from the interpreter's own
  // bound.
  EXPECT_EQ(run(program), "error: VBScript runtime error 28 at line 2: Out of stack space");
}

TEST(VBScript, MissingFunctionAndResults) {
  // Errors about calling f itself come from outside any script line, so the messages carry no "at
  // line".
  EXPECT_EQ(run("Function g()\nEnd Function"),
            "error: VBScript runtime error 35: Sub or Function not defined: 'f'");
  EXPECT_EQ(run("Function f(a, b, c)\nEnd Function"),
            "error: VBScript runtime error 450: Wrong number of arguments or invalid property "
            "assignment: 'f'");
  // An array cannot be turned into one result text, which gives error 13; a Null result gives the
  // empty text.
  EXPECT_EQ(run("Function f(p, q)\n f = Array(1)\nEnd Function"),
            "error: VBScript runtime error 13: Type mismatch (the result must be a single value)");
  EXPECT_EQ(run("Function f(p, q)\n f = Null\nEnd Function"), "");
  // Names are matched without regard to case, so p and P are the same parameter.
  EXPECT_EQ(run("Function F(P, Q)\n F = p & Q\nEnd Function"), "23");
}

TEST(VBScript, StopFlagEndsEndlessLoops) {
  // Each program loops forever in a different way: an empty Do, an error swallowed by Resume Next
  // on every pass, a For with Step 0, and a loop in top-level code that never reaches f.
  const char* programs[] = {
      "Function f(p, q)\n Do\n Loop\nEnd Function",
      "Function f(p, q)\n On Error Resume Next\n While True\n  x = 1 / 0\n Wend\nEnd Function",
      "Function f(p, q)\n For i = 1 To 2 Step 0\n Next\nEnd Function",
      "Dim x\nDo\n x = x + 1\nLoop\nFunction f(p, q)\nEnd Function",
  };
  for (const char* program : programs) {
    // A fresh flag per program; the setter thread holds it by reference, so it is joined before
    // the flag goes out of scope.
    std::atomic<bool> stop{false};
    std::thread setter([&] {
      // 50 ms lets the program reach its loop, so the flag is seen during the run.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop = true;
    });
    bool stopped = false;
    // addCode is inside the try because the top-level loop in the fourth program runs before f.
    try {
      Interpreter interpreter(&stop);
      interpreter.addCode(program);
      interpreter.run("f", {"2", "3"});
    } catch (const Stopped&) {
      // Only Stopped counts; an ordinary runtime error or a normal return would leave stopped
      // false.
      stopped = true;
    }
    setter.join();
    // The program text labels any failure.
    EXPECT_TRUE(stopped) << program;
  }
}

}  // namespace
}  // namespace vantorel::vbscript
