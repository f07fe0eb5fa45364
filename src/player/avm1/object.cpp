/*
 * Implements the property map's lookup, insertion and lazy deletion, the references each object
 * and function reports to the collector, and the heap's mark-and-sweep. Erased entries stay in the
 * vector as dead slots until compaction rebuilds the index. Collection marks from the roots plus
 * the pinned prefix through traceRefs, then sweeps in place.
 */
#include "player/avm1/object.h"

namespace vantorel::player::avm1 {

Property* PropertyMap::find(const std::string& key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].prop;
}

Property& PropertyMap::insert(const std::string& key, const std::string& name) {
  auto it = index_.find(key);
  // An existing key returns its property untouched, and the spelling stored on the first insert
  // stays.
  if (it != index_.end()) return entries_[it->second].prop;
  index_.emplace(key, entries_.size());
  entries_.push_back(Entry{name, Property{}, true});
  return entries_.back().prop;
}

bool PropertyMap::erase(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  // The dead slot stays so that other entries' indices remain valid; forEach skips it.
  entries_[it->second].live = false;
  entries_[it->second].prop = Property{};
  index_.erase(it);
  // Compaction runs only once more than 16 entries are dead and they are over half the vector. For
  // example, 40 entries with 21 dead compacts.
  if (++dead_ > 16 && dead_ > entries_.size() / 2) {
    // Compact: rebuild the index against the surviving entries.
    std::vector<Entry> kept;
    kept.reserve(index_.size());
    std::unordered_map<size_t, std::string> keyOf;
    // Entries keep only the display name, so the index is inverted to recover each surviving
    // slot's key.
    for (auto& [k, i] : index_) keyOf[i] = k;
    std::unordered_map<std::string, size_t> newIndex;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].live) continue;
      newIndex.emplace(keyOf[i], kept.size());
      kept.push_back(std::move(entries_[i]));
    }
    entries_ = std::move(kept);
    index_ = std::move(newIndex);
    dead_ = 0;
  }
  return true;
}

void Object::traceRefs(std::vector<Object*>& out) {
  if (proto_) out.push_back(proto_);
  props_.forEach([&](const std::string&, const Property& p) {
    if (auto* o = p.value.asObject()) out.push_back(o);
    if (p.getter) out.push_back(p.getter);
    if (p.setter) out.push_back(p.setter);
  });
  if (auto* o = primitive.asObject()) out.push_back(o);
  for (auto* i : interfaces) out.push_back(i);
  if (native) native->traceRefs(out);
  if (watchers) {
    for (auto& [k, w] : *watchers) {
      out.push_back(w.first);
      if (auto* o = w.second.asObject()) out.push_back(o);
    }
  }
}

static void traceScope(const Scope* s, std::vector<Object*>& out) {
  for (; s; s = s->parent.get())
    if (s->object) out.push_back(s->object);
}

void Function::traceRefs(std::vector<Object*>& out) {
  Object::traceRefs(out);
  if (script) {
    traceScope(script->scope.get(), out);
    if (script->baseClip) out.push_back(script->baseClip);
  }
}

Heap::~Heap() {
  for (auto* o : objects_) delete o;
}

size_t Heap::pin() {
  size_t mark = pinned_;
  pinned_ = objects_.size();
  return mark;
}

size_t Heap::collect(const std::vector<Object*>& roots) {
  for (auto* o : objects_) o->marked = false;
  std::vector<Object*> stack(roots.begin(), roots.end());
  // The first pinned_ objects join the roots.
  stack.insert(stack.end(), objects_.begin(), objects_.begin() + std::ptrdiff_t(pinned_));
  while (!stack.empty()) {
    Object* o = stack.back();
    stack.pop_back();
    // Null pointers are skipped, and the marked check stops cycles.
    if (!o || o->marked) continue;
    o->marked = true;
    o->traceRefs(stack);
  }
  size_t kept = 0;
  size_t properties = 0;
  for (auto* o : objects_) {
    if (o->marked) {
      properties += o->props().size();
      // Compacting in creation order keeps the pinned objects at the front.
      objects_[kept++] = o;
    } else {
      delete o;
    }
  }
  objects_.resize(kept);
  return properties;
}

}  // namespace vantorel::player::avm1
