/*
 * Keeps the action codes in a single X-macro list, so every user expands the same names, codes and
 * handler names from one source. Each user passes its own macro for X and undefines it afterwards.
 * The enum below turns each entry into an enumerator; action_run.h turns each into a
 * Step-returning ActionRun member named by the handler column. Adding an entry therefore also
 * needs a matching handler definition. The codes are not contiguous, so the list itself is the
 * only record of which bytes are actions.
 */
#pragma once
// The action codes of the SWF format, in one list shared by the interpreter
// (which dispatches on them) and the assembler (which writes them by their
// lower-cased names). Codes from 0x80 on carry a length and a body.

#include <cstdint>

// X(Name, code, handler): handler is the interpreter's function for the
// action.
#define VANTOREL_ACTION_CODES(X)            \
  X(End, 0x00, endAction)                   \
  X(NextFrame, 0x04, nextFrame)             \
  X(PrevFrame, 0x05, prevFrame)             \
  X(Play, 0x06, play)                       \
  X(Stop, 0x07, stop)                       \
  X(ToggleQuality, 0x08, toggleQuality)     \
  X(StopSounds, 0x09, stopSounds)           \
  X(Add, 0x0A, add)                         \
  X(Subtract, 0x0B, subtract)               \
  X(Multiply, 0x0C, multiply)               \
  X(Divide, 0x0D, divide)                   \
  X(Equals, 0x0E, equals)                   \
  X(Less, 0x0F, less)                       \
  X(And, 0x10, logicalAnd)                  \
  X(Or, 0x11, logicalOr)                    \
  X(Not, 0x12, logicalNot)                  \
  X(StringEquals, 0x13, stringEquals)       \
  X(StringLength, 0x14, stringLength)       \
  X(StringExtract, 0x15, stringExtract)     \
  X(Pop, 0x17, popAction)                   \
  X(ToInteger, 0x18, toInteger)             \
  X(GetVariable, 0x1C, getVariable)         \
  X(SetVariable, 0x1D, setVariable)         \
  X(SetTarget2, 0x20, setTarget2)           \
  X(StringAdd, 0x21, stringAdd)             \
  X(GetProperty, 0x22, getProperty)         \
  X(SetProperty, 0x23, setProperty)         \
  X(CloneSprite, 0x24, cloneSprite)         \
  X(RemoveSprite, 0x25, removeSprite)       \
  X(Trace, 0x26, trace)                     \
  X(StartDrag, 0x27, startDrag)             \
  X(EndDrag, 0x28, endDrag)                 \
  X(StringLess, 0x29, stringLess)           \
  X(Throw, 0x2A, throwAction)               \
  X(CastOp, 0x2B, castOp)                   \
  X(ImplementsOp, 0x2C, implementsOp)       \
  X(RandomNumber, 0x30, randomNumber)       \
  X(MBStringLength, 0x31, mbStringLength)   \
  X(CharToAscii, 0x32, charToAscii)         \
  X(AsciiToChar, 0x33, asciiToChar)         \
  X(GetTime, 0x34, getTime)                 \
  X(MBStringExtract, 0x35, mbStringExtract) \
  X(MBCharToAscii, 0x36, mbCharToAscii)     \
  X(MBAsciiToChar, 0x37, mbAsciiToChar)     \
  X(Delete, 0x3A, deleteAction)             \
  X(Delete2, 0x3B, delete2)                 \
  X(DefineLocal, 0x3C, defineLocalAction)   \
  X(CallFunction, 0x3D, callFunction)       \
  X(Return, 0x3E, returnAction)             \
  X(Modulo, 0x3F, modulo)                   \
  X(NewObject, 0x40, newObject)             \
  X(DefineLocal2, 0x41, defineLocal2)       \
  X(InitArray, 0x42, initArray)             \
  X(InitObject, 0x43, initObject)           \
  X(TypeOf, 0x44, typeOfAction)             \
  X(TargetPath, 0x45, targetPathAction)     \
  X(Enumerate, 0x46, enumerateAction)       \
  X(Add2, 0x47, add2)                       \
  X(Less2, 0x48, less2)                     \
  X(Equals2, 0x49, equals2)                 \
  X(ToNumber, 0x4A, toNumberAction)         \
  X(ToString, 0x4B, toStringAction)         \
  X(PushDuplicate, 0x4C, pushDuplicate)     \
  X(StackSwap, 0x4D, stackSwap)             \
  X(GetMember, 0x4E, getMember)             \
  X(SetMember, 0x4F, setMember)             \
  X(Increment, 0x50, increment)             \
  X(Decrement, 0x51, decrement)             \
  X(CallMethod, 0x52, callMethod)           \
  X(NewMethod, 0x53, newMethod)             \
  X(InstanceOf, 0x54, instanceOfOp)         \
  X(Enumerate2, 0x55, enumerate2)           \
  X(BitAnd, 0x60, bitAnd)                   \
  X(BitOr, 0x61, bitOr)                     \
  X(BitXor, 0x62, bitXor)                   \
  X(BitLShift, 0x63, bitLShift)             \
  X(BitRShift, 0x64, bitRShift)             \
  X(BitURShift, 0x65, bitURShift)           \
  X(StrictEquals, 0x66, strictEquals)       \
  X(Greater, 0x67, greater)                 \
  X(StringGreater, 0x68, stringGreater)     \
  X(Extends, 0x69, extends)                 \
  X(GotoFrame, 0x81, gotoFrame)             \
  X(GetURL, 0x83, getUrl)                   \
  X(StoreRegister, 0x87, storeRegister)     \
  X(ConstantPool, 0x88, constantPool)       \
  X(WaitForFrame, 0x8A, waitForFrame)       \
  X(SetTarget, 0x8B, setTargetAction)       \
  X(GoToLabel, 0x8C, goToLabel)             \
  X(WaitForFrame2, 0x8D, waitForFrame2)     \
  X(DefineFunction2, 0x8E, defineFunction2) \
  X(Try, 0x8F, tryAction)                   \
  X(With, 0x94, with)                       \
  X(Push, 0x96, pushAction)                 \
  X(Jump, 0x99, jump)                       \
  X(GetURL2, 0x9A, getUrl2)                 \
  X(DefineFunction, 0x9B, defineFunction)   \
  X(If, 0x9D, ifAction)                     \
  X(Call, 0x9E, callFrame)                  \
  X(GotoFrame2, 0x9F, gotoFrame2)

namespace vantorel::player::avm1 {

// The underlying type is uint8_t, and each enumerator's value is its code byte, so a code read
// from action bytes casts straight to ActionCode. A byte that has no entry in the list still
// casts, but to a value with no name.
enum class ActionCode : uint8_t {
// Expands one list entry into an enumerator. The handler column is ignored here, and the macro is
// undefined right after use so its name does not leak to includers.
#define VANTOREL_ACTION_ENUM(name, code, handler) name = code,
  VANTOREL_ACTION_CODES(VANTOREL_ACTION_ENUM)
#undef VANTOREL_ACTION_ENUM
};

// Whether an action carries a length and a body after its code.
constexpr bool hasBody(uint8_t code) {
  // Depends only on the code's high bit. For example, Push (0x96) and Jump (0x99) carry a length
  // and a body, while Add (0x0A) and End (0x00) are a single byte. The rule applies equally to
  // bytes that are not in the list.
  return code >= 0x80;
}

}  // namespace vantorel::player::avm1
