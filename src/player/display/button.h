#pragma once
// Buttons: the DefineButton / DefineButton2 definition as the engine reads
// it, and the Button display object that shows one state of it at a time.
// The records of the shown state are real children, so clips inside a
// button play and run their scripts like any other.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/display/display_object.h"

namespace vantorel::player {

// Which states a record belongs to (the record's flag bits).
namespace button_state {
enum : uint8_t { Up = 1, Over = 2, Down = 4, Hit = 8 };
}

// Transition bits of a DefineButton2 action condition, as one 16-bit word:
// the first byte's bits in the high half, the key code in bits 1..7.
namespace button_cond {
enum : uint16_t {
  IdleToOverDown = 0x8000,
  OutDownToIdle = 0x4000,
  OutDownToOverDown = 0x2000,
  OverDownToOutDown = 0x1000,
  OverDownToOverUp = 0x0800,
  OverUpToOverDown = 0x0400,
  OverUpToIdle = 0x0200,
  IdleToOverUp = 0x0100,
  OverDownToIdle = 0x0001,
};
inline int keyOf(uint16_t cond) {
  return (cond >> 1) & 0x7f;
}
}  // namespace button_cond

// Multiply, then add, per channel r, g, b, a (add terms in 0..255 units).
struct ButtonColour {
  double mul[4] = {1, 1, 1, 1};
  double add[4] = {0, 0, 0, 0};
};

struct ButtonRecordDef {
  uint8_t states = 0;
  uint16_t characterId = 0;
  int depth = 0;
  Matrix matrix;
  ButtonColour colour;
};

struct ButtonActionDef {
  uint16_t conditions = 0;
  avm1::Code code;
};

struct ButtonDefinition {
  bool trackAsMenu = false;
  std::vector<ButtonRecordDef> records;  // depth order
  std::vector<ButtonActionDef> actions;
};

// Reads a button character's DefineButton or DefineButton2 body (and the
// DefineButtonCxform of the first kind); a damaged body gives what could
// be read before the damage.
std::shared_ptr<const ButtonDefinition> parseButtonDefinition(const Movie& movie,
                                                              const Character& c);

class Button : public MovieClip {
 public:
  enum class State { Up, Over, Down };

  Button(Stage& stage, avm1::Object* proto) : MovieClip(stage, proto) {}
  Button* asButton() override { return this; }
  std::string className() const override { return "Button"; }
  void traceRefs(std::vector<avm1::Object*>& out) override;
  // A button lists its tab index, not the children of its current state.
  void enumerateExtra(avm1::Vm&, std::vector<std::string>& out) override {
    out.push_back("tabIndex");
  }

  // Shows a state: children of records no longer shown go, new ones come.
  void setState(State s);
  // Colour of the record shown at a child depth (identity when none).
  const ButtonColour* colourAt(int depth) const;

  std::shared_ptr<const ButtonDefinition> definition;
  State state = State::Up;
  bool built = false;
};

}  // namespace vantorel::player
