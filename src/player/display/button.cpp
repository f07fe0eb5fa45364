#include "player/display/button.h"

#include <algorithm>
#include <iterator>

#include "player/display/stage.h"

namespace vantorel::player {

namespace {

ButtonColour toButtonColour(const ColourTransformRecord& cx) {
  ButtonColour c;
  std::copy(std::begin(cx.mul), std::end(cx.mul), c.mul);
  std::copy(std::begin(cx.add), std::end(cx.add), c.add);
  return c;
}

uint8_t stateBit(Button::State s) {
  switch (s) {
    case Button::State::Up:
      return button_state::Up;
    case Button::State::Over:
      return button_state::Over;
    case Button::State::Down:
      return button_state::Down;
  }
  return button_state::Up;
}

}  // namespace

std::shared_ptr<const ButtonDefinition> parseButtonDefinition(const Movie& movie,
                                                              const Character& c) {
  auto def = std::make_shared<ButtonDefinition>();
  const TagRef& t = c.definition;
  if (!movie.data || size_t(t.offset) + t.length > movie.data->size()) return def;
  BitReader r(movie.bytes(t), t.length);
  bool two = t.code == tag::DefineButton2;
  r.u16();  // id
  size_t actionsAt = 0;
  if (two) {
    def->trackAsMenu = r.u8() & 1;
    size_t here = r.pos();
    uint16_t offset = r.u16();
    if (offset) actionsAt = here + offset;
  }
  while (r.ok()) {
    uint8_t flags = r.u8();
    if (flags == 0 || !r.ok()) break;
    ButtonRecordDef rec;
    rec.states = flags & 0x0f;
    rec.characterId = r.u16();
    rec.depth = r.u16();
    rec.matrix = toMatrix(r.matrix());
    if (two) {
      rec.colour = toButtonColour(r.colourTransform(true));
      // Filters are not drawn; a record list that carries them ends here
      // rather than be read out of step.
      if (flags & 0x10) {
        if (r.ok()) def->records.push_back(rec);
        break;
      }
      if (flags & 0x20) r.u8();
    }
    if (r.ok()) def->records.push_back(rec);
  }
  std::stable_sort(
      def->records.begin(), def->records.end(),
      [](const ButtonRecordDef& a, const ButtonRecordDef& b) { return a.depth < b.depth; });
  if (!two) {
    const TagRef& cx = c.buttonColour;
    if (cx.length > 2 && size_t(cx.offset) + cx.length <= movie.data->size()) {
      BitReader cr(movie.bytes(cx), cx.length);
      cr.u16();
      ButtonColour colour = toButtonColour(cr.colourTransform(false));
      if (cr.ok())
        for (auto& rec : def->records) rec.colour = colour;
    }
    // One action list, run on release.
    size_t start = r.pos();
    if (r.ok() && start < t.length)
      def->actions.push_back(
          {button_cond::OverDownToOverUp,
           avm1::Code{movie.data, uint32_t(t.offset + start), t.offset + t.length, movie.version}});
    return def;
  }
  if (!actionsAt) return def;
  r.seek(actionsAt);
  // Each condition record starts with its own size; zero marks the last.
  for (int guard = 0; r.ok() && guard < 10000; ++guard) {
    size_t start = r.pos();
    uint16_t size = r.u16();
    uint8_t c0 = r.u8(), c1 = r.u8();
    if (!r.ok()) break;
    size_t codeStart = start + 4;
    size_t end = size ? start + size : t.length;
    if (end > t.length || end < codeStart) break;
    def->actions.push_back(
        {uint16_t((c0 << 8) | c1), avm1::Code{movie.data, uint32_t(t.offset + codeStart),
                                              uint32_t(t.offset + end), movie.version}});
    if (!size) break;
    r.seek(end);
  }
  return def;
}

void Button::traceRefs(std::vector<avm1::Object*>& out) {
  MovieClip::traceRefs(out);
}

const ButtonColour* Button::colourAt(int depth) const {
  if (!definition) return nullptr;
  uint8_t bit = stateBit(state);
  for (const auto& rec : definition->records)
    if ((rec.states & bit) && rec.depth == depth) return &rec.colour;
  return nullptr;
}

void Button::setState(State s) {
  if (built && s == state) return;
  if (built && !removed) {
    int transition = state == State::Over && s == State::Up     ? 0
                     : state == State::Up && s == State::Over   ? 1
                     : state == State::Over && s == State::Down ? 2
                     : state == State::Down && s == State::Over ? 3
                                                                : -1;
    if (transition >= 0) stage.buttonSound(this, transition);
  }
  state = s;
  built = true;
  if (!definition || removed) return;
  uint8_t bit = stateBit(s);
  std::map<int, const ButtonRecordDef*> wanted;
  for (const auto& rec : definition->records)
    if (rec.states & bit) wanted.emplace(rec.depth, &rec);
  for (auto& [d, child] : std::map<int, DisplayObject*>(children)) {
    auto it = wanted.find(d);
    if (it == wanted.end() || it->second->characterId != child->characterId)
      stage.removeObject(child);
  }
  for (auto& [d, rec] : wanted) {
    if (DisplayObject* existing = childAtDepth(d)) {
      stage.setPlacedMatrix(existing, rec->matrix);
      continue;
    }
    // A button that contains itself, directly or through others, would
    // build copies without end.
    bool loops = false;
    for (DisplayObject* a = this; a && !loops; a = a->parent)
      loops = a->asButton() && a->movie == movie && a->characterId == rec->characterId;
    if (!loops) stage.placeCharacter(this, movie, rec->characterId, d, rec->matrix);
  }
}

}  // namespace vantorel::player
