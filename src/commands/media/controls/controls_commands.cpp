/*
 * Registers the "controls" family's commands, each of which reads its parameters from the Call and
 * drives the shared ControlsState. The insert commands look up the movie area, make a new
 * ControlContainer parented to it, and place it by pixels or by an alignment rule. They then
 * create the object, run it for every form except vantorel.activexinsert, and make the container
 * current and its object the automation target. Later commands reach only that latest container,
 * and activex_load re-points the automation target. The method commands take their arguments from
 * ten slots kept between calls, and stop() closes every container still alive.
 */
#include "commands/media/controls/controls_commands.h"

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/placement.h"
#include "commands/media/controls/automation.h"
#include "commands/media/controls/control_container.h"

namespace vantorel {
namespace {

using controls::ControlContainer;
using P = ParamSpec;

// Every command here registers under this family name, and makeFamily receives the same name.
constexpr const char* kFamily = "controls";
// The slot checks compare against this count and the messages say 10, so it has to stay equal to
// the size of ControlsState::parameterSlots.
constexpr int kSlots = 10;

// Throws both when the state got no MovieArea and when that area has no widget, so a container is
// never made without a parent.
QWidget& movieArea(ControlsState& state) {
  if (!state.area || !state.area->widget)
    throw CommandError("There is no movie area to place a control in");
  return *state.area->widget;
}

// state.current is a QPointer, so a destroyed container reads as null here and the command fails
// with this message instead of dereferencing it.
ControlContainer& current(ControlsState& state) {
  if (!state.current)
    throw CommandError("There is no control: \"vantorel.activexinsert\" inserts one first");
  return *state.current;
}

// This is kept apart from current() because activex_load swaps the object inside the same
// container. Property and method calls therefore need their own pointer.
QObject& automation(ControlsState& state) {
  if (!state.automation)
    throw CommandError("There is no control: \"vantorel.activexinsert\" inserts one first");
  return *state.automation;
}

// Reads parameter k through lenientInteger with the locale's decimal and thousands separators, for
// the verb, slot and count commands.
int64_t lenient(Call& call, int k) {
  const Separators s = localeSeparators();
  return lenientInteger(call.value(k), s.decimal, s.thousands);
}

// Holds either a placement rule (the _per commands) or a pixel rectangle; place() uses the rule
// when one is set and ignores the four numbers.
struct Where {
  std::optional<Placement> rule;
  int left = 0, top = 0, width = 0, height = 0;
};

// Parameters 1 to 4 are left, top, width and height as 32-bit integers; rule stays empty.
Where readPixels(Call& call) {
  Where w;
  w.left = call.integer32(1);
  w.top = call.integer32(2);
  w.width = call.integer32(3);
  w.height = call.integer32(4);
  return w;
}

// Parameters 1 and 2 are the alignment texts and 3 and 4 the percentages; the rule is computed
// now, against the area's size at this call.
Where readPercent(Call& call, ControlsState& state) {
  const std::string h = call.value(1);
  const std::string v = call.value(2);
  const int p = call.integer32(3);
  const int q = call.integer32(4);
  Where w;
  // The area's size when the command runs; without an area the insert fails later.
  QWidget* area = state.area ? state.area->widget : nullptr;
  w.rule = placeByRule(h, v, p, q, area ? area->width() : 0, area ? area->height() : 0);
  return w;
}

// Negative sizes are clamped, so width -5 with height 40 gives a 0 by 40 widget.
void place(QWidget& widget, const Where& where) {
  if (where.rule) {
    applyPlacement(widget, *where.rule);
  } else {
    widget.move(where.left, where.top);
    widget.resize(std::max(where.width, 0), std::max(where.height, 0));
  }
}

// Chooses between createObject (parameter 5 as a class name) and createFromFile (parameter 5 as a
// path).
enum class Source { ClassName, File };

// A new container over the movie, the object made in it, and the object
// as the one the property and method commands reach.
void insert(ControlsState& state, const Where& where, Source source, const std::string& what,
            bool run) {
  // The area is looked up before anything is made, so a missing area leaves no stray container
  // behind.
  QWidget& area = movieArea(state);
  auto* container = new ControlContainer(&area);
  // Starts at the area's top-left corner; place() then moves it to the pixel position or applies
  // the rule.
  container->move(0, 0);
  place(*container, where);
  container->show();
  // made keeps every container ever inserted, not just the current one, so stop() can close
  // earlier ones too.
  state.made.emplace_back(container);
  state.current = container;
  if (source == Source::ClassName)
    container->createObject(QString::fromStdString(what));
  else
    container->createFromFile(QString::fromStdString(what));
  // Runs only for the _per and from-file inserts; vantorel.activexinsert leaves the object hidden
  // until a verb activates it.
  if (run) container->run();
  state.automation = container->object();
}

}  // namespace

// Closes each container that still exists; the QPointer entries of destroyed containers read as
// null and are skipped.
void ControlsState::stop() {
  for (auto& container : made)
    if (container) container->close();
}

// Each command's full name is "vantorel." plus the name given here.
void addControlsCommands(CommandTable& table, ControlsState& state) {
  auto add = [&](const std::string& name, std::vector<ParamSpec> params, std::string summary,
                 std::function<void(Call&)> handler) {
    table.add(
        {"vantorel." + name, kFamily, std::move(params), std::move(summary), std::move(handler)});
  };
  const std::vector<ParamSpec> pixels = {P{"left"}, P{"top"}, P{"width"}, P{"height"}};
  const std::vector<ParamSpec> percent = {P{"horizontal"}, P{"vertical"}, P{"width percent"},
                                          P{"height percent"}};
  // Appends a fifth parameter to a copy of the list, which is why every insert reads the class
  // name or file at index 5.
  auto with = [](std::vector<ParamSpec> params, const char* name) {
    params.push_back(P{name});
    return params;
  };

  add("activexinsert", with(pixels, "class name"),
      "Puts a new container over the movie at the pixel place and size and makes the control "
      "of the class name in it (docs/controls.md lists them); it shows once a verb activates "
      "it. An earlier container stays where it is.",
      [&state](Call& call) {
        const Where where = readPixels(call);
        const std::string name = call.value(5);
        insert(state, where, Source::ClassName, name, false);
      });
  add("activexinsert_per", with(percent, "class name"),
      "As vantorel.activexinsert, placed by alignment and percentages of the movie area, and "
      "shown at once.",
      [&state](Call& call) {
        const Where where = readPercent(call, state);
        const std::string name = call.value(5);
        insert(state, where, Source::ClassName, name, true);
      });
  add("activexinsertfromfile", with(pixels, "document file"),
      "Puts a new container over the movie at the pixel place and size showing the document "
      "in the built-in control for its type (picture, text, HTML, sound or video).",
      [&state](Call& call) {
        const Where where = readPixels(call);
        const std::string file = call.path(5);
        insert(state, where, Source::File, file, true);
      });
  add("activexinsertfromfile_per", with(percent, "document file"),
      "As vantorel.activexinsertfromfile, placed by alignment and percentages of the movie "
      "area.",
      [&state](Call& call) {
        const Where where = readPercent(call, state);
        const std::string file = call.path(5);
        insert(state, where, Source::File, file, true);
      });
  add("activexsize", pixels, "Moves and sizes the current container.", [&state](Call& call) {
    const Where where = readPixels(call);
    place(current(state), where);
  });
  add("activexsize_per", percent,
      "Places the current container by alignment and percentages of the movie area.",
      [&state](Call& call) {
        const Where where = readPercent(call, state);
        ControlContainer& container = current(state);
        movieArea(state);
        place(container, where);
      });

  const struct {
    const char* name;
    int verb;
    const char* summary;
  } verbs[] = {
      {"activex_doverb_primary", controls::kVerbPrimary,
       "Activates the current control: shown, with the keyboard focus."},
      {"activex_doverb_show", controls::kVerbShow, "Shows the current control."},
      {"activex_doverb_open", controls::kVerbOpen,
       "Opens the current control in a window of its own; closing that window puts it back."},
      {"activex_doverb_hide", controls::kVerbHide, "Hides the current control."},
      {"activex_doverb_uiactivate", controls::kVerbUIActivate,
       "Activates the current control with the keyboard focus."},
      {"activex_doverb_inplaceactivate", controls::kVerbInPlaceActivate,
       "Shows the current control in its place without the keyboard focus."},
      {"activex_doverb_discardundostate", controls::kVerbDiscardUndoState,
       "Makes the current control forget what could be undone."},
  };
  // The verb is copied into the lambda because v refers to the local verbs array, which is gone by
  // the time a command runs.
  for (const auto& v : verbs) {
    const int verb = v.verb;
    add(v.name, {}, v.summary, [&state, verb](Call&) { current(state).doVerb(verb); });
  }
  add("activex_doverb_custom", {P{"verb"}},
      "Sends a verb: 1 and up index the control's own verbs (0 activate, 1 open), 0 and "
      "negative numbers are verb numbers.",
      [&state](Call& call) {
        // Values above 0 index verbList() and the others are verb numbers. With a two-entry list,
        // n = 1 sends list[1] (open), and n = 2 fails the size check and throws "Invalid object
        // verb".
        const int64_t n = lenient(call, 1);
        ControlContainer& container = current(state);
        const auto& list = ControlContainer::verbList();
        if (n > 0) {
          if (n >= int64_t(list.size())) throw CommandError("Invalid object verb");
          container.doVerb(list[size_t(n)]);
        } else {
          // Values at 0 or below fit in an int once clamped from below: n = -5000000000 is sent as
          // INT32_MIN, and doVerb decides whether the object has it.
          container.doVerb(n < INT32_MIN ? INT32_MIN : int(n));
        }
      });
  add("activex_close", {}, "Closes the current control and hides its container.",
      [&state](Call&) { current(state).close(); });
  add("activex_save", {P{"file"}},
      "Saves the current control (class, document, properties) in the container's own format.",
      [&state](Call& call) {
        const std::string file = call.path(1);
        current(state).saveToFile(QString::fromStdString(file));
      });
  add("activex_load", {P{"file"}},
      "Replaces the current container's control by one saved with vantorel.activex_save; the "
      "property and method commands then reach it.",
      [&state](Call& call) {
        const std::string file = call.path(1);
        ControlContainer& container = current(state);
        container.loadFromFile(QString::fromStdString(file));
        // The automation target follows the new object; when loadFromFile throws, this line is
        // skipped and the old target stays.
        state.automation = container.object();
      });
  add("activex_savedoc", {P{"file"}},
      "Saves the current control's document in its own format (text, HTML, the picture, the "
      "document file).",
      [&state](Call& call) {
        const std::string file = call.path(1);
        current(state).saveAsDocument(QString::fromStdString(file));
      });
  add("activex_setproperty", {P{"property"}, P{"type"}, P{"value"}},
      "Sets the current control's property to the value of the type (\"string\", \"integer\" "
      "or \"boolean\"), converted to the property's own type.",
      [&state](Call& call) {
        const std::string name = call.value(1);
        const std::string type = call.value(2);
        const std::string value = call.value(3);
        // typedValue turns the type name and text into a QVariant, and setProperty converts it to
        // the property's own type.
        controls::setProperty(automation(state), name, controls::typedValue(type, value));
      });
  add("activex_getproperty", {P{"property"}, P{"result", ParamMode::Name}},
      "Writes the current control's property as text.", [&state](Call& call) {
        const std::string name = call.value(1);
        // The result parameter is a name (ParamMode::Name) that call.write fills in, not a value.
        const std::string result = call.name(2);
        call.write(result, controls::variantText(controls::getProperty(automation(state), name)));
      });
  add("activex_addmethodparam", {P{"slot 1 to 10"}, P{"type"}, P{"value"}},
      "Keeps the typed value in the parameter slot for vantorel.activex_runmethod.",
      [&state](Call& call) {
        const int64_t slot = lenient(call, 1);
        const std::string type = call.value(2);
        const std::string value = call.value(3);
        // The range is checked before indexing, so slot 0 or 11 throws and slot 10 writes
        // parameterSlots[9].
        if (slot < 1 || slot > kSlots)
          throw CommandError("The parameter slot " + std::to_string(slot) +
                             " is not between 1 and 10");
        // A slot keeps its value until this command overwrites it; running a method never clears
        // the slots.
        state.parameterSlots[size_t(slot - 1)] = controls::typedValue(type, value);
      });
  // Slot n is the method's first argument and slot 1 its last.
  auto arguments = [&state](int64_t n) {
    // 0 gives an empty argument list. n = 3 gives slots 3, 2 and 1 in that order, so the value in
    // slot 3 is the method's first argument.
    if (n < 0 || n > kSlots)
      throw CommandError("The number of parameters " + std::to_string(n) +
                         " is not between 0 and 10");
    std::vector<QVariant> list;
    for (int64_t k = n; k >= 1; --k) list.push_back(state.parameterSlots[size_t(k - 1)]);
    return list;
  };
  add("activex_runmethod", {P{"method"}, P{"number of parameters"}},
      "Calls the current control's method with the first n parameter slots (slot n first, slot "
      "1 last).",
      [&state, arguments](Call& call) {
        const std::string name = call.value(1);
        const int64_t n = lenient(call, 2);
        // The arguments are built before automation() is checked, so a bad count is reported ahead
        // of a missing control.
        const std::vector<QVariant> list = arguments(n);
        controls::invokeMethod(automation(state), name, list);
      });
  add("activex_runmethod_ret",
      {P{"method"}, P{"number of parameters"}, P{"result", ParamMode::Name}},
      "As vantorel.activex_runmethod, and writes the method's result as text.",
      [&state, arguments](Call& call) {
        const std::string name = call.value(1);
        const int64_t n = lenient(call, 2);
        const std::string result = call.name(3);
        const std::vector<QVariant> list = arguments(n);
        // invokeMethod's returned QVariant is turned into text by variantText before it is written
        // to the result name.
        call.write(result,
                   controls::variantText(controls::invokeMethod(automation(state), name, list)));
      });
}

const Family& controlsFamily() {
  // Built once on first use. The state gets whatever MovieArea the context finds, and a missing
  // one only shows up when movieArea() throws.
  static const Family family = makeFamily<ControlsState>(
      kFamily,
      [](FamilyContext& ctx) { return std::make_unique<ControlsState>(ctx.find<MovieArea>()); },
      addControlsCommands);
  return family;
}

}  // namespace vantorel
