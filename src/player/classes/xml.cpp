// XMLNode and XML: a small tolerant parser and the node tree scripts see.

#include <algorithm>
#include <cstring>

#include "player/avm1/vm.h"
#include "player/classes/class_support.h"
#include "player/display/stage.h"

namespace vantorel::player::avm1 {

// The five characters XML text cannot hold as they are, as entities.
std::string escapeXmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

class XmlNode : public Object {
 public:
  using Object::Object;
  std::string className() const override { return "XMLNode"; }

  int type = 1;
  Value name = Value::null();
  Value value = Value::null();
  XmlNode* parent = nullptr;
  std::vector<XmlNode*> children;
  Object* attributes = nullptr;
  Object* childArray = nullptr;
  bool isDocument = false;

  void traceRefs(std::vector<Object*>& out) override {
    Object::traceRefs(out);
    if (parent) out.push_back(parent);
    for (auto* c : children) out.push_back(c);
    if (attributes) out.push_back(attributes);
    if (childArray) out.push_back(childArray);
  }

  XmlNode* sibling(int delta) {
    if (!parent) return nullptr;
    auto& s = parent->children;
    auto it = std::find(s.begin(), s.end(), this);
    if (it == s.end()) return nullptr;
    long i = long(it - s.begin()) + delta;
    if (i < 0 || i >= long(s.size())) return nullptr;
    return s[size_t(i)];
  }

  void refreshArray(Vm& vm) {
    if (!childArray) return;
    uint32_t old = vm.arrayLength(childArray);
    for (size_t i = 0; i < children.size(); ++i)
      vm.put(childArray, std::to_string(i), Value(children[i]));
    for (size_t i = children.size(); i < old; ++i) vm.remove(childArray, std::to_string(i));
    vm.put(childArray, "length", Value(double(children.size())), kDontEnum | kDontDelete);
  }

  bool getSpecial(Vm& vm, const std::string& n, Value& out) override {
    auto is = [&](const char* s) { return vm.nameEquals(n, s); };
    if (is("nodeType")) {
      out = Value(type);
    } else if (is("nodeName")) {
      out = name;
    } else if (is("nodeValue")) {
      out = value;
    } else if (is("attributes")) {
      if (!attributes) attributes = vm.makeObject();
      out = Value(attributes);
    } else if (is("childNodes")) {
      if (!childArray) childArray = vm.makeArray();
      refreshArray(vm);
      out = Value(childArray);
    } else if (is("parentNode")) {
      out = parent ? Value(parent) : Value::null();
    } else if (is("firstChild")) {
      out = children.empty() ? Value::null() : Value(children.front());
    } else if (is("lastChild")) {
      out = children.empty() ? Value::null() : Value(children.back());
    } else if (is("nextSibling")) {
      XmlNode* s = sibling(1);
      out = s ? Value(s) : Value::null();
    } else if (is("previousSibling")) {
      XmlNode* s = sibling(-1);
      out = s ? Value(s) : Value::null();
    } else if (is("localName") || is("prefix")) {
      if (!name.isString()) {
        out = Value::null();
      } else {
        const std::string& s = name.asString();
        size_t c = s.find(':');
        if (is("localName"))
          out = Value(c == std::string::npos ? s : s.substr(c + 1));
        else
          out = Value(c == std::string::npos ? std::string() : s.substr(0, c));
      }
    } else if (is("namespaceURI")) {
      if (!name.isString()) {
        out = Value::null();
        return true;
      }
      const std::string& s = name.asString();
      size_t c = s.find(':');
      std::string prefix = c == std::string::npos ? "" : s.substr(0, c);
      out = lookupNamespace(vm, prefix);
    } else {
      return false;
    }
    return true;
  }

  // Namespace declarations, nearest node first and each node's in document
  // order. The player takes every attribute that begins with "xmlns":
  // "xmlns:p" declares prefix p, anything else the default namespace.
  template <typename F>
  bool forEachNamespace(Vm& vm, F&& f) {
    for (XmlNode* n = this; n; n = n->parent) {
      if (!n->attributes) continue;
      bool done = false;
      n->attributes->props().forEach([&](const std::string& attr, const Property& p) {
        if (done || attr.compare(0, 5, "xmlns") != 0) return;
        std::string prefix = attr.size() > 5 && attr[5] == ':' ? attr.substr(6) : std::string();
        done = f(prefix, vm.toString(p.value));
      });
      if (done) return true;
    }
    return false;
  }

