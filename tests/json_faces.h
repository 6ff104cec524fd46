// Whether the two faces of the JSON engine agree on a document: the lazy
// check accepts no document that the reader refuses, and what it accepts
// it shows as the reader's values, member by member and element by element.
// Shared by the unit tests and the fuzz target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/lazy.h"
#include "json/reader.h"
#include "json/writer.h"

namespace json_faces {

// Empty when view shows value; else where (a path of members and
// elements) and what differs. The path is only made on a difference.
inline std::string difference(const json::LazyValue& view, const json::Value& value) {
  if (!view.present()) return ": absent";
  if (view.kind() != value.kind()) return ": another kind";
  if (view.is_empty() != value.is_empty()) return ": emptiness";
  switch (value.kind()) {
    case json::Kind::Array: {
      std::size_t i = 0;
      json::LazyElements walk(view);
      for (; walk.next(); ++i) {
        if (i >= value.as_array().size()) return ": more elements";
        std::string d = difference(walk.element(), value.as_array()[i]);
        if (!d.empty()) return "[" + std::to_string(i) + "]" + d;
      }
      if (i != value.as_array().size()) return ": fewer elements";
      // Only its kind: its content was compared above, and comparing it
      // again at every level would take time in the square of the depth.
      if (i != 0 && !view.first_element().is(value.as_array()[0].kind())) return ": first element";
      return {};
    }
    case json::Kind::Object: {
      json::LazyMembers members(view);
      for (const auto& [name, member] : value.as_object()) {
        std::string d = difference(members.find(name), member);
        if (!d.empty()) return "." + std::string(name) + d;
      }
      return {};
    }
    case json::Kind::String: {
      std::string scratch;
      if (view.string(scratch) != value.as_string()) return ": string content";
      return {};
    }
    default: {
      std::string written;
      view.append_json(written);
      if (!(view.value() == value) || written != json::write(value)) return ": value";
      return {};
    }
  }
}

// How deeply value nests: 0 for a scalar, 1 for a flat array or object.
inline std::size_t depth(const json::Value& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json::Value*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, d] = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      deepest = std::max(deepest, d + 1);
      for (const json::Value& e : v->as_array()) pending.push_back({&e, d + 1});
    } else if (v->is_object()) {
      deepest = std::max(deepest, d + 1);
      for (const auto& m : v->as_object()) pending.push_back({&m.second, d + 1});
    }
  }
  return deepest;
}

// Empty when the faces agree on bytes; else what went wrong. The check may
// leave to the reader only documents nested deeper than it goes.
inline std::string disagreement(std::string_view bytes) {
  json::Value tree;
  bool read = true;
  try {
    tree = json::parse(bytes);
  } catch (const json::ParseError&) {
    read = false;
  }
  json::TextIndex index;
  const bool checked = json::check_text(bytes, &index);
  if (checked && !read) return "checked but refused by the reader";
  if (checked != json::check_text(bytes)) return "the check depends on the index";
  if (!checked) return read && depth(tree) <= 1024 ? "accepted by the reader only" : "";
  std::string rewritten;
  // Small pieces, so that pieces end anywhere.
  const bool rewrote = json::rewrite_text(bytes, [&](std::string_view piece) { rewritten += piece; }, 7);
  if (rewrote != checked) return "rewritten without the check's word";
  if (rewritten != json::write(tree)) return "rewritten otherwise";
  const json::LazyValue root = json::lazy_root(bytes, &index);
  std::string written;
  root.append_json(written);
  if (written != json::write(tree)) return "written otherwise";
  std::string d = difference(root, tree);
  if (!d.empty()) return "indexed: $" + d;
  d = difference(json::lazy_root(bytes), tree);
  if (!d.empty()) return "unindexed: $" + d;
  d = difference(json::LazyValue(tree), tree);
  return d.empty() ? d : "tree: $" + d;
}

}  // namespace json_faces
