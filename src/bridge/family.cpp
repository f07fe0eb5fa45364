/*
 * Builds one state per family descriptor, in the order given. It then feeds their rows into the
 * shared command table and runs any attach steps. stop, which the destructor also runs, ends the
 * states newest first and only once.
 */
#include "bridge/family.h"

namespace vantorel {

FamilySet::FamilySet(const std::vector<const Family*>& families, FamilyContext& context)
    : context_(context) {
  for (const Family* f : families) entries_.push_back({f, f->makeState(context)});
}

FamilySet::~FamilySet() {
  stop();
}

void FamilySet::addRows(CommandTable& table) {
  for (auto& e : entries_) {
    CommandTable own;
    e.family->addRows(own, *e.state);
    // Each family fills a private table and its rows are copied with the family's name set, so a
    // name repeated across families reaches table.add again.
    for (const CommandRow* row : own.rows()) {
      CommandRow copy = *row;
      copy.family = e.family->name;
      table.add(std::move(copy));
    }
  }
}

void FamilySet::attach() {
  for (auto& e : entries_)
    if (e.family->attach) e.family->attach(*e.state, context_);
}

void FamilySet::stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) it->state->stop();
}

std::vector<std::string> FamilySet::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.family->name);
  return out;
}

}  // namespace vantorel