  Value lookupNamespace(Vm& vm, const std::string& prefix) {
    Value found = Value::null();
    forEachNamespace(vm, [&](const std::string& p, const std::string& uri) {
      if (p != prefix) return false;
      found = Value(uri);
      return true;
    });
    return found;
  }

  Value lookupPrefix(Vm& vm, const std::string& uri) {
    Value found = Value::null();
    forEachNamespace(vm, [&](const std::string& p, const std::string& u) {
      if (u != uri) return false;
      found = Value(p);
      return true;
    });
    return found;
  }

  bool setSpecial(Vm& vm, const std::string& n, const Value& v) override {
    auto is = [&](const char* s) { return vm.nameEquals(n, s); };
    if (is("nodeName")) {
      name = v.isNullish() ? Value::null() : Value(vm.toString(v));
    } else if (is("nodeValue")) {
      value = v.isNullish() ? Value::null() : Value(vm.toString(v));
    } else if (is("attributes")) {
      if (v.asObject()) attributes = v.asObject();
    } else if (is("nodeType") || is("childNodes") || is("parentNode") || is("firstChild") ||
               is("lastChild") || is("nextSibling") || is("previousSibling") || is("localName") ||
               is("prefix") || is("namespaceURI")) {
      // read-only
    } else {
      return false;
    }
    return true;
  }
};

XmlNode* nodeOf(const Value& v) {
  return dynamic_cast<XmlNode*>(v.asObject());
}

std::string unescapeXmlText(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string ent = s.substr(i + 1, semi - i - 1);
    std::string rep;
    if (ent == "amp")
      rep = "&";
    else if (ent == "lt")
      rep = "<";
    else if (ent == "gt")
      rep = ">";
    else if (ent == "quot")
      rep = "\"";
    else if (ent == "apos")
      rep = "'";
    else if (ent == "nbsp")
      rep = "\xc2\xa0";
    else if (!ent.empty() && ent[0] == '#') {
      unsigned long cp = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')
                             ? std::strtoul(ent.c_str() + 2, nullptr, 16)
                             : std::strtoul(ent.c_str() + 1, nullptr, 10);
      if (cp == 0 || cp > 0x10ffff) {
        out += s[i];
        continue;
      }
      if (cp < 0x80)
        rep = char(cp);
      else if (cp < 0x800) {
        rep += char(0xc0 | (cp >> 6));
        rep += char(0x80 | (cp & 0x3f));
      } else if (cp < 0x10000) {
        rep += char(0xe0 | (cp >> 12));
        rep += char(0x80 | ((cp >> 6) & 0x3f));
        rep += char(0x80 | (cp & 0x3f));
      } else {
        rep += char(0xf0 | (cp >> 18));
        rep += char(0x80 | ((cp >> 12) & 0x3f));
        rep += char(0x80 | ((cp >> 6) & 0x3f));
        rep += char(0x80 | (cp & 0x3f));
      }
    } else {
      out += s[i];
      continue;
    }
    out += rep;
    i = semi;
  }
  return out;
}

XmlNode* makeNode(Vm& vm, Object* proto, int type, const Value& nameOrValue) {
  vm.checkHeap();
  auto* n = vm.heap.make<XmlNode>(proto);
  n->type = type;
  if (type == 1)
    n->name = nameOrValue;
  else
    n->value = nameOrValue;
  n->attributes = vm.makeObject();
  return n;
}

void detach(XmlNode* n) {
  if (!n->parent) return;
  auto& s = n->parent->children;
  s.erase(std::remove(s.begin(), s.end(), n), s.end());
  n->parent = nullptr;
}

bool isAncestor(XmlNode* maybe, XmlNode* of) {
  int guard = 0;
  for (XmlNode* p = of; p && guard < 100000; p = p->parent, ++guard)
    if (p == maybe) return true;
  return false;
}

std::string serialize(Vm& vm, XmlNode* n, int depth = 0) {
  if (depth > 256) return "";
  if (n->type == 3) return n->value.isString() ? escapeXmlText(n->value.asString()) : "";
  std::string out;
  bool named = n->name.isString();
  if (named) {
    out += "<" + n->name.asString();
    if (n->attributes) {
      auto names = vm.enumerate(n->attributes);
      for (auto it = names.rbegin(); it != names.rend(); ++it) {
        out += " " + *it + "=\"" + escapeXmlText(vm.toString(vm.get(n->attributes, *it))) + "\"";
      }
    }
    if (n->children.empty()) return out + " />";
    out += ">";
  }
  for (XmlNode* c : n->children) {
    out += serialize(vm, c, depth + 1);
    vm.checkString(out.size());
  }
  if (named) out += "</" + n->name.asString() + ">";
  return out;
}

// Parses text into children of doc; returns the status code.
int parseInto(Vm& vm, XmlNode* doc, const std::string& s, bool ignoreWhite, Object* nodeProto,
              std::string& xmlDecl, std::string& docType) {
  XmlNode* cur = doc;
  size_t i = 0;
  int status = 0;
  auto addText = [&](const std::string& raw, bool cdata) {
    std::string text = cdata ? raw : unescapeXmlText(raw);
    if (ignoreWhite && !cdata && std::all_of(text.begin(), text.end(), [](char c) {
          return c == ' ' || c == '\t' || c == '\n' || c == '\r';
        }))
      return;
    if (text.empty()) return;
    XmlNode* t = makeNode(vm, nodeProto, 3, Value(text));
    t->parent = cur;
    cur->children.push_back(t);
  };
  while (i < s.size()) {
    if (s[i] != '<') {
      size_t lt = s.find('<', i);
      if (lt == std::string::npos) lt = s.size();
      addText(s.substr(i, lt - i), false);
      i = lt;
      continue;
    }
    if (s.compare(i, 4, "<!--") == 0) {
      size_t e = s.find("-->", i + 4);
      if (e == std::string::npos) return -5;
      i = e + 3;
    } else if (s.compare(i, 9, "<![CDATA[") == 0) {
      size_t e = s.find("]]>", i + 9);
      if (e == std::string::npos) return -2;
      addText(s.substr(i + 9, e - i - 9), true);
      i = e + 3;
    } else if (s.compare(i, 2, "<?") == 0) {
      size_t e = s.find("?>", i + 2);
      if (e == std::string::npos) return -3;
      xmlDecl += s.substr(i, e + 2 - i);
      i = e + 2;
    } else if (s.compare(i, 2, "<!") == 0) {
      size_t e = s.find('>', i + 2);
      if (e == std::string::npos) return -4;
      docType = s.substr(i, e + 1 - i);
      i = e + 1;
    } else if (s.compare(i, 2, "</") == 0) {
      size_t e = s.find('>', i + 2);
      if (e == std::string::npos) return -6;
      std::string name = s.substr(i + 2, e - i - 2);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' ||
                               name.back() == '\r'))
        name.pop_back();
      i = e + 1;
      if (cur == doc) return -10;
      if (!cur->name.isString() || cur->name.asString() != name) {
        status = -9;
        // Close up to the matching element when there is one.
        XmlNode* p = cur;
        while (p != doc && (!p->name.isString() || p->name.asString() != name)) p = p->parent;
        if (p == doc) return -10;
        cur = p->parent;
        return status;
      }
      cur = cur->parent;
    } else {
      size_t j = i + 1;
      while (j < s.size() && !std::strchr(" \t\r\n/>", s[j])) ++j;
      std::string name = s.substr(i + 1, j - i - 1);
      if (name.empty()) return -6;
      XmlNode* el = makeNode(vm, nodeProto, 1, Value(name));
      el->parent = cur;
      cur->children.push_back(el);
      bool selfClose = false;
      while (true) {
        while (j < s.size() && std::strchr(" \t\r\n", s[j])) ++j;
        if (j >= s.size()) return -6;
        if (s[j] == '>') {
          ++j;
          break;
        }
        if (s[j] == '/') {
          if (j + 1 < s.size() && s[j + 1] == '>') {
            selfClose = true;
            j += 2;
            break;
          }
          return -6;
        }
        size_t a = j;
        while (j < s.size() && !std::strchr(" \t\r\n=/>", s[j])) ++j;
        std::string attr = s.substr(a, j - a);
        while (j < s.size() && std::strchr(" \t\r\n", s[j])) ++j;
        if (j >= s.size() || s[j] != '=') return -6;
        ++j;
        while (j < s.size() && std::strchr(" \t\r\n", s[j])) ++j;
        if (j >= s.size() || (s[j] != '"' && s[j] != '\'')) return -6;
        char q = s[j++];
        size_t e = s.find(q, j);
        if (e == std::string::npos) return -8;
        if (!vm.hasOwn(el->attributes, attr))
          vm.set(el->attributes, attr, Value(unescapeXmlText(s.substr(j, e - j))));
        j = e + 1;
      }
      i = j;
      if (!selfClose) cur = el;
    }
  }
  if (cur != doc) status = -9;
  return status;
}

void collectIds(Vm& vm, XmlNode* n, Object* map, int depth = 0) {
  if (depth > 256) return;
  for (XmlNode* c : n->children) {
    if (c->type == 1 && c->attributes) {
      Value id = vm.get(c->attributes, "id");
      if (!id.isUndefined()) vm.set(map, vm.toString(id), Value(c));
    }
    collectIds(vm, c, map, depth + 1);
  }
}

// New nodes take whatever XMLNode.prototype is now, so scripts that replace
// it see their own methods on parsed nodes.
// A copy with the same name or value and attributes; a deep copy takes the
// children too, as deep as a parsed document can nest.
XmlNode* cloneNode(Vm& vm, XmlNode* n, bool deep, int depth = 0) {
  XmlNode* c = makeNode(vm, n->proto(), n->type, n->type == 1 ? n->name : n->value);
  if (n->attributes) {
    auto names = vm.enumerate(n->attributes);
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      vm.set(c->attributes, *it, vm.get(n->attributes, *it));
  }
  if (deep && depth < 256) {
    for (XmlNode* ch : n->children) {
      XmlNode* cc = cloneNode(vm, ch, true, depth + 1);
      cc->parent = c;
      c->children.push_back(cc);
    }
  }
  return c;
}

Object* currentNodeProto(Vm& vm) {
  Object* ctor = vm.get(vm.global, "XMLNode").asObject();
  Object* proto = ctor ? vm.get(ctor, "prototype").asObject() : nullptr;
  return proto ? proto : vm.xmlNodeProto;
}

}  // namespace

void installXml(Vm& vm) {
  Object* np = vm.makeObject();
  vm.xmlNodeProto = np;
  auto nodeCtor = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    int type = vm.toInt(arg(args, 0));
    Value v = arg(args, 1);
    Value text = v.isUndefined() ? Value::null() : Value(vm.toString(v));
    return Value(makeNode(vm, vm.xmlNodeProto, type == 3 ? 3 : 1, text));
  };
  vm.makeClass("XMLNode", np, nodeCtor, nodeCtor);

  vm.defineMethod(np, "toString", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    XmlNode* n = nodeOf(self);
    if (!n) return Value("");
    std::string out;
    if (n->isDocument) {
      out += vm.toString(vm.get(n, "xmlDecl").isNullish() ? Value("") : vm.get(n, "xmlDecl"));
      Value dt = vm.get(n, "docTypeDecl");
      if (!dt.isNullish()) out += vm.toString(dt);
    }
    return Value(out + serialize(vm, n));
  });
  vm.defineMethod(np, "appendChild",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    XmlNode* n = nodeOf(self);
                    XmlNode* c = nodeOf(arg(args, 0));
                    if (!n || !c || isAncestor(c, n)) return Value();
                    detach(c);
                    c->parent = n;
                    n->children.push_back(c);
                    n->refreshArray(vm);
                    return Value();
                  });
  vm.defineMethod(np, "insertBefore",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    XmlNode* n = nodeOf(self);
                    XmlNode* c = nodeOf(arg(args, 0));
                    XmlNode* before = nodeOf(arg(args, 1));
                    if (!n || !c || !before || isAncestor(c, n) || before->parent != n)
                      return Value();
                    detach(c);
                    auto it = std::find(n->children.begin(), n->children.end(), before);
                    c->parent = n;
                    n->children.insert(it, c);
                    n->refreshArray(vm);
                    return Value();
                  });
  vm.defineMethod(np, "removeNode", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    XmlNode* n = nodeOf(self);
    if (!n || !n->parent) return Value();
    XmlNode* p = n->parent;
    detach(n);
    p->refreshArray(vm);
    return Value();
  });
  vm.defineMethod(np, "hasChildNodes", [](Vm&, const Value& self, std::vector<Value>&) -> Value {
    XmlNode* n = nodeOf(self);
    return Value(n && !n->children.empty());
  });
  vm.defineMethod(np, "cloneNode",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    XmlNode* n = nodeOf(self);
                    if (!n) return Value();
                    return Value(cloneNode(vm, n, vm.toBoolean(arg(args, 0))));
                  });
  vm.defineMethod(np, "getNamespaceForPrefix",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    XmlNode* n = nodeOf(self);
                    if (!n) return Value();
                    return n->lookupNamespace(vm, vm.toString(arg(args, 0)));
                  });
  vm.defineMethod(np, "getPrefixForNamespace",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    XmlNode* n = nodeOf(self);
                    if (!n) return Value();
                    return n->lookupPrefix(vm, vm.toString(arg(args, 0)));
                  });

  // XML: the document node.
  Object* xp = vm.makeObject();
  xp->setProto(np);
  vm.xmlProto = xp;
  auto xmlCtor = [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    XmlNode* doc = makeNode(vm, vm.xmlProto, 1, Value::null());
    doc->isDocument = true;
    if (!args.empty() && !args[0].isNullish()) {
      vm.callMethod(Value(doc), "parseXML", {args[0]});
    }
    return Value(doc);
  };
  vm.makeClass("XML", xp, xmlCtor, xmlCtor);
  vm.put(xp, "ignoreWhite", Value(false), kDontEnum);
  vm.put(xp, "contentType", Value("application/x-www-form-urlencoded"), kDontEnum);
  vm.put(xp, "loaded", Value(), kDontEnum);
  vm.put(xp, "status", Value(0), kDontEnum);
  vm.put(xp, "xmlDecl", Value(), kDontEnum);
  vm.put(xp, "docTypeDecl", Value(), kDontEnum);
  vm.defineMethod(xp, "createElement", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
    return Value(makeNode(vm, vm.xmlNodeProto, 1, Value(vm.toString(arg(args, 0)))));
  });
  vm.defineMethod(
      xp, "createTextNode", [](Vm& vm, const Value&, std::vector<Value>& args) -> Value {
        return Value(makeNode(vm, currentNodeProto(vm), 3, Value(vm.toString(arg(args, 0)))));
      });
  vm.defineMethod(xp, "parseXML", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    XmlNode* doc = nodeOf(self);
    if (!doc) return Value();
    for (XmlNode* c : doc->children) c->parent = nullptr;
    doc->children.clear();
    std::string decl, dt;
    bool ignoreWhite = vm.toBoolean(vm.get(doc, "ignoreWhite"));
    int status =
        parseInto(vm, doc, vm.toString(arg(args, 0)), ignoreWhite, currentNodeProto(vm), decl, dt);
    vm.set(doc, "status", Value(status));
    vm.set(doc, "xmlDecl", decl.empty() ? Value() : Value(decl));
    vm.set(doc, "docTypeDecl", dt.empty() ? Value() : Value(dt));
    if (vm.version >= 8) {
      // The document keeps one idMap; parsing again adds to it.
      Object* map = vm.get(doc, "idMap").asObject();
      if (!map) map = vm.makeObject();
      collectIds(vm, doc, map);
      vm.set(doc, "idMap", Value(map));
    }
    doc->refreshArray(vm);
    return Value();
  });
  // load(url): the text arrives on a later frame and goes to onData,
  // which parses it and reports through onLoad.
  vm.defineMethod(xp, "load", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Object* o = self.asObject();
    if (!o || args.empty() || args[0].isUndefined() || args[0].isNull()) return Value(false);
    vm.set(o, "loaded", Value(false));
    static_cast<Stage&>(vm.host).loadText(o, vm.toString(args[0]));
    return Value(true);
  });
  // sendAndLoad(url, target): the document goes out as a POST body in
  // this.contentType; the answer goes to the target's onData. A local
  // address answers with its contents.
  vm.defineMethod(xp, "sendAndLoad",
                  [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
                    Object* target = arg(args, 1).asObject();
                    if (!self.asObject() || !target || arg(args, 0).isUndefined())
                      return Value(false);
                    vm.set(target, "loaded", Value(false));
                    std::string body = vm.toString(vm.callMethod(self, "toString", {}));
                    static_cast<Stage&>(vm.host).loadText(
                        target, vm.toString(args[0]), "POST", body,
                        vm.toString(vm.get(self.asObject(), "contentType")));
                    return Value(true);
                  });
  vm.defineMethod(xp, "getBytesLoaded",
                  [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
                    return self.asObject() ? vm.get(self.asObject(), "__bytesLoaded") : Value();
                  });
  vm.defineMethod(xp, "getBytesTotal", [](Vm& vm, const Value& self, std::vector<Value>&) -> Value {
    return self.asObject() ? vm.get(self.asObject(), "__bytesTotal") : Value();
  });
  vm.defineMethod(xp, "onData", [](Vm& vm, const Value& self, std::vector<Value>& args) -> Value {
    Value src = arg(args, 0);
    if (src.isUndefined()) {
      vm.set(self.asObject(), "loaded", Value(false));
      vm.callMethod(self, "onLoad", {Value(false)});
    } else {
      vm.callMethod(self, "parseXML", {src});
      vm.set(self.asObject(), "loaded", Value(true));
      vm.callMethod(self, "onLoad", {Value(true)});
    }
    return Value();
  });
}

}  // namespace vantorel::player::avm1
